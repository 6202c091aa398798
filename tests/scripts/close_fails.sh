# out.hex's close fails with EIO: the first close of a temporary file, as
# out.hex is closed before out.bin (lib/failed_call.sh).
. "$(dirname "$0")/lib/failed_call.sh"
fail_call close '(deleted))\|/\.kestrin-' EIO out.hex in.hex
