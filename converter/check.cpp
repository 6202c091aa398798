/*
 * Reads one input through to its end instead of stopping at the first fault, merging the good
 * records into the image and returning how many faults it wrote to `err`.
 */
#include "check.h"

#include "fault_report.h"

namespace {

// Faults after which nothing more can be read.
bool EndsReading(HexRecordFault fault) {
    return fault == HEX_RECORD_FAULT_NO_END_OF_FILE || fault == HEX_RECORD_FAULT_INPUT_ENDS_IN_RECORD ||
           fault == HEX_RECORD_FAULT_READ_ERROR;
}

}  // namespace

std::uint64_t CheckRecords(Input* input, MemoryImage* image, Merge* merge, Summary* summary, std::FILE* err) {
    std::uint64_t faults = 0;
    for (;;) {
        const int result = InputRead(input);
        if (result == 0) {
            // The closing record never reaches MergeRecord, which is handed the summary for the
            // others, so it is counted here.
            if (summary != nullptr && !input->spec.binary) SummaryCountRecord(summary, *input->record);
            break;
        }
        if (result < 0) {
            std::fputs(FaultLine(*input, IMAGE_FAULT_NONE, *image, *merge).c_str(), err);
            ++faults;
            // Tested after the count, so a fault that ends reading still makes the result nonzero.
            if (EndsReading(input->record->fault)) break;
            continue;
        }
        const ImageFault fault = MergeRecord(merge, *input, image, nullptr, summary);
        if (fault != IMAGE_FAULT_NONE) {
            std::fputs(FaultLine(*input, fault, *image, *merge).c_str(), err);
            ++faults;
            // Other merge faults cost one count each and reading goes on.
            if (fault == IMAGE_FAULT_NO_MEMORY) break;
        }
    }
    return faults;
}
