// The S-record output (--srec), end to end: the records' type by the
// highest address or as chosen, their size, gaps, the count and start
// records, the header, standard output, the summary, the refusals that
// touch no file; and where srec_cat and objcopy are installed, the same
// data records as theirs for a small file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "run_command.h"
#include "test_support.h"

namespace {

// These paths are set at build time. An empty one takes its tool out of the comparison in the last
// test, which skips itself only when both are empty.
const std::string SREC_CAT = KESTRIN_SREC_CAT;
const std::string OBJCOPY = KESTRIN_OBJCOPY;

// One S-record line with its line end: 'S', the type digit, the count, the
// address in as many bytes as the type has, `data`, and the ones'
// complement of the sum of the count, address and data bytes.
std::string S(unsigned type, std::uint64_t address, const std::string& data = "") {
    // S2, S6 and S8 have 3 address bytes, S3 and S7 have 4, and S0, S1, S5 and S9 have 2. For S5
    // and S6 the address field carries the number of data records, so S(5, 2) means two of them.
    const unsigned address_bytes = type == 2 || type == 6 || type == 8 ? 3 : type == 3 || type == 7 ? 4 : 2;
    // The count covers the address, the data and the checksum byte, hence the + 1: an S1 record of
    // 16 bytes has 2 + 16 + 1 = 19, written 13. It must stay within 255 to fit two hex digits, so
    // `data` may be at most 252 bytes for S1 and 250 for S3.
    std::vector<unsigned> bytes{static_cast<unsigned>(address_bytes + data.size() + 1)};
    // The highest address byte goes first: 0x10000 in an S2 record gives 01 00 00.
    for (unsigned n = address_bytes; n-- > 0;) bytes.push_back(static_cast<unsigned>(address >> (8 * n)) & 0xFF);
    // Going through unsigned char keeps a byte such as 0xDE from being sign-extended where char is
    // signed, which would spoil both its digits and the sum.
    for (const char c : data) bytes.push_back(static_cast<unsigned char>(c));
    unsigned sum = 0;
    std::string line = "S" + std::to_string(type);
    char digits[3];
    for (const unsigned byte : bytes) {
        sum += byte;
        std::snprintf(digits, sizeof digits, "%02X", byte);
        line += digits;
    }
    // For S(5, 2) the bytes are 03 00 02, their sum is 5, and the low byte of its complement is
    // FA: S5030002FA.
    std::snprintf(digits, sizeof digits, "%02X", ~sum & 0xFF);
    return line + digits + LINE_END;
}

// The data records of `data` at `address`, `size` bytes each.
std::string DataRecords(unsigned type, std::uint64_t address, const std::string& data, std::size_t size) {
    std::string records;
    // Since substr stops at the end of `data`, the last record may be shorter: 32 bytes in records
    // of 24 give 24 at offset 0 and 8 at offset 24. `size` must not be 0, or the loop would not
    // advance.
    for (std::size_t at = 0; at < data.size(); at += size) records += S(type, address + at, data.substr(at, size));
    return records;
}

// A row describes a run that succeeds silently: the test expects status 0 and nothing on standard
// output or standard error. A run that is refused belongs in REFUSED_CASES.
struct SrecCase {
    const char* description;
    std::string input;                // fw.hex
    std::vector<std::string> options;  // before fw.hex; the output is fw.srec unless they name one
    std::string srec;                 // what fw.srec holds
    std::string bin;                  // out.bin; out.hex is the input, which is canonical
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SrecCase. A failing case is then shown by its description instead of a dump of its bytes.
void PrintTo(const SrecCase& c, std::ostream* out) { *out << c.description; }

// Without --srec-header the S0 record holds the output's file name, so this fits only runs that
// write to fw.srec. It must be defined before the tables that use it, as constants of one source
// file are initialized in order.
const std::string HEADER = S(0, 0, "fw.srec");
// S9 closes a file of S1 records. S2 data ends with S8 and S3 data with S7, so rows with those
// types spell out their own last record.
const std::string START_0 = S(9, 0);

// The highest address, of data or start, picks the type: 16 bytes at 0xFFF0 end at 0xFFFF and
// still fit S1, while a start address of 0x08000000 makes data at 0 S3. A type 03 start of CS
// 0x0012 and IP 0x0034 gives 0x120 + 0x34 = 0x154. A size of 255 is cut to what the count byte
// leaves: 255 - 2 - 1 = 252 for S1 and 255 - 4 - 1 = 250 for S3. With --start 8 and --end 0x14,
// the end is exclusive, which leaves 12 bytes.
const SrecCase SREC_CASES[] = {
    {"records of 16 bytes, S1 below 0x10000, the count and a start address of 0", TWO_RECORDS, {},
     HEADER + S(1, 0, Counting(0, 16)) + S(1, 0x10, Counting(0x10, 16)) + S(5, 2) + START_0, Counting(0, 32)},
    {"data that ends at 0xFFFF is S1",
     Lines({CanonicalLine(0, 0xFFF0, Bytes(0, 16)), END}), {"--start", "0xFFF0"},
     HEADER + S(1, 0xFFF0, Counting(0, 16)) + S(5, 1) + START_0, Counting(0, 16)},
    {"data at 0x10000 is S2, with an S8 start record", Lines({LINEAR_0001, R0, END}), {"-x"},
     HEADER + S(2, 0x10000, Counting(0, 16)) + S(5, 1) + S(8, 0), Counting(0, 16)},
    {"data at 0x01000000 is S3, with an S7 start record", Lines({":020000040100F9", R0, END}), {"-x"},
     HEADER + S(3, 0x01000000, Counting(0, 16)) + S(5, 1) + S(7, 0), Counting(0, 16)},
    {"a start address past 0xFFFF makes low data S3", Lines({R0, ":0400000508000000EF", END}), {},
     HEADER + S(3, 0, Counting(0, 16)) + S(5, 1) + S(7, 0x08000000), Counting(0, 16)},
    {"the start address of a type 05 record", Lines({R0, ":040000050000ABCD7F", END}), {},
     HEADER + S(1, 0, Counting(0, 16)) + S(5, 1) + S(9, 0xABCD), Counting(0, 16)},
    {"the start address of a type 03 record is CS * 16 + IP", Lines({R0, ":0400000300120034B3", END}), {},
     HEADER + S(1, 0, Counting(0, 16)) + S(5, 1) + S(9, 0x154), Counting(0, 16)},
    {"--srec-type 3 for low data", TWO_RECORDS, {"--srec-type", "3"},
     HEADER + S(3, 0, Counting(0, 16)) + S(3, 0x10, Counting(0x10, 16)) + S(5, 2) + S(7, 0), Counting(0, 32)},
    {"--srec-type=2 for low data", TWO_RECORDS, {"--srec-type=2"},
     HEADER + S(2, 0, Counting(0, 16)) + S(2, 0x10, Counting(0x10, 16)) + S(5, 2) + S(8, 0), Counting(0, 32)},
    {"no record crosses a gap", Lines({R0, DEADBEEF, END}), {"--record-size", "32"},
     HEADER + S(1, 0, Counting(0, 16)) + S(1, 0x100, "\xDE\xAD\xBE\xEF") + S(5, 2) + START_0,
     Counting(0, 16) + Fill(0xF0) + "\xDE\xAD\xBE\xEF"},
    {"records of a range follow its start, the last one shorter", TWO_RECORDS, {"--record-size", "24"},
     HEADER + S(1, 0, Counting(0, 24)) + S(1, 24, Counting(24, 8)) + S(5, 2) + START_0, Counting(0, 32)},
    {"records of 1 byte", Lines({DEADBEEF, END}), {"--record-size", "1"},
     HEADER + S(1, 0x100, "\xDE") + S(1, 0x101, "\xAD") + S(1, 0x102, "\xBE") + S(1, 0x103, "\xEF") + S(5, 4) + START_0,
     Fill(0x100) + "\xDE\xAD\xBE\xEF"},
    {"records of 255 bytes hold what an S1 record can, 252", Lines({Record255Line(), END}), {"--record-size", "255"},
     HEADER + S(1, 0, Counting(0, 252)) + S(1, 252, Counting(252, 3)) + S(5, 2) + START_0, Counting(0, 255)},
    {"records of 255 bytes hold what an S3 record can, 250", Lines({Record255Line(), END}),
     {"--record-size", "255", "--srec-type", "3"},
     HEADER + S(3, 0, Counting(0, 250)) + S(3, 250, Counting(250, 5)) + S(5, 2) + S(7, 0), Counting(0, 255)},
    {"overlapping records give one record of the bytes kept", Lines({R0, ":04000400112233444E", END}), {},
     HEADER + S(1, 0, Counting(0, 4) + "\x11\x22\x33\x44" + Counting(8, 8)) + S(5, 1) + START_0,
     Counting(0, 4) + "\x11\x22\x33\x44" + Counting(8, 8)},
    {"only the data inside out.bin's range", TWO_RECORDS, {"--start", "8", "--end", "0x14"},
     HEADER + S(1, 8, Counting(8, 12)) + S(5, 1) + START_0, Counting(8, 12)},
    {"the header as --srec-header gives it", TWO_RECORDS, {"--srec-header", "boot loader 1.2"},
     S(0, 0, "boot loader 1.2") + S(1, 0, Counting(0, 16)) + S(1, 0x10, Counting(0x10, 16)) + S(5, 2) + START_0,
     Counting(0, 32)},
    {"a file with no data", Lines({END}), {}, HEADER + S(5, 0) + START_0, ""},
};

// Only the TEST_P below uses this fixture. The plain TESTs named SrecOutput take the name as text
// and run in a suite of that name, while the rows run in Cases/SrecOutput, so the two kinds do not
// clash.
class SrecOutput : public testing::TestWithParam<SrecCase> {};

// One run yields all three outputs, so the S-records, the canonical copy and the binary image are
// checked against the same reading of the input.
TEST_P(SrecOutput, WritesTheImagesData) {
    const SrecCase& c = GetParam();
    // A new folder for each row means that no fw.srec from an earlier row can pass for this one's
    // output.
    CommandFolder folder;
    folder.Put("fw.hex", c.input);
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"--srec", "fw.srec", "fw.hex"});
    const CommandRun run = folder.Run(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // Take gives an empty optional when there is no such file, which compares unequal to the text:
    // a missing output is an ordinary failure here, not an exception.
    EXPECT_EQ(folder.Take("fw.srec"), c.srec);
    EXPECT_EQ(run.out_hex, c.input);
    EXPECT_EQ(run.out_bin, c.bin);
}

// The descriptions become test names, which googletest requires to be unique within the suite, so
// two rows must not have descriptions that turn into the same name.
INSTANTIATE_TEST_SUITE_P(Cases, SrecOutput, testing::ValuesIn(SREC_CASES),
                         [](const auto& info) { return TestName(info.param.description); });

// A binary input of `count` bytes in records of one byte: as many data records.
CommandRun RunOneByteRecords(const CommandFolder& folder, std::size_t count) {
    folder.Put("fw.bin", Counting(0, static_cast<unsigned>(count)));
    // With --record-size 1 the number of data records equals the number of input bytes, which
    // reaches the limit of a 16-bit record count with only 64 KiB of input.
    return folder.Run({"--record-size", "1", "--binary", "fw.bin", "--srec", "fw.srec", "--hex", "fw.hex"});
}

TEST(SrecOutputCount, IsS5UpTo0xFFFFRecordsAndS6Beyond) {
    // S5 has two bytes for the count, so 0xFFFF is the last that fits, and 0x10000 needs the three
    // of S6. Even 0x10000 bytes from address 0 end at 0xFFFF, so the data stays S1 in both runs
    // and only the count record changes its type.
    for (const auto& [count, record] :
         {std::pair{std::size_t{0xFFFF}, S(5, 0xFFFF)}, std::pair{std::size_t{0x10000}, S(6, 0x10000)}}) {
        SCOPED_TRACE(count);
        CommandFolder folder;
        const CommandRun run = RunOneByteRecords(folder, count);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out + run.err, "");
        const std::string data = Counting(0, static_cast<unsigned>(count));
        EXPECT_EQ(folder.Take("fw.srec"), HEADER + DataRecords(1, 0, data, 1) + record + START_0);
        EXPECT_EQ(run.out_bin, data);
    }
}

