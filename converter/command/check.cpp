/*
 * Checks inputs without writing an output: each input's records are read in turn, placed in one
 * shared image and merge, and their faults reported and counted. Check opens the inputs and starts
 * the run, then CheckRecords takes each input between InputBegin and InputEnd. Image and merge
 * carry over from input to input, so a later file is judged against the earlier ones. The summed
 * fault count decides the exit status, unless a problem returns early.
 */
#include "command/check.h"

#include <string>

#include "command/record_copy.h"
#include "command/run.h"
#include "report/fault_report.h"

namespace {

// Faults after which nothing more can be read.
bool EndsReading(HexRecordFault fault) {
    return fault == HEX_RECORD_FAULT_NO_END_OF_FILE || fault == HEX_RECORD_FAULT_INPUT_ENDS_IN_RECORD ||
           fault == HEX_RECORD_FAULT_READ_ERROR;
}

}  // namespace

std::uint64_t CheckRecords(Input* input, MemoryImage* image, Merge* merge, Summary* summary,
                           std::uint64_t max_faults, Messages* messages) {
    std::uint64_t faults = 0;
    // Reading faults come here as IMAGE_FAULT_NONE, which leaves FaultLine to take the reason from
    // the input; placing faults bring their own verdict.
    const auto report = [&](const ImageVerdict& verdict) {
        // With max_faults 2 and five faults, the first two are printed and the count still reaches
        // 5, so the closing line says 5 - 2 = 3 more.
        if (max_faults == 0 || faults < max_faults)
            std::fputs(FaultLine(*input, verdict, *image, *merge).c_str(), messages->err);
        ++faults;
    };
    for (;;) {
        const int result = InputRead(input);
        if (result == 0) {
            if (summary != nullptr && InputIsIntelHex(*input)) SummaryCountRecord(summary, FieldsOf(*input->record));
            // The strict rules read on to the end of the input: every mark after the end-of-file record is a fault.
            while (image->settings.strict && InputIsIntelHex(*input) && HexRecordReadPastEnd(input->record.get()) < 0) {
                report(IMAGE_FAULT_NONE);
                if (EndsReading(input->record->fault)) break;
            }
            break;
        }
        if (result < 0) {
            report(IMAGE_FAULT_NONE);
            // Other reading faults cost only their own record: it is not placed, and the loop
            // reads on.
            if (EndsReading(input->record->fault)) break;
            continue;
        }
        // The null stands where Convert passes its out.hex writer, so the record is judged and
        // placed but not copied.
        const ImageVerdict verdict = PlaceRecord(merge, *input, image, nullptr, summary);
        if (verdict != IMAGE_FAULT_NONE) {
            report(verdict);
            if (verdict == IMAGE_FAULT_NO_MEMORY) break;
        }
    }
    if (max_faults != 0 && faults > max_faults) {
        const std::uint64_t more = faults - max_faults;
        Say(messages, {input->name + ": " + std::to_string(more) + (more == 1 ? " more fault" : " more faults") +
                       " not shown (--max-faults 0 shows all)"});
    }
    return faults;
}

int Check(const Options& options, std::FILE* in, Messages* messages) {
    std::vector<Input> inputs;
    if (const Problem problem = OpenInputs(options, nullptr, in, messages->out, &inputs)) return Say(messages, problem);
    Run run;
    StartRun(&run, inputs, options);
    Merge* merge = run.merge.get();
    std::uint64_t faults = 0;
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        Summary* summary = CountedSummary(options, n, &run.summaries);
        if (const Problem problem = InputBegin(&inputs[n], options.image.strict)) return Say(messages, problem);
        MergeBeginInput(merge, n, run.image.get(), nullptr);
        faults += CheckRecords(&inputs[n], run.image.get(), merge, summary, options.max_faults, messages);
        InputEnd(&inputs[n]);
        if (Merging(*merge) && summary != nullptr) MergeEndInput(merge, SummaryRanges(*summary));
    }
    // Stamps and the S-record check work on the finished image, which lacks the refused records
    // once there is a fault.
    if (faults == 0) {
        if (const Problem problem = ApplyStamps(options, &run, nullptr)) return Say(messages, problem);
        if (const Problem problem = SrecProblem(options, RunContent(options, run))) return Say(messages, problem);
    }
    InputsClose(&inputs);
    const bool info = options.info != InfoFormat::NONE;
    if (info) PrintSummary(options, inputs, run, messages);
    // A check writes no output: the message goes to standard output, unless the summary does.
    if (faults != 0) ReportBadFile(messages, info);
    // A check judges the inputs: that out.bin would be refused is only a note.
    if (const Problem over = OverMaxSizeNote(options, *run.image)) Say(messages, over);
    return faults == 0 ? EXIT_OK : EXIT_FAILED;
}
