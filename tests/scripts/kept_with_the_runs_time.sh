# Outputs that already hold their bytes: converts in.hex, makes both outputs
# old, then converts the input named by $1. Writes "kept" into kept when both
# outputs are still the files they were, and "new" into time when both have
# the second run's time.
"$KESTRIN" in.hex || exit 1
touch -d 2000-01-01 out.hex out.bin
before=$(stat -c %i out.hex out.bin)
"$KESTRIN" "$1" || exit 2
[ "$(stat -c %i out.hex out.bin)" = "$before" ] && echo kept >kept
# Later than 2001-09-09, whatever the time zone made of 2000-01-01.
[ "$(stat -c %Y out.hex)" -gt 1000000000 ] && [ "$(stat -c %Y out.bin)" -gt 1000000000 ] && echo new >time
