#include "sources/input_format.h"

#include <cstring>
#include <memory>

#include "hexrecord/hexrecord.h"
#include "platform/platform_files.h"
#include "sources/srecord_reader.h"

namespace {

// The longest line that can be a record, without its line end.
constexpr std::size_t LONGEST_RECORD = 4 + 2 * SRECORD_MAX_BYTES;

// The line is over: a whole S-record decides.
void EndLine(FormatScan* scan) {
    const std::string& line = scan->line;
    if (!scan->long_line && IsWholeSRecord(line.data(), line.size())) scan->format = InputFormat::S_RECORDS;
    if (line.size() >= 2 && line[0] == 'S' && line[1] >= '0' && line[1] <= '9') scan->s_like = true;
    scan->line.clear();
    scan->long_line = false;
}

// The first line end in bytes[from, limit), or `limit`.
std::size_t LineEnd(const unsigned char* bytes, std::size_t from, std::size_t limit) {
    const auto* lf = static_cast<const unsigned char*>(std::memchr(bytes + from, '\n', limit - from));
    const std::size_t until = lf != nullptr ? static_cast<std::size_t>(lf - bytes) : limit;
    const auto* cr = static_cast<const unsigned char*>(std::memchr(bytes + from, '\r', until - from));
    return cr != nullptr ? static_cast<std::size_t>(cr - bytes) : until;
}

}  // namespace

std::size_t FormatScanTake(FormatScan* scan, const unsigned char* bytes, std::size_t size) {
    if (scan->format != InputFormat::UNDECIDED) return 0;
    // Nothing after the first mark is looked at: it decides, unless a line before it does.
    const auto* mark = static_cast<const unsigned char*>(std::memchr(bytes, HEX_RECORD_MARK, size));
    const std::size_t limit = mark != nullptr ? static_cast<std::size_t>(mark - bytes) : size;
    for (std::size_t n = 0; n < limit; ++n) {
        // A line longer than any record is passed over to its end at once:
        // a long stretch of text (or of NUL bytes) costs a search, not a loop.
        if (scan->long_line) {
            n = LineEnd(bytes, n, limit);
            if (n == limit) break;
        }
        const unsigned char c = bytes[n];
        if (c == '\r' || c == '\n') {
            EndLine(scan);
            if (scan->format != InputFormat::UNDECIDED) return n + 1;
        } else if (scan->line.size() < LONGEST_RECORD) {
            scan->line.push_back(static_cast<char>(c));
        } else {
            scan->long_line = true;
        }
    }
    if (mark == nullptr) return size;
    scan->format = InputFormat::INTEL_HEX;
    return limit + 1;
}

InputFormat FormatScanEnd(FormatScan* scan) {
    if (scan->format == InputFormat::UNDECIDED) {
        EndLine(scan);
        if (scan->format == InputFormat::UNDECIDED)
            scan->format = scan->s_like ? InputFormat::S_RECORDS : InputFormat::INTEL_HEX;
    }
    return scan->format;
}

InputFormat FormatOfMemory(const void* bytes, std::size_t size) {
    FormatScan scan;
    FormatScanTake(&scan, static_cast<const unsigned char*>(bytes), size);
    return FormatScanEnd(&scan);
}

InputFormat FormatOfFile(std::FILE* file) {
    FormatScan scan;
    constexpr std::size_t BLOCK = 64 * 1024;
    const auto block = std::unique_ptr<unsigned char[]>(new unsigned char[BLOCK]);
    std::uint64_t at = 0;
    bool failed = false;
    while (scan.format == InputFormat::UNDECIDED) {
        std::size_t got = 0;
        failed = ReadAt(file, at, block.get(), BLOCK, &got) != 0;
        if (failed || got == 0) break;
        FormatScanTake(&scan, block.get(), got);
        at += got;
    }
    // On Windows a read at an offset moves the file's position.
    std::fseek(file, 0, SEEK_SET);
    return failed ? InputFormat::INTEL_HEX : FormatScanEnd(&scan);
}

InputFormat FormatOfStream(std::FILE* stream, std::string* taken) {
    FormatScan scan;
    int c = 0;
    while (scan.format == InputFormat::UNDECIDED && (c = std::fgetc(stream)) != EOF) {
        const auto byte = static_cast<unsigned char>(c);
        taken->push_back(static_cast<char>(byte));
        FormatScanTake(&scan, &byte, 1);
    }
    return FormatScanEnd(&scan);
}
