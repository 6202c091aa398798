// Checking a file like a linter, end to end: --check reports every fault,
// --strict adds the layout and record rules, --info summarises the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hexrecord/hexrecord.h"
#include "json_reader.h"
#include "run_command.h"
#include "test_support.h"

namespace {

// Only the input is in the folder: --check writes nothing.
void ExpectNothingWritten(const CommandFolder& folder) { EXPECT_EQ(folder.Names(), std::vector<std::string>{"in.hex"}); }

TEST(Check, ReportsEveryFaultInFileOrder) {
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, ":10001000101112131415161718191A1B1C1D1E1F69", ":0400000001G20304F2",
                                ":0F000000000102030405060708090A0B0C0D0E", ":0100000100FE", ":0000000000", R1,
                                ":0400000301"}));
    const CommandRun run = folder.Run({"--check", "in.hex"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, BAD_FILE);
    EXPECT_EQ(run.err,
              "in.hex:2:42: checksum mismatch: record says 69, computed 68\n"
              "in.hex:3:12: not a hexadecimal digit where a field was expected\n"
              "in.hex:4:40: record cut short before its checksum\n"
              "in.hex:5:1: end-of-file record with data\n"
              "in.hex:6:4: zero-length record that is not the end-of-file record\n"
              "in.hex:9:1: input ends inside a record\n");
    ExpectNothingWritten(folder);
}

// A file of 1,000 bad records: --max-faults shows so many and says how
// many more there were; 0 shows all.
TEST(Check, ShowsAtMostMaxFaultsOfEachInput) {
    // The fields before the checksum sum to 0x10 + (0 + 1 + ... + 15) = 0x10 + 0x78 = 0x88, whose
    // two's complement is 78. The 79 is one too many, so each copy of the line has exactly this
    // one fault.
    const std::string bad = ":10000000000102030405060708090A0B0C0D0E0F79";
    std::vector<std::string> lines(1000, bad);
    // A good end-of-file record closes the input, so that the total stays at 1,000 and no message
    // about a missing one joins the count.
    lines.push_back(END);
    std::string input;
    for (const std::string& line : lines) input += line + "\n";
    const auto fault = [](int line) {
        return "in.hex:" + std::to_string(line) + ":42: checksum mismatch: record says 79, computed 78\n";
    };
    const struct {
        std::vector<std::string> options;
        int shown;
        std::string last;
    } cases[] = {
        {{}, 20, "kestrin: in.hex: 980 more faults not shown (--max-faults 0 shows all)\n"},
        {{"--max-faults", "5"}, 5, "kestrin: in.hex: 995 more faults not shown (--max-faults 0 shows all)\n"},
        {{"--max-faults=999"}, 999, "kestrin: in.hex: 1 more fault not shown (--max-faults 0 shows all)\n"},
        {{"--max-faults", "0"}, 1000, fault(1000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.shown) + " shown");
        CommandFolder folder;
        folder.Put("in.hex", input);
        std::vector<std::string> arguments = {"--check", "in.hex"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const CommandRun run = folder.Run(arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, BAD_FILE);
        std::string expected;
        for (int line = 1; line <= c.shown; ++line) expected += fault(line);
        if (c.shown < 1000) expected += c.last;
        // The comparison is made inside EXPECT_TRUE because a thousand reports come to some 60 KB,
        // which EXPECT_EQ would print on a mismatch. The last 300 bytes are shown instead, where
        // the count is.
        EXPECT_TRUE(run.err == expected) << run.err.substr(run.err.size() > 300 ? run.err.size() - 300 : 0);
        // Searching back from size - 2 skips the final newline, so the match is the newline that
        // ends the line before the last. Had the output a single line, rfind would give npos, and
        // npos + 1 is 0: the whole text is taken.
        EXPECT_EQ(run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1), c.last);
    }
}

