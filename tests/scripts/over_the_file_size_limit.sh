# A run on in.hex under the file-size limit `ulimit -f 256`: its status goes to
# status, its streams to out and err.
touch out err
(ulimit -f 256; exec "$KESTRIN" in.hex >out 2>err)
echo $? >status
