// The AVX2 level: sixteen bytes (32 digits) at a time, eight bytes at a
// time for 8 to 15, and the table level below eight. Counts that are not a
// whole number of blocks end with a block that overlaps the one before it:
// a byte there is written twice with the same value, and counted once in a
// sum.
// Every function carries the target attribute, so that the rest of the
// library is built for the compiler's own target and runs on any processor.
#include "decode.h"

#ifdef HEXRECORD_AVX2

#include <cstring>
#include <immintrin.h>

#define HEXRECORD_TARGET_AVX2 __attribute__((target("avx2")))

namespace hexrecord_decode {

namespace {

// Sixteen zero bytes, then sixteen 0xFF: loaded from WINDOW + n, a mask that
// keeps the last n bytes of sixteen.
alignas(32) constexpr unsigned char WINDOW[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                                  0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Of a block of `width` bytes (16, or 8 in the low half), keeps the last
// `fresh`: those that no block before it covered.
HEXRECORD_TARGET_AVX2 __m128i KeepFresh(__m128i bytes, std::size_t width, std::size_t fresh) {
    return _mm_and_si128(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(WINDOW + 16 - width + fresh)));
}

HEXRECORD_TARGET_AVX2 __m128i AddSums(__m128i sums, __m128i bytes) {
    return _mm_add_epi64(sums, _mm_sad_epu8(bytes, _mm_setzero_si128()));
}

HEXRECORD_TARGET_AVX2 unsigned TotalOf(__m128i sums) {
    return static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_extract_epi32(sums, 2));
}

// Calls block(at, width, fresh) for the blocks of `count` bytes (8 or
// more): sixteen bytes wide from 16 bytes up, eight below, the last block
// ending at `count`, with `fresh` of its bytes not in the block before.
template <typename Block>
HEXRECORD_TARGET_AVX2 void ForEachBlock(std::size_t count, Block* block) {
    const std::size_t width = count >= 16 ? 16 : 8;
    std::size_t done = 0;
    for (; done + width <= count; done += width) (*block)(done, width, width);
    if (done < count) (*block)(count - width, width, count - done);
}

HEXRECORD_TARGET_AVX2 __m128i LoadBytes(const std::uint8_t* bytes, std::size_t width) {
    return width == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))
                       : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
}

HEXRECORD_TARGET_AVX2 void StoreBytes(std::uint8_t* bytes, std::size_t width, __m128i value) {
    if (width == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), value);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes), value);
    }
}

// The value of each digit, 0 to 15, and 16 or more for any byte that is not
// a digit. A byte less '0' is 0 to 9 for '0'..'9' alone, and made 0xFF from
// 10 up; less 'A' and plus 10 (saturating), it is 10 to 15 for 'A'..'F'
// alone, and 16 or more for the rest, 'a'..'f' too unless ANY_CASE folds
// the case first. The smaller of the two is the digit's value.
template <bool ANY_CASE>
HEXRECORD_TARGET_AVX2 __m256i Nibbles(__m256i text) {
    const __m256i digit = _mm256_sub_epi8(text, _mm256_set1_epi8('0'));
    const __m256i past_nine = _mm256_cmpeq_epi8(_mm256_max_epu8(digit, _mm256_set1_epi8(10)), digit);
    const __m256i folded = ANY_CASE ? _mm256_or_si256(text, _mm256_set1_epi8(0x20)) : text;
    const __m256i letter = _mm256_adds_epu8(_mm256_sub_epi8(folded, _mm256_set1_epi8(ANY_CASE ? 'a' : 'A')),
                                            _mm256_set1_epi8(10));
    return _mm256_min_epu8(_mm256_or_si256(digit, past_nine), letter);
}

struct DecodeBlock {
    const unsigned char* digits;
    std::uint8_t* bytes;
    __m256i seen;  // every nibble or-ed together: 16 or more is not a digit
    __m128i sums;

    HEXRECORD_TARGET_AVX2 void operator()(std::size_t at, std::size_t width, std::size_t fresh) {
        // 32 digits, or 16 in the low half and zeros above them.
        const __m256i text =
            width == 16 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(digits + 2 * at))
                        : _mm256_set_m128i(_mm_set1_epi8('0'), _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + 2 * at)));
        const __m256i nibbles = Nibbles<true>(text);
        seen = _mm256_or_si256(seen, nibbles);
        // Each 16-bit lane: its first digit times 16 plus its second.
        const __m256i pairs = _mm256_maddubs_epi16(nibbles, _mm256_set1_epi16(0x0110));
        const __m128i value = _mm_packus_epi16(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
        StoreBytes(bytes + at, width, value);
        sums = AddSums(sums, KeepFresh(value, width, fresh));
    }
};

