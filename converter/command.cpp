#include "command.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "hexrecord/hexrecord.h"
#include "memory_image.h"
#include "parallel_copy.h"
#include "record_copy.h"

namespace {

constexpr const char* OUT_HEX = "out.hex";
constexpr const char* OUT_BIN = "out.bin";

constexpr const char* USAGE = "Usage: Kestrin <HEX-File>\n";
constexpr const char* BAD_FILE = "Error in HEX file\n";
constexpr const char* HELP =
    "\n"
    "Checks an Intel HEX file record by record and writes, in the current folder:\n"
    "  out.hex  every accepted record in canonical form, then the end-of-file record\n"
    "  out.bin  the memory image from address 0 to the highest data end, 0xFF in gaps\n"
    "Existing files of these names are replaced.\n"
    "\n"
    "A bad file prints \"Error in HEX file\", and on standard error where and why:\n"
    "  PATH:LINE:COLUMN: REASON\n"
    "The records before the fault are still written.\n"
    "\n"
    "Exit status: 0 when the whole file converted; 1 for a bad HEX file, a missing\n"
    "argument, or a file that cannot be read or written.\n"
    "\n"
    "  -h, --help   show this text\n"
    "  --version    show the name and version\n";

std::string SystemReason(int error) { return std::strerror(error); }

// Why the input must not be opened, or an empty text when it may be.
std::string InputProblem(const char* path) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    const fs::file_status status = fs::status(path, ignored);
    if (!fs::exists(status)) return {};  // opening it tells why
    if (fs::is_directory(status)) return SystemReason(EISDIR);
    if (!fs::is_regular_file(status)) return "not a regular file";
    // Creating the outputs would truncate the input before it is read.
    for (const char* output : {OUT_HEX, OUT_BIN}) {
        if (fs::equivalent(path, output, ignored))
            return std::string("is the same file as ") + output + ", which would be overwritten";
    }
    return {};
}

std::string FaultReason(const HexRecord& input, const MemoryImage& image) {
    std::string reason = HexRecordFaultText(input.fault);
    char detail[96] = "";
    switch (input.fault) {
        case HEX_RECORD_FAULT_CHECKSUM:
            std::snprintf(detail, sizeof detail, ": record says %02X, computed %02X", input.checksum,
                          HexRecordChecksum(&input));
            break;
        case HEX_RECORD_FAULT_SECOND_WINDOW:
            std::snprintf(detail, sizeof detail, ": base 0x%08lX, earlier data under 0x%08lX",
                          static_cast<unsigned long>(image.base), static_cast<unsigned long>(image.data_base));
            break;
        case HEX_RECORD_FAULT_READ_ERROR:
            std::snprintf(detail, sizeof detail, ": %s", std::strerror(input.system_error));
            break;
        default:
            break;
    }
    return reason + detail;
}

