// End to end: the outputs a run is asked for and no others. --no-hex,
// --no-bin and the null device leave an output out, creating, replacing
// and touching nothing; without out.bin no image is built and --max-size
// does not apply; --check notes an out.bin over --max-size and passes.
// --bin PATH@START-END writes the image's bytes of its own range.
// --line-ending crlf ends every line of out.hex with CR LF, and kestrin,
// srec_cat and objcopy read such a file back to the same image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hexrecord/hexrecord.h"
#include "run_command.h"
#include "test_support.h"

namespace {

// The null device, and another name of it.
#ifdef _WIN32
const std::string NULL_DEVICE = "NUL";
// Windows takes device names in either case, so this one must be recognised as the same device.
const std::string NULL_DEVICE_TOO = "nul";
#else
const std::string NULL_DEVICE = "/dev/null";
// A plain comparison of names would not match this spelling; the path has to be followed to the
// device.
const std::string NULL_DEVICE_TOO = "/dev/../dev/null";
#endif

// What a folder held before the run: the outputs' earlier files.
const std::string OLD_HEX = "old out.hex\n";
// Neither old text is anything a conversion here would write, so finding it after a run shows that
// the file was left alone, not rewritten with equal bytes.
const std::string OLD_BIN = "old out.bin";

// 16 bytes at 0 and 16 at 0x08000000: with -x, an out.bin of 128 MiB, over the default --max-size.
const std::string FAR_APART = Lines({R0, LINEAR_0800, R0, END});

// One run in a folder that already holds an out.hex and an out.bin. Both contents are given for
// each case, which makes an output that should stay untouched as much a part of the test as one
// that is written.
struct ChoiceCase {
    const char* name;
    std::string input;
    std::vector<std::string> arguments;  // after in.hex
    int status;
    std::string out;
    std::string err;
    std::string out_hex;  // as left: OLD_HEX where it is not touched
    std::string out_bin;
};

// The table copies FAR_APART and the strings above while it is initialised, so they must be
// defined before it. In the stamp case --end 0x08000014 leaves room for four bytes behind the data
// at 0x08000010; the record holds 88 E2 CE CE, the CRC-32 0xCECEE288 with its low byte first,
// which shows that the sum is taken over the 16 bytes even with no out.bin. Option errors leave
// standard output empty; faults in the input print BAD_FILE there. Where --check finds both, the
// fault comes before the note about the size.
const ChoiceCase CHOICES[] = {
    {"--no-bin writes out.hex only", TWO_RECORDS, {"--no-bin"}, 0, "", "", TWO_RECORDS, OLD_BIN},
    {"--no-hex writes out.bin only", TWO_RECORDS, {"--no-hex"}, 0, "", "", OLD_HEX, Counting(0, 32)},
    {"--no-hex and --no-bin write nothing", TWO_RECORDS, {"--no-hex", "--no-bin"}, 0, "", "", OLD_HEX, OLD_BIN},
    {"out.hex on the null device is not written", TWO_RECORDS, {"--hex", NULL_DEVICE}, 0, "", "", OLD_HEX,
     Counting(0, 32)},
    {"both on the null device", TWO_RECORDS, {"--hex", NULL_DEVICE, "--bin", NULL_DEVICE}, 0, "", "", OLD_HEX,
     OLD_BIN},
    {"the null device by another name", TWO_RECORDS, {"--bin", NULL_DEVICE_TOO}, 0, "", "", TWO_RECORDS, OLD_BIN},
    {"without out.bin, --max-size does not apply", FAR_APART, {"-x", "--no-bin"}, 0, "", "", FAR_APART, OLD_BIN},
    {"nor on the null device", FAR_APART, {"-x", "--bin", NULL_DEVICE}, 0, "", "", FAR_APART, OLD_BIN},
    {"without out.bin a stamp still has the bytes it sums", Lines({LINEAR_0800, R0, END}),
     {"-x", "--no-bin", "--end", "0x08000014", "--crc", "crc32@0x08000010"}, 0, "", "",
     Lines({LINEAR_0800, R0, ":0400100088E2CECEE6", END}), OLD_BIN},
    {"--info gives no out.bin line without it", FAR_APART, {"-x", "--no-bin", "--info"}, 0,
     "records: 2 data, 1 end-of-file, 1 extended linear address\n"
     "ranges:\n"
     "  0x00000000-0x00000010 (16 bytes)\n"
     "  0x08000000-0x08000010 (16 bytes)\n"
     "data bytes: 32\n"
     "start address: none\n",
     "", FAR_APART, OLD_BIN},
    {"nor its JSON an image", TWO_RECORDS, {"--no-bin", "--info=json"}, 0,
     R"({"records":{"data":2,"end_of_file":1,"extended_segment_address":0,"start_segment_address":0,)"
     R"("extended_linear_address":0,"start_linear_address":0,"other":0},"ranges":[[0,32]],"data_bytes":32,)"
     R"("start_address":null})"
     "\n",
     "", TWO_RECORDS, OLD_BIN},
    {"a bad input without out.hex still stops at its fault", Lines({R0, R2_BAD, END}), {"--no-hex"}, 1, BAD_FILE,
     "in.hex:2:42: checksum mismatch: record says 59, computed 58\n", OLD_HEX, Counting(0, 16)},
    {"without out.hex every record is still placed", Lines({R0, LINEAR_0001, R1, END}), {"--no-hex"}, 1, BAD_FILE,
     "in.hex:3:1: data in a second 64 KiB window: base 0x00010000, earlier data under 0x00000000 (--extended "
     "converts the whole address space)\n",
     OLD_HEX, Counting(0, 16)},
    {"--no-hex beside --hex is an option error", TWO_RECORDS, {"--no-hex", "--hex", "a.hex"}, 1, "",
     "kestrin: --no-hex leaves out the canonical copy that --hex names; see 'kestrin --help'\n", OLD_HEX, OLD_BIN},
    {"--no-bin beside --bin is an option error", TWO_RECORDS, {"--bin", "a.bin", "--no-bin"}, 1, "",
     "kestrin: --no-bin leaves out the image that --bin names; see 'kestrin --help'\n", OLD_HEX, OLD_BIN},
    {"--check notes an out.bin over --max-size and passes", FAR_APART, {"-x", "--check"}, 0, "",
     "kestrin: note: out.bin would span 0x00000000-0x08000010 (134217744 bytes), over --max-size 64 MiB\n", OLD_HEX,
     OLD_BIN},
    {"and fails for a fault, with the note after", Lines({R0, LINEAR_0800, R0, R2_BAD, END}), {"-x", "--check"}, 1,
     BAD_FILE,
     "in.hex:4:42: checksum mismatch: record says 59, computed 58\n"
     "kestrin: note: out.bin would span 0x00000000-0x08000010 (134217744 bytes), over --max-size 64 MiB\n",
     OLD_HEX, OLD_BIN},
    {"--check without out.bin notes nothing", FAR_APART, {"-x", "--check", "--no-bin"}, 0, "", "", OLD_HEX,
     OLD_BIN},
};

class Choices : public testing::TestWithParam<ChoiceCase> {};

TEST_P(Choices, WriteTheOutputsAskedForAndTouchNoOther) {
    const ChoiceCase& c = GetParam();
    CommandFolder folder;
    folder.Put("in.hex", c.input);
    // Both outputs exist beforehand, so the test tells a file that was left out from one that was
    // emptied or replaced.
    folder.Put("out.hex", OLD_HEX);
    folder.Put("out.bin", OLD_BIN);
    std::vector<std::string> arguments{"in.hex"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CommandRun run = folder.Run(arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out_hex, c.out_hex);
    EXPECT_EQ(run.out_bin, c.out_bin);
    // No temporary file, nor any other.
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"in.hex", "out.bin", "out.hex"}));
}

