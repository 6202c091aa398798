// What a record is open on: a file or memory, the position in it, and the
// block buffer a file is read into or written from.
#ifndef HEXRECORD_STREAM_H
#define HEXRECORD_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "hexrecord/hexrecord.h"

// Sizes of the block buffer a file is read into or written from. It starts
// small, so that a small file touches little memory, and grows once
// HEX_RECORD_LARGE_FILE bytes have gone through it: a large file then goes
// in and out in fewer, larger calls, each of which costs the system some
// microseconds beyond its copy. Measured on 256 MiB: writes gain up to
// 1 MiB, reads up to 256 KiB.
inline constexpr std::size_t HEX_RECORD_BUFFER_SIZE = 64 * 1024;
inline constexpr std::size_t HEX_RECORD_LARGE_READ_SIZE = 256 * 1024;
inline constexpr std::size_t HEX_RECORD_LARGE_WRITE_SIZE = 1024 * 1024;
inline constexpr std::uint64_t HEX_RECORD_LARGE_FILE = 1024 * 1024;

// What a stream is open for.
enum class HexRecordMode : std::uint8_t { READING, WRITING };

struct HexRecordStream {
    HexRecordMode mode;
    std::FILE* file = nullptr;            // null for memory
    unsigned char* buffer = nullptr;      // a file's block buffer; null for memory
    std::size_t capacity = 0;             // the bytes `buffer` holds
    bool at_end = false;                  // reader: no more bytes to come
    bool part = false;                    // reader: the bytes are part of a longer input
    const unsigned char* bytes = nullptr; // reader: `buffer`, or the caller's memory
    std::size_t position = 0;             // reader: bytes[position..filled) are unread
    std::size_t filled = 0;               // writer: bytes of `buffer` not yet written
    std::uint64_t offset = 0;             // reader: input offset of bytes[0]; writer: bytes handed to the file
    std::uint64_t line = 1;               // the current line, from 1
    std::uint64_t line_start = 0;         // input offset of its first byte
    std::uint64_t last_cr = 0;            // input offset just past the last CR read
    bool strict = false;                  // layout faults too (HexRecordSetStrict)
    bool crlf = false;                    // writer: lines end with CR LF (HexRecordSetCrLf)
    bool kept = false;                    // `file` is the caller's, left open by the close
    bool resync = false;                  // after a fault: the next mark, whatever comes before it
    std::uint64_t field_end = 0;          // input offset just past the last field read, or the mark
    std::uint64_t field_end_line = 1;     // its line, and the offset that line starts at
    std::uint64_t field_end_line_start = 0;
    // reader: the last record's line in `bytes`, where the line is canonical; else null
    const char* line_read = nullptr;
    std::size_t line_size = 0;
};

// Closes what the record is open on, if anything, and opens it on a fresh
// stream for `mode`: memory where `file` is null, else `file`, which it then
// owns and closes when it cannot open, unless `kept` leaves it the caller's.
// The record's fields start afresh. Returns the stream, or null with errno
// ENOMEM.
HexRecordStream* HexRecordOpenStream(HexRecord* record, HexRecordMode mode, std::FILE* file, bool kept = false);

// Opens the record on `file`, as HexRecordOpenStream does; a null `file` is
// an open that failed, and leaves the record closed with errno as it was.
// Returns 0, or -1 with errno set.
int HexRecordOpenOnFile(HexRecord* record, HexRecordMode mode, std::FILE* file);

// Closes what the record is open on, then opens `path` (UTF-8) with the
// fopen `mode`, unbuffered: the stream's buffer does the buffering. Returns
// the file, or null with errno set.
std::FILE* HexRecordOpenOwnFile(HexRecord* record, const char* path, const char* mode);

// Keeps a rare path out of the function that calls it, so that the common
// path stays short.
#if defined(__GNUC__)
#define HEXRECORD_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define HEXRECORD_NOINLINE __declspec(noinline)
#else
#define HEXRECORD_NOINLINE
#endif

// The bytes of a run's first `count` lines in its input, each with the
// line end that follows it there.
inline std::size_t HexRecordRunSpan(const HexRecordRun& run, std::size_t count) {
    const std::size_t ends = run.crlf ? 2 : 1;
    std::size_t span = 0;
    for (std::size_t n = 0; n < count; ++n) span += HexRecordLineLength(run.fields[n].length) + ends;
    return span;
}

// The record's stream where it is open for `mode`, else null.
inline HexRecordStream* HexRecordStreamFor(const HexRecord* record, HexRecordMode mode) {
    HexRecordStream* const stream = record->stream;
    return stream != nullptr && stream->mode == mode ? stream : nullptr;
}

// Hands a writer's buffered bytes to its file and empties the buffer. The
// first failure is kept in `system_error`; nothing more is written after it.
void HexRecordFlush(HexRecord* record, HexRecordStream* stream);

// Gives a stream the large buffer of its mode, once enough has gone
// through it, with the first `keep` bytes of the small one; the small one
// stays where memory for the large one is lacking.
void HexRecordGrowBuffer(HexRecordStream* stream, std::size_t keep);

// errno after a failed call, never 0: some C libraries leave it unset.
int HexRecordLastError();

#endif