// The option comes after the input here and before it in the tests above, so both orders are
// covered.
TEST(Check, OfAGoodFileIsSilent) {
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, R1, END}));
    const CommandRun run = folder.Run({"in.hex", "--check"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    ExpectNothingWritten(folder);
}

TEST(Check, AppliesTheImageRulesOfTheMode) {
    CommandFolder folder;
    // Data under a second base, then data past the top of the space.
    folder.Put("in.hex", Lines({R0, LINEAR_0001, R1, LINEAR_FFFF, ":10FFF800000102030405060708090A0B0C0D0E0F81",
                                END}));
    const CommandRun window = folder.Run({"--check", "in.hex"});
    EXPECT_EQ(window.status, 1);
    EXPECT_EQ(window.err,
              "in.hex:3:1: data in a second 64 KiB window: base 0x00010000, earlier data under 0x00000000 "
              "(--extended converts the whole address space)\n"
              "in.hex:5:1: data runs past address 0xFFFF\n");
    // With -x the second base is allowed, and only the top of the 32-bit space is left to cross:
    // 0xFFFF0000 + 0xFFF8 + 16 is 0x100000008. The checksum of that record is right, so the
    // address is its one fault.
    const CommandRun extended = folder.Run({"--check", "-x", "in.hex"});
    EXPECT_EQ(extended.status, 1);
    EXPECT_EQ(extended.err, "in.hex:5:1: data runs past address 0xFFFFFFFF\n");
    ExpectNothingWritten(folder);
}

// An input whose fault needs --strict to be seen. The test first checks each one without that
// option and wants status 0, so a case that plain --check refuses does not belong in this table.
struct StrictCase {
    const char* name;
    std::string input;
    std::string err;  // the one fault --check --strict reports; empty: none
};

const StrictCase STRICT_CASES[] = {
    {"a line whose mark was lost", Lines({R0, "10001000101112131415161718191A1B1C1D1E1F68", END}),
     "in.hex:2:1: text outside a record\n"},
    {"a stray byte between records", Lines({R0, "\x1A", END}), "in.hex:2:1: text outside a record\n"},
    {"a field with fewer digits than its width", Lines({":01000000FF0", END}),
     "in.hex:1:12: checksum with fewer digits than its width\n"},
    {"white space inside a record", Lines({": 0100000011EE", END}), "in.hex:1:2: white space inside a record\n"},
    {"white space inside a record, reported where it starts", Lines({":  0100000011EE", END}),
     "in.hex:1:2: white space inside a record\n"},
    {"a line break inside a record", Lines({":01000000", "11EE", END}), "in.hex:1:10: white space inside a record\n"},
    {"a record type other than 00 to 05", Lines({":0100001011DE", END}),
     "in.hex:1:1: record type other than 00 to 05: 10\n"},
    {"a start address record without 4 data bytes", Lines({":020000030000FB", END}),
     "in.hex:1:1: start address record without 4 data bytes\n"},
    {"a start address record of 5 data bytes", Lines({":050000050800000100ED", END}),
     "in.hex:1:1: start address record without 4 data bytes\n"},
    {"an overlap with other bytes", Lines({R0, ":010005009961", END}),
     "in.hex:2:1: data over earlier data with other bytes: 0x00000005, which line 1 wrote\n"},
    {"an overlap with the same bytes", Lines({R0, ":0100050005F5", END}), ""},
    // Bytes 0x0C..0x11 over both records, the last one with another byte.
    {"an overlap out of address order", Lines({R1, R0, ":06000C000C0D0E0F102187", END}),
     "in.hex:3:1: data over earlier data with other bytes: 0x00000011, which line 1 wrote\n"},
    {"lower case, blank lines and every line end", ":10000000000102030405060708090a0b0c0d0e0f78\r\n\r\n\r" + END,
     ""},
};

// gtest names the instantiated cases Faults/Strict, so the plain TEST(Strict, ...) tests further
// down form a suite of their own. A filter of Strict.* picks those alone.
class Strict : public testing::TestWithParam<StrictCase> {};

TEST_P(Strict, FindsEachLayoutAndRecordFault) {
    const StrictCase& c = GetParam();
    CommandFolder folder;
    folder.Put("in.hex", c.input);
    // The run without --strict shows that the fault comes from the added rules and not from the
    // record itself.
    const CommandRun tolerant = folder.Run({"--check", "in.hex"});
    EXPECT_EQ(tolerant.status, 0) << tolerant.err;
    const CommandRun strict = folder.Run({"--check", "--strict", "in.hex"});
    EXPECT_EQ(strict.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(strict.err, c.err);
    EXPECT_EQ(strict.out, c.err.empty() ? "" : BAD_FILE);
}

// The names hold spaces and commas, which gtest does not take in a test name, so they go through
// TestName. They must also stay distinct, as gtest refuses two tests of one name.
INSTANTIATE_TEST_SUITE_P(Faults, Strict, testing::ValuesIn(STRICT_CASES),
                         [](const auto& info) { return TestName(info.param.name); });

// Converting strictly stops at the first strict fault, like any other.
TEST(Strict, ConversionStopsAtTheFirstFault) {
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, ": 10001000101112131415161718191A1B1C1D1E1F68", END}));
    const CommandRun run = folder.Run({"--strict", "in.hex"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, BAD_FILE);
    EXPECT_EQ(run.err, "in.hex:2:2: white space inside a record\n");
    EXPECT_EQ(run.out_hex, Lines({R0, END}));
    EXPECT_EQ(run.out_bin, Counting(0, 16));
}

