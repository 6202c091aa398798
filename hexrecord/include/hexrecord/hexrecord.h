// hexrecord: read and write Intel HEX records, one line at a time.
//
// Calling sequence:
//
//     HexRecord in;   HexRecordOpenRead(&in, "fw.hex");     // 0 or -1
//     HexRecord out;  HexRecordOpenWrite(&out, "copy.hex"); // 0 or -1
//     int result;
//     while ((result = HexRecordRead(&in)) > 0) {
//         ... copy length, address, type and data into out ...
//         HexRecordWrite(&out);
//     }
//     if (result < 0) { ... in.fault, in.fault_line, in.fault_column ... }
//     HexRecordWriteEnd(&out);
//     HexRecordClose(&out);  // 0, or -1 when anything failed to reach the file
//     HexRecordClose(&in);
//
// HexRecordOpenMemory reads the same way from bytes in memory, and
// HexRecordFormat gives a record's line without any file.
//
// A record is a small value: the current record's fields, and where and why
// the last read failed. What it is open on (a file or memory, the position in
// it and the block buffer) is the library's, allocated by the open operations
// and freed by HexRecordClose, and reached only through them. The library
// keeps nothing else between calls and throws no exceptions. Results are
// tested by sign: positive is a record, 0 is the end of the file, negative is
// a bad file (or -1 with errno, for an operation the record is not open for).
//
// Paths are UTF-8 on every platform.
#ifndef HEXRECORD_HEXRECORD_H
#define HEXRECORD_HEXRECORD_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The record mark that opens every record.
inline constexpr char HEX_RECORD_MARK = ':';

// Record types. The library itself gives meaning only to the end-of-file
// record; every other type is carried through unchanged.
inline constexpr std::uint8_t HEX_RECORD_DATA = 0x00;
inline constexpr std::uint8_t HEX_RECORD_END_OF_FILE = 0x01;
inline constexpr std::uint8_t HEX_RECORD_EXTENDED_SEGMENT_ADDRESS = 0x02;
inline constexpr std::uint8_t HEX_RECORD_START_SEGMENT_ADDRESS = 0x03;
inline constexpr std::uint8_t HEX_RECORD_EXTENDED_LINEAR_ADDRESS = 0x04;
inline constexpr std::uint8_t HEX_RECORD_START_LINEAR_ADDRESS = 0x05;

// The most data bytes one record can hold: its length field has two digits.
inline constexpr std::size_t HEX_RECORD_MAX_DATA = 255;

// The length of a record's line as the writer produces it, without its
// line end: ':', then the length, address, type, `length` data bytes and
// the checksum, two digits a byte.
constexpr std::size_t HexRecordLineLength(std::size_t length) { return 1 + 2 * (1 + 2 + 1 + length + 1); }

// The longest line the writer produces, without its line end.
inline constexpr std::size_t HEX_RECORD_MAX_LINE = HexRecordLineLength(HEX_RECORD_MAX_DATA);

// The reader's error result: the most negative 32-bit integer.
inline constexpr std::int32_t HEX_RECORD_ERROR = INT32_MIN;

// Why HexRecordRead found a file bad.
enum HexRecordFault : std::uint8_t {
    HEX_RECORD_FAULT_NONE,
    HEX_RECORD_FAULT_NO_END_OF_FILE,        // input ends before an end-of-file record
    HEX_RECORD_FAULT_INPUT_ENDS_IN_RECORD,  // input ends where a field was expected
    HEX_RECORD_FAULT_NOT_HEX_DIGIT,         // a field starts with a non-hexadecimal character
    HEX_RECORD_FAULT_ZERO_LENGTH,           // length 0, but not the end-of-file record
    HEX_RECORD_FAULT_CHECKSUM,              // `checksum` differs from HexRecordChecksum
    HEX_RECORD_FAULT_READ_ERROR,            // the system failed to read; see `system_error`
    HEX_RECORD_FAULT_END_WITH_DATA,         // an end-of-file record (type 01) with data bytes
    HEX_RECORD_FAULT_CUT_SHORT,             // a record mark where `fault_field` was due
    // Only a strict reader (HexRecordSetStrict) finds these:
    HEX_RECORD_FAULT_TEXT_OUTSIDE,          // text other than white space outside records
    HEX_RECORD_FAULT_SPACE_INSIDE,          // white space inside a record
    HEX_RECORD_FAULT_SHORT_FIELD,           // `fault_field` has fewer digits than its width
    // Only HexRecordReadPastEnd finds this:
    HEX_RECORD_FAULT_TEXT_AFTER_END,        // a record mark after the end-of-file record
};

