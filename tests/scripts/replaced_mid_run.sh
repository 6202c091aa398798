# An output's earlier file that, while the run goes on, becomes a FIFO
# ($1 = fifo) or is removed ($1 = gone): the run is then fed the end-of-file
# record and given 10 s to end, after which it is stopped. Standard error
# goes to err.
. "$(dirname "$0")/lib/mid_run.sh"
becomes=$1
meanwhile() {
    if [ "$becomes" = fifo ]; then rm out.hex && mkfifo out.hex; else rm out.hex; fi
    printf ':00000001FF\n' >&3; exec 3>&-
    for i in $(seq 200); do
        case $(sed 's/.*) //' /proc/$pid/stat 2>/dev/null) in Z*|'') break ;; esac
        sleep 0.05
    done
    kill $pid 2>/dev/null
}
mid_run err
