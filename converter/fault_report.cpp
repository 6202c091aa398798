#include "fault_report.h"

#include <cstdio>
#include <cstring>

namespace {

std::string FaultReason(const HexRecord& input, ImageFault image_fault, const MemoryImage& image) {
    char detail[160] = "";
    switch (image_fault) {
        case IMAGE_FAULT_NONE:
            break;
        case IMAGE_FAULT_SECOND_WINDOW:
            std::snprintf(detail, sizeof detail,
                          ": base 0x%08lX, earlier data under 0x%08lX (--extended converts the whole address space)",
                          static_cast<unsigned long>(image.base), static_cast<unsigned long>(image.data_base));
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
            return std::string("record cut short before its ") + HexRecordFieldName(input.fault_field);
        case HEX_RECORD_FAULT_SHORT_FIELD:
            return std::string(HexRecordFieldName(input.fault_field)) + " with fewer digits than its width";
        default:
            break;
    }
    return HexRecordFaultText(input.fault) + std::string(detail);
}

}  // namespace

std::string FaultLine(const std::string& input_name, const HexRecord& input, ImageFault image_fault,
                      const MemoryImage& image) {
    // The image judges whole records: its faults stand at the record's mark.
    const bool at_mark = image_fault != IMAGE_FAULT_NONE;
    char position[64];
    std::snprintf(position, sizeof position, ":%llu:%llu: ",
                  static_cast<unsigned long long>(at_mark ? input.mark_line : input.fault_line),
                  static_cast<unsigned long long>(at_mark ? input.mark_column : input.fault_column));
    return input_name + position + FaultReason(input, image_fault, image) + "\n";
}
