/*
 * Gathers what is known of a set of hex records (counts by type, covered address ranges, the start
 * address) and renders it as text or as JSON. Records and their pieces feed one Summary as they
 * come, and SummaryAdd folds one Summary into another. Both paths put ranges through
 * SummaryAddData, which may leave the tail of the range list unsorted; `merged` tells how many
 * leading ranges are in order. Readers therefore take ranges from SummaryRanges, not from the
 * field. The two renderers share the type table and the size helpers, so that their figures agree.
 */
#include "report/summary.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

#include "text/numbers.h"
#include "text/quoted_name.h"
#include "text/utf8.h"

namespace {

// Pieces out of address order wait unmerged until there are more of them
// than merged ranges (and at least this many): merging then costs
// O(log n) a piece over all, and memory stays within twice the merged ranges.
constexpr std::size_t MIN_UNMERGED = 64;


}  // namespace


std::string RangeText(const ImageRange& range) { return HexText(range.start) + "-" + HexText(range.end); }

namespace {

// An empty or inverted range has size 0; without the test the unsigned subtraction would wrap to a
// huge number.
std::uint64_t RangeSize(const ImageRange& range) { return range.end > range.start ? range.end - range.start : 0; }

// "1 byte", "0 bytes", "2 bytes".

}  // namespace

std::string RangeAndSize(const ImageRange& range) { return RangeText(range) + " (" + ByteCount(RangeSize(range)) + ")"; }

namespace {

std::string RangeLine(const ImageRange& range) { return RangeAndSize(range) + "\n"; }

// Adds the sizes as they stand, so a byte in two ranges would count twice. Callers pass the result
// of SummaryRanges, where ranges have been joined.
std::uint64_t TotalSize(const std::vector<ImageRange>& ranges) {
    std::uint64_t bytes = 0;
    for (const ImageRange& range : ranges) bytes += RangeSize(range);
    return bytes;
}

// One row of the table both renderers walk. The pointers refer to string literals, so a row may be
// copied freely.
struct TypeCount {
    const char* text;  // as SummaryText names the type
    const char* key;   // as SummaryJson names it
    std::uint64_t count;
};

// The order here is the order of output in both formats. The text skips types with a count of
// zero, while the JSON writes every key.
std::array<TypeCount, 7> TypeCounts(const Summary& summary) {
    return {{
        {"data", "data", summary.data},
        {"end-of-file", "end_of_file", summary.end_of_file},
        {"extended segment address", "extended_segment_address", summary.extended_segment_address},
        {"start segment address", "start_segment_address", summary.start_segment_address},
        {"extended linear address", "extended_linear_address", summary.extended_linear_address},
        {"start linear address", "start_linear_address", summary.start_linear_address},
        {"other", "other", summary.other},
    }};
}

// A list of [start, end] pairs.
std::string JsonRanges(const std::vector<ImageRange>& ranges) {
    std::string json = "[";
    for (const ImageRange& range : ranges) {
        // The last character tells whether an element came before: after one it is ']', and only
        // at the start is it '['. The other lists and objects in the JSON use the same test, so
        // nothing may be appended between the opening bracket and the loop.
        if (json.back() != '[') json += ",";
        json += '[';
        json += std::to_string(range.start);
        json += ',';
        json += std::to_string(range.end);
        json += ']';
    }
    return json + "]";
}

}  // namespace

// Gives the value as the record held it: for type 03 that is CS and IP side by side, not the
// address they point to, which SummaryStartPlace works out.
std::string StartAddressText(const Summary& summary) {
    if (!summary.start_address) return "none";
    char type[8];
    std::snprintf(type, sizeof type, "%02X", static_cast<unsigned>(summary.start_type));
    return HexText(*summary.start_address) + " (type " + type + ")";
}

