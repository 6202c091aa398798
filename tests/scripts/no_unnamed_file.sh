# The file system refuses out.hex's file without a name, with out.hex named
# $1 (lib/failed_call.sh); the count of named temporary files opened goes to
# named.
. "$(dirname "$0")/lib/failed_call.sh"
fail_call openat O_TMPFILE EOPNOTSUPP "$1" in.hex --hex "$1"
grep -c 'kestrin-[0-9a-f]\{12\}", O_RDWR|O_CREAT|O_EXCL' ../calls >named
