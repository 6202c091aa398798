#include <cerrno>
#include <cstring>

#include "checksum.h"
#include "decode.h"
#include "hex_tables.h"
#include "hexrecord/hexrecord.h"
#include "stream.h"

namespace {

using hexrecord_tables::DIGIT_VALUE;
using hexrecord_tables::IS_SPACE;
using hexrecord_tables::LoadPair;
using hexrecord_tables::NOT_A_DIGIT;
using hexrecord_tables::PAIR_INVALID;
using hexrecord_tables::PAIR_VALUE;

// The core reads records from the bytes in state.bytes[position..filled).
// Where those are a file's buffer, Refill brings more of the file; a memory
// reader has all its bytes from the start, and Refill never adds any.

std::uint64_t ReadOffset(const HexRecordStream& s) { return s.offset + s.position; }

// The room a read wants in the buffer: two bytes of line end before the
// mark, and the longest line.
constexpr std::size_t LINE_ROOM = 2 + HEX_RECORD_MAX_LINE;

// Moves the unread bytes to the front of the buffer and reads more of the
// file behind them. Returns false when no new byte came: the end of the
// input, or a read error kept in `system_error`.
bool Refill(HexRecord* r) {
    HexRecordStream& s = *r->stream;
    if (s.at_end) return false;
    const std::size_t keep = s.filled - s.position;
    std::memmove(s.buffer, s.buffer + s.position, keep);
    s.offset += s.position;
    s.position = 0;
    s.filled = keep;
    HexRecordGrowBuffer(&s, keep);
    const std::size_t wanted = s.capacity - keep;
    errno = 0;
    const std::size_t got = std::fread(s.buffer + keep, 1, wanted, s.file);
    s.filled += got;
    // fread delivers less than asked only at the end of the file or on an error.
    if (got < wanted) {
        s.at_end = true;
        if (std::ferror(s.file) != 0) r->system_error = HexRecordLastError();
    }
    return got != 0;
}

// Counts a line end at file offset `at`: CR and LF each end a line, and an LF
// right after a CR ends the same line.
void CountLineEnd(HexRecord* r, unsigned char c, std::uint64_t at) {
    HexRecordStream& s = *r->stream;
    if (c == '\r') {
        s.last_cr = at + 1;
    } else if (s.last_cr == at && at != 0) {
        s.line_start = at + 1;
        return;
    }
    ++s.line;
    s.line_start = at + 1;
}

int Fail(HexRecord* r, HexRecordFault fault, std::uint64_t at) {
    r->fault = fault;
    r->fault_line = r->stream->line;
    r->fault_column = at - r->stream->line_start + 1;
    return HEX_RECORD_ERROR;
}

// The input has no more bytes where `expected` was looked for.
int FailAtEnd(HexRecord* r, HexRecordFault expected) {
    return Fail(r, r->system_error != 0 ? HEX_RECORD_FAULT_READ_ERROR : expected, ReadOffset(*r->stream));
}

// A fault at a position given by its line and column.
int FailAt(HexRecord* r, HexRecordFault fault, std::uint64_t line, std::uint64_t column) {
    r->fault = fault;
    r->fault_line = line;
    r->fault_column = column;
    return HEX_RECORD_ERROR;
}

enum class Mark { FOUND, END, TEXT };

// Discards bytes up to and including the next record mark (FOUND), or to
// the end of the input (END). A strict reader stops at a byte other than
// white space before the mark, without taking it (TEXT); after a fault it
// looks only for the mark.
Mark FindMark(HexRecord* r) {
    HexRecordStream& s = *r->stream;
    const bool strict = s.strict && !s.resync;
    for (;;) {
        while (s.position < s.filled) {
            const unsigned char c = s.bytes[s.position];
            if (c == HEX_RECORD_MARK) {
                ++s.position;
                return Mark::FOUND;
            }
            if (c == '\n' || c == '\r') {
                CountLineEnd(r, c, ReadOffset(s));
            } else if (strict && !IS_SPACE[c]) {
                return Mark::TEXT;
            }
            ++s.position;
        }
        if (!Refill(r)) return Mark::END;
    }
}

// Most records follow the line end of the one before (LF, CR LF or CR)
// straight away: takes that line end and the mark, as FindMark would, and
// returns true; false, having taken nothing, for anything else.
bool TakeLineEndAndMark(HexRecord* r) {
    HexRecordStream& s = *r->stream;
    const unsigned char* p = s.bytes + s.position;
    const std::size_t available = s.filled - s.position;
    std::size_t ends = 0;
    if (available > 1 && (p[0] == '\n' || p[0] == '\r')) ends = p[0] == '\r' && p[1] == '\n' ? 2 : 1;
    if (available <= ends || p[ends] != HEX_RECORD_MARK) return false;
    for (std::size_t n = 0; n < ends; ++n) CountLineEnd(r, p[n], ReadOffset(s) + n);
    s.position += ends + 1;
    return true;
}

// Where white space started, when any was skipped.
struct Space {
    bool skipped = false;
    std::uint64_t line = 0;
    std::uint64_t column = 0;
};

// Skips white space; true when a byte follows it.
bool SkipSpace(HexRecord* r, Space* space) {
    HexRecordStream& s = *r->stream;
    for (;;) {
        while (s.position < s.filled) {
            const unsigned char c = s.bytes[s.position];
            if (!IS_SPACE[c]) return true;
            if (!space->skipped) *space = {true, s.line, ReadOffset(s) - s.line_start + 1};
            if (c == '\n' || c == '\r') CountLineEnd(r, c, ReadOffset(s));
            ++s.position;
        }
        if (!Refill(r)) return false;
    }
}

// Where the last field ended: a record cut short is reported just past it.
void NoteFieldEnd(HexRecord* r) {
    HexRecordStream& s = *r->stream;
    s.field_end = ReadOffset(s);
    s.field_end_line = s.line;
    s.field_end_line_start = s.line_start;
}

// Reads one field: optional white space, then 1 to `width` hexadecimal
// digits. A field with fewer digits ends at the first byte that is not one.
// On success returns 0 with the number in *value, the offset of its first
// digit in *start and the count of digits in *digits; otherwise the
// HEX_RECORD_ERROR of the fault.
int ReadField(HexRecord* r, HexRecordField field, std::size_t width, std::uint32_t* value, std::uint64_t* start,
              std::size_t* digits_read) {
    Space space;
    if (!SkipSpace(r, &space)) return FailAtEnd(r, HEX_RECORD_FAULT_INPUT_ENDS_IN_RECORD);
    HexRecordStream& s = *r->stream;
    if (s.bytes[s.position] == HEX_RECORD_MARK) {
        r->fault_field = field;
        return FailAt(r, HEX_RECORD_FAULT_CUT_SHORT, s.field_end_line, s.field_end - s.field_end_line_start + 1);
    }
    if (s.strict && space.skipped) return FailAt(r, HEX_RECORD_FAULT_SPACE_INSIDE, space.line, space.column);
    if (s.filled - s.position < width) Refill(r);  // the digits, contiguous if the file has them
    const unsigned char* digits = s.bytes + s.position;
    const std::size_t available = s.filled - s.position;
    const std::size_t limit = available < width ? available : width;
    std::uint32_t number = 0;
    std::size_t count = 0;
    for (; count < limit; ++count) {
        const std::int8_t digit = DIGIT_VALUE[digits[count]];
        if (digit == NOT_A_DIGIT) break;
        number = number << 4 | static_cast<std::uint32_t>(digit);
    }
    if (count == 0) return Fail(r, HEX_RECORD_FAULT_NOT_HEX_DIGIT, ReadOffset(s));
    // Digits up to the end of a part of the input may go on after it.
    if (s.part && count == available && count < width) return FailAt(r, HEX_RECORD_FAULT_INPUT_ENDS_IN_RECORD,
                                                                     s.line, ReadOffset(s) + count - s.line_start + 1);
    if (s.strict && count < width) {
        r->fault_field = field;
        return Fail(r, HEX_RECORD_FAULT_SHORT_FIELD, ReadOffset(s));
    }
    *start = ReadOffset(s);
    s.position += count;
    NoteFieldEnd(r);
    *value = number;
    *digits_read = count;
    return 0;
}

// ReadCompactRecord's result for a record of any other shape.
constexpr int NOT_COMPACT = -1;

// Whether `count` (8 or more) hexadecimal digits are all upper-case, eight
// at a time: a lower-case letter alone, of the digits, has both 0x40 and 0x20.
bool UpperCase(const unsigned char* digits, std::size_t count) {
    std::uint64_t lower = 0;
    const auto add = [&](std::size_t at) {
        std::uint64_t word;
        std::memcpy(&word, digits + at, sizeof word);
        lower |= word & word << 1;
    };
    std::size_t done = 0;
    for (; done + 8 <= count; done += 8) add(done);
    if (done < count) add(count - 8);
    return (lower & 0x4040404040404040) == 0;
}

// The bytes of a compact record: length, address, type, data, checksum.
constexpr std::size_t RECORD_BYTES = 4 + HEX_RECORD_MAX_DATA + 1;

// The common shape of a record: every field at its full width with nothing
// between them. Reads such a record in one pass, all its pairs decoded and
// summed at once, and returns the sum of its bytes, checksum included, with
// the offset of its checksum in *start and in *upper_case whether its
// digits are all upper-case. For any other shape it returns NOT_COMPACT and
// consumes nothing; the field reader then takes the record, and gives the
// same result, since its fields would end at the same widths.
int ReadCompactRecord(HexRecord* r, std::uint64_t* start, bool* upper_case) {
    HexRecordStream& s = *r->stream;
    if (s.filled - s.position < HEX_RECORD_MAX_LINE) Refill(r);
    const unsigned char* digits = s.bytes + s.position;
    const std::size_t available = s.filled - s.position;
    if (available < 2) return NOT_COMPACT;
    const unsigned length = PAIR_VALUE[LoadPair(digits)];
    if (length == 0 || (length & PAIR_INVALID) != 0) return NOT_COMPACT;
    const std::size_t pairs = 4 + length + 1;
    if (available < 2 * pairs) return NOT_COMPACT;
    // A short line in one go where the level has it and the bytes it loads are there.
    const hexrecord_decode::Kernels& kernels = hexrecord_decode::Active();
    const bool short_line = kernels.decode_line != nullptr && pairs <= hexrecord_decode::LINE_PAIRS &&
                            available >= hexrecord_decode::LINE_DIGITS;
    // The header apart; the data, then the checksum, straight into the
    // record's data from a short line (its first `length` are the data).
    std::uint8_t bytes[RECORD_BYTES];
    const int sum = short_line ? kernels.decode_line(digits, pairs, bytes, r->data)
                               : kernels.decode_pairs(digits, pairs, bytes);
    if (sum == hexrecord_decode::NOT_DIGITS) return NOT_COMPACT;
    *upper_case = short_line ? (sum & hexrecord_decode::LOWER_CASE) == 0 : UpperCase(digits, 2 * pairs);
    if (!short_line) std::memcpy(r->data, bytes + 4, length);
    r->length = static_cast<std::uint8_t>(length);
    r->address = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
    r->type = bytes[3];
    r->checksum = short_line ? r->data[length] : bytes[4 + length];
    *start = ReadOffset(s) + 2 * pairs - 2;
    s.position += 2 * pairs;
    return sum & ~hexrecord_decode::LOWER_CASE;
}

// The bytes of the line end at `p`, where the reader stands (input offset
// `at`), that a common record follows: 2 for CR LF, 1 for an LF that ends
// a line of its own, 0 for anything else.
std::size_t CommonLineEnd(const HexRecordStream& s, const unsigned char* p, std::uint64_t at) {
    if (p[0] == '\r' && p[1] == '\n') return 2;
    return p[0] == '\n' && s.last_cr != at ? 1 : 0;
}

// Leaves the reader past the common record whose mark is at input offset
// `mark`, `lines` records on from the line it stood on, its line ending
// `size` bytes on (past its checksum), after a line end of `ends` bytes.
void PassCommonRecords(HexRecord* r, std::uint64_t mark, std::uint64_t lines, std::size_t size, std::size_t ends) {
    HexRecordStream& s = *r->stream;
    r->fault = HEX_RECORD_FAULT_NONE;
    // CR LF counts as one line, and its LF follows the CR.
    if (ends == 2) s.last_cr = mark - 1;
    s.line += lines;
    s.line_start = mark;
    r->mark_offset = mark;
    r->mark_line = s.line;
    r->mark_column = 1;
    s.position = static_cast<std::size_t>(mark + size - s.offset);
    s.resync = false;
    s.line_read = reinterpret_cast<const char*>(s.bytes + (mark - s.offset));
    s.line_size = size;
}

// Gives the record the fields of a common record decoded by decode_run.
void TakeCommonFields(const HexRecordRun::Fields& fields, const std::uint8_t* data, HexRecord* r) {
    r->length = fields.length;
    r->address = fields.address;
    r->type = fields.type;
    std::memcpy(r->data, data, fields.length);
    r->checksum = data[fields.length];
}

// The most common record of all, read in one pass: after the line end of
// the record before it, in the buffer with RUN_ROOM behind it. Returns
// its length; 0, having changed nothing, for anything else, which the
// general path takes.
int ReadCommonRecord(HexRecord* r) {
    HexRecordStream& s = *r->stream;
    const hexrecord_decode::Kernels& kernels = hexrecord_decode::Active();
    if (kernels.decode_run == nullptr || s.filled - s.position < hexrecord_decode::RUN_ROOM) return 0;
    const unsigned char* const p = s.bytes + s.position;
    const std::uint64_t at = ReadOffset(s);
    const std::size_t ends = CommonLineEnd(s, p, at);
    HexRecordRun::Fields fields;
    std::uint8_t data[HEX_RECORD_RUN_DATA];
    const unsigned char* end = nullptr;
    if (ends == 0 || kernels.decode_run(p, ends, p, p + ends + 1, 1, &fields, data, &end) == 0) return 0;
    TakeCommonFields(fields, data, r);
    PassCommonRecords(r, at + ends, 1, static_cast<std::size_t>(end - (p + ends)), ends);
    return r->length;
}

// After a zero length, the digits 000001FF of ":00000001FF" (address 0000,
// type 01, checksum FF) read as one number give this value.
constexpr std::uint32_t END_OF_FILE_VALUE = 0x1FF;

// ReadRecordFields' result for the end-of-file record.
constexpr int FIELDS_END_OF_FILE = 1;

// After a zero length: the end-of-file record, known by the value of the
// digits after the length (":00000001FF", ":001FF"), or by eight digits that
// make a whole type 01 record with any address. Returns FIELDS_END_OF_FILE,
// or the HEX_RECORD_ERROR of the fault.
int ReadEndOfFile(HexRecord* record, std::uint32_t value, std::uint64_t start, std::size_t digits) {
    if (value == END_OF_FILE_VALUE) {
        record->address = 0;
        record->type = HEX_RECORD_END_OF_FILE;
        record->checksum = 0xFF;
        return FIELDS_END_OF_FILE;
    }
    if (digits != 8 || (value >> 8 & 0xFF) != HEX_RECORD_END_OF_FILE) return Fail(record, HEX_RECORD_FAULT_ZERO_LENGTH, start);
    record->address = static_cast<std::uint16_t>(value >> 16);
    record->type = HEX_RECORD_END_OF_FILE;
    record->checksum = static_cast<std::uint8_t>(value);
    if (ChecksumOf(record) != record->checksum) return Fail(record, HEX_RECORD_FAULT_CHECKSUM, start + 6);
    return FIELDS_END_OF_FILE;
}

// Reads a record field by field, with white space allowed before each field.
// Returns 0 when the fields are read, with the offset of the checksum in
// *start; FIELDS_END_OF_FILE for the end-of-file record; otherwise the
// HEX_RECORD_ERROR of the fault.
int ReadRecordFields(HexRecord* record, std::uint64_t* start) {
    std::uint32_t value = 0;
    std::size_t digits = 0;
    if (int failed = ReadField(record, HEX_RECORD_FIELD_LENGTH, 2, &value, start, &digits)) return failed;
    record->length = static_cast<std::uint8_t>(value);

    if (record->length == 0) {
        if (int failed = ReadField(record, HEX_RECORD_FIELD_ADDRESS, 8, &value, start, &digits)) return failed;
        return ReadEndOfFile(record, value, *start, digits);
    }

    if (int failed = ReadField(record, HEX_RECORD_FIELD_ADDRESS, 4, &value, start, &digits)) return failed;
    record->address = static_cast<std::uint16_t>(value);
    if (int failed = ReadField(record, HEX_RECORD_FIELD_TYPE, 2, &value, start, &digits)) return failed;
    record->type = static_cast<std::uint8_t>(value);
    for (unsigned i = 0; i < record->length; ++i) {
        if (int failed = ReadField(record, HEX_RECORD_FIELD_DATA, 2, &value, start, &digits)) return failed;
        record->data[i] = static_cast<std::uint8_t>(value);
    }
    if (int failed = ReadField(record, HEX_RECORD_FIELD_CHECKSUM, 2, &value, start, &digits)) return failed;
    record->checksum = static_cast<std::uint8_t>(value);
    return 0;
}

}  // namespace

