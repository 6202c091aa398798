// End to end: --strict reads past the end-of-file record. Every record mark
// after it is a fault where it stands, other text a layout fault; without
// --strict nothing after it is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_command.h"
#include "test_support.h"

namespace {

// Two files, one after the other: the second half would be lost without a word.
const std::string CONCATENATED = Lines({R0, END, R1, END});

struct PastEndCase {
    const char* name;
    std::string input;
    std::vector<std::string> arguments;  // before in.hex
    int status;
    std::string out;
    std::string err;
    std::string out_hex;  // none under --check
    std::string out_bin;
};

const PastEndCase CASES[] = {
    {"without --strict nothing after it is read", CONCATENATED, {}, 0, "", "", Lines({R0, END}), Counting(0, 16)},
    {"--strict stops at the first mark after it", CONCATENATED, {"--strict"}, 1, BAD_FILE,
     "in.hex:3:1: text after the end-of-file record\n", Lines({R0, END}), Counting(0, 16)},
    {"--check --strict lists every one with the other faults", Lines({R0, R2_BAD, END, R1, " x", END}),
     {"--check", "--strict"}, 1, BAD_FILE,
     "in.hex:2:42: checksum mismatch: record says 59, computed 58\n"
     "in.hex:4:1: text after the end-of-file record\n"
     "in.hex:6:1: text after the end-of-file record\n",
     "", ""},
    {"other text is a layout fault", Lines({R0, END, "", "end of file"}), {"--strict"}, 1, BAD_FILE,
     "in.hex:4:1: text outside a record\n", Lines({R0, END}), Counting(0, 16)},
    {"white space and line ends pass", Lines({R0, END}) + "\r\n \t\n\n", {"--strict"}, 0, "", "", Lines({R0, END}),
     Counting(0, 16)},
    {"text on the end-of-file record's line", Lines({R0, END + " ; end"}), {"--strict", "--check"}, 1, BAD_FILE,
     "in.hex:2:13: text outside a record\n", "", ""},
    {"a lone mark at the end of the input", Lines({R0, END}) + ":", {"--strict", "-x"}, 1, BAD_FILE,
     "in.hex:3:1: text after the end-of-file record\n", Lines({R0, END}), Counting(0, 16)},
};

class PastEnd : public testing::TestWithParam<PastEndCase> {};

TEST_P(PastEnd, IsReadUnderTheStrictRules) {
    const PastEndCase& c = GetParam();
    CommandFolder folder;
    folder.Put("in.hex", c.input);
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("in.hex");
    const CommandRun run = folder.Run(arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out_hex.value_or(""), c.out_hex);
    EXPECT_EQ(run.out_bin.value_or(""), c.out_bin);
}

INSTANTIATE_TEST_SUITE_P(Strict, PastEnd, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<PastEndCase>& info) { return TestName(info.param.name); });

// In a merge, each input is read to its end: the fault names the input it is in.
TEST(PastEnd, OfEachInputOfAMerge) {
    CommandFolder folder;
    folder.Put("a.hex", CONCATENATED);
    folder.Put("b.hex", Lines({DEADBEEF, END}));
    const CommandRun run = folder.Run({"--strict", "--check", "b.hex", "a.hex"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, BAD_FILE);
    EXPECT_EQ(run.err, "a.hex:3:1: text after the end-of-file record\na.hex:4:1: text after the end-of-file record\n");
    const CommandRun converted = folder.Run({"--strict", "a.hex", "b.hex"});
    EXPECT_EQ(converted.status, 1);
    EXPECT_EQ(converted.err, "a.hex:3:1: text after the end-of-file record\n");
    EXPECT_EQ(converted.out_hex, Lines({R0, END}));
}

}  // namespace
