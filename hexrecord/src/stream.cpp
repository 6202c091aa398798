#include "stream.h"

#include <cerrno>

namespace {

// errno after a failed call, never 0: some C libraries leave it unset.
int LastSystemError() { return errno != 0 ? errno : EIO; }

}  // namespace

void HexRecordReset(HexRecord* record, bool writing) {
    record->length = 0;
    record->address = 0;
    record->type = 0;
    record->checksum = 0;
    record->stream = nullptr;
    record->writing = writing;
    record->at_end = false;
    record->position = 0;
    record->filled = 0;
    record->offset = 0;
    record->line = 1;
    record->line_start = 0;
    record->last_cr = 0;
    record->mark_line = 0;
    record->mark_column = 0;
    record->mark_offset = 0;
    record->fault = HEX_RECORD_FAULT_NONE;
    record->fault_line = 0;
    record->fault_column = 0;
    record->system_error = 0;
}

int HexRecordAdoptStream(HexRecord* record, std::FILE* stream, bool writing) {
    HexRecordReset(record, writing);
    if (stream == nullptr) return -1;  // errno as the failed open left it
    record->stream = stream;
    // The record's own buffer does the buffering: blocks go straight to the system.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return 0;
}

int HexRecordOpenPath(HexRecord* record, const char* path, const char* mode, bool writing) {
    HexRecordReset(record, writing);
    std::FILE* const stream = std::fopen(path, mode);
    return stream == nullptr ? -1 : HexRecordAdoptStream(record, stream, writing);
}

void HexRecordWriteBytes(HexRecord* record, const unsigned char* bytes, std::size_t count) {
    if (count != 0 && record->system_error == 0) {
        if (record->stream == nullptr) {
            record->system_error = ENOBUFS;
        } else {
            errno = 0;
            if (std::fwrite(bytes, 1, count, record->stream) != count) record->system_error = LastSystemError();
        }
    }
    record->offset += count;
}

void HexRecordFlush(HexRecord* record) {
    HexRecordWriteBytes(record, record->buffer, record->filled);
    record->filled = 0;
}

int HexRecordClose(HexRecord* record) {
    if (record->stream == nullptr) return 0;
    if (record->writing) HexRecordFlush(record);
    errno = 0;
    if (std::fclose(record->stream) != 0 && record->system_error == 0)
        record->system_error = LastSystemError();
    record->stream = nullptr;
    return record->system_error == 0 ? 0 : -1;
}
