# The link of out.hex to its name fails with EEXIST, through strace, as when
# another file takes the name meanwhile: the status goes to status, the
# streams to out and err, and the count of renames of a temporary file to
# out.hex to renamed.
export ASAN_OPTIONS=detect_leaks=0
strace -f -qq -e trace=linkat,rename -e signal=none -e inject=linkat:error=EEXIST:when=1 -o ../calls \
    "$KESTRIN" in.hex >out 2>err
echo $? >status
grep -c 'rename(".*\.kestrin-[0-9a-f]\{12\}", "out.hex")' ../calls >renamed
