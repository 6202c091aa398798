// S-record inputs end to end: S19, S28 and S37 files alone and merged with
// Intel HEX, checked by exit status, standard output, standard error and
// the exact bytes of both outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hexrecord/hexrecord.h"
#include "run_command.h"
#include "test_support.h"

namespace {

// The byte count 13 is 19: two address bytes, 16 data bytes and the checksum. The checksum is the
// one's complement of the low byte of the sum of the bytes before it: 0x13 + 0x78 = 0x8B, which
// gives 74.
const std::string S1_0000 = "S1130000000102030405060708090A0B0C0D0E0F74";  // bytes 0x00..0x0F at 0x0000
const std::string S1_0010 = "S1130010101112131415161718191A1B1C1D1E1F64";  // bytes 0x10..0x1F at 0x0010
const std::string S9_0000 = "S9030000FC";
const std::string START_0 = ":0400000500000000F7";  // what S9_0000 becomes

// A header "hdr", 4 bytes at 0x0100, 20 bytes at 0, a count of 2 and the start address 0x0100.
const std::string S19 = Lines({"S0060000686472BB", "S1070100DEADBEEFBF", "S11F0DF2B908421CD028BC070A6BBDFD43AF94983630065A07",
                               "S5030002FA", "S9030100FB"});
// 16 bytes at 0x0001FFF8, across a 64 KiB boundary, and the start address there.
const std::string S28 = Lines({"S21401FFF8000102030405060708090A0B0C0D0E0F7B", "S80401FFF803"});
// 32 bytes at 0x08000000, and the start address there.
const std::string S37 =
    Lines({"S32508000000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1FE2", "S70508000000F2"});

const std::string SECOND_WINDOW =
    "data in a second 64 KiB window: base 0x00020000, earlier data under 0x00010000 (--extended converts the whole "
    "address space)\n";
const std::string HINT = " (--overlap=first or --overlap=last chooses)\n";

// One run of the command and all that it must leave behind. The files are written before the run,
// but the order in which the command gets them is that of `arguments`, which matters where inputs
// overlap.
struct SRecordCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
    // std::nullopt expects the run to yield no such output at all, which is not the same as an
    // empty one.
    std::optional<std::string> out_hex;
    std::optional<std::string> out_bin;
};

