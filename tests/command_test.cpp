// End to end: the built command in a fresh folder, checked by exit status,
// standard output, standard error and the exact bytes of both output files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hexrecord/hexrecord.h"
#include "run_command.h"
#include "test_support.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// Why an output that is a folder cannot be created.
#ifdef _WIN32
const std::string OUTPUT_IS_FOLDER = "Permission denied";
#else
const std::string OUTPUT_IS_FOLDER = "Is a directory";
#endif

const std::string USAGE = "Usage: Kestrin <HEX-File>\n";
// The checksum is right: length, address, type and data add up to 0x3B8, and 0xB8 + 0x48 is 0x100.
// So when this record is missing from the outputs after R2_BAD, it is because reading stopped
// there, not because the record was refused.
const std::string R3 = ":10003000303132333435363738393A3B3C3D3E3F48";  // bytes 0x30..0x3F at 0x0030
// The reason for data under base 0x00010000 after data under base 0.
const std::string SECOND_WINDOW_REASON =
    "data in a second 64 KiB window: base 0x00010000, earlier data under 0x00000000 (--extended converts the whole "
    "address space)\n";

// The 255-byte record with bytes 0..254, and the same split over many lines with blanks.
const std::string R255 = Record255Line();
const std::string R255_SPLIT = Spread(R255, {"\n ", " \r\n ", "\t", " ", "\n  ", " ", " "}) + "\r\n";

// Many records on one line: text between a checksum and the next mark is skipped.
const std::string ONE_LINE = [] {
    std::string line;
    // Each pass adds two records of 43 characters, 1,720,000 characters in all, without a line
    // break. That takes the line past the 1 MiB that the large-file tests also exceed. The same 32
    // addresses are written again on each pass, so the expected image is still 32 bytes.
    for (int i = 0; i < 20000; ++i) line += R0 + R1;
    return line + END;
}();

// 8,388,608 letters that are valid hexadecimal digits but have no record mark before them, so they
// form no record. The expected column is one past the last letter, 8388609, which needs a count
// that is not cut to 16 bits.
const std::string HUGE_LINE = std::string(8 << 20, 'A');

// One input and everything the command must leave behind for it. The texts are compared exactly,
// so a changed word, column or line end in a message fails the case.
struct ConversionCase {
    const char* name;
    // A std::string rather than a C string, because some inputs hold NUL bytes. Those are built
    // with an explicit length; from the literal alone, the text would end at its first NUL.
    std::string input;
    int status;
    std::string out;
    std::string err;
    // For a bad input this holds the records accepted before the fault and then the end record,
    // which the command adds itself even where the input has none.
    std::string out_hex;
    std::string out_bin;
};

