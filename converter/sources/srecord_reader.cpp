#include "sources/srecord_reader.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/system_error.h"
#include "records/srec_layout.h"

namespace {

// A file is read in blocks of this size.
constexpr std::size_t BLOCK = 64 * 1024;

// The bytes a record's parse may look at from its `S`: the type, the
// count's two digits and up to 255 bytes' digits.
constexpr std::size_t RECORD_SPAN = 4 + 2 * SRECORD_MAX_BYTES;

bool IsLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }
bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }
bool IsHexDigit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// What parsing one record from its `S` found: a fault at byte `at`, or the
// record, whose checksum ends at byte `end`.
struct Parsed {
    HexRecordFault fault = HEX_RECORD_FAULT_NONE;
    std::string reason;
    std::size_t at = 0;
    std::size_t end = 0;
};

Parsed Fault(HexRecordFault fault, std::string reason, std::size_t at) { return {fault, std::move(reason), at, 0}; }

// Byte `at` is not a digit of `field`: the input's end, the line's, a blank or another byte.
Parsed NotDigit(const unsigned char* p, std::size_t n, std::size_t at, const char* field) {
    if (at >= n) return Fault(HEX_RECORD_FAULT_INPUT_ENDS_IN_RECORD, "input ends inside a record", at);
    if (IsLineEnd(p[at])) return Fault(HEX_RECORD_FAULT_CUT_SHORT, std::string("record cut short before its ") + field, at);
    if (IsBlank(p[at])) return Fault(HEX_RECORD_FAULT_SPACE_INSIDE, "white space inside a record", at);
    return Fault(HEX_RECORD_FAULT_NOT_HEX_DIGIT, "not a hexadecimal digit where a field was expected", at);
}

// Parses the record at p[0] == 'S', of which `n` bytes are there, the
// line's end or the input's ending it.
Parsed Parse(const unsigned char* p, std::size_t n, SRecordLine* record) {
    if (n < 2 || !(p[1] >= '0' && p[1] <= '9')) {
        if (n >= 2 && !IsLineEnd(p[1]) && !IsBlank(p[1]))
            return Fault(HEX_RECORD_FAULT_NOT_HEX_DIGIT, "not a decimal digit where the record type was expected", 1);
        return NotDigit(p, n, 1, "type");
    }
    record->type = p[1] - '0';
    for (std::size_t at = 2; at < 4; ++at) {
        if (at >= n || !IsHexDigit(p[at])) return NotDigit(p, n, at, "byte count");
    }
    std::uint8_t count_byte = 0;
    HexRecordDecodeDigits(reinterpret_cast<const char*>(p + 2), 1, &count_byte);
    const std::size_t count = count_byte;
    const std::size_t address_bytes = SREC_ADDRESS_BYTES[record->type];
    if (count < address_bytes + 1) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "byte count %02X leaves no room for the address and checksum of an S%d record",
                      static_cast<unsigned>(count), record->type);
        return Fault(HEX_RECORD_FAULT_NOT_HEX_DIGIT, reason, 2);
    }
    int sum = 4 + 2 * count <= n ? HexRecordDecodeDigits(reinterpret_cast<const char*>(p + 4), count, record->bytes) : -1;
    if (sum < 0) {
        // Which byte is not a digit: in the address, the data or the checksum.
        for (std::size_t at = 4; at < 4 + 2 * count; ++at) {
            if (at < n && IsHexDigit(p[at])) continue;
            const std::size_t pair = (at - 4) / 2;
            return NotDigit(p, n, at, pair < address_bytes ? "address" : pair + 1 == count ? "checksum" : "data");
        }
    }
    const std::uint8_t says = record->bytes[count - 1];
    const auto computed = static_cast<std::uint8_t>(~(count + static_cast<std::size_t>(sum) - says));
    if (says != computed) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "checksum mismatch: record says %02X, computed %02X", says, computed);
        return Fault(HEX_RECORD_FAULT_CHECKSUM, reason, 4 + 2 * (count - 1));
    }
    record->address = 0;
    for (std::size_t i = 0; i < address_bytes; ++i) record->address = record->address << 8 | record->bytes[i];
    record->data = record->bytes + address_bytes;
    record->length = count - address_bytes - 1;
    return {HEX_RECORD_FAULT_NONE, {}, 0, 4 + 2 * count};
}

std::uint64_t Offset(const SRecordReader& r) { return r.offset + r.position; }
std::uint64_t Column(const SRecordReader& r) { return Offset(r) - r.line_start + 1; }

// Makes `want` bytes from `position` on available where the input has them.
void Ensure(SRecordReader* r, std::size_t want) {
    if (r->size - r->position >= want || r->at_end) return;
    r->text.erase(0, r->position);
    r->offset += r->position;
    r->position = 0;
    while (r->text.size() < want && !r->at_end) {
        const std::size_t had = r->text.size();
        r->text.resize(had + BLOCK);
        errno = 0;
        const std::size_t got = std::fread(r->text.data() + had, 1, BLOCK, r->file);
        r->text.resize(had + got);
        if (got < BLOCK) {
            r->at_end = true;
            if (std::ferror(r->file) != 0) r->system_error = LastSystemError();
        }
    }
    r->bytes = reinterpret_cast<const unsigned char*>(r->text.data());
    r->size = r->text.size();
}

bool AtInputEnd(SRecordReader* r) {
    Ensure(r, 1);
    return r->position == r->size;
}

int FailHere(SRecordReader* r, HexRecordFault fault, std::string reason) {
    r->fault = fault;
    r->reason = std::move(reason);
    r->fault_line = r->line;
    r->fault_column = Column(*r);
    r->fault_line_start = r->line_start;
    return HEX_RECORD_ERROR;
}