// A run stopped by a bad input still expects outputs unless --check is given: the records before
// the fault, closed by END. The Intel HEX output keeps the order of the input, while the image
// goes by address. So the S19 case lists 0x0100 before 0, splits the 20 bytes into 16 and 4, and
// expects an image of 20 + 236 + 4 = 260 bytes, the size --info reports. The checksum of a 16-byte
// S1 record stands at column 41, after 2 + 2 + 4 + 32 characters.
const SRecordCase CASES[] = {
    {"S19 with a header, a count and a start address", {{"fw.s19", S19}}, {"fw.s19"}, 0, "", "",
     Lines({":04010000DEADBEEFC3", R0, ":0400100010111213A6", ":0400000500000100F6", END}),
     Counting(0, 20) + Fill(0x100 - 20) + "\xDE\xAD\xBE\xEF"},
    {"S28 across a 64 KiB boundary, extended", {{"fw.s28", S28}}, {"-x", "fw.s28"}, 0, "", "",
     Lines({":020000040001F9", ":08FFF8000001020304050607E5", ":020000040002F8", ":0800000008090A0B0C0D0E0F9C",
            ":040000050001FFF8FF", END}),
     Counting(0, 16)},
    {"S28 across a 64 KiB boundary, in the default window", {{"fw.s28", S28}}, {"fw.s28"}, 1, BAD_FILE,
     "fw.s28:1:1: " + SECOND_WINDOW, Lines({":020000040001F9", ":08FFF8000001020304050607E5", ":020000040002F8", END}),
     Fill(0xFFF8) + Counting(0, 8)},
    {"S37 in the default window, in records of 32 bytes", {{"fw.s37", S37}}, {"--record-size", "32", "fw.s37"}, 0, "",
     "",
     Lines({LINEAR_0800, ":20000000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1FF0",
            ":0400000508000000EF", END}),
     Counting(0, 32)},
    {"S-records merged with Intel HEX", {{"boot.s19", Lines({S1_0000, S9_0000})}, {"app.hex", Lines({R1, END})}},
     {"boot.s19", "app.hex"}, 0, "", "", Lines({R0, R1, START_0, END}), Counting(0, 32)},
    {"Intel HEX over S-records", {{"boot.s19", Lines({S1_0000, S9_0000})},
                                  {"app.hex", Lines({":10000000AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA50", END})}},
     {"boot.s19", "app.hex"}, 1, BAD_FILE, "app.hex:1:1: data at 0x00000000 overlaps boot.s19:1:1" + HINT,
     Lines({R0, START_0, END}), Counting(0, 16)},
    {"Intel HEX over S-records of the same bytes", {{"boot.s19", Lines({S1_0000, S9_0000})}, {"app.hex", Lines({R0, END})}},
     {"boot.s19", "app.hex"}, 0, "", "", Lines({R0, START_0, END}), Counting(0, 16)},
    {"S-records over Intel HEX, the later kept",
     {{"app.hex", Lines({R0, END})}, {"boot.s19", Lines({"S1130008AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA44"})}},
     {"--overlap=last", "app.hex", "boot.s19"}, 0, "", "",
     Lines({":080000000001020304050607DC", ":10000800AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA48", END}),
     Counting(0, 8) + Fill(16, '\xAA')},
    {"start addresses of S-records and Intel HEX that differ",
     {{"boot.s19", Lines({S1_0000, "S9030100FB"})}, {"app.hex", Lines({R1, ":0400000500000000F7", END})}},
     {"boot.s19", "app.hex"}, 1, BAD_FILE,
     "app.hex:2:1: start address 0x00000000 differs from boot.s19:2:1" + HINT,
     Lines({R0, R1, ":0400000500000100F6", END}), Counting(0, 32)},
    {"a stamp over S-record data names its record", {{"fw.s19", Lines({S1_0000, S1_0010})}},
     {"--crc", "crc32@0x10", "--end", "0x100", "fw.s19"}, 1, "",
     "kestrin: crc at 0x00000010 overlaps fw.s19:2:1 (--overlap=last writes the stamp over it)\n", std::nullopt,
     std::nullopt},
    {"a bad S-record file", {{"fw.s19", Lines({S1_0000, "S1130010101112131415161718191A1B1C1D1E1F65", S9_0000})}},
     {"fw.s19"}, 1, BAD_FILE, "fw.s19:2:41: checksum mismatch: record says 65, computed 64\n", Lines({R0, END}),
     Counting(0, 16)},
    {"--check tells every fault",
     {{"fw.s19", Lines({"S1130000000102030405060708090A0B0C0D0E0F75", S1_0010, "S5030003F9", R1, "S404010203F5",
                        S9_0000})}},
     {"--check", "--strict", "fw.s19"}, 1, BAD_FILE,
     "fw.s19:1:41: checksum mismatch: record says 75, computed 74\n"
     "fw.s19:3:1: record count says 3, 1 data record read\n"
     "fw.s19:4:1: Intel HEX record in a file of S-records\n"
     "fw.s19:5:1: record type other than S0 to S3 and S5 to S9: S4\n",
     std::nullopt, std::nullopt},
    {"--check --strict reads on past the start record: two files one after the other",
     {{"fw.s19", Lines({S1_0000, S9_0000, "S1130000AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA4C", S9_0000})}},
     {"--check", "--strict", "fw.s19"}, 1, BAD_FILE,
     "fw.s19:3:1: record after the start record\n"
     "fw.s19:4:1: record after the start record\n",
     std::nullopt, std::nullopt},
    {"--info of S-records", {{"fw.s19", S19}}, {"--check", "--info", "fw.s19"}, 0,
     "records: 3 data, 1 start linear address\n"
     "S-records: 1 S0, 2 S1, 1 S5, 1 S9\n"
     "header: hdr\n"
     "ranges:\n"
     "  0x00000000-0x00000014 (20 bytes)\n"
     "  0x00000100-0x00000104 (4 bytes)\n"
     "data bytes: 24\n"
     "start address: 0x00000100 (type 05)\n"
     "out.bin: 0x00000000-0x00000104, 260 bytes, CRC-32 0xDA103DF3\n",
     "", std::nullopt, std::nullopt},
    {"--info=json of S-records", {{"fw.s37", S37}}, {"--check", "--info=json", "fw.s37"}, 0,
     "{\"records\":{\"data\":2,\"end_of_file\":0,\"extended_segment_address\":0,\"start_segment_address\":0,"
     "\"extended_linear_address\":1,\"start_linear_address\":1,\"other\":0},\"s_records\":{\"S0\":0,\"S1\":0,"
     "\"S2\":0,\"S3\":1,\"S4\":0,\"S5\":0,\"S6\":0,\"S7\":1,\"S8\":0,\"S9\":0},\"header\":null,\"ranges\":[[0,32]],"
     "\"data_bytes\":32,\"start_address\":134217728,\"image\":{\"start\":0,\"end\":32,\"size\":32,\"crc32\":"
     "2435219082}}\n",
     "", std::nullopt, std::nullopt},
};