const ConversionCase CONVERSIONS[] = {
    {"end record only", Lines({END}), 0, "", "", Lines({END}), ""},
    {"empty input", "", 1, BAD_FILE, "in.hex:1:1: no end-of-file record before the end of input\n", Lines({END}), ""},
    {"two records in order", Lines({R0, R1, END}), 0, "", "", Lines({R0, R1, END}), Counting(0, 32)},
    {"one record at 0x0100", Lines({DEADBEEF, END}), 0, "", "", Lines({DEADBEEF, END}),
     Fill(0x100) + "\xDE\xAD\xBE\xEF"},
    {"16 bytes at 0xFFF0 fill the whole image", Lines({":10FFF000A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5B1", END}), 0, "", "",
     Lines({":10FFF000A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5B1", END}), Fill(0xFFF0) + Fill(16, '\xA5')},
    {"wrong checksum in the third record", Lines({R0, R1, R2_BAD, R3, END}), 1, BAD_FILE,
     "in.hex:3:42: checksum mismatch: record says 59, computed 58\n", Lines({R0, R1, END}), Counting(0, 32)},
    {"lower case and blanks come out canonical",
     ": 10 0000 00 000102030405060708090a0b0c0d0e0f 78\r\n\r\n:00000001ff\r\n", 0, "", "", Lines({R0, END}),
     Counting(0, 16)},
    {"extended address record after data leaves the data intact", Lines({R0, LINEAR_0000, END}), 0, "", "",
     Lines({R0, LINEAR_0000, END}), Counting(0, 16)},
    {"image ends at the highest data end, not at the highest start",
     Lines({":020100000102FA", ":2000F0001111111111111111111111111111111111111111111111111111111111111111D0", END}),
     0, "", "",
     Lines({":020100000102FA", ":2000F0001111111111111111111111111111111111111111111111111111111111111111D0", END}),
     Fill(0xF0) + Fill(32, '\x11')},
    {"later records replace earlier bytes", Lines({":050000000A0D1A00FFCB", ":030002000A0D1ACA", END}), 0, "",
     "", Lines({":050000000A0D1A00FFCB", ":030002000A0D1ACA", END}), std::string("\x0A\x0D\x0A\x0D\x1A", 5)},
    {"start address and other types are copied but not placed",
     Lines({":0400000300003800C1", ":040000050800018965", ":0200001055AAEF", ":030002000A0D1ACA", END}), 0, "", "",
     Lines({":0400000300003800C1", ":040000050800018965", ":0200001055AAEF", ":030002000A0D1ACA", END}),
     "\xFF\xFF\x0A\x0D\x1A"},
    {"one window at a nonzero base", Lines({LINEAR_0800, R0, LINEAR_0800, R1, END}), 0, "", "",
     Lines({LINEAR_0800, R0, LINEAR_0800, R1, END}), Counting(0, 32)},
    {"missing end record", Lines({R0, R1}), 1, BAD_FILE,
     "in.hex:3:1: no end-of-file record before the end of input\n", Lines({R0, R1, END}), Counting(0, 32)},
    {"data past 0xFFFF", Lines({R0, ":11FFF000A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A50B", END}), 1, BAD_FILE,
     "in.hex:2:1: data runs past address 0xFFFF\n", Lines({R0, END}), Counting(0, 16)},
    {"an image fault among many common records is at its own line",
     Lines({R0, R1, R2, R3, ":11FFF000A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A50B", R1, END}), 1, BAD_FILE,
     "in.hex:5:1: data runs past address 0xFFFF\n", Lines({R0, R1, R2, R3, END}), Counting(0, 64)},
    {"the same after CR LF line ends",
     R0 + "\r\n" + R1 + "\r\n" + R2 + "\r\n" + R3 + "\r\n:11FFF000A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A50B\r\n" + R1 +
         "\r\n" + END + "\r\n",
     1, BAD_FILE, "in.hex:5:1: data runs past address 0xFFFF\n", Lines({R0, R1, R2, R3, END}), Counting(0, 64)},
    {"data in a second window", Lines({R0, LINEAR_0001, R1, END}), 1, BAD_FILE,
     "in.hex:3:1: " + SECOND_WINDOW_REASON, Lines({R0, LINEAR_0001, END}), Counting(0, 16)},
    {"segment base counts as a window too", Lines({R0, SEGMENT_1000, R1, END}), 1, BAD_FILE,
     "in.hex:3:1: " + SECOND_WINDOW_REASON, Lines({R0, SEGMENT_1000, END}), Counting(0, 16)},
    {"extended address record of the wrong length", Lines({R0, ":0100000408F3", END}), 1, BAD_FILE,
     "in.hex:2:1: extended address record without 2 data bytes\n", Lines({R0, END}), Counting(0, 16)},
    {"extended address record with 3 data bytes", Lines({R0, ":03000002100000EB", END}), 1, BAD_FILE,
     "in.hex:2:1: extended address record without 2 data bytes\n", Lines({R0, END}), Counting(0, 16)},
    {"an image fault in a record over two lines is at its mark", Lines({R0}) + "  :02FFFF00\n0102FD\n" + END, 1,
     BAD_FILE, "in.hex:2:3: data runs past address 0xFFFF\n", Lines({R0, END}), Counting(0, 16)},
    {"zero-length record that is not the end", Lines({R0, ":0000000000", END}), 1, BAD_FILE,
     "in.hex:2:4: zero-length record that is not the end-of-file record\n", Lines({R0, END}), Counting(0, 16)},
    {"not a hexadecimal digit", Lines({":10000000000102030405060708090A0B0C0D0E0G78", END}), 1, BAD_FILE,
     "in.hex:1:41: not a hexadecimal digit where a field was expected\n", Lines({END}), ""},
    {"255-byte record split over many lines with blanks", R255_SPLIT + END, 0, "", "", Lines({R255, END}),
     Counting(0, 255)},
    {"thousands of records on one line", ONE_LINE, 0, "", "", [] {
         std::string hex;
         for (int i = 0; i < 20000; ++i) hex += Lines({R0, R1});
         return hex + Lines({END});
     }(),
     Counting(0, 32)},
    {"a single huge line of text", HUGE_LINE, 1, BAD_FILE,
     "in.hex:1:" + std::to_string(HUGE_LINE.size() + 1) + ": no end-of-file record before the end of input\n",
     Lines({END}), ""},
    {"a stray Ctrl-Z between records is skipped, and reading goes on", Lines({R0, "\x1A", R1, END}), 0, "", "",
     Lines({R0, R1, END}), Counting(0, 32)},
    {"Ctrl-Z in a field", Lines({R0, ":10\x1A"}), 1, BAD_FILE,
     "in.hex:2:4: not a hexadecimal digit where a field was expected\n", Lines({R0, END}), Counting(0, 16)},
    {"NUL bytes between records are skipped", std::string("\0\n", 2) + R0 + std::string("\0\x1A\n", 3) + END, 0, "",
     "", Lines({R0, END}), Counting(0, 16)},
    {"NUL byte in a field", Lines({R0}) + std::string(":10\0", 4), 1, BAD_FILE,
     "in.hex:2:4: not a hexadecimal digit where a field was expected\n", Lines({R0, END}), Counting(0, 16)},
    {"input ends inside a record", Lines({R0}) + ":0400", 1, BAD_FILE, "in.hex:2:6: input ends inside a record\n",
     Lines({R0, END}), Counting(0, 16)},
    {"an end-of-file record with data is a bad file", Lines({R0, ":0100000100FE", R1, END}), 1, BAD_FILE,
     "in.hex:2:1: end-of-file record with data\n", Lines({R0, END}), Counting(0, 16)},
    {"an end-of-file record with an address ends the file", Lines({R0, ":00FF0F01F1", R1}), 0, "", "", Lines({R0, END}),
     Counting(0, 16)},
    {"eight digits of type 01 with a wrong checksum", Lines({R0, ":00000001FA"}), 1, BAD_FILE,
     "in.hex:2:10: checksum mismatch: record says FA, computed FF\n", Lines({R0, END}), Counting(0, 16)},
    {"a record cut short is blamed on its own line",
     Lines({R0, ":0F000000000102030405060708090A0B0C0D0E", END}), 1, BAD_FILE,
     "in.hex:2:40: record cut short before its checksum\n", Lines({R0, END}), Counting(0, 16)},
};