TEST(SrecOutput, OfAMergeHoldsEveryInputsDataAndTheStartAddressKept) {
    const std::string boot = Lines({R0, ":0400000500000100F6", END});
    const std::string app = Lines({R1, ":0400000500000200F5", END});
    for (const auto& [policy, start] : {std::pair{"--overlap=first", 0x100u}, std::pair{"--overlap=last", 0x200u}}) {
        SCOPED_TRACE(policy);
        CommandFolder folder;
        folder.Put("boot.hex", boot);
        folder.Put("app.hex", app);
        const CommandRun run = folder.Run({policy, "boot.hex", "app.hex", "--srec", "fw.srec"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out + run.err, "");
        EXPECT_EQ(folder.Take("fw.srec"),
                  HEADER + S(1, 0, Counting(0, 16)) + S(1, 0x10, Counting(0x10, 16)) + S(5, 2) + S(9, start));
        // The start address is written as four bytes, highest first: 0x200 gives 00 00 02 00. The
        // fixed last 0 is right only while both start addresses are multiples of 0x100.
        EXPECT_EQ(run.out_hex, Lines({R0, R1, CanonicalLine(5, 0, {0, 0, start >> 8, 0}), END}));
        EXPECT_EQ(run.out_bin, Counting(0, 32));
    }
}

// An input of 1 MiB or more is copied on several threads where the process
// may use two processors, and under --strict on one: the same S-records.
TEST(SrecOutput, OfALargeInputIsTheSameOnThreadsAndOnOne) {
    std::string input;
    std::string data;
    for (unsigned n = 0; n < 0x8000; ++n) {
        // A data record has a 16-bit address, so after 0x1000 records of 16 bytes, 64 KiB, a type
        // 04 record must set the next upper half: 0x0800 for the first block, up to 0x0807 for the
        // eighth.
        if (n % 0x1000 == 0) input += CanonicalLine(4, 0, {0x08, n >> 12}) + LINE_END;
        // Each record's bytes start one higher than those of the record before, so neighbours that
        // changed places on the way would show in the comparison.
        input += CanonicalLine(0, (n % 0x1000) * 16, Bytes(n, 16)) + LINE_END;
        data += Counting(n, 16);
    }
    input += END + LINE_END;
    // This guards the premise of the test: 0x8000 data lines of 43 characters and a line end come
    // to about 1.4 MB. An input that shrank below 1 MiB would no longer reach the copying on
    // threads.
    ASSERT_GT(input.size(), std::size_t{1} << 20);
    CommandFolder folder;
    folder.Put("fw.hex", input);
    const CommandRun threads = folder.Run({"-x", "fw.hex", "--srec", "fw.srec"});
    EXPECT_EQ(threads.status, 0) << threads.err;
    EXPECT_EQ(threads.out + threads.err, "");
    // The 512 KiB of data make 0x8000 S3 records, a count that still fits S5. The input has no
    // start record, so S7 holds 0.
    const std::string expected = HEADER + DataRecords(3, 0x08000000, data, 16) + S(5, 0x8000) + S(7, 0);
    EXPECT_EQ(folder.Take("fw.srec"), expected);
    EXPECT_EQ(threads.out_hex, input);
    EXPECT_EQ(threads.out_bin, data);
    const CommandRun one = folder.Run({"-x", "--strict", "fw.hex", "--srec", "fw.srec"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(folder.Take("fw.srec"), expected);
}

TEST(SrecOutput, GoesToStandardOutputWithAnEmptyHeader) {
    CommandFolder folder;
    folder.Put("fw.hex", TWO_RECORDS);
    const CommandRun run = folder.Run({"fw.hex", "--srec", "-"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The text is spelled out rather than built with S(), which also checks that helper's digits
    // and checksums against fixed lines. The line ends are plain LF because Run converts captured
    // standard output. With no file name to put into it, the S0 record has no data: count 03,
    // address 0000, checksum FC.
    EXPECT_EQ(run.out, "S0030000FC\n" "S1130000000102030405060708090A0B0C0D0E0F74\n"
                       "S1130010101112131415161718191A1B1C1D1E1F64\n" "S5030002FA\n" "S9030000FC\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out_hex, TWO_RECORDS);
    EXPECT_EQ(run.out_bin, Counting(0, 32));
}

TEST(SrecOutput, HeaderIsTheFileNameWithoutItsFolders) {
    CommandFolder folder;
    folder.Put("fw.hex", TWO_RECORDS);
    std::filesystem::create_directory(folder.work() / "images");
    const CommandRun run = folder.Run({"fw.hex", "--srec", "images/app.s19"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    // The S0 record holds app.s19, not images/app.s19. As the header differs from fw.srec, HEADER
    // cannot be used here.
    EXPECT_EQ(ReadFile(folder.work() / "images" / "app.s19"),
              S(0, 0, "app.s19") + S(1, 0, Counting(0, 16)) + S(1, 0x10, Counting(0x10, 16)) + S(5, 2) + START_0);
    EXPECT_EQ(run.out_hex, TWO_RECORDS);
    EXPECT_EQ(run.out_bin, Counting(0, 32));
}

TEST(SrecOutput, IsListedByTheSummary) {
    CommandFolder folder;
    folder.Put("fw.hex", Lines({LINEAR_0800, R0, R1, ":0400000508000101ED", END}));
    const CommandRun text =
        folder.Run({"-x", "--check", "--info", "fw.hex", "--srec", "fw.s37", "--record-size", "24"});
    EXPECT_EQ(text.status, 0) << text.err;
    // Only the end of the summary is compared, from the out.bin line on. The 32 bytes of R0 and R1
    // are adjacent and form one range, so records of 24 bytes make two, of 24 and 8.
    EXPECT_EQ(text.out.substr(text.out.find("out.bin:")),
              "out.bin: 0x08000000-0x08000020, 32 bytes, CRC-32 0x91267E8A\n"
              "srec: fw.s37, 2 S3 records of 24 bytes, start address 0x08000101 (S7)\n");
    // This run leaves out --record-size, so the JSON shows the default of 16, which also makes two
    // records of the 32 bytes. The start address is a decimal number there: 134217985 is
    // 0x08000101.
    const CommandRun json = folder.Run({"-x", "--check", "--info=json", "fw.hex", "--srec", "fw.s37"});
    EXPECT_EQ(json.status, 0) << json.err;
    const std::size_t srec = json.out.find(",\"srec\":");
    // Stopping here shows the whole output when the key is missing; substr would throw on npos.
    ASSERT_NE(srec, std::string::npos) << json.out;
    EXPECT_EQ(json.out.substr(srec),
              ",\"srec\":{\"path\":\"fw.s37\",\"type\":3,\"record_size\":16,\"records\":2,"
              "\"start_address\":134217985}}\n");
    // --check writes nothing.
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"fw.hex"});
}

// Runs that fail leave an earlier S-record file, and the other outputs, as they were.
struct RefusedCase {
    const char* description;
    std::string input;
    // These go before the input and --srec fw.srec, which the test appends itself.
    std::vector<std::string> options;
    std::string out;
    // Standard error is compared whole, so a change to a message's wording must be made here too.
    std::string err;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.description; }

// R0 after LINEAR_0001 covers 0x00010000 to 0x0001000F, and the message names that last address. A
// start address can be too high on its own, as 0x08000000 is for S8 while the data lies at 0. The
// header of 253 bytes is one over the limit. In the row with the bad input, column 42 is the first
// checksum digit: the colon, 8 digits of count, address and type, and 32 of data come before it.
const RefusedCase REFUSED_CASES[] = {
    {"--srec-type 1 with data past 0xFFFF", Lines({LINEAR_0001, R0, END}), {"-x", "--srec-type", "1"}, "",
     "kestrin: --srec-type 1: data at 0x0001000F is past 0xFFFF, the highest address of an S1 record "
     "(--srec-type 2 holds it)\n"},
    {"--srec-type 2 with a start address past 0xFFFFFF", Lines({R0, ":0400000508000000EF", END}),
     {"--srec-type", "2"}, "",
     "kestrin: --srec-type 2: the start address 0x08000000 is past 0xFFFFFF, the highest address of an S8 record "
     "(--srec-type 3 holds it)\n"},
    {"--srec-type 1 too small under --check", Lines({LINEAR_0001, R0, END}), {"-x", "--check", "--srec-type", "1"}, "",
     "kestrin: --srec-type 1: data at 0x0001000F is past 0xFFFF, the highest address of an S1 record "
     "(--srec-type 2 holds it)\n"},
    {"a type that is none", TWO_RECORDS, {"--srec-type", "4"}, "",
     "kestrin: --srec-type: '4' is not a type (1, 2 or 3: S1, S2 or S3 records); see 'kestrin --help'\n"},
    {"a header longer than an S0 record holds", TWO_RECORDS, {"--srec-header", std::string(253, 'h')}, "",
     "kestrin: --srec-header: 253 bytes, more than an S0 record holds (252); see 'kestrin --help'\n"},
    {"a bad input with --no-partial", Lines({R0, R2_BAD, END}), {"--no-partial"}, BAD_FILE,
     "fw.hex:2:42: checksum mismatch: record says 59, computed 58\n"},
    {"the S-record output is the canonical copy", TWO_RECORDS, {"--hex", "fw.srec"}, "",
     "kestrin: fw.srec and fw.srec are the same file; name two different outputs with --hex and --srec\n"},
};

class SrecRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(SrecRefused, LeavesTheEarlierFiles) {
    const RefusedCase& c = GetParam();
    CommandFolder folder;
    folder.Put("fw.hex", c.input);
    // Each output gets earlier content of its own, so a run that truncated or replaced one before
    // refusing would be noticed.
    folder.Put("fw.srec", "earlier S-records\n");
    folder.Put("out.hex", "earlier out.hex\n");
    folder.Put("out.bin", "earlier out.bin");
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"fw.hex", "--srec", "fw.srec"});
    const CommandRun run = folder.Run(arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(folder.Take("fw.srec"), "earlier S-records\n");
    EXPECT_EQ(run.out_hex, "earlier out.hex\n");
    EXPECT_EQ(run.out_bin, "earlier out.bin");
    // The exact list also shows a temporary file left behind, which the comparisons of contents
    // above would miss.
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"fw.hex", "fw.srec", "out.bin", "out.hex"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, SrecRefused, testing::ValuesIn(REFUSED_CASES),
                         [](const auto& info) { return TestName(info.param.description); });

// The same input as the --no-partial row of REFUSED_CASES, but without that option: the outputs
// are written and the status is still 1. They are complete files of the one good record, with the
// S5 count at 1, a start record, and an END line in out.hex.
TEST(SrecOutput, OfABadInputHoldsTheDataBeforeTheFault) {
    CommandFolder folder;
    folder.Put("fw.hex", Lines({R0, R2_BAD, END}));
    const CommandRun run = folder.Run({"fw.hex", "--srec", "fw.srec"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, BAD_FILE);
    EXPECT_EQ(run.err, "fw.hex:2:42: checksum mismatch: record says 59, computed 58\n");
    EXPECT_EQ(folder.Take("fw.srec"), HEADER + S(1, 0, Counting(0, 16)) + S(5, 1) + START_0);
    EXPECT_EQ(run.out_hex, Lines({R0, END}));
    EXPECT_EQ(run.out_bin, Counting(0, 16));
}

// A binary image has to fill the gap between its ranges: from 0x08000000 to 0x90000020 is
// 0x88000020, or 2281701408 bytes. S-records carry their own addresses, so the same 32 bytes of
// data take just two records, and the size limit on out.bin does not hold them back.
TEST(SrecOutput, IsWrittenOverMaxSizeWhereOutBinIsNot) {
    CommandFolder folder;
    folder.Put("fw.hex", Lines({LINEAR_0800, R0, ":0200000490006A", R1, END}));
    const CommandRun run = folder.Run({"-x", "fw.hex", "--srec", "fw.srec"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kestrin: out.bin: image would span 0x08000000-0x90000020 (2281701408 bytes), over --max-size "
                       "64 MiB; choose a part with --start and --end\n");
    EXPECT_EQ(folder.Take("fw.srec"),
              HEADER + S(3, 0x08000000, Counting(0, 16)) + S(3, 0x90000010, Counting(0x10, 16)) + S(5, 2) + S(7, 0));
    EXPECT_EQ(run.out_hex, Lines({LINEAR_0800, R0, ":0200000490006A", R1, END}));
    EXPECT_EQ(run.out_bin, "");
}

TEST(SrecOutput, ThatCannotBeWrittenIsAFailure) {
    // Writes to /dev/full fail with ENOSPC, which gives a full disk without filling one. The test
    // looks for the device itself, so it is skipped wherever there is none.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    CommandFolder folder;
    folder.Put("fw.hex", TWO_RECORDS);
    const CommandRun run = folder.Run({"fw.hex", "--srec", "/dev/full"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kestrin: /dev/full: write failed: No space left on device\n");
    // The failure stays with the S-record output: the other two are still written in full.
    EXPECT_EQ(run.out_hex, TWO_RECORDS);
    EXPECT_EQ(run.out_bin, Counting(0, 32));
}

// The data records of srec_cat and objcopy, run as black boxes on a file
// with a gap and S2 addresses, in records of another size than the input's,
// are ours. (Of records out of address order, objcopy starts a record at
// each record of the input that begins a run of them, srec_cat at some
// 256-byte boundaries.)
TEST(SrecOutput, HasTheDataRecordsOfSrecCatAndObjcopy) {
    if (SREC_CAT.empty() && OBJCOPY.empty()) GTEST_SKIP() << "neither srec_cat nor objcopy is installed";
    CommandFolder folder;
    folder.Put("fw.hex", Lines({LINEAR_0001, R0, R1, CanonicalLine(0, 0x0100, Bytes(0x40, 40)), END}));
    // A size of 20 divides neither of the input's 16-byte records, so ours must be regrouped: the
    // 32 bytes at 0x10000 become 20 and 12, the second starting at 0x10014 inside R1, and the 40
    // bytes at 0x10100 become 20 and 20.
    const CommandRun run = folder.Run({"-x", "fw.hex", "--srec", "fw.srec", "--record-size", "20"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Keeps only the S1, S2 and S3 lines, as the tools may differ in header, count and start
    // records, and drops a CR so that line ends do not matter. A last line without LF is not
    // taken.
    const auto data_records = [](const std::string& text) {
        std::string records;
        std::size_t at = 0;
        for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            std::string line = text.substr(at, end - at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.starts_with("S1") || line.starts_with("S2") || line.starts_with("S3")) records += line + "\n";
        }
        return records;
    };
    const std::string ours = data_records(*folder.Take("fw.srec"));
    std::string expected =
        DataRecords(2, 0x10000, Counting(0, 32), 20) + DataRecords(2, 0x10100, Counting(0x40, 40), 20);
    // DataRecords ends its lines with the platform's line end, while data_records gives plain LF,
    // so a CR has to go before the two are compared.
    for (std::size_t at; (at = expected.find('\r')) != std::string::npos;) expected.erase(at, 1);
    EXPECT_EQ(ours, expected);
    // The opening quote is closed by each use below, after the file name: work + "fw.hex'" gives
    // one quoted path for the shell.
    const std::string work = "'" + folder.work().string() + "/";
    if (!SREC_CAT.empty()) {
        // The options bring srec_cat to the form of our run: three address bytes for S2 and blocks
        // of 20 data bytes, as --record-size 20 gives.
        const std::string command = "'" + SREC_CAT + "' " + work + "fw.hex' -intel -o " + work +
                                    "cat.srec' -motorola -address-length=3 -obs=20 2>/dev/null";
        // The tool must have succeeded before its output is read, since the next line dereferences
        // what Take returns.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_EQ(data_records(*folder.Take("cat.srec")), ours);
    }
    if (!OBJCOPY.empty()) {
        // The length of 20 has to agree with --record-size above; otherwise the records would be
        // split at other addresses and no longer match line by line.
        const std::string command =
            "'" + OBJCOPY + "' -I ihex -O srec --srec-len=20 " + work + "fw.hex' " + work + "objcopy.srec'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_EQ(data_records(*folder.Take("objcopy.srec")), ours);
    }
}

}  // namespace
