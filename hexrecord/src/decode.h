// The hexadecimal text of records, decoded and encoded at one of three
// levels: lookup tables, SSE2 (16 digits at a time) and AVX2 (32 digits at
// a time). One binary holds every level its target can have; the widest one
// the processor reports is chosen once, at start-up, and every level gives
// the same results. A build with HEXRECORD_NO_SIMD (KESTRIN_SIMD=OFF) holds
// the table level alone.
#ifndef HEXRECORD_DECODE_H
#define HEXRECORD_DECODE_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hex_tables.h"
#include "hexrecord/hexrecord.h"

#if !defined(HEXRECORD_NO_SIMD) && (defined(__SSE2__) || defined(_M_X64))
#define HEXRECORD_SSE2 1
#endif
// The AVX2 level is built with function attributes, whatever the compiler
// targets otherwise, and chosen by what the processor reports.
#if defined(HEXRECORD_SSE2) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define HEXRECORD_AVX2 1
#endif

namespace hexrecord_decode {

enum class Level : std::uint8_t { TABLE, SSE2, AVX2 };

// What decode_pairs returns when a pair is not two hexadecimal digits.
inline constexpr int NOT_DIGITS = -1;

// The wide levels store and load bytes in blocks from the start of a
// record's data, the last block ending with the data, as the command's own
// copies of the data do: a load that spans two stores not yet in the cache,
// or a part of one, waits for them to reach it.
struct Kernels {
    // Decodes `count` (at most 255) pairs of hexadecimal digits of either
    // case into `count` bytes. Returns the sum of the bytes, or NOT_DIGITS
    // when any pair is not two digits; the bytes are then meaningless.
    int (*decode_pairs)(const unsigned char* digits, std::size_t count, std::uint8_t* bytes);
    // Writes `count` bytes (at most 255) as twice as many upper-case digits,
    // and returns the sum of the bytes.
    unsigned (*encode_bytes)(const std::uint8_t* bytes, std::size_t count, char* digits);
    // The sum of `count` bytes (at most 255).
    unsigned (*sum_bytes)(const std::uint8_t* bytes, std::size_t count);
    // A short record's pairs at once, where the level has it (null where
    // it has not): decodes `count` (5 to LINE_PAIRS) pairs of either case
    // from LINE_DIGITS bytes that may all be read, the first four bytes
    // (length, address, type) into `header` and the others into the
    // LINE_PAIRS bytes of `rest`, zeros after them. Returns the sum of the `count`
    // bytes, with LOWER_CASE added where any digit is a lower-case letter,
    // or NOT_DIGITS as decode_pairs does. The bytes go straight from
    // registers to where they are wanted, never through memory read back.
    int (*decode_line)(const unsigned char* digits, std::size_t count, std::uint8_t* header, std::uint8_t* rest);
    // The lines of the most common records one after another, where the
    // level has decode_line (null where it has not), decoded by it in one
    // loop: from `text`, where a line end of `ends` bytes stands (1 for
    // LF, 2 for CR LF), while the same line end, a record mark and a short
    // compact line of upper-case digits follow that make a record whose
    // checksum matches (CommonRecord), up to `most` lines. None whose line
    // end stands past `last` (RUN_ROOM bytes from each one's line end may
    // be read), nor whose mark is at `marks_end` or past it. Line n's
    // length, type and address go to fields[n], its data and checksum to
    // data + n * HEX_RECORD_RUN_DATA. Returns the lines read, with *end
    // just past the last one's checksum.
    std::size_t (*decode_run)(const unsigned char* text, std::size_t ends, const unsigned char* last,
                              const unsigned char* marks_end, std::size_t most, HexRecordRun::Fields* fields,
                              std::uint8_t* data, const unsigned char** end);
};

inline constexpr std::size_t LINE_PAIRS = 48;
inline constexpr std::size_t LINE_DIGITS = 2 * LINE_PAIRS;
inline constexpr int LOWER_CASE = 1 << 16;
// What decode_run may read from a line end on: the line end, the mark and
// decode_line's loads.
inline constexpr std::size_t RUN_ROOM = 3 + LINE_DIGITS;
static_assert(HEX_RECORD_RUN_DATA >= LINE_PAIRS, "the bytes decode_line stores after the header");

// The pairs of a common record whose mark should stand at `mark`: its
// length and what follows it, up to LINE_PAIRS; 0 where no mark stands
// there, or its length is none of 1 to LINE_PAIRS - 5.
inline std::size_t CommonPairs(const unsigned char* mark) {
    if (*mark != HEX_RECORD_MARK) return 0;
    const unsigned length = hexrecord_tables::PAIR_VALUE[hexrecord_tables::LoadPair(mark + 1)];
    return length != 0 && length <= LINE_PAIRS - 5 ? 4 + length + 1 : 0;  // PAIR_INVALID is larger
}

// Whether a run's line decoder, which takes upper-case digits alone, made
// a common record of a line of CommonPairs: digits (NOT_DIGITS has low bits
// set), a checksum that matches, and not the end-of-file record.
inline bool CommonRecord(int sum, const std::uint8_t* header) {
    static_assert((NOT_DIGITS & 0xFF) != 0);
    return (sum & 0xFF) == 0 && header[3] != HEX_RECORD_END_OF_FILE;
}

// Puts a common record's fields into *fields from its first four bytes:
// length, address (high byte first), type. Where the processor is
// little-endian the four are one word, and its bytes move in two steps.
inline void PutRunFields(const std::uint8_t* header, HexRecordRun::Fields* fields) {
    using Fields = HexRecordRun::Fields;
    if constexpr (std::endian::native == std::endian::little && sizeof(Fields) == 4 &&
                  offsetof(Fields, type) == 1 && offsetof(Fields, address) == 2) {
        std::uint32_t word;
        std::memcpy(&word, header, sizeof word);
        // Its bytes reversed (type, address low, high, length), then turned
        // by one: length, type, address low, high.
        word = word >> 24 | (word >> 8 & 0xFF00) | (word << 8 & 0xFF0000) | word << 24;
        word = std::rotl(word, 8);
        std::memcpy(fields, &word, sizeof word);
    } else {
        *fields = {header[0], header[3], static_cast<std::uint16_t>(header[1] << 8 | header[2])};
    }
}

// decode_run's loop, for a level's line decoder in its form that takes
// upper-case digits alone: each level defines its decode_run as this, with
// its own decoder, so that the loop and the decoding are one function
// built for that level.
#define HEXRECORD_DECODE_RUN_BODY(DECODE_LINE)                                                                   \
    std::size_t count = 0;                                                                                       \
    const unsigned char first = text[0];                                                                         \
    const unsigned char* p = text;                                                                               \
    while (count < most && p <= last && p[0] == first && p[ends - 1] == '\n' && p + ends < marks_end) {         \
        const std::size_t pairs = CommonPairs(p + ends);                                                         \
        if (pairs == 0) break;                                                                                   \
        std::uint8_t header[4];                                                                                  \
        if (!CommonRecord(DECODE_LINE(p + ends + 1, pairs, header, data + count * HEX_RECORD_RUN_DATA), header)) \
            break;                                                                                               \
        PutRunFields(header, fields + count);                                                                    \
        p += ends + 1 + 2 * pairs;                                                                               \
        ++count;                                                                                                 \
    }                                                                                                            \
    *end = p;                                                                                                    \
    return count

extern const Kernels TABLE_KERNELS;
#ifdef HEXRECORD_SSE2
extern const Kernels SSE2_KERNELS;
#endif
#ifdef HEXRECORD_AVX2
extern const Kernels AVX2_KERNELS;
#endif

// The table level's own functions, which the wider levels also use for the
// few pairs or bytes that their blocks leave.
int DecodePairsByTable(const unsigned char* digits, std::size_t count, std::uint8_t* bytes);
unsigned EncodeBytesByTable(const std::uint8_t* bytes, std::size_t count, char* digits);
unsigned SumBytesByTable(const std::uint8_t* bytes, std::size_t count);

// The level in use: the widest the processor has, from start-up on.
extern const Kernels* active_kernels;
inline const Kernels& Active() { return *active_kernels; }

// Whether this build has the level and the processor can run it.
bool LevelAvailable(Level level);

// The kernels of an available level; null for any other.
const Kernels* KernelsOf(Level level);

// For tests and benchmarks alone: makes an available level the one in use,
// for every record of the process, and returns true; false for any other.
// Not to be called while another thread reads or writes records.
bool UseLevel(Level level);

}  // namespace hexrecord_decode

#endif
