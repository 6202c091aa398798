# A run with the arguments and standard output on the null device: its
# status goes to status, its messages to err.
"$KESTRIN" "$@" >/dev/null 2>err
echo $? >status
