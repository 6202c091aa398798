// The command line: the parser on its own, then each option end to end in a
// fresh folder, checked by status, standard output and error, and the exact
// bytes of both outputs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "command/options.h"
#include "text/numbers.h"
#include "run_command.h"
#include "test_support.h"

namespace {

// --- The parser ---

struct NumberCase {
    const char* text;
    NumberResult result;
    std::uint64_t value = 0;  // for a NUMBER
};

// Short names for the enumerators, so that each row of the table below fits on one line.
constexpr NumberResult NUMBER = NumberResult::NUMBER;
constexpr NumberResult NOT_A_NUMBER = NumberResult::NOT_A_NUMBER;
constexpr NumberResult OUT_OF_RANGE = NumberResult::OUT_OF_RANGE;

// Suffixes multiply by powers of 1024 in either case, after decimal or hex digits: "0x10k" is 16 *
// 1024 = 16384. The two long G rows stand on either side of the limit: 17179869183 is 2^34 - 1, so
// times 2^30 it gives 2^64 - 2^30 and still fits, while one more gives 2^64 and does not. Text
// that is malformed further on counts as NOT_A_NUMBER even when its digits have already
// overflowed, so the parser has to look at the whole text before it answers OUT_OF_RANGE.
const NumberCase NUMBERS[] = {
    {"0", NUMBER, 0},
    {"4096", NUMBER, 4096},
    {"0x1F", NUMBER, 0x1F},
    {"0X1f", NUMBER, 0x1F},
    {"1K", NUMBER, 1024},
    {"2M", NUMBER, 2 << 20},
    {"1G", NUMBER, 1 << 30},
    {"0x10k", NUMBER, 16 << 10},
    {"18446744073709551615", NUMBER, UINT64_MAX},
    {"0xFFFFFFFFFFFFFFFF", NUMBER, UINT64_MAX},
    {"17179869183G", NUMBER, UINT64_MAX - ((1u << 30) - 1)},
    {"", NOT_A_NUMBER},
    {"0x", NOT_A_NUMBER},
    {"-1", NOT_A_NUMBER},
    {"+1", NOT_A_NUMBER},
    {" 1", NOT_A_NUMBER},
    {"1KB", NOT_A_NUMBER},
    {"1T", NOT_A_NUMBER},
    {"12z", NOT_A_NUMBER},
    {"99999999999999999999z", NOT_A_NUMBER},  // too many digits, but not a number anyway
    {"0xFFFFFFFFFFFFFFFFFFKB", NOT_A_NUMBER},
    {"18446744073709551616", OUT_OF_RANGE},
    {"0x10000000000000000", OUT_OF_RANGE},
    {"0xFFFFFFFFFFFFFFFFFF", OUT_OF_RANGE},
    {"17179869184G", OUT_OF_RANGE},  // 2^64
    {"99999999999999999999K", OUT_OF_RANGE},
};

TEST(ParseNumber, TellsNumbersTextAndNumbersPast64Bits) {
    for (const NumberCase& c : NUMBERS) {
        // A marker that no row of the table expects as a value. It shows both that a number is
        // really stored and that a refused text leaves the caller's variable as it was.
        std::uint64_t value = 12345;
        EXPECT_EQ(ParseNumber(c.text, &value), c.result) << c.text;
        EXPECT_EQ(value, c.result == NUMBER ? c.value : 12345) << c.text;
    }
}

// A unit is used only when it divides the size evenly: 1536 is one and a half KiB, so it stays in
// bytes. Zero divides evenly by every unit and must still come out in bytes, and a single byte
// takes the singular.
TEST(SizeText, NamesWholeUnitsOrBytes) {
    EXPECT_EQ(SizeText(64 << 20), "64 MiB");
    EXPECT_EQ(SizeText(1 << 30), "1 GiB");
    EXPECT_EQ(SizeText(3 << 10), "3 KiB");
    EXPECT_EQ(SizeText(1536), "1536 bytes");
    EXPECT_EQ(SizeText(1), "1 byte");
    EXPECT_EQ(SizeText(0), "0 bytes");
}

// Builds the argument list as main would receive it, with the program's name in front, so that
// callers list only what a user types. The vector is taken by value because the name is inserted
// into it. No null pointer follows the last argument, so the parser has to stop by the count.
Options Parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "kestrin");
    return ParseOptions(static_cast<int>(arguments.size()), arguments.data());
}