int HexRecordOpenRead(HexRecord* record, const char* path) {
    // Binary mode: line ends are handled here, and a text-mode read would stop
    // at a Ctrl-Z byte on some platforms.
    return HexRecordOpenOnFile(record, HexRecordMode::READING, HexRecordOpenOwnFile(record, path, "rb"));
}

int HexRecordOpenReadStream(HexRecord* record, std::FILE* stream) {
    return HexRecordOpenOnFile(record, HexRecordMode::READING, stream);
}

int HexRecordOpenReadStreamKept(HexRecord* record, std::FILE* stream) {
    if (stream == nullptr) return HexRecordOpenOnFile(record, HexRecordMode::READING, nullptr);
    // The record's own stream, handed to it again, is the caller's from now on.
    if (record->stream != nullptr && record->stream->file == stream) record->stream->file = nullptr;
    return HexRecordOpenStream(record, HexRecordMode::READING, stream, true) != nullptr ? 0 : -1;
}

int HexRecordOpenMemory(HexRecord* record, const void* data, std::size_t size) {
    HexRecordStream* const s = HexRecordOpenStream(record, HexRecordMode::READING, nullptr);
    if (s == nullptr) return -1;
    s->bytes = static_cast<const unsigned char*>(data);
    s->filled = size;
    s->at_end = true;
    return 0;
}

