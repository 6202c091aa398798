# A run killed while it waits for input, its outputs in a folder of the work
# folder ($1 = folder) or on tmpfs ($1 = tmpfs; exit 77 where /dev/shm is
# not): the folder's names go to names, the outputs' bytes to hex and bin.
. "$(dirname "$0")/lib/mid_run.sh"
if [ "$1" = tmpfs ]; then
    [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] || exit 77
    dir=$(mktemp -d /dev/shm/kestrin-test-XXXXXX)
else
    dir=outputs; mkdir outputs
fi
printf 'earlier out.hex' >"$dir/out.hex"
printf 'earlier out.bin' >"$dir/out.bin"
stop_mid_run KILL delivered --hex "$dir/out.hex" --bin "$dir/out.bin"
ls -A "$dir" >names
cat "$dir/out.hex" >hex
cat "$dir/out.bin" >bin
rm -r "$dir"
