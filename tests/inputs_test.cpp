// Inputs, end to end: each read from the one file opened for it, whatever
// takes its name during the run; binary inputs from pipes and devices read
// no further than the mode can place; files whose size says 0 read to their
// end.
#include <gtest/gtest.h>

#include <filesystem>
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

// What a script that runs the command leaves: the command's status,
// standard output and error (in the files status, out and err), and both
// outputs.
struct Left {
    std::optional<std::string> status, out, err, out_hex, out_bin;
};

Left Leaves(const CommandFolder& folder) {
    return {folder.Take("status"), folder.Take("out"), folder.Take("err"), folder.Take("out.hex"),
            folder.Take("out.bin")};
}

// The bytes of the FIFO, the last input of every run that renames.
const std::string FIFO_BYTES = Counting(0x40, 16);

// Runs renamed_over_the_inputs.sh with the arguments in a fresh folder
// that holds `files`, and each version of `renamed` as NAME.new, which the
// script renames over NAME while the command waits on the FIFO.
Left RunRenamed(const std::vector<std::pair<std::string, std::string>>& files,
                const std::vector<std::pair<std::string, std::string>>& renamed,
                const std::vector<std::string>& arguments) {
    CommandFolder folder;
    for (const auto& [name, bytes] : files) folder.Put(name, bytes);
    std::string names;
    for (const auto& [name, bytes] : renamed) {
        folder.Put(name + ".new", bytes);
        names += name + " ";
    }
    folder.Put("fifo.bin", FIFO_BYTES);
    std::vector<std::string> script = {names};
    script.insert(script.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(folder.RunScriptFile("renamed_over_the_inputs.sh", script), 0);
    return Leaves(folder);
}

struct RenamedCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> inputs;  // the versions the run opens
    std::vector<std::pair<std::string, std::string>> later;   // the versions renamed over them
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
     {"a.hex", "b.hex", "--binary", "fifo@0x100", "--overlap=last"},
     "0\n",
     ""},
    // out.hex on standard output cannot start again: a first pass looks,
    // a second writes.
    {"the later bytes kept, out.hex on standard output",
     {{"a.hex", Lines({R0, R1, END})}, {"b.hex", OVER_R1}},
     {{"a.hex", A_LATER}, {"b.hex", B_LATER}},
     {"a.hex", "b.hex", "--binary", "fifo@0x100", "--overlap=last", "--hex", "-"},
     "0\n",
     ""},
    // The threads leave b.hex, over a.hex, to the one-thread loop, which
    // starts again from a.hex.
    {"the earlier bytes kept, a large input over an earlier one",
     {{"a.hex", Lines({R0, END})}, {"b.hex", LargeHex(7)}},
     {{"a.hex", A_LATER}, {"b.hex", LargeHex(13, "later")}},
     {"a.hex", "b.hex", "--binary", "fifo@0x8000", "--overlap=first"},
     "0\n",
     ""},
    // The threads note no places: the fault's place is found by reading
    // a.hex again. Record 0x123 + 11 * 0x800 was the last at 0x1230.
    {"an overlap refused, after a large input",
     {{"a.hex", LargeHex(7)}, {"b.hex", Lines({CanonicalLine(HEX_RECORD_DATA, 0x1234, {1, 2, 3, 4}), END})}},
     {{"a.hex", LargeHex(13, "later")}, {"b.hex", B_LATER}},
     {"a.hex", "b.hex", "--binary", "fifo@0x8000"},
     "1\n",
     "b.hex:1:1: data at 0x00001234 overlaps a.hex:22820:1" + HINT},
    {"a large input copied on threads",
     {{"a.hex", LargeHex(7)}},
     {{"a.hex", LargeHex(13, "later")}},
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
    const Left opened = RunRenamed(c.inputs, {}, c.arguments);
    EXPECT_EQ(opened.status, c.status);
    EXPECT_EQ(opened.err, c.err);
    // The later versions make another image: a mix would show.
    EXPECT_NE(RunRenamed(c.later, {}, c.arguments).out_bin, opened.out_bin);

    std::vector<std::vector<std::pair<std::string, std::string>>> renamings;
    for (const auto& later : c.later) renamings.push_back({later});
    if (c.later.size() > 1) renamings.push_back(c.later);
    for (const auto& renamed : renamings) {
        std::string names;
        for (const auto& [name, bytes] : renamed) names += name + " ";
        SCOPED_TRACE("renamed over " + names);
        const Left run = RunRenamed(c.inputs, renamed, c.arguments);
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

// A binary input from a FIFO is read into memory, no further than one byte
// past the room at its address: it leaves what a regular file of the same
// bytes leaves, refused or not, at the room's edge in either mode.
TEST(BinaryInputs, FromAFifoLeaveWhatARegularFileOfTheirBytesLeaves) {
    const struct {
        std::vector<std::string> mode;
        const char* address;
        unsigned room;
    } cases[] = {{{}, "0x8000", 0x8000}, {{"-x"}, "0xFFFF8000", 0x8000}};
    for (const auto& c : cases) {
        for (const unsigned size : {c.room, c.room + 1}) {
            SCOPED_TRACE(std::string(c.address) + ", " + std::to_string(size) + " bytes");
            std::string command = R"("$KESTRIN")";
            for (const std::string& option : c.mode) command += " " + option;
            command += std::string(" --binary in.bin@") + c.address + " >out 2>err; echo $? >status";
            CommandFolder regular;
            regular.Put("in.bin", Counting(0, size));
            ASSERT_EQ(regular.RunScript(command), 0);
            const Left expected = Leaves(regular);
            EXPECT_EQ(expected.status, size > c.room ? "1\n" : "0\n");

            CommandFolder fifo;
            fifo.Put("bytes", Counting(0, size));
            ASSERT_EQ(fifo.RunScript("mkfifo in.bin; cat bytes >in.bin & " + command + "; wait; rm bytes in.bin"), 0);
            const Left run = Leaves(fifo);
            EXPECT_EQ(run.status, expected.status);
            EXPECT_EQ(run.out, expected.out);
            EXPECT_EQ(run.err, expected.err);
            EXPECT_EQ(run.out_hex, expected.out_hex);
            EXPECT_EQ(run.out_bin, expected.out_bin);
        }
    }
}

// A device or a pipe without end is refused once it gives one byte more
// than the room at its address, as a regular file of that size is.
TEST(BinaryInputs, WithoutEndAreRefusedOneBytePastTheirRoom) {
    const std::string window = " run past address 0xFFFF (--extended converts the whole address space)\n";
    const struct {
        const char* command;
        std::string err;
    } cases[] = {
        {R"("$KESTRIN" --binary /dev/zero)", "kestrin: /dev/zero: 65537 bytes at 0x00000000" + window},
        {R"("$KESTRIN" -x --binary /dev/zero@0xFFFF0000)",
         "kestrin: /dev/zero: 65537 bytes at 0xFFFF0000 run past address 0xFFFFFFFF\n"},
        {R"(cat /dev/zero | "$KESTRIN" --binary -@0x8000)", "kestrin: <stdin>: 32769 bytes at 0x00008000" + window},
        {R"(mkfifo zero.bin; cat /dev/zero >zero.bin & "$KESTRIN" --binary zero.bin@0xFFFF)",
         "kestrin: zero.bin: 2 bytes at 0x0000FFFF" + window},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        CommandFolder folder;
        ASSERT_EQ(folder.RunScript(std::string(c.command) + " >out 2>err; echo $? >status; wait; rm -f zero.bin"), 0);
        EXPECT_EQ(folder.Take("status"), "1\n");
        EXPECT_EQ(folder.Take("out"), "");
        EXPECT_EQ(folder.Take("err"), c.err);
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"err", "out", "status"}));
    }
}

