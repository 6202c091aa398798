// Motorola S-records, read one line at a time: `S`, the type digit, the
// byte count, then that many bytes as hexadecimal digits (the address, the
// data, the checksum) to the line's end. The reader checks each record's
// layout and checksum; what the records mean is the S-record source's.
#ifndef KESTRIN_SRECORD_READER_H
#define KESTRIN_SRECORD_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "hexrecord/hexrecord.h"

// The most bytes a record's count can give: address, data and checksum.
inline constexpr std::size_t SRECORD_MAX_BYTES = 255;

// One record as read.
struct SRecordLine {
    int type = 0;              // 0 to 9, the digit after `S`
    std::uint32_t address = 0;
    std::size_t length = 0;    // data bytes, after the address
    std::uint8_t bytes[SRECORD_MAX_BYTES]{};  // the address's bytes, the data, the checksum
    const std::uint8_t* data = nullptr;       // `length` bytes into `bytes`
    // Where the record's `S` stands: lines and columns from 1, the offset from 0.
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    std::uint64_t offset = 0;
    std::uint64_t line_start = 0;  // the offset of its line's first byte
};

struct SRecordReader {
    std::FILE* file = nullptr;  // read after `text`, unless null; not the reader's to close
    std::string text;           // the bytes read and not yet taken, from `position`
    const unsigned char* bytes = nullptr;  // the unread bytes: `text`'s, or the caller's memory
    std::size_t position = 0;
    std::size_t size = 0;
    bool at_end = false;        // no more bytes to come after bytes[size)
    std::uint64_t offset = 0;   // input offset of bytes[0]
    std::uint64_t line = 1;
    std::uint64_t line_start = 0;  // input offset of the line's first byte
    bool strict = false;        // text outside records and type S4 are faults
    bool resync = false;        // after a fault inside a line: read on from the next line

    // Why and where the last read failed.
    HexRecordFault fault = HEX_RECORD_FAULT_NONE;
    std::string reason;
    std::uint64_t fault_line = 0;
    std::uint64_t fault_column = 0;
    std::uint64_t fault_line_start = 0;  // the offset of the line that the bad record or text starts on
    int system_error = 0;
};

// Reads records from `size` bytes of memory, which the caller keeps alive.
void SRecordOpenMemory(SRecordReader* reader, const void* data, std::size_t size);

// Reads records from `before`, the bytes already taken from `file`, then
// from `file` itself, in its binary mode.
void SRecordOpenFile(SRecordReader* reader, std::FILE* file, std::string before);

// Reads the next record into `record`: a line whose first byte other than a
// blank is `S` and a digit (any `S`, where strict). Blank lines are
// skipped, and so is other text unless the reader is strict. Returns 1 for a record
// with the right checksum, 0 at the end of the input, or HEX_RECORD_ERROR
// with `fault`, `reason` and its place set; a read after a fault starts at
// the next line, and one at the input's end fails again.
int SRecordRead(SRecordReader* reader, SRecordLine* record);

// Sets the reader's fault at a record's place; returns HEX_RECORD_ERROR.
int SRecordFail(SRecordReader* reader, const SRecordLine& record, HexRecordFault fault, std::string reason);

// Whether `size` bytes are one whole S-record: `S`, a type digit, hex
// digits of its byte count to the end and the right checksum.
bool IsWholeSRecord(const char* line, std::size_t size);

#endif