// The prefix makes this suite Outputs/Choices, apart from the plain Outputs test below.
INSTANTIATE_TEST_SUITE_P(Outputs, Choices, testing::ValuesIn(CHOICES),
                         [](const testing::TestParamInfo<ChoiceCase>& info) { return TestName(info.param.name); });

// The memory map without out.bin: no frame of it, and the title says so.
TEST(Outputs, WithoutOutBinHaveNoFrameInTheMap) {
    CommandFolder folder;
    folder.Put("in.hex", FAR_APART);
    // FAR_APART would be over --max-size with an out.bin. Without one the run passes, and the map
    // counts the 32 data bytes alone.
    const CommandRun run = folder.Run({"-x", "in.hex", "--no-bin", "--info=svg"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("<title>Memory map: in.hex: 32 data bytes, no out.bin</title>"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("class=\"image\""), std::string::npos);
    // No old out.bin was put in this folder, so an empty optional means that the file was not
    // created.
    EXPECT_EQ(run.out_bin, std::nullopt);
}

// 16 bytes at 0 and 4 at 0x100, the gap between them filled.
const std::string WITH_GAP = Lines({R0, DEADBEEF, END});

// One run with a list of what it leaves behind. The names of the files are checked as well as
// their bytes, so a file missing from `files` fails the case just as a wrong byte does.
struct RangeCase {
    const char* name;
    std::string input;
    std::vector<std::string> arguments;  // after in.hex
    int status;
    std::string out;
    std::string err;
    // Every file the folder holds after the run but in.hex and out.hex, with its bytes.
    std::vector<std::pair<std::string, std::string>> files;
};

const RangeCase RANGES[] = {
    {"ranges with gaps, past the data, before it and empty",
     WITH_GAP,
     {"--bin", "a.bin@0-0x20", "--bin", "b.bin@0x8-0x104", "--bin", "c.bin@0x200-0x210", "--bin", "d.bin@5-5"},
     0,
     "",
     "",
     {{"a.bin", Counting(0, 16) + Fill(16)},
      {"b.bin", Counting(8, 8) + Fill(0xF0) + "\xDE\xAD\xBE\xEF"},
      {"c.bin", Fill(16)},
      {"d.bin", ""},
      {"out.bin", OLD_BIN}}},
    {"overlapping ranges each get their bytes", WITH_GAP, {"--bin", "a.bin@0-0x10", "--bin", "b.bin@0x8-0x18",
     "--fill", "0"}, 0, "", "", {{"a.bin", Counting(0, 16)}, {"b.bin", Counting(8, 8) + Fill(8, '\0')},
     {"out.bin", OLD_BIN}}},
    {"--bin PATH beside them is out.bin with --start and --end", WITH_GAP,
     {"--bin", "a.bin@0x100-0x102", "--bin", "all.bin", "--start", "4", "--end", "0x14"}, 0, "", "",
     {{"a.bin", "\xDE\xAD"}, {"all.bin", Counting(4, 12) + Fill(4)}, {"out.bin", OLD_BIN}}},
    {"a name that ends in @ and a range takes a bare @ after it", WITH_GAP, {"--bin", "a@b.bin@0-2", "--bin", "c@0-2@"},
     0, "", "", {{"a@b.bin", Counting(0, 2)}, {"c@0-2", Counting(0, 16) + Fill(0xF0) + "\xDE\xAD\xBE\xEF"},
      {"out.bin", OLD_BIN}}},
    // As a name without a range always was.
    {"a name whose last @ starts no range is the file's", WITH_GAP, {"--bin", "c@d.bin"}, 0, "", "",
     {{"c@d.bin", Counting(0, 16) + Fill(0xF0) + "\xDE\xAD\xBE\xEF"}, {"out.bin", OLD_BIN}}},
    {"nor is one of a number alone", WITH_GAP, {"--bin", "a.bin@0x10"}, 0, "", "",
     {{"a.bin@0x10", Counting(0, 16) + Fill(0xF0) + "\xDE\xAD\xBE\xEF"}, {"out.bin", OLD_BIN}}},
    {"extended addresses, across two windows", TWO_WINDOWS, {"-x", "--bin", "w.bin@0x08000008-0x08010018"}, 0, "", "",
     {{"w.bin", Counting(8, 8) + Fill(0x10000) + Counting(0x10, 8)}, {"out.bin", OLD_BIN}}},
    {"--max-size bounds out.bin alone", FAR_APART, {"-x", "--bin", "low.bin@0-0x14", "--bin", "out.bin"}, 1, "",
     "kestrin: out.bin: image would span 0x00000000-0x08000010 (134217744 bytes), over --max-size 64 MiB; choose a "
     "part with --start and --end\n",
     {{"low.bin", Counting(0, 16) + Fill(4)}, {"out.bin", ""}}},
    {"without out.bin, data far apart need no --max-size", FAR_APART,
     {"-x", "--bin", "low.bin@0-0x10", "--bin", "high.bin@0x08000008-0x08000010"}, 0, "", "",
     {{"high.bin", Counting(8, 8)}, {"low.bin", Counting(0, 16)}, {"out.bin", OLD_BIN}}},
    {"on the null device, not written", WITH_GAP, {"--bin", NULL_DEVICE + "@0-0x10", "--bin", "a.bin@0-1"}, 0, "", "",
     {{"a.bin", Counting(0, 1)}, {"out.bin", OLD_BIN}}},
    {"--info lists each with its range, size and CRC-32", WITH_GAP,
     {"--bin", "a.bin@0-0x10", "--bin", "b b.bin@0x200-0x210", "--info"}, 0,
     "records: 2 data, 1 end-of-file\n"
     "ranges:\n"
     "  0x00000000-0x00000010 (16 bytes)\n"
     "  0x00000100-0x00000104 (4 bytes)\n"
     "data bytes: 20\n"
     "start address: none\n"
     "bin a.bin: 0x00000000-0x00000010, 16 bytes, CRC-32 0xCECEE288\n"
     "bin 'b b.bin': 0x00000200-0x00000210, 16 bytes, CRC-32 0x3FB3C61A\n",
     "", {{"a.bin", Counting(0, 16)}, {"b b.bin", Fill(16)}, {"out.bin", OLD_BIN}}},
    {"and --info=json as bins, beside out.bin's image", WITH_GAP,
     {"--bin", "a.bin@0-0x10", "--bin", "out.bin", "--info=json", "--end", "0x10"}, 0,
     R"({"records":{"data":2,"end_of_file":1,"extended_segment_address":0,"start_segment_address":0,)"
     R"("extended_linear_address":0,"start_linear_address":0,"other":0},"ranges":[[0,16],[256,260]],)"
     R"("data_bytes":20,"start_address":null,"image":{"start":0,"end":16,"size":16,"crc32":3469664904},)"
     R"("bins":[{"name":"a.bin","start":0,"end":16,"size":16,"crc32":3469664904}]})"
     "\n",
     "", {{"a.bin", Counting(0, 16)}, {"out.bin", Counting(0, 16)}}},
    {"--check --info computes them and writes nothing", WITH_GAP,
     {"--check", "--bin", "a.bin@0x100-0x104", "--info"}, 0,
     "records: 2 data, 1 end-of-file\n"
     "ranges:\n"
     "  0x00000000-0x00000010 (16 bytes)\n"
     "  0x00000100-0x00000104 (4 bytes)\n"
     "data bytes: 20\n"
     "start address: none\n"
     "bin a.bin: 0x00000100-0x00000104, 4 bytes, CRC-32 0x7C9CA35A\n",
     "", {{"out.bin", OLD_BIN}}},
    {"a bound out of range", WITH_GAP, {"--bin", "a.bin@0-99999999999999999999"}, 1, "",
     "kestrin: --bin: '99999999999999999999' in 'a.bin@0-99999999999999999999' is out of range; see 'kestrin "
     "--help'\n",
     {{"out.bin", OLD_BIN}}},
    {"a start after the end", WITH_GAP, {"--bin", "a.bin@0x10-8"}, 1, "",
     "kestrin: --bin a.bin@0x10-8: the range's start 0x10 is after its end 0x8; see 'kestrin --help'\n",
     {{"out.bin", OLD_BIN}}},
    {"no name", WITH_GAP, {"--bin", "@0-8"}, 1, "", "kestrin: --bin: '@0-8' names no file; see 'kestrin --help'\n",
     {{"out.bin", OLD_BIN}}},
    {"past the window without --extended", WITH_GAP, {"--bin", "a.bin@0xFFF0-0x10010"}, 1, "",
     "kestrin: --bin a.bin@0xFFF0-0x10010: 0x10010 is past 0x10000 without --extended; see 'kestrin --help'\n",
     {{"out.bin", OLD_BIN}}},
    {"over --max-size", WITH_GAP, {"-x", "--bin", "a.bin@0-0x4000001"}, 1, "",
     "kestrin: --bin a.bin@0x0-0x4000001: 67108865 bytes, over --max-size 64 MiB; see 'kestrin --help'\n",
     {{"out.bin", OLD_BIN}}},
    {"beside --no-bin", WITH_GAP, {"--no-bin", "--bin", "a.bin@0-8"}, 1, "",
     "kestrin: --no-bin leaves out the image that --bin a.bin@0x0-0x8 names; see 'kestrin --help'\n",
     {{"out.bin", OLD_BIN}}},
};

class Ranges : public testing::TestWithParam<RangeCase> {};

TEST_P(Ranges, WriteTheImageOfEachRange) {
    const RangeCase& c = GetParam();
    CommandFolder folder;
    folder.Put("in.hex", c.input);
    // Only out.bin is put there beforehand. An out.hex in the folder afterwards can therefore only
    // come from the run.
    folder.Put("out.bin", OLD_BIN);
    std::vector<std::string> arguments{"in.hex"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CommandRun run = folder.Run(arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    std::vector<std::string> names{"in.hex"};
    // Three kinds of run must be told apart: --check writes no out.hex, an option error ends
    // before it, and a conversion refused over the size of out.bin has already written it. The
    // last two share status 1, and both may say "over --max-size 64 MiB"; what follows the
    // semicolon, "choose" or "see", tells them apart.
    const bool checked = std::find(c.arguments.begin(), c.arguments.end(), "--check") != c.arguments.end();
    // out.hex is written by every conversion that gets past the options.
    if (!checked && (c.status == 0 || c.err.find("over --max-size 64 MiB; choose") != std::string::npos)) {
        names.push_back("out.hex");
        // The inputs of these cases are in canonical form already, so the copy equals the input. A
        // case with another layout would need an expected text of its own.
        EXPECT_EQ(run.out_hex, c.input);
    }
    for (const auto& [name, bytes] : c.files) {
        names.push_back(name);
        // Take gives an optional, and an empty one is unequal to a string, so a file that was not
        // written fails here even where its expected bytes are "".
        EXPECT_EQ(folder.Take(name), bytes) << name;
    }
    // in.hex and out.hex went in ahead of the case's files, while the folder's names are compared
    // in sorted order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(folder.Names(), names);
}

INSTANTIATE_TEST_SUITE_P(Bin, Ranges, testing::ValuesIn(RANGES),
                         [](const testing::TestParamInfo<RangeCase>& info) { return TestName(info.param.name); });

// Lines, each ending with CR LF.
std::string CrLfLines(std::initializer_list<std::string> lines) {
    // The line end is spelled out, so the expected text is the same on each platform, unlike that
    // of a default out.hex.
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

const std::string START_0800 = ":0400000508000101ED";  // start linear address 0x08000101

// One run over one or more inputs. An empty `out_hex` means that no such file may exist after the
// run, not that it is empty.
struct LineEndCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> inputs;  // names and contents, in order
    std::vector<std::string> arguments;                       // after the inputs
    int status;
    std::string err;
    std::string out_hex;
};

// The lower-case DEADBEEF line cannot be copied as it stands and is rendered anew, so the first
// case mixes both ways a line gets into out.hex. In the merge, both inputs carry the start
// address, which comes out once, and a base of 0 is written between them. The stamp takes the last
// four bytes before --end, 0x0800FFFC to 0x08010000. After a fault, the END that closes the copy
// has CR LF too.
const LineEndCase LINE_ENDS[] = {
    {"copied and rendered lines both end with CR LF",
     {{"in.hex", Lines({R0, ":04010000deadbeefc3", END})}},
     {"--line-ending", "crlf"},
     0,
     "",
     CrLfLines({R0, DEADBEEF, END})},
    {"lf is the default", {{"in.hex", Lines({R0, ":04010000deadbeefc3", END})}}, {"--line-ending", "lf"}, 0, "",
     Lines({R0, DEADBEEF, END})},
    {"the records a merge and a stamp make too",
     {{"a.hex", Lines({LINEAR_0800, R0, START_0800, END})}, {"b.hex", Lines({LINEAR_0800, R1, START_0800, END})}},
     {"-x", "--line-ending=crlf", "--end", "0x08010000", "--crc", "crc32@0x0800FFFC"},
     0,
     "",
     CrLfLines({LINEAR_0800, R0, LINEAR_0000, LINEAR_0800, R1, ":04FFFC00A4D6DBCFDD", START_0800, END})},
    {"a bad input keeps its lines before the fault", {{"in.hex", Lines({R0, R2_BAD, END})}},
     {"--line-ending", "crlf"}, 1, "in.hex:2:42: checksum mismatch: record says 59, computed 58\n",
     CrLfLines({R0, END})},
    {"not a line end", {{"in.hex", Lines({R0, END})}}, {"--line-ending", "cr"}, 1,
     "kestrin: --line-ending: 'cr' is not a line end (lf or crlf); see 'kestrin --help'\n", ""},
};

class LineEnds : public testing::TestWithParam<LineEndCase> {};

TEST_P(LineEnds, EndEveryLineOfOutHexAsAsked) {
    const LineEndCase& c = GetParam();
    CommandFolder folder;
    std::vector<std::string> arguments;
    // The arguments follow the order of `inputs`, and in a merge that order decides which records
    // come first in out.hex.
    for (const auto& [name, bytes] : c.inputs) {
        folder.Put(name, bytes);
        arguments.push_back(name);
    }
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CommandRun run = folder.Run(arguments);
    EXPECT_EQ(run.status, c.status);
    // BAD_FILE is expected only of a run that failed and still left an out.hex: that is a fault in
    // the input. An option error leaves none and prints nothing to standard output.
    EXPECT_EQ(run.out, c.status == 0 || c.out_hex.empty() ? "" : BAD_FILE);
    EXPECT_EQ(run.err, c.err);
    if (c.out_hex.empty()) {
        EXPECT_FALSE(run.out_hex);
        return;
    }
    EXPECT_EQ(run.out_hex, c.out_hex);
}

INSTANTIATE_TEST_SUITE_P(Outputs, LineEnds, testing::ValuesIn(LINE_ENDS),
                         [](const testing::TestParamInfo<LineEndCase>& info) { return TestName(info.param.name); });

// The build supplies the path of each tool as a macro. Where it is empty, the comparison with that
// tool is left out.
const std::string SREC_CAT = KESTRIN_SREC_CAT;
const std::string OBJCOPY = KESTRIN_OBJCOPY;

// Runs a shell command line in `folder`; true where it succeeds.
bool RunIn(const CommandFolder& folder, const std::string& command) {
    // The && keeps the command from running elsewhere should the cd fail. Quotes allow for spaces
    // in the folder's path; a single quote in it would end them early.
    return std::system(("cd '" + folder.work().string() + "' && " + command).c_str()) == 0;
}

// An out.hex of CR LF lines reads back, under --strict, to the same image
// and the canonical copy with the platform's line ends; srec_cat and
// objcopy, where they are installed, read it to the same image too. The
// input is large enough for several threads, which end its lines with
// CR LF as the one-thread loop does.
TEST(LineEnds, OfCrLfReadBackToTheSameImage) {
    std::vector<std::string> lines{LINEAR_0800};
    for (unsigned n = 0; n < 40000; ++n)
        lines.push_back(CanonicalLine(HEX_RECORD_DATA, (n * 16) & 0xFFFF, Bytes(n, 16)));
    std::string input;
    std::string crlf;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        // A new base every 64 KiB, as the records' addresses wrap.
        if (n > 1 && (n - 1) % 4096 == 0) {
            // lines[0] is the first base, so record k stands at n = k + 1, which is why n - 1 is
            // divided. At n = 4097 the quotient is 1 and the base 0x0801; the last one is 39999 /
            // 4096 = 9, or 0x0809. Without the n > 1 condition, n = 1 would give a second base of
            // 0x0800 straight after the first.
            const std::string base = CanonicalLine(HEX_RECORD_EXTENDED_LINEAR_ADDRESS, 0,
                                                   {0x08, static_cast<unsigned>((n - 1) / 4096)});
            input += base + "\n";
            crlf += base + "\r\n";
        }
        input += lines[n] + "\n";
        crlf += lines[n] + "\r\n";
    }
    input += END + "\n";
    crlf += END + "\r\n";
    // 40,000 lines of 43 characters and a line break come to 1.76 MB. The assertion keeps a later
    // change of the count from quietly making the input too small for more than one thread.
    ASSERT_GT(input.size(), std::size_t{1} << 20);

    CommandFolder folder;
    folder.Put("in.hex", input);
    const CommandRun run = folder.Run({"-x", "in.hex", "--line-ending", "crlf"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The comparison covers the whole text, so one line with a bare LF, say where the work of two
    // threads meets, fails it.
    EXPECT_EQ(run.out_hex, crlf);
    ASSERT_TRUE(run.out_bin);
    // The image begins at the first data, 0x08000000, and has no gaps, so its size is that of the
    // data alone: 640,000 bytes.
    EXPECT_EQ(run.out_bin->size(), 40000u * 16);

    CommandFolder again;
    again.Put("crlf.hex", crlf);
    const CommandRun back = again.Run({"-x", "--strict", "crlf.hex"});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out_bin, run.out_bin);
    CommandFolder plain;
    plain.Put("in.hex", input);
    // The copy is compared with one made from the LF input rather than with `input` itself, since
    // out.hex takes the platform's line ends by default and may differ from it there.
    EXPECT_EQ(back.out_hex, plain.Run({"-x", "in.hex"}).out_hex);

    if (!SREC_CAT.empty()) {
        // srec_cat places bytes in a binary file by their address, so without the offset the file
        // would begin with 128 MiB of nothing.
        ASSERT_TRUE(RunIn(again, "'" + SREC_CAT + "' crlf.hex -intel -offset -0x08000000 -o srec.bin -binary"));
        EXPECT_EQ(again.Take("srec.bin"), run.out_bin);
    }
    if (!OBJCOPY.empty()) {
        // objcopy starts its binary at the lowest address that has contents, so no offset is
        // needed here.
        ASSERT_TRUE(RunIn(again, "'" + OBJCOPY + "' -I ihex -O binary crlf.hex objcopy.bin"));
        EXPECT_EQ(again.Take("objcopy.bin"), run.out_bin);
    }
    // This stands last, so that the checks above have run before the test is marked as skipped for
    // want of a tool.
    if (SREC_CAT.empty() || OBJCOPY.empty()) GTEST_SKIP() << "srec_cat or objcopy is not installed";
}

// Each range's bytes are srec_cat's image of the same range with the same
// fill: ranges that cut records, hold no data, overlap, or reach across a
// region 256 MiB up, as an nRF file's UICR block lies.
TEST(Ranges, AreSrecCatsCropAndFill) {
    if (SREC_CAT.empty()) GTEST_SKIP() << "srec_cat is not installed (Debian package srecord)";
    std::vector<std::string> lines{LINEAR_0000};
    // 16 bytes are placed every 20, which leaves a gap of 4 after each record for the fill to show
    // in. The last record starts at 0x1000 + 299 * 20 = 0x275C and ends at 0x276C.
    for (unsigned n = 0; n < 300; ++n) lines.push_back(CanonicalLine(HEX_RECORD_DATA, 0x1000 + n * 20, Bytes(n, 16)));
    lines.push_back(CanonicalLine(HEX_RECORD_EXTENDED_LINEAR_ADDRESS, 0, {0x10, 0x00}));
    // Eight bytes at 0x10001014, under the base 0x10000000 set just before.
    lines.push_back(CanonicalLine(HEX_RECORD_DATA, 0x1014, Bytes(0xA0, 8)));
    lines.push_back(END);
    std::string input;
    for (const std::string& line : lines) input += line + "\n";
    // The first and fourth ranges lie before and after the low data and hold fill only. The second
    // starts 6 bytes before the first record and stops 3 bytes into the one at 0x1FF0; the third
    // lies inside the second. The fifth holds the whole high block with fill around it, and the
    // last ends at 0x10001018, halfway through that block.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges = {
        {0, 0x1000},      {0x0FFA, 0x1FF3},         {0x1500, 0x1800},
        {0x2780, 0x3000}, {0x10001000, 0x10001100}, {0x0FFFF000, 0x10001018}};
    CommandFolder folder;
    folder.Put("in.hex", input);
    std::vector<std::string> arguments{"-x", "in.hex", "--no-hex", "--max-size", "1G"};
    for (std::size_t n = 0; n < ranges.size(); ++n)
        arguments.insert(arguments.end(), {"--bin", std::to_string(n) + ".bin@" + Hex(ranges[n].first) + "-" +
                                                        Hex(ranges[n].second)});
    // One run writes the six files, so an error that shows only when several ranges share an input
    // would be seen as well.
    const CommandRun run = folder.Run(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    for (std::size_t n = 0; n < ranges.size(); ++n) {
        SCOPED_TRACE(n);
        const std::string start = Hex(ranges[n].first);
        const std::string end = Hex(ranges[n].second);
        // The order of the filters matters: the crop and the fill use the input's addresses, so
        // the offset that moves the range to 0 comes after them. The fill covers the range from
        // end to end, which gives srec_cat's file its full size even where the data stops short.
        ASSERT_TRUE(RunIn(folder, "'" + SREC_CAT + "' in.hex -intel -crop " + start + " " + end + " -fill 0xFF " +
                                      start + " " + end + " -offset -" + start + " -o srec.bin -binary"));
        const std::optional<std::string> bin = folder.Take(std::to_string(n) + ".bin");
        // `bin` is dereferenced on the next line, so a file that was not written must end the test
        // here.
        ASSERT_TRUE(bin);
        EXPECT_EQ(bin->size(), ranges[n].second - ranges[n].first);
        // EXPECT_TRUE, so that a mismatch does not print kilobytes of binary. srec.bin is written
        // anew for each range.
        EXPECT_TRUE(bin == folder.Take("srec.bin"));
    }
}

}  // namespace