// Writes the image's bytes up to its length and closes the file. Returns 0,
// or the errno of the first failure.
int WriteImage(std::FILE* bin, const MemoryImage& image) {
    errno = 0;
    int error = 0;
    if (std::fwrite(image.bytes, 1, image.length, bin) != image.length) error = errno != 0 ? errno : EIO;
    errno = 0;
    if (std::fclose(bin) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    return error;
}

// Copies the records with CopyRecordsInParallel where the plan has workers,
// and starts again with the one-thread loop where that does not copy them.
// Returns the last read result, as CopyRecords does, or 1 when out.hex can
// no longer be created.
int Copy(const char* path, HexRecord* input, HexRecord* output, MemoryImage* image) {
    std::error_code unknown;
    const std::uintmax_t size = std::filesystem::file_size(path, unknown);
    const ParallelPlan plan = PlanParallelCopy(unknown ? 0 : size);
    ImageStart(image);
    // Starting again rewrites out.hex from its first line: a device or a pipe
    // behind that name would get the lines twice.
    if (plan.workers == 0 || !std::filesystem::is_regular_file(OUT_HEX, unknown))
        return CopyRecords(input, output, image);
    if (CopyRecordsInParallel(path, size, plan, output, image)) return 0;
    HexRecordClose(output);  // the one-thread loop writes every line again
    if (HexRecordOpenWrite(output, OUT_HEX) != 0) return 1;
    ImageStart(image);
    return CopyRecords(input, output, image);
}

int Convert(const char* path, std::FILE* out, std::FILE* err) {
    if (const std::string problem = InputProblem(path); !problem.empty()) {
        std::fprintf(err, "kestrin: %s: %s\n", path, problem.c_str());
        return EXIT_FAILED;
    }
    // The records carry 64 KiB buffers each, and the image as much again.
    auto input = std::unique_ptr<HexRecord>(new (std::nothrow) HexRecord);
    auto output = std::unique_ptr<HexRecord>(new (std::nothrow) HexRecord);
    auto image = std::unique_ptr<MemoryImage>(new (std::nothrow) MemoryImage);
    if (!input || !output || !image) {
        std::fprintf(err, "kestrin: %s\n", SystemReason(ENOMEM).c_str());
        return EXIT_FAILED;
    }
    if (HexRecordOpenRead(input.get(), path) != 0) {
        std::fprintf(err, "kestrin: %s: %s\n", path, SystemReason(errno).c_str());
        return EXIT_FAILED;
    }
    if (HexRecordOpenWrite(output.get(), OUT_HEX) != 0) {
        std::fprintf(err, "kestrin: %s: cannot create: %s\n", OUT_HEX, SystemReason(errno).c_str());
        HexRecordClose(input.get());
        return EXIT_FAILED;
    }
    std::FILE* bin = std::fopen(OUT_BIN, "wb");
    if (bin == nullptr) {
        std::fprintf(err, "kestrin: %s: cannot create: %s\n", OUT_BIN, SystemReason(errno).c_str());
        HexRecordClose(output.get());
        HexRecordClose(input.get());
        return EXIT_FAILED;
    }

    const int result = Copy(path, input.get(), output.get(), image.get());
    if (result > 0) {
        std::fprintf(err, "kestrin: %s: cannot create: %s\n", OUT_HEX, SystemReason(errno).c_str());
        HexRecordClose(input.get());
        std::fclose(bin);
        return EXIT_FAILED;
    }
    int status = EXIT_OK;
    if (result < 0) {
        std::fputs(BAD_FILE, out);
        std::fflush(out);
        std::fprintf(err, "%s:%llu:%llu: %s\n", path, static_cast<unsigned long long>(input->fault_line),
                     static_cast<unsigned long long>(input->fault_column), FaultReason(*input, *image).c_str());
        status = EXIT_FAILED;
    }
    HexRecordClose(input.get());

    HexRecordWriteEnd(output.get());
    if (HexRecordClose(output.get()) != 0) {
        std::fprintf(err, "kestrin: %s: write failed: %s\n", OUT_HEX, SystemReason(output->system_error).c_str());
        status = EXIT_FAILED;
    }
    if (const int error = WriteImage(bin, *image); error != 0) {
        std::fprintf(err, "kestrin: %s: write failed: %s\n", OUT_BIN, SystemReason(error).c_str());
        status = EXIT_FAILED;
    }
    return status;
}

}  // namespace

int RunKestrin(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    if (argc < 2) {
        std::fputs(USAGE, out);
        return EXIT_FAILED;
    }
    const std::string_view argument = argv[1];
    if (argument == "--help" || argument == "-h") {
        std::fputs(USAGE, out);
        std::fputs(HELP, out);
        return EXIT_OK;
    }
    if (argument == "--version") {
        std::fprintf(out, "kestrin %s\n", KESTRIN_VERSION);
        return EXIT_OK;
    }
    return Convert(argv[1], out, err);
}