class Conversions : public testing::TestWithParam<ConversionCase> {};

TEST_P(Conversions, LeaveTheExpectedStatusMessagesAndFiles) {
    const ConversionCase& c = GetParam();
    const CommandRun run = RunKestrinOn(c.input);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out_hex, c.out_hex);
    EXPECT_EQ(run.out_bin, c.out_bin);
}

// GoogleTest takes only letters, digits and underscores in a parameter name and wants no
// duplicates, so the descriptions go through TestName and must still differ after it.
INSTANTIATE_TEST_SUITE_P(Inputs, Conversions, testing::ValuesIn(CONVERSIONS), [](const auto& info) { return TestName(info.param.name); });

TEST(Conversion, AFull64KiBImageComesOutByteForByte) {
    // The input is canonical, so out.hex must equal it.
    CommandFolder folder;
    // Collects the same bytes as the records, in address order. The addresses rise by 16 from 0
    // without a gap, so appending puts each byte at its own address.
    std::string image;
    {
        auto record = std::make_unique<HexRecord>();
        ASSERT_EQ(HexRecordOpenWrite(record.get(), (folder.work() / "in.hex").string().c_str()), 0);
        // 4,096 records of 16 bytes, the last at 0xFFF0 and ending exactly at 0x10000. The counter
        // is wider than 16 bits: a std::uint16_t would go from 0xFFF0 back to 0 and the loop would
        // not end.
        for (unsigned address = 0; address < 0x10000; address += 16) {
            record->length = 16;
            record->address = static_cast<std::uint16_t>(address);
            record->type = 0;
            for (unsigned i = 0; i < 16; ++i) {
                // Row n starts at n * 7 modulo 256: row 1 holds 7 to 22, and row 37 starts at 259
                // - 256 = 3. As 7 is odd, two rows are alike only when they lie a multiple of 256
                // rows apart, so a row put in a nearby wrong place shows.
                record->data[i] = static_cast<std::uint8_t>((address >> 4) * 7 + i);
                image += static_cast<char>(record->data[i]);
            }
            HexRecordWrite(record.get());
        }
        HexRecordWriteEnd(record.get());
        // The file must be closed before the command reads it. The assertion ends the test here if
        // closing fails, so that a damaged input is not taken for an error of the command.
        ASSERT_EQ(HexRecordClose(record.get()), 0);
    }
    const CommandRun run = folder.Run({"in.hex"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out_hex, ReadFile(folder.work() / "in.hex"));
    EXPECT_EQ(run.out_bin, image);
}

// A file of over a megabyte, which the command reads on several threads
// where it can: the whole 64 KiB space seven times over in 16-byte records
// with CR LF line ends, and the same with a fault near its end.
struct LargeFile {
    std::string input, out_hex, out_bin;
    // bad_input differs from input at one record only, and the other three are what the command
    // must leave for it. The fields above do not depend on the kind of fault.
    std::string bad_input, bad_out_hex, bad_out_bin, bad_err;
};

// The fault near the end of a large file.
enum class LargeFault {
    CHECKSUM,       // a wrong checksum
    SECOND_WINDOW,  // an extended linear address of 0x0001 before a data record
};

// Builds the input and the expected results side by side in one loop, without running the command.
// There are 7 * 4,096 = 28,672 records; n counts them from 0, and the address starts again at 0
// after each 4,096.
LargeFile MakeLargeFile(LargeFault fault = LargeFault::CHECKSUM) {
    constexpr unsigned PASSES = 7;
    constexpr unsigned RECORDS = 0x10000 / 16;
    // 6 * 4,096 + 4,000 = 28,576, counted from 0: row 4,000 of the last pass, at address 0xFA00.
    // Another 95 records follow it, so a reader that went on past the fault would leave extra
    // lines in out.hex.
    constexpr unsigned BAD = (PASSES - 1) * RECORDS + 4000;  // the record with the fault
    LargeFile file;
    // The zeros do not reach the expected image: the first pass overwrites the whole 64 KiB, and
    // the copy for the bad file is taken in the last pass.
    std::string image(0x10000, '\0');
    for (unsigned n = 0; n < PASSES * RECORDS; ++n) {
        const unsigned address = n % RECORDS * 16;
        std::vector<unsigned> data(16);
        for (unsigned i = 0; i < 16; ++i) {
            // The same pattern as in the test above, with n as the row. 4,096 * 7 is a multiple of
            // 256, so a row gets the same bytes on each pass.
            data[i] = (n * 7 + i) & 0xFF;
            image[address + i] = static_cast<char>(data[i]);
        }
        const std::string line = CanonicalLine(HEX_RECORD_DATA, address, data);
        // Taken once record BAD - 1 has been placed and before record BAD is, so the copy holds
        // exactly what was accepted ahead of the fault. The test must stay after the loop that
        // fills the image.
        if (n + 1 == BAD) file.bad_out_bin = image;
        if (n == BAD && fault == LargeFault::CHECKSUM) {
            const std::string checksum = line.substr(line.size() - 2);
            char said[3];
            // Flipping the lowest bit makes a checksum that is sure to be wrong and still has two
            // digits. For record BAD the right one is 7E, so the input says 7F. The buffer holds
            // the two digits and the closing NUL.
            std::snprintf(said, sizeof said, "%02lX", std::stoul(checksum, nullptr, 16) ^ 1);
            file.bad_input += line.substr(0, line.size() - 2) + said + "\r\n";
            // out_hex does not have the current line yet, since it is added at the end of the
            // pass. Moving that step up would put the refused record into the expected file.
            file.bad_out_hex = file.out_hex + Lines({END});
            file.bad_err = "in.hex:" + std::to_string(BAD + 1) + ":42: checksum mismatch: record says " + said +
                           ", computed " + checksum + "\n";
        } else if (n == BAD) {
            // The address record takes line BAD + 1 and pushes the data record down to BAD + 2.
            // The fault belongs to the data record: the address record alone is accepted, and so
            // it stands in the expected out.hex.
            file.bad_input += LINEAR_0001 + "\r\n" + line + "\r\n";
            file.bad_out_hex = file.out_hex + Lines({LINEAR_0001, END});
            file.bad_err = "in.hex:" + std::to_string(BAD + 2) + ":1: " + SECOND_WINDOW_REASON;
        } else {
            file.bad_input += line + "\r\n";
        }
        // The good input gets the unchanged line in each pass, also where the bad input has just
        // received its fault.
        file.input += line + "\r\n";
        file.out_hex += Lines({line});
    }
    file.input += END + "\r\n";
    file.bad_input += END + "\r\n";
    file.out_hex += Lines({END});
    file.out_bin = image;
    return file;
}

// Where the threads leave a bad file to the one-thread loop, that loop
// starts out.hex and the image again: the message and both files are the
// one-thread loop's.
TEST(Conversion, ALargeFileComesOutByteForByteAndAFaultNearItsEndIsFound) {
    const LargeFile file = MakeLargeFile();
    ASSERT_GT(file.input.size(), 1u << 20);
    const CommandRun run = RunKestrinOn(file.input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out_hex, file.out_hex);
    EXPECT_EQ(run.out_bin, file.out_bin);

    for (const LargeFault fault : {LargeFault::CHECKSUM, LargeFault::SECOND_WINDOW}) {
        const LargeFile faulty = MakeLargeFile(fault);
        const CommandRun bad = RunKestrinOn(faulty.bad_input);
        EXPECT_EQ(bad.status, 1);
        EXPECT_EQ(bad.out, BAD_FILE);
        EXPECT_EQ(bad.err, faulty.bad_err);
        EXPECT_EQ(bad.out_hex, faulty.bad_out_hex);
        EXPECT_EQ(bad.out_bin, faulty.bad_out_bin);
    }
}

// A record whose last field is cut by the end of what a thread reads for a
// region (its 64 KiB region and 2,084 bytes past it), with blanks before the
// field, in a file large enough for threads: read whole, as on one thread.
// Cut after one digit, the checksum 50 would read as 05, the right one; and
// 1FF0 as 1FF, the end-of-file record.
TEST(Conversion, ARecordCutWhereAThreadStopsReadingIsReadWhole) {
    constexpr std::size_t REGION = 64 * 1024;                  // the command's regions
    constexpr std::size_t TEXT_END = 4 * REGION + 2084;  // where the reading of the fourth region stops
    const struct {
        const char* before;  // the record up to its blanks
        const char* field;   // the digits after them
        unsigned reason_column;  // past the blanks
        const char* reason;
    } forms[] = {
        {":01000000FA", "50", 1, "checksum mismatch: record says 50, computed 05"},
        {":00", "1FF0", 1, "zero-length record that is not the end-of-file record"},
    };
    std::string prefix;
    std::string out_hex;  // the prefix's records
    std::string image;    // theirs: past 64 KiB they go round the window again
    unsigned lines = 0;
    for (; prefix.size() < 3 * REGION + 100; ++lines) {
        std::vector<unsigned> data(16);
        for (unsigned i = 0; i < 16; ++i) data[i] = (lines * 3 + i) & 0xFF;
        const unsigned address = lines * 16 % 0x10000;
        const std::string line = CanonicalLine(HEX_RECORD_DATA, address, data);
        prefix += line + "\n";
        out_hex += Lines({line});
        if (image.size() < address + 16) image.resize(address + 16);
        for (unsigned i = 0; i < 16; ++i) image[address + i] = static_cast<char>(data[i]);
    }
    for (const auto& form : forms) {
        for (std::size_t cut = 0; cut <= std::string(form.field).size(); ++cut) {
            SCOPED_TRACE(std::string(form.before) + " cut after " + std::to_string(cut) + " digits");
            const std::size_t blanks = TEXT_END - cut - prefix.size() - std::string(form.before).size();
            std::string input = prefix + form.before + std::string(blanks, ' ') + form.field + "\n";
            while (input.size() < (1u << 20) + 1000) input += prefix;
            input += END + "\n";
            const CommandRun run = RunKestrinOn(input);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, BAD_FILE);
            EXPECT_EQ(run.err, "in.hex:" + std::to_string(lines + 1) + ":" +
                                   std::to_string(std::string(form.before).size() + blanks + form.reason_column) +
                                   ": " + form.reason + "\n");
            EXPECT_EQ(run.out_hex, out_hex + Lines({END}));
            EXPECT_EQ(run.out_bin, image);
        }
    }
}

