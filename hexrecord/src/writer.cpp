#include <cerrno>
#include <cstring>

#include "format.h"
#include "hexrecord/hexrecord.h"
#include "stream.h"

// The longest line end a writer puts: CR LF.
constexpr std::size_t MAX_LINE_END = 2;

// A line with its line end must always fit behind what the buffer holds.
static_assert(HEX_RECORD_BUFFER_SIZE >= HEX_RECORD_MAX_LINE + MAX_LINE_END);

namespace {

// The record's stream where it is a writer; else null, with errno EBADF.
HexRecordStream* Writer(const HexRecord* record) {
    HexRecordStream* const stream = HexRecordStreamFor(record, HexRecordMode::WRITING);
    if (stream == nullptr) errno = EBADF;
    return stream;
}

// Hands the buffered lines to the file, to make room for more: the buffer
// grows once the file proves large.
void MakeRoom(HexRecord* record, HexRecordStream* stream) {
    HexRecordFlush(record, stream);
    HexRecordGrowBuffer(stream, 0);
}

// Makes room for a line and its line end where the buffer lacks it.
void RoomForLine(HexRecord* record, HexRecordStream* stream) {
    if (stream->capacity - stream->filled < HEX_RECORD_MAX_LINE + MAX_LINE_END) MakeRoom(record, stream);
}

// Puts the line end at `at`, just past a line. Returns the bytes it took.
std::size_t EndLine(const HexRecordStream* stream, char* at) {
    if (stream->crlf) *at++ = '\r';
    *at = '\n';
    return stream->crlf ? 2 : 1;
}

}  // namespace

int HexRecordOpenWrite(HexRecord* record, const char* path) {
    // Text mode: the line end takes the platform's convention.
    return HexRecordOpenOnFile(record, HexRecordMode::WRITING, HexRecordOpenOwnFile(record, path, "w"));
}

int HexRecordOpenWriteStream(HexRecord* record, std::FILE* stream) {
    return HexRecordOpenOnFile(record, HexRecordMode::WRITING, stream);
}

void HexRecordSetCrLf(HexRecord* record, bool crlf) {
    if (HexRecordStream* const stream = HexRecordStreamFor(record, HexRecordMode::WRITING)) stream->crlf = crlf;
}

int HexRecordWrite(HexRecord* record) {
    HexRecordStream* const stream = Writer(record);
    if (stream == nullptr) return -1;
    RoomForLine(record, stream);
    char* const line = reinterpret_cast<char*>(stream->buffer) + stream->filled;
    char* const end = HexRecordFormatLine(record, line, &record->checksum);
    stream->filled += static_cast<std::size_t>(end - line) + EndLine(stream, end);
    return record->length;
}

int HexRecordWriteLine(HexRecord* record, const char* line, std::size_t size) {
    HexRecordStream* const stream = Writer(record);
    if (stream == nullptr) return -1;
    if (size > HEX_RECORD_MAX_LINE) {
        errno = EINVAL;
        return -1;
    }
    RoomForLine(record, stream);
    char* const to = reinterpret_cast<char*>(stream->buffer) + stream->filled;
    std::memcpy(to, line, size);
    stream->filled += size + EndLine(stream, to + size);
    return 0;
}

int HexRecordWriteEnd(HexRecord* record) {
    if (Writer(record) == nullptr) return -1;
    record->length = 0;
    record->address = 0;
    record->type = HEX_RECORD_END_OF_FILE;
    return HexRecordWrite(record);
}

int HexRecordWriteLines(HexRecord* record, const char* lines, std::size_t size) {
    HexRecordStream* const stream = Writer(record);
    if (stream == nullptr) return -1;
    if (size == 0) return 0;
    if (stream->capacity - stream->filled >= size) {
        std::memcpy(stream->buffer + stream->filled, lines, size);
        stream->filled += size;
        return 0;
    }
    MakeRoom(record, stream);
    if (record->system_error != 0) return 0;
    errno = 0;
    if (std::fwrite(lines, 1, size, stream->file) != size) record->system_error = HexRecordLastError();
    stream->offset += size;
    return 0;
}

// A run's lines, with their line ends, always fit behind what the buffer holds once it is flushed.
static_assert(HEX_RECORD_BUFFER_SIZE >= HEX_RECORD_RUN_MOST * (HEX_RECORD_MAX_LINE + MAX_LINE_END));

int HexRecordWriteRun(HexRecord* record, const HexRecordRun* run, std::size_t count) {
    HexRecordStream* const stream = Writer(record);
    if (stream == nullptr) return -1;
    if (count > run->count) count = run->count;
    if (count == 0) return 0;
    const std::size_t ends = run->crlf ? 2 : 1;
    const char* line = run->lines;
    if (run->crlf == stream->crlf) {
        // The lines and the line ends between them as the input holds them, then the last line's end.
        const std::size_t size = count == run->count ? run->lines_size : HexRecordRunSpan(*run, count) - ends;
        if (stream->capacity - stream->filled < size + MAX_LINE_END) MakeRoom(record, stream);
        char* const to = reinterpret_cast<char*>(stream->buffer) + stream->filled;
        std::memcpy(to, line, size);
        stream->filled += size + EndLine(stream, to + size);
        return 0;
    }
    for (std::size_t n = 0; n < count; ++n) {
        const std::size_t size = HexRecordLineLength(run->fields[n].length);
        RoomForLine(record, stream);
        char* const to = reinterpret_cast<char*>(stream->buffer) + stream->filled;
        std::memcpy(to, line, size);
        stream->filled += size + EndLine(stream, to + size);
        line += size + ends;
    }
    return 0;
}
