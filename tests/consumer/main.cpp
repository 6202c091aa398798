// A program outside kestrin that uses the hexrecord library: it reads a HEX
// file and prints how many records and data bytes it holds, or where it is bad.
#include <cinttypes>
#include <cstdio>

#include <hexrecord/hexrecord.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hexrecord_consumer FILE.hex\n");
        return 2;
    }
    HexRecord record;
    if (HexRecordOpenRead(&record, argv[1]) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    unsigned records = 0;
    unsigned long data_bytes = 0;
    int result;
    while ((result = HexRecordRead(&record)) > 0) {
        ++records;
        if (record.type == HEX_RECORD_DATA) data_bytes += record.length;
    }
    if (result < 0) {
        std::fprintf(stderr, "%s:%" PRIu64 ":%" PRIu64 ": %s\n", argv[1], record.fault_line, record.fault_column,
                     HexRecordFaultText(record.fault));
        HexRecordClose(&record);
        return 1;
    }
    HexRecordClose(&record);
    std::printf("%u records and the end-of-file record, %lu data bytes\n", records, data_bytes);
    return 0;
}