// --info of records out of address order: once more of them wait unsorted
// than there are sorted ranges, and more than 64, they are merged into
// those, and those that come after are merged again at the end, however few
// they are. One-byte records hold their address's low byte: three
// apart (0x00, 0x22, 0x200), then in turn one down from 0x21 and one down
// from 0x1FF, each apart from the one before, closing the gaps below 0x22
// and 0x200 into two ranges; then the byte at 0x22 again, which adds
// neither a range nor a byte.
TEST(Info, OfRecordsOutOfAddressOrderGivesTheirRangesSorted) {
    std::vector<unsigned> addresses = {0x00, 0x22, 0x200};
    for (unsigned n = 0; n < 33; ++n) {
        addresses.push_back(0x21 - n);
        if (n < 32) addresses.push_back(0x1FF - n);
    }
    addresses.push_back(0x22);
    std::string input;
    std::string image = Fill(0x201);
    for (const unsigned address : addresses) {
        input += Lines({CanonicalLine(HEX_RECORD_DATA, address, {address & 0xFF})});
        image[address] = static_cast<char>(address & 0xFF);
    }
    input += Lines({END});
    CommandFolder folder;
    folder.Put("in.hex", input);
    const CommandRun run = folder.Run({"--info", "in.hex"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "records: 69 data, 1 end-of-file\n"
              "ranges:\n"
              "  0x00000000-0x00000023 (35 bytes)\n"
              "  0x000001E0-0x00000201 (33 bytes)\n"
              "data bytes: 68\n"
              "start address: none\n"
              "out.bin: 0x00000000-0x00000201, 513 bytes, CRC-32 0x29562B23\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out_hex, input);
    EXPECT_EQ(run.out_bin, image);
}

#ifndef _WIN32
// Behind out.hex, a pipe: the lines of a bad file must reach it once, even
// where the several threads leave the file to the one-thread loop. The pipe
// is standard output, so the message goes to standard error, as it does
// beside an output named -.
TEST(Output, ThatIsAPipeGetsTheLinesOfALargeBadFileOnce) {
    const LargeFile file = MakeLargeFile();
    CommandFolder folder;
    folder.Put("in.hex", file.bad_input);
    fs::create_symlink("/dev/stdout", folder.work() / "out.hex");
    const fs::path piped = folder.work() / "piped.txt";
    const std::string command = "cd '" + folder.work().string() + "' && '" + std::string(KESTRIN_PATH) +
                                "' in.hex 2>/dev/null | cat >'" + piped.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);  // the status of cat
    EXPECT_EQ(ReadFile(piped), file.bad_out_hex);
}
#endif

TEST(Arguments, NoneGivesTheUsageAndStatus1AndNoFiles) {
    CommandFolder folder;
    const CommandRun run = folder.Run({});
    EXPECT_EQ(run.status, 1);
    // A missing argument is a failure by its status, yet the usage goes to standard output and
    // standard error stays empty.
    EXPECT_EQ(run.out, USAGE);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(folder.work()));
}

