# A run with the arguments and standard output on /dev/full: the status goes
# to status, the messages to err.
"$KESTRIN" "$@" >/dev/full 2>err; echo $? >status
