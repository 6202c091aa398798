# An earlier out.bin, made old, against the image of in.hex up to the end
# address $1 (-x): "kept" into kept when out.bin is still the file it was,
# "new" into time when it has the run's time.
touch -d 2000-01-01 out.bin
before=$(stat -c %i out.bin)
"$KESTRIN" -x in.hex --end "$1" || exit 1
[ "$(stat -c %i out.bin)" = "$before" ] && echo kept >kept
[ "$(stat -c %Y out.bin)" -gt 1000000000 ] && echo new >time
