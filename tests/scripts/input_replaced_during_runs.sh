# $1 runs on in.hex while a publisher renames a.hex and b.hex over it in
# turn, as a build publishes new versions: each run's status is appended to
# statuses, its out.bin kept as binN.
cp a.hex in.hex
while :; do cp a.hex next.a; mv next.a in.hex; cp b.hex next.b; mv next.b in.hex; done &
publisher=$!
for i in $(seq "$1"); do
    "$KESTRIN" in.hex; echo $? >>statuses; mv out.bin bin$i
done
kill $publisher; wait $publisher
exit 0