// Under a segment base the third record's last 8 bytes wrap to the
// segment's start, over the second record's; the fourth brings another byte
// at 0x10005, which the third wrote last.
TEST(Strict, NamesAnOverlapAcrossASegmentWrap) {
    CommandFolder folder;
    const std::string wrapping = ":10FFF800404142434445464748494A4B4C4D4E4F81";  // 0x40..0x4F at 0xFFF8
    folder.Put("in.hex", Lines({SEGMENT_1000, ":0400000048494A4BD6", wrapping,
                                ":0EFFF800404142434445464748494A4B4C006D", END}));
    const std::string fault = "in.hex:4:1: data over earlier data with other bytes: 0x00010005, which line 3 wrote\n";
    const CommandRun run = folder.Run({"--strict", "-x", "in.hex"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, BAD_FILE);
    EXPECT_EQ(run.err, fault);
    EXPECT_EQ(run.out_hex, Lines({SEGMENT_1000, ":0400000048494A4BD6", wrapping, END}));
    EXPECT_EQ(run.out_bin, Counting(0x48, 8) + Fill(0x10000 - 16) + Counting(0x40, 8));
    // The conversion left its outputs in the first folder, so the check runs in a new one, where
    // in.hex must stay the only file.
    CommandFolder checked;
    checked.Put("in.hex", folder.Take("in.hex").value());
    const CommandRun check = checked.Run({"--strict", "--check", "-x", "in.hex"});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, fault);
    ExpectNothingWritten(checked);
}

