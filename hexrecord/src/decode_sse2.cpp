// The SSE2 level: sixteen bytes (32 digits) at a time, then eight, and the
// table level for the rest. SSE2 is part of every x86-64 processor.
#include "decode.h"

#ifdef HEXRECORD_SSE2

#include <cstring>
#include <emmintrin.h>

namespace hexrecord_decode {

namespace {

// Decoding records in blocks, and summing them in blocks, were measured
// against the pair table alone and the plain loop that g++ -O3 vectorises;
// the figures are in bench/README.md.

// Eight bytes, in the low half, from sixteen digits, of either case where
// ANY_CASE, else upper case alone; *valid keeps a bit for each digit,
// cleared for a byte that is not one, and where ANY_CASE *lower gains one
// for each lower-case letter.
template <bool ANY_CASE>
__m128i DecodeEight(const unsigned char* digits, int* valid, int* lower) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits));
    // Signed compares: bytes from 0x80 up are negative and match neither range.
    const __m128i folded = ANY_CASE ? _mm_or_si128(text, _mm_set1_epi8(0x20)) : text;
    const __m128i digit =
        _mm_and_si128(_mm_cmpgt_epi8(text, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(text, _mm_set1_epi8('9' + 1)));
    const char first = ANY_CASE ? 'a' : 'A';
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8(first - 1)),
                                         _mm_cmplt_epi8(folded, _mm_set1_epi8(first + 6)));
    *valid &= _mm_movemask_epi8(_mm_or_si128(digit, letter));
    if (ANY_CASE) *lower |= _mm_movemask_epi8(_mm_and_si128(letter, _mm_cmpgt_epi8(text, _mm_set1_epi8('Z'))));
    // '0'..'9' are 0x30..0x39, 'A'..'F' and 'a'..'f' end in 1..6: letters add 9.
    const __m128i nibbles =
        _mm_add_epi8(_mm_and_si128(text, _mm_set1_epi8(0x0F)), _mm_and_si128(letter, _mm_set1_epi8(9)));
    // Each 16-bit lane holds a pair, first digit in its low byte.
    const __m128i high = _mm_slli_epi16(_mm_and_si128(nibbles, _mm_set1_epi16(0x00FF)), 4);
    const __m128i low = _mm_srli_epi16(nibbles, 8);
    return _mm_packus_epi16(_mm_or_si128(high, low), _mm_setzero_si128());
}

__m128i AddSums(__m128i sums, __m128i bytes) { return _mm_add_epi64(sums, _mm_sad_epu8(bytes, _mm_setzero_si128())); }

unsigned TotalOf(__m128i sums) {
    return static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

int DecodePairsSse2(const unsigned char* digits, std::size_t count, std::uint8_t* bytes) {
    __m128i sums = _mm_setzero_si128();
    int valid = 0xFFFF;
    int lower = 0;  // not wanted here
    std::size_t done = 0;
    for (; done + 16 <= count; done += 16) {
        const __m128i value = _mm_unpacklo_epi64(DecodeEight<true>(digits + 2 * done, &valid, &lower),
                                                 DecodeEight<true>(digits + 2 * done + 16, &valid, &lower));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + done), value);
        sums = AddSums(sums, value);
    }
    if (done + 8 <= count) {
        const __m128i value = DecodeEight<true>(digits + 2 * done, &valid, &lower);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + done), value);
        sums = AddSums(sums, value);
        done += 8;
    }
    const int rest = DecodePairsByTable(digits + 2 * done, count - done, bytes + done);
    if (valid != 0xFFFF || rest == NOT_DIGITS) return NOT_DIGITS;
    return static_cast<int>(TotalOf(sums)) + rest;
}

