// An S-record input as Intel HEX records: each data record's bytes (S1,
// S2, S3: 16-, 24- and 32-bit addresses) become data records of the record
// size, with the extended linear address records they need (MakeRecordAt);
// the start record (S7, S8, S9) becomes a start linear address record
// (type 05) and ends the input, as the input's own end does. The header (S0) is kept as text, the count
// record (S5, S6) checked against the data records before it.
#ifndef KESTRIN_SRECORD_SOURCE_H
#define KESTRIN_SRECORD_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "hexrecord/hexrecord.h"
#include "sources/srecord_reader.h"

struct SRecordSource {
    SRecordReader reader;
    SRecordLine line;
    std::size_t done = 0;         // bytes of the line's data made into records
    std::uint32_t upper = 0;      // the extended linear address in force (upper 16 bits)
    unsigned record_size = 16;
    std::uint64_t data_records = 0;
    bool counted = false;         // a count record was read
    bool start = false;           // the start record is still to be made
    bool ended = false;           // the start record was read
    bool after_start = false;     // strict: what follows the start record is still to be read
    std::uint64_t types[10]{};    // records read, by type
    std::optional<std::string> header;  // the first S0 record's data, without trailing NULs

    // Reading a part of the input (a region, on a thread): records on lines
    // that start at or past `stop` are not taken, and the count record is noted,
    // not checked, since the data records before the part are not known.
    bool part = false;
    std::uint64_t stop = UINT64_MAX;
    unsigned count_records = 0;      // count records read
    std::uint64_t count_says = 0;    // what the last one says
    std::uint64_t count_before = 0;  // data records before it
    bool data_after_count = false;
};

// Starts reading the records that `source->reader` was opened on, with
// data records of at most `record_size` bytes; strict, `S4` is a fault,
// and so is any record after the start record.
void SRecordSourceStart(SRecordSource* source, unsigned record_size, bool strict);

// Makes the next record into `record`, as HexRecordRead reads one: its
// length, 0 at the end (after the start record, or at the input's end), or HEX_RECORD_ERROR with
// `fault`, `fault_line` and `fault_column` set, and the reason in
// source->reader.reason. The record's mark is the S-record's `S`.
int SRecordSourceRead(SRecordSource* source, HexRecord* record);

#endif