// What kestrin writes passes the layout checks, whatever layout it read.
TEST(Strict, PassesEveryOutHexOfAnAcceptedFile) {
    CommandFolder folder;
    // 255 is the most a one-byte length field can state, so this is the longest record the format
    // allows. Its bytes run from FF down to 01.
    std::vector<unsigned> bytes(255);
    for (unsigned i = 0; i < 255; ++i) bytes[i] = 255 - i;
    // The first run is without --strict, so it accepts text between records, white space inside
    // them and fields short of digits. ":1 20 0 AB 34" is one byte AB at address 0x20: 01 + 20 +
    // AB is CC, and its complement is 34.
    folder.Put("in.hex", "junk before\r\n" + Spread(R0, {"\n", " ", "\t", "  ", "\r\n"}) + " ; text\n\x1A\n" +
                             ":1 20 0 AB 34\n" + Spread(CanonicalLine(HEX_RECORD_DATA, 0x100, bytes), {" "}) +
                             "\n:040000050000ABCD7F\n:001FF\n");
    // An ASSERT, since the second run has nothing to read unless this one wrote canonical.hex.
    ASSERT_EQ(folder.Run({"in.hex", "--hex", "canonical.hex"}).status, 0);
    const CommandRun run = folder.Run({"--check", "--strict", "canonical.hex"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

TEST(Info, SummarisesAOneWindowFile) {
    CommandFolder folder;
    // R0 and R1 touch at 0x10, so they count as two records but one range. The end of a range is
    // the address just past its last byte: 0x20 - 0 is 32 bytes. Record types that do not occur
    // are left out of the text form, while the JSON lists them with 0.
    folder.Put("in.hex", Lines({R0, R1, ":04000005000000CD2A", END}));
    const CommandRun run = folder.Run({"--info", "in.hex"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "records: 2 data, 1 end-of-file, 1 start linear address\n"
              "ranges: 0x00000000-0x00000020 (32 bytes)\n"
              "data bytes: 32\n"
              "start address: 0x000000CD (type 05)\n"
              "out.bin: 0x00000000-0x00000020, 32 bytes, CRC-32 0x91267E8A\n");
    // --info without --check still converts, so the image is written beside the summary.
    EXPECT_EQ(run.out_bin, Counting(0, 32));
}

// The JSON is read back and checked value by value.
TEST(Info, AsJsonForSeveralWindowsAndForNone) {
    // The first case has a gap between its two windows: the ranges hold 32 bytes, but the image
    // spans 0x08010020 - 0x08000000, or 0x10020 bytes. The second has no data, for which the
    // ranges are an empty list and both bounds of the image are 0.
    const struct {
        std::string input;
        std::vector<std::string> arguments;
        std::uint64_t data, linear;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        std::uint64_t image_start, image_end;
    } cases[] = {
        {Lines({LINEAR_0800, R0, LINEAR_0801, R1, END}),
         {"--check", "--info=json", "-x", "in.hex"},
         2,
         2,
         {{0x08000000, 0x08000010}, {0x08010010, 0x08010020}},
         0x08000000,
         0x08010020},
        {Lines({END}), {"--info=json", "in.hex"}, 0, 0, {}, 0, 0},
    };
    for (const auto& c : cases) {
        CommandFolder folder;
        folder.Put("in.hex", c.input);
        const CommandRun run = folder.Run(c.arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::optional<Json> json = JsonReader(run.out).Document();
        // An ASSERT, as the lookups below go through the parsed document and output that is not
        // JSON would leave none.
        ASSERT_TRUE(json) << run.out;
        const Json& records = json->members.at("records");
        EXPECT_EQ(records.members.at("data").number, c.data);
        EXPECT_EQ(records.members.at("end_of_file").number, 1u);
        EXPECT_EQ(records.members.at("extended_linear_address").number, c.linear);
        const Json& ranges = json->members.at("ranges");
        // The number of ranges is asserted first, because the loop indexes the parsed list by the
        // expected one.
        ASSERT_EQ(ranges.items.size(), c.ranges.size());
        for (std::size_t i = 0; i < c.ranges.size(); ++i) {
            EXPECT_EQ(ranges.items[i].items.at(0).number, c.ranges[i].first);
            EXPECT_EQ(ranges.items[i].items.at(1).number, c.ranges[i].second);
        }
        // Neither input has a start address record; the member is still there, with JSON's null as
        // its value.
        EXPECT_EQ(json->members.at("start_address").kind, Json::NUL);
        const Json& image = json->members.at("image");
        EXPECT_EQ(image.members.at("start").number, c.image_start);
        EXPECT_EQ(image.members.at("end").number, c.image_end);
        EXPECT_EQ(image.members.at("size").number, c.image_end - c.image_start);
    }
}

TEST(Info, WithAnOutputOnStandardOutputIsAnOptionError) {
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, END}));
    // The clash is found among the options, before an output is opened: in.hex is left as the only
    // file in the folder.
    const CommandRun run = folder.Run({"--info", "in.hex", "--bin", "-"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "kestrin: --info prints to standard output, where an output named - goes too; see 'kestrin --help'\n");
    ExpectNothingWritten(folder);
#ifndef _WIN32
    // The same where the output names the file standard output writes.
    const CommandRun named = folder.Run({"--info", "in.hex", "--hex", "/dev/stdout"});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.out, "");
    EXPECT_EQ(named.err,
              "kestrin: --info prints to standard output, where an output goes too; see 'kestrin --help'\n");
    ExpectNothingWritten(folder);
#endif
}

// With --info, "Error in HEX file" goes to standard error: standard output
// holds the summary alone, whether the file is converted or checked.
TEST(Info, OfABadFileLeavesStandardOutputToTheSummary) {
    CommandFolder folder;
    folder.Put("in.hex", Lines({":0100000011EE"}));
    // The input is one good record without an end-of-file record, so the summary covers its single
    // byte in full. The CRC-32 is a decimal number here, as JSON has no hexadecimal ones.
    const std::string json =
        R"({"records":{"data":1,"end_of_file":0,"extended_segment_address":0,"start_segment_address":0,)"
        R"("extended_linear_address":0,"start_linear_address":0,"other":0},"ranges":[[0,1]],"data_bytes":1,)"
        R"("start_address":null,"image":{"start":0,"end":1,"size":1,"crc32":3098726271}})"
        "\n";
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{"--info=json", "in.hex"}, BAD_FILE + "in.hex:2:1: no end-of-file record before the end of input\n"},
        {{"--info=json", "--check", "in.hex"},
         "in.hex:2:1: no end-of-file record before the end of input\n" + BAD_FILE},
    };
    for (const auto& c : cases) {
        const CommandRun run = folder.Run(c.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, json);
        EXPECT_EQ(run.err, c.err);
    }
}

// The first line of standard error that is not "Error in HEX file", which
// --info sends there: the conversion before the fault, --check after them all.
std::string FirstReport(const std::string& err) {
    // The newline is kept in `line`, since BAD_FILE ends with one and would not compare equal
    // without it. This counts on each report ending with a newline.
    for (std::size_t at = 0; at < err.size();) {
        const std::size_t end = err.find('\n', at);
        const std::string line = err.substr(at, end - at + 1);
        if (line != BAD_FILE) return line;
        at = end + 1;
    }
    // Reached for empty text, or where the notice is the only line. Two such runs then compare
    // equal in the corpus test.
    return {};
}

