#include "command/command.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command/check.h"
#include "report/fault_report.h"
#include "sources/inputs.h"
#include "placement/merge.h"
#include "hexrecord/hexrecord.h"
#include "image/memory_image.h"
#include "report/memory_map.h"
#include "command/options.h"
#include "outputs/output_file.h"
#include "threads/parallel_copy.h"
#include "platform/platform_files.h"
#include "text/numbers.h"
#include "text/quoted_name.h"
#include "command/record_copy.h"
#include "report/summary.h"
#include "platform/system_error.h"

namespace {

constexpr const char* USAGE = "Usage: Kestrin <HEX-File>\n";
constexpr const char* BAD_FILE = "Error in HEX file\n";
constexpr const char* HELP =
    "\n"
    "Checks an Intel HEX file record by record and writes, in the current folder:\n"
    "  out.hex  every accepted record in canonical form, then the end-of-file record\n"
    "  out.bin  the memory image from address 0 to the highest data end, 0xFF in gaps\n"
    "Existing files of these names are replaced.\n"
    "\n"
    "Options may stand before or after the file; -- ends them. A file named - is\n"
    "standard input, an output named - standard output.\n"
    "Several inputs are merged into one image, in order: each starts with no\n"
    "extended address, and data over an earlier input's data, or another start\n"
    "address, is a fault unless --overlap chooses.\n"
    "  -x, --extended   apply extended address records (types 02 and 04): the image\n"
    "                   covers the 32-bit address space, from the lowest data address\n"
    "  --start ADDR     out.bin begins at ADDR (default 0; with -x the lowest data)\n"
    "  --end ADDR       out.bin ends just before ADDR, padded with the fill byte\n"
    "                   (default: the highest data end)\n"
    "  --fill BYTE      the byte where no record put data (default 0xFF)\n"
    "  --max-size SIZE  the largest out.bin written (default 64M)\n"
    "  --hex PATH       the canonical copy (default out.hex)\n"
    "  --bin PATH       the memory image (default out.bin)\n"
    "  --check          read and verify only, writing no file: every fault is\n"
    "                   reported, reading going on at the next record mark\n"
    "  --max-faults N   with --check, show N faults of each input at most, then\n"
    "                   how many more there were (default 20; 0 shows all)\n"
    "  --no-partial     a bad input, or an image over --max-size, creates or\n"
    "                   changes neither output (for build scripts)\n"
    "  --strict         layout and record faults too: text outside records, white\n"
    "                   space inside one, short fields, record types other than\n"
    "                   00 to 05, start address records without 4 data bytes,\n"
    "                   overlaps whose bytes differ\n"
    "  --info[=json|svg]\n"
    "                   after reading, a summary on standard output: records by\n"
    "                   type, data ranges, start address, out.bin's range, size\n"
    "                   and CRC-32, and each input's data; as one JSON object\n"
    "                   with =json, as an SVG memory map with =svg\n"
    "  --binary FILE[@ADDR]\n"
    "                   a raw binary input, its first byte at ADDR (default 0);\n"
    "                   a name with @ in it takes @0 after it\n"
    "  --overlap=first|last\n"
    "                   where inputs' data overlap, keep the earlier or the later\n"
    "                   input's bytes; the same for start addresses\n"
    "  --record-size N  data bytes per record made from a binary (default 16)\n"
    "  -h, --help       show this text\n"
    "  --version        show the name and version\n"
    "Numbers are decimal or 0x hexadecimal, with an optional K, M or G (powers of\n"
    "1024). Without -x, --start and --end lie in 0..0x10000. Data outside the range\n"
    "is left out of out.bin; out.hex still holds every record.\n"
    "\n"
    "Examples:\n"
    "  kestrin -x fw.hex --bin fw.bin              an STM32 image from 0x08000000\n"
    "  kestrin -x --end 0x08200000 fw.hex          only the 2 MiB of internal flash\n"
    "  kestrin -x --end 32K pic18.hex              a PIC18 file without its\n"
    "                                              configuration words at 0x300000\n"
    "  kestrin -x --end 1M nrf52.hex               an nRF52 file without UICR\n"
    "  kestrin fw.hex --bin - | xxd                the image on standard output\n"
    "  kestrin --check --strict fw.hex             every fault, nothing written\n"
    "  kestrin -x --check --info=json fw.hex       the file's ranges, for a script\n"
    "  kestrin -x --check --info=svg fw.hex > map.svg\n"
    "                                              a memory map, for a browser\n"
    "  kestrin -x boot.hex app.hex --binary settings.bin@0x0807C000 --bin all.bin\n"
    "                                              bootloader, application and\n"
    "                                              settings in one image\n"
    "  kestrin -x --binary fw.bin@0x08000000 --hex fw.hex --bin /dev/null\n"
    "                                              a binary made into HEX\n"
    "\n"
    "A bad file prints \"Error in HEX file\" (on standard error when an output is\n"
    "standard output, or with --info), and on standard error where and why:\n"
    "  PATH:LINE:COLUMN: REASON\n"
    "The records before the fault are still written, unless --no-partial.\n"
    "\n"
    "Exit status: 0 when every input converted; 1 for a bad HEX file, a missing\n"
    "argument, an option error, an image over --max-size, or a file that cannot\n"
    "be read or written.\n";

// How an output is named in messages.
std::string OutputName(const std::string& path) {
    return IsStandardStream(path) ? "standard output" : QuotedName(path);
}

std::string SystemReason(int error) { return std::strerror(error); }

// errno of the first failed write to standard output in this run: once a
// flush has failed, the stream keeps only its error flag.
int standard_output_error = 0;

// Keeps errno as the reason, when a write to standard output has `failed`
// and none failed before.
void NoteStandardOutput(bool failed) {
    if (failed && standard_output_error == 0) standard_output_error = LastSystemError();
}

// Why the input must not be opened, or an empty text when it may be.
// `converting`: the outputs are about to be written.
std::string InputProblem(const Options& options, const InputArgument& input, std::FILE* in, std::FILE* out,
                         bool converting) {
    namespace fs = std::filesystem;
    const bool standard = IsStandardStream(input.path);
    if (!standard) {
        std::error_code ignored;
        const fs::file_status status = fs::status(PathFromUtf8(input.path), ignored);
        if (!fs::exists(status)) return {};  // opening it tells why
        if (fs::is_directory(status)) return SystemReason(EISDIR);
    }
    if (!converting) return {};
    // Creating the outputs would truncate the input before it is read; an
    // output on standard output into the input would feed the reader its own lines.
    for (const std::string& output : {options.hex_path, options.bin_path}) {
        if (IsStandardStream(output)) {
            const bool same = standard ? IsSameOpenFile(in, out) : IsSameFile(out, input.path.c_str());
            if (same && IsRegularStream(out)) return "is the same file as standard output, which would be written";
            continue;
        }
        std::error_code ignored;
        const bool same = standard ? IsSameFile(in, output.c_str())
                                   : fs::equivalent(PathFromUtf8(input.path), PathFromUtf8(output), ignored);
        if (same) return "is the same file as " + OutputName(output) + ", which would be overwritten";
    }
    return {};
}

// Why a binary input's bytes do not fit the mode's addresses, or an empty text.
std::string BinaryProblem(const Options& options, const Input& input) {
    const std::uint64_t limit = options.image.extended ? IMAGE_ADDRESS_SPACE : IMAGE_WINDOW_SIZE;
    if (!input.argument.binary || input.argument.address + input.size <= limit) return {};
    return std::to_string(input.size) + " bytes at " + HexText(input.argument.address) + " run past address " +
           HexText(limit - 1, 1) + (options.image.extended ? "" : " (--extended converts the whole address space)");
}

// The image as this run needs it: out.bin is refused over --max-size, so
// the image keeps no page past it, and a check keeps pages only for the
// summary's CRC-32.
ImageSettings RunImageSettings(const Options& options) {
    ImageSettings settings = options.image;
    settings.max_size = options.max_size;
    settings.keep_bytes = !options.check || options.info != InfoFormat::NONE;
    return settings;
}

// Opens every input, in order. Returns why one cannot be, or an empty text.
// `converting`: the outputs are about to be written, and must not be an input.
std::string OpenInputs(const Options& options, bool converting, std::FILE* in, std::FILE* out,
                       std::vector<Input>* inputs) {
    inputs->resize(options.inputs.size());
    for (std::size_t n = 0; n < inputs->size(); ++n) {
        const InputArgument& named = options.inputs[n];
        Input& input = (*inputs)[n];
        std::string problem = InputProblem(options, named, in, out, converting);
        if (problem.empty()) {
            // --overlap=last may read every input twice: standard input is kept in memory.
            const bool keep = options.overlap == OverlapPolicy::LAST && options.inputs.size() > 1;
            if (const int error = InputOpen(&input, named, options.record_size, options.image.strict, keep, in);
                error != 0)
                problem = SystemReason(error);
        }
        if (problem.empty()) problem = BinaryProblem(options, input);
        if (!problem.empty()) return InputName(named) + ": " + problem;
    }
    return {};
}

// Starts out.hex again from its first line. Returns 0, or the errno of the failure.
int RestartOutput(HexRecord* output, OutputFile* hex) {
    HexRecordClose(output);
    errno = 0;
    return HexRecordOpenWriteStream(output, OutputRestart(hex, false)) == 0 ? 0 : LastSystemError();
}

// How the input may be copied on several threads: a plan without workers
// where one thread must copy it. *size is the input's size.
ParallelPlan PlanInput(const Options& options, const Input& input, const OutputFile& hex, std::uint64_t* size) {
    // The strict rules name records by line, and the summary of a single
    // input wants each record's start address: those run on one thread.
    const bool one_thread = options.image.strict || (options.info != InfoFormat::NONE && options.inputs.size() == 1);
    if (one_thread || input.argument.binary || input.opened == nullptr || IsStandardStream(hex.path)) return {0, 1};
    // The threads read the file opened for the input. Starting again
    // rewrites out.hex from its first line, which only its temporary file
    // can: a device, a pipe or standard output would get the lines twice.
    const bool files = RegularFileSize(input.opened, size) && OutputRestartable(hex);
    return PlanParallelCopy(files ? *size : 0);
}

// Where input `n`'s records are counted: for --info, and in a merge for
// the inputs after it, which its data must not overlap; else null.
Summary* CountedSummary(const Options& options, std::size_t n, std::vector<Summary>* summaries) {
    // --overlap=last may need what every input holds to write out.hex again.
    const bool counted = options.info != InfoFormat::NONE || n + 1 < summaries->size() ||
                         (options.overlap == OverlapPolicy::LAST && summaries->size() > 1);
    return counted ? &(*summaries)[n] : nullptr;
}

// How the copy of the inputs ended: the last copy's end, the input it
// ended in, why out.hex or an input could not be started again, and the
// first failed write of out.hex that the record writer does not hold.
struct InputsEnd {
    CopyEnd end;
    std::size_t input;
    std::string failure;  // a message without "kestrin: ", or empty
    int hex_error = 0;    // an errno, or 0
};

// Copies the input on several threads, which write out.hex's lines to its
// file themselves: what `output` holds goes to the file first, and `output`
// writes on after their lines. *hex_error keeps the first failed write
// that `output` no longer holds; once it is set, the threads write nothing.
// Returns false where the threads leave the input to the one-thread loop.
bool CopyInThreads(const Input& input, std::uint64_t size, const ParallelPlan& plan, HexRecord* output,
                   OutputFile* hex, MemoryImage* image, Merge* merge, Summary* summary, int* hex_error) {
    if (HexRecordClose(output) != 0 && *hex_error == 0) *hex_error = output->system_error;
    ParallelLines lines{OutputContinue(hex, false), *hex_error};
    if (lines.stream == nullptr) return false;
    const bool copied = CopyRecordsInParallel(input.opened, size, plan, &lines, image, merge, summary);
    *hex_error = lines.error;
    // On a stream that is open, only memory can fail.
    if (HexRecordOpenWriteStream(output, lines.stream) != 0) throw std::bad_alloc();
    return copied;
}

// Copies the inputs in order, each on several threads where that can
// serve, into out.hex and the image, counting each in its summary. Where
// the threads leave an input to the one-thread loop, the whole run starts
// again from the first input on one thread; so it does, knowing what each
// input holds, where --overlap=last replaced bytes that out.hex already
// held. `summaries` has one per input.
InputsEnd CopyInputs(const Options& options, std::vector<Input>* inputs, HexRecord* output, OutputFile* hex,
                     MemoryImage* image, Merge* merge, std::vector<Summary>* summaries) {
    const bool merging = Merging(*merge);
    // Starting again reads every input again, which a pipe cannot give.
    const bool again = std::all_of(inputs->begin(), inputs->end(), InputCanBeReadAgain);
    bool threads = !merging || again;
    // --overlap=last may have to write out.hex again; where it cannot start
    // again (standard output, a pipe), a first run writes nothing and tells
    // what each input holds.
    bool first_look = merging && options.overlap == OverlapPolicy::LAST && !OutputRestartable(*hex);
    int hex_error = 0;
    for (;;) {
        HexRecord* const writing = first_look ? nullptr : output;
        ImageStart(image, RunImageSettings(options));
        MergeStart(merge, *inputs, options.overlap, options.image);
        summaries->assign(inputs->size(), Summary{});
        std::size_t left = inputs->size();  // the input the threads left, if any
        CopyEnd end{0, IMAGE_FAULT_NONE};
        for (std::size_t n = 0; n < inputs->size() && left == inputs->size(); ++n) {
            Input& input = (*inputs)[n];
            Summary* summary = CountedSummary(options, n, summaries);
            MergeBeginInput(merge, n, image, writing);
            std::uint64_t size = 0;
            const bool parallel = threads && writing != nullptr;
            const ParallelPlan plan = parallel ? PlanInput(options, input, *hex, &size) : ParallelPlan{0, 1};
            if (plan.threads == 0) {
                end = CopyInput(&input, writing, image, merge, summary);
            } else if (CopyInThreads(input, size, plan, output, hex, image, merging ? merge : nullptr, summary,
                                     &hex_error)) {
                merge->threaded[n] = 1;
                end = {0, IMAGE_FAULT_NONE};
            } else {
                left = n;
                continue;
            }
            if (end.result < 0 && writing != nullptr) return {end, n, {}, hex_error};
            if (end.result < 0) break;  // the run that writes stops at the same fault
            if (merging && summary != nullptr) MergeEndInput(merge, SummaryRanges(*summary));
        }
        const bool looked = first_look;
        first_look = false;
        if (left == inputs->size()) {
            if (!MergeNeedsAhead(*merge)) {
                if (!looked) return {end, inputs->size() - 1, {}, hex_error};
            } else {
                merge->ahead.clear();
                for (const Summary& summary : *summaries) merge->ahead.push_back(SummaryRanges(summary));
            }
            left = inputs->size();
        }
        threads = false;
        // The one-thread loop writes every line again, from the first input.
        if (!looked) {
            hex_error = 0;
            if (const int error = RestartOutput(output, hex); error != 0)
                return {{HEX_RECORD_ERROR, IMAGE_FAULT_NONE}, 0,
                        OutputName(hex->path) + ": cannot create: " + SystemReason(error)};
        }
        for (std::size_t n = 0; n < left; ++n) {
            if (const int error = InputReopen(&(*inputs)[n], options.image.strict); error != 0)
                return {{HEX_RECORD_ERROR, IMAGE_FAULT_NONE}, n, (*inputs)[n].name + ": " + SystemReason(error)};
        }
    }
}

void PrintSummary(const Options& options, const std::vector<Input>& inputs, const std::vector<Summary>& summaries,
                  const Merge& merge, const MemoryImage& image, std::FILE* out);

// Whether out.bin would be larger than --max-size.
bool ImageOverMaxSize(const Options& options, const MemoryImage& image) {
    const ImageRange range = ImageOutputRange(image);
    return range.end - range.start > options.max_size;
}

// Why out.bin is refused over --max-size, or an empty text.
std::string OverMaxSize(const Options& options, const MemoryImage& image) {
    if (!ImageOverMaxSize(options, image)) return {};
    const ImageRange range = ImageOutputRange(image);
    const std::uint64_t size = range.end - range.start;
    return OutputName(options.bin_path) + ": image would span " + RangeText(range) + " (" + ByteCount(size) +
           "), over --max-size " + SizeText(options.max_size) + "; choose a part with --start and --end";
}

// Writes the image's chosen range, unless `over` --max-size, and closes the
// file. Returns 0, or the errno of the failure.
int FinishImage(const MemoryImage& image, bool over, FileHandle bin) {
    int error = over ? 0 : ImageWrite(image, ImageOutputRange(image), bin.get());
    errno = 0;
    if (std::fclose(bin.release()) != 0 && error == 0) error = LastSystemError();
    return error;
}

std::string CannotCreate(const std::string& path, int error) {
    return OutputName(path) + ": cannot create: " + SystemReason(error);
}

// Puts a finished output in place, unless writing it failed with `error`.
// Returns why it is not in place, the earlier file left as it was; or an
// empty text.
std::string Deliver(OutputFile* output, int error) {
    const std::string name = OutputName(output->path);
    if (error != 0) {
        OutputDiscard(output);
        return name + ": write failed: " + SystemReason(error);
    }
    if (const int failed = OutputCommit(output); failed != 0) return name + ": cannot replace: " + SystemReason(failed);
    return {};
}

// Says why the run stops, or fails: "kestrin: " and the problem. Returns EXIT_FAILED.
int Say(std::FILE* err, const std::string& problem) {
    std::fprintf(err, "kestrin: %s\n", problem.c_str());
    return EXIT_FAILED;
}

// Why the outputs cannot be written as named, or an empty text.
std::string OutputsProblem(const Options& options, std::FILE* out) {
    if (!OutputsCollide(options.hex_path, options.bin_path, out)) return {};
    const std::string both = IsStandardStream(options.hex_path) && IsStandardStream(options.bin_path)
                                 ? "--hex and --bin are both standard output"
                                 : OutputName(options.hex_path) + " and " + OutputName(options.bin_path) +
                                       " are the same file";
    return both + "; name two different outputs with --hex and --bin";
}

// Whether a conversion writes an output to standard output: one named -, or
// one that is the file standard output writes (/dev/stdout, /dev/fd/1). A
// check writes none.
bool OutputsOnStandardOutput(const Options& options, std::FILE* out) {
    if (options.check) return false;
    for (const std::string& path : {options.hex_path, options.bin_path}) {
        if (IsStandardStream(path) || IsSameFile(out, path.c_str())) return true;
    }
    return false;
}

// Where "Error in HEX file" goes: standard output, unless data goes there
// (an output on standard output, or the summary).
std::FILE* MessageStream(const Options& options, std::FILE* out, std::FILE* err) {
    const bool data = OutputsOnStandardOutput(options, out) || options.info != InfoFormat::NONE;
    return data ? err : out;
}

void ReportBadFile(const Options& options, std::FILE* out, std::FILE* err) {
    std::FILE* message = MessageStream(options, out, err);
    std::fputs(BAD_FILE, message);
    errno = 0;
    NoteStandardOutput(std::fflush(message) != 0 && message == out);
}

void ReportFault(const Options& options, const Input& input, const CopyEnd& end, const MemoryImage& image,
                 const Merge& merge, std::FILE* out, std::FILE* err) {
    // Running out of memory is no fault of the file.
    const bool no_memory = end.verdict == IMAGE_FAULT_NO_MEMORY;
    if (!no_memory) ReportBadFile(options, out, err);
    std::fprintf(err, "%s%s", no_memory ? "kestrin: " : "", FaultLine(input, end.verdict, image, merge).c_str());
    std::fflush(err);  // before out.bin, which may be written to the same file
}

// The image and the merge's state, on the heap.
struct Run {
    std::unique_ptr<MemoryImage> image = std::make_unique<MemoryImage>();
    std::unique_ptr<Merge> merge = std::make_unique<Merge>();
    std::vector<Summary> summaries;
};

void StartRun(Run* run, const std::vector<Input>& inputs, const Options& options) {
    MergeStart(run->merge.get(), inputs, options.overlap, options.image);
    ImageStart(run->image.get(), RunImageSettings(options));
    run->summaries.assign(inputs.size(), Summary{});
}

int Convert(const Options& options, std::FILE* in, std::FILE* out, std::FILE* err) {
    if (const std::string problem = OutputsProblem(options, out); !problem.empty()) return Say(err, problem);
    // As with an output named -, which the options refuse beside --info.
    if (options.info != InfoFormat::NONE && OutputsOnStandardOutput(options, out))
        return Say(err, "--info prints to standard output, where an output goes too; see 'kestrin --help'");
    // Declared first, so destroyed last: an output not delivered is discarded
    // once its stream is closed.
    OutputFile hex_file;
    OutputFile bin_file;
    std::vector<Input> inputs;
    if (const std::string problem = OpenInputs(options, true, in, out, &inputs); !problem.empty())
        return Say(err, problem);
    Run run;
    StartRun(&run, inputs, options);
    const auto output = std::make_unique<HexRecord>();
    const StandardStreams standard{out, err};
    if (HexRecordOpenWriteStream(output.get(), OutputOpen(&hex_file, options.hex_path, standard, false)) != 0)
        return Say(err, CannotCreate(options.hex_path, errno));
    FileHandle bin(OutputOpen(&bin_file, options.bin_path, standard, true));
    if (!bin) return Say(err, CannotCreate(options.bin_path, errno));

    const InputsEnd copied =
        CopyInputs(options, &inputs, output.get(), &hex_file, run.image.get(), run.merge.get(), &run.summaries);
    if (!copied.failure.empty()) return Say(err, copied.failure);
    // out.hex is finished before the fault is told: where it is the file
    // that the messages go to, its lines come first, whole.
    MergeFinish(run.merge.get(), output.get());
    HexRecordWriteEnd(output.get());
    const int closed = HexRecordClose(output.get()) == 0 ? 0 : output->system_error;
    const int hex_error = copied.hex_error != 0 ? copied.hex_error : closed;
    int status = EXIT_OK;
    if (copied.end.result < 0) {
        ReportFault(options, inputs[copied.input], copied.end, *run.image, *run.merge, out, err);
        status = EXIT_FAILED;
    }
    for (Input& input : inputs) InputClose(&input);

    // --no-partial: a bad input, or an image over --max-size, replaces neither output.
    const std::string over = OverMaxSize(options, *run.image);
    if (options.no_partial && (status != EXIT_OK || !over.empty())) {
        if (!over.empty()) Say(err, over);
        std::fclose(bin.release());
        OutputDiscard(&hex_file);
        OutputDiscard(&bin_file);
        if (options.info != InfoFormat::NONE) PrintSummary(options, inputs, run.summaries, *run.merge, *run.image, out);
        return EXIT_FAILED;
    }
    if (const std::string problem = Deliver(&hex_file, hex_error); !problem.empty()) status = Say(err, problem);
    // Over --max-size, out.bin is replaced by an empty file.
    if (!over.empty()) status = Say(err, over);
    const int bin_error = FinishImage(*run.image, !over.empty(), std::move(bin));
    if (const std::string problem = Deliver(&bin_file, bin_error); !problem.empty()) status = Say(err, problem);
    if (options.info != InfoFormat::NONE) PrintSummary(options, inputs, run.summaries, *run.merge, *run.image, out);
    return status;
}

// Reads and verifies the inputs, writing nothing: --check.
int Check(const Options& options, std::FILE* in, std::FILE* out, std::FILE* err) {
    std::vector<Input> inputs;
    if (const std::string problem = OpenInputs(options, false, in, out, &inputs); !problem.empty())
        return Say(err, problem);
    Run run;
    StartRun(&run, inputs, options);
    Merge* merge = run.merge.get();
    std::uint64_t faults = 0;
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        Summary* summary = CountedSummary(options, n, &run.summaries);
        MergeBeginInput(merge, n, run.image.get(), nullptr);
        faults += CheckRecords(&inputs[n], run.image.get(), merge, summary, options.max_faults, err);
        if (Merging(*merge) && summary != nullptr) MergeEndInput(merge, SummaryRanges(*summary));
    }
    if (options.info != InfoFormat::NONE) PrintSummary(options, inputs, run.summaries, *merge, *run.image, out);
    if (faults != 0) ReportBadFile(options, out, err);
    // As the conversion would, a check refuses an image over --max-size.
    const std::string over = OverMaxSize(options, *run.image);
    if (!over.empty()) return Say(err, over);
    return faults == 0 ? EXIT_OK : EXIT_FAILED;
}

