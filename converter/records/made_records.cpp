#include "records/made_records.h"

#include "records/record_bytes.h"

void WriteCopy(HexRecord* output, const RecordFields& record) {
    output->length = record.length;
    output->address = record.address;
    output->type = record.type;
    CopyRecordBytes(output->data, record.data, record.length);
    HexRecordWrite(output);
}

void SetExtendedLinearAddress(HexRecord* record, std::uint32_t upper) {
    record->type = HEX_RECORD_EXTENDED_LINEAR_ADDRESS;
    record->address = 0;
    record->length = 2;
    record->data[0] = static_cast<std::uint8_t>(upper >> 8);
    record->data[1] = static_cast<std::uint8_t>(upper);
}