// The whole text, as users read it: a change to it shows here.
const std::string HELP = R"help(Usage: Kestrin <HEX-File>

Checks an Intel HEX file record by record and writes, in the current folder:
  out.hex  every accepted record in canonical form, then the end-of-file record
  out.bin  the memory image from address 0 to the highest data end, 0xFF in gaps
Existing files of these names are replaced.

Options may stand before or after the file; -- ends them. A file named - is
standard input, an output named - standard output.
Several inputs are merged into one image, in order: each starts with no
extended address, and data over an earlier input's data, or another start
address, is a fault unless --overlap chooses.
A HEX input FILE@+OFFSET or FILE@-OFFSET is moved: its data bytes go to
their addresses plus or minus OFFSET (a name ending in @+N takes @+0 after it).
  -x, --extended   apply extended address records (types 02 and 04): the image
                   covers the 32-bit address space, from the lowest data address
  --start ADDR     out.bin begins at ADDR (default 0; with -x the lowest data)
  --end ADDR       out.bin ends just before ADDR, padded with the fill byte
                   (default: the highest data end)
  --fill BYTE      the byte where no record put data (default 0xFF)
  --max-size SIZE  the largest out.bin written (default 64M)
  --hex PATH       the canonical copy (default out.hex)
  --bin PATH[@START-END]
                   the memory image (default out.bin); with a range, the
                   image's bytes from START to just before END, fill in
                   gaps, in place of out.bin. Repeatable; a name that
                   ends in @START-END takes @ after it
  --no-hex         leave out.hex out: nothing is written, no file touched
                   (the same for an output named /dev/null)
  --no-bin         leave out.bin out, alike: no image is built, and
                   --max-size does not apply
  --line-ending=lf|crlf
                   end out.hex's lines with LF (the default) or CR LF
  --check          read and verify only, writing no file: every fault is
                   reported, reading going on at the next record mark; an
                   out.bin over --max-size is a note, not a fault
  --max-faults N   with --check, show N faults of each input at most, then
                   how many more there were (default 20; 0 shows all)
  --no-partial     a bad input, or an image over --max-size, creates or
                   changes neither output (for build scripts)
  --strict         layout and record faults too: text outside records, white
                   space inside one, short fields, record types other than
                   00 to 05, start address records without 4 data bytes,
                   overlaps whose bytes differ; and anything but white
                   space after the end-of-file record
  --info[=json|svg]
                   after reading, a summary on standard output: records by
                   type, data ranges, start address, out.bin's range, size
                   and CRC-32, and each input's data; as one JSON object
                   with =json, as an SVG memory map with =svg
  --binary FILE[@ADDR]
                   a raw binary input, its first byte at ADDR (default 0);
                   a name with @ in it takes @0 after it
  --overlap=first|last
                   where inputs' data overlap, keep the earlier or the later
                   input's bytes; the same for start addresses
  --record-size N  data bytes per record made from a binary (default 16)
  --crc KIND@ADDR[:START-END]
                   write a checksum of out.bin's bytes from START to just
                   before END (default: from out.bin's start up to ADDR) at
                   ADDR, into out.bin and out.hex: crc32 (zlib's), stm32
                   (the STM32 CRC unit's) or sum32 (of the bytes), written
                   little-endian, big-endian as crc32-be, stm32-be,
                   sum32-be; crc16 (XMODEM) big-endian, crc16-le
                   little-endian. Repeatable, applied in order
  --srec PATH      also write the image's data as Motorola S-records: S1, S2
                   or S3 by the highest address, --record-size data bytes
                   each, a count and the start address
  --srec-header TEXT
                   the S-record output's S0 text (default: its file name)
  --srec-type=1|2|3
                   S1, S2 or S3 data records (16-, 24- or 32-bit addresses)
                   whatever the addresses
  --set-start ADDR|none
                   one start linear address record of ADDR just before the
                   end-of-file record, in place of every input's; none: no
                   start address record at all
  -h, --help       show this text
  --version        show the name and version
Numbers are decimal or 0x hexadecimal, with an optional K, M or G (powers of
1024). Without -x, --start and --end lie in 0..0x10000. Data outside the range
is left out of out.bin; out.hex still holds every record.

Examples:
  kestrin -x fw.hex --bin fw.bin              an STM32 image from 0x08000000
  kestrin -x --end 0x08200000 fw.hex          only the 2 MiB of internal flash
  kestrin -x --end 32K pic18.hex              a PIC18 file without its
                                              configuration words at 0x300000
  kestrin -x --end 1M nrf52.hex               an nRF52 file without UICR
  kestrin fw.hex --bin - | xxd                the image on standard output
  kestrin --check --strict fw.hex             every fault, nothing written
  kestrin -x --check --info=json fw.hex       the file's ranges, for a script
  kestrin -x --check --info=svg fw.hex > map.svg
                                              a memory map, for a browser
  kestrin -x boot.hex app.hex --binary settings.bin@0x0807C000 --bin all.bin
                                              bootloader, application and
                                              settings in one image
  kestrin -x --end 0x08010000 --crc crc32@0x0800FFFC fw.hex
                                              the CRC-32 of the application
                                              in its last 4 bytes of flash
  kestrin -x --binary fw.bin@0x08000000 --hex fw.hex --bin /dev/null
                                              a binary made into HEX

A bad file prints "Error in HEX file" (on standard error when an output is
standard output, or with --info), and on standard error where and why:
  PATH:LINE:COLUMN: REASON
The records before the fault are still written, unless --no-partial.

Exit status: 0 when every input converted; 1 for a bad HEX file, a missing
argument, an option error, an image over --max-size, or a file that cannot
be read or written.
)help";

TEST(Arguments, HelpDescribesTheCommand) {
    // Each spelling gets a folder of its own, so the check that no file was made holds for each of
    // them separately.
    for (const char* option : {"--help", "-h"}) {
        CommandFolder folder;
        const CommandRun run = folder.Run({option});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, HELP);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(std::filesystem::is_empty(folder.work()));
    }
}

TEST(Arguments, VersionNamesTheCommand) {
    CommandFolder folder;
    const CommandRun run = folder.Run({"--version"});
    EXPECT_EQ(run.status, 0);
    // The version comes from a macro, so a new version needs no change here. The std::string in
    // front lets the pieces be joined with +.
    EXPECT_EQ(run.out, std::string("kestrin ") + KESTRIN_VERSION + "\n");
    EXPECT_EQ(run.err, "");
}

// An input named on the command line and the message it gives.
struct InputCase {
    const char* argument;
    std::string err;
};

// Names outside the ANSI code page of Windows: Cyrillic and Chinese.
TEST(Input, NamedInAnyScriptIsReadAndNamed) {
    // The bytes are UTF-8, written as escapes so that the name does not depend on the encoding of
    // the source. A hexadecimal escape runs on as long as hexadecimal digits follow, so the - and
    // the . also serve to end the escapes before them.
    const std::string name = "\xD0\xBF\xD1\x80\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB2\xD0\xBA\xD0\xB0-\xE5\x9B\xBA\xE4\xBB\xB6.hex";
    CommandFolder folder;
    folder.Put(name, Lines({R0, END}));
    const CommandRun good = folder.Run({name, "--bin", "\xE5\x9B\xBA.bin"});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out_hex, Lines({R0, END}));
    EXPECT_EQ(folder.Take("\xE5\x9B\xBA.bin"), Counting(0, 16));
    folder.Put(name, Lines({R0}));
    const CommandRun bad = folder.Run({name});
    EXPECT_EQ(bad.err, name + ":2:1: no end-of-file record before the end of input\n");
}

