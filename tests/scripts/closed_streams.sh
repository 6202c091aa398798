# A run on in.hex with all three standard streams closed; its status goes to
# status.
"$KESTRIN" in.hex <&- >&- 2>&-; echo $? >status
