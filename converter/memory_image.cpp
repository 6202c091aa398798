#include "memory_image.h"

#include <cstring>

namespace {

// Copies a record's bytes (at most 255). GCC turns a memcpy whose length it
// knows to be that small into `rep movsb`, which costs more than the usual 16
// or 32 bytes themselves; fixed-size pieces, the last one overlapping, do not.
void CopyRecordBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
    if (count >= 16) {
        std::size_t done = 0;
        for (; done + 16 <= count; done += 16) std::memcpy(to + done, from + done, 16);
        if (done < count) std::memcpy(to + count - 16, from + count - 16, 16);
    } else if (count >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + count - 8, from + count - 8, 8);
    } else {
        for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
    }
}

}  // namespace

void ImageStart(MemoryImage* image) {
    image->length = 0;
    image->base = 0;
    image->data_base = 0;
    image->has_data = false;
    std::memset(image->bytes, IMAGE_FILL, IMAGE_SIZE);
}

HexRecordFault ImageAccept(MemoryImage* image, const HexRecord* record) {
    switch (record->type) {
        case HEX_RECORD_EXTENDED_SEGMENT_ADDRESS:
        case HEX_RECORD_EXTENDED_LINEAR_ADDRESS: {
            if (record->length != 2) return HEX_RECORD_FAULT_EXTENDED_LENGTH;
            const std::uint32_t value = static_cast<std::uint32_t>(record->data[0] << 8 | record->data[1]);
            image->base = record->type == HEX_RECORD_EXTENDED_SEGMENT_ADDRESS ? value << 4 : value << 16;
            return HEX_RECORD_FAULT_NONE;
        }
        case HEX_RECORD_DATA: {
            const std::uint32_t end = std::uint32_t{record->address} + record->length;
            if (end > IMAGE_SIZE) return HEX_RECORD_FAULT_DATA_PAST_END;
            // Data under two bases would land on the same image bytes.
            if (image->has_data && image->base != image->data_base) return HEX_RECORD_FAULT_SECOND_WINDOW;
            image->has_data = true;
            image->data_base = image->base;
            CopyRecordBytes(image->bytes + record->address, record->data, record->length);
            if (end > image->length) image->length = end;
            return HEX_RECORD_FAULT_NONE;
        }
        default:
            return HEX_RECORD_FAULT_NONE;
    }
}
