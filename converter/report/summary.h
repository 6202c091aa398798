// What --info tells about a file once it is read: its records by type, the
// addresses its data fills, its start address, and the range, size and
// CRC-32 of out.bin, as lines for a person or as one JSON object.
#ifndef KESTRIN_SUMMARY_H
#define KESTRIN_SUMMARY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hexrecord/hexrecord.h"
#include "image/memory_image.h"
#include "image/stamp.h"
#include "records/record_fields.h"

struct Summary {
    // Records by type; `other` for types 06 to FF.
    std::uint64_t data = 0;
    std::uint64_t end_of_file = 0;
    std::uint64_t extended_segment_address = 0;
    std::uint64_t start_segment_address = 0;
    std::uint64_t extended_linear_address = 0;
    std::uint64_t start_linear_address = 0;
    std::uint64_t other = 0;

    // The addresses data went to. ranges[0, merged) are in address order and
    // apart from each other; pieces after them wait to be merged. A piece
    // that meets or overlaps the last range extends it, so data in address
    // order keeps a single range. SummaryRanges gives them merged.
    std::vector<ImageRange> ranges;
    std::size_t merged = 0;

    // From the last type 03 or 05 record with 4 data bytes, read as one
    // big-endian value; `start_type` is that record's type.
    std::optional<std::uint32_t> start_address;
    std::uint8_t start_type = 0;

    // Of several inputs: data bytes that a later input gave the same as an
    // earlier one, told only where there are any.
    std::uint64_t redundant_bytes = 0;

    // Of an S-record input, its own records by type, S0 to S9 (the counts
    // above are of the Intel HEX records they became), and the text of its
    // first header record (S0); all 0 and none for other inputs.
    std::array<std::uint64_t, 10> s_records{};
    std::optional<std::string> header;
};

// Counts a record that was read, the end-of-file record included.
void SummaryCountRecord(Summary* summary, const RecordFields& record);

// Takes the start address of a type 03 or 05 record with 4 data bytes.
void SummarySetStart(Summary* summary, const RecordFields& record);

// Takes an S-record input's records by type, S0 to S9, and its header.
void SummarySetSRecords(Summary* summary, const std::uint64_t (&types)[10], const std::optional<std::string>& header);

// Adds the counts and data of `part` (another input's, say) to `total`.
void SummaryAdd(Summary* total, const Summary& part);

// Adds `count` data bytes at `address`, the address they were applied to.
void SummaryAddData(Summary* summary, std::uint64_t address, std::size_t count);

// Adds the data of `pieces`, where a record's bytes went.
void SummaryAddPieces(Summary* summary, const ImagePieces& pieces);

// Counts a record that was placed, with the addresses its data went to.
void SummaryAccepted(Summary* summary, const RecordFields& record, const ImagePieces& pieces);

// The addresses that hold data: contiguous and overlapping pieces merged,
// in address order.
std::vector<ImageRange> SummaryRanges(const Summary& summary);

// The number of addresses that hold data: the size of the ranges' union.
// An address written by several records counts once.
std::uint64_t SummaryDistinctBytes(const Summary& summary);



// A range as "START-END" in HexText, END exclusive.
std::string RangeText(const ImageRange& range);

// A range and its size: "0x00000000-0x00000020 (32 bytes)".
std::string RangeAndSize(const ImageRange& range);

// The start address as "0x080001F9 (type 05)", or "none".
std::string StartAddressText(const Summary& summary);

// The address that the start address names: type 05's value, type 03's
// CS * 16 + IP; none without one.
std::optional<std::uint32_t> SummaryStartPlace(const Summary& summary);

// The S-record output (--srec), as the summary lists it.
struct SrecListing {
    std::string path;
    unsigned type;          // of the data records: 1, 2 or 3
    unsigned record_size;   // data bytes per record
    std::uint64_t records;  // data records
    std::uint32_t start_address;
};

// One input of several, by name, and what it holds.
struct InputSummary {
    std::string name;
    const Summary* summary;
};

// A binary output of its own range (--bin PATH@START-END), as written.
struct BinarySummary {
    std::string name;
    ImageRange range;
    std::uint32_t crc;  // the CRC-32 of its bytes
};

// The binary outputs beside out.bin's range: whether out.bin is written at
// all, and those of their own ranges, in order.
struct SummaryBinaries {
    bool image = true;
    std::vector<BinarySummary> ranged;
};

// The summary as a few lines, each ending in "\n" (of S-records, a line of
// them by type and one of the header after the records), with `image` and
// `image_crc` describing out.bin (no CRC-32: the range is over --max-size,
// and out.bin is not written; no line where `binaries` says no out.bin is
// written), and the ranges of each of `inputs` where there are several,
// each named as messages name it (QuotedName): a name cannot break a line
// or reach the terminal as an escape sequence; then a line for each of the
// outputs of their own ranges, for each of `stamps`, in the order they
// were applied, and one for the S-record output, if any.
std::string SummaryText(const Summary& summary, ImageRange image, std::optional<std::uint32_t> image_crc,
                        const std::vector<InputSummary>& inputs = {}, const std::vector<Stamp>& stamps = {},
                        const SummaryBinaries& binaries = {}, const std::optional<SrecListing>& srec = {});

// The same as one JSON object on one line, followed by "\n": out.bin as
// "image" where it is written, the outputs of their own ranges, where there
// are any, as "bins", the stamps as "stamps", and the S-record output as
// "srec"; of S-records, "s_records" (S0 to S9) and "header" (a string,
// or null) after "records".
std::string SummaryJson(const Summary& summary, ImageRange image, std::optional<std::uint32_t> image_crc,
                        const std::vector<InputSummary>& inputs = {}, const std::vector<Stamp>& stamps = {},
                        const SummaryBinaries& binaries = {}, const std::optional<SrecListing>& srec = {});

#endif
