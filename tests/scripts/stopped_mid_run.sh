# A run stopped by the signal $1 while it waits for input, the signal
# "ignored" or "delivered" ($2), with the rest of the arguments after "-"
# (lib/mid_run.sh: stop_mid_run).
. "$(dirname "$0")/lib/mid_run.sh"
stop_mid_run "$@"
