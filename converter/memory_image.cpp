#include "memory_image.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "record_bytes.h"
#include "system_error.h"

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

// Copies bytes into the pages, creating those it needs: the part of
// [address, address + count) inside the kept range. False when out of memory.
bool StoreInPages(MemoryImage* image, std::uint64_t address, const std::uint8_t* data, std::size_t count) {
    std::uint64_t from = std::max(address, image->keep_start);
    const std::uint64_t to = std::min(address + count, image->keep_end);
    if (from >= to) return true;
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

// A data record in the 16-bit window: at its own address, under one base only.
ImageFault AcceptInWindow(MemoryImage* image, std::uint16_t address, std::uint8_t length, const std::uint8_t* data) {
    if (std::uint64_t{address} + length > IMAGE_WINDOW_SIZE) return IMAGE_FAULT_DATA_PAST_WINDOW;
    // Data under two bases would land on the same image bytes.
    if (image->has_data && image->base != image->data_base) return IMAGE_FAULT_SECOND_WINDOW;
    image->data_base = image->base;
    return StoreBytes(image, address, data, length) ? IMAGE_FAULT_NONE : IMAGE_FAULT_NO_MEMORY;
}

// A data record at base + offset.
ImageFault AcceptExtended(MemoryImage* image, std::uint16_t address, std::uint8_t length, const std::uint8_t* data) {
    const std::uint64_t start = std::uint64_t{image->base} + address;
    bool stored;
    if (image->segmented) {
        // Offsets wrap inside the segment: what runs past 0xFFFF continues at its offset 0.
        const std::size_t first = std::min<std::size_t>(length, IMAGE_WINDOW_SIZE - address);
        stored = StoreBytes(image, start, data, first) &&
                 (first == length || StoreBytes(image, image->base, data + first, length - first));
    } else {
        if (start + length > IMAGE_ADDRESS_SPACE) return IMAGE_FAULT_DATA_PAST_SPACE;
        stored = StoreBytes(image, start, data, length);
    }
    return stored ? IMAGE_FAULT_NONE : IMAGE_FAULT_NO_MEMORY;
}

}  // namespace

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
    image->pages.clear();
    image->last_start = 0;
    image->last_page = nullptr;
}

ImageFault ImageAccept(MemoryImage* image, const HexRecord* record) {
    return ImageAcceptFields(image, record->type, record->address, record->length, record->data);
}

ImageFault ImageAcceptFields(MemoryImage* image, std::uint8_t type, std::uint16_t address, std::uint8_t length,
                             const std::uint8_t* data) {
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
            return image->settings.extended ? AcceptExtended(image, address, length, data)
                                            : AcceptInWindow(image, address, length, data);
        default:
            return IMAGE_FAULT_NONE;
    }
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

int ImageWrite(const MemoryImage& image, ImageRange range, std::FILE* file) {
    const auto block = std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[WRITE_BLOCK]);
    if (!block) return ENOMEM;
    for (std::uint64_t at = range.start; at < range.end;) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(range.end - at, WRITE_BLOCK));
        ImageCopy(image, at, count, block.get());
        errno = 0;
        if (std::fwrite(block.get(), 1, count, file) != count) return LastSystemError();
        at += count;
    }
    return 0;
}

const char* ImageFaultText(ImageFault fault) {
    switch (fault) {
        case IMAGE_FAULT_NONE: return "no fault";
        case IMAGE_FAULT_DATA_PAST_WINDOW: return "data runs past address 0xFFFF";
        case IMAGE_FAULT_DATA_PAST_SPACE: return "data runs past address 0xFFFFFFFF";
        case IMAGE_FAULT_SECOND_WINDOW: return "data in a second 64 KiB window";
        case IMAGE_FAULT_EXTENDED_LENGTH: return "extended address record without 2 data bytes";
        case IMAGE_FAULT_NO_MEMORY: return "no memory for the image";
    }
    return "unknown fault";
}
