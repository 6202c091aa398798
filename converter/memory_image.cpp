#include "memory_image.h"

#include <cstring>

#include "record_bytes.h"

void ImageStart(MemoryImage* image) {
    image->length = 0;
    image->base = 0;
    image->data_base = 0;
    image->has_data = false;
    std::memset(image->bytes, IMAGE_FILL, IMAGE_SIZE);
}

HexRecordFault ImageAccept(MemoryImage* image, const HexRecord* record) {
    return ImageAcceptFields(image, record->type, record->address, record->length, record->data);
}

HexRecordFault ImageAcceptFields(MemoryImage* image, std::uint8_t type, std::uint16_t address, std::uint8_t length,
                                 const std::uint8_t* data) {
    switch (type) {
        case HEX_RECORD_EXTENDED_SEGMENT_ADDRESS:
        case HEX_RECORD_EXTENDED_LINEAR_ADDRESS: {
            if (length != 2) return HEX_RECORD_FAULT_EXTENDED_LENGTH;
            const std::uint32_t value = static_cast<std::uint32_t>(data[0] << 8 | data[1]);
            image->base = type == HEX_RECORD_EXTENDED_SEGMENT_ADDRESS ? value << 4 : value << 16;
            return HEX_RECORD_FAULT_NONE;
        }
        case HEX_RECORD_DATA: {
            const std::uint32_t end = std::uint32_t{address} + length;
            if (end > IMAGE_SIZE) return HEX_RECORD_FAULT_DATA_PAST_END;
            // Data under two bases would land on the same image bytes.
            if (image->has_data && image->base != image->data_base) return HEX_RECORD_FAULT_SECOND_WINDOW;
            image->has_data = true;
            image->data_base = image->base;
            CopyRecordBytes(image->bytes + address, data, length);
            if (end > image->length) image->length = end;
            return HEX_RECORD_FAULT_NONE;
        }
        default:
            return HEX_RECORD_FAULT_NONE;
    }
}