// The linear address at which execution starts. For a start segment record the upper half is CS
// and the lower IP: 0x12345678 gives 0x1234 * 16 + 0x5678 = 0x179B8. The largest result, 0x10FFEF,
// fits easily, and it is not wrapped at 1 MiB.
std::optional<std::uint32_t> SummaryStartPlace(const Summary& summary) {
    if (!summary.start_address) return std::nullopt;
    const std::uint32_t value = *summary.start_address;
    if (summary.start_type == HEX_RECORD_START_SEGMENT_ADDRESS) return (value >> 16) * 16 + (value & 0xFFFF);
    return value;
}

namespace {

// A JSON string: quotes, backslashes and control characters escaped, and a
// byte that is not part of UTF-8 (a name in another encoding) as U+FFFD,
// so that the JSON stays valid.
std::string JsonString(const std::string& text) {
    std::string json = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const std::size_t length = Utf8Length(text, at);
        // Length 0 marks a byte that starts no valid sequence. Stepping over just that one byte
        // lets the scan pick up again at the next, and keeps the loop from standing still.
        if (length == 0) {
            json += "\\uFFFD";
            ++at;
            continue;
        }
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
            json += escaped;
        } else {
            // Copies the whole sequence at once, so that a multi-byte character is never split.
            json.append(text, at, length);
        }
        at += length;
    }
    return json + "\"";
}

// False when all the counts are zero; both renderers then leave out the S-record counts and the
// header altogether.
bool HasSRecords(const Summary& summary) {
    return std::any_of(summary.s_records.begin(), summary.s_records.end(), [](std::uint64_t count) { return count != 0; });
}

// Each call raises exactly one counter. Unknown types go to `other`, so the seven counters add up
// to the number of records counted.
void CountType(Summary* summary, std::uint8_t type) {
    switch (type) {
        case HEX_RECORD_DATA: ++summary->data; break;
        case HEX_RECORD_END_OF_FILE: ++summary->end_of_file; break;
        case HEX_RECORD_EXTENDED_SEGMENT_ADDRESS: ++summary->extended_segment_address; break;
        case HEX_RECORD_START_SEGMENT_ADDRESS: ++summary->start_segment_address; break;
        case HEX_RECORD_EXTENDED_LINEAR_ADDRESS: ++summary->extended_linear_address; break;
        case HEX_RECORD_START_LINEAR_ADDRESS: ++summary->start_linear_address; break;
        default: ++summary->other; break;
    }
}

}  // namespace

void SummaryCountRecord(Summary* summary, const RecordFields& record) {
    CountType(summary, record.type);
    SummarySetStart(summary, record);
}

// A later start record replaces an earlier one, value and type together. One whose length is not 4
// is still counted by SummaryCountRecord but leaves the start address as it was.
void SummarySetStart(Summary* summary, const RecordFields& record) {
    const bool start = record.type == HEX_RECORD_START_SEGMENT_ADDRESS || record.type == HEX_RECORD_START_LINEAR_ADDRESS;
    if (start && record.length == 4) {
        // Type 03 holds CS then IP, type 05 the linear address: both read as one value.
        summary->start_address = std::uint32_t{record.data[0]} << 24 | std::uint32_t{record.data[1]} << 16 |
                                 std::uint32_t{record.data[2]} << 8 | std::uint32_t{record.data[3]};
        summary->start_type = record.type;
    }
}

