#include "command/convert.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <vector>

#include "command/record_copy.h"
#include "command/run.h"
#include "hexrecord/hexrecord.h"
#include "outputs/output_list.h"
#include "platform/platform_files.h"
#include "platform/signals.h"
#include "platform/system_error.h"
#include "report/fault_report.h"
#include "threads/parallel_copy.h"

namespace {

// Whether out.hex's lines get a CR before their LF, for --line-ending crlf:
// a text stream that ends them with CR LF itself needs none.
bool HexLinesGetCr(const Options& options) { return options.crlf && !TextStreamsEndLinesWithCrLf(); }

// Opens the writer of out.hex on `stream`, its lines ending as --line-ending
// says. Returns 0, or the errno of the failure.
int OpenHexWriter(HexRecord* output, std::FILE* stream, const Options& options) {
    errno = 0;
    if (HexRecordOpenWriteStream(output, stream) != 0) return LastSystemError();
    HexRecordSetCrLf(output, HexLinesGetCr(options));
    return 0;
}

// Starts out.hex again from its first line. Returns 0, or the errno of the failure.
int RestartOutput(HexRecord* output, OutputFile* hex, const Options& options) {
    HexRecordClose(output);
    return OpenHexWriter(output, OutputRestart(hex, false), options);
}

// How the input may be copied on several threads: a plan without workers
// where one thread must copy it. *size is the input's size.
ParallelPlan PlanInput(const Options& options, const Input& input, const OutputFile& hex, std::uint64_t* size) {
    // The strict rules name records by line, and the summary of a single
    // input wants each record's start address: those run on one thread; so
    // does a moved input, whose lines the threads would copy as they stand.
    const bool one_thread = options.image.strict || (options.info != InfoFormat::NONE && options.inputs.size() == 1) ||
                            input.argument.move != 0;
    if (one_thread || input.argument.binary || input.opened == nullptr || IsStandardStream(hex.path)) return {0, 1};
    // The threads read the file opened for the input. Starting again
    // rewrites out.hex from its first line, which only its temporary file
    // can: a device, a pipe or standard output would get the lines twice.
    *size = input.size;
    const bool files = input.regular && OutputRestartable(hex);
    return PlanParallelCopy(files ? *size : 0);
}

// How the copy of the inputs ended: the last copy's end, the input it
// ended in, why out.hex or an input could not be started again, and the
// first failed write of out.hex that the record writer does not hold.
struct InputsEnd {
    CopyEnd end;
    std::size_t input;
    Problem failure;
    int hex_error = 0;    // an errno, or 0
};

// Copies the input on several threads, which write out.hex's lines to its
// file themselves: what `output` holds goes to the file first, and `output`
// writes on after their lines. *hex_error keeps the first failed write
// that `output` no longer holds; once it is set, the threads write nothing.
// Returns false where the threads leave the input to the one-thread loop.
bool CopyInThreads(const Options& options, const Input& input, std::uint64_t size, const ParallelPlan& plan,
                   HexRecord* output, OutputFile* hex, MemoryImage* image, Merge* merge, Summary* summary,
                   int* hex_error) {
    if (HexRecordClose(output) != 0 && *hex_error == 0) *hex_error = output->system_error;
    ParallelLines lines{OutputContinue(hex, false), *hex_error, HexLinesGetCr(options)};
    if (lines.stream == nullptr) return false;
    const bool copied = CopyRecordsInParallel(input.opened, size, plan, &lines, image, merge, summary, input.srec.get());
    *hex_error = lines.error;
    // On a stream that is open, only memory can fail.
    if (OpenHexWriter(output, lines.stream, options) != 0) throw std::bad_alloc();
    return copied;
}

// Copies the inputs in order, each on several threads where that can
// serve, into out.hex and the image, counting each in its summary. Where
// the threads leave an input to the one-thread loop, the whole run starts
// again from the first input on one thread; so it does, knowing what each
// input holds, where --overlap=last replaced bytes that out.hex already
// held. `summaries` has one per input. Without out.hex (`output` and `hex`
// null), each input is read once, on one thread, and every record is
// still checked and placed.
InputsEnd CopyInputs(const Options& options, std::vector<Input>* inputs, HexRecord* output, OutputFile* hex,
                     MemoryImage* image, Merge* merge, std::vector<Summary>* summaries) {
    const bool merging = Merging(*merge);
    // Starting again reads every input again, which a pipe cannot give.
    const bool again = std::all_of(inputs->begin(), inputs->end(), InputCanBeReadAgain);
    bool threads = !merging || again;
    // --overlap=last may have to write out.hex again; where it cannot start
    // again (standard output, a pipe), a first run writes nothing and tells
    // what each input holds.
    bool first_look = merging && options.overlap == OverlapPolicy::LAST && hex != nullptr && !OutputRestartable(*hex);
    // Where the run can start again, a merge keeps no copy of the inputs'
    // bytes until an overlap wants it.
    merge->compare = !(merging && again && !first_look && (hex == nullptr || OutputRestartable(*hex)));
    merge->compare_wanted = false;
    int hex_error = 0;
    for (;;) {
        HexRecord* const writing = first_look ? nullptr : output;
        ImageStart(image, RunImageSettings(options));
        MergeStart(merge, *inputs, options.overlap, options.image);
        summaries->assign(inputs->size(), Summary{});
        std::size_t left = inputs->size();  // the input the threads left, if any
        bool compared_again = false;         // or the input whose overlap wants the earlier bytes
        CopyEnd end{0, IMAGE_FAULT_NONE};
        for (std::size_t n = 0; n < inputs->size() && left == inputs->size(); ++n) {
            Input& input = (*inputs)[n];
            if (Problem begun = InputBegin(&input, options.image.strict))
                return {{HEX_RECORD_ERROR, IMAGE_FAULT_NONE}, n, begun, hex_error};
            Summary* summary = CountedSummary(options, n, summaries);
            MergeBeginInput(merge, n, image, writing);
            std::uint64_t size = 0;
            const bool parallel = threads && writing != nullptr;
            const ParallelPlan plan = parallel ? PlanInput(options, input, *hex, &size) : ParallelPlan{0, 1};
            if (plan.threads == 0) {
                end = CopyInput(&input, writing, image, merge, summary);
            } else if (CopyInThreads(options, input, size, plan, output, hex, image,
                                     MergeHoldsStart(merge) ? merge : nullptr, summary, &hex_error)) {
                merge->threaded[n] = 1;
                end = {0, IMAGE_FAULT_NONE};
            } else {
                left = n;
                continue;
            }
            // An overlap wants the earlier inputs' bytes: the run starts again,
            // keeping them, the threads taking what they took.
            if (merge->compare_wanted && !merge->compare) {
                left = n;
                compared_again = true;
                continue;
            }
            if (end.result < 0 && !first_look) return {end, n, {}, hex_error};
            if (end.result < 0) break;  // the run that writes stops at the same fault
            InputEnd(&input);
            if (merging && summary != nullptr) MergeEndInput(merge, SummaryRanges(*summary));
        }
        const bool looked = first_look;
        first_look = false;
        if (left == inputs->size()) {
            if (output == nullptr || !MergeNeedsAhead(*merge)) {
                if (!looked) return {end, inputs->size() - 1, {}, hex_error};
            } else {
                merge->ahead.clear();
                for (const Summary& summary : *summaries) merge->ahead.push_back(SummaryRanges(summary));
            }
            left = inputs->size();
        }
        if (merge->compare_wanted) merge->compare = true;
        if (!compared_again) threads = false;
        // The one-thread loop writes every line again, from the first input.
        if (!looked && output != nullptr) {
            hex_error = 0;
            if (const int error = RestartOutput(output, hex, options); error != 0)
                return {{HEX_RECORD_ERROR, IMAGE_FAULT_NONE}, 0, SystemProblem(OutputName(hex->path), "cannot create", error)};
        }
        // Each input is read again from its start (InputBegin), the one the
        // threads left too: on Windows their reads at an offset move the
        // file's position.
    }
}

void ReportFault(const Options& options, const Input& input, const CopyEnd& end, const Run& run, bool data_on_out,
                 Messages* messages) {
    // Running out of memory is no fault of the file.
    const bool no_memory = end.verdict == IMAGE_FAULT_NO_MEMORY;
    if (!no_memory) ReportBadFile(messages, data_on_out || options.info != InfoFormat::NONE);
    const std::string line = FaultLine(input, end.verdict, *run.image, *run.merge);
    std::fputs((no_memory ? Worded(line) : line).c_str(), messages->err);
    std::fflush(messages->err);  // before out.bin, which may be written to the same file
}

}  // namespace

