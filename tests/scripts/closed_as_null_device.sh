# A run with standard input closed, and one with --info and standard output
# closed: the statuses go to status, the messages to err.
"$KESTRIN" - <&- >out 2>err; echo $? >status
"$KESTRIN" --info in.hex >&- 2>>err; echo $? >>status
