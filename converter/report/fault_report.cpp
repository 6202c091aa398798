#include "report/fault_report.h"

std::string FaultLine(const Input& input, const ImageVerdict& verdict, const MemoryImage& image, const Merge& merge) {
    const HexRecord& record = *input.record;
    switch (verdict.fault) {
        case IMAGE_FAULT_NONE:
            return InputFault(input) + "\n";
        // The image judges whole records: its faults stand at the record's
        // mark; in a binary input, at the byte found over earlier data.
        case IMAGE_FAULT_INPUTS_OVERLAP:
            return InputPlace(input, merge.fault_byte) + ": " + MergeFaultReason(merge, verdict, record) + "\n";
        case IMAGE_FAULT_START_ADDRESSES_DIFFER:
        case IMAGE_FAULT_MOVED_BELOW_ZERO:
        case IMAGE_FAULT_MOVED_PAST_END:
            return InputPlace(input) + ": " + MergeFaultReason(merge, verdict, record) + "\n";
        default:
            return InputPlace(input) + ": " + ImageFaultReason(image, verdict, record) + "\n";
    }
}
