# $1 runs of -x on in.hex over earlier outputs, each sent SIGTERM or SIGHUP
# (in turn) as soon as out.hex is no longer the earlier one, that is from
# the first rename on: a line a run in "states", "STATUS HEX BIN", each
# output "new", "earlier" or "other".
state() {
    if cmp -s "$1" "$2"; then echo new
    elif [ "$(cat "$1")" = earlier ]; then echo earlier
    else echo other; fi
}
"$KESTRIN" -x in.hex --hex new.hex --bin new.bin || exit 2
for i in $(seq "$1"); do
    echo earlier >out.hex
    echo earlier >out.bin
    if [ $((i % 2)) = 0 ]; then signal=TERM; else signal=HUP; fi
    "$KESTRIN" -x in.hex &
    pid=$!
    # Builtins only, so that the signal follows the rename closely.
    while kill -0 $pid 2>/dev/null; do
        IFS= read -r line <out.hex
        [ "$line" = earlier ] || break
    done
    kill -$signal $pid 2>/dev/null
    wait $pid
    echo "$? $(state out.hex new.hex) $(state out.bin new.bin)" >>states
done
rm new.hex new.bin
