# $1 times, a run on a.hex and one on b.hex at once in the same folder; each
# time's outputs are kept as hexN and binN.
for i in $(seq "$1"); do
    "$KESTRIN" a.hex & "$KESTRIN" b.hex & wait
    mv out.hex hex$i; mv out.bin bin$i
done
