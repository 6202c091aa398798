// S-record inputs read from memory: which reader a file takes, the records
// the S-record source makes of them, and where and why a bad S-record file
// is bad.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cstdio>
#include <memory>

#include "hexrecord/hexrecord.h"
#include "image/memory_image.h"
#include "image_bytes.h"
#include "records/srec_layout.h"
#include "sources/input_format.h"
#include "sources/srecord_source.h"
#include "test_support.h"
#include "threads/parallel_copy.h"

namespace {

// Fault columns in the table below follow from this shape: the byte count stands at column 3, the
// address at 5, the data at 9 and the checksum at 41.
const std::string S1_0000 = "S1130000000102030405060708090A0B0C0D0E0F74";  // bytes 0x00..0x0F at 0x0000
const std::string S1_0010 = "S1130010101112131415161718191A1B1C1D1E1F64";  // bytes 0x10..0x1F at 0x0010
const std::string S9_0000 = "S9030000FC";

// Reads `text` as S-records to its end or its first fault: "LINE:COLUMN:
// REASON" of the fault, or "end" with the records made before it, one
// "TYPE@ADDRESS+LENGTH" each.
struct Reading {
    std::vector<std::string> records;
    std::string end;
};
// Opens the reader on the caller's text, starts the source over it and reads until the result is
// not positive: negative is a fault, with its line and column in the record and its reason in the
// reader, and 0 is the end.
Reading ReadAll(const std::string& text, bool strict = false, unsigned record_size = 16) {
    SRecordSource source;
    SRecordOpenMemory(&source.reader, text.data(), text.size());
    SRecordSourceStart(&source, record_size, strict);
    HexRecord record;
    Reading reading;
    // The bound keeps a source that never ends from hanging the test, so an input must make fewer
    // than 100 records.
    for (int n = 0; n < 100; ++n) {
        const int result = SRecordSourceRead(&source, &record);
        if (result < 0) {
            reading.end = std::to_string(record.fault_line) + ":" + std::to_string(record.fault_column) + ": " +
                          source.reader.reason;
            return reading;
        }
        if (result == 0) break;
        char made[32];
        std::snprintf(made, sizeof made, "%02X@%04X+%u", record.type, record.address, record.length);
        reading.records.push_back(made);
    }
    reading.end = "end";
    return reading;
}

struct FaultCase {
    const char* name;
    std::string text;
    std::string fault;  // LINE:COLUMN: REASON
    bool strict = false;
};

const FaultCase FAULTS[] = {
    {"checksum", Lines({S1_0000, "S1130010101112131415161718191A1B1C1D1E1F65"}),
     "2:41: checksum mismatch: record says 65, computed 64"},
    {"checksum of a start record", "S9030000FD\n", "1:9: checksum mismatch: record says FD, computed FC"},
    {"record cut short in its data", "S113000000010203\n", "1:17: record cut short before its data"},
    {"record cut short before its checksum", "S1130000000102030405060708090A0B0C0D0E0F\r\n",
     "1:41: record cut short before its checksum"},
    {"record cut short in its address", "S11300\n", "1:7: record cut short before its address"},
    {"record cut short before its type", "S\n", "1:2: record cut short before its type"},
    {"input ends inside a record", "S1130000000102", "1:15: input ends inside a record"},
    {"byte count too small for the address", "S1020000FD\n",
     "1:3: byte count 02 leaves no room for the address and checksum of an S1 record"},
    {"byte count too small for a 32-bit address", "S3040000000FB\n",
     "1:3: byte count 04 leaves no room for the address and checksum of an S3 record"},
    {"byte count not hexadecimal", "S1G30000\n", "1:3: not a hexadecimal digit where a field was expected"},
    {"type that is not a digit when strict", "SX030000FC\n", "1:2: not a decimal digit where the record type was expected",
     true},
    {"data digit that is not hexadecimal", "S1130000000102030405060708090A0B0C0D0E0G74\n",
     "1:40: not a hexadecimal digit where a field was expected"},
    {"blank inside a record", "S1 130000\n", "1:3: white space inside a record"},
    {"text after the checksum", "S9030000FC  x\n", "1:13: text after the record's checksum"},
    {"an Intel HEX record after S-records", Lines({S1_0000, R1, S9_0000}), "2:1: Intel HEX record in a file of S-records"},
    {"a record mark in text after S-records", Lines({S1_0000, "see: notes", S9_0000}),
     "2:4: Intel HEX record in a file of S-records"},
    {"count record before the data", Lines({"S5030002FA", S1_0000, S1_0010}), "1:1: record count says 2, 0 data records read"},
    {"data after a count record that agrees", Lines({"S5030000FC", S1_0000}), "2:1: data record after the record count"},
    {"count record that differs", Lines({S1_0000, S1_0010, "S5030003F9", S9_0000}),
     "3:1: record count says 3, 2 data records read"},
    {"count record with data", Lines({"S504000001FA"}), "1:1: record count record with data"},
    {"start record with data", Lines({"S7060000000001F8"}), "1:1: start address record with data"},
    {"data past the 32-bit space",
     Lines({"S325FFFFFFF0000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1FFD"}),
     "1:1: data runs past address 0xFFFFFFFF"},
    {"S4 when strict", Lines({S1_0000, "S404010203F5"}), "2:1: record type other than S0 to S3 and S5 to S9: S4", true},
    {"text outside records when strict", Lines({S1_0000, "built today", S9_0000}), "2:1: text outside a record", true},
    {"a record after the start record when strict", Lines({S1_0000, S9_0000, S1_0010}),
     "3:1: record after the start record", true},
    {"text after the start record when strict", Lines({S1_0000, S9_0000, "end"}), "3:1: text outside a record", true},
    {"lines end in CR, LF and CR LF", "S0030000FC\rS0030000FC\r\nS0030000FC\n\n  S0030000FD\n",
     "5:11: checksum mismatch: record says FD, computed FC"},
};

class SRecordFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(SRecordFaults, AreToldWhereTheyStand) {
    const FaultCase& c = GetParam();
    EXPECT_EQ(ReadAll(c.text, c.strict).end, c.fault);
}

INSTANTIATE_TEST_SUITE_P(Table, SRecordFaults, testing::ValuesIn(FAULTS),
                         [](const testing::TestParamInfo<FaultCase>& info) { return TestName(info.param.name); });

// Data bytes 00 to 0F fill 0x0800FFF0 to 0x0800FFFF and 10 to 1F start at 0x08010000, so a second
// type 04 record must come between them. The S0 and S5 records leave nothing among the records
// made, and S7 becomes the type 05 record with four bytes.
TEST(SRecordSource, MakesIntelHexRecordsOfTheRecordSize) {
    // 32 bytes at 0x0800FFF0: split at the record size and at the 64 KiB boundary.
    const std::string text = Lines({"S0060000686472BB",
                                    "S3250800FFF0000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1FF3",
                                    "S5030001FB", "S70508000000F2"});
    const Reading reading = ReadAll(text);
    EXPECT_EQ(reading.end, "end");
    EXPECT_EQ(reading.records, (std::vector<std::string>{"04@0000+2", "00@FFF0+16", "04@0000+2", "00@0000+16",
                                                         "05@0000+4"}));
    // The boundary still splits the data where the record size would allow all 32 bytes in one
    // record.
    EXPECT_EQ(ReadAll(text, false, 255).records,
              (std::vector<std::string>{"04@0000+2", "00@FFF0+16", "04@0000+2", "00@0000+16", "05@0000+4"}));
    EXPECT_EQ(ReadAll(text, false, 5).records.size(), 11u);  // 16 = 5 + 5 + 5 + 1, twice, and three others
}

TEST(SRecordSource, ReadsUpToTheStartRecordOrTheEnd) {
    // Nothing after the start record is read; without one, the input's end ends it.
    EXPECT_EQ(ReadAll(Lines({S1_0000, S9_0000, "S1 not read"})).records,
              (std::vector<std::string>{"00@0000+16", "05@0000+4"}));
    // Data at 0 and 0x10 needs no type 04 record before it, unlike the data at 0x0800FFF0 in the
    // test above.
    EXPECT_EQ(ReadAll(Lines({S1_0000, S1_0010})).records, (std::vector<std::string>{"00@0000+16", "00@0010+16"}));
    // Text (a line of an S and a letter too) and S4 are skipped where the
    // reading is tolerant; lower case is fine either way.
    EXPECT_EQ(ReadAll(Lines({"Sample firmware", S1_0000, "Section 2", "S404010203F5", "S9030000fc"})).records,
              (std::vector<std::string>{"00@0000+16", "05@0000+4"}));
    EXPECT_EQ(ReadAll(Lines({"S1130000000102030405060708090a0b0c0d0e0f74", S9_0000}), true).end, "end");
}

// The first S0 holds `kest` and two NULs, its count of 9 being two address bytes, six of text and
// the checksum. The second, `AB`, comes after the data: it is counted in `types` but must not
// replace the header. There is no start record, as one would end the reading before the second S0.
TEST(SRecordSource, KeepsTheHeaderWithoutTrailingNuls) {
    SRecordSource source;
    const std::string text = Lines({"S00900006B65737400003F", S1_0000, "S0050000414277"});
    SRecordOpenMemory(&source.reader, text.data(), text.size());
    SRecordSourceStart(&source, 16, false);
    HexRecord record;
    while (SRecordSourceRead(&source, &record) > 0) {
    }
    EXPECT_EQ(source.header, "kest");
    EXPECT_EQ(source.types[0], 2u);
    EXPECT_EQ(source.types[1], 1u);
}

struct FormatCase {
    const char* name;
    std::string text;
    InputFormat format;
};

// The first whole record with a right checksum decides. S9030000FD is passed over since its sum
// calls for FC, so the Intel HEX after it wins; where nothing better follows, bad S-records still
// make the input S-records. A colon in text counts for Intel HEX even with an S-record later on
// the same line, and input with neither kind of record falls to Intel HEX.
const FormatCase FORMATS[] = {
    {"Intel HEX", TWO_RECORDS, InputFormat::INTEL_HEX},
    {"Intel HEX after a comment", "Sample firmware\n" + TWO_RECORDS, InputFormat::INTEL_HEX},
    {"Intel HEX after an S-record with a wrong checksum", "S9030000FD\n" + TWO_RECORDS, InputFormat::INTEL_HEX},
    {"Intel HEX after text with a record mark", "note: " + S1_0000 + "\n", InputFormat::INTEL_HEX},
    {"S-records", Lines({S1_0000, S9_0000}), InputFormat::S_RECORDS},
    {"S-records after a comment", Lines({"Sample firmware", S1_0000}), InputFormat::S_RECORDS},
    {"S-records before an Intel HEX record", Lines({S1_0000, R0, END}), InputFormat::S_RECORDS},
    {"S-records without a line end", S9_0000, InputFormat::S_RECORDS},
    {"only bad S-records", Lines({"S9030000FD", "S1"}), InputFormat::S_RECORDS},
    {"empty", "", InputFormat::INTEL_HEX},
    {"text", "Sample firmware\n", InputFormat::INTEL_HEX},
};

class Formats : public testing::TestWithParam<FormatCase> {};

TEST_P(Formats, AreToldByTheFirstWholeRecord) {
    EXPECT_EQ(FormatOfMemory(GetParam().text.data(), GetParam().text.size()), GetParam().format);
}

INSTANTIATE_TEST_SUITE_P(Table, Formats, testing::ValuesIn(FORMATS),
                         [](const testing::TestParamInfo<FormatCase>& info) { return TestName(info.param.name); });

// An S-record of `type` at `address` with `data`, its checksum computed.
std::string SLine(int type, std::uint32_t address, const std::vector<unsigned>& data) {
    const std::size_t address_bytes = SREC_ADDRESS_BYTES[type];
    // The byte count covers address, data and checksum, so an S3 record of 32 bytes counts 4 + 32
    // + 1 = 37, or 25. It must stay within 255 to fit its two digits, which leaves at most 250
    // data bytes for S3.
    std::vector<unsigned> bytes = {static_cast<unsigned>(address_bytes + data.size() + 1)};
    // High byte first: S1 at 0x10 gives 00, then 10. Testing before the decrement lets the
    // unsigned index reach 0 in the body without wrapping there. Address bits above the type's
    // width are dropped.
    for (std::size_t i = address_bytes; i-- > 0;) bytes.push_back(address >> (8 * i) & 0xFF);
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (const unsigned byte : bytes) sum += byte;
    bytes.push_back(~sum & 0xFF);
    std::string line = "S" + std::to_string(type);
    for (const unsigned byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", byte);
        line += digits;
    }
    return line;
}

// S3 records of `length` bytes from `address` on, `count` of them, across 64 KiB boundaries.
std::string S3Run(std::uint32_t address, unsigned length, unsigned count, const std::string& end = "\n") {
    std::string text;
    // Record n starts where record n - 1 ends, so 32-byte records from 0x0800FF00 reach 0x08010000
    // at n = 8.
    for (unsigned n = 0; n < count; ++n) text += SLine(3, address + n * length, Bytes(n, length)) + end;
    return text;
}

// What a copy left behind, in a form by which the two ways of copying can be compared. Unless
// `copied` is true the other fields may be empty or partial.
struct Copied {
    bool copied = false;
    std::string lines;
    std::string image;
    std::uint64_t types[10]{};
    std::optional<std::string> header;
};

// The one-thread loop's copy of S-records: the records made, as lines
// ending with CR LF where `crlf` (else LF), into the image.
Copied CopyInOneThread(const std::string& text, const ImageSettings& settings, bool crlf) {
    Copied copy;
    auto source = std::make_unique<SRecordSource>();
    SRecordOpenMemory(&source->reader, text.data(), text.size());
    // Record size 16 and tolerant reading must match what CopyInThreads gives its source, or the
    // lines could differ for that reason alone.
    SRecordSourceStart(source.get(), 16, false);
    auto image = std::make_unique<MemoryImage>();
    ImageStart(image.get(), settings);
    HexRecord record;
    int result;
    char line[HEX_RECORD_MAX_LINE + 1];
    while ((result = SRecordSourceRead(source.get(), &record)) > 0) {
        // A record the image refuses ends the copy as a fault of the reader does: `copied` stays
        // false.
        if (ImageAccept(image.get(), FieldsOf(record)) != IMAGE_FAULT_NONE) return copy;
        // HexRecordFormat fills `line` before the string is built from it, as its result is the
        // constructor's length argument.
        copy.lines += std::string(line, HexRecordFormat(&record, line)) + (crlf ? "\r\n" : "\n");
    }
    copy.copied = result == 0;
    copy.image = ImageBytes(*image);
    std::copy(std::begin(source->types), std::end(source->types), copy.types);
    copy.header = source->header;
    return copy;
}

// Puts the text in a file, as the parallel copy reads from a stream, and gives it the settings of
// the one-thread copy, so that a difference in the result points to the threads or the plan.
Copied CopyInThreads(const std::string& text, const ImageSettings& settings, const ParallelPlan& plan, bool crlf) {
    Copied copy;
    TempFolder folder;
    WriteFile(folder / "in.srec", text);
    ParallelLines lines{std::fopen((folder / "lines").string().c_str(), "wb"), 0, crlf};
    std::FILE* input = std::fopen((folder / "in.srec").string().c_str(), "rb");
    auto image = std::make_unique<MemoryImage>();
    ImageStart(image.get(), settings);
    auto source = std::make_unique<SRecordSource>();
    // No reader is opened on this source: the copy takes its input from the file, and the source
    // brings the record size and strictness and is read afterwards for the counts and the header.
    SRecordSourceStart(source.get(), 16, false);
    copy.copied = CopyRecordsInParallel(input, text.size(), plan, &lines, image.get(), nullptr, nullptr, source.get());
    std::fclose(input);
    // Closing flushes the buffered lines; read back earlier, the file could lack its tail.
    std::fclose(lines.stream);
    copy.lines = ReadFile(folder / "lines");
    copy.image = ImageBytes(*image);
    std::copy(std::begin(source->types), std::end(source->types), copy.types);
    copy.header = source->header;
    return copy;
}

// Files of S-records that regions of every size cut at every kind of place.
const std::vector<std::string> COPIED = {
    SLine(0, 0, {'h', 'd', 'r'}) + "\n" + S3Run(0x0800FF00, 32, 40) + SLine(5, 40, {}) + "\n" + SLine(7, 0x08000000, {}) + "\n",
    "Sample firmware\r\n" + S3Run(0x0001FFE0, 24, 30, "\r\n") + "Section 2\r\n" + S3Run(0x00050000, 16, 8, "\r\n"),
    SLine(1, 0, Bytes(0, 16)) + "\n" + SLine(2, 0x3FFF0, Bytes(0, 32)) + "\n" + SLine(1, 0x10, Bytes(9, 8)) + "\n" +
        SLine(9, 0, {}),
    S3Run(0x08000000, 32, 10) + "a note on S1 and S3, S113 not a record\n" + std::string(3000, 'x') + "\n" +
        S3Run(0x08000140, 32, 10),
    // Faults the threads must leave to the one-thread loop.
    S3Run(0x08000000, 32, 10) + std::string(3000, 'x') + ":\n" + S3Run(0x08000140, 32, 10),
    S3Run(0x08000000, 32, 20) + SLine(5, 19, {}) + "\n",
    S3Run(0x08000000, 32, 10) + SLine(5, 10, {}) + "\n" + S3Run(0x08001000, 32, 10),
    S3Run(0x08000000, 32, 10) + "S3250800014000\n" + S3Run(0x08002000, 32, 10),
    S3Run(0x08000000, 32, 10) + R0 + "\n" + S3Run(0x08002000, 32, 10),
    S3Run(0x08000000, 32, 10) + SLine(1, 0, {1}).substr(0, 9) + "x\n" + S3Run(0x08002000, 32, 10),
    S3Run(0x08000000, 32, 14) + SLine(7, 0, {}) + " junk\n",
    // A bad record on a line that starts at the last byte of a region, with nothing read past regions.
    std::string("600006B\3\3\3\3\3\3\3\3\3\3EEFBF\nS0`0\0\0\0" "5`000000003539306272\1\21" "020FB\n", 58),
};

TEST(SRecordThreads, CopyWhatTheOneThreadLoopCopies) {
    // Region sizes run from one byte, far less than a record, to 4096, which still cuts the texts
    // padded with 3000 characters.
    const ParallelPlan plans[] = {{1, 1}, {2, 1}, {3, 2}, {2, 5}, {3, 7}, {4, 43}, {2, 64}, {3, 300}, {2, 4096},
                                  {2, 7, 3}, {3, 64, 50}, {2, 6, 0}, {3, 11, 0}};
    for (const std::string& text : COPIED) {
        for (const bool extended : {false, true}) {
            for (const bool crlf : {false, true}) {
                ImageSettings settings;
                settings.extended = extended;
                // Taken afresh for each setting, since `extended` can decide whether a text is
                // copied at all, but shared by the plans.
                const Copied one = CopyInOneThread(text, settings, crlf);
                for (const ParallelPlan& plan : plans) {
                    const Copied threads = CopyInThreads(text, settings, plan, crlf);
                    const std::string what = text.substr(0, 60) + (crlf ? ", CR LF," : "") + " in regions of " +
                                             std::to_string(plan.region_bytes);
                    // Where the one-thread loop stops at a fault, the threads must decline too;
                    // what they had written by then is not compared.
                    if (!one.copied) {
                        EXPECT_FALSE(threads.copied) << what;
                        continue;
                    }
                    // Records that run past a short overlap may leave the file to the one-thread loop.
                    if (plan.overlap_bytes < PARALLEL_REGION_OVERLAP && !threads.copied) continue;
                    // Plans with the full overlap always get here, those with a short one only
                    // when they copied. So a refusal at this point is a failure, and the test
                    // stops, as nothing below would be worth comparing.
                    ASSERT_TRUE(threads.copied) << what;
                    EXPECT_EQ(threads.lines, one.lines) << what;
                    EXPECT_EQ(threads.image, one.image) << what;
                    // EXPECT_EQ on the arrays would compare their addresses, not the counts.
                    EXPECT_TRUE(std::equal(std::begin(one.types), std::end(one.types), threads.types)) << what;
                    EXPECT_EQ(threads.header, one.header) << what;
                }
            }
        }
    }
}

}  // namespace
