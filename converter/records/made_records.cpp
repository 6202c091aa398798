/*
 * Fills in records for the caller to write; only WriteCopy writes one itself. Bytes become records
 * over repeated MakeRecordAt calls: after an address record, the caller asks for the same address
 * again.
 */
#include "records/made_records.h"

#include <algorithm>

#include "records/record_bytes.h"

void WriteCopy(HexRecord* output, const RecordFields& record) {
    output->length = record.length;
    output->address = record.address;
    output->type = record.type;
    CopyRecordBytes(output->data, record.data, record.length);
    HexRecordWrite(output);
}

std::size_t MakeRecordAt(HexRecord* made, std::uint32_t* upper, std::uint64_t address, std::size_t count,
                         std::size_t most) {
    const auto wanted = static_cast<std::uint32_t>(address >> 16);
    if (wanted != *upper) {
        *upper = wanted;
        SetExtendedLinearAddress(made, wanted);
        return 0;
    }
    // With address 0x1FFF8, count 32 and most 16, 8 bytes remain before 0x20000, so the length is
    // 8; the next call, at 0x20000, makes an address record.
    const std::uint64_t to_boundary = 0x10000 - (address & 0xFFFF);
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>({most, count, to_boundary}));
    made->type = HEX_RECORD_DATA;
    made->address = static_cast<std::uint16_t>(address);
    // The result is not narrowed like this, so a `most` over 255 could make the two lengths
    // differ.
    made->length = static_cast<std::uint8_t>(length);
    return length;
}

void SetStartLinearAddress(HexRecord* record, std::uint32_t address) {
    record->type = HEX_RECORD_START_LINEAR_ADDRESS;
    record->address = 0;
    record->length = 4;
    // Highest byte first: 0x08000100 becomes 08 00 01 00.
    for (int n = 0; n < 4; ++n) record->data[n] = static_cast<std::uint8_t>(address >> (24 - 8 * n));
}

void SetExtendedLinearAddress(HexRecord* record, std::uint32_t upper) {
    record->type = HEX_RECORD_EXTENDED_LINEAR_ADDRESS;
    record->address = 0;
    record->length = 2;
    record->data[0] = static_cast<std::uint8_t>(upper >> 8);
    record->data[1] = static_cast<std::uint8_t>(upper);
}