// The fields of a record, in the order they are read.
enum HexRecordField : std::uint8_t {
    HEX_RECORD_FIELD_LENGTH,
    HEX_RECORD_FIELD_ADDRESS,  // after a zero length, the eight digits of address, type and checksum
    HEX_RECORD_FIELD_TYPE,
    HEX_RECORD_FIELD_DATA,
    HEX_RECORD_FIELD_CHECKSUM,
};

// What a record is open on: the library's own, never reached by callers.
struct HexRecordStream;

struct HexRecord {
    std::uint8_t length = 0;                   // number of data bytes, 0 to 255
    std::uint16_t address = 0;                 // load address of the first data byte
    std::uint8_t type = 0;                     // record type, carried through unchanged
    std::uint8_t data[HEX_RECORD_MAX_DATA]{};  // the first `length` entries are meaningful
    std::uint8_t checksum = 0;                 // last read or last written
    HexRecordStream* stream = nullptr;         // what the record is open on, null while closed: the library's

    // Where the last record read starts: its ':'. Lines and columns count
    // from 1 (CR, LF and CR LF each end a line; columns count bytes), the
    // offset from 0.
    std::uint64_t mark_line = 0;
    std::uint64_t mark_column = 0;
    std::uint64_t mark_offset = 0;

    // Why and where the last HexRecordRead failed, and for a record cut short
    // or a short field, which field.
    HexRecordFault fault = HEX_RECORD_FAULT_NONE;
    std::uint64_t fault_line = 0;
    std::uint64_t fault_column = 0;
    HexRecordField fault_field = HEX_RECORD_FIELD_LENGTH;

    // errno of the first failed system read or write, 0 if none: the
    // stream's, which stays with it.
    int system_error = 0;

    // A record owns its stream, as a std::unique_ptr owns its object. A copy
    // holds the same fields and is closed; a copy assignment copies the
    // fields and keeps the target's own stream and `system_error`. A move
    // takes the stream along, and leaves the source closed; a move
    // assignment closes the target's stream first. So records may be
    // returned, swapped and kept in containers. A record still open when it
    // goes is closed, errno kept.
    HexRecord() = default;
    HexRecord(const HexRecord& other) noexcept;
    HexRecord(HexRecord&& other) noexcept;
    HexRecord& operator=(const HexRecord& other) noexcept;
    HexRecord& operator=(HexRecord&& other) noexcept;
    ~HexRecord();
};

// The Intel HEX checksum of `length`, `address`, `type` and the first `length`
// data bytes: the two's complement of their sum modulo 256. Changes nothing.
std::uint8_t HexRecordChecksum(const HexRecord* record);

// Decodes `count` (at most 255) pairs of hexadecimal digits of either case
// from `digits` into `count` bytes, at the widest level the processor has,
// as the reader decodes a record's fields. Returns the sum of the bytes, or
// -1 where any pair is not two digits (the bytes are then meaningless).
int HexRecordDecodeDigits(const char* digits, std::size_t count, std::uint8_t* bytes);

// Opening a record that is open closes it first (as HexRecordClose, whose
// result is then lost), before anything is opened. Every open returns 0, or
// -1 with errno set: ENOMEM where the library cannot allocate what the
// record is open on.

// Creates the file, or truncates it to empty, as a text stream: "\n" is
// written in the platform's convention (CR LF on Windows).
// Returns 0 on success, -1 if it cannot be opened (errno tells why).
int HexRecordOpenWrite(HexRecord* record, const char* path);

// The same for a stream the caller opened and has not yet written to or
// read from (standard output, say), which the record then owns, and no
// other record may: HexRecordClose closes it, as does a failed open. Returns
// 0, or -1 for a null stream, leaving errno as the failed open set it
// (EBADF where that left none).
int HexRecordOpenWriteStream(HexRecord* record, std::FILE* stream);

// The record as one canonical line: ':', length, address, type, the data
// bytes and the checksum computed afresh, upper-case hexadecimal, no blanks,
// no line end. `line` has room for HEX_RECORD_MAX_LINE + 1 bytes; the line
// is followed by a NUL. Returns the line's length. Changes nothing.
std::size_t HexRecordFormat(const HexRecord* record, char* line);

// Writes `count` bytes (at most 255) at `digits` as twice as many upper-case
// hexadecimal digits, without a NUL, as the record writer encodes a record's
// data: for other formats of hexadecimal records. Returns the sum of the
// bytes.
unsigned HexRecordEncodeBytes(const std::uint8_t* bytes, std::size_t count, char* digits);

// Writes the record as one canonical line (HexRecordFormat) and its line
// end. The checksum is always computed afresh and stored in `checksum`.
// Returns the number of data bytes written (`length`). A failure of the file
// is kept in `system_error` and reported by HexRecordClose.
//
// The writing operations need a record opened for writing: on a reader or a
// closed record they change nothing and return -1 with errno EBADF.
int HexRecordWrite(HexRecord* record);

