#include "check.h"

#include "fault_report.h"
#include "record_copy.h"

namespace {

// Faults after which nothing more can be read.
bool EndsReading(HexRecordFault fault) {
    return fault == HEX_RECORD_FAULT_NO_END_OF_FILE || fault == HEX_RECORD_FAULT_INPUT_ENDS_IN_RECORD ||
           fault == HEX_RECORD_FAULT_READ_ERROR;
}

}  // namespace

std::uint64_t CheckRecords(HexRecord* input, MemoryImage* image, Summary* summary, const std::string& input_name,
                           std::FILE* err) {
    std::uint64_t faults = 0;
    for (;;) {
        const int result = HexRecordRead(input);
        if (result == 0) {
            if (summary != nullptr) SummaryCountRecord(summary, *input);
            break;
        }
        if (result < 0) {
            std::fputs(FaultLine(input_name, *input, IMAGE_FAULT_NONE, *image).c_str(), err);
            ++faults;
            if (EndsReading(input->fault)) break;
            continue;
        }
        const ImageFault fault = ImageAccept(image, input);
        if (fault != IMAGE_FAULT_NONE) {
            std::fputs(FaultLine(input_name, *input, fault, *image).c_str(), err);
            ++faults;
            if (fault == IMAGE_FAULT_NO_MEMORY) break;
            continue;
        }
        if (summary != nullptr) SummaryAccepted(summary, *input, *image);
    }
    return faults;
}