int HexRecordOpenMemoryPart(HexRecord* record, const void* data, std::size_t size) {
    if (HexRecordOpenMemory(record, data, size) != 0) return -1;
    record->stream->part = true;
    return 0;
}

void HexRecordSetStrict(HexRecord* record, bool strict) {
    if (HexRecordStream* const s = HexRecordStreamFor(record, HexRecordMode::READING)) s->strict = strict;
}

std::size_t HexRecordCanonicalLine(const HexRecord* record, const char** line) {
    const HexRecordStream* const s = HexRecordStreamFor(record, HexRecordMode::READING);
    if (s == nullptr || s->line_read == nullptr) return 0;
    *line = s->line_read;
    return s->line_size;
}

namespace {

// A read on a record that is not open for reading.
int NotReading(HexRecord* record) {
    if (record->stream == nullptr) record->system_error = EBADF;  // a writer keeps its own
    errno = EBADF;
    return FailAt(record, HEX_RECORD_FAULT_READ_ERROR, 0, 0);
}

// Notes where the record whose mark was just taken starts.
void NoteMark(HexRecord* record) {
    const HexRecordStream& s = *record->stream;
    // The mark is one byte back.
    record->mark_offset = ReadOffset(s) - 1;
    record->mark_line = s.line;
    record->mark_column = record->mark_offset - s.line_start + 1;
}

}  // namespace

