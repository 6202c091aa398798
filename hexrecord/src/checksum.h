// The checksum, inline for the reader's and the writer's loops.
#ifndef HEXRECORD_CHECKSUM_H
#define HEXRECORD_CHECKSUM_H

#include <cstdint>

#include "decode.h"
#include "hexrecord/hexrecord.h"

// The sum of the record's length, address and type bytes.
inline unsigned HeaderSum(const HexRecord* record) {
    return record->length + (record->address >> 8) + (record->address & 0xFFu) + record->type;
}

// The sum of the record's bytes before its checksum: length, address, type and data.
inline unsigned SumOf(const HexRecord* record) {
    return HeaderSum(record) + hexrecord_decode::Active().sum_bytes(record->data, record->length);
}

// Two's complement modulo 256: the record's bytes and its checksum add up to 0.
inline std::uint8_t ChecksumFor(unsigned sum) { return static_cast<std::uint8_t>(0x100u - (sum & 0xFFu)); }

inline std::uint8_t ChecksumOf(const HexRecord* record) { return ChecksumFor(SumOf(record)); }

#endif
