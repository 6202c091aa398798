#include "command.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "check.h"
#include "fault_report.h"
#include "hexrecord/hexrecord.h"
#include "memory_image.h"
#include "options.h"
#include "output_file.h"
#include "parallel_copy.h"
#include "platform_files.h"
#include "record_copy.h"
#include "summary.h"
#include "system_error.h"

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
    "  --strict         layout and record faults too: text outside records, white\n"
    "                   space inside one, short fields, record types other than\n"
    "                   00 to 05, start address records without 4 data bytes,\n"
    "                   overlaps whose bytes differ\n"
    "  --info[=json]    after reading, a summary on standard output: records by\n"
    "                   type, data ranges, start address, out.bin's range, size\n"
    "                   and CRC-32; as one JSON object with =json\n"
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
    "\n"
    "A bad file prints \"Error in HEX file\" (on standard error when an output is\n"
    "standard output, or with --info), and on standard error where and why:\n"
    "  PATH:LINE:COLUMN: REASON\n"
    "The records before the fault are still written.\n"
    "\n"
    "Exit status: 0 when the whole file converted; 1 for a bad HEX file, a missing\n"
    "argument, an option error, an image over --max-size, or a file that cannot\n"
    "be read or written.\n";

// How the input is named in messages, when it is standard input.
constexpr const char* STANDARD_INPUT_NAME = "<stdin>";

// How an output is named in messages.
std::string OutputName(const std::string& path) { return IsStandardStream(path) ? "standard output" : path; }

std::string SystemReason(int error) { return std::strerror(error); }