// Adds [address, address + count) to the ranges. The first `merged` entries are in ascending order
// with gaps between them; entries after those may lie anywhere and overlap. Only the last entry is
// compared with the new piece, which makes records in address order cheap.
void SummaryAddData(Summary* summary, std::uint64_t address, std::size_t count) {
    if (count == 0) return;
    std::vector<ImageRange>& ranges = summary->ranges;
    const ImageRange piece{address, address + count};
    if (ranges.empty()) {
        ranges.push_back(piece);
        summary->merged = 1;
        return;
    }
    // This reference may dangle after a push_back, so no path uses it once it has pushed.
    // `last_merged` is likewise read before the list grows, as the comparison would come out
    // differently afterwards.
    ImageRange& last = ranges.back();
    const bool last_merged = summary->merged == ranges.size();
    // A piece that merely touches counts too: after 0x100-0x110, a piece at 0x110-0x120 extends
    // the entry to 0x100-0x120 instead of adding a second one.
    if (piece.start >= last.start && piece.start <= last.end) {
        last.end = std::max(last.end, piece.end);  // the common case: on from the last range
        return;
    }
    if (piece.start > last.end) {
        ranges.push_back(piece);
        // Above the last range with a gap, the piece keeps the order, so the merged part may grow
        // by it, but only if no unmerged entries lie between.
        if (last_merged) summary->merged = ranges.size();
        return;
    }
    // Below the last range's start.
    if (piece.end >= last.start) {
        last = {piece.start, std::max(piece.end, last.end)};
        // It may now meet the range before it.
        if (last_merged) summary->merged = ranges.size() - 1;
    } else {
        // Wholly below the last range, with a gap. The piece becomes the new last entry, so
        // records that follow on from it extend it rather than add entries of their own.
        ranges.push_back(piece);
    }
    // With 10 merged ranges the 65th waiting entry sets off a join, with 1000 the 1001st. Setting
    // `merged` to the full size relies on JoinRanges leaving the list sorted and without overlaps.
    if (ranges.size() - summary->merged > std::max(summary->merged, MIN_UNMERGED)) {
        JoinRanges(&ranges);
        summary->merged = ranges.size();
    }
}

// Replaces the counts rather than adding to them, unlike SummaryAdd. The array reference lets the
// compiler reject a table that does not have ten entries.
void SummarySetSRecords(Summary* summary, const std::uint64_t (&types)[10], const std::optional<std::string>& header) {
    std::copy(std::begin(types), std::end(types), summary->s_records.begin());
    summary->header = header;
}

// The order of calls matters for two fields: the header comes from the first part that has one,
// the start address from the last. Record counts add up, while ranges are united, so addresses
// that several parts hold appear once in the total.
void SummaryAdd(Summary* total, const Summary& part) {
    for (std::size_t type = 0; type < part.s_records.size(); ++type) total->s_records[type] += part.s_records[type];
    if (!total->header) total->header = part.header;
    total->data += part.data;
    total->end_of_file += part.end_of_file;
    total->extended_segment_address += part.extended_segment_address;
    total->start_segment_address += part.start_segment_address;
    total->extended_linear_address += part.extended_linear_address;
    total->start_linear_address += part.start_linear_address;
    total->other += part.other;
    for (const ImageRange& range : SummaryRanges(part)) SummaryAddData(total, range.start, range.end - range.start);
    if (part.start_address) {
        total->start_address = part.start_address;
        total->start_type = part.start_type;
    }
}

void SummaryAddPieces(Summary* summary, const ImagePieces& pieces) {
    for (int p = 0; p < pieces.n; ++p) SummaryAddData(summary, pieces.address[p], pieces.count[p]);
}

// For a record whose data was taken: counts it, notes a start address if it holds one, and adds
// the ranges its bytes went to. SummaryCountRecord alone leaves the ranges untouched, and
// SummaryAddPieces alone leaves the counts.
void SummaryAccepted(Summary* summary, const RecordFields& record, const ImagePieces& pieces) {
    SummaryCountRecord(summary, record);
    SummaryAddPieces(summary, pieces);
}

// Works on a copy, so the summary stays const and keeps its unmerged tail. A call may therefore
// copy and join the whole list each time; the renderers call it once and keep the result.
std::vector<ImageRange> SummaryRanges(const Summary& summary) {
    std::vector<ImageRange> ranges = summary.ranges;
    if (summary.merged < ranges.size()) JoinRanges(&ranges);
    return ranges;
}

// A byte given twice counts once: 0x00-0x10 and 0x08-0x18 join to 0x00-0x18, 24 bytes.
std::uint64_t SummaryDistinctBytes(const Summary& summary) { return TotalSize(SummaryRanges(summary)); }

