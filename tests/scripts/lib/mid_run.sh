# Sourced by the scripts that act on a run while it goes on.

# mid_run ERR [ARGUMENT...]: runs the command on standard input, a FIFO fed
# part.hex, with the arguments after "-" and standard error into the file
# ERR, and once both outputs' temporary files are open (each is open twice:
# kept, and written through a stream) calls the function `meanwhile`, which
# finds the run as $pid and may feed it the rest of its input on
# descriptor 3. The run's status goes to "status".
mid_run() {
    err=$1
    shift
    mkfifo fifo
    "$KESTRIN" - "$@" 2>"$err" <fifo &
    pid=$!
    exec 3>fifo
    cat part.hex >&3
    for i in $(seq 200); do
        [ "$(ls -l /proc/$pid/fd 2>/dev/null | grep -c -e '(deleted)' -e '/\.kestrin-')" -ge 4 ] && break
        sleep 0.05
    done
    meanwhile
    wait $pid
    echo $? >status
    exec 3>&-
    rm fifo part.hex
}

# stop_mid_run SIGNAL ignored|delivered [ARGUMENT...]: stops a run while it
# waits for input, with SIGNAL once both outputs' temporary files are open
# (mid_run). Where the signal is "ignored", it is ignored before the run
# starts, and the run is fed the end-of-file record after the signal.
stop_mid_run() {
    signal=$1
    ignored=$2
    shift 2
    [ "$ignored" = ignored ] && trap '' "$signal"
    meanwhile() {
        kill -"$signal" $pid
        if [ "$ignored" = ignored ]; then
            printf ':00000001FF\n' >&3; exec 3>&-
        fi
    }
    mid_run /dev/null "$@"
}