// An input that cannot be used touches neither output.
TEST(Input, ThatCannotBeUsedLeavesExistingOutputsAlone) {
    // "./out.hex" is written differently from the output name and must still be recognized, so a
    // comparison of the two names as text would not be enough.
    const InputCase cases[] = {
        {"missing.hex", "kestrin: missing.hex: No such file or directory\n"},
        {"folder", "kestrin: folder: Is a directory\n"},
        {"./out.hex", "kestrin: ./out.hex: is the same file as out.hex, which would be overwritten\n"},
        {"out.bin", "kestrin: out.bin: is the same file as out.bin, which would be overwritten\n"},
    };
    for (const InputCase& c : cases) {
        CommandFolder folder;
        std::filesystem::create_directory(folder.work() / "folder");
        folder.Put("out.hex", Lines({R0, END}));
        // Both files hold valid records, so the command cannot refuse them for their content. The
        // two differ, so an output written over with the other's records would show as well.
        folder.Put("out.bin", Lines({R1, END}));
        const CommandRun run = folder.Run({c.argument});
        EXPECT_EQ(run.status, 1) << c.argument;
        // "Error in HEX file" is not printed here: that line is for inputs that were read and
        // found bad, not for inputs that could not be used.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out_hex, Lines({R0, END}));
        EXPECT_EQ(run.out_bin, Lines({R1, END}));
    }
}