TEST(ParseOptions, GivesTheDefaultsForAFileAlone) {
    const Options options = Parse({"fw.hex"});
    EXPECT_EQ(options.action, OptionsAction::CONVERT);
    // With at(), a parser that took no input makes the test fail with an exception instead of
    // reading past the end of an empty list.
    EXPECT_EQ(options.inputs.at(0).path, "fw.hex");
    EXPECT_EQ(options.hex_path, "out.hex");
    EXPECT_EQ(options.bin_path, "out.bin");
    EXPECT_FALSE(options.image.extended);
    EXPECT_FALSE(options.image.start);
    EXPECT_FALSE(options.image.end);
    EXPECT_EQ(options.image.fill, 0xFF);
    EXPECT_EQ(options.max_size, 64u << 20);
}

// The order of the arguments matters here: --start stands before -x, yet its address is valid only
// in the extended mode, so the parser must not check addresses until it has read the whole line.
// The lone "-" at the end is the value of --bin and must not be counted as a second input.
TEST(ParseOptions, TakesEveryOptionInBothFormsBeforeAndAfterTheFile) {
    const Options options = Parse({"--start=0x08000000", "fw.hex", "-x", "--end", "0x08100000", "--fill=0", "--max-size",
                                   "2M", "--hex=a.hex", "--bin", "-"});
    // Stops the test here when the line is refused, with the parser's message, since the fields
    // below mean something only for an accepted line.
    ASSERT_EQ(options.action, OptionsAction::CONVERT) << options.error;
    EXPECT_EQ(options.inputs.at(0).path, "fw.hex");
    EXPECT_TRUE(options.image.extended);
    EXPECT_EQ(options.image.start, 0x08000000u);
    EXPECT_EQ(options.image.end, 0x08100000u);
    EXPECT_EQ(options.image.fill, 0);
    EXPECT_EQ(options.max_size, 2u << 20);
    EXPECT_EQ(options.hex_path, "a.hex");
    EXPECT_EQ(options.bin_path, "-");
}

// After "--" even "-x" is a file name, so the extended mode must stay off. A lone "-" is an input
// without any "--" before it.
TEST(ParseOptions, EndsOptionsAtDoubleDashAndTakesTheLastOfARepeatedOne) {
    const Options named = Parse({"--", "-x"});
    EXPECT_EQ(named.action, OptionsAction::CONVERT);
    EXPECT_EQ(named.inputs.at(0).path, "-x");
    EXPECT_FALSE(named.image.extended);
    EXPECT_EQ(Parse({"-"}).inputs.at(0).path, "-");
    EXPECT_EQ(Parse({"a.hex", "--fill", "1", "--fill", "2"}).image.fill, 2);
}

// The parser goes from left to right and the first argument that decides the outcome wins: --help
// before --bogus gives HELP, and the same two the other way round give ERROR. An empty command
// line has an action of its own, apart from asking for help.
TEST(ParseOptions, ActsOnHelpAndVersionWhereTheyStand) {
    EXPECT_EQ(Parse({}).action, OptionsAction::USAGE);
    EXPECT_EQ(Parse({"-h"}).action, OptionsAction::HELP);
    EXPECT_EQ(Parse({"fw.hex", "--help", "--bogus"}).action, OptionsAction::HELP);
    EXPECT_EQ(Parse({"--version", "a", "b"}).action, OptionsAction::VERSION);
    EXPECT_EQ(Parse({"--bogus", "--help"}).action, OptionsAction::ERROR);
}

