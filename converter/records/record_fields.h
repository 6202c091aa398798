// A record's fields as the stages after reading take them: a view of what a
// reader's HexRecord holds, or of what a thread kept of a region's record.
#ifndef KESTRIN_RECORD_FIELDS_H
#define KESTRIN_RECORD_FIELDS_H

#include <cstdint>

#include "hexrecord/hexrecord.h"

struct RecordFields {
    std::uint8_t type;
    std::uint8_t length;
    std::uint16_t address;
    const std::uint8_t* data;  // `length` bytes, kept alive by whoever holds the record
    std::uint64_t line;        // the line of the record's mark; 0 where it is not known (on the threads)
};

inline RecordFields FieldsOf(const HexRecord& record) {
    return {record.type, record.length, record.address, record.data, record.mark_line};
}

#endif