// Writes the end-of-file record ":00000001FF": sets length 0, address 0,
// type 1, and checksum FF, as HexRecordWrite does. Returns 0.
int HexRecordWriteEnd(HexRecord* record);

// Writes `size` bytes of lines already formatted (HexRecordFormat and "\n"
// each), after every line the record has written so far. Large blocks go
// to the file at once. A failure is kept as HexRecordWrite keeps it.
// Returns 0.
int HexRecordWriteLines(HexRecord* record, const char* lines, std::size_t size);

// Writes one line as HexRecordFormat gives it, `size` bytes without a line
// end (HexRecordCanonicalLine's, say), and its line end, as HexRecordWrite
// writes a record's. Returns 0; -1 with errno EINVAL, writing nothing, for
// a line longer than HEX_RECORD_MAX_LINE.
int HexRecordWriteLine(HexRecord* record, const char* line, std::size_t size);

// Makes a writer end each line it writes with CR LF ("\r\n"), or with
// "\n" again (the default). Set after opening; a record that is not writing
// ignores it. A text stream on Windows writes "\n" as CR LF already: CR LF
// there wants a binary stream.
void HexRecordSetCrLf(HexRecord* record, bool crlf);

// Opens an existing file for reading. The file is read as bytes: CR, LF and
// CR LF line ends read alike on every platform.
// Returns 0 on success, -1 if it cannot be opened (errno tells why).
int HexRecordOpenRead(HexRecord* record, const char* path);

// The same for a stream the caller opened for reading in binary mode
// (standard input, say), under the same terms.
int HexRecordOpenReadStream(HexRecord* record, std::FILE* stream);

// The same, the stream staying the caller's: closing the record, opening it
// again or its failure to open leaves the stream open, wherever the reads of
// its blocks left it.
int HexRecordOpenReadStreamKept(HexRecord* record, std::FILE* stream);

// Reads records from `size` bytes of memory, which the caller keeps alive
// and unchanged while it reads; the end of the bytes is the end of the input.
int HexRecordOpenMemory(HexRecord* record, const void* data, std::size_t size);

// The same for bytes that are only a part of a longer input, such as one
// region of a file: the end of the bytes ends no field. A field that runs
// into it with fewer digits than its width could go on in the bytes that
// follow, so the read fails there with HEX_RECORD_FAULT_INPUT_ENDS_IN_RECORD,
// as it does where white space or a record mark's search reaches it.
int HexRecordOpenMemoryPart(HexRecord* record, const void* data, std::size_t size);

// Makes a reader strict, or tolerant again: layout that the tolerant reader
// accepts becomes a fault. Text other than white space outside records (a
// line whose ':' was lost), white space inside a record, and a field with
// fewer digits than its width. Lower-case digits and every line end stay
// allowed. Set after opening; a record that is not reading ignores it.
void HexRecordSetStrict(HexRecord* record, bool strict);

// Reads the next record and verifies its checksum. Anything before the record
// mark ':' is skipped; white space (blanks, tabs, line ends) may precede each
// field; each field takes hexadecimal digits of either case up to its width.
// Returns
//   1 to 255          a record was read and its checksum matches: its length;
//   0                 the end-of-file record was read;
//   HEX_RECORD_ERROR  the file is bad: `fault` says why and `fault_line`,
//                     `fault_column` where (HEX_RECORD_FAULT_READ_ERROR:
//                     `system_error` tells why). The fields hold what was
//                     read up to the fault.
// After a positive result or 0, `mark_line`, `mark_column` and `mark_offset`
// say where the record starts. After a fault a caller may read on: the next
// call starts at the next record mark. The end-of-file record is
// ":00000001FF", also with fewer leading zeros (":001FF" and a line end), or
// any eight digits after the zero length that make a whole record of type 01
// with the right checksum (":00FF0F01F1"); a record of type 01 with data is a
// bad file. A fault that ends the input (HEX_RECORD_FAULT_NO_END_OF_FILE,
// HEX_RECORD_FAULT_INPUT_ENDS_IN_RECORD, HEX_RECORD_FAULT_READ_ERROR) comes
// again at every read after it. Reading on after the end-of-file record reads
// what follows it. On a writer or a closed record it returns
// HEX_RECORD_ERROR with HEX_RECORD_FAULT_READ_ERROR at line 0, column 0,
// and errno EBADF; a closed record's `system_error` becomes EBADF, and a
// writer's stays its own.
int HexRecordRead(HexRecord* record);

