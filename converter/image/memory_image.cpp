#include "image/memory_image.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "records/record_bytes.h"
#include "text/numbers.h"
#include "platform/system_error.h"

namespace {

// out.bin is written in blocks of this size.
constexpr std::size_t WRITE_BLOCK = 64 * 1024;

// The page with this number, created full of fill when it is new; null when
// there is no memory for it.
std::uint8_t* PageOf(MemoryImage* image, std::uint32_t number) {
    const std::uint64_t start = std::uint64_t{number} * IMAGE_PAGE_SIZE;
    if (image->last_page != nullptr && image->last_start == start) return image->last_page;
    std::uint8_t* page = nullptr;
    try {
        auto [slot, created] = image->pages.try_emplace(number);
        if (created) {
            slot->second.reset(new (std::nothrow) std::uint8_t[IMAGE_PAGE_SIZE]);
            if (!slot->second) {
                image->pages.erase(slot);
                return nullptr;
            }
            std::memset(slot->second.get(), image->settings.fill, IMAGE_PAGE_SIZE);
        }
        page = slot->second.get();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    image->last_start = start;
    image->last_page = page;
    return page;
}

// The part of [address, address + count) inside the chosen range: its
// first address and length; `address` itself and 0 where none is.
struct Kept {
    std::uint64_t address;
    std::size_t count;
};

Kept PartIn(std::uint64_t address, std::size_t count, std::uint64_t start, std::uint64_t end) {
    const std::uint64_t from = std::max(address, start);
    const std::uint64_t to = std::min(address + count, end);
    return from < to ? Kept{from, static_cast<std::size_t>(to - from)} : Kept{address, 0};
}

Kept KeptPart(const MemoryImage& image, std::uint64_t address, std::size_t count) {
    return PartIn(address, count, image.keep_start, image.keep_end);
}

// Whether page `number` holds addresses of a range kept whatever the size limit.
bool AlsoKept(const MemoryImage& image, std::uint32_t number) {
    const std::uint64_t start = std::uint64_t{number} * IMAGE_PAGE_SIZE;
    for (const ImageRange& range : image.settings.also_keep) {
        if (PartIn(start, IMAGE_PAGE_SIZE, range.start, range.end).count != 0) return true;
    }
    return false;
}

// Stops keeping pages for out.bin, and lets go of those kept but the ones
// that the ranges kept whatever the size limit need.
void DropPages(MemoryImage* image) {
    image->keeping = false;
    for (auto page = image->pages.begin(); page != image->pages.end();) {
        page = AlsoKept(*image, page->first) ? std::next(page) : image->pages.erase(page);
    }
    image->last_page = nullptr;
}

// Copies the part of [address, address + count) inside [start, end) into
// the pages, creating those it needs. False when out of memory.
bool StorePart(MemoryImage* image, std::uint64_t address, const std::uint8_t* data, std::size_t count,
               std::uint64_t start, std::uint64_t end) {
    const Kept kept = PartIn(address, count, start, end);
    std::uint64_t from = kept.address;
    const std::uint64_t to = kept.address + kept.count;
    data += from - address;
    while (from < to) {
        const std::size_t offset = static_cast<std::size_t>(from % IMAGE_PAGE_SIZE);
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, IMAGE_PAGE_SIZE - offset));
        std::uint8_t* page = PageOf(image, static_cast<std::uint32_t>(from / IMAGE_PAGE_SIZE));
        if (page == nullptr) return false;
        CopyRecordBytes(page + offset, data, piece);
        data += piece;
        from += piece;
    }
    return true;
}

// Copies bytes into the pages, creating those it needs: the part of
// [address, address + count) inside the kept range, and inside each range
// kept whatever the size limit. Once out.bin would be over its size limit,
// no page is kept for it. False when out of memory.
bool StoreInPages(MemoryImage* image, std::uint64_t address, const std::uint8_t* data, std::size_t count) {
    // The range only grows: once over the limit, it stays over.
    if (image->keeping) {
        const ImageRange range = ImageOutputRange(*image);
        if (range.end - range.start > image->settings.max_size) DropPages(image);
    }
    if (image->keeping && !StorePart(image, address, data, count, image->keep_start, image->keep_end)) return false;
    for (const ImageRange& range : image->settings.also_keep) {
        if (!StorePart(image, address, data, count, range.start, range.end)) return false;
    }
    return true;
}

