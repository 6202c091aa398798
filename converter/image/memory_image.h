// The memory image that becomes out.bin, and the rules that decide which
// records may go into it. Two modes:
//  - the 16-bit window (the default): each data record goes to its own
//    16-bit address; all data must lie under one extended address and below
//    0x10000;
//  - extended: type 04 records set a linear base (value << 16), type 02 a
//    segment base (value << 4), and each data byte goes to base + offset in
//    the 32-bit address space. Under a linear base (or none) a record's
//    offsets run on past 0xFFFF; under a segment base they wrap inside the
//    64 KiB segment.
// The image keeps pages only where data lands inside the range out.bin will
// have, and none once that range is larger than out.bin may be, so memory
// grows with the data, never with the span between the lowest and highest
// address.
#ifndef KESTRIN_MEMORY_IMAGE_H
#define KESTRIN_MEMORY_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hexrecord/hexrecord.h"
#include "records/record_bytes.h"
#include "records/record_fields.h"
#include "image/written_spans.h"

// The 16-bit address space of the default mode.
inline constexpr std::uint64_t IMAGE_WINDOW_SIZE = 0x10000;
// The 32-bit address space of the extended mode.
inline constexpr std::uint64_t IMAGE_ADDRESS_SPACE = 0x100000000;
inline constexpr std::uint8_t IMAGE_DEFAULT_FILL = 0xFF;
inline constexpr std::size_t IMAGE_PAGE_SIZE = 4096;

// Why the image refuses a record.
enum ImageFault : std::uint8_t {
    IMAGE_FAULT_NONE,
    IMAGE_FAULT_DATA_PAST_WINDOW,    // 16-bit window: data runs past address 0xFFFF
    IMAGE_FAULT_DATA_PAST_SPACE,     // extended: data runs past address 0xFFFFFFFF
    IMAGE_FAULT_SECOND_WINDOW,       // 16-bit window: data under a second extended address
    IMAGE_FAULT_EXTENDED_LENGTH,     // an extended address record without 2 data bytes
    IMAGE_FAULT_NO_MEMORY,           // no memory for another page
    // Only the strict rules (ImageSettings::strict) find these:
    IMAGE_FAULT_UNKNOWN_TYPE,        // a record type other than 00 to 05
    IMAGE_FAULT_START_LENGTH,        // a start address record (03, 05) without 4 data bytes
    IMAGE_FAULT_OVERLAP,             // data over earlier data with other bytes
    // Between the inputs of a merge:
    IMAGE_FAULT_INPUTS_OVERLAP,         // data over an earlier input's data
    IMAGE_FAULT_START_ADDRESSES_DIFFER,  // a start address other than an earlier input's
    // Of a moved input (FILE@+OFFSET): its data moved below address 0, or
    // past the mode's last address.
    IMAGE_FAULT_MOVED_BELOW_ZERO,
    IMAGE_FAULT_MOVED_PAST_END,
    // Not the file's fault: the rules between inputs need to know where the
    // record stands, which a record taken on the threads does not say.
    IMAGE_FAULT_PLACE_UNKNOWN,
};

// What the image made of a record: IMAGE_FAULT_NONE where it took it, else
// why it refused it and, for an overlap, where.
struct ImageVerdict {
    ImageVerdict(ImageFault kind = IMAGE_FAULT_NONE) : fault(kind) {}
    ImageVerdict(ImageFault kind, std::uint64_t at, std::uint32_t by) : address(at), line(by), fault(kind) {}
    friend bool operator==(const ImageVerdict& verdict, ImageFault kind) { return verdict.fault == kind; }

    // IMAGE_FAULT_OVERLAP: the first byte found with another value, and the
    // line of the record that wrote it; IMAGE_FAULT_INPUTS_OVERLAP: the first
    // byte an earlier input holds.
    std::uint64_t address = 0;
    std::uint32_t line = 0;
    ImageFault fault;
};

// A range of addresses, `end` exclusive.
struct ImageRange {
    std::uint64_t start;
    std::uint64_t end;
};