// An end address is exclusive, so the highest one allowed is one past the last address: 4G is
// 0x100000000, which needs more than 32 bits, and with a start of 0xFFFFFFFF it leaves a window of
// one byte. Without -x the same holds for 64K, or 0x10000.
TEST(ParseOptions, LetsTheExtendedModeReachTheTopOfTheAddressSpace) {
    const Options top = Parse({"-x", "--start", "0xFFFFFFFF", "--end", "4G", "fw.hex"});
    ASSERT_EQ(top.action, OptionsAction::CONVERT) << top.error;
    EXPECT_EQ(top.image.end, 1ull << 32);
    const Options window = Parse({"--start", "0", "--end", "64K", "fw.hex"});
    EXPECT_EQ(window.action, OptionsAction::CONVERT) << window.error;
}

// GNU habits: short options bundled, long ones by any unambiguous prefix,
// optional values only attached, and numbers past 64 bits out of range.
struct HabitCase {
    std::vector<const char*> arguments;
    std::string error;  // the whole line; empty where the arguments are taken
    // Compared only where `error` is empty; a row with an error expects OptionsAction::ERROR
    // whatever stands here.
    OptionsAction action = OptionsAction::CONVERT;
    std::vector<std::string> inputs = {"fw.hex"};
    bool extended = false;
    InfoFormat info = InfoFormat::NONE;
    std::string bin_path = "out.bin";
    std::uint64_t max_size = DEFAULT_MAX_SIZE;
};

// Ends without a newline, as the parser's own error text does. It has to stay above the table: the
// objects of a source file are initialized in order, and the rows append this string while the
// table is built.
const std::string SEE = "; see 'kestrin --help'";

// Fields are filled by position, so a row that sets a late one repeats the defaults before it, as
// the --max-s row does to reach 1024. An exact name beats a longer one that it begins: --bin is
// taken although --binary exists, --bina can only be --binary, and --bi fits both and is refused.
// In "--info json" the format is not attached, so json becomes the input and the format falls back
// to TEXT. An ambiguous option is quoted as typed without its value, and its possibilities are
// listed in alphabetical order, so a new option sharing a prefix changes these messages.
const HabitCase HABITS[] = {
    {{"-xh"}, "", OptionsAction::HELP},
    {{"-hq"}, "", OptionsAction::HELP},  // help where it stands
    {{"-xx", "fw.hex"}, "", OptionsAction::CONVERT, {"fw.hex"}, true},
    {{"-xq", "fw.hex"}, "kestrin: unknown option '-q'" + SEE},
    {{"-qh"}, "kestrin: unknown option '-q'" + SEE},
    {{"-x-", "fw.hex"}, "kestrin: unknown option '--'" + SEE},  // a dash in a bundle is no long option
    {{"-x=1", "fw.hex"}, "kestrin: unknown option '-='" + SEE},  // a short option takes no attached value
    {{"--", "-xh"}, "", OptionsAction::CONVERT, {"-xh"}},
    {{"--ext", "fw.hex"}, "", OptionsAction::CONVERT, {"fw.hex"}, true},
    {{"fw.hex", "--max-s", "1K"}, "", OptionsAction::CONVERT, {"fw.hex"}, false, InfoFormat::NONE, "out.bin", 1024},
    {{"--inf=json", "fw.hex"}, "", OptionsAction::CONVERT, {"fw.hex"}, false, InfoFormat::JSON},
    {{"--info", "json"}, "", OptionsAction::CONVERT, {"json"}, false, InfoFormat::TEXT},
    {{"--info=svg", "fw.hex"}, "", OptionsAction::CONVERT, {"fw.hex"}, false, InfoFormat::SVG},
    {{"--info=png", "fw.hex"}, "kestrin: --info: 'png' is not a format (text, json or svg)" + SEE},
    {{"--info=text", "fw.hex"}, "", OptionsAction::CONVERT, {"fw.hex"}, false, InfoFormat::TEXT},
    {{"--bin", "a.bin", "fw.hex"}, "", OptionsAction::CONVERT, {"fw.hex"}, false, InfoFormat::NONE, "a.bin"},
    {{"--bina", "a.bin", "fw.hex"}, "", OptionsAction::CONVERT, {"a.bin", "fw.hex"}},
    {{"--e", "fw.hex"}, "kestrin: option '--e' is ambiguous; possibilities: '--end' '--extended'" + SEE},
    {{"--bi", "a.bin", "fw.hex"}, "kestrin: option '--bi' is ambiguous; possibilities: '--bin' '--binary'" + SEE},
    {{"--max", "1K", "fw.hex"}, "kestrin: option '--max' is ambiguous; possibilities: '--max-faults' '--max-size'" + SEE},
    {{"--s=1", "fw.hex"},
     "kestrin: option '--s' is ambiguous; possibilities: '--set-start' '--srec' '--srec-header' '--srec-type' "
     "'--start' '--strict'" +
         SEE},
    {{"--exte", "fw.hex"}, "", OptionsAction::CONVERT, {"fw.hex"}, true},
    {{"--extendedx", "fw.hex"}, "kestrin: unknown option '--extendedx'" + SEE},
    // Messages name the option in full.
    {{"--ext=1", "fw.hex"}, "kestrin: option '--extended' takes no value" + SEE},
    {{"fw.hex", "--sta"}, "kestrin: option '--start' needs a value" + SEE},
    {{"--sta", "1x", "fw.hex"}, "kestrin: --start: '1x' is not a number" + SEE},
    {{"--start", "0xFFFFFFFFFFFFFFFFFF", "fw.hex"}, "kestrin: --start: '0xFFFFFFFFFFFFFFFFFF' is out of range" + SEE},
    {{"--fill", "99999999999999999999", "fw.hex"}, "kestrin: --fill: '99999999999999999999' is out of range" + SEE},
    {{"--max-s", "17179869184G", "fw.hex"}, "kestrin: --max-size: '17179869184G' is out of range" + SEE},
    {{"--binary", "a.bin@0x1FFFFFFFFFFFFFFFF", "fw.hex"},
     "kestrin: --binary: '0x1FFFFFFFFFFFFFFFF' in 'a.bin@0x1FFFFFFFFFFFFFFFF' is out of range" + SEE},
};

