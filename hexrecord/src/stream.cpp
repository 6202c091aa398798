#include "stream.h"

#include <cerrno>

int HexRecordLastError() { return errno != 0 ? errno : EIO; }

void HexRecordReset(HexRecord* record, std::uint8_t mode) {
    record->length = 0;
    record->address = 0;
    record->type = 0;
    record->checksum = 0;
    record->stream = nullptr;
    record->mark_line = 0;
    record->mark_column = 0;
    record->mark_offset = 0;
    record->fault = HEX_RECORD_FAULT_NONE;
    record->fault_line = 0;
    record->fault_column = 0;
    record->fault_field = HEX_RECORD_FIELD_LENGTH;
    record->system_error = 0;
    HexRecordState& state = record->internal;
    state.mode = mode;
    state.at_end = false;
    state.part = false;
    state.bytes = state.buffer;
    state.position = 0;
    state.filled = 0;
    state.offset = 0;
    state.line = 1;
    state.line_start = 0;
    state.last_cr = 0;
    state.strict = false;
    state.resync = false;
    state.field_end = 0;
    state.field_end_line = 1;
    state.field_end_line_start = 0;
}

int HexRecordAdoptStream(HexRecord* record, std::FILE* stream, std::uint8_t mode) {
    HexRecordReset(record, mode);
    if (stream == nullptr) return -1;  // errno as the failed open left it
    record->stream = stream;
    // The record's own buffer does the buffering: blocks go straight to the system.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return 0;
}

int HexRecordOpenPath(HexRecord* record, const char* path, const char* mode, std::uint8_t record_mode) {
    HexRecordReset(record, record_mode);
    std::FILE* const stream = std::fopen(path, mode);
    return stream == nullptr ? -1 : HexRecordAdoptStream(record, stream, record_mode);
}

void HexRecordFlush(HexRecord* record) {
    HexRecordState& state = record->internal;
    if (state.filled != 0 && record->system_error == 0 && record->stream != nullptr) {
        errno = 0;
        if (std::fwrite(state.buffer, 1, state.filled, record->stream) != state.filled)
            record->system_error = HexRecordLastError();
    }
    state.filled = 0;
}

int HexRecordClose(HexRecord* record) {
    const bool writing = record->internal.mode == HEX_RECORD_WRITING;
    record->internal.mode = HEX_RECORD_CLOSED;
    if (record->stream == nullptr) return 0;
    if (writing) HexRecordFlush(record);
    errno = 0;
    if (std::fclose(record->stream) != 0 && record->system_error == 0) record->system_error = HexRecordLastError();
    record->stream = nullptr;
    return record->system_error == 0 ? 0 : -1;
}