// What the caller chose for the image.
struct ImageSettings {
    bool extended = false;
    std::optional<std::uint64_t> start;  // out.bin begins here; by default 0, or the lowest data with `extended`
    std::optional<std::uint64_t> end;    // out.bin ends before this; by default the highest data end
    std::uint8_t fill = IMAGE_DEFAULT_FILL;
    // Whether the image keeps the bytes for out.bin at all (pages), and the
    // largest out.bin: once the range out.bin would have is larger, out.bin
    // is refused, and no page is kept. The rules apply all the same.
    bool keep_bytes = true;
    std::uint64_t max_size = UINT64_MAX;
    // Ranges whose bytes are kept whatever keep_bytes and max_size say: the
    // outputs of their own ranges (--bin PATH@START-END).
    std::vector<ImageRange> also_keep;
    // The strict rules too: record types 00 to 05 only, start address records
    // of 4 data bytes, and data over earlier data only with the same bytes.
    bool strict = false;
};

// Where a data record's bytes went: one run of addresses, or two where a
// segment's offsets wrap.
struct ImagePieces {
    std::uint64_t address[2];
    std::size_t count[2];
    int n;  // 0 for a record that put no data
};

struct MemoryImage {
    ImageSettings settings;
    std::uint32_t base;       // set by the last type 02 or 04 record
    bool segmented;           // the base came from a type 02 record
    std::uint32_t data_base;  // 16-bit window: the base under which the data so far lies
    bool has_data;
    std::uint64_t lowest;       // the lowest data address, when has_data
    std::uint64_t highest_end;  // the highest data end (address + 1), 0 without data
    std::uint64_t keep_start;   // the chosen range, or all addresses: bytes outside it are not kept
    std::uint64_t keep_end;
    bool keeping;               // pages are kept: keep_bytes, and out.bin within max_size so far
    // Page n holds addresses n * IMAGE_PAGE_SIZE onwards, fill where no record wrote.
    std::map<std::uint32_t, std::unique_ptr<std::uint8_t[]>> pages;
    std::uint64_t last_start;  // the first address of the page used last, the next record's most likely page
    std::uint8_t* last_page;   // null before the first page, and while no page is kept
    // Strict rules: the bytes written inside the chosen range, with the lines that wrote them.
    WrittenSpans writers;
    ImagePieces last_pieces;        // where the record accepted last put its data
};

// Sorts ranges and joins those that meet or overlap, in place.
void JoinRanges(std::vector<ImageRange>* ranges);

// Empties the image for a run with these settings: no data, base 0.
void ImageStart(MemoryImage* image, const ImageSettings& settings);

// Takes one record that was read: a data record's bytes go into the image,
// an extended address record sets the base, other types are only carried.
// Returns IMAGE_FAULT_NONE, or the fault that makes the record unacceptable;
// the image then holds none of its bytes. The strict rules name the record
// by its `line`.
//
// The most common record it takes itself: data without the strict rules,
// under the base of the data so far and not under a segment's, inside the
// page the one before used and inside the range; one bounds check and one
// copy. ImageAcceptElsewhere takes every other.
ImageVerdict ImageAcceptElsewhere(MemoryImage* image, const RecordFields& record);

// Whether a data record may take the most common path: a page used last,
// no strict rules, and the base of the data so far, not a segment's.
inline bool ImageOnCommonPath(const MemoryImage& image) {
    return image.last_page != nullptr && !image.settings.strict && !image.segmented && image.base == image.data_base;
}

// Where a data record at `address` under the base goes, on that path. The
// window's pages lie below 0x10000 and the space's below 2^32: a record
// inside one is inside them.
inline std::uint64_t ImageCommonAddress(const MemoryImage& image, std::uint16_t address) {
    return image.settings.extended ? std::uint64_t{image.base} + address : std::uint64_t{address};
}

inline ImageVerdict ImageAccept(MemoryImage* image, const RecordFields& record) {
    if (record.type != HEX_RECORD_DATA || !ImageOnCommonPath(*image)) return ImageAcceptElsewhere(image, record);
    const std::uint64_t address = ImageCommonAddress(*image, record.address);
    const std::uint64_t in_page = address - image->last_start;  // wraps for an earlier page
    const std::uint64_t end = address + record.length;
    if (in_page > IMAGE_PAGE_SIZE - record.length || address < image->keep_start || end > image->keep_end)
        return ImageAcceptElsewhere(image, record);
    if (address < image->lowest) image->lowest = address;
    if (end > image->highest_end) image->highest_end = end;
    image->last_pieces = {{address, 0}, {record.length, 0}, 1};
    CopyRecordBytes(image->last_page + in_page, record.data, record.length);
    return IMAGE_FAULT_NONE;
}

