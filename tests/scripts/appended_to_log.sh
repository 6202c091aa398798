# A run with the rest of the arguments whose standard output ($1 = out) or
# standard error ($1 = err) is appended to log; the other stream goes to the
# file out or err. The status goes to status, and "kept" into inode when log
# is still the file it was.
inode=$(stat -c %i log)
touch out err
appended=$1
shift
if [ "$appended" = out ]; then
    "$KESTRIN" "$@" >>log 2>err
else
    "$KESTRIN" "$@" >out 2>>log
fi
echo $? >status
[ "$(stat -c %i log)" = "$inode" ] && echo kept >inode