// Sections without content are mostly left out, but records, ranges and start address are there in
// any case, with "none" where there is nothing to show.
std::string SummaryText(const Summary& summary, ImageRange image, std::optional<std::uint32_t> image_crc,
                        const std::vector<InputSummary>& inputs, const std::vector<Stamp>& stamps,
                        const SummaryBinaries& binaries, const std::optional<SrecListing>& srec) {
    std::string text = "records:";
    bool any = false;
    for (const TypeCount& type : TypeCounts(summary)) {
        if (type.count == 0) continue;
        text += (any ? ", " : " ") + std::to_string(type.count) + " " + type.text;
        any = true;
    }
    text += any ? "\n" : " none\n";
    if (HasSRecords(summary)) {
        text += "S-records:";
        for (std::size_t type = 0; type < summary.s_records.size(); ++type) {
            if (summary.s_records[type] == 0) continue;
            // A colon at the end means that no count has been written yet, so the first one
            // follows a space and the others a comma.
            text += (text.back() == ':' ? " " : ", ") + std::to_string(summary.s_records[type]) + " S" +
                    std::to_string(type);
        }
        text += "\nheader: " + (summary.header ? QuotedName(*summary.header) : std::string("none")) + "\n";
    }

    const std::vector<ImageRange> ranges = SummaryRanges(summary);
    if (ranges.empty()) {
        text += "ranges: none\n";
    } else if (ranges.size() == 1) {
        text += "ranges: " + RangeLine(ranges[0]);
    } else {
        text += "ranges:\n";
        for (const ImageRange& range : ranges) text += "  " + RangeLine(range);
    }
    text += "data bytes: " + std::to_string(TotalSize(ranges)) + "\n";
    if (summary.redundant_bytes != 0)
        text += "redundant: " + std::to_string(summary.redundant_bytes) + " bytes given by more than one input\n";
    text += "start address: " + StartAddressText(summary) + "\n";
    if (!inputs.empty()) text += "inputs:\n";
    for (const InputSummary& input : inputs) {
        // `input.summary` is dereferenced unchecked and must point to a live Summary. These totals
        // are per input, so where inputs overlap they can add up to more than the "data bytes"
        // line.
        const std::vector<ImageRange> own = SummaryRanges(*input.summary);
        text += "  " + QuotedName(input.name) + ": " + std::to_string(TotalSize(own)) + " data bytes";
        for (const ImageRange& range : own) text += ", " + RangeText(range);
        text += "\n";
    }
    if (binaries.image) {
        text += "out.bin: " + RangeText(image) + ", " + ByteCount(RangeSize(image)) +
                (image_crc ? ", CRC-32 " + HexText(*image_crc) : std::string(", over --max-size: not written")) + "\n";
    }
    for (const BinarySummary& bin : binaries.ranged) {
        text += "bin " + QuotedName(bin.name) + ": " + RangeText(bin.range) + ", " + ByteCount(RangeSize(bin.range)) +
                ", CRC-32 " + HexText(bin.crc) + "\n";
    }
    for (const Stamp& stamp : stamps) {
        // Two hexadecimal digits for each byte of the stamp: a width of 4 bytes asks for 8 digits.
        text += "stamp: " + std::string(StampKindName(stamp.kind)) + " " +
                HexText(stamp.value, static_cast<int>(2 * StampWidth(stamp.kind))) + " at " + HexText(stamp.address) +
                ", of " + RangeAndSize(stamp.range) + "\n";
    }
    if (srec) {
        const std::string type = std::to_string(srec->type);
        text += "srec: " + QuotedName(srec->path) + ", " + std::to_string(srec->records) + " S" + type +
                " records of " + ByteCount(srec->record_size) + ", start address " + HexText(srec->start_address) +
                " (S" + std::to_string(10 - srec->type) + ")\n";
    }
    return text;
}

