# timeout stops runs on an endless input and on in.hex, at all kinds of
# moments.
for i in $(seq 20); do
    timeout 0.05 "$KESTRIN" - </dev/zero
    timeout 0.0$i "$KESTRIN" in.hex
done
exit 0
