// Whole blocks of hexadecimal text, eight bytes (sixteen digits) at a time,
// with SSE2 where the compiler targets it (every x86-64). Each function does
// only whole blocks; the table-driven code around it does the rest, and all
// of it where SSE2 is missing or HEXRECORD_NO_SIMD is defined (the build's
// KESTRIN_SIMD=OFF): HEX_BLOCK_BYTES is then 0.
#ifndef HEXRECORD_HEX_BLOCKS_H
#define HEXRECORD_HEX_BLOCKS_H

#include <cstddef>
#include <cstdint>

#if (defined(__SSE2__) || defined(_M_X64)) && !defined(HEXRECORD_NO_SIMD)
#include <emmintrin.h>
#define HEXRECORD_SSE2 1
#endif

namespace hexrecord_blocks {

#ifdef HEXRECORD_SSE2

inline constexpr std::size_t HEX_BLOCK_BYTES = 8;
inline constexpr std::size_t SUM_BLOCK_BYTES = 16;

// Decoding records in blocks, and summing them in blocks, were measured
// against the pair table alone and the plain loop that g++ -O3 vectorises;
// the figures are in bench/README.md.

// Decodes `bytes` bytes (a multiple of 8) from twice as many digits of either
// case. Returns false if any of the digits is not a hexadecimal digit.
inline bool DecodeBlocks(const unsigned char* digits, std::size_t bytes, std::uint8_t* out) {
    for (std::size_t done = 0; done < bytes; done += 8, digits += 16, out += 8) {
        const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits));
        // Signed compares: bytes from 0x80 up are negative and match neither range.
        const __m128i folded = _mm_or_si128(text, _mm_set1_epi8(0x20));
        const __m128i digit =
            _mm_and_si128(_mm_cmpgt_epi8(text, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(text, _mm_set1_epi8('9' + 1)));
        const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                             _mm_cmplt_epi8(folded, _mm_set1_epi8('f' + 1)));
        if (_mm_movemask_epi8(_mm_or_si128(digit, letter)) != 0xFFFF) return false;
        // '0'..'9' are 0x30..0x39, 'A'..'F' and 'a'..'f' end in 1..6: letters add 9.
        const __m128i nibbles =
            _mm_add_epi8(_mm_and_si128(text, _mm_set1_epi8(0x0F)), _mm_and_si128(letter, _mm_set1_epi8(9)));
        // Each 16-bit lane holds a pair, first digit in its low byte.
        const __m128i high = _mm_slli_epi16(_mm_and_si128(nibbles, _mm_set1_epi16(0x00FF)), 4);
        const __m128i low = _mm_srli_epi16(nibbles, 8);
        const __m128i packed = _mm_packus_epi16(_mm_or_si128(high, low), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
    }
    return true;
}

// Writes `bytes` bytes (a multiple of 8) as twice as many upper-case digits.
inline char* EncodeBlocks(const std::uint8_t* in, std::size_t bytes, char* out) {
    for (std::size_t done = 0; done < bytes; done += 8, in += 8, out += 16) {
        const __m128i value = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
        const __m128i high = _mm_and_si128(_mm_srli_epi16(value, 4), _mm_set1_epi8(0x0F));
        const __m128i low = _mm_and_si128(value, _mm_set1_epi8(0x0F));
        const __m128i nibbles = _mm_unpacklo_epi8(high, low);
        const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('A' - '9' - 1));
        const __m128i text = _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), text);
    }
    return out;
}

// The sum of `bytes` bytes (a multiple of 16).
inline unsigned SumBlocks(const std::uint8_t* in, std::size_t bytes) {
    __m128i sums = _mm_setzero_si128();
    for (std::size_t done = 0; done < bytes; done += 16) {
        const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(value, _mm_setzero_si128()));
    }
    return static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

#else

inline constexpr std::size_t HEX_BLOCK_BYTES = 0;
inline constexpr std::size_t SUM_BLOCK_BYTES = 0;
inline bool DecodeBlocks(const unsigned char*, std::size_t, std::uint8_t*) { return true; }
inline char* EncodeBlocks(const std::uint8_t*, std::size_t, char* out) { return out; }
inline unsigned SumBlocks(const std::uint8_t*, std::size_t) { return 0; }

#endif

// The part of `count` bytes that whole blocks of `block` bytes cover.
constexpr std::size_t Blocked(std::size_t count, std::size_t block) { return block == 0 ? 0 : count - count % block; }

}  // namespace hexrecord_blocks

#endif
