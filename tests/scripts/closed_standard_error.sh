# A run on standard input, in.hex opened for reading and writing, with
# standard error closed; its status goes to status.
"$KESTRIN" - <>in.hex >out 2>&-; echo $? >status
