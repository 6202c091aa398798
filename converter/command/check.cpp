#include "command/check.h"

#include "command/record_copy.h"
#include "report/fault_report.h"

namespace {

// Faults after which nothing more can be read.
bool EndsReading(HexRecordFault fault) {
    return fault == HEX_RECORD_FAULT_NO_END_OF_FILE || fault == HEX_RECORD_FAULT_INPUT_ENDS_IN_RECORD ||
           fault == HEX_RECORD_FAULT_READ_ERROR;
}

}  // namespace

std::uint64_t CheckRecords(Input* input, MemoryImage* image, Merge* merge, Summary* summary,
                           std::uint64_t max_faults, std::FILE* err) {
    std::uint64_t faults = 0;
    const auto report = [&](const ImageVerdict& verdict) {
        if (max_faults == 0 || faults < max_faults) std::fputs(FaultLine(*input, verdict, *image, *merge).c_str(), err);
        ++faults;
    };
    for (;;) {
        const int result = InputRead(input);
        if (result == 0) {
            if (summary != nullptr && !input->argument.binary) SummaryCountRecord(summary, FieldsOf(*input->record));
            break;
        }
        if (result < 0) {
            report(IMAGE_FAULT_NONE);
            if (EndsReading(input->record->fault)) break;
            continue;
        }
        const ImageVerdict verdict = PlaceRecord(merge, *input, image, nullptr, summary);
        if (verdict != IMAGE_FAULT_NONE) {
            report(verdict);
            if (verdict == IMAGE_FAULT_NO_MEMORY) break;
        }
    }
    if (max_faults != 0 && faults > max_faults)
        std::fprintf(err, "kestrin: %s: %llu more %s not shown (--max-faults 0 shows all)\n", input->name.c_str(),
                     static_cast<unsigned long long>(faults - max_faults), faults - max_faults == 1 ? "fault" : "faults");
    return faults;
}
