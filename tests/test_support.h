// Temporary folders and whole-file helpers shared by the tests.
#ifndef KESTRIN_TEST_SUPPORT_H
#define KESTRIN_TEST_SUPPORT_H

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