// Why the input must not be opened, or an empty text when it may be.
// `converting`: the outputs are about to be written.
std::string InputProblem(const Options& options, std::FILE* in, std::FILE* out, bool converting) {
    namespace fs = std::filesystem;
    const bool standard = IsStandardStream(options.input);
    if (!standard) {
        std::error_code ignored;
        const fs::file_status status = fs::status(PathFromUtf8(options.input), ignored);
        if (!fs::exists(status)) return {};  // opening it tells why
        if (fs::is_directory(status)) return SystemReason(EISDIR);
    }
    if (!converting) return {};
    // Creating the outputs would truncate the input before it is read; an
    // output on standard output into the input would feed the reader its own lines.
    for (const std::string& output : {options.hex_path, options.bin_path}) {
        if (IsStandardStream(output)) {
            const bool same = standard ? IsSameOpenFile(in, out) : IsSameFile(out, options.input.c_str());
            if (same && IsRegularStream(out)) return "is the same file as standard output, which would be written";
            continue;
        }
        std::error_code ignored;
        const bool same = standard ? IsSameFile(in, output.c_str())
                                   : fs::equivalent(PathFromUtf8(options.input), PathFromUtf8(output), ignored);
        if (same) return "is the same file as " + output + ", which would be overwritten";
    }
    return {};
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

// Copies the records with CopyRecordsInParallel where that can serve, and
// starts again with the one-thread loop where it does not copy them.
// *rewrite_failed tells that out.hex could not be started again for that.
CopyEnd Copy(const Options& options, HexRecord* input, HexRecord* output, const OutputFile& hex, MemoryImage* image,
             Summary* summary, bool* rewrite_failed) {
    namespace fs = std::filesystem;
    ImageStart(image, RunImageSettings(options));
    // The strict rules name records by line, and the summary wants each
    // record's addresses: those run on one thread.
    if (options.image.strict || summary != nullptr) return CopyRecords(input, output, image, summary);
    // Workers read the file opened here. Starting again rewrites out.hex
    // from its first line: a device or a pipe behind it would get the lines twice.
    std::error_code unknown;
    const bool files = !IsStandardStream(options.input) && fs::is_regular_file(PathFromUtf8(options.input), unknown) &&
                       !IsStandardStream(hex.path) && fs::is_regular_file(PathFromUtf8(OutputWritten(hex)), unknown);
    const std::uintmax_t size = files ? fs::file_size(PathFromUtf8(options.input), unknown) : 0;
    const ParallelPlan plan = PlanParallelCopy(unknown ? 0 : size);
    if (plan.workers == 0) return CopyRecords(input, output, image);
    if (CopyRecordsInParallel(input->stream, size, plan, output, image))
        return {0, IMAGE_FAULT_NONE};
    HexRecordClose(output);  // the one-thread loop writes every line again
    if (HexRecordOpenWrite(output, OutputWritten(hex).c_str()) != 0) {
        *rewrite_failed = true;
        return {HEX_RECORD_ERROR, IMAGE_FAULT_NONE};
    }
    ImageStart(image, RunImageSettings(options));
    return CopyRecords(input, output, image);
}

void PrintSummary(const Options& options, const Summary& summary, const MemoryImage& image, std::FILE* out);

// Closes a file at the end of its scope.
struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, CloseFile>;

// Writes the image's chosen range, unless it is larger than --max-size, and
// closes the file. Returns 0, -1 after the size message, or the errno of
// a failed write.
int FinishImage(const Options& options, const MemoryImage& image, FileHandle bin, std::FILE* err) {
    const ImageRange range = ImageOutputRange(image);
    const std::uint64_t size = range.end - range.start;
    int error = 0;
    if (size > options.max_size) {
        std::fprintf(err,
                     "kestrin: %s: image would span 0x%08llX-0x%08llX (%llu bytes), over --max-size %s; "
                     "choose a part with --start and --end\n",
                     OutputName(options.bin_path).c_str(), static_cast<unsigned long long>(range.start),
                     static_cast<unsigned long long>(range.end), static_cast<unsigned long long>(size),
                     SizeText(options.max_size).c_str());
        error = -1;
    } else {
        error = ImageWrite(image, range, bin.get());
    }
    errno = 0;
    if (std::fclose(bin.release()) != 0 && error == 0) error = LastSystemError();
    return error;
}

void ReportCannotCreate(const std::string& path, int error, std::FILE* err) {
    std::fprintf(err, "kestrin: %s: cannot create: %s\n", OutputName(path).c_str(), SystemReason(error).c_str());
}

// Puts a finished output in place. A write failure (`error` > 0) or a
// failed rename is reported, and leaves the earlier file as it was.
// Returns false after a message.
bool Deliver(OutputFile* output, int error, std::FILE* err) {
    const std::string name = OutputName(output->path);
    if (error > 0) {
        OutputDiscard(output);
        std::fprintf(err, "kestrin: %s: write failed: %s\n", name.c_str(), SystemReason(error).c_str());
        return false;
    }
    if (const int failed = OutputCommit(output); failed != 0) {
        std::fprintf(err, "kestrin: %s: cannot replace: %s\n", name.c_str(), SystemReason(failed).c_str());
        return false;
    }
    return error == 0;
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

// A record whose file is closed when it goes out of scope; closing it
// again before then does no harm.
struct CloseRecord {
    void operator()(HexRecord* record) const {
        HexRecordClose(record);
        delete record;
    }
};
using RecordHandle = std::unique_ptr<HexRecord, CloseRecord>;

// The records carry 64 KiB buffers each: on the heap, and null without memory.
RecordHandle NewRecord() { return RecordHandle(new (std::nothrow) HexRecord); }

// Where "Error in HEX file" goes: standard output, unless data goes there
// (an output named -, or the summary).
std::FILE* MessageStream(const Options& options, std::FILE* out, std::FILE* err) {
    const bool data = IsStandardStream(options.hex_path) || IsStandardStream(options.bin_path) ||
                      options.info != InfoFormat::NONE;
    return data ? err : out;
}

void ReportBadFile(const Options& options, std::FILE* out, std::FILE* err) {
    std::FILE* message = MessageStream(options, out, err);
    std::fputs(BAD_FILE, message);
    std::fflush(message);
}

void ReportFault(const Options& options, const std::string& input_name, const HexRecord& input, const CopyEnd& end,
                 const MemoryImage& image, std::FILE* out, std::FILE* err) {
    // Running out of memory is no fault of the file.
    const bool no_memory = end.image_fault == IMAGE_FAULT_NO_MEMORY;
    if (!no_memory) ReportBadFile(options, out, err);
    std::fprintf(err, "%s%s", no_memory ? "kestrin: " : "", FaultLine(input_name, input, end.image_fault, image).c_str());
}

// The input, opened for reading with the strict rules where chosen; null
// after a message when it cannot be. `converting`: the outputs are about to
// be written, and must not be the input.
RecordHandle OpenInput(const Options& options, const std::string& input_name, bool converting, std::FILE* in,
                       std::FILE* out, std::FILE* err) {
    if (const std::string problem = InputProblem(options, in, out, converting); !problem.empty()) {
        std::fprintf(err, "kestrin: %s: %s\n", input_name.c_str(), problem.c_str());
        return nullptr;
    }
    RecordHandle input = NewRecord();
    if (!input) {
        std::fprintf(err, "kestrin: %s\n", SystemReason(ENOMEM).c_str());
        return nullptr;
    }
    const int opened = IsStandardStream(options.input)
                           ? HexRecordOpenReadStream(input.get(), DuplicateStream(in, "rb"))
                           : HexRecordOpenRead(input.get(), options.input.c_str());
    if (opened != 0) {
        std::fprintf(err, "kestrin: %s: %s\n", input_name.c_str(), SystemReason(errno).c_str());
        return nullptr;
    }
    HexRecordSetStrict(input.get(), options.image.strict);
    return input;
}

int Convert(const Options& options, std::FILE* in, std::FILE* out, std::FILE* err) {
    const std::string input_name = IsStandardStream(options.input) ? STANDARD_INPUT_NAME : options.input;
    if (const std::string problem = OutputsProblem(options, out); !problem.empty()) {
        std::fprintf(err, "kestrin: %s\n", problem.c_str());
        return EXIT_FAILED;
    }
    // Declared first, so destroyed last: an output not delivered is discarded
    // once its stream is closed.
    OutputFile hex_file;
    OutputFile bin_file;
    const RecordHandle input = OpenInput(options, input_name, true, in, out, err);
    if (!input) return EXIT_FAILED;
    const RecordHandle output = NewRecord();
    const auto image = std::unique_ptr<MemoryImage>(new (std::nothrow) MemoryImage);
    if (!output || !image) {
        std::fprintf(err, "kestrin: %s\n", SystemReason(ENOMEM).c_str());
        return EXIT_FAILED;
    }
    if (HexRecordOpenWriteStream(output.get(), OutputOpen(&hex_file, options.hex_path, out, false)) != 0) {
        ReportCannotCreate(options.hex_path, errno, err);
        return EXIT_FAILED;
    }
    FileHandle bin(OutputOpen(&bin_file, options.bin_path, out, true));
    if (!bin) {
        ReportCannotCreate(options.bin_path, errno, err);
        return EXIT_FAILED;
    }
    for (const auto& [file, stream] : {std::pair{&hex_file, output->stream}, std::pair{&bin_file, bin.get()}}) {
        if (const int error = OutputBegin(file, stream); error != 0) {
            ReportCannotCreate(file->path, error, err);
            return EXIT_FAILED;
        }
    }

    bool rewrite_failed = false;
    Summary summary;
    const CopyEnd end = Copy(options, input.get(), output.get(), hex_file, image.get(),
                             options.info != InfoFormat::NONE ? &summary : nullptr, &rewrite_failed);
    if (rewrite_failed) {
        ReportCannotCreate(options.hex_path, errno, err);
        return EXIT_FAILED;
    }
    int status = EXIT_OK;
    if (end.result < 0) {
        ReportFault(options, input_name, *input, end, *image, out, err);
        status = EXIT_FAILED;
    }
    HexRecordClose(input.get());

    HexRecordWriteEnd(output.get());
    const int hex_error = HexRecordClose(output.get()) == 0 ? 0 : output->system_error;
    if (!Deliver(&hex_file, hex_error, err)) status = EXIT_FAILED;
    if (!Deliver(&bin_file, FinishImage(options, *image, std::move(bin), err), err)) status = EXIT_FAILED;
    if (options.info != InfoFormat::NONE) PrintSummary(options, summary, *image, out);
    return status;
}

// Reads and verifies the file, writing nothing: --check.
int Check(const Options& options, std::FILE* in, std::FILE* out, std::FILE* err) {
    const std::string input_name = IsStandardStream(options.input) ? STANDARD_INPUT_NAME : options.input;
    const RecordHandle input = OpenInput(options, input_name, false, in, out, err);
    if (!input) return EXIT_FAILED;
    const auto image = std::unique_ptr<MemoryImage>(new (std::nothrow) MemoryImage);
    if (!image) {
        std::fprintf(err, "kestrin: %s\n", SystemReason(ENOMEM).c_str());
        return EXIT_FAILED;
    }
    ImageStart(image.get(), RunImageSettings(options));
    Summary summary;
    const std::uint64_t faults =
        CheckRecords(input.get(), image.get(), options.info != InfoFormat::NONE ? &summary : nullptr, input_name, err);
    if (options.info != InfoFormat::NONE) PrintSummary(options, summary, *image, out);
    if (faults == 0) return EXIT_OK;
    ReportBadFile(options, out, err);
    return EXIT_FAILED;
}

// --info: the summary, with the range, size and CRC-32 of out.bin as it is
// written (empty over --max-size).
void PrintSummary(const Options& options, const Summary& summary, const MemoryImage& image, std::FILE* out) {
    ImageRange range = ImageOutputRange(image);
    if (range.end - range.start > options.max_size) range.end = range.start;
    std::uint32_t crc = 0;
    ImageVisit(image, range, [&crc](const std::uint8_t* bytes, std::size_t count) {
        crc = Crc32(crc, bytes, count);
        return 0;
    });
    const std::string text =
        options.info == InfoFormat::JSON ? SummaryJson(summary, range, crc) : SummaryText(summary, range, crc);
    std::fputs(text.c_str(), out);
}

// Whatever went to standard output must have reached it.
int CheckStandardOutput(std::FILE* out, std::FILE* err, int status) {
    errno = 0;
    if (std::fflush(out) == 0 && std::ferror(out) == 0) return status;
    std::fprintf(err, "kestrin: standard output: write failed: %s\n", SystemReason(LastSystemError()).c_str());
    return EXIT_FAILED;
}

}  // namespace

int RunKestrin(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err) {
    const Options options = ParseOptions(argc, argv);
    int status = EXIT_FAILED;
    switch (options.action) {
        case OptionsAction::USAGE:
            std::fputs(USAGE, out);
            break;
        case OptionsAction::HELP:
            std::fputs(USAGE, out);
            std::fputs(HELP, out);
            status = EXIT_OK;
            break;
        case OptionsAction::VERSION:
            std::fprintf(out, "kestrin %s\n", KESTRIN_VERSION);
            status = EXIT_OK;
            break;
        case OptionsAction::ERROR:
            std::fprintf(err, "%s\n", options.error.c_str());
            break;
        case OptionsAction::CONVERT:
            status = options.check ? Check(options, in, out, err) : Convert(options, in, out, err);
            break;
    }
    return CheckStandardOutput(out, err, status);
}
