/*
 * Builds the one-line message for a record that was refused: where it stands, then why. FaultLine
 * chooses the place, and FaultReason words the cause from details that the reader, the image and
 * the merge left behind. These must still describe the refused record, so the line has to be built
 * before reading goes on.
 */
#include "fault_report.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* POLICY_HINT = " (--overlap=first or --overlap=last chooses)";

// An image fault takes precedence: every case of the first switch but IMAGE_FAULT_NONE returns, so
// the reader's fault is worded only when the image had no objection.
std::string FaultReason(const HexRecord& input, ImageFault image_fault, const MemoryImage& image, const Merge& merge) {
    char detail[160] = "";
    switch (image_fault) {
        case IMAGE_FAULT_NONE:
            break;
        case IMAGE_FAULT_INPUTS_OVERLAP:
            std::snprintf(detail, sizeof detail, "data at 0x%08llX overlaps ",
                          static_cast<unsigned long long>(merge.fault_address));
            return detail + merge.fault_place + POLICY_HINT;
        case IMAGE_FAULT_START_ADDRESSES_DIFFER: {
            std::string value = "start address 0x";
            // The data bytes are printed in record order, two digits each, so 00 00 01 00 reads
            // 0x00000100; `detail` is only scratch space for one byte here.
            for (std::size_t i = 0; i < input.length; ++i) {
                std::snprintf(detail, sizeof detail, "%02X", input.data[i]);
                value += detail;
            }
            return value + " differs from " + merge.fault_place + POLICY_HINT;
        }
        case IMAGE_FAULT_SECOND_WINDOW:
            // The image updates data_base only once a record is placed, so `base` is still the
            // refused record's and data_base that of the data before it.
            std::snprintf(detail, sizeof detail,
                          ": base 0x%08lX, earlier data under 0x%08lX (--extended converts the whole address space)",
                          static_cast<unsigned long>(image.base), static_cast<unsigned long>(image.data_base));
            // ImageFaultText returns a plain C string, so one side must be a std::string for + to
            // join them.
            return ImageFaultText(image_fault) + std::string(detail);
        case IMAGE_FAULT_UNKNOWN_TYPE:
            std::snprintf(detail, sizeof detail, ": %02X", input.type);
            return ImageFaultText(image_fault) + std::string(detail);
        case IMAGE_FAULT_OVERLAP:
            std::snprintf(detail, sizeof detail, ": 0x%08llX, which line %llu wrote",
                          static_cast<unsigned long long>(image.overlap_address),
                          static_cast<unsigned long long>(image.overlap_line));
            return ImageFaultText(image_fault) + std::string(detail);
        default:
            return ImageFaultText(image_fault);
    }
    switch (input.fault) {
        case HEX_RECORD_FAULT_CHECKSUM:
            std::snprintf(detail, sizeof detail, ": record says %02X, computed %02X", input.checksum,
                          HexRecordChecksum(&input));
            break;
        case HEX_RECORD_FAULT_READ_ERROR:
            std::snprintf(detail, sizeof detail, ": %s", std::strerror(input.system_error));
            break;
        case HEX_RECORD_FAULT_CUT_SHORT:
            // The field's name completes this sentence, so it replaces the general fault text
            // instead of following it.
            return std::string("record cut short before its ") + HexRecordFieldName(input.fault_field);
        case HEX_RECORD_FAULT_SHORT_FIELD:
            return std::string(HexRecordFieldName(input.fault_field)) + " with fewer digits than its width";
        default:
            break;
    }
    // `detail` is still empty for faults that set none, which leaves the general text alone.
    return HexRecordFaultText(input.fault) + std::string(detail);
}

}  // namespace

std::string FaultLine(const Input& input, ImageFault image_fault, const MemoryImage& image, const Merge& merge) {
    const HexRecord& record = *input.record;
    std::string place;
    if (image_fault == IMAGE_FAULT_NONE && !input.argument.binary) {
        place = LinePlace(input.name, record.fault_line, record.fault_column);
    } else {
        // The image judges whole records: its faults stand at the record's
        // mark; in a binary input, at the byte found over earlier data.
        place = InputPlace(input, image_fault == IMAGE_FAULT_INPUTS_OVERLAP ? merge.fault_byte : 0);
    }
    return place + ": " + FaultReason(record, image_fault, image, merge) + "\n";
}