TEST(ParseOptions, FollowsGnuHabits) {
    for (const HabitCase& c : HABITS) {
        const Options options = Parse(c.arguments);
        // Names the row in each failure below. The trace lasts until the end of this pass of the
        // loop, so it covers one row only.
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(options.error, c.error);
        EXPECT_EQ(options.action, c.error.empty() ? c.action : OptionsAction::ERROR);
        // Help and refused lines end here, since the remaining fields are settled only for a
        // conversion.
        if (!c.error.empty() || c.action != OptionsAction::CONVERT) continue;
        std::vector<std::string> inputs;
        // Only the paths are gathered for the comparison, in the order given on the command line,
        // so a swapped or dropped input shows up as well.
        for (const InputArgument& input : options.inputs) inputs.push_back(input.path);
        EXPECT_EQ(inputs, c.inputs);
        EXPECT_EQ(options.image.extended, c.extended);
        EXPECT_EQ(options.info, c.info);
        EXPECT_EQ(options.bin_path, c.bin_path);
        EXPECT_EQ(options.max_size, c.max_size);
    }
}

// --- End to end ---

const std::string DEADBEEF_BIN = Fill(0x100) + "\xDE\xAD\xBE\xEF";

// One run of the command in a folder of its own: what it is given, then what it must leave behind.
// The fields with defaults stand last because the rows fill them by position, so a new field
// belongs at the end with a default, or each row has to be changed.
struct OptionRun {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;  // the file `input_name`
    int status;
    std::string out;
    std::string err;
    // std::nullopt expects that no such file exists after the run, as when that output goes to
    // standard output.
    std::optional<std::string> hex;  // the file `hex_name`
    std::optional<std::string> bin;  // the file `bin_name`
    std::string hex_name = "out.hex";
    std::string bin_name = "out.bin";
    std::string standard_input = "";  // a file to read standard input from
    std::string input_name = "in.hex";
};