HEXRECORD_TARGET_AVX2 int DecodePairsAvx2(const unsigned char* digits, std::size_t count, std::uint8_t* bytes) {
    if (count < 8) return DecodePairsByTable(digits, count, bytes);
    DecodeBlock block = {digits, bytes, _mm256_setzero_si256(), _mm_setzero_si128()};
    ForEachBlock(count, &block);
    if (_mm256_testz_si256(block.seen, _mm256_set1_epi8(static_cast<char>(0xF0))) == 0) return NOT_DIGITS;
    return static_cast<int>(TotalOf(block.sums));
}

struct EncodeBlock {
    const std::uint8_t* bytes;
    char* digits;
    __m128i sums;

    HEXRECORD_TARGET_AVX2 void operator()(std::size_t at, std::size_t width, std::size_t fresh) {
        const __m128i value = LoadBytes(bytes + at, width);
        // Each byte in a 16-bit lane, its high nibble then its low one as the lane's two bytes.
        const __m256i lanes = _mm256_cvtepu8_epi16(value);
        const __m256i nibbles = _mm256_or_si256(_mm256_srli_epi16(lanes, 4),
                                                _mm256_slli_epi16(_mm256_and_si256(lanes, _mm256_set1_epi16(0x0F)), 8));
        const __m256i alphabet = _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C',
                                                  'D', 'E', 'F', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9',
                                                  'A', 'B', 'C', 'D', 'E', 'F');
        const __m256i text = _mm256_shuffle_epi8(alphabet, nibbles);
        if (width == 16) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(digits + 2 * at), text);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(digits + 2 * at), _mm256_castsi256_si128(text));
        }
        sums = AddSums(sums, KeepFresh(value, width, fresh));
    }
};

HEXRECORD_TARGET_AVX2 unsigned EncodeBytesAvx2(const std::uint8_t* bytes, std::size_t count, char* digits) {
    if (count < 8) return EncodeBytesByTable(bytes, count, digits);
    EncodeBlock block = {bytes, digits, _mm_setzero_si128()};
    ForEachBlock(count, &block);
    return TotalOf(block.sums);
}

struct SumBlock {
    const std::uint8_t* bytes;
    __m128i sums;

    HEXRECORD_TARGET_AVX2 void operator()(std::size_t at, std::size_t width, std::size_t fresh) {
        sums = AddSums(sums, KeepFresh(LoadBytes(bytes + at, width), width, fresh));
    }
};

HEXRECORD_TARGET_AVX2 unsigned SumBytesAvx2(const std::uint8_t* bytes, std::size_t count) {
    if (count < 8) return SumBytesByTable(bytes, count);
    SumBlock block = {bytes, _mm_setzero_si128()};
    ForEachBlock(count, &block);
    return TotalOf(block.sums);
}

// LINE_DIGITS 0xFF, then as many zero bytes: loaded from LINE_WINDOW +
// LINE_DIGITS - n, a mask that keeps the first n bytes of LINE_DIGITS.
constexpr struct LineWindow {
    unsigned char bytes[2 * LINE_DIGITS];
    constexpr LineWindow() : bytes() {
        for (std::size_t i = 0; i < LINE_DIGITS; ++i) bytes[i] = 0xFF;
    }
} LINE_WINDOW;

HEXRECORD_TARGET_AVX2 __m256i LineMask(std::size_t digits, std::size_t from) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(LINE_WINDOW.bytes + LINE_DIGITS - digits + from));
}

