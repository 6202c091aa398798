/*
 * Builds a record's text line: mark, length, address, type, data and checksum, in upper-case
 * digits. The data goes through the active level, and its sum joins the header's to give the
 * checksum.
 */
#include <cstring>

#include "format.h"
#include "checksum.h"
#include "decode.h"
#include "hex_tables.h"

namespace {

using hexrecord_tables::BYTE_DIGITS;

char* PutByte(char* out, unsigned value) {
    std::memcpy(out, BYTE_DIGITS[value & 0xFFu].data(), 2);
    return out + 2;
}

}  // namespace

char* HexRecordFormatLine(const HexRecord* record, char* out, std::uint8_t* checksum) {
    *out++ = HEX_RECORD_MARK;
    out = PutByte(out, record->length);
    // PutByte keeps the low eight bits, so address 0x1234 goes out as 12, then 34.
    out = PutByte(out, record->address >> 8);
    out = PutByte(out, record->address);
    out = PutByte(out, record->type);
    // The encoder does not move `out`, hence the step of 2 * length below.
    const unsigned data_sum = hexrecord_decode::Active().encode_bytes(record->data, record->length, out);
    *checksum = ChecksumFor(HeaderSum(record) + data_sum);
    return PutByte(out + 2 * record->length, *checksum);
}

std::size_t HexRecordFormat(const HexRecord* record, char* line) {
    std::uint8_t checksum;
    // `line` needs one byte beyond the text for the NUL, which the returned length leaves out.
    char* const end = HexRecordFormatLine(record, line, &checksum);
    *end = '\0';
    return static_cast<std::size_t>(end - line);
}

unsigned HexRecordEncodeBytes(const std::uint8_t* bytes, std::size_t count, char* digits) {
    return hexrecord_decode::Active().encode_bytes(bytes, count, digits);
}
