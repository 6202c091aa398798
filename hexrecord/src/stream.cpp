/*
 * Manages the life of the stream behind a record: opening it on a file or on no file, buffering,
 * flushing, and closing. A record owns at most one stream, and opening another closes the old one
 * first. `system_error` lives in the record, not the stream, so it outlasts the close; its first
 * error is kept, and it stops later writes. Copies share the fields but not the stream, while
 * moves hand it over.
 */
#include "stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The record's fields as a fresh open leaves them.
void ResetFields(HexRecord* record) {
    // The data bytes are left as they were; a length of 0 says that none of them count.
    record->length = 0;
    record->address = 0;
    record->type = 0;
    record->checksum = 0;
    record->mark_line = 0;
    record->mark_column = 0;
    record->mark_offset = 0;
    record->fault = HEX_RECORD_FAULT_NONE;
    record->fault_line = 0;
    record->fault_column = 0;
    record->fault_field = HEX_RECORD_FIELD_LENGTH;
    record->system_error = 0;
}

// Every field but the stream and its `system_error`.
void CopyFields(HexRecord* to, const HexRecord& from) {
    to->length = from.length;
    to->address = from.address;
    to->type = from.type;
    std::copy(std::begin(from.data), std::end(from.data), std::begin(to->data));
    to->checksum = from.checksum;
    to->mark_line = from.mark_line;
    to->mark_column = from.mark_column;
    to->mark_offset = from.mark_offset;
    to->fault = from.fault;
    to->fault_line = from.fault_line;
    to->fault_column = from.fault_column;
    to->fault_field = from.fault_field;
}

// Frees `buffer`, not `bytes`: in a memory reader `bytes` points at the caller's data and `buffer`
// is null. The file is left open for the caller to deal with.
void FreeStream(HexRecordStream* stream) {
    delete[] stream->buffer;
    delete stream;
}

// Opens `path` (UTF-8) with the fopen `mode`, or gives null with errno set.
std::FILE* OpenUtf8(const char* path, const char* mode) {
#ifdef _WIN32
    // The narrow calls take the ANSI code page; paths are UTF-8.
    const auto wide = [](const char* text) {
        std::wstring out;
        // With -1 as the length the count takes in the NUL: "a.hex" gives 6, and the string ends
        // up 5 long. Invalid UTF-8 gives 0 and leaves the string empty.
        const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
        if (size > 0) {
            out.resize(static_cast<std::size_t>(size));
            MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out.data(), size);
            out.pop_back();  // the NUL the count includes
        }
        return out;
    };
    const std::wstring wide_path = wide(path);
    if (wide_path.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    return _wfopen(wide_path.c_str(), wide(mode).c_str());
#else
    return std::fopen(path, mode);
#endif
}

}  // namespace

HexRecord::HexRecord(const HexRecord& other) noexcept : system_error(other.system_error) { CopyFields(this, other); }

HexRecord::HexRecord(HexRecord&& other) noexcept : stream(other.stream), system_error(other.system_error) {
    CopyFields(this, other);
    other.stream = nullptr;
}

// The target keeps its own stream, and with it its own `system_error`, which decides whether that
// stream still writes and what its close returns.
HexRecord& HexRecord::operator=(const HexRecord& other) noexcept {
    if (this != &other) CopyFields(this, other);
    return *this;
}

HexRecord& HexRecord::operator=(HexRecord&& other) noexcept {
    if (this != &other) {
        // The target's stream must go before its pointer is overwritten, or its file and unwritten
        // bytes would be lost.
        HexRecordClose(this);
        CopyFields(this, other);
        stream = other.stream;
        system_error = other.system_error;
        other.stream = nullptr;
    }
    return *this;
}

HexRecord::~HexRecord() {
    // Closing sets errno to 0 along the way, so a record going out of scope would otherwise wipe
    // the caller's error.
    const int error = errno;
    HexRecordClose(this);
    errno = error;
}

// Zero in `system_error` means no error, so a failed call that left errno at 0 is stored as EIO.
int HexRecordLastError() { return errno != 0 ? errno : EIO; }