int HexRecordReadPastEnd(HexRecord* record) {
    if (HexRecordStreamFor(record, HexRecordMode::READING) == nullptr) return NotReading(record);
    record->fault = HEX_RECORD_FAULT_NONE;
    HexRecordStream& s = *record->stream;
    s.line_read = nullptr;
    const Mark mark = FindMark(record);
    // What follows a fault up to the next mark is not read: a record's own text, say.
    s.resync = true;
    switch (mark) {
        case Mark::END: return record->system_error != 0 ? FailAtEnd(record, HEX_RECORD_FAULT_READ_ERROR) : 0;
        case Mark::TEXT: return Fail(record, HEX_RECORD_FAULT_TEXT_OUTSIDE, ReadOffset(s));
        case Mark::FOUND: break;
    }
    NoteMark(record);
    return FailAt(record, HEX_RECORD_FAULT_TEXT_AFTER_END, record->mark_line, record->mark_column);
}

namespace {

// HexRecordRead for every record that ReadCommonRecord leaves: kept out of
// line, so that the common record's path saves and restores few registers.
HEXRECORD_NOINLINE int ReadAnyRecord(HexRecord* record) {
    record->fault = HEX_RECORD_FAULT_NONE;
    HexRecordStream& s = *record->stream;
    s.line_read = nullptr;
    // The next line whole in the buffer, where the input has it, with the
    // line end before it: a canonical line is then told where it stands.
    if (s.filled - s.position < LINE_ROOM) Refill(record);
    const Mark mark = TakeLineEndAndMark(record) ? Mark::FOUND : FindMark(record);
    // A fault leaves the next call to look for the next mark, whatever is before it.
    s.resync = true;
    switch (mark) {
        case Mark::END: return FailAtEnd(record, HEX_RECORD_FAULT_NO_END_OF_FILE);
        case Mark::TEXT: return Fail(record, HEX_RECORD_FAULT_TEXT_OUTSIDE, ReadOffset(s));
        case Mark::FOUND: break;
    }
    NoteMark(record);
    NoteFieldEnd(record);

    std::uint64_t start = 0;
    bool upper_case = false;
    // The sum of all the record's bytes: 0 modulo 256 when its checksum matches.
    int sum = ReadCompactRecord(record, &start, &upper_case);
    if (sum == NOT_COMPACT) {
        const int result = ReadRecordFields(record, &start);
        if (result == FIELDS_END_OF_FILE) {
            s.resync = false;
            return 0;
        }
        if (result != 0) return result;
        sum = static_cast<int>(SumOf(record) + record->checksum);
    }
    if ((sum & 0xFF) != 0) return Fail(record, HEX_RECORD_FAULT_CHECKSUM, start);
    if (record->type == HEX_RECORD_END_OF_FILE)
        return FailAt(record, HEX_RECORD_FAULT_END_WITH_DATA, record->mark_line, record->mark_column);
    s.resync = false;
    // A refill since the mark has moved it out of the buffer.
    if (upper_case && record->mark_offset >= s.offset) {
        s.line_read = reinterpret_cast<const char*>(s.bytes + (record->mark_offset - s.offset));
        s.line_size = static_cast<std::size_t>(start + 2 - record->mark_offset);
    }
    return record->length;
}

}  // namespace

