# Runs whose standard output is a pipe that nobody reads: in.hex with out.hex
# on standard output (status to status, messages to err), and bad.hex with
# both outputs named (status to bad.status).
{ "$KESTRIN" in.hex --hex - 2>err; echo $? >status; } | true
{ "$KESTRIN" bad.hex --hex bad.out --bin bad.bin 2>/dev/null; echo $? >bad.status; } | true
