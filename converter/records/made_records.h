// Records that the command makes of its own, and copies of records read.
#ifndef KESTRIN_MADE_RECORDS_H
#define KESTRIN_MADE_RECORDS_H

#include <cstddef>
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

// Makes `record` the start linear address record (05) of `address`.
void SetStartLinearAddress(HexRecord* record, std::uint32_t address);

// The one way bytes at an address become records (a binary input's, a
// record's bytes that a merge splits off): makes `made` the next record
// that puts bytes at `address`, where `*upper` is the extended linear
// address in force (the upper 16 bits). Where the address lies under
// another 64 KiB, that is its extended linear address record, *upper
// becomes that address, and the result is 0; else a data record of at most
// `most` of the `count` bytes, none across a 64 KiB boundary, whose length
// is the result. The caller puts that many bytes in its data.
std::size_t MakeRecordAt(HexRecord* made, std::uint32_t* upper, std::uint64_t address, std::size_t count,
                         std::size_t most);

#endif