// Puts `count` data bytes at `address`: the data's extent counts them all,
// the pages keep those inside the chosen range. False when out of memory.
inline bool StoreBytes(MemoryImage* image, std::uint64_t address, const std::uint8_t* data, std::size_t count) {
    const std::uint64_t end = address + count;
    if (!image->has_data || address < image->lowest) image->lowest = address;
    if (end > image->highest_end) image->highest_end = end;
    image->has_data = true;
    // Most records fall inside the page the one before used, and inside the range.
    const std::uint64_t in_page = address - image->last_start;  // wraps for an earlier page
    if (image->last_page != nullptr && in_page <= IMAGE_PAGE_SIZE - count && address >= image->keep_start &&
        end <= image->keep_end) {
        CopyRecordBytes(image->last_page + in_page, data, count);
        return true;
    }
    return StoreInPages(image, address, data, count);
}

// Applies the mode's rules to a data record and finds where its bytes go;
// changes nothing.
inline ImageFault Place(const MemoryImage& image, std::uint16_t address, std::uint8_t length, ImagePieces* pieces) {
    const std::uint64_t start = std::uint64_t{image.base} + address;
    if (!image.settings.extended) {
        if (std::uint64_t{address} + length > IMAGE_WINDOW_SIZE) return IMAGE_FAULT_DATA_PAST_WINDOW;
        // Data under two bases would land on the same image bytes.
        if (image.has_data && image.base != image.data_base) return IMAGE_FAULT_SECOND_WINDOW;
        *pieces = {{address, 0}, {length, 0}, 1};
    } else if (image.segmented) {
        // Offsets wrap inside the segment: what runs past 0xFFFF continues at its offset 0.
        const std::size_t first = std::min<std::size_t>(length, IMAGE_WINDOW_SIZE - address);
        *pieces = {{start, image.base}, {first, length - first}, first == length ? 1 : 2};
    } else {
        if (start + length > IMAGE_ADDRESS_SPACE) return IMAGE_FAULT_DATA_PAST_SPACE;
        *pieces = {{start, 0}, {length, 0}, 1};
    }
    return IMAGE_FAULT_NONE;
}

// Strict rules: finds a byte that an earlier record wrote with another
// value, in the record's order. Bytes outside the chosen range are not compared.
bool FindOverlap(const MemoryImage& image, const ImagePieces& pieces, const std::uint8_t* data, WrittenClash* clash) {
    for (int p = 0; p < pieces.n; ++p) {
        const Kept kept = KeptPart(image, pieces.address[p], pieces.count[p]);
        if (kept.count != 0 &&
            WrittenFindClash(image.writers, kept.address, data + (kept.address - pieces.address[p]), kept.count, clash))
            return true;
        data += pieces.count[p];
    }
    return false;
}

// Strict rules: notes the record's line for each byte it wrote. False when out of memory.
bool NoteWriters(MemoryImage* image, const ImagePieces& pieces, const std::uint8_t* data, std::uint64_t line) {
    const auto noted = static_cast<std::uint32_t>(std::min<std::uint64_t>(line, UINT32_MAX));
    for (int p = 0; p < pieces.n; ++p) {
        const Kept kept = KeptPart(*image, pieces.address[p], pieces.count[p]);
        if (!WrittenNote(&image->writers, kept.address, data + (kept.address - pieces.address[p]), kept.count, noted))
            return false;
        data += pieces.count[p];
    }
    return true;
}

// A data record: its bytes go into the pages. `line` is the record's line
// for the strict rules, 0 without them.
ImageVerdict AcceptData(MemoryImage* image, std::uint16_t address, std::uint8_t length, const std::uint8_t* data,
                        std::uint64_t line) {
    ImagePieces& pieces = image->last_pieces;
    if (const ImageFault fault = Place(*image, address, length, &pieces); fault != IMAGE_FAULT_NONE) {
        pieces.n = 0;
        return fault;
    }
    image->data_base = image->base;
    // Most records: one piece, no strict rules.
    if (line == 0 && pieces.n == 1)
        return StoreBytes(image, pieces.address[0], data, pieces.count[0]) ? IMAGE_FAULT_NONE : IMAGE_FAULT_NO_MEMORY;
    if (WrittenClash clash; line != 0 && FindOverlap(*image, pieces, data, &clash)) {
        pieces.n = 0;
        return {IMAGE_FAULT_OVERLAP, clash.address, clash.line};
    }
    const std::uint8_t* bytes = data;
    for (int p = 0; p < pieces.n; ++p) {
        if (!StoreBytes(image, pieces.address[p], bytes, pieces.count[p])) return IMAGE_FAULT_NO_MEMORY;
        bytes += pieces.count[p];
    }
    return line != 0 && !NoteWriters(image, pieces, data, line) ? IMAGE_FAULT_NO_MEMORY : IMAGE_FAULT_NONE;
}

