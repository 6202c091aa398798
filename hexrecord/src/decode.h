// The hexadecimal text of records, decoded and encoded at one of three
// levels: lookup tables, SSE2 (16 digits at a time) and AVX2 (32 digits at
// a time). One binary holds every level its target can have; the widest one
// the processor reports is chosen once, at start-up, and every level gives
// the same results. A build with HEXRECORD_NO_SIMD (KESTRIN_SIMD=OFF) holds
// the table level alone.
#ifndef HEXRECORD_DECODE_H
#define HEXRECORD_DECODE_H

#include <cstddef>
#include <cstdint>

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
    // LINE_PAIRS - 4 bytes of `rest`, zeros after them. Returns the sum of the `count`
    // bytes, with LOWER_CASE added where any digit is a lower-case letter,
    // or NOT_DIGITS as decode_pairs does. The bytes go straight from
    // registers to where they are wanted, never through memory read back.
    int (*decode_line)(const unsigned char* digits, std::size_t count, std::uint8_t* header, std::uint8_t* rest);
};

inline constexpr std::size_t LINE_PAIRS = 48;
inline constexpr std::size_t LINE_DIGITS = 2 * LINE_PAIRS;
inline constexpr int LOWER_CASE = 1 << 16;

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