// The real firmware files named by KESTRIN_CORPUS: --check says what the
// conversion would, in both modes, with the same status and the same first
// message (where the conversion refuses out.bin over --max-size, --check
// notes it with status 0), and --info the same summary where the
// conversion read the whole file.
TEST(Check, SaysWhatTheConversionWouldOfEveryCorpusFile) {
    const char* corpus = std::getenv("KESTRIN_CORPUS");
    if (corpus == nullptr || !std::filesystem::is_directory(corpus))
        GTEST_SKIP() << "set KESTRIN_CORPUS to a folder of HEX files to compare them";
    int compared = 0;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(corpus)) {
        // The comparison is exact, so a file named .HEX is passed over, and folders inside the
        // corpus are not entered.
        if (entry.path().extension() != ".hex") continue;
        for (const std::vector<std::string>& mode : {std::vector<std::string>{}, std::vector<std::string>{"-x"}}) {
            SCOPED_TRACE(entry.path().filename().string() + (mode.empty() ? "" : " -x"));
            std::vector<std::string> arguments = mode;
            arguments.insert(arguments.end(), {"--info=json", entry.path().string()});
            // Each run gets a folder of its own, so that the check does not find the conversion's
            // outputs beside it.
            CommandFolder converting;
            const CommandRun converted = converting.Run(arguments);
            arguments.push_back("--check");
            CommandFolder checking;
            const CommandRun checked = checking.Run(arguments);
            // True where the image's size is the sole reason for refusal. The search for the
            // notice works on standard error because --info sends it there; a file that has a
            // fault as well is compared by status and first report instead.
            const bool over = converted.err.find("over --max-size") != std::string::npos &&
                              converted.err.find("Error in HEX file") == std::string::npos;
            EXPECT_EQ(checked.status, over ? 0 : converted.status);
            if (over) {
                // rfind with position 0 can match only at the start, so this asks whether the text
                // begins with the note.
                EXPECT_EQ(checked.err.rfind("kestrin: note: out.bin would span ", 0), 0u) << checked.err;
            } else {
                EXPECT_EQ(FirstReport(checked.err), FirstReport(converted.err));
            }
            // Read whole (good, or refused only over --max-size): the same summary.
            if (converted.err.find("Error in HEX file") == std::string::npos) {
                // After a fault the two summaries may differ, as a conversion stops there and
                // --check reads on to the end.
                EXPECT_EQ(checked.out, converted.out);
            }
            ++compared;
        }
    }
    std::printf("corpus %s: %d runs of --check compared with the conversion\n", corpus, compared);
}

// Over --max-size, --info gives the span out.bin would have, and no CRC-32.
// The conversion refuses out.bin; --check, which judges the inputs, only
// notes it.
TEST(Info, OverMaxSizeGivesTheSpanAndNoCrc) {
    CommandFolder folder;
    // The 16 bytes at 0x08000000 end at 0x08000010, which is 134217744, so the span from 0 is 128
    // MiB and 16 bytes for only 32 bytes of data.
    folder.Put("in.hex", Lines({R0, LINEAR_0800, R0, END}));
    for (const bool check : {false, true}) {
        SCOPED_TRACE(check ? "--check" : "converting");
        std::vector<std::string> arguments = {"-x", "--info=json", "in.hex"};
        // Appended at the end, so that --info=json stays at index 1, where it is replaced for the
        // second run.
        if (check) arguments.push_back("--check");
        const CommandRun run = folder.Run(arguments);
        EXPECT_EQ(run.status, check ? 0 : 1);
        // The two closing braces are part of what is looked for: null must be the image's last
        // value, with nothing after the image.
        EXPECT_NE(run.out.find(R"("image":{"start":0,"end":134217744,"size":134217744,"crc32":null}})"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.err, check ? "kestrin: note: out.bin would span 0x00000000-0x08000010 (134217744 bytes), over "
                                   "--max-size 64 MiB\n"
                                 : "kestrin: out.bin: image would span 0x00000000-0x08000010 (134217744 bytes), over "
                                   "--max-size 64 MiB; choose a part with --start and --end\n");
        // The text form says the same in both modes, although only the conversion fails over it.
        arguments[1] = "--info";
        EXPECT_NE(folder.Run(arguments).out.find(
                      "out.bin: 0x00000000-0x08000010, 134217744 bytes, over --max-size: not written\n"),
                  std::string::npos);
    }
}

}  // namespace