// Of one load of 32 digits, those of the line's first `digits` from `from`
// on: their values (those past the line zero), and in *seen every nibble.
// Where ANY_CASE takes either case, *lower gains the lower-case letters,
// which alone of the digits have both 0x40 and 0x20.
template <bool ANY_CASE>
HEXRECORD_TARGET_AVX2 __m256i LinePairs(const unsigned char* text, std::size_t digits, std::size_t from,
                                        __m256i* seen, __m256i* lower) {
    const __m256i loaded = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + from));
    const __m256i mask = LineMask(digits, from);
    const __m256i nibbles = _mm256_and_si256(Nibbles<ANY_CASE>(loaded), mask);
    *seen = _mm256_or_si256(*seen, nibbles);
    if (ANY_CASE)
        *lower = _mm256_or_si256(*lower, _mm256_and_si256(_mm256_and_si256(loaded, _mm256_slli_epi16(loaded, 1)), mask));
    // Each 16-bit lane: its first digit times 16 plus its second.
    return _mm256_maddubs_epi16(nibbles, _mm256_set1_epi16(0x0110));
}

// Sixteen bytes of pairs at a time: packus takes the lanes' halves in turn,
// and the permutation puts the bytes in order.
HEXRECORD_TARGET_AVX2 __m256i PackPairs(__m256i first, __m256i second) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8);
}

HEXRECORD_TARGET_AVX2 int SumOf(__m256i value) {
    const __m256i sums = _mm256_sad_epu8(value, _mm256_setzero_si256());
    const __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return _mm_cvtsi128_si32(halves) + _mm_extract_epi32(halves, 2);
}

// The digits in two loads of 32, and a third where the line has more. The
// bytes from the fifth on move down by a 32-bit lane. Either case for
// decode_line; upper case alone for a run, whose records are upper case,
// so that a lower-case digit ends the run as any other byte would. Inlined
// into the loop of a run: one function for the loop and its lines.
template <bool ANY_CASE>
HEXRECORD_TARGET_AVX2 __attribute__((always_inline)) inline int DecodeLineAvx2(const unsigned char* digits,
                                                                              std::size_t count, std::uint8_t* header,
                                                                              std::uint8_t* rest) {
    __m256i seen = _mm256_setzero_si256();
    __m256i lower = _mm256_setzero_si256();
    const __m256i first = PackPairs(LinePairs<ANY_CASE>(digits, 2 * count, 0, &seen, &lower),
                                    LinePairs<ANY_CASE>(digits, 2 * count, 32, &seen, &lower));
    int sum = SumOf(first);
    __m256i third = _mm256_setzero_si256();
    if (count > 32) {
        third = PackPairs(LinePairs<ANY_CASE>(digits, 2 * count, 64, &seen, &lower), _mm256_setzero_si256());
        sum += SumOf(third);
    }
    if (_mm256_testz_si256(seen, _mm256_set1_epi8(static_cast<char>(0xF0))) == 0) return NOT_DIGITS;
    const int head = _mm_cvtsi128_si32(_mm256_castsi256_si128(first));
    std::memcpy(header, &head, sizeof head);
    // Two stores side by side, the first one's last lane taken from the
    // third load: a later load of the data that spans the two then waits
    // for neither (an overlapping second store would make it wait).
    const __m256i down = _mm256_permutevar8x32_epi32(first, _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 0));
    const __m128i rest_of_third = _mm256_castsi256_si128(third);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rest),
                        _mm256_blend_epi32(down, _mm256_broadcastd_epi32(rest_of_third), 0x80));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest + 32), _mm_srli_si128(rest_of_third, 4));
    const bool lower_case = ANY_CASE && _mm256_testz_si256(lower, _mm256_set1_epi8(0x40)) == 0;
    return lower_case ? sum + LOWER_CASE : sum;
}

HEXRECORD_TARGET_AVX2 int DecodeAnyLineAvx2(const unsigned char* digits, std::size_t count, std::uint8_t* header, std::uint8_t* rest) {
    return DecodeLineAvx2<true>(digits, count, header, rest);
}

HEXRECORD_TARGET_AVX2 std::size_t DecodeRunAvx2(const unsigned char* text, std::size_t ends, const unsigned char* last,
                                                const unsigned char* marks_end, std::size_t most,
                                                HexRecordRun::Fields* fields, std::uint8_t* data,
                                                const unsigned char** end) {
    HEXRECORD_DECODE_RUN_BODY(DecodeLineAvx2<false>);
}

}  // namespace

const Kernels AVX2_KERNELS = {DecodePairsAvx2, EncodeBytesAvx2, SumBytesAvx2, DecodeAnyLineAvx2, DecodeRunAvx2};

}  // namespace hexrecord_decode

#endif