ImageVerdict Accept(MemoryImage* image, std::uint8_t type, std::uint16_t address, std::uint8_t length,
                    const std::uint8_t* data, std::uint64_t line) {
    if (type != HEX_RECORD_DATA) image->last_pieces.n = 0;
    switch (type) {
        case HEX_RECORD_EXTENDED_SEGMENT_ADDRESS:
        case HEX_RECORD_EXTENDED_LINEAR_ADDRESS: {
            if (length != 2) return IMAGE_FAULT_EXTENDED_LENGTH;
            const std::uint32_t value = static_cast<std::uint32_t>(data[0] << 8 | data[1]);
            image->segmented = type == HEX_RECORD_EXTENDED_SEGMENT_ADDRESS;
            image->base = image->segmented ? value << 4 : value << 16;
            return IMAGE_FAULT_NONE;
        }
        case HEX_RECORD_DATA:
            return AcceptData(image, address, length, data, line);
        case HEX_RECORD_START_SEGMENT_ADDRESS:
        case HEX_RECORD_START_LINEAR_ADDRESS:
            return line != 0 && length != 4 ? IMAGE_FAULT_START_LENGTH : IMAGE_FAULT_NONE;
        default:
            return line != 0 ? IMAGE_FAULT_UNKNOWN_TYPE : IMAGE_FAULT_NONE;
    }
}

}  // namespace

void JoinRanges(std::vector<ImageRange>* ranges) {
    std::sort(ranges->begin(), ranges->end(),
              [](const ImageRange& a, const ImageRange& b) { return a.start < b.start; });
    std::size_t kept = 0;
    for (const ImageRange& range : *ranges) {
        if (kept > 0 && range.start <= (*ranges)[kept - 1].end) {
            (*ranges)[kept - 1].end = std::max((*ranges)[kept - 1].end, range.end);
        } else {
            (*ranges)[kept++] = range;
        }
    }
    ranges->resize(kept);
}

void ImageStart(MemoryImage* image, const ImageSettings& settings) {
    image->settings = settings;
    image->base = 0;
    image->segmented = false;
    image->data_base = 0;
    image->has_data = false;
    image->lowest = 0;
    image->highest_end = 0;
    image->keep_start = settings.start.value_or(0);
    image->keep_end = settings.end.value_or(std::numeric_limits<std::uint64_t>::max());
    image->keeping = settings.keep_bytes;
    image->pages.clear();
    image->last_start = 0;
    image->last_page = nullptr;
    WrittenClear(&image->writers);
    image->last_pieces.n = 0;
}

ImageVerdict ImageAcceptElsewhere(MemoryImage* image, const RecordFields& record) {
    const std::uint64_t line = image->settings.strict ? std::max<std::uint64_t>(record.line, 1) : 0;
    return Accept(image, record.type, record.address, record.length, record.data, line);
}

ImageFault ImagePlace(const MemoryImage& image, std::uint16_t address, std::uint8_t length, ImagePieces* pieces) {
    return Place(image, address, length, pieces);
}

void ImageStartInput(MemoryImage* image) {
    image->base = 0;
    image->segmented = false;
    // The strict rule of overlaps holds inside one file; between inputs, the merge's rules do.
    WrittenClear(&image->writers);
}

ImageRange ImageOutputRange(const MemoryImage& image) {
    const ImageSettings& chosen = image.settings;
    const std::uint64_t lowest = chosen.extended && image.has_data ? image.lowest : 0;
    ImageRange range{chosen.start.value_or(lowest), chosen.end.value_or(image.highest_end)};
    if (range.end < range.start) {
        if (chosen.end) {
            range.start = range.end;
        } else {
            range.end = range.start;
        }
    }
    return range;
}

bool ImageOverwrite(MemoryImage* image, std::uint64_t address, const std::uint8_t* data, std::size_t count) {
    // Inside the page used last: the data's extent, and so out.bin's size, stay as they are.
    const std::uint64_t in_page = address - image->last_start;  // wraps for an earlier page
    if (image->last_page != nullptr && count <= IMAGE_PAGE_SIZE && in_page <= IMAGE_PAGE_SIZE - count &&
        address >= image->keep_start && address + count <= image->keep_end) {
        CopyRecordBytes(image->last_page + in_page, data, count);
        return true;
    }
    return StoreInPages(image, address, data, count);
}