#ifndef _WIN32
// Inputs that open but give no records: /dev/null, a character device, is
// read as a stream and is an empty input; the first read of /proc/self/mem
// fails, since address 0 is never mapped.
TEST(Input, ThatGivesNoRecordsIsABadFileAtItsStart) {
    const InputCase cases[] = {
        {"/dev/null", "/dev/null:1:1: no end-of-file record before the end of input\n"},
#ifdef __linux__
        {"/proc/self/mem", "/proc/self/mem:1:1: read error: Input/output error\n"},
#endif
    };
    for (const InputCase& c : cases) {
        CommandFolder folder;
        const CommandRun run = folder.Run({c.argument});
        EXPECT_EQ(run.status, 1) << c.argument;
        EXPECT_EQ(run.out, BAD_FILE);
        EXPECT_EQ(run.err, c.err);
        // Unlike an input that cannot be opened, one that opens and gives nothing does produce
        // outputs: an end record alone and an empty image.
        EXPECT_EQ(run.out_hex, Lines({END}));
        EXPECT_EQ(run.out_bin, "");
    }
}
#endif

#ifndef _WIN32
// /dev/null is the file standard output writes, but no regular file that
// the lines would go into: it is read, as an empty input.
TEST(Input, ThatIsTheDeviceStandardOutputWritesIsRead) {
    CommandFolder folder;
    // The script keeps the command's status in a file and itself ends with the status of echo, so
    // the 0 asserted here says only that the script ran. With --hex - the canonical lines go to
    // standard output, which is /dev/null, the same device as the input.
    ASSERT_EQ(folder.RunScript(R"("$KESTRIN" /dev/null --hex - >/dev/null 2>err; echo $? >status)"), 0);
    EXPECT_EQ(folder.Take("status"), "1\n");
    // As standard output carries an output here, the short error line moves to standard error and
    // stands before the line that says where and why.
    EXPECT_EQ(folder.Take("err"), BAD_FILE + "/dev/null:1:1: no end-of-file record before the end of input\n");
    EXPECT_EQ(folder.Take("out.bin"), "");
}
#endif