// Takes `count` records as ImageAccept would take each in turn, from the
// first on while they take its most common path together: data records,
// each one's address the end of the one before, inside the page the record
// before them used, one check of the rules for them all. `record(n)` gives
// record n's fields, asked for n in turn, up to the first one not taken.
// Returns the number taken; ImageAccept then takes the next one alone.
template <typename RecordOf>
std::size_t ImageAcceptFollowing(MemoryImage* image, std::size_t count, RecordOf record) {
    if (count == 0 || !ImageOnCommonPath(*image)) return 0;
    const std::uint64_t page_end = image->last_start + IMAGE_PAGE_SIZE;
    const std::uint64_t end_limit = page_end < image->keep_end ? page_end : image->keep_end;
    std::uint64_t first = 0;
    std::uint64_t at = 0;
    std::size_t last_length = 0;
    std::size_t taken = 0;
    for (; taken < count; ++taken) {
        const RecordFields fields = record(taken);
        const std::uint64_t address = ImageCommonAddress(*image, fields.address);
        if (taken == 0) {
            if (address < image->last_start || address < image->keep_start) return 0;
            first = at = address;
        }
        if (fields.type != HEX_RECORD_DATA || address != at || at + fields.length > end_limit) break;
        CopyRecordBytes(image->last_page + (at - image->last_start), fields.data, fields.length);
        at += fields.length;
        last_length = fields.length;
    }
    if (taken == 0) return 0;
    if (first < image->lowest) image->lowest = first;
    if (at > image->highest_end) image->highest_end = at;
    image->last_pieces = {{at - last_length, 0}, {last_length, 0}, 1};
    return taken;
}

// Where the data record given by its address and length would put its
// bytes under the mode's rules, without taking it: IMAGE_FAULT_NONE with
// *pieces, or the fault ImageAccept would find in its place.
ImageFault ImagePlace(const MemoryImage& image, std::uint16_t address, std::uint8_t length, ImagePieces* pieces);

// Starts the next input of a merge: no extended address, as at the start
// of a file, and no earlier record for the strict rule of overlaps to name.
// The data so far, and the window they lie in, stay.
void ImageStartInput(MemoryImage* image);

// The range that goes to out.bin: the chosen start and end, or their
// defaults. Where a default would fall on the wrong side of a chosen bound,
// the range is empty at that bound.
ImageRange ImageOutputRange(const MemoryImage& image);

// Writes `count` bytes at `address` over whatever the image holds there,
// as a stamp does: into the pages only, so the data's extent stays as the
// records left it. False when out of memory.
bool ImageOverwrite(MemoryImage* image, std::uint64_t address, const std::uint8_t* data, std::size_t count);

// The image's bytes at [address, address + count), where they lie inside
// one page it keeps; else null.
const std::uint8_t* ImageBytes(const MemoryImage& image, std::uint64_t address, std::size_t count);

// Copies the image's bytes at [from, from + count) to `out`, fill where no
// record wrote.
void ImageCopy(const MemoryImage& image, std::uint64_t from, std::size_t count, std::uint8_t* out);

// Hands the bytes of `range` to `visit` in order, in large blocks. Returns
// 0, or the first result of `visit` that is not 0.
int ImageVisit(const MemoryImage& image, ImageRange range,
               const std::function<int(const std::uint8_t* bytes, std::size_t count)>& visit);

// Writes the bytes of `range` to `file` in large blocks. Returns 0, or the
// errno of the failed write.
int ImageWrite(const MemoryImage& image, ImageRange range, std::FILE* file);

// A short description of a fault kind, such as "data runs past address 0xFFFF".
const char* ImageFaultText(ImageFault fault);

// Why the image refused `record`, in full: the fault's text with what the
// verdict and the image say of it, such as "data over earlier data with
// other bytes: 0x00000010, which line 3 wrote". The faults between inputs
// are the merge's to word.
std::string ImageFaultReason(const MemoryImage& image, const ImageVerdict& verdict, const HexRecord& record);

#endif
