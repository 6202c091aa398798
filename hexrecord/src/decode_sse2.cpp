// The SSE2 level: eight bytes (sixteen digits) at a time, the table level
// for the rest. SSE2 is part of every x86-64 processor.
#include "decode.h"

#ifdef HEXRECORD_SSE2

#include <emmintrin.h>

namespace hexrecord_decode {

namespace {

// Decoding records in blocks, and summing them in blocks, were measured
// against the pair table alone and the plain loop that g++ -O3 vectorises;
// the figures are in bench/README.md.

int DecodePairsSse2(const unsigned char* digits, std::size_t count, std::uint8_t* bytes) {
    const std::size_t blocked = count - count % 8;
    __m128i sums = _mm_setzero_si128();
    int valid = 0xFFFF;
    for (std::size_t done = 0; done < blocked; done += 8, digits += 16, bytes += 8) {
        const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits));
        // Signed compares: bytes from 0x80 up are negative and match neither range.
        const __m128i folded = _mm_or_si128(text, _mm_set1_epi8(0x20));
        const __m128i digit =
            _mm_and_si128(_mm_cmpgt_epi8(text, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(text, _mm_set1_epi8('9' + 1)));
        const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                             _mm_cmplt_epi8(folded, _mm_set1_epi8('f' + 1)));
        valid &= _mm_movemask_epi8(_mm_or_si128(digit, letter));
        // '0'..'9' are 0x30..0x39, 'A'..'F' and 'a'..'f' end in 1..6: letters add 9.
        const __m128i nibbles =
            _mm_add_epi8(_mm_and_si128(text, _mm_set1_epi8(0x0F)), _mm_and_si128(letter, _mm_set1_epi8(9)));
        // Each 16-bit lane holds a pair, first digit in its low byte.
        const __m128i high = _mm_slli_epi16(_mm_and_si128(nibbles, _mm_set1_epi16(0x00FF)), 4);
        const __m128i low = _mm_srli_epi16(nibbles, 8);
        const __m128i packed = _mm_packus_epi16(_mm_or_si128(high, low), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes), packed);
        sums = _mm_add_epi64(sums, _mm_sad_epu8(packed, _mm_setzero_si128()));
    }
    const int rest = DecodePairsByTable(digits, count - blocked, bytes);
    if (valid != 0xFFFF || rest == NOT_DIGITS) return NOT_DIGITS;
    return _mm_cvtsi128_si32(sums) + rest;
}

unsigned EncodeBytesSse2(const std::uint8_t* bytes, std::size_t count, char* digits) {
    const std::size_t blocked = count - count % 8;
    __m128i sums = _mm_setzero_si128();
    for (std::size_t done = 0; done < blocked; done += 8) {
        const __m128i value = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + done));
        const __m128i high = _mm_and_si128(_mm_srli_epi16(value, 4), _mm_set1_epi8(0x0F));
        const __m128i low = _mm_and_si128(value, _mm_set1_epi8(0x0F));
        const __m128i nibbles = _mm_unpacklo_epi8(high, low);
        const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('A' - '9' - 1));
        const __m128i text = _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(digits + 2 * done), text);
        sums = _mm_add_epi64(sums, _mm_sad_epu8(value, _mm_setzero_si128()));
    }
    return static_cast<unsigned>(_mm_cvtsi128_si32(sums)) +
           EncodeBytesByTable(bytes + blocked, count - blocked, digits + 2 * blocked);
}

unsigned SumBytesSse2(const std::uint8_t* bytes, std::size_t count) {
    const std::size_t blocked = count - count % 16;
    __m128i sums = _mm_setzero_si128();
    for (std::size_t done = 0; done < blocked; done += 16) {
        const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + done));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(value, _mm_setzero_si128()));
    }
    return static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8))) +
           SumBytesByTable(bytes + blocked, count - blocked);
}

}  // namespace

const Kernels SSE2_KERNELS = {DecodePairsSse2, EncodeBytesSse2, SumBytesSse2};

}  // namespace hexrecord_decode

#endif