// An output that is a folder, or in a folder that is not there, cannot be
// created, and the other output is left alone.
TEST(Output, ThatCannotBeCreatedIsAFailure) {
    struct Case {
        const char* folder;  // made in the working folder, if any
        std::vector<std::string> arguments;
        std::string err;
        std::optional<std::string> out_hex;
    };
    const Case cases[] = {
        {"out.hex", {"in.hex"}, "kestrin: out.hex: cannot create: " + OUTPUT_IS_FOLDER + "\n", std::nullopt},
        {"out.bin", {"in.hex"}, "kestrin: out.bin: cannot create: " + OUTPUT_IS_FOLDER + "\n", std::nullopt},
        {nullptr, {"in.hex", "--hex", "nodir/out.hex"},
         "kestrin: nodir/out.hex: cannot create: No such file or directory\n", std::nullopt},
#ifndef _WIN32
        // A folder named by its own entry is a folder, not the same file as out.bin.
        {"sub", {"in.hex", "--hex", "sub/."}, "kestrin: sub/.: cannot create: " + OUTPUT_IS_FOLDER + "\n",
         std::nullopt},
#endif
    };
    for (const Case& c : cases) {
        CommandFolder folder;
        folder.Put("in.hex", Lines({R0, END}));
        if (c.folder != nullptr) std::filesystem::create_directory(folder.work() / c.folder);
        const CommandRun run = folder.Run(c.arguments);
        EXPECT_EQ(run.status, 1) << c.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out_hex, c.out_hex);
        EXPECT_EQ(run.out_bin, std::nullopt);
    }
}

#ifdef __linux__
// The other output is still written in full.
TEST(Output, OnAFullDeviceIsAFailure) {
    struct Case {
        const char* full;
        std::string input;
        std::string out;
        std::string err;
        std::optional<std::string> out_hex;
        std::optional<std::string> out_bin;
    };
    const Case cases[] = {
        {"out.hex", Lines({R0, R1, END}), "", "kestrin: out.hex: write failed: No space left on device\n",
         std::nullopt, Counting(0, 32)},
        {"out.bin", Lines({R0, R1, END}), "", "kestrin: out.bin: write failed: No space left on device\n",
         Lines({R0, R1, END}), std::nullopt},
        {"out.hex", Lines({R0}), BAD_FILE,
         "in.hex:2:1: no end-of-file record before the end of input\n"
         "kestrin: out.hex: write failed: No space left on device\n",
         std::nullopt, Counting(0, 16)},
    };
    for (const Case& c : cases) {
        CommandFolder folder;
        folder.Put("in.hex", c.input);
        std::filesystem::create_symlink("/dev/full", folder.work() / c.full);
        const CommandRun run = folder.Run({"in.hex"});
        EXPECT_EQ(run.status, 1) << c.full;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out_hex, c.out_hex);
        EXPECT_EQ(run.out_bin, c.out_bin);
    }
}
#endif

#ifndef _WIN32
// Root reads and writes whatever the permissions say: these run only for other users.
class Permissions : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() == 0) GTEST_SKIP() << "running as root, where file permissions do not apply";
    }
};

TEST_F(Permissions, AnUnreadableInputTouchesNoOutput) {
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, END}));
    fs::permissions(folder.work() / "in.hex", fs::perms::none);
    const CommandRun run = folder.Run({"in.hex"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kestrin: in.hex: Permission denied\n");
    EXPECT_EQ(run.out_hex, std::nullopt);
    EXPECT_EQ(run.out_bin, std::nullopt);
}

// In a folder that takes no new file, existing outputs are not written in
// place: no temporary file can be made, so neither is touched.
TEST_F(Permissions, ExistingOutputsInAFolderThatTakesNoNewFileAreLeftAlone) {
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, END}));
    folder.Put("out.hex", "earlier out.hex");
    folder.Put("out.bin", "earlier out.bin");
    // Without write permission on the folder no name can be added, replaced or removed, but the
    // files in it keep their own permissions. Opening out.hex and writing into it would still
    // work, and that is what must not happen.
    fs::permissions(folder.work(), fs::perms::owner_read | fs::perms::owner_exec);
    const CommandRun run = folder.Run({"in.hex"});
    // Given back right after the run and before the checks, as the files could not be deleted from
    // the folder without it.
    fs::permissions(folder.work(), fs::perms::owner_all);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kestrin: out.hex: cannot create: Permission denied\n");
    EXPECT_EQ(run.out_hex, "earlier out.hex");
    EXPECT_EQ(run.out_bin, "earlier out.bin");
    // The full list of names also shows that no temporary file was left behind.
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"in.hex", "out.bin", "out.hex"}));
}

TEST_F(Permissions, AFolderWithoutWritePermissionGetsNoOutput) {
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, END}));
    // The same restriction as above but with no earlier outputs, so here the command must report
    // that it cannot create out.hex and leave nothing, rather than keep old contents.
    fs::permissions(folder.work(), fs::perms::owner_read | fs::perms::owner_exec);
    const CommandRun run = folder.Run({"in.hex"});
    fs::permissions(folder.work(), fs::perms::owner_all);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kestrin: out.hex: cannot create: Permission denied\n");
    EXPECT_EQ(run.out_hex, std::nullopt);
    EXPECT_EQ(run.out_bin, std::nullopt);
}
#endif


}  // namespace
