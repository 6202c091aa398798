// What the tests share: records they use again and again, the command's
// message for a bad file, helpers that make lines and bytes, temporary
// folders and whole files.
#ifndef KESTRIN_TEST_SUPPORT_H
#define KESTRIN_TEST_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The line end that text streams write on this platform.
#ifdef _WIN32
inline constexpr const char* LINE_END = "\r\n";
#else
inline constexpr const char* LINE_END = "\n";
#endif

// Joins lines, each followed by the platform's line end.
std::string Lines(std::initializer_list<std::string> lines);

// Records as canonical lines without a line end.
inline const std::string END = ":00000001FF";                                     // the end-of-file record
inline const std::string R0 = ":10000000000102030405060708090A0B0C0D0E0F78";      // bytes 0x00..0x0F at 0x0000
inline const std::string R1 = ":10001000101112131415161718191A1B1C1D1E1F68";      // bytes 0x10..0x1F at 0x0010
inline const std::string R2 = ":10002000202122232425262728292A2B2C2D2E2F58";      // bytes 0x20..0x2F at 0x0020
inline const std::string R2_BAD = ":10002000202122232425262728292A2B2C2D2E2F59";  // R2 with a wrong checksum
inline const std::string DEADBEEF = ":04010000DEADBEEFC3";                        // 4 bytes at 0x0100
// Extended linear address records, and their base.
inline const std::string LINEAR_0000 = ":020000040000FA";  // 0x00000000
inline const std::string LINEAR_0001 = ":020000040001F9";  // 0x00010000
inline const std::string LINEAR_0800 = ":020000040800F2";  // 0x08000000
inline const std::string LINEAR_0801 = ":020000040801F1";  // 0x08010000
inline const std::string LINEAR_FFFF = ":02000004FFFFFC";  // 0xFFFF0000
// An extended segment address record: base 0x00010000.
inline const std::string SEGMENT_1000 = ":020000021000EC";

// Two files that the end-to-end tests convert in many ways: R0 and R1 in
// one window, and the same records under linear bases 64 KiB apart.
inline const std::string TWO_RECORDS = Lines({R0, R1, END});
inline const std::string TWO_WINDOWS = Lines({LINEAR_0800, R0, LINEAR_0801, R1, END});

// What the command says of a bad file, before where and why.
inline const std::string BAD_FILE = "Error in HEX file\n";

// A record as one canonical line without its line end: upper-case digits,
// no blanks, the checksum computed from the fields.
std::string CanonicalLine(unsigned type, unsigned address, const std::vector<unsigned>& data);

// A canonical line with white space between its fields: separators[0]
// after the mark, then the next separator, in turn, after each field (the
// length, the address, the type, each data byte; the checksum closes it).
std::string Spread(const std::string& canonical, const std::vector<std::string>& separators);

// The longest record: 255 data bytes 00, 01, ... FE at address 0, as one
// canonical line without its line end (checksum 80).
std::string Record255Line();

// `count` bytes counting up from `from`.
std::string Counting(unsigned from, unsigned count);

// The same bytes as a record's data, for CanonicalLine.
std::vector<unsigned> Bytes(unsigned from, unsigned count);

// A number as "0x" and upper-case hexadecimal digits, as options take it.
std::string Hex(std::uint64_t value);

// `count` bytes of fill.
inline std::string Fill(std::size_t count, char byte = '\xFF') { return std::string(count, byte); }

// A case description turned into a test name: letters and digits, '_' for the rest.
std::string TestName(const char* description);

// A fresh, empty folder that is removed with everything in it at the end of its scope.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A path from UTF-8 text, on every platform.
inline std::filesystem::path Utf8Path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The corpus folder of real firmware files that KESTRIN_CORPUS names, or null.
const char* CorpusFolder();

// The HEX files in the corpus folder, in name order.
std::vector<std::filesystem::path> CorpusFiles(const char* corpus);

void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);

#endif
