# As root (exit 77 otherwise), earlier outputs of each owner and group
# replaced by a run, and, where runuser is installed, a run as nobody in a
# folder of its own replacing root's files. Writes the first wrong owner
# into failed.
[ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1 || exit 77
nobody=$(id -gn nobody)
root=$(id -gn root)
# check OWNER: both outputs have that owner and group, and mode 604.
check() {
    for file in out.hex out.bin; do
        got=$(stat -c %U:%G:%a $file)
        [ "$got" = "$1:604" ] || { echo "$1 became $got" >failed; exit 2; }
    done
}
for owner in "nobody:$nobody" "nobody:$root" "root:$nobody"; do
    printf earlier >out.hex
    printf earlier >out.bin
    chown "$owner" out.hex out.bin
    chmod 604 out.hex out.bin
    "$KESTRIN" in.hex || exit 1
    check "$owner"
done
command -v runuser >/dev/null || exit 0
cp "$KESTRIN" ../kestrin
chmod 755 ../kestrin
chown nobody .
chown "root:$root" out.hex out.bin
runuser -u nobody -- ../kestrin in.hex || exit 3
check "nobody:$nobody"