// --info: the summary, with the range, size and CRC-32 of out.bin as it is
// written (over --max-size, the range it would span and no CRC-32); of
// several inputs, their union and each one's own data.
void PrintSummary(const Options& options, const std::vector<Input>& inputs, const std::vector<Summary>& summaries,
                  const Merge& merge, const MemoryImage& image, std::FILE* out) {
    ImageRange range = ImageOutputRange(image);
    // Over --max-size, out.bin is not written: its span, but no CRC-32.
    std::optional<std::uint32_t> crc;
    if (!ImageOverMaxSize(options, image)) {
        std::uint32_t sum = 0;
        ImageVisit(image, range, [&sum](const std::uint8_t* bytes, std::size_t count) {
            sum = Crc32(sum, bytes, count);
            return 0;
        });
        crc = sum;
    }
    Summary total;
    std::vector<InputSummary> each;
    if (Merging(merge)) {
        for (std::size_t n = 0; n < inputs.size(); ++n) {
            SummaryAdd(&total, summaries[n]);
            each.push_back({inputs[n].argument.path, &summaries[n]});
        }
        // The start address that out.hex holds.
        total.start_address.reset();
        if (merge.start_held) SummarySetStart(&total, FieldsOf(merge.start));
    } else {
        total = summaries.front();
    }
    std::string text;
    if (options.info == InfoFormat::SVG) {
        MapSettings settings{range, crc, options.image.fill, std::nullopt, options.overlap};
        if (!options.image.extended) settings.window_base = image.data_base;
        // The map's title names a single input too.
        if (each.empty()) each.push_back({inputs.front().argument.path, &total});
        text = MemoryMapSvg(total, settings, each);
    } else if (options.info == InfoFormat::JSON) {
        text = SummaryJson(total, range, crc, each);
    } else {
        text = SummaryText(total, range, crc, each);
    }
    errno = 0;
    NoteStandardOutput(std::fputs(text.c_str(), out) == EOF);
}