// The input ends here: a read error where the system said so.
int FailAtEnd(SRecordReader* r, HexRecordFault fault, std::string reason) {
    if (r->system_error != 0)
        return FailHere(r, HEX_RECORD_FAULT_READ_ERROR, std::string("read error: ") + std::strerror(r->system_error));
    return FailHere(r, fault, std::move(reason));
}

// Takes the line end at `position`: CR, LF or CR LF.
void TakeLineEnd(SRecordReader* r) {
    Ensure(r, 2);
    const bool pair = r->bytes[r->position] == '\r' && r->size - r->position >= 2 && r->bytes[r->position + 1] == '\n';
    r->position += pair ? 2 : 1;
    ++r->line;
    r->line_start = Offset(*r);
}

// Skips to the start of the next line; false at a record mark of Intel HEX on the way.
bool SkipLine(SRecordReader* r) {
    while (!AtInputEnd(r)) {
        const unsigned char c = r->bytes[r->position];
        if (IsLineEnd(c)) {
            TakeLineEnd(r);
            return true;
        }
        if (c == HEX_RECORD_MARK) return false;
        ++r->position;
    }
    return true;
}

int FailMixed(SRecordReader* r) {
    r->resync = true;
    const int result = FailHere(r, HEX_RECORD_FAULT_NOT_HEX_DIGIT, "Intel HEX record in a file of S-records");
    ++r->position;
    return result;
}

// After a record's checksum: blanks, then the line's end or the input's.
int EndRecord(SRecordReader* r) {
    while (!AtInputEnd(r)) {
        const unsigned char c = r->bytes[r->position];
        if (IsLineEnd(c)) {
            TakeLineEnd(r);
            return 1;
        }
        if (!IsBlank(c)) {
            r->resync = true;
            return FailHere(r, HEX_RECORD_FAULT_NOT_HEX_DIGIT, "text after the record's checksum");
        }
        ++r->position;
    }
    return 1;
}

// Whether the `S` at `position` starts a record: a type digit follows it,
// or the record is cut short there. A strict reader takes every `S` at a
// line's start as a record's; a tolerant one skips other lines as text.
bool StartsRecord(SRecordReader* r) {
    Ensure(r, 2);
    if (r->strict || r->size - r->position < 2) return true;
    const unsigned char next = r->bytes[r->position + 1];
    return (next >= '0' && next <= '9') || IsLineEnd(next);
}

}  // namespace

void SRecordOpenMemory(SRecordReader* reader, const void* data, std::size_t size) {
    *reader = SRecordReader{};
    reader->bytes = static_cast<const unsigned char*>(data);
    reader->size = size;
    reader->at_end = true;
}

void SRecordOpenFile(SRecordReader* reader, std::FILE* file, std::string before) {
    *reader = SRecordReader{};
    reader->file = file;
    reader->text = std::move(before);
    reader->bytes = reinterpret_cast<const unsigned char*>(reader->text.data());
    reader->size = reader->text.size();
}

int SRecordRead(SRecordReader* r, SRecordLine* record) {
    r->fault = HEX_RECORD_FAULT_NONE;
    if (r->resync) {
        r->resync = false;
        while (!SkipLine(r)) ++r->position;  // a mark in the rest of a bad line was part of it
    }
    for (;;) {
        if (AtInputEnd(r)) {
            if (r->system_error != 0) return FailAtEnd(r, HEX_RECORD_FAULT_READ_ERROR, {});
            return 0;
        }
        const unsigned char c = r->bytes[r->position];
        if (IsBlank(c)) {
            ++r->position;
        } else if (IsLineEnd(c)) {
            TakeLineEnd(r);
        } else if (c == 'S' && StartsRecord(r)) {
            Ensure(r, RECORD_SPAN);
            record->line = r->line;
            record->column = Column(*r);
            record->offset = Offset(*r);
            record->line_start = r->line_start;
            const Parsed parsed = Parse(r->bytes + r->position, r->size - r->position, record);
            if (parsed.fault != HEX_RECORD_FAULT_NONE) {
                r->position += parsed.at;
                const int failed = parsed.fault == HEX_RECORD_FAULT_INPUT_ENDS_IN_RECORD
                                       ? FailAtEnd(r, parsed.fault, parsed.reason)
                                       : FailHere(r, parsed.fault, parsed.reason);
                r->resync = parsed.fault != HEX_RECORD_FAULT_INPUT_ENDS_IN_RECORD;
                r->fault_line_start = record->line_start;
                return failed;
            }
            r->position += parsed.end;
            const int ended = EndRecord(r);
            if (ended < 0) r->fault_line_start = record->line_start;
            return ended;
        } else if (c == HEX_RECORD_MARK) {
            return FailMixed(r);
        } else if (r->strict) {
            r->resync = true;
            return FailHere(r, HEX_RECORD_FAULT_TEXT_OUTSIDE, "text outside a record");
        } else if (!SkipLine(r)) {
            return FailMixed(r);
        }
    }
}

int SRecordFail(SRecordReader* reader, const SRecordLine& record, HexRecordFault fault, std::string reason) {
    reader->fault = fault;
    reader->reason = std::move(reason);
    reader->fault_line = record.line;
    reader->fault_column = record.column;
    reader->fault_line_start = record.line_start;
    return HEX_RECORD_ERROR;
}

bool IsWholeSRecord(const char* line, std::size_t size) {
    SRecordLine record;
    const auto* p = reinterpret_cast<const unsigned char*>(line);
    if (size == 0 || p[0] != 'S') return false;
    const Parsed parsed = Parse(p, size, &record);
    return parsed.fault == HEX_RECORD_FAULT_NONE && parsed.end == size;
}