// Once HexRecordRead has read the end-of-file record: reads on to the end
// of the input, as between records. Returns 0 at the end of the input, or
// HEX_RECORD_ERROR for a record mark (HEX_RECORD_FAULT_TEXT_AFTER_END, at
// the mark: a second file after the first, say), for text other than white
// space where the reader is strict (HEX_RECORD_FAULT_TEXT_OUTSIDE), and for
// a read error. After a fault a caller may read on: the next call starts
// at the next record mark.
int HexRecordReadPastEnd(HexRecord* record);

// The line of the record last read, as its input holds it, where that is
// the line HexRecordFormat gives for the fields as read: upper-case
// digits, every field at its width and nothing between them. Sets *line to
// its ':' and returns its length, without line end; returns 0 for a record
// read from any other layout, after a failed read, and for the end-of-file
// record. The line stays valid until the next read, and says nothing of
// fields changed since: a caller that changes them formats them instead.
std::size_t HexRecordCanonicalLine(const HexRecord* record, const char** line);

// Records read at once by HexRecordReadRun: the most common ones, one line
// after another, each an upper-case line as HexRecordFormat gives it.
inline constexpr std::size_t HEX_RECORD_RUN_MOST = 64;  // records in a run at most
inline constexpr std::size_t HEX_RECORD_RUN_DATA = 48;  // the room for each one's data in `data`

struct HexRecordRun {
    struct Fields {
        std::uint8_t length;
        std::uint8_t type;
        std::uint16_t address;
    };
    std::size_t count = 0;                // records read
    Fields fields[HEX_RECORD_RUN_MOST];   // the first `count` are meaningful
    // Record n's data bytes at data + n * HEX_RECORD_RUN_DATA, its checksum after them.
    std::uint8_t data[HEX_RECORD_RUN_MOST * HEX_RECORD_RUN_DATA];
    std::uint64_t first_line = 0;         // the line of the first record's mark: record n's is first_line + n,
    std::uint64_t first_offset = 0;       // and its mark's offset in the input
    // The records' lines as the input holds them, from the first one's mark
    // to the last one's checksum, each line but the last followed by its
    // line end: CR LF for all where `crlf`, else LF. Valid until the next read.
    const char* lines = nullptr;
    std::size_t lines_size = 0;
    bool crlf = false;
};

// Reads on, as HexRecordRead would, while the records that follow are of
// the most common shape: after the line end of the record before (LF, or
// CR LF, the same for every record of the run), a record mark and a line
// of upper-case digits, every field at its width and nothing between
// them, with 1 to 43 data bytes and a checksum that matches, not the
// end-of-file record; each mark before the input offset `marks_before`,
// and each line whole in what the reader holds, with room after it. Reads
// HEX_RECORD_RUN_MOST at most into `run`, and returns how many (`count`).
// The record then holds the last one, as after HexRecordRead, its
// canonical line included. Returns 0, having changed nothing but `count`,
// where the next record is of any other shape (or the reader holds too
// little of it), which HexRecordRead then reads.
std::size_t HexRecordReadRun(HexRecord* record, HexRecordRun* run, std::uint64_t marks_before = UINT64_MAX);

// Gives `record` the fields and the place of the run's record n, as
// HexRecordRead would have left them, for a caller that stops there: the
// reader itself stays past the whole run.
void HexRecordRunRecord(const HexRecordRun* run, std::size_t n, HexRecord* record);

// Writes the lines of the run's first `count` records (at most its own
// count), each with the writer's line end: where that is the run's own, as
// one block. A failure is kept as HexRecordWrite keeps it. Returns 0.
int HexRecordWriteRun(HexRecord* record, const HexRecordRun* run, std::size_t count);

// Closes the record's file and frees what it was open on; a writer first
// writes what it still holds. Returns 0, or -1 if any read or write on the
// file failed, or closing did (`system_error` tells why). A memory reader, or
// a record already closed, returns 0.
int HexRecordClose(HexRecord* record);

// A short description of a fault kind, such as "checksum mismatch".
const char* HexRecordFaultText(HexRecordFault fault);

// A field's name, such as "checksum".
const char* HexRecordFieldName(HexRecordField field);

// Why the last read failed, in full: the fault's text with what the record
// says of it, such as "checksum mismatch: record says 12, computed 34",
// "record cut short before its checksum" or "read error: Is a directory".
// Writes at most `size` bytes, the last a NUL, as snprintf does; returns the
// length of the whole text. HEX_RECORD_MAX_FAULT_MESSAGE bytes always hold it.
std::size_t HexRecordFaultMessage(const HexRecord* record, char* text, std::size_t size);
inline constexpr std::size_t HEX_RECORD_MAX_FAULT_MESSAGE = 160;

#endif
