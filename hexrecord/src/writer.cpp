#include <cerrno>
#include <cstring>

#include "format.h"
#include "hexrecord/hexrecord.h"
#include "stream.h"

// A line with its line end must always fit behind what the buffer holds.
static_assert(HEX_RECORD_BUFFER_SIZE >= HEX_RECORD_MAX_LINE + 1);

int HexRecordOpenWrite(HexRecord* record, const char* path) {
    // Text mode: the line end takes the platform's convention.
    return HexRecordOpenPath(record, path, "w", HEX_RECORD_WRITING);
}

int HexRecordOpenWriteStream(HexRecord* record, std::FILE* stream) {
    return HexRecordAdoptStream(record, stream, HEX_RECORD_WRITING);
}

int HexRecordWrite(HexRecord* record) {
    HexRecordState& state = record->internal;
    if (HEX_RECORD_BUFFER_SIZE - state.filled < HEX_RECORD_MAX_LINE + 1) HexRecordFlush(record);
    char* const line = reinterpret_cast<char*>(state.buffer) + state.filled;
    char* const end = HexRecordFormatLine(record, line, &record->checksum);
    *end = '\n';
    state.filled += static_cast<std::size_t>(end - line) + 1;
    return record->length;
}

void HexRecordWriteEnd(HexRecord* record) {
    record->length = 0;
    record->address = 0;
    record->type = HEX_RECORD_END_OF_FILE;
    HexRecordWrite(record);
}

void HexRecordWriteLines(HexRecord* record, const char* lines, std::size_t size) {
    HexRecordState& state = record->internal;
    if (HEX_RECORD_BUFFER_SIZE - state.filled >= size) {
        std::memcpy(state.buffer + state.filled, lines, size);
        state.filled += size;
        return;
    }
    HexRecordFlush(record);
    if (size == 0 || record->system_error != 0 || record->stream == nullptr) return;
    errno = 0;
    if (std::fwrite(lines, 1, size, record->stream) != size) record->system_error = HexRecordLastError();
}
