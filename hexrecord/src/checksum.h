// The checksum, inline for the reader's and the writer's loops.
#ifndef HEXRECORD_CHECKSUM_H
#define HEXRECORD_CHECKSUM_H

#include <cstdint>

#include "hex_blocks.h"
#include "hexrecord/hexrecord.h"

inline std::uint8_t ChecksumOf(const HexRecord* record) {
    const std::uint8_t* data = record->data;
    const unsigned length = record->length;
    unsigned sum = length + (record->address >> 8) + (record->address & 0xFFu) + record->type;
    const std::size_t blocked = hexrecord_blocks::Blocked(length, hexrecord_blocks::SUM_BLOCK_BYTES);
    sum += hexrecord_blocks::SumBlocks(data, blocked);
    for (std::size_t i = blocked; i < length; ++i) sum += data[i];
    // Two's complement modulo 256: the record's bytes and its checksum add up to 0.
    return static_cast<std::uint8_t>(0x100u - (sum & 0xFFu));
}

#endif