// Whatever went to standard output must have reached it.
int CheckStandardOutput(std::FILE* out, std::FILE* err, int status) {
    errno = 0;
    NoteStandardOutput(std::fflush(out) != 0);
    if (std::ferror(out) == 0) return status;
    std::fprintf(err, "kestrin: standard output: write failed: %s\n",
                 SystemReason(standard_output_error != 0 ? standard_output_error : EIO).c_str());
    return EXIT_FAILED;
}

// The run for these options. Returns the exit status.
int RunOptions(const Options& options, std::FILE* in, std::FILE* out, std::FILE* err) {
    switch (options.action) {
        case OptionsAction::USAGE:
            std::fputs(USAGE, out);
            return EXIT_FAILED;
        case OptionsAction::HELP:
            // The text is longer than the stream's buffer: a write can fail before the last flush.
            errno = 0;
            NoteStandardOutput(std::fputs(USAGE, out) == EOF || std::fputs(HELP, out) == EOF);
            return EXIT_OK;
        case OptionsAction::VERSION:
            std::fprintf(out, "kestrin %s\n", KESTRIN_VERSION);
            return EXIT_OK;
        case OptionsAction::ERROR:
            std::fprintf(err, "%s\n", options.error.c_str());
            return EXIT_FAILED;
        case OptionsAction::CONVERT:
            return options.check ? Check(options, in, out, err) : Convert(options, in, out, err);
    }
    return EXIT_FAILED;
}

}  // namespace


int RunKestrin(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err) {
    standard_output_error = 0;
    int status = EXIT_FAILED;
    // Memory is the one failure that comes as an exception, from anywhere
    // below: the outputs not delivered are discarded on the way here.
    try {
        status = RunOptions(ParseOptions(argc, argv), in, out, err);
    } catch (const std::bad_alloc&) {
        std::fprintf(err, "kestrin: %s\n", std::strerror(ENOMEM));  // allocating nothing
    }
    return CheckStandardOutput(out, err, status);
}
