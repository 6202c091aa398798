# Standard output appended to the input, of a named input and of standard
# input: the statuses go to status, the messages to err.
"$KESTRIN" in.hex --hex - >>in.hex 2>err; echo $? >status
"$KESTRIN" - --bin - <in.hex >>in.hex 2>>err; echo $? >>status
