/*
 * Builds the HEX lines, byte strings and names that tests compare against, and handles their
 * temporary folders, whole files and corpus. CanonicalLine works out the checksum itself, without
 * the library, so its lines can serve as independent expectations; Record255Line is built on it,
 * and Spread only puts separators into a finished line. Files are read and written in binary mode,
 * so Lines has to add the platform's line end itself. A folder that cannot be made, or a file that
 * cannot be opened or written, throws.
 */
#include "test_support.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

std::string Lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& line : lines) text += line + LINE_END;
    return text;
}

std::string CanonicalLine(unsigned type, unsigned address, const std::vector<unsigned>& data) {
    const char* digits = "0123456789ABCDEF";
    std::string line = ":";
    unsigned sum = 0;
    const auto put = [&](unsigned byte) {
        // Lets callers pass a whole address for its low byte, and turns a checksum of 0x100 into
        // 00.
        byte &= 0xFFu;
        line += {digits[byte >> 4], digits[byte & 15]};
        sum += byte;
    };
    put(static_cast<unsigned>(data.size()));
    put(address >> 8);
    put(address);
    put(type);
    for (unsigned byte : data) put(byte);
    // The argument is computed before put adds to the sum. For the end record the sum is 1, which
    // gives FF.
    put(0x100u - (sum & 0xFFu));
    return line;
}

std::string Spread(const std::string& canonical, const std::vector<std::string>& separators) {
    std::size_t next = 0;
    // Starts again from the first separator when they run out. The list must not be empty, or the
    // remainder would divide by zero.
    const auto separator = [&] { return separators[next++ % separators.size()]; };
    // Appended piece by piece: g++ 12 warns falsely about chains of string +.
    std::string text = ":";
    text += separator();
    text += canonical.substr(1, 2);
    text += separator();
    text += canonical.substr(3, 4);
    // Index 7 is the type, after the mark, two length digits and four address digits. Data and
    // checksum follow in pairs.
    for (std::size_t i = 7; i + 1 < canonical.size(); i += 2) {
        text += separator();
        text += canonical.substr(i, 2);
    }
    return text;
}

std::string Record255Line() {
    std::vector<unsigned> data(255);
    for (unsigned i = 0; i < 255; ++i) data[i] = i;
    return CanonicalLine(0, 0, data);
}

std::string Counting(unsigned from, unsigned count) {
    std::string bytes;
    for (unsigned i = 0; i < count; ++i) bytes += static_cast<char>(from + i);
    return bytes;
}

std::vector<unsigned> Bytes(unsigned from, unsigned count) {
    std::vector<unsigned> bytes;
    for (unsigned i = 0; i < count; ++i) bytes.push_back((from + i) & 0xFF);
    return bytes;
}

std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string TestName(const char* description) {
    std::string name;
    // isalnum is undefined for negative values, which a plain char may hold, hence the cast.
    for (const char* p = description; *p != '\0'; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

TempFolder::TempFolder() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = std::filesystem::temp_directory_path() / ("kestrin-test-" + std::to_string(random()));
        // False means that the name is already taken, so another is tried; a folder is never
        // shared.
        if (std::filesystem::create_directory(path_)) return;
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempFolder::~TempFolder() {
    // With an error code remove_all reports failure without throwing, as a destructor must not.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

const char* CorpusFolder() {
    const char* corpus = std::getenv("KESTRIN_CORPUS");
    return corpus != nullptr && std::filesystem::is_directory(corpus) ? corpus : nullptr;
}

std::vector<std::filesystem::path> CorpusFiles(const char* corpus) {
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(corpus)) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".hex" || extension == ".ihx") files.push_back(entry.path());
    }
    // Directory iteration has no fixed order.
    std::sort(files.begin(), files.end());
    return files;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}
