// The inputs of a run, one after another: a HEX file read by the record
// library, a file of S-records turned into Intel HEX records, or a raw
// binary file turned into records at its load address.
#ifndef KESTRIN_INPUTS_H
#define KESTRIN_INPUTS_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "hexrecord/hexrecord.h"
#include "platform/standard_stream.h"
#include "sources/input_argument.h"
#include "sources/srecord_source.h"
#include "text/problem.h"

// How standard input is named in messages.
inline constexpr const char* STANDARD_INPUT_NAME = "<stdin>";

// How an input is named in messages: STANDARD_INPUT_NAME, or its path,
// quoted where it needs it.
std::string InputName(const InputArgument& named);

// A file closed at the end of its scope.
struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, CloseFile>;

// A record that stays where it is while open: a copy or a move would hold
// no stream.
using RecordHandle = std::unique_ptr<HexRecord>;

// A binary file (or standard input) as records: data records of `record_size` bytes, none across
// a 64 KiB boundary, each led by the extended linear address record its
// address needs.
struct BinaryRecords {
    std::uint64_t address = 0;   // where the file's next byte goes
    std::uint64_t offset = 0;    // the file's next byte
    std::uint32_t base = 0;      // the extended linear address given last (upper 16 bits)
    unsigned record_size = DEFAULT_RECORD_SIZE;
};

struct Input {
    InputArgument argument;  // the input as the command line names it
    std::string name;        // in messages: InputName(argument)
    RecordHandle record;  // the HEX reader, on `held` left open, or the record made last from a binary file
    BinaryRecords binary;
    FileHandle file;         // a binary file's stream while its records are read
    // The file opened for a named input: from its first open to the end of
    // the run, or, where it was put aside, only while its records are read.
    // Reading it again, on threads or from its start, reads this file; the
    // name is opened again only where the file was put aside. Null for
    // standard input and for an input read whole into memory.
    FileHandle held;
    std::FILE* opened = nullptr;  // held.get() while held, else null
    std::FILE* standard = nullptr;  // standard input, for an input named so
    bool put_aside = false;  // closed once checked, opened again as its records are read
    bool regular = false;    // a regular file, as its last open found it
    bool read_before = false;  // its records were read before: a reading again starts from the top
    std::uint64_t size = 0;  // a regular file's size as its last open found it; a binary input's size
    // A HEX input whose first record is an S-record (input_format.h): its
    // records, made into Intel HEX ones; null for every other input. It
    // reads the held file, or `file`, a stream of standard input.
    std::unique_ptr<SRecordSource> srec;
    bool in_memory = false;  // read whole into `text`: standard input kept to be read again, or a
    std::string text;        // binary input whose size only reading tells (a pipe, a /proc file);
                             // without in_memory, a small HEX file's bytes for the reading under way
};

// Opens the input, with `record_size` for a binary one; `in` is standard
// input. With `keep`, standard input, a pipe or a device is read whole into
// memory, so that it can be read again. A binary input that only reading
// measures (standard input, a pipe, a device, a file whose size says 0) is
// read no further than one byte past `room`, the bytes its address leaves
// room for: a larger one has a size of room + 1. Without `hold`, a regular
// file is closed once opened and measured, so that the inputs never hold
// more files open than the run allows: InputBegin opens it again by name.
// Says why it cannot be opened.
Problem InputOpen(Input* input, const InputArgument& named, unsigned record_size, std::uint64_t room, bool keep,
                  bool hold, std::FILE* in);

// Starts reading the input's records from its first, with the strict rules
// where chosen: the first time from where its open left it, each time after
// from its start; standard input only where it was kept in memory. Says why
// it cannot be.
Problem InputBegin(Input* input, bool strict);

// Once the input's records are read: frees what reading them took, and
// closes the file of an input put aside.
void InputEnd(Input* input);

// Closes every input's file, the last first: the C library keeps its open
// streams in a list, the newest first, which closing them in that order
// finds at its head.
void InputsClose(std::vector<Input>* inputs);

// Whether InputBegin can read the input again from its start: a regular
// file, or one kept in memory.
bool InputCanBeReadAgain(const Input& input);

// Whether the input is read by the Intel HEX reader: neither a binary
// input nor one of S-records.
inline bool InputIsIntelHex(const Input& input) { return !input.argument.binary && !input.srec; }

// A new stream at the start of a named HEX input's file, or null: of the
// file held for it, or of the file its name gives where it was put aside.
std::FILE* InputStreamAgain(const Input& input);

// Reads the next record into input.record, as HexRecordRead does: its
// length, 0 at the end (the end-of-file record, or a binary file's end), or
// HEX_RECORD_ERROR. A binary input fails only when it cannot be read.
int InputRead(Input* input);

// A place in an input, for messages: "NAME:LINE:COLUMN" in a HEX input,
// "NAME+0xOFFSET" in a binary one.
std::string LinePlace(const std::string& name, std::uint64_t line, std::uint64_t column);
std::string OffsetPlace(const std::string& name, std::uint64_t offset);

// Where the record read last stands, for messages: "fw.hex:LINE:COLUMN", or
// for a binary input its name and the byte offset "fw.bin+0x1F0" (of the
// record's byte `byte`).
std::string InputPlace(const Input& input, std::size_t byte = 0);

// Where and why the last read of the input failed, as "PLACE: REASON".
std::string InputFault(const Input& input);

#endif