// Sixteen 0xFF bytes, then sixteen zero bytes: loaded from KEEP + 16 - n,
// a mask that keeps the first n bytes of sixteen.
alignas(16) constexpr unsigned char KEEP[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Eight pairs at a time, sixteen bytes put together from two blocks; the
// bytes from the fifth on move down by four. Only the last block holds
// digits past the line: its bits and bytes past them are dropped. Either
// case for decode_line; upper case alone for a run, whose records are
// upper case, so that a lower-case digit ends the run as any other byte
// would.
template <bool ANY_CASE>
int DecodeLineSse2(const unsigned char* digits, std::size_t count, std::uint8_t* header, std::uint8_t* rest) {
    __m128i blocks[LINE_PAIRS / 8] = {};
    const std::size_t used = (count + 7) / 8;
    int valid = 0xFFFF;
    int lower = 0;
    for (std::size_t block = 0; block + 1 < used; ++block)
        blocks[block] = DecodeEight<ANY_CASE>(digits + 16 * block, &valid, &lower);
    const std::size_t last_pairs = count - 8 * (used - 1);
    const int wanted = (1 << (2 * last_pairs)) - 1;
    int last_valid = 0xFFFF;
    int last_lower = 0;
    const __m128i last = DecodeEight<ANY_CASE>(digits + 16 * (used - 1), &last_valid, &last_lower);
    if (valid != 0xFFFF || (last_valid & wanted) != wanted) return NOT_DIGITS;
    lower |= last_lower & wanted;
    blocks[used - 1] = _mm_and_si128(last, _mm_loadu_si128(reinterpret_cast<const __m128i*>(KEEP + 16 - last_pairs)));
    __m128i sums = _mm_setzero_si128();
    __m128i wide[LINE_PAIRS / 16];
    for (std::size_t n = 0; n < LINE_PAIRS / 16; ++n) {
        wide[n] = _mm_unpacklo_epi64(blocks[2 * n], blocks[2 * n + 1]);
        sums = AddSums(sums, wide[n]);
    }
    const int head = _mm_cvtsi128_si32(wide[0]);
    std::memcpy(header, &head, sizeof head);
    static_assert(LINE_PAIRS == 48, "three sixteen-byte stores side by side");
    const auto store = [rest](std::size_t at, __m128i value) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rest + at), value);
    };
    store(0, _mm_or_si128(_mm_srli_si128(wide[0], 4), _mm_slli_si128(wide[1], 12)));
    store(16, _mm_or_si128(_mm_srli_si128(wide[1], 4), _mm_slli_si128(wide[2], 12)));
    store(32, _mm_srli_si128(wide[2], 4));
    const int sum = static_cast<int>(TotalOf(sums));
    return lower != 0 ? sum + LOWER_CASE : sum;
}

// Sixteen digits from the eight bytes in the low half of `value`.
__m128i EncodeEight(__m128i value) {
    const __m128i high = _mm_and_si128(_mm_srli_epi16(value, 4), _mm_set1_epi8(0x0F));
    const __m128i low = _mm_and_si128(value, _mm_set1_epi8(0x0F));
    const __m128i nibbles = _mm_unpacklo_epi8(high, low);
    const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('A' - '9' - 1));
    return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
}

unsigned EncodeBytesSse2(const std::uint8_t* bytes, std::size_t count, char* digits) {
    __m128i sums = _mm_setzero_si128();
    std::size_t done = 0;
    for (; done + 16 <= count; done += 16) {
        const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + done));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(digits + 2 * done), EncodeEight(value));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(digits + 2 * done + 16), EncodeEight(_mm_srli_si128(value, 8)));
        sums = AddSums(sums, value);
    }
    if (done + 8 <= count) {
        const __m128i value = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + done));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(digits + 2 * done), EncodeEight(value));
        sums = AddSums(sums, value);
        done += 8;
    }
    return TotalOf(sums) + EncodeBytesByTable(bytes + done, count - done, digits + 2 * done);
}

unsigned SumBytesSse2(const std::uint8_t* bytes, std::size_t count) {
    __m128i sums = _mm_setzero_si128();
    std::size_t done = 0;
    for (; done + 16 <= count; done += 16)
        sums = AddSums(sums, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + done)));
    if (done + 8 <= count) {
        sums = AddSums(sums, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + done)));
        done += 8;
    }
    return TotalOf(sums) + SumBytesByTable(bytes + done, count - done);
}

std::size_t DecodeRunSse2(const unsigned char* text, std::size_t ends, const unsigned char* last,
                          const unsigned char* marks_end, std::size_t most, HexRecordRun::Fields* fields,
                          std::uint8_t* data, const unsigned char** end) {
    HEXRECORD_DECODE_RUN_BODY(DecodeLineSse2<false>);
}

}  // namespace

const Kernels SSE2_KERNELS = {DecodePairsSse2, EncodeBytesSse2, SumBytesSse2, DecodeLineSse2<true>, DecodeRunSse2};

}  // namespace hexrecord_decode

#endif
