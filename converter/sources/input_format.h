// Which reader a HEX input takes, Intel HEX or S-records, told from its
// first lines: the first line that holds a record mark ':' makes it Intel
// HEX, as every such file was always read; the first line that is a whole
// S-record (IsWholeSRecord) before any ':' makes it S-records. Text before
// either is skipped. Where no line decides, lines that start as an
// S-record does (`S` and a digit) make it S-records, so that their faults
// are told as such; anything else is read as Intel HEX.
#ifndef KESTRIN_INPUT_FORMAT_H
#define KESTRIN_INPUT_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

enum class InputFormat : std::uint8_t { UNDECIDED, INTEL_HEX, S_RECORDS };

struct FormatScan {
    InputFormat format = InputFormat::UNDECIDED;
    std::string line;        // the line so far, while it could be a record
    bool long_line = false;  // longer than any record
    bool s_like = false;     // a line started as an S-record does
};

// Takes the input's next `size` bytes, up to the one that decides: returns
// how many it took, the deciding one included (all of them while undecided).
std::size_t FormatScanTake(FormatScan* scan, const unsigned char* bytes, std::size_t size);

// The format once the input has ended undecided, or as decided.
InputFormat FormatScanEnd(FormatScan* scan);

// The format of `size` bytes in memory.
InputFormat FormatOfMemory(const void* bytes, std::size_t size);

// The format of the regular file behind `file`, read at offsets from its
// start; the file's position is at its start after. A file that cannot be
// read is Intel HEX, whose reader then tells why.
InputFormat FormatOfFile(std::FILE* file);

// The format of a stream read from its position up to the byte that
// decides, which are appended to *taken.
InputFormat FormatOfStream(std::FILE* stream, std::string* taken);

#endif