int Convert(const Options& options, std::FILE* in, Messages* messages) {
    std::FILE* const out = messages->out;
    const std::vector<OutputRequest> requests = RequestedOutputs(options);
    if (const Problem problem = OutputsProblem(requests, out)) return Say(messages, problem);
    const bool data_on_out = OutputsOnStandardOutput(requests, out);
    // As with an output named -, which the options refuse beside --info.
    if (options.info != InfoFormat::NONE && data_on_out)
        return Say(messages, {"--info prints to standard output, where an output goes too; see 'kestrin --help'"});
    // Declared first, so destroyed last: an output not delivered is discarded
    // once its stream is closed.
    OutputList outputs;
    std::vector<Input> inputs;
    if (const Problem problem = OpenInputs(options, &requests, in, out, &inputs)) return Say(messages, problem);
    Run run;
    StartRun(&run, inputs, options);
    if (const Problem problem = OutputListOpen(&outputs, OutputsWritten(requests), {out, messages->err}))
        return Say(messages, problem);
    // The record loop writes the canonical copy's lines as it reads, where there is one.
    Output* const hex = OutputListCanonicalCopy(outputs);
    const auto record = std::make_unique<HexRecord>();
    HexRecord* const output = hex != nullptr ? record.get() : nullptr;
    if (hex != nullptr) {
        const int failed = OpenHexWriter(output, hex->stream, options);
        hex->stream = nullptr;  // the record's now, closed by it
        if (failed != 0) return Say(messages, SystemProblem(OutputName(hex->request.path), "cannot create", failed));
    }

    const InputsEnd copied = CopyInputs(options, &inputs, output, hex != nullptr ? &hex->file : nullptr,
                                        run.image.get(), run.merge.get(), &run.summaries);
    if (copied.failure) return Say(messages, copied.failure);
    // The stamps go just before the start address and end-of-file records;
    // the image of a bad input gets none, which would vouch for the records it misses.
    if (copied.end.result >= 0) {
        if (const Problem problem = ApplyStamps(options, &run, output)) return Say(messages, problem);
    }
    // No stamp written after all: out.hex gets back the input bytes their
    // addresses took from it, which out.bin holds.
    if (run.stamps.empty()) MergeRestoreUnderStamps(*run.merge, run.image.get(), output);
    // out.hex is finished before the fault is told: where it is the file
    // that the messages go to, its lines come first, whole.
    MergeFinish(run.merge.get(), output);
    int closed = 0;
    if (output != nullptr) {
        HexRecordWriteEnd(output);
        closed = HexRecordClose(output) == 0 ? 0 : output->system_error;
    }
    const int hex_error = copied.hex_error != 0 ? copied.hex_error : closed;
    int status = EXIT_OK;
    if (copied.end.result < 0) {
        ReportFault(options, inputs[copied.input], copied.end, run, data_on_out, messages);
        status = EXIT_FAILED;
    }
    InputsClose(&inputs);
    // Over --max-size, out.bin is replaced by an empty file.
    const OutputContent content = RunContent(options, run);
    // An S-record type too small for the addresses: no output is touched.
    if (const Problem problem = SrecProblem(options, content)) {
        OutputListDiscard(&outputs);
        return Say(messages, problem);
    }

    // --no-partial: a bad input, or an image over --max-size, replaces no output.
    const Problem over = OverMaxSize(options, *run.image);
    if (options.no_partial && (status != EXIT_OK || over)) {
        if (over) Say(messages, over);
        OutputListDiscard(&outputs);
        if (options.info != InfoFormat::NONE) PrintSummary(options, inputs, run, messages);
        return EXIT_FAILED;
    }
    // Every output is written before the first is put in place, and the
    // signals that stop a run wait from the first rename to the last: a run
    // stopped leaves every output new or every one as it was.
    std::vector<Problem> problems;
    for (const std::unique_ptr<Output>& delivered : outputs)
        problems.push_back(OutputFinish(delivered.get(), content, delivered.get() == hex ? hex_error : 0));
    HoldSignals();
    for (std::size_t n = 0; n < outputs.size(); ++n) {
        if (!problems[n]) problems[n] = OutputPutInPlace(outputs[n].get());
    }
    ReleaseSignals();
    bool over_said = false;
    for (std::size_t n = 0; n < outputs.size(); ++n) {
        if (over && !over_said && outputs[n]->request.writer->bound_by_max_size && !outputs[n]->request.range) {
            status = Say(messages, over);
            over_said = true;
        }
        if (problems[n]) status = Say(messages, problems[n]);
    }
    if (options.info != InfoFormat::NONE) PrintSummary(options, inputs, run, messages);
    return status;
}