int HexRecordRead(HexRecord* record) {
    if (HexRecordStreamFor(record, HexRecordMode::READING) == nullptr) return NotReading(record);
    if (const int length = ReadCommonRecord(record)) return length;
    return ReadAnyRecord(record);
}

std::size_t HexRecordReadRun(HexRecord* record, HexRecordRun* run, std::uint64_t marks_before) {
    run->count = 0;
    const hexrecord_decode::Kernels& kernels = hexrecord_decode::Active();
    HexRecordStream* const stream = HexRecordStreamFor(record, HexRecordMode::READING);
    if (stream == nullptr || kernels.decode_run == nullptr || stream->filled - stream->position < hexrecord_decode::RUN_ROOM)
        return 0;
    HexRecordStream& s = *stream;
    const unsigned char* const start = s.bytes + s.position;
    const std::uint64_t at = ReadOffset(s);
    const std::size_t ends = CommonLineEnd(s, start, at);  // the run's line end, its first record's
    if (ends == 0) return 0;
    // Marks from `marks_before` on are none of the run's, nor past what the reader holds.
    const std::uint64_t held_end = s.offset + s.filled;
    const std::uint64_t marks_end = marks_before < held_end ? marks_before : held_end;
    const unsigned char* end = nullptr;
    const std::size_t count = marks_end <= at ? 0 : kernels.decode_run(start, ends, s.bytes + s.filled - hexrecord_decode::RUN_ROOM,
                                                                     start + (marks_end - at), HEX_RECORD_RUN_MOST,
                                                                     run->fields, run->data, &end);
    if (count == 0) return 0;
    run->count = count;
    run->crlf = ends == 2;
    run->first_line = s.line + 1;
    run->first_offset = at + ends;
    run->lines = reinterpret_cast<const char*>(start + ends);
    run->lines_size = static_cast<std::size_t>(end - (start + ends));
    const HexRecordRun::Fields& last = run->fields[count - 1];
    TakeCommonFields(last, run->data + (count - 1) * HEX_RECORD_RUN_DATA, record);
    const std::size_t last_size = HexRecordLineLength(last.length);
    PassCommonRecords(record, at + static_cast<std::uint64_t>(end - start) - last_size, count, last_size, ends);
    return count;
}

void HexRecordRunRecord(const HexRecordRun* run, std::size_t n, HexRecord* record) {
    TakeCommonFields(run->fields[n], run->data + n * HEX_RECORD_RUN_DATA, record);
    record->fault = HEX_RECORD_FAULT_NONE;
    record->mark_offset = run->first_offset + HexRecordRunSpan(*run, n);
    record->mark_line = run->first_line + n;
    record->mark_column = 1;
}
