// End to end: the outputs a run is asked for and no others. --no-hex,
// --no-bin and the null device leave an output out, creating, replacing
// and touching nothing; without out.bin no image is built and --max-size
// does not apply; --check notes an out.bin over --max-size and passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_command.h"
#include "test_support.h"

namespace {

// The null device, and another name of it.
#ifdef _WIN32
const std::string NULL_DEVICE = "NUL";
const std::string NULL_DEVICE_TOO = "nul";
#else
const std::string NULL_DEVICE = "/dev/null";
const std::string NULL_DEVICE_TOO = "/dev/../dev/null";
#endif

// What a folder held before the run: the outputs' earlier files.
const std::string OLD_HEX = "old out.hex\n";
const std::string OLD_BIN = "old out.bin";

// 16 bytes at 0 and 16 at 0x08000000: with -x, an out.bin of 128 MiB, over the default --max-size.
const std::string FAR_APART = Lines({R0, LINEAR_0800, R0, END});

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

INSTANTIATE_TEST_SUITE_P(Outputs, Choices, testing::ValuesIn(CHOICES),
                         [](const testing::TestParamInfo<ChoiceCase>& info) { return TestName(info.param.name); });

}  // namespace
