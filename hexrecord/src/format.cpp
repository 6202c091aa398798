#include <cstring>

#include "format.h"
#include "checksum.h"
#include "hex_blocks.h"
#include "hex_tables.h"

namespace {

using hexrecord_blocks::Blocked;
using hexrecord_blocks::EncodeBlocks;
using hexrecord_blocks::HEX_BLOCK_BYTES;
using hexrecord_tables::BYTE_DIGITS;

char* PutByte(char* out, unsigned value) {
    std::memcpy(out, BYTE_DIGITS[value & 0xFFu].data(), 2);
    return out + 2;
}

}  // namespace

char* HexRecordFormatLine(const HexRecord* record, std::uint8_t checksum, char* out) {
    *out++ = HEX_RECORD_MARK;
    out = PutByte(out, record->length);
    out = PutByte(out, record->address >> 8);
    out = PutByte(out, record->address);
    out = PutByte(out, record->type);
    const std::uint8_t* data = record->data;
    const unsigned length = record->length;
    const std::size_t blocked = Blocked(length, HEX_BLOCK_BYTES);
    out = EncodeBlocks(data, blocked, out);
    for (std::size_t i = blocked; i < length; ++i) out = PutByte(out, data[i]);
    return PutByte(out, checksum);
}

std::size_t HexRecordFormat(const HexRecord* record, char* line) {
    char* const end = HexRecordFormatLine(record, ChecksumOf(record), line);
    *end = '\0';
    return static_cast<std::size_t>(end - line);
}