std::FILE* HexRecordOpenOwnFile(HexRecord* record, const char* path, const char* mode) {
    // Closing before the open puts a writer's buffered bytes in the file first, should `path` name
    // that same file.
    HexRecordClose(record);
    std::FILE* const file = OpenUtf8(path, mode);
    // The stream's own buffer does the buffering: blocks go straight to the system.
    if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

// Takes over `file` even on failure: when memory runs out it is closed here, unless `kept`.
// Without a file no buffer is made, and `bytes` stays null until the caller points it at its data.
HexRecordStream* HexRecordOpenStream(HexRecord* record, HexRecordMode mode, std::FILE* file, bool kept) {
    HexRecordClose(record);
    ResetFields(record);
    auto* stream = new (std::nothrow) HexRecordStream{.mode = mode};
    if (stream != nullptr && file != nullptr) {
        stream->buffer = new (std::nothrow) unsigned char[HEX_RECORD_BUFFER_SIZE];
        stream->capacity = HEX_RECORD_BUFFER_SIZE;
        if (stream->buffer == nullptr) {
            FreeStream(stream);
            stream = nullptr;
        }
    }
    if (stream == nullptr) {
        if (file != nullptr && !kept) std::fclose(file);
        errno = ENOMEM;
        return nullptr;
    }
    stream->file = file;
    stream->kept = kept;
    stream->bytes = stream->buffer;
    record->stream = stream;
    return stream;
}

int HexRecordOpenOnFile(HexRecord* record, HexRecordMode mode, std::FILE* file) {
    if (file == nullptr) {
        const int error = errno != 0 ? errno : EBADF;  // as the failed open left it
        HexRecordClose(record);
        ResetFields(record);
        errno = error;
        return -1;
    }
    // The record's own file, handed to it again: kept open, the rest starts afresh.
    if (record->stream != nullptr && record->stream->file == file) {
        // Flushed before the file is detached, because HexRecordClose writes nothing for a stream
        // without one.
        if (record->stream->mode == HexRecordMode::WRITING) HexRecordFlush(record, record->stream);
        record->stream->file = nullptr;
    }
    return HexRecordOpenStream(record, mode, file) != nullptr ? 0 : -1;
}

void HexRecordFlush(HexRecord* record, HexRecordStream* stream) {
    if (stream->filled != 0 && record->system_error == 0) {
        errno = 0;
        if (std::fwrite(stream->buffer, 1, stream->filled, stream->file) != stream->filled)
            record->system_error = HexRecordLastError();
    }
    // The buffer is emptied even when the write failed or was skipped, so `offset` counts the
    // bytes handed in: 100 with 40 buffered becomes 140.
    stream->offset += stream->filled;
    stream->filled = 0;
}

// The first `keep` bytes must already be at the front of the buffer. Growth waits until `offset`
// reaches HEX_RECORD_LARGE_FILE, and if memory is short the old buffer stays in use. Pointers into
// the old buffer are dead afterwards.
void HexRecordGrowBuffer(HexRecordStream* stream, std::size_t keep) {
    const std::size_t size =
        stream->mode == HexRecordMode::READING ? HEX_RECORD_LARGE_READ_SIZE : HEX_RECORD_LARGE_WRITE_SIZE;
    if (stream->capacity >= size || stream->offset < HEX_RECORD_LARGE_FILE) return;
    auto* const large = new (std::nothrow) unsigned char[size];
    if (large == nullptr) return;
    std::memcpy(large, stream->buffer, keep);
    delete[] stream->buffer;
    stream->buffer = large;
    stream->bytes = large;
    stream->capacity = size;
}

int HexRecordClose(HexRecord* record) {
    HexRecordStream* const stream = record->stream;
    if (stream == nullptr) return 0;
    // Detached first, so a second close finds no stream and returns 0.
    record->stream = nullptr;
    std::FILE* const file = stream->file;
    if (file != nullptr && stream->mode == HexRecordMode::WRITING) {
        HexRecordFlush(record, stream);
        // A stream the caller handed over may buffer: its failure is known
        // before the close's own.
        errno = 0;
        if (std::fflush(file) != 0 && record->system_error == 0) record->system_error = HexRecordLastError();
    }
    // Read now, since FreeStream deletes the stream that holds it.
    const bool kept = stream->kept;
    FreeStream(stream);
    if (file == nullptr || kept) return 0;
    errno = 0;
    if (std::fclose(file) != 0 && record->system_error == 0) record->system_error = HexRecordLastError();
    // An earlier error counts too: a read that failed long before makes this close return -1.
    return record->system_error == 0 ? 0 : -1;
}
