#include "hexrecord/hexrecord.h"

std::uint8_t HexRecordChecksum(const HexRecord* record) {
    unsigned sum = record->length + (record->address >> 8) + (record->address & 0xFFu) + record->type;
    for (unsigned i = 0; i < record->length; ++i) sum += record->data[i];
    // Two's complement modulo 256: the record's bytes and its checksum add up to 0.
    return static_cast<std::uint8_t>(0x100u - (sum & 0xFFu));
}
