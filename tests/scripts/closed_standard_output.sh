# Runs on in.hex with standard output closed, one for each argument, which
# holds the run's options as words: the statuses go to status, the
# messages to err.
for options in "$@"; do
    "$KESTRIN" in.hex $options >&- 2>>err
    echo $? >>status
done
