// Inputs, end to end: each read from the one file opened for it, whatever
// takes its name during the run; binary inputs from pipes and devices read
// no further than the mode can place; files whose size says 0 read to their
// end.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "hexrecord/hexrecord.h"
#include "run_command.h"
#include "test_support.h"

namespace {

#ifndef _WIN32

const std::string HINT = " (--overlap=first or --overlap=last chooses)\n";

// Records of 16 bytes over [0, 0x8000), again and again, their bytes from
// `seed`, after the line `before` if it is not empty: over a megabyte, so
// that a run copies them on several threads where it may use two processors
// or more. Record n stands on line n + 1 without `before`.
constexpr unsigned LARGE_RECORDS = 24000;
std::string LargeHex(unsigned seed, const std::string& before = "") {
    std::string text = before.empty() ? "" : before + "\n";
    for (unsigned n = 0; n < LARGE_RECORDS; ++n) {
        std::vector<unsigned> data(16);
        for (unsigned i = 0; i < 16; ++i) data[i] = (n * seed + i) & 0xFF;
        text += CanonicalLine(HEX_RECORD_DATA, n % 0x800 * 16, data) + "\n";
    }
    return text + END + "\n";
}

// What a run of renamed_over_the_inputs.sh leaves.
struct Left {
    std::optional<std::string> status, out, err, out_hex, out_bin;
};

// Runs renamed_over_the_inputs.sh with the arguments in a fresh folder
// that holds `files`, and each version of `renamed` as NAME.new, which the
// script renames over NAME while the command waits on the FIFO, fed `fifo`.
Left RunRenamed(const std::vector<std::pair<std::string, std::string>>& files,
                const std::vector<std::pair<std::string, std::string>>& renamed, const std::string& fifo,
                const std::vector<std::string>& arguments) {
    CommandFolder folder;
    for (const auto& [name, bytes] : files) folder.Put(name, bytes);
    std::string names;
    for (const auto& [name, bytes] : renamed) {
        folder.Put(name + ".new", bytes);
        names += name + " ";
    }
    folder.Put("fifo.bin", fifo);
    std::vector<std::string> script = {names};
    script.insert(script.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(folder.RunScriptFile("renamed_over_the_inputs.sh", script), 0);
    return {folder.Take("status"), folder.Take("out"), folder.Take("err"), folder.Take("out.hex"),
            folder.Take("out.bin")};
}

struct RenamedCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> inputs;  // the versions the run opens
    std::vector<std::pair<std::string, std::string>> later;   // the versions renamed over them
    std::string fifo;                                         // the last input's bytes
    std::vector<std::string> arguments;
    std::string status;  // of the run on the versions it opens
    std::string err;
};

// A failure names the case, not its bytes.
void PrintTo(const RenamedCase& c, std::ostream* os) { *os << c.name; }

const std::string A_LATER = Lines({CanonicalLine(HEX_RECORD_DATA, 0, Bytes(0xA0, 32)), END});
const std::string B_LATER = Lines({CanonicalLine(HEX_RECORD_DATA, 0x30, Bytes(0xC0, 8)), END});
// 16 bytes at 0x0018: over the second half of R1.
const std::string OVER_R1 = Lines({CanonicalLine(HEX_RECORD_DATA, 0x18, Bytes(0x80, 16)), END});

const RenamedCase RENAMED_CASES[] = {
    // b.hex replaces bytes that out.hex holds of a.hex: the run starts
    // again from a.hex, knowing what b.hex holds.
    {"the later bytes kept, the run started again",
     {{"a.hex", Lines({R0, R1, END})}, {"b.hex", OVER_R1}},
     {{"a.hex", A_LATER}, {"b.hex", B_LATER}},
     Counting(0x40, 16),
     {"a.hex", "b.hex", "--binary", "fifo@0x100", "--overlap=last"},
     "0\n",
     ""},
    // out.hex on standard output cannot start again: a first pass looks,
    // a second writes.
    {"the later bytes kept, out.hex on standard output",
     {{"a.hex", Lines({R0, R1, END})}, {"b.hex", OVER_R1}},
     {{"a.hex", A_LATER}, {"b.hex", B_LATER}},
     Counting(0x40, 16),
     {"a.hex", "b.hex", "--binary", "fifo@0x100", "--overlap=last", "--hex", "-"},
     "0\n",
     ""},
    // The threads leave b.hex, over a.hex, to the one-thread loop, which
    // starts again from a.hex.
    {"the earlier bytes kept, a large input over an earlier one",
     {{"a.hex", Lines({R0, END})}, {"b.hex", LargeHex(7)}},
     {{"a.hex", A_LATER}, {"b.hex", LargeHex(13, "later")}},
     Counting(0x40, 16),
     {"a.hex", "b.hex", "--binary", "fifo@0x8000", "--overlap=first"},
     "0\n",
     ""},
    // The threads note no places: the fault's place is found by reading
    // a.hex again. Record 0x123 + 11 * 0x800 was the last at 0x1230.
    {"an overlap refused, after a large input",
     {{"a.hex", LargeHex(7)}, {"b.hex", Lines({CanonicalLine(HEX_RECORD_DATA, 0x1234, {1, 2, 3, 4}), END})}},
     {{"a.hex", LargeHex(13, "later")}, {"b.hex", B_LATER}},
     Counting(0x40, 16),
     {"a.hex", "b.hex", "--binary", "fifo@0x8000"},
     "1\n",
     "b.hex:1:1: data at 0x00001234 overlaps a.hex:22820:1" + HINT},
    {"a large input copied on threads",
     {{"a.hex", LargeHex(7)}},
     {{"a.hex", LargeHex(13, "later")}},
     Counting(0x40, 16),
     {"a.hex", "--binary", "fifo@0x8000"},
     "0\n",
     ""},
};

class RenamedOverTheInputs : public testing::TestWithParam<RenamedCase> {};

// A new version renamed over an input while the run goes on, over each in
// turn and over all: the run reads the files it opened, and leaves what a
// run on them alone leaves, never a mix of versions.
TEST_P(RenamedOverTheInputs, DuringTheRunLeaveTheImageOfTheVersionsOpened) {
    const RenamedCase& c = GetParam();
    const Left opened = RunRenamed(c.inputs, {}, c.fifo, c.arguments);
    EXPECT_EQ(opened.status, c.status);
    EXPECT_EQ(opened.err, c.err);
    // The later versions make another image: a mix would show.
    EXPECT_NE(RunRenamed(c.later, {}, c.fifo, c.arguments).out_bin, opened.out_bin);

    std::vector<std::vector<std::pair<std::string, std::string>>> renamings;
    for (const auto& later : c.later) renamings.push_back({later});
    if (c.later.size() > 1) renamings.push_back(c.later);
    for (const auto& renamed : renamings) {
        std::string names;
        for (const auto& [name, bytes] : renamed) names += name + " ";
        SCOPED_TRACE("renamed over " + names);
        const Left run = RunRenamed(c.inputs, renamed, c.fifo, c.arguments);
        EXPECT_EQ(run.status, opened.status);
        EXPECT_EQ(run.out, opened.out);
        EXPECT_EQ(run.err, opened.err);
        // Compared whole: a failure's difference of megabytes would take long to print.
        EXPECT_TRUE(run.out_hex == opened.out_hex);
        EXPECT_TRUE(run.out_bin == opened.out_bin);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, RenamedOverTheInputs, testing::ValuesIn(RENAMED_CASES),
                         [](const auto& info) { return TestName(info.param.name); });

#endif

}  // namespace
