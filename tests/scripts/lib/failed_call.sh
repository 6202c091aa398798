# Sourced by the scripts that make one system call of the command fail.

# fail_call CALL PATTERN ERROR OUTPUT ARGUMENT...: through strace, a first
# traced run with the arguments finds the first CALL whose line (with the
# paths of descriptors) matches PATTERN, then "earlier out.hex" is put back
# into OUTPUT, and a second run makes that call fail with ERROR, writing its
# calls to ../calls, its streams to "out" and "err", its status to "status".
# LeakSanitizer stops the world with ptrace, which fails under strace.
fail_call() {
    call=$1
    pattern=$2
    error=$3
    output=$4
    shift 4
    export ASAN_OPTIONS=detect_leaks=0
    trace="strace -f -qq -y -e trace=$call -e signal=none"
    $trace -o ../calls "$KESTRIN" "$@" || exit 2
    n=$(grep -n -e "$pattern" ../calls | head -n 1 | cut -d: -f1)
    [ -n "$n" ] || exit 3
    printf 'earlier out.hex' >"$output"
    $trace -e inject="$call":error="$error":when=$n -o ../calls "$KESTRIN" "$@" >out 2>err
    echo $? >status
}