// googletest registers the table's tests under Table/SRecordRuns, so the plain TESTs below can
// bear the same suite name without clashing with this fixture.
class SRecordRuns : public testing::TestWithParam<SRecordCase> {};

// Each case makes a CommandFolder of its own and writes its files there before the run. The checks
// are EXPECTs, so a run that goes wrong shows its status, both streams and both files at once.
TEST_P(SRecordRuns, GiveTheOutputsOfTheirData) {
    const SRecordCase& c = GetParam();
    CommandFolder folder;
    for (const auto& [name, bytes] : c.files) folder.Put(name, bytes);
    const CommandRun run = folder.Run(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out_hex, c.out_hex);
    EXPECT_EQ(run.out_bin, c.out_bin);
}

INSTANTIATE_TEST_SUITE_P(Table, SRecordRuns, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<SRecordCase>& info) { return TestName(info.param.name); });

// S3 records of 32 bytes, over a megabyte, taking turns at 0x08000000 and
// 0x09000000 on: copied on several threads where the run may use two
// processors or more, whose regions then start under either extended
// address. Record n stands on line n + 1; with `bad`, record `bad` has a
// wrong checksum. Sets *hex and *bin to the outputs of -x.
constexpr unsigned LARGE_RECORDS = 30000;
// The bytes from 0x08000000 to the end of the last record above 0x09000000: 0x01000000 + 15000 *
// 32 = 17257216.
constexpr std::uint32_t LARGE_SPAN = 0x01000000 + LARGE_RECORDS / 2 * 32;
// Builds the input and both expected outputs in one pass. A `bad` of LARGE_RECORDS or more leaves
// all records good. *hex is appended to, so it must come in empty; *bin is replaced.
std::string LargeS37(unsigned bad, std::string* hex, std::string* bin) {
    std::string text;
    std::vector<std::string> lines;
    // No record lies below 0x00010000, so the first one differs from this and gets its extended
    // address line.
    unsigned upper = 0;
    *bin = Fill(LARGE_SPAN);
    std::size_t end = 0;  // of the data in out.bin
    for (unsigned n = 0; n < LARGE_RECORDS; ++n) {
        const std::uint32_t address = (n % 2 != 0 ? 0x09000000 : 0x08000000) + n / 2 * 32;
        std::vector<unsigned> data(32);
        // 37 is the byte count, the 25 of S325: four address bytes, 32 data bytes and the
        // checksum.
        unsigned sum = 37 + (address >> 24) + (address >> 16 & 0xFF) + (address >> 8 & 0xFF) + (address & 0xFF);
        char digits[16];
        std::snprintf(digits, sizeof digits, "S325%08X", address);
        text += digits;
        for (unsigned i = 0; i < 32; ++i) {
            data[i] = (n * 7 + i) & 0xFF;
            sum += data[i];
            std::snprintf(digits, sizeof digits, "%02X", data[i]);
            text += digits;
        }
        // The one's complement of the sum, one too high in the bad record. Record 20000 at
        // 0x0804E200 sums to 7939, or 03 in its low byte, so FC is right and FD is written.
        std::snprintf(digits, sizeof digits, "%02X\n", (~sum + (n == bad ? 1 : 0)) & 0xFF);
        text += digits;
        // The text goes on past the bad record, but the expected outputs stop before it.
        if (n >= bad) continue;
        // As the records take turns between two bases 16 MiB apart, this holds for each good
        // record, which therefore yields three lines.
        if (address >> 16 != upper) {
            upper = address >> 16;
            lines.push_back(CanonicalLine(HEX_RECORD_EXTENDED_LINEAR_ADDRESS, 0, {upper >> 8, upper & 0xFF}));
        }
        // The run keeps the default size of 16, so a record of 32 bytes splits in two. Addresses
        // are multiples of 32, so neither half crosses a 64 KiB boundary.
        lines.push_back(CanonicalLine(HEX_RECORD_DATA, address & 0xFFFF, {data.begin(), data.begin() + 16}));
        lines.push_back(CanonicalLine(HEX_RECORD_DATA, (address + 16) & 0xFFFF, {data.begin() + 16, data.end()}));
        for (unsigned i = 0; i < 32; ++i) (*bin)[address - 0x08000000 + i] = static_cast<char>(data[i]);
        // The maximum is needed because an even record lies almost 16 MiB below the odd one before
        // it.
        end = std::max<std::size_t>(end, address - 0x08000000 + 32);
    }
    // Cuts the fill after the last good data: with record 20000 bad, the image ends after record
    // 19999, at offset 0x0104E200.
    bin->resize(end);
    // The start record is the input's last line, so a run that stops at a bad record never gets to
    // it.
    if (bad >= LARGE_RECORDS) lines.push_back(":0400000508000000EF");
    lines.push_back(END);
    for (const std::string& line : lines) *hex += line + LINE_END;
    return text + "S70508000000F2\n";
}

