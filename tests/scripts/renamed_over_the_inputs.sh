# Runs the command with the arguments after $1, among which the FIFO
# "fifo", made here, is the last input. Once the command opens the FIFO
# (with every earlier input open by then), NAME.new is renamed over each
# NAME that $1 lists (blank-separated), as a build publishes a new version;
# then the FIFO is fed fifo.bin and closed. The command's standard output
# goes to out, its standard error to err, its status to status.
replaced=$1
shift
trap '' PIPE
mkfifo fifo
# Where the command ends without opening the FIFO, opening it here too lets
# the writer below go on.
( "$KESTRIN" "$@" >out 2>err; echo $? >status; : <>fifo ) &
run=$!
exec 3>fifo
for name in $replaced; do mv "$name.new" "$name"; done
cat fifo.bin >&3
exec 3>&-
wait $run
rm fifo fifo.bin
