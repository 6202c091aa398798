// Records that the command makes of its own, and copies of records read.
#ifndef KESTRIN_MADE_RECORDS_H
#define KESTRIN_MADE_RECORDS_H

#include <cstdint>

#include "hexrecord/hexrecord.h"
#include "records/record_fields.h"

// Whether a record of this type is a start address record (03, 05), which a
// merge keeps back to write once.
inline bool IsStartAddress(std::uint8_t type) {
    return type == HEX_RECORD_START_SEGMENT_ADDRESS || type == HEX_RECORD_START_LINEAR_ADDRESS;
}

// Writes the record's length, address, type and data to `output` as one line.
void WriteCopy(HexRecord* output, const RecordFields& record);

// Makes `record` the extended linear address record of `upper`, the upper
// 16 bits of the addresses after it.
void SetExtendedLinearAddress(HexRecord* record, std::uint32_t upper);

#endif
