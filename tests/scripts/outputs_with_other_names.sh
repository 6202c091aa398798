# Outputs that have other names (hard links, made old): converts in.hex
# again, then writes each file's count of links into links, and "old" into
# time when the other names kept their time.
"$KESTRIN" in.hex || exit 1
ln out.hex other.hex && ln out.bin other.bin || exit 2
touch -d 2000-01-01 other.hex other.bin
"$KESTRIN" in.hex || exit 3
stat -c %h out.hex out.bin other.hex other.bin >links
[ "$(stat -c %Y other.hex)" -lt 1000000000 ] && [ "$(stat -c %Y other.bin)" -lt 1000000000 ] && echo old >time
