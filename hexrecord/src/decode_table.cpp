/*
 * Decodes, encodes and sums bytes one at a time through lookup tables, without vector
 * instructions. It forms a level of its own and also finishes what the SSE2 blocks leave over, so
 * a count of zero must work and gives a sum of 0.
 */
#include <cstring>

#include "decode.h"
#include "hex_tables.h"

namespace hexrecord_decode {

namespace {

using hexrecord_tables::BYTE_DIGITS;
using hexrecord_tables::LoadPair;
using hexrecord_tables::PAIR_INVALID;
using hexrecord_tables::PAIR_VALUE;

}  // namespace

int DecodePairsByTable(const unsigned char* digits, std::size_t count, std::uint8_t* bytes) {
    unsigned invalid = 0;
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t value = PAIR_VALUE[LoadPair(digits + 2 * i)];
        // PAIR_INVALID lies above the low byte, so it gathers here without touching the sum; one
        // test after the loop suffices, but `bytes` is written even on failure.
        invalid |= value;
        sum += value & 0xFFu;
        bytes[i] = static_cast<std::uint8_t>(value);
    }
    return (invalid & PAIR_INVALID) != 0 ? NOT_DIGITS : static_cast<int>(sum);
}

unsigned EncodeBytesByTable(const std::uint8_t* bytes, std::size_t count, char* digits) {
    for (std::size_t i = 0; i < count; ++i) std::memcpy(digits + 2 * i, BYTE_DIGITS[bytes[i]].data(), 2);
    return SumBytesByTable(bytes, count);
}

unsigned SumBytesByTable(const std::uint8_t* bytes, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
    return sum;
}

const Kernels TABLE_KERNELS = {DecodePairsByTable, EncodeBytesByTable, SumBytesByTable, nullptr, nullptr};

}  // namespace hexrecord_decode