// One object on one line, ended by a newline. Addresses, sizes and checksums are decimal, as JSON
// has no hexadecimal numbers. A missing header, start address or image CRC is null, whereas
// optional sections are left out with their key.
std::string SummaryJson(const Summary& summary, ImageRange image, std::optional<std::uint32_t> image_crc,
                        const std::vector<InputSummary>& inputs, const std::vector<Stamp>& stamps,
                        const SummaryBinaries& binaries, const std::optional<SrecListing>& srec) {
    std::string json = "{\"records\":{";
    for (const TypeCount& type : TypeCounts(summary)) {
        if (json.back() != '{') json += ",";
        // Appended piece by piece: g++ 12 warns falsely about a literal + a string.
        json += '"';
        json += type.key;
        json += "\":";
        json += std::to_string(type.count);
    }
    json += "}";
    if (HasSRecords(summary)) {
        json += ",\"s_records\":{";
        for (std::size_t type = 0; type < summary.s_records.size(); ++type) {
            if (json.back() != '{') json += ",";
            json += "\"S" + std::to_string(type) + "\":" + std::to_string(summary.s_records[type]);
        }
        json += "},\"header\":" + (summary.header ? JsonString(*summary.header) : std::string("null"));
    }
    const std::vector<ImageRange> ranges = SummaryRanges(summary);
    json += ",\"ranges\":" + JsonRanges(ranges);
    json += ",\"data_bytes\":" + std::to_string(TotalSize(ranges));
    if (summary.redundant_bytes != 0) json += ",\"redundant_bytes\":" + std::to_string(summary.redundant_bytes);
    json += ",\"start_address\":" + (summary.start_address ? std::to_string(*summary.start_address) : "null");
    // The opening and the closing bracket hang on the same condition, and the loop between does
    // nothing for an empty list, so the key and both brackets appear together or not at all.
    // "bins" and "stamps" work the same way.
    if (!inputs.empty()) json += ",\"inputs\":[";
    for (const InputSummary& input : inputs) {
        const std::vector<ImageRange> own = SummaryRanges(*input.summary);
        if (json.back() != '[') json += ",";
        json += "{\"name\":" + JsonString(input.name) + ",\"ranges\":" + JsonRanges(own) +
                ",\"data_bytes\":" + std::to_string(TotalSize(own)) + "}";
    }
    if (!inputs.empty()) json += "]";
    if (binaries.image) {
        json += ",\"image\":{\"start\":" + std::to_string(image.start) + ",\"end\":" + std::to_string(image.end) +
                ",\"size\":" + std::to_string(RangeSize(image)) +
                ",\"crc32\":" + (image_crc ? std::to_string(*image_crc) : std::string("null")) + "}";
    }
    if (!binaries.ranged.empty()) json += ",\"bins\":[";
    for (const BinarySummary& bin : binaries.ranged) {
        if (json.back() != '[') json += ",";
        json += "{\"name\":" + JsonString(bin.name) + ",\"start\":" + std::to_string(bin.range.start) +
                ",\"end\":" + std::to_string(bin.range.end) + ",\"size\":" + std::to_string(RangeSize(bin.range)) +
                ",\"crc32\":" + std::to_string(bin.crc) + "}";
    }
    if (!binaries.ranged.empty()) json += "]";
    if (!stamps.empty()) json += ",\"stamps\":[";
    for (const Stamp& stamp : stamps) {
        if (json.back() != '[') json += ",";
        json += "{\"kind\":\"";
        json += StampKindName(stamp.kind);
        json += "\",\"address\":" + std::to_string(stamp.address) + ",\"start\":" + std::to_string(stamp.range.start) +
                ",\"end\":" + std::to_string(stamp.range.end) + ",\"value\":" + std::to_string(stamp.value) + "}";
    }
    if (!stamps.empty()) json += "]";
    if (srec) {
        json += ",\"srec\":{\"path\":" + JsonString(srec->path) + ",\"type\":" + std::to_string(srec->type) +
                ",\"record_size\":" + std::to_string(srec->record_size) +
                ",\"records\":" + std::to_string(srec->records) +
                ",\"start_address\":" + std::to_string(srec->start_address) + "}";
    }
    return json + "}\n";
}
