// Reads at an offset of a file: every byte up to the count or the file's
// end, whatever size the file was last found to have.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/platform_files.h"
#include "test_support.h"

namespace {

struct ReadCase {
    const char* name;
    std::size_t file_size;  // what the file holds when it is read
    std::uint64_t offset;
    std::size_t count;
    std::size_t known_end;  // the size it was last found to have, from `offset`
    std::size_t expected;
};

// A file read whole with one byte more asked for: where it holds the size
// it was found to have, that size; where it grew or shrank since, what it
// holds now.
const ReadCase CASES[] = {
    {"the size it had", 10, 0, 11, 10, 10},
    {"grown since", 15, 0, 11, 10, 11},
    {"cut short since", 7, 0, 11, 10, 7},
    {"no size known", 10, 0, 11, SIZE_MAX, 10},
    {"from an offset", 10, 4, 7, 6, 6},
    {"empty", 0, 0, 1, 0, 0},
};

TEST(ReadAt, GivesWhatTheFileHoldsWhateverSizeItWasFoundToHave) {
    for (const ReadCase& c : CASES) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        std::string bytes;
        for (std::size_t n = 0; n < c.file_size; ++n) bytes += static_cast<char>('a' + n % 26);
        WriteFile(folder / "in", bytes);
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen((folder / "in").string().c_str(), "rb"),
                                                                   std::fclose);
        ASSERT_NE(file, nullptr);
        std::string read(c.count, '\0');
        std::size_t got = 99;
        ASSERT_EQ(ReadAt(file.get(), c.offset, read.data(), c.count, &got, c.known_end), 0);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(read.substr(0, got), bytes.substr(static_cast<std::size_t>(c.offset), got));
    }
}

}  // namespace