// The crop runs from 8 up to but not including 24, which is 16 bytes, and cuts only the binary:
// the HEX output keeps both records. A record with a bad checksum is left out of both outputs, and
// the run still writes the rest and ends with status 1. When HEX goes to standard output, the
// BAD_FILE text moves to standard error to keep the stream usable as HEX. In the bundled row the
// gap of 0x10000 bytes between the two windows is filled with 0x5A, the letter Z. The limit of 31
// is one less than the 32 bytes of the image.
const OptionRun OPTION_RUNS[] = {
    {"a crop in the equals form", {"--start=0x8", "--end=24", "in.hex"}, TWO_RECORDS, 0, "", "", TWO_RECORDS,
     Counting(8, 16)},
    {"named outputs", {"in.hex", "--hex", "fw.hex", "--bin=fw.bin"}, TWO_RECORDS, 0, "", "", TWO_RECORDS,
     Counting(0, 32), "fw.hex", "fw.bin"},
    {"standard input", {"-"}, TWO_RECORDS, 0, "", "", TWO_RECORDS, Counting(0, 32), "out.hex", "out.bin", "in.hex"},
    {"a bad file on standard input", {"-"}, Lines({R0, R2_BAD, END}), 1, BAD_FILE,
     "<stdin>:2:42: checksum mismatch: record says 59, computed 58\n", Lines({R0, END}), Counting(0, 16), "out.hex",
     "out.bin", "in.hex"},
    {"a file named like an option, after --", {"--", "-x"}, Lines({LINEAR_0800, R0, END}), 0, "", "",
     Lines({LINEAR_0800, R0, END}), Counting(0, 16), "out.hex", "out.bin", "", "-x"},
    {"out.hex on standard output", {"in.hex", "--hex", "-"}, TWO_RECORDS, 0, R0 + "\n" + R1 + "\n" + END + "\n", "",
     std::nullopt, Counting(0, 32), "out.hex"},
    {"a bad file with out.hex on standard output: the message goes to standard error", {"in.hex", "--hex", "-"},
     Lines({R0, R2_BAD, END}), 1, R0 + "\n" + END + "\n",
     BAD_FILE + "in.hex:2:42: checksum mismatch: record says 59, computed 58\n", std::nullopt, Counting(0, 16)},
    {"bundled and abbreviated options", {"-xx", "--fil=0x5A", "in.hex"}, TWO_WINDOWS, 0, "", "", TWO_WINDOWS,
     Counting(0, 16) + Fill(0x10000, 'Z') + Counting(0x10, 16)},
    {"out.bin on standard output", {"--bin", "-", "in.hex"}, Lines({DEADBEEF, END}), 0, DEADBEEF_BIN, "",
     Lines({DEADBEEF, END}), std::nullopt},
    // Names with blanks are quoted in messages, as a shell would take them.
    {"a bad file named with a blank", {"my file.hex"}, Lines({R0, R2_BAD, END}), 1, BAD_FILE,
     "'my file.hex':2:42: checksum mismatch: record says 59, computed 58\n", Lines({R0, END}), Counting(0, 16),
     "out.hex", "out.bin", "", "my file.hex"},
    {"an image over a limit, into a file named with a blank", {"in.hex", "--max-size", "31", "--bin", "my fw.bin"},
     TWO_RECORDS, 1, "",
     "kestrin: 'my fw.bin': image would span 0x00000000-0x00000020 (32 bytes), over --max-size 31 bytes; "
     "choose a part with --start and --end\n",
     TWO_RECORDS, "", "out.hex", "my fw.bin"},
};

class OptionRuns : public testing::TestWithParam<OptionRun> {};

