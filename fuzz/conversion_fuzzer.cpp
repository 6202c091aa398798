// libFuzzer target: arbitrary bytes through the reader and the whole
// conversion, checking what must hold for every input:
//  - HexRecordRead gives a record's length, 0 or HEX_RECORD_ERROR, with a
//    fault and its position exactly when it fails;
//  - every level of decoding and encoding the processor has reads the
//    input, whole and as a part of a longer one, to the same records,
//    lines, faults and positions as the table level, and decodes, encodes
//    and sums its bytes alike;
//  - in both image modes, the command's status and out.bin agree with what
//    the reader and the image rules say of the input, and out.bin never
//    exceeds 65,536 bytes in the default mode, nor --max-size in the other;
//  - converting the out.hex it wrote gives status 0 and the same two files;
//  - merged with itself, or with its bytes as a binary input, under either
//    policy for overlaps, the merge's out.hex converts to the same out.bin;
//  - an input read as S-records reads alike at every level, and its status
//    and out.bin agree with what the S-record source and the image rules
//    say of it;
//  - the record loop on several threads, with regions of a few bytes,
//    copies exactly the files that the one-thread loop copies, to the same
//    two files, and leaves every other file to it; with a few bytes read
//    past each region, so that records cross the end of what a worker
//    reads, it copies no file that the one-thread loop refuses.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "command/command.h"
#include "decoding_level.h"
#include "hexrecord/hexrecord.h"
#include "image_bytes.h"
#include "image/memory_image.h"
#include "command/options.h"
#include "sources/input_format.h"
#include "sources/srecord_source.h"
#include "threads/parallel_copy.h"

