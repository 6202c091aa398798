/*
 * Writes the image's data ranges as S-record text. WriteSrec takes the type, record size and
 * record count from SrecPlanOf, then has Put encode each record into a block that Flush hands to
 * the stream. The count is worked out from the ranges' lengths alone, so the writing loop must cut
 * records just as the plan does. Put keeps only the low bytes of an address, so a chosen type has
 * to pass SrecTypeProblem first.
 */
#include "outputs/srec_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "hexrecord/hexrecord.h"
#include "platform/system_error.h"
#include "text/numbers.h"

namespace {

// Lines are gathered into blocks of this size, each written at once.
constexpr std::size_t WRITE_BLOCK = 256 * 1024;
// The longest line: 'S', the type, 255 bytes as digits, and room for a line end.
constexpr std::size_t LONGEST_LINE = 2 + 2 * 255 + 8;
// The image's bytes are read in blocks of about this size, of whole records.
constexpr std::size_t READ_BLOCK = 64 * 1024;

// The lines written so far, and the first failed write.
struct Lines {
    std::FILE* stream;
    const char* line_end;
    std::size_t line_end_size;
    std::unique_ptr<char[]> block;
    std::size_t filled;
    int error;  // an errno, or 0; once set, nothing more is written
};

// The block is emptied even after a failure, so Put has room for its next line whatever happened;
// the first error stays and is returned from then on.
int Flush(Lines* lines) {
    if (lines->error == 0 && lines->filled != 0) {
        errno = 0;
        if (std::fwrite(lines->block.get(), 1, lines->filled, lines->stream) != lines->filled)
            lines->error = LastSystemError();
    }
    lines->filled = 0;
    return lines->error;
}

// Adds a record of `type` at `address` (of `address_bytes` bytes) holding
// `count` bytes of `data`.
void Put(Lines* lines, unsigned type, std::uint64_t address, unsigned address_bytes, const std::uint8_t* data,
         std::size_t count) {
    // The longest record takes 514 characters: 'S', the type, and 256 bytes as digits, checksum
    // included. That leaves 6 for the line end.
    if (WRITE_BLOCK - lines->filled < LONGEST_LINE) Flush(lines);
    std::uint8_t bytes[255];
    // Counts the address, the data and the checksum, but not itself. The sum must not pass 255,
    // which also keeps the record within `bytes`.
    bytes[0] = static_cast<std::uint8_t>(address_bytes + count + 1);
    for (unsigned n = 0; n < address_bytes; ++n)
        bytes[1 + n] = static_cast<std::uint8_t>(address >> (8 * (address_bytes - 1 - n)));
    // The count and start records pass null data, which memcpy may not be given even for zero
    // bytes.
    if (count != 0) std::memcpy(bytes + 1 + address_bytes, data, count);
    const std::size_t size = 1 + address_bytes + count;
    char* const line = lines->block.get() + lines->filled;
    line[0] = 'S';
    line[1] = static_cast<char>('0' + type);
    // The checksum is the complement of the sum's low byte. An S1 record at 0100 holding 01 02
    // sums 05 + 01 + 00 + 01 + 02 = 09, which gives F6.
    const std::uint8_t checksum = static_cast<std::uint8_t>(~HexRecordEncodeBytes(bytes, size, line + 2));
    HexRecordEncodeBytes(&checksum, 1, line + 2 + 2 * size);
    std::memcpy(line + 4 + 2 * size, lines->line_end, lines->line_end_size);
    lines->filled += 4 + 2 * size + lines->line_end_size;
}

int WriteSrec(const OutputContent& content, std::FILE* stream) {
    const SrecPlan plan = SrecPlanOf(content);
    const SrecFormat& format = content.srec;
    Lines lines{stream, format.line_end, std::strlen(format.line_end), std::make_unique<char[]>(WRITE_BLOCK), 0, 0};
    Put(&lines, 0, 0, 2, reinterpret_cast<const std::uint8_t*>(format.header.data()), format.header.size());
    const unsigned address_bytes = SrecAddressBytes(plan.type);
    // Whole records per block, so that only a range's last record can be short. With 28-byte
    // records, 65536 is cut to 65520, or 2340 records.
    const std::size_t read = READ_BLOCK - READ_BLOCK % plan.record_size;
    const auto bytes = std::make_unique<std::uint8_t[]>(read);
    for (const ImageRange& range : content.data) {
        for (std::uint64_t at = range.start; at < range.end && lines.error == 0;) {
            const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(range.end - at, read));
            ImageCopy(*content.image, at, count, bytes.get());
            for (std::size_t n = 0; n < count; n += plan.record_size)
                Put(&lines, plan.type, at + n, address_bytes, bytes.get() + n,
                    std::min<std::size_t>(plan.record_size, count - n));
            at += count;
        }
    }
    // The count travels in the address field, 2 bytes wide for type 5 and 3 otherwise. Type 0
    // means that no count record is written.
    if (const unsigned type = SrecCountType(plan.records); type != 0)
        Put(&lines, type, plan.records, type == 5 ? 2 : 3, nullptr, 0);
    // Types 1, 2 and 3 end with S9, S8 and S7, whose addresses are as wide as the data records'.
    Put(&lines, 10 - plan.type, content.start_address, address_bytes, nullptr, 0);
    return Flush(&lines);
}

}  // namespace

// Written over --max-size too: it holds the data, not the span.
const OutputWriter SREC_OUTPUT{false, false, WriteSrec};

SrecPlan SrecPlanOf(const OutputContent& content) {
    const std::uint64_t highest = content.data.empty() ? 0 : content.data.back().end - 1;
    // Type 0 leaves the choice to the addresses. The start address counts too, as its record has
    // the same width: data below 10000 hex with a start at 10000 hex needs type 2.
    const unsigned type = content.srec.type != 0 ? content.srec.type
                                                 : std::max(SrecTypeFor(highest), SrecTypeFor(content.start_address));
    const unsigned size = std::min(content.srec.record_size, SrecMaxData(type));
    std::uint64_t records = 0;
    // Rounded up for each range, as no record crosses a gap: at 16 bytes a record, ranges of 20
    // and 4 bytes take 2 + 1 = 3 records, not 2. The size must not be 0.
    for (const ImageRange& range : content.data) records += (range.end - range.start + size - 1) / size;
    return {type, size, records};
}

Problem SrecTypeProblem(const OutputContent& content) {
    const unsigned type = content.srec.type;
    if (type == 0) return {};
    const std::uint64_t highest = SrecHighestAddress(type);
    // `record` is apart from `type` because the start address sits in another record: under type 1
    // the message names S9.
    const auto past = [&](const std::string& what, std::uint64_t address, unsigned record) {
        return Problem{"--srec-type " + std::to_string(type) + ": " + what + " " + HexText(address) + " is past " +
                       HexText(highest, 1) + ", the highest address of an S" + std::to_string(record) +
                       " record (--srec-type " + std::to_string(SrecTypeFor(address)) + " holds it)"};
    };
    if (!content.data.empty() && content.data.back().end - 1 > highest)
        return past("data at", content.data.back().end - 1, type);
    if (content.start_address > highest) return past("the start address", content.start_address, 10 - type);
    return {};
}
