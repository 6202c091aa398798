#include <cstring>

#include "hexrecord/hexrecord.h"

std::uint8_t HexRecordChecksum(const HexRecord* record) {
    const std::uint8_t* data = record->data;
    const unsigned length = record->length;
    unsigned sum = length + (record->address >> 8) + (record->address & 0xFFu) + record->type;
    unsigned i = 0;
    // Eight bytes at a time, as pairs of bytes added into four 16-bit lanes.
    // A lane gains at most 510 a step and a record has at most 31 steps, so no
    // lane carries into the next.
    std::uint64_t lanes = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t bytes;
        std::memcpy(&bytes, data + i, 8);
        lanes += (bytes & 0x00FF00FF00FF00FFu) + (bytes >> 8 & 0x00FF00FF00FF00FFu);
    }
    lanes += lanes >> 32;
    lanes += lanes >> 16;
    sum += static_cast<unsigned>(lanes & 0xFFFFu);
    for (; i < length; ++i) sum += data[i];
    // Two's complement modulo 256: the record's bytes and its checksum add up to 0.
    return static_cast<std::uint8_t>(0x100u - (sum & 0xFFu));
}