// The bytes read of a device are held in memory no larger than their room
// needs: 128 MiB of it, refused, in 300 MB of address space, unless the
// command cannot start at all with so little (under a sanitizer).
TEST(BinaryInputs, WithoutEndTakeNoMoreMemoryThanTheirRoom) {
    CommandFolder folder;
    const int status = folder.RunScript(R"sh(
        ulimit -v 300000
        "$KESTRIN" --version >/dev/null 2>&1 || exit 77
        "$KESTRIN" -x --binary /dev/zero@0xF8000000 >out 2>err
        echo $? >status
    )sh");
    if (status == 77) GTEST_SKIP() << "the command cannot start in 300 MB of address space";
    ASSERT_EQ(status, 0);
    EXPECT_EQ(folder.Take("status"), "1\n");
    EXPECT_EQ(folder.Take("out"), "");
    EXPECT_EQ(folder.Take("err"), "kestrin: /dev/zero: 134217729 bytes at 0xF8000000 run past address 0xFFFFFFFF\n");
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"err", "out", "status"}));
}

// A /proc file says its size is 0, yet holds bytes: read to its end, it
// leaves what a regular file of its bytes leaves. The command's own
// /proc/self/cmdline holds its arguments, each ended by a NUL.
TEST(BinaryInputs, WhoseSizeSaysZeroAreReadToTheirEnd) {
    if (!std::filesystem::exists("/proc/self/cmdline")) GTEST_SKIP() << "no /proc here";
    CommandFolder folder;
    ASSERT_EQ(folder.RunScript(R"sh(
        "$KESTRIN" --binary /proc/self/cmdline >out 2>err
        echo $? >status
        printf '%s' "$KESTRIN" >command
        "$KESTRIN" --binary /proc/self/stat --hex stat.hex --bin stat.bin
    )sh"),
              0);
    const Left run = Leaves(folder);
    std::string arguments;
    for (const std::string& argument : {folder.Take("command").value_or(""), std::string("--binary"),
                                        std::string("/proc/self/cmdline")})
        arguments += argument + '\0';
    folder.Put("arguments.bin", arguments);
    const CommandRun regular = folder.Run({"--binary", "arguments.bin"});
    EXPECT_EQ(run.status, "0\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out_bin, arguments);
    EXPECT_EQ(run.out_hex, regular.out_hex);
    // Its process's number, then its name.
    const std::string stat = folder.Take("stat.bin").value_or("");
    EXPECT_NE(stat.find(" (kestrin) "), std::string::npos) << stat;
}

#endif

}  // namespace
