#include <cstring>

#include "hex_blocks.h"
#include "hex_tables.h"
#include "hexrecord/hexrecord.h"
#include "stream.h"

namespace {

using hexrecord_blocks::Blocked;
using hexrecord_blocks::EncodeBlocks;
using hexrecord_blocks::HEX_BLOCK_BYTES;
using hexrecord_tables::BYTE_DIGITS;

// A line with its line end must always fit behind what the buffer holds.
static_assert(HEX_RECORD_BUFFER_SIZE >= HEX_RECORD_MAX_LINE + 1);

char* PutByte(char* out, unsigned value) {
    std::memcpy(out, BYTE_DIGITS[value & 0xFFu].data(), 2);
    return out + 2;
}

}  // namespace

int HexRecordOpenWrite(HexRecord* record, const char* path) {
    // Text mode: the line end takes the platform's convention.
    return HexRecordOpenPath(record, path, "w", true);
}

int HexRecordOpenWriteStream(HexRecord* record, std::FILE* stream) { return HexRecordAdoptStream(record, stream, true); }

int HexRecordWrite(HexRecord* record) {
    if (HEX_RECORD_BUFFER_SIZE - record->filled < HEX_RECORD_MAX_LINE + 1) HexRecordFlush(record);
    record->checksum = HexRecordChecksum(record);

    char* out = reinterpret_cast<char*>(record->buffer) + record->filled;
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
    out = PutByte(out, record->checksum);
    *out++ = '\n';
    record->filled = static_cast<std::size_t>(out - reinterpret_cast<char*>(record->buffer));
    return record->length;
}

void HexRecordOpenBuffer(HexRecord* record) { HexRecordReset(record, true); }

void HexRecordWriteFrom(HexRecord* record, HexRecord* buffer) {
    if (record->stream == nullptr && HEX_RECORD_BUFFER_SIZE - record->filled >= buffer->filled) {
        std::memcpy(record->buffer + record->filled, buffer->buffer, buffer->filled);
        record->filled += buffer->filled;
    } else {
        HexRecordFlush(record);
        HexRecordWriteBytes(record, buffer->buffer, buffer->filled);
    }
    buffer->filled = 0;
}

void HexRecordWriteEnd(HexRecord* record) {
    record->length = 0;
    record->address = 0;
    record->type = HEX_RECORD_END_OF_FILE;
    HexRecordWrite(record);
}