TEST_P(OptionRuns, LeaveTheExpectedStatusMessagesAndFiles) {
    const OptionRun& c = GetParam();
    // A new folder for each row, so that no output of an earlier run can pass for one of this run.
    CommandFolder folder;
    folder.Put(c.input_name, c.input);
    const CommandRun run = folder.Run(c.arguments, c.standard_input);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(folder.Take(c.hex_name), c.hex);
    EXPECT_EQ(folder.Take(c.bin_name), c.bin);
    // Outputs given other names leave the default names alone.
    if (c.hex_name != "out.hex") {
        EXPECT_EQ(run.out_hex, std::nullopt);
    }
    if (c.bin_name != "out.bin") {
        EXPECT_EQ(run.out_bin, std::nullopt);
    }
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name and wants each
// name once, so the readable row names, with their blanks and commas, go through TestName and must
// still differ after it.
INSTANTIATE_TEST_SUITE_P(Options, OptionRuns, testing::ValuesIn(OPTION_RUNS),
                         [](const auto& info) { return TestName(info.param.name); });

// Holds only what differs between refusals; the status of 1, the empty standard output and the
// untouched files are the same for each row and are checked in the test.
struct Refusal {
    std::vector<std::string> arguments;
    std::string err;
    std::string standard_input = "";
};

// The hint as it appears on standard error, so unlike SEE it ends the line.
const std::string SEE_HELP = "; see 'kestrin --help'\n";

const Refusal REFUSALS[] = {
    {{"in.hex", "-o", "fw.bin"}, "kestrin: unknown option '-o'" + SEE_HELP},
    {{"--output=fw.bin", "in.hex"}, "kestrin: unknown option '--output'" + SEE_HELP},
    {{"--e", "in.hex"}, "kestrin: option '--e' is ambiguous; possibilities: '--end' '--extended'" + SEE_HELP},
    {{"in.hex", "--start"}, "kestrin: option '--start' needs a value" + SEE_HELP},
    {{"in.hex", "--bin="}, "kestrin: option '--bin' needs a value" + SEE_HELP},
    {{"in.hex", "--end", "0xZZ"}, "kestrin: --end: '0xZZ' is not a number" + SEE_HELP},
    {{"in.hex", "--max-size", "1T"}, "kestrin: --max-size: '1T' is not a number" + SEE_HELP},
    {{"in.hex", "--start", "99999999999999999999"}, "kestrin: --start: '99999999999999999999' is out of range" + SEE_HELP},
    {{"in.hex", "--fill", "0x100"}, "kestrin: --fill: 0x100 is not a byte (0 to 0xFF)" + SEE_HELP},
    {{"in.hex", "--end", "0x10001"}, "kestrin: --end: 0x10001 is past 0x10000 without --extended" + SEE_HELP},
    {{"-x", "in.hex", "--start", "0x100000001"}, "kestrin: --start: 0x100000001 is past 0x100000000" + SEE_HELP},
    {{"in.hex", "--start", "0x20", "--end", "0x10"}, "kestrin: --start 0x20 is after --end 0x10" + SEE_HELP},
    {{"in.hex", "other.hex"}, "kestrin: other.hex: No such file or directory\n"},
    {{""}, "kestrin: '': No such file or directory\n"},
    {{"in.hex", "my file.hex"}, "kestrin: 'my file.hex': No such file or directory\n"},
    {{"in.hex", "--binary", "it's.bin"}, "kestrin: \"it's.bin\": No such file or directory\n"},
    {{"in.hex", "--bin", "no folder/fw.bin"},
     "kestrin: 'no folder/fw.bin': cannot create: No such file or directory\n"},
    {{"in.hex", "--binary", "missing.bin@0x100"}, "kestrin: missing.bin: No such file or directory\n"},
    {{"in.hex", "--binary", "copy.bin@0x1Q"},
     "kestrin: --binary: '0x1Q' in 'copy.bin@0x1Q' is not an address (a name with @ in it takes @0 after it)" +
         SEE_HELP},
    {{"in.hex", "--binary", "@0x100"}, "kestrin: --binary: '@0x100' names no file" + SEE_HELP},
    {{"in.hex", "--binary", "copy.bin@64K"},
     "kestrin: --binary copy.bin: 0x10000 is past 0xFFFF without --extended (--extended takes the whole address "
     "space)" + SEE_HELP},
    {{"in.hex", "--binary", "my copy.bin@64K"},
     "kestrin: --binary 'my copy.bin': 0x10000 is past 0xFFFF without --extended (--extended takes the whole "
     "address space)" + SEE_HELP},
    {{"in.hex", "--binary", "copy.bin@0xFFF8"},
     "kestrin: copy.bin: 16 bytes at 0x0000FFF8 run past address 0xFFFF (--extended converts the whole address "
     "space)\n"},
    {{"-x", "in.hex", "--binary", "copy.bin@0xFFFFFFF8"},
     "kestrin: copy.bin: 16 bytes at 0xFFFFFFF8 run past address 0xFFFFFFFF\n"},
    {{"in.hex", "--record-size", "256"}, "kestrin: --record-size: 256 is not 1 to 255 bytes" + SEE_HELP},
    {{"in.hex", "--record-size=0"}, "kestrin: --record-size: 0 is not 1 to 255 bytes" + SEE_HELP},
    {{"-", "in.hex", "-"}, "kestrin: standard input ('-') is named twice: it can be read once" + SEE_HELP},
    {{"in.hex", "--overlap", "both"}, "kestrin: --overlap: 'both' is not a policy (first or last)" + SEE_HELP},
    {{"in.hex", "--extended=yes"}, "kestrin: option '--extended' takes no value" + SEE_HELP},
    {{"@+0x100"}, "kestrin: '@+0x100' names no file" + SEE_HELP},
    {{"-x", "in.hex@-0x100000000"}, "kestrin: '-0x100000000' in 'in.hex@-0x100000000' moves past 0xFFFFFFFF" + SEE_HELP},
    {{"in.hex@+1", "-@+2", "-@-3"}, "kestrin: standard input ('-') is named twice: it can be read once" + SEE_HELP},
    {{"in.hex", "--set-start", "main"}, "kestrin: --set-start: 'main' is not an address or none" + SEE_HELP},
    {{"in.hex", "--set-start", "0x100000000"}, "kestrin: --set-start: 0x100000000 is past 0xFFFFFFFF" + SEE_HELP},
    {{"in.hex", "--set-start=99999999999999999999"},
     "kestrin: --set-start: 99999999999999999999 is past 0xFFFFFFFF" + SEE_HELP},
    {{"-x"}, "kestrin: no HEX file given" + SEE_HELP},
    {{"in.hex", "--bin", "in.hex"}, "kestrin: in.hex: is the same file as in.hex, which would be overwritten\n"},
    {{"-"}, "kestrin: <stdin>: is the same file as out.hex, which would be overwritten\n", "out.hex"},
    {{"-", "--bin", "copy.bin"}, "kestrin: <stdin>: is the same file as copy.bin, which would be overwritten\n",
     "copy.bin"},
};

// A mistake on the command line, or an input that an output would
// overwrite: one line, status 1, and no file created or changed.
TEST(Options, RefusedTouchNoFile) {
    for (const Refusal& c : REFUSALS) {
        CommandFolder folder;
        folder.Put("in.hex", TWO_RECORDS);
        // The outputs exist beforehand with known text, so a file that was emptied, replaced or
        // removed by a refused run is noticed, not only one that was created.
        folder.Put("out.hex", "earlier out.hex");
        folder.Put("out.bin", "earlier out.bin");
        // This text has to stay 16 bytes long, since two of the expected messages give that size.
        folder.Put("copy.bin", "earlier copy.bin");
        const CommandRun run = folder.Run(c.arguments, c.standard_input);
        SCOPED_TRACE(c.err);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        // Holds also where only the binary's path is at fault, as with 'no folder/fw.bin': the
        // command must not replace one output before it knows that the other can be created.
        EXPECT_EQ(run.out_hex, "earlier out.hex");
        EXPECT_EQ(run.out_bin, "earlier out.bin");
        EXPECT_EQ(folder.Take("in.hex"), TWO_RECORDS);
        EXPECT_EQ(folder.Take("copy.bin"), "earlier copy.bin");
        // The name that the rows with -o and --output try to give an output; a refused option must
        // not create it.
        EXPECT_EQ(folder.Take("fw.bin"), std::nullopt);
    }
}

TEST(Options, HelpNamesEveryOption) {
    CommandFolder folder;
    const CommandRun run = folder.Run({"--help"});
    EXPECT_EQ(run.status, 0);
    // Each entry is searched for exactly as written, with the name of its argument, so changing
    // that wording or the spacing inside an entry fails the test, while moving it elsewhere in the
    // help does not.
    for (const char* option : {"-x, --extended", "--start ADDR", "--end ADDR", "--fill BYTE", "--max-size SIZE",
                               "--hex PATH", "--bin PATH", "--binary FILE[@ADDR]", "--overlap=first|last",
                               "--record-size N", "--max-faults N", "--no-partial", "-h, --help", "--version"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

}  // namespace