namespace {

namespace fs = std::filesystem;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

std::string Slurp(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The extended mode runs with a small --max-size, so that checking out.bin stays quick.
constexpr const char* MAX_SIZE = "1M";
constexpr std::uint64_t MAX_SIZE_BYTES = 1 << 20;

// Runs `kestrin ARGS...` in the current folder with standard output
// discarded and standard error in *err, with -x for the extended mode.
int RunWith(std::vector<const char*> argv, bool extended, std::string* err = nullptr) {
    static std::FILE* const discard = std::fopen(fs::exists("/dev/null") ? "/dev/null" : "NUL", "w+");
    if (extended) argv.insert(argv.end(), {"-x", "--max-size", MAX_SIZE});
    std::FILE* const errors = std::tmpfile();
    Check(errors != nullptr, "a temporary file for standard error");
    const int status = RunKestrin(static_cast<int>(argv.size()), argv.data(), discard, discard, errors);
    if (err != nullptr) {
        std::rewind(errors);
        err->clear();
        for (int c; (c = std::fgetc(errors)) != EOF;) *err += static_cast<char>(c);
    }
    std::fclose(errors);
    return status;
}

// Runs the command on one input, with --check first where `check` is set.
int RunOn(const char* path, bool extended, bool check = false, std::string* err = nullptr) {
    std::vector<const char*> argv = {"kestrin"};
    if (check) argv.push_back("--check");
    argv.push_back(path);
    return RunWith(argv, extended, err);
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

// Everything the reader says of the bytes, read whole or as a part of a
// longer input, and each record's line as HexRecordFormat gives it.
std::string ReadTrace(const std::uint8_t* data, std::size_t size, bool part) {
    auto record = std::make_unique<HexRecord>();
    if (part) {
        HexRecordOpenMemoryPart(record.get(), data, size);
    } else {
        HexRecordOpenMemory(record.get(), data, size);
    }
    std::string trace;
    char line[HEX_RECORD_MAX_LINE + 1];
    // A fault leaves the reader to go on at the next mark: a few of them.
    for (int faults = 0; faults < 4;) {
        const int result = HexRecordRead(record.get());
        trace += std::to_string(result) + " " + std::to_string(record->mark_offset) + " " +
                 std::to_string(record->mark_line) + ":" + std::to_string(record->mark_column);
        if (result < 0) {
            trace += " fault " + std::to_string(record->fault) + " at " + std::to_string(record->fault_line) + ":" +
                     std::to_string(record->fault_column) + " field " + std::to_string(record->fault_field) + "\n";
            if (record->fault == HEX_RECORD_FAULT_NO_END_OF_FILE || record->fault == HEX_RECORD_FAULT_INPUT_ENDS_IN_RECORD)
                break;
            ++faults;
            continue;
        }
        HexRecordFormat(record.get(), line);
        trace += std::string(" ") + line + " checksum " + std::to_string(record->checksum) + "\n";
        if (result == 0) break;
    }
    return trace;
}

// The records that the S-record source makes of the bytes, and its faults.
std::string SRecordTrace(const std::uint8_t* data, std::size_t size) {
    auto source = std::make_unique<SRecordSource>();
    SRecordOpenMemory(&source->reader, data, size);
    SRecordSourceStart(source.get(), 16, false);
    auto record = std::make_unique<HexRecord>();
    std::string trace;
    char line[HEX_RECORD_MAX_LINE + 1];
    for (int faults = 0; faults < 4;) {
        const int result = SRecordSourceRead(source.get(), record.get());
        trace += std::to_string(result) + " " + std::to_string(record->mark_line) + ":" +
                 std::to_string(record->mark_column);
        if (result < 0) {
            trace += " " + std::to_string(record->fault_line) + ":" + std::to_string(record->fault_column) + " " +
                     source->reader.reason + "\n";
            if (record->fault == HEX_RECORD_FAULT_INPUT_ENDS_IN_RECORD) break;
            ++faults;
            continue;
        }
        if (result == 0) break;
        HexRecordFormat(record.get(), line);
        trace += std::string(" ") + line + "\n";
    }
    return trace;
}

// Each level the processor has against the table level, on the reader and
// on the kernels themselves with the input's bytes as digits and as bytes.
void CheckLevels(const std::uint8_t* data, std::size_t size) {
    using hexrecord_decode::Level;
    std::string expected[2];
    std::string expected_srecords;
    {
        const UsingLevel table(Level::TABLE);
        for (const bool part : {false, true}) expected[part] = ReadTrace(data, size, part);
        expected_srecords = SRecordTrace(data, size);
    }
    const hexrecord_decode::Kernels& table = *hexrecord_decode::KernelsOf(Level::TABLE);
    const std::size_t pairs = std::min<std::size_t>(size / 2, HEX_RECORD_MAX_DATA);
    const std::size_t bytes = std::min<std::size_t>(size, HEX_RECORD_MAX_DATA);
    std::vector<std::uint8_t> expected_bytes(pairs);
    const int expected_sum = table.decode_pairs(data, pairs, expected_bytes.data());
    std::string expected_digits(2 * bytes, '\0');
    const unsigned expected_encoded = table.encode_bytes(data, bytes, expected_digits.data());
    for (const Level level : AvailableLevels()) {
        const UsingLevel using_level(level);
        for (const bool part : {false, true})
            Check(ReadTrace(data, size, part) == expected[part], "every level reads as the table level does");
        Check(SRecordTrace(data, size) == expected_srecords, "every level reads S-records as the table level does");
        const hexrecord_decode::Kernels& kernels = hexrecord_decode::Active();
        std::vector<std::uint8_t> decoded(pairs);
        const int sum = kernels.decode_pairs(data, pairs, decoded.data());
        Check(sum == expected_sum, "every level finds the same digits and sum");
        Check(sum == hexrecord_decode::NOT_DIGITS || decoded == expected_bytes, "every level decodes alike");
        std::string digits(2 * bytes, '\0');
        Check(kernels.encode_bytes(data, bytes, digits.data()) == expected_encoded, "every level sums what it encodes");
        Check(digits == expected_digits, "every level encodes alike");
        Check(kernels.sum_bytes(data, bytes) == expected_encoded, "every level sums alike");
    }
}

// What the command must make of the input, read as the command reads it.
struct Expectation {
    bool read_whole;  // up to the end-of-file record, every record accepted
    bool fits;        // out.bin within --max-size
    std::string bin;  // out.bin
};

// What the command must make of the input; `srecords` where it reads as
// S-records, from `data` in memory.
Expectation Expected(const char* path, const ImageSettings& settings, bool srecords, const std::uint8_t* data,
                     std::size_t size) {
    auto image = std::make_unique<MemoryImage>();
    auto record = std::make_unique<HexRecord>();
    auto source = std::make_unique<SRecordSource>();
    if (srecords) {
        SRecordOpenMemory(&source->reader, data, size);
        SRecordSourceStart(source.get(), DEFAULT_RECORD_SIZE, false);
    } else {
        Check(HexRecordOpenRead(record.get(), path) == 0, "input opens");
    }
    const auto read = [&] { return srecords ? SRecordSourceRead(source.get(), record.get()) : HexRecordRead(record.get()); };
    ImageStart(image.get(), settings);
    int result;
    while ((result = read()) > 0) {
        Check(result == record->length, "a positive result is the record's length");
        Check(record->fault == HEX_RECORD_FAULT_NONE, "no fault with a record");
        if (ImageAccept(image.get(), FieldsOf(*record)) != IMAGE_FAULT_NONE) {
            result = -1;
            break;
        }
        Check(settings.extended || image->highest_end <= IMAGE_WINDOW_SIZE, "image length at most 65,536");
    }
    const ImageRange range = ImageOutputRange(*image);
    const bool fits = range.end - range.start <= settings.max_size;
    if (result == 0) Check(record->fault == HEX_RECORD_FAULT_NONE, "no fault at the end record");
    if (result < 0 && record->fault != HEX_RECORD_FAULT_NONE) {
        Check(result == HEX_RECORD_ERROR, "a failed read gives HEX_RECORD_ERROR");
        Check(record->fault_line >= 1 && record->fault_column >= 1, "a fault has a position");
    }
    HexRecordClose(record.get());
    return {result == 0, fits, fits ? ImageBytes(*image) : ""};
}

// `hex` and `bin` are what the command wrote for in.hex, which the
// one-thread loop read whole or not. With `exact`, every record fits in
// what a worker reads, and the threads must copy exactly the files that the
// one-thread loop copies; otherwise they may leave a file to it.
void CheckParallelCopy(std::size_t size, const ParallelPlan& plan, bool exact, const ImageSettings& settings,
                       bool read_whole, const std::string& hex, const std::string& bin, bool srecords) {
    ParallelLines lines{std::fopen("threads.hex", "w")};
    Check(lines.stream != nullptr, "threads.hex opens");
    auto image = std::make_unique<MemoryImage>();
    ImageStart(image.get(), settings);
    std::FILE* opened = std::fopen("in.hex", "rb");
    Check(opened != nullptr, "in.hex opens");
    auto source = std::make_unique<SRecordSource>();
    SRecordSourceStart(source.get(), DEFAULT_RECORD_SIZE, false);
    const bool copied =
        CopyRecordsInParallel(opened, size, plan, &lines, image.get(), nullptr, nullptr, srecords ? source.get() : nullptr);
    std::fclose(opened);
    Check(lines.error == 0, "the threads write threads.hex");
    // The record writer writes on after the threads' lines, as in the command.
    auto output = std::make_unique<HexRecord>();
    Check(HexRecordOpenWriteStream(output.get(), lines.stream) == 0, "threads.hex is taken up again");
    HexRecordWriteEnd(output.get());
    Check(HexRecordClose(output.get()) == 0, "threads.hex is written");
    Check(!copied || read_whole, "the threads copy no file that the one-thread loop refuses");
    Check(!exact || copied == read_whole, "the threads copy every file the one-thread loop copies");
    if (!copied) return;
    Check(Slurp("threads.hex") == hex, "the threads write the same out.hex");
    const ImageRange range = ImageOutputRange(*image);
    Check(range.end - range.start > settings.max_size || ImageBytes(*image) == bin, "the threads make the same image");
}

// Regions of a few bytes, read past by the usual overlap, and by a few bytes
// only: records then cross the end of what a worker reads.
void CheckParallelCopies(std::size_t size, const ImageSettings& settings, bool read_whole, const std::string& hex,
                         const std::string& bin, bool srecords) {
    const std::uint64_t region = 1 + size % 53;
    // S-records may be left to the one-thread loop where a region holds several count records.
    const bool exact = size <= PARALLEL_REGION_OVERLAP && !srecords;
    CheckParallelCopy(size, {2, region}, exact, settings, read_whole, hex, bin, srecords);
    CheckParallelCopy(size, {2, region, size % 29}, false, settings, read_whole, hex, bin, srecords);
}

// in.hex merged with itself, and with its own bytes as a binary input at
// 0x80, under both policies that take overlaps: a merge that is accepted
// writes an out.hex that converts cleanly to the same out.bin.
void CheckMerges(bool extended) {
    const std::vector<std::vector<const char*>> merges = {
        {"kestrin", "in.hex", "in.hex"},
        {"kestrin", "in.hex", "--binary", "in.hex@0x80", "--record-size", "7"},
    };
    for (const std::vector<const char*>& merge : merges) {
        for (const char* policy : {"--overlap=first", "--overlap=last"}) {
            std::vector<const char*> argv = merge;
            argv.insert(argv.end(), {policy, "--hex", "merged.hex", "--bin", "merged.bin"});
            if (RunWith(argv, extended) != EXIT_OK) continue;
            Check(RunWith({"kestrin", "merged.hex", "--hex", "back.hex", "--bin", "back.bin"}, extended) == EXIT_OK,
                  "a merge's out.hex converts cleanly");
            Check(Slurp("back.bin") == Slurp("merged.bin"), "a merge's out.hex gives its out.bin");
        }
    }
}

}  // namespace

// The command writes its outputs into the current folder: each input is run
// in a scratch folder of this process's own, so that parallel jobs share no
// files and libFuzzer's own files stay where it was started.
namespace {

fs::path scratch;

void RemoveScratch() {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const fs::path shm = "/dev/shm";
    scratch = (fs::exists(shm) ? shm : fs::temp_directory_path()) /
              ("kestrin-fuzz-" + std::to_string(std::random_device()()));
    fs::create_directories(scratch);
    std::atexit(RemoveScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path started = fs::current_path();
    fs::current_path(scratch);
    {
        std::ofstream input("in.hex", std::ios::binary | std::ios::trunc);
        input.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    CheckLevels(data, size);
    for (const bool extended : {false, true}) {
        ImageSettings settings;
        settings.extended = extended;
        settings.max_size = extended ? MAX_SIZE_BYTES : DEFAULT_MAX_SIZE;  // as the command keeps the image
        const bool srecords = FormatOfMemory(data, size) == InputFormat::S_RECORDS;
        const Expectation expected = Expected("in.hex", settings, srecords, data, size);
        const int status = expected.read_whole && expected.fits ? EXIT_OK : EXIT_FAILED;

        std::string converted_err;
        Check(RunOn("in.hex", extended, false, &converted_err) == status, "status as the records say");
        const std::string hex = Slurp("out.hex");
        const std::string bin = Slurp("out.bin");
        // --check finds the conversion's fault first, and writes nothing.
        fs::rename("out.hex", "converted.hex");
        fs::rename("out.bin", "converted.bin");
        std::string checked_err;
        const int checked = RunOn("in.hex", extended, true, &checked_err);
        Check(!fs::exists("out.hex") && !fs::exists("out.bin"), "--check writes no file");
        // An image over --max-size is the conversion's refusal; --check judges the records, and notes it.
        const int check_status = expected.read_whole ? EXIT_OK : EXIT_FAILED;
        Check(checked == check_status, "--check fails exactly where the records are bad");
        if (check_status != EXIT_OK)
            Check(FirstLine(checked_err) == FirstLine(converted_err), "--check reports the conversion's fault first");
        if (expected.read_whole && !expected.fits)
            Check(FirstLine(checked_err).rfind("kestrin: note: out.bin would span ", 0) == 0,
                  "--check notes an image over --max-size");
        fs::rename("converted.hex", "out.hex");
        fs::rename("converted.bin", "out.bin");
        Check(bin == expected.bin, "out.bin holds the image, or nothing when it is over the size limit");
        Check(hex.size() >= 12 && hex.compare(hex.size() - 12, 12, ":00000001FF\n") == 0,
              "out.hex ends with the end record");
        CheckParallelCopies(size, settings, expected.read_whole, hex, bin, srecords);
        CheckMerges(extended);

        // The records in out.hex are the accepted ones: they convert whole.
        fs::rename("out.hex", "copy.hex");
        Check(RunOn("copy.hex", extended) == (expected.fits ? EXIT_OK : EXIT_FAILED), "out.hex converts cleanly");
        Check(Slurp("out.hex") == hex, "out.hex converts to itself");
        Check(Slurp("out.bin") == bin, "out.hex gives the same image");
    }
    fs::current_path(started);
    return 0;
}