const std::uint8_t* ImageBytes(const MemoryImage& image, std::uint64_t address, std::size_t count) {
    const std::uint64_t offset = address % IMAGE_PAGE_SIZE;
    if (count > IMAGE_PAGE_SIZE - offset) return nullptr;
    const std::uint64_t start = address - offset;
    if (image.last_page != nullptr && image.last_start == start) return image.last_page + offset;
    const auto page = image.pages.find(static_cast<std::uint32_t>(address / IMAGE_PAGE_SIZE));
    return page == image.pages.end() ? nullptr : page->second.get() + offset;
}

void ImageCopy(const MemoryImage& image, std::uint64_t from, std::size_t count, std::uint8_t* out) {
    std::memset(out, image.settings.fill, count);
    const std::uint64_t to = from + count;
    for (auto page = image.pages.lower_bound(static_cast<std::uint32_t>(from / IMAGE_PAGE_SIZE));
         page != image.pages.end(); ++page) {
        const std::uint64_t page_start = std::uint64_t{page->first} * IMAGE_PAGE_SIZE;
        if (page_start >= to) break;
        const std::uint64_t begin = std::max(from, page_start);
        const std::uint64_t end = std::min(to, page_start + IMAGE_PAGE_SIZE);
        std::memcpy(out + (begin - from), page->second.get() + (begin - page_start), static_cast<std::size_t>(end - begin));
    }
}

int ImageVisit(const MemoryImage& image, ImageRange range,
               const std::function<int(const std::uint8_t* bytes, std::size_t count)>& visit) {
    const auto block = std::unique_ptr<std::uint8_t[]>(new std::uint8_t[WRITE_BLOCK]);
    for (std::uint64_t at = range.start; at < range.end;) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(range.end - at, WRITE_BLOCK));
        ImageCopy(image, at, count, block.get());
        if (const int result = visit(block.get(), count); result != 0) return result;
        at += count;
    }
    return 0;
}

int ImageWrite(const MemoryImage& image, ImageRange range, std::FILE* file) {
    return ImageVisit(image, range, [file](const std::uint8_t* bytes, std::size_t count) {
        errno = 0;
        return std::fwrite(bytes, 1, count, file) == count ? 0 : LastSystemError();
    });
}

const char* ImageFaultText(ImageFault fault) {
    switch (fault) {
        case IMAGE_FAULT_NONE: return "no fault";
        case IMAGE_FAULT_DATA_PAST_WINDOW: return "data runs past address 0xFFFF";
        case IMAGE_FAULT_DATA_PAST_SPACE: return "data runs past address 0xFFFFFFFF";
        case IMAGE_FAULT_SECOND_WINDOW: return "data in a second 64 KiB window";
        case IMAGE_FAULT_EXTENDED_LENGTH: return "extended address record without 2 data bytes";
        case IMAGE_FAULT_NO_MEMORY: return "no memory for the image";
        case IMAGE_FAULT_UNKNOWN_TYPE: return "record type other than 00 to 05";
        case IMAGE_FAULT_START_LENGTH: return "start address record without 4 data bytes";
        case IMAGE_FAULT_OVERLAP: return "data over earlier data with other bytes";
        case IMAGE_FAULT_INPUTS_OVERLAP: return "data over an earlier input's data";
        case IMAGE_FAULT_START_ADDRESSES_DIFFER: return "start address other than an earlier input's";
        case IMAGE_FAULT_MOVED_BELOW_ZERO: return "data moved below address 0";
        case IMAGE_FAULT_MOVED_PAST_END: return "data moved past the last address";
        case IMAGE_FAULT_PLACE_UNKNOWN: return "record of unknown place";
    }
    return "unknown fault";
}

std::string ImageFaultReason(const MemoryImage& image, const ImageVerdict& verdict, const HexRecord& record) {
    std::string detail;
    switch (verdict.fault) {
        case IMAGE_FAULT_SECOND_WINDOW:
            detail = ": base " + HexText(image.base) + ", earlier data under " + HexText(image.data_base) +
                     " (--extended converts the whole address space)";
            break;
        case IMAGE_FAULT_UNKNOWN_TYPE: {
            char type[8];
            std::snprintf(type, sizeof type, ": %02X", record.type);
            detail = type;
            break;
        }
        case IMAGE_FAULT_OVERLAP:
            detail = ": " + HexText(verdict.address) + ", which line " + std::to_string(verdict.line) + " wrote";
            break;
        default:
            break;
    }
    return ImageFaultText(verdict.fault) + detail;
}