TEST(SRecordRuns, LargeFilesCopyAsSmallOnes) {
    for (const unsigned bad : {LARGE_RECORDS, 20000u}) {
        std::string hex, bin;
        CommandFolder folder;
        folder.Put("fw.s37", LargeS37(bad, &hex, &bin));
        const CommandRun run = folder.Run({"-x", "fw.s37"});
        const bool good = bad == LARGE_RECORDS;
        EXPECT_EQ(run.status, good ? 0 : 1);
        EXPECT_EQ(run.out, good ? "" : BAD_FILE);
        EXPECT_EQ(run.err, good ? "" : "fw.s37:20001:77: checksum mismatch: record says FD, computed FC\n");
        // Compared whole: a diff of megabytes would take the test's memory.
        EXPECT_TRUE(run.out_hex == hex) << "out.hex differs";
        EXPECT_TRUE(run.out_bin == bin) << "out.bin differs";
    }
}

#ifndef _WIN32

// Standard input from a pipe: its first bytes tell the reader, and are read
// again by it, whichever it is.
TEST(SRecordRuns, FromAPipeReadAsFromAFile) {
    // The name `in` has no extension, so only the contents can tell the format, and some inputs
    // open with text that must be looked past first.
    const std::string inputs[] = {S19, "Built today\n" + S19, "Sample firmware\r\n" + Lines({R0, R1, END}),
                                  Lines({R0, R2_BAD, END}), "note\n:10000000"};
    for (const std::string& input : inputs) {
        CommandFolder file;
        file.Put("in", input);
        const CommandRun from_file = file.Run({"in"});
        CommandFolder pipe;
        pipe.Put("in", input);
        // $? after a pipeline is the status of its last command, here the tested one. The closing
        // echo makes the script itself succeed even when that command fails, so the status has to
        // be read from the file.
        ASSERT_EQ(pipe.RunScript(R"(cat in | "$KESTRIN" - >out 2>err; echo $? >status)"), 0);
        EXPECT_EQ(pipe.Take("status"), std::to_string(from_file.status) + "\n") << input;
        EXPECT_EQ(pipe.Take("out"), from_file.out) << input;
        std::string err = from_file.err;
        // Only the name may differ: `in` becomes `<stdin>` and the colon stays. A second message
        // in the same output would not be renamed, so an input added here should give one at most.
        if (err.rfind("in:", 0) == 0) err.replace(0, 2, "<stdin>");
        EXPECT_EQ(pipe.Take("err"), err) << input;
        EXPECT_EQ(pipe.Take("out.hex"), from_file.out_hex) << input;
        EXPECT_EQ(pipe.Take("out.bin"), from_file.out_bin) << input;
        // A named pipe alike, its name in the messages.
        CommandFolder fifo;
        fifo.Put("bytes", input);
        // Opening a named pipe blocks until its other end is opened too, so cat runs in the
        // background. The status is saved before `wait` would replace it, and `in` is removed once
        // both ends are done.
        ASSERT_EQ(fifo.RunScript(R"(mkfifo in; cat bytes >in & "$KESTRIN" in >out 2>err; echo $? >status; wait; rm in)"), 0);
        EXPECT_EQ(fifo.Take("status"), std::to_string(from_file.status) + "\n") << input;
        EXPECT_EQ(fifo.Take("err"), from_file.err) << input;
        EXPECT_EQ(fifo.Take("out.hex"), from_file.out_hex) << input;
        EXPECT_EQ(fifo.Take("out.bin"), from_file.out_bin) << input;
    }
}

#endif

}  // namespace
