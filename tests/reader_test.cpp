// Reading records: the tolerant layout, the end-of-file record, and the
// fault and its position for every kind of bad input, at each level of
// decoding the processor has.
#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "decoding_level.h"
#include "hexrecord/hexrecord.h"
#include "test_support.h"

namespace {

// Feeds texts to HexRecordRead and compares the fields, the final 0 or the fault with what is
// expected. The table cases run from a file and from memory at each decoding level; further tests
// cover cut inputs, mark positions, writing then reading back, generated records, and failing
// opens and reads. One HexRecord holds the state of a reading from open to close, so records, end
// and reads after a fault must be checked in input order. In the tests that run per level, a
// UsingLevel object lives around the reads.
struct Record {
    // Also the result expected from HexRecordRead, which returns the number of data bytes.
    std::uint8_t length;
    std::uint16_t address;
    std::uint8_t type;
    // Must hold exactly length bytes, as it is compared with the reader's first length data bytes
    // as a whole.
    std::vector<std::uint8_t> data;
};

// Lines and columns count from 1. They are compared only when kind is not NONE.
struct Fault {
    HexRecordFault kind;
    std::uint64_t line;
    std::uint64_t column;
    HexRecordField field = HEX_RECORD_FIELD_LENGTH;  // for a record cut short or a short field
};

// After a fault a caller may read on: the records the next reads give,
// then how they end.
struct ReadOn {
    std::vector<Record> records;
    Fault fault;
};

// Whether the case is read tolerantly or strictly (HexRecordSetStrict).
enum Layout { TOLERANT, STRICT };

// The trailing members have defaults, so a tolerant case may stop after its fault. A strict case
// has to write out then, even as {}, to reach layout.
struct ReadCase {
    const char* name;
    // A string with its own size, since one case has a NUL byte among its digits.
    std::string text;
    std::vector<Record> records;  // read in turn, each with a positive result
    Fault fault;                  // how reading ends: NONE for the end-of-file record
    std::vector<ReadOn> then = {};  // reading on after the fault, once for each
    Layout layout = TOLERANT;
};

// The checksum makes all bytes of a record add up to 0 modulo 256: 4 + 1 + 2 + 3 + 4 is 0x0E, so
// this record ends in F2 in the texts below.
const Record ONE_TO_FOUR = {4, 0x0000, 0x00, {1, 2, 3, 4}};
const Record ONE_BYTE = {1, 0x0000, 0x00, {0x11}};
// The zeros are placeholders: for NONE the helper looks at neither line nor column.
constexpr Fault AT_END = {HEX_RECORD_FAULT_NONE, 0, 0};

// This and the constants built from it must stay above CASES, because objects in one source file
// are initialized in the order of their definitions.
const std::string DATA_255 = Record255Line();

// 255 is the largest length one length byte can give. The data bytes count up from 0 to 254.
const Record RECORD_255 = [] {
    Record record{255, 0, 0, {}};
    for (unsigned i = 0; i < 255; ++i) record.data.push_back(static_cast<std::uint8_t>(i));
    return record;
}();

// The 255-byte record with a line break or blanks after every field.
const std::string DATA_255_SPLIT = Spread(DATA_255, {"", "\n", " \t", "\r\n", "\n", "  "}) + "\n";

// A checksum fault points at the checksum's first digit: in ":0400000001020304F3" the mark is
// column 1, the length 2, the address 4, the type 8, the data 10 and the checksum 18. A bad digit
// is blamed on its own column, and a record cut short on the place where the missing field should
// go on. The long cases are sized around 65536 bytes: ":04" and 65531 blanks make 65534, so the
// address 1234 has two digits before the boundary and two after it.
const ReadCase CASES[] = {
    {"plain", ":0400000001020304F2\n:00000001FF\n", {ONE_TO_FOUR}, AT_END},
    {"lower case", ":0400000001020304f2\n:00000001ff\n", {ONE_TO_FOUR}, AT_END},
    {"blanks between fields", ": 04 0000 00 01 02\t03 04 F2\r\n:00000001FF", {ONE_TO_FOUR}, AT_END},
    {"form feed and vertical tab before fields", ":04\f0000\v00 01020304F2\n:00000001FF", {ONE_TO_FOUR}, AT_END},
    {"text before and between records", "junk\r\n\r\n:0400000001020304F2 ; note\n\n\x1A\n:00000001FF",
     {ONE_TO_FOUR}, AT_END},
    {"fields with fewer digits end at a blank", ":1 0 0 AB 54\n:00000001FF", {{1, 0, 0, {0xAB}}}, AT_END},
    {"end record by value: 1FF then a line end", ":001FF\n", {}, AT_END},
    {"end record by value: blank before the number", ":00 000001FF\n", {}, AT_END},
    {"end record without a line end", ":00000001FF", {}, AT_END},
    {"end record by value: a digit after it", ":00000001FFF\n", {}, AT_END},
    {"extended and start address records are records",
     ":020000021000EC\n:0400000300003800C1\n:020000040800F2\n:040000050800018965\n:00000001FF\n",
     {{2, 0, 2, {0x10, 0x00}}, {4, 0, 3, {0, 0, 0x38, 0}}, {2, 0, 4, {8, 0}}, {4, 0, 5, {8, 0, 1, 0x89}}},
     AT_END},
    {"255 data bytes", DATA_255 + "\n:00000001FF\n", {RECORD_255}, AT_END},
    {"255 data bytes split over many lines", DATA_255_SPLIT + ":00000001FF\n", {RECORD_255}, AT_END},
    {"record across the block buffer's end", std::string(65530, 'x') + ":0400000001020304F2\n:00000001FF",
     {ONE_TO_FOUR}, AT_END},
    {"field across the block buffer's end in a spread record",
     ":04" + std::string(65531, ' ') + "1234 00 01020304 AC\n:00000001FF", {{4, 0x1234, 0, {1, 2, 3, 4}}}, AT_END},

    {"empty input", "", {}, {HEX_RECORD_FAULT_NO_END_OF_FILE, 1, 1}},
    {"no end record", ":0400000001020304F2\n", {ONE_TO_FOUR}, {HEX_RECORD_FAULT_NO_END_OF_FILE, 2, 1}},
    {"no end record, no last line end", "\n:0400000001020304F2", {ONE_TO_FOUR},
     {HEX_RECORD_FAULT_NO_END_OF_FILE, 2, 20}},
    {"checksum mismatch", ":0400000001020304F2\n:0400000001020304F3\n", {ONE_TO_FOUR},
     {HEX_RECORD_FAULT_CHECKSUM, 2, 18}},
    {"CR line ends count lines", ":0400000001020304F2\r:0400000001020304F3\r", {ONE_TO_FOUR},
     {HEX_RECORD_FAULT_CHECKSUM, 2, 18}},
    {"CR LF line ends count once", ":0400000001020304F2\r\n\r\n:0400000001020304F3\r\n", {ONE_TO_FOUR},
     {HEX_RECORD_FAULT_CHECKSUM, 3, 18}},
    {"a lone CR inside a record ends a line", ":04\r0000 00\r01020304F3\n", {}, {HEX_RECORD_FAULT_CHECKSUM, 3, 9}},
    {"line ends in long text outside records count",
     std::string(40, 'x') + "\r" + std::string(40, 'y') + "\n" + std::string(33, 'z') + "\r\n:0400000001020304F3\n", {},
     {HEX_RECORD_FAULT_CHECKSUM, 4, 18}},
    // The buffer ends with the blanks before the checksum: its one digit,
    // the file's last byte, is all that the next read of the file brings.
    {"a field's last digit alone after the block buffer's end", ":01000000FF" + std::string(65536 - 11, ' ') + "0",
     {{1, 0, 0, {0xFF}}}, {HEX_RECORD_FAULT_NO_END_OF_FILE, 1, 65538}},
    {"column counts across the block buffer's end", std::string(65530, ' ') + ":0400000001020304F3", {},
     {HEX_RECORD_FAULT_CHECKSUM, 1, 65530 + 18}},
    {"zero length that is not the end record", ":0000000000\n", {}, {HEX_RECORD_FAULT_ZERO_LENGTH, 1, 4}},
    {"zero length, then a line end and the next record", ":00\n:00000001FF\n", {},
     {HEX_RECORD_FAULT_CUT_SHORT, 1, 4, HEX_RECORD_FIELD_ADDRESS}},
    {"data line shorter than its length", ":0400000001F2\n:00000001FF\n", {},
     {HEX_RECORD_FAULT_CUT_SHORT, 1, 14, HEX_RECORD_FIELD_DATA}},
    {"a record cut short before its checksum, blamed on its own line",
     ":0F000000000102030405060708090A0B0C0D0E\n:00000001FF\n", {},
     {HEX_RECORD_FAULT_CUT_SHORT, 1, 40, HEX_RECORD_FIELD_CHECKSUM}},
    {"a mark right after the mark", ":\r\n:00000001FF", {}, {HEX_RECORD_FAULT_CUT_SHORT, 1, 2, HEX_RECORD_FIELD_LENGTH}},
    {"end-of-file record with data", ":0100000100FE\n", {}, {HEX_RECORD_FAULT_END_WITH_DATA, 1, 1}},
    {"end-of-file record with another address", ":00FF0F01F1\n", {}, AT_END},
    {"end-of-file record in lower case with another address", ":00ff0f01f1", {}, AT_END},
    {"eight digits of type 01 with a wrong checksum", ":00000001FA\n", {}, {HEX_RECORD_FAULT_CHECKSUM, 1, 10}},
    {"letter that is not a digit", ":04000000010G0304F2\n", {}, {HEX_RECORD_FAULT_NOT_HEX_DIGIT, 1, 13}},
    {"record mark among the digits of a compact record", ":0800000000:0000000000000F8\n", {},
     {HEX_RECORD_FAULT_CUT_SHORT, 1, 12, HEX_RECORD_FIELD_DATA}},
    {"no sign in a field", ":+400000001020304F2\n", {}, {HEX_RECORD_FAULT_NOT_HEX_DIGIT, 1, 2}},
    {"no 0x prefix in a field", ":0x0400000001020304F2\n", {}, {HEX_RECORD_FAULT_NOT_HEX_DIGIT, 1, 3}},
    {"NUL byte in a field", std::string(":04\0", 4) + "000001020304F2\n", {}, {HEX_RECORD_FAULT_NOT_HEX_DIGIT, 1, 4}},
    {"input ends inside a record", ":0400", {}, {HEX_RECORD_FAULT_INPUT_ENDS_IN_RECORD, 1, 6}},
    {"input ends after a zero length", ":00\n", {}, {HEX_RECORD_FAULT_INPUT_ENDS_IN_RECORD, 2, 1}},

    // Reading on after a fault starts at the next record mark.
    {"reading on after a checksum mismatch", ":0400000001020304F3\n:0400000001020304F2\n:00000001FF\n", {},
     {HEX_RECORD_FAULT_CHECKSUM, 1, 18}, {{{ONE_TO_FOUR}, AT_END}}},
    {"reading on skips the rest of a record with a bad digit",
     ":04000000010G0304F2\n:0400000001020304F2\n:00000001FF", {}, {HEX_RECORD_FAULT_NOT_HEX_DIGIT, 1, 13},
     {{{ONE_TO_FOUR}, AT_END}}},
    {"reading on from the mark that cut a record short", ":0400000001F2\n:0400000001020304F2\n:00000001FF", {},
     {HEX_RECORD_FAULT_CUT_SHORT, 1, 14, HEX_RECORD_FIELD_DATA}, {{{ONE_TO_FOUR}, AT_END}}},
    {"eight digits of type 81 after a zero length are no end-of-file record",
     ":00000081FF\n:0400000001020304F2\n:00000001FF\n", {}, {HEX_RECORD_FAULT_ZERO_LENGTH, 1, 4},
     {{{ONE_TO_FOUR}, AT_END}}},
    {"a fault after a fault", ":0400000001020304F3\n:0000000000\n:00000001FF", {}, {HEX_RECORD_FAULT_CHECKSUM, 1, 18},
     {{{}, {HEX_RECORD_FAULT_ZERO_LENGTH, 2, 4}}, {{}, AT_END}}},

    // The strict reader: layout faults too.
    {"strict: lower case, blank lines and every line end", ":0100000011ee\r\n\r\r:00000001ff\n", {ONE_BYTE}, AT_END, {},
     STRICT},
    {"strict: white space inside a record, where it starts", ":  0100000011EE\n:00000001FF\n", {},
     {HEX_RECORD_FAULT_SPACE_INSIDE, 1, 2}, {{{}, AT_END}}, STRICT},
    {"strict: a line break inside a record", ":01000000\n11EE\n:00000001FF", {}, {HEX_RECORD_FAULT_SPACE_INSIDE, 1, 10},
     {{{}, AT_END}}, STRICT},
    {"strict: text outside records", ":0100000011EE\n0100000011EE\n:00000001FF\n", {ONE_BYTE},
     {HEX_RECORD_FAULT_TEXT_OUTSIDE, 2, 1}, {{{}, AT_END}}, STRICT},
    {"strict: a field with fewer digits than its width", ":01000000FF0\n:00000001FF", {},
     {HEX_RECORD_FAULT_SHORT_FIELD, 1, 12, HEX_RECORD_FIELD_CHECKSUM}, {{{}, AT_END}}, STRICT},
    // After a fault the next mark is looked for, whatever comes before it;
    // after the next record, text is a fault again.
    {"strict: reading on after a fault", ": 0100000011EE\nstray\n:0100000011EE\nstray\n:00000001FF", {},
     {HEX_RECORD_FAULT_SPACE_INSIDE, 1, 2},
     {{{ONE_BYTE}, {HEX_RECORD_FAULT_TEXT_OUTSIDE, 4, 1}}, {{}, AT_END}}, STRICT},
};

// A failure names the case, not its bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

// Each parameter pairs one decoding level with one case, so a fault in a single level shows up
// under that level's name.
class ReaderCases : public testing::TestWithParam<std::tuple<hexrecord_decode::Level, ReadCase>> {};

// Reads the records in turn, then the end or the fault.
void ExpectRecordsThenEnd(HexRecord* record, const std::vector<Record>& records, const Fault& fault) {
    // The fields are checked before the next read, since every read uses the same HexRecord.
    for (const Record& expected : records) {
        // A failed ASSERT leaves only this helper, not the test that called it, so the caller
        // still goes on with its next step.
        ASSERT_EQ(HexRecordRead(record), expected.length);
        EXPECT_EQ(record->length, expected.length);
        EXPECT_EQ(record->address, expected.address);
        EXPECT_EQ(record->type, expected.type);
        EXPECT_EQ(std::vector<std::uint8_t>(record->data, record->data + record->length), expected.data);
        // For an accepted record the checksum read from the text must equal the one computed from
        // the fields.
        EXPECT_EQ(record->checksum, HexRecordChecksum(record));
    }
    // One more read after the last expected record: it must give 0 for the end-of-file record or
    // HEX_RECORD_ERROR with the fault set.
    const int result = HexRecordRead(record);
    EXPECT_EQ(record->fault, fault.kind) << HexRecordFaultText(record->fault);
    if (fault.kind == HEX_RECORD_FAULT_NONE) {
        EXPECT_EQ(result, 0);
    } else {
        EXPECT_EQ(result, HEX_RECORD_ERROR);
        EXPECT_EQ(record->fault_line, fault.line);
        EXPECT_EQ(record->fault_column, fault.column);
        // Only these two kinds name a field in the cases. For the others Fault.field is just its
        // default, and comparing it would mean nothing.
        if (fault.kind == HEX_RECORD_FAULT_CUT_SHORT || fault.kind == HEX_RECORD_FAULT_SHORT_FIELD) {
            EXPECT_EQ(record->fault_field, fault.field) << HexRecordFieldName(record->fault_field);
        }
    }
}

// Reads the case's records, its end or fault, and whatever it reads on to.
void ExpectRecordsThenEnd(HexRecord* record, const ReadCase& c) {
    // Calls the overload above, which stops right after the read that gave the end or the fault.
    ExpectRecordsThenEnd(record, c.records, c.fault);
    // Nothing is reopened or reset between rounds: each one goes on with the same record from
    // where the last fault left it.
    for (const ReadOn& on : c.then) {
        SCOPED_TRACE("reading on");
        ExpectRecordsThenEnd(record, on.records, on.fault);
    }
}

// Each case is read from a file and from memory, with the same results.
TEST_P(ReaderCases, GivesTheRecordsThenTheEndOrTheFault) {
    // A named object, so that it lives until the test ends and every read below happens within its
    // lifetime.
    const UsingLevel level(std::get<0>(GetParam()));
    // GTEST_SKIP returns from the test body, so no case runs at a level the processor lacks.
    if (!level.available()) GTEST_SKIP() << "the processor lacks this level";
    const ReadCase& c = std::get<1>(GetParam());
    TempFolder folder;
    const std::string path = (folder / "in.hex").string();
    WriteFile(path, c.text);
    // The file is written once and both passes use the same bytes, so a difference between them
    // comes from the way of reading.
    for (const bool memory : {false, true}) {
        SCOPED_TRACE(memory ? "from memory" : "from a file");
        // Each pass has a record of its own, so lines, columns and the strict setting do not carry
        // over from the other pass.
        auto record = std::make_unique<HexRecord>();
        if (memory) {
            // The size is passed along, so a NUL byte in the text does not end the input.
            ASSERT_EQ(HexRecordOpenMemory(record.get(), c.text.data(), c.text.size()), 0);
        } else {
            ASSERT_EQ(HexRecordOpenRead(record.get(), path.c_str()), 0);
        }
        // Set between the open and the first read, so that the layout rules hold from the first
        // byte on.
        if (c.layout == STRICT) HexRecordSetStrict(record.get(), true);
        ExpectRecordsThenEnd(record.get(), c);
        // Closing gives 0 even when the text had a fault. A failed read of the file itself is
        // different: see the folder test at the end.
        EXPECT_EQ(HexRecordClose(record.get()), 0);
    }
}

// GoogleTest wants names that are unique and made of letters, digits and underscores, so two cases
// must not come out of TestName alike.
INSTANTIATE_TEST_SUITE_P(Inputs, ReaderCases, testing::Combine(testing::ValuesIn(ALL_LEVELS), testing::ValuesIn(CASES)),
                         [](const auto& info) {
                             return std::string(LevelName(std::get<0>(info.param))) + "_" +
                                    TestName(std::get<1>(info.param).name);
                         });

// The tests below run at each level the processor has.
class ReaderAtLevel : public testing::TestWithParam<hexrecord_decode::Level> {
protected:
    // Skipping in SetUp also keeps the test body from running, so the tests of this fixture need
    // no check of their own.
    void SetUp() override {
        level_ = std::make_unique<UsingLevel>(GetParam());
        if (!level_->available()) GTEST_SKIP() << "the processor lacks this level";
    }

private:
    // Made in SetUp and kept as a member, so that it outlives the test body.
    std::unique_ptr<UsingLevel> level_;
};

// The level's name alone is the suffix here, so each level needs a name of its own.
INSTANTIATE_TEST_SUITE_P(Levels, ReaderAtLevel, testing::ValuesIn(ALL_LEVELS),
                         [](const auto& info) { return std::string(LevelName(info.param)); });

TEST_P(ReaderAtLevel, FromMemoryReadsNoByteBeyondItsSize) {
    // Past the size, the bytes would make a whole file.
    const std::string text = ":0400000001020304F2\n:0400000001020304F2\n:00000001FF\n";
    // The second mark is at offset 20, so the size is 23 and takes in just ":04" of the second
    // record.
    const std::size_t size = text.find(':', 1) + 3;
    auto record = std::make_unique<HexRecord>();
    ASSERT_EQ(HexRecordOpenMemory(record.get(), text.data(), size), 0);
    EXPECT_EQ(HexRecordRead(record.get()), 4);
    EXPECT_EQ(HexRecordRead(record.get()), HEX_RECORD_ERROR);
    EXPECT_EQ(record->fault, HEX_RECORD_FAULT_INPUT_ENDS_IN_RECORD);
    EXPECT_EQ(record->fault_line, 2u);
    EXPECT_EQ(record->fault_column, 4u);
    EXPECT_EQ(HexRecordClose(record.get()), 0);
    // A closed record can still be asked to read: it answers with an error and READ_ERROR instead
    // of going on with the old text.
    EXPECT_EQ(HexRecordRead(record.get()), HEX_RECORD_ERROR);  // closed
    EXPECT_EQ(record->fault, HEX_RECORD_FAULT_READ_ERROR);
}

// A part of an input ends no field: cut anywhere, each record is read as the
// whole input reads it, or the read fails at the cut, never with other fields.
TEST_P(ReaderAtLevel, FromAPartOfTheInputNeverEndsAFieldAtThePartsEnd) {
    // The lines end their fields in different ways: by width, at a blank, and in the last one with
    // fewer digits than usual.
    const std::string text = ":01000000FA05\n:0200100001 02 EB\n:01 0020 00 33 AC\n:00 1FF\n";
    // Runs up to and including the full size, so the first round reads nothing and the last one
    // the uncut text. A cut after 12 bytes leaves ":01000000FA0", where the lone 0 must not pass
    // for the whole checksum 05.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        auto whole = std::make_unique<HexRecord>();
        auto part = std::make_unique<HexRecord>();
        ASSERT_EQ(HexRecordOpenMemory(whole.get(), text.data(), text.size()), 0);
        ASSERT_EQ(HexRecordOpenMemoryPart(part.get(), text.data(), cut), 0);
        // Both inputs are read in step, one record each, until the part fails or both reach the
        // end-of-file record.
        for (;;) {
            const int expected = HexRecordRead(whole.get());
            const int result = HexRecordRead(part.get());
            // Looked at before the results are compared, because the whole input gives a good
            // record where the part is cut. Only the two faults for running out of input are right
            // here; a checksum fault would mean that a cut field was taken as finished.
            if (result == HEX_RECORD_ERROR) {
                EXPECT_TRUE(part->fault == HEX_RECORD_FAULT_INPUT_ENDS_IN_RECORD ||
                            part->fault == HEX_RECORD_FAULT_NO_END_OF_FILE)
                    << HexRecordFaultText(part->fault);
                break;
            }
            ASSERT_EQ(result, expected);
            EXPECT_EQ(part->address, whole->address);
            EXPECT_EQ(part->checksum, whole->checksum);
            if (result == 0) break;
            // Here result is the data length of both records, as the results were found equal and
            // not 0.
            EXPECT_TRUE(std::equal(part->data, part->data + result, whole->data));
        }
    }
}

TEST(Reader, SaysWhereEachRecordStarts) {
    const std::string text = "text\r\n:0100000011EE\r\n  :0100010022DC:00000001FF";
    const struct {
        int result;
        std::uint64_t offset, line, column;
    } marks[] = {{1, 6, 2, 1}, {1, 23, 3, 3}, {0, 36, 3, 16}};
    auto record = std::make_unique<HexRecord>();
    ASSERT_EQ(HexRecordOpenMemory(record.get(), text.data(), text.size()), 0);
    for (const auto& mark : marks) {
        EXPECT_EQ(HexRecordRead(record.get()), mark.result);
        EXPECT_EQ(record->mark_offset, mark.offset);
        EXPECT_EQ(record->mark_line, mark.line);
        EXPECT_EQ(record->mark_column, mark.column);
    }
}

// A stream kept the caller's stays open past the record's close and its
// opening on something else, and can be read again from its start; one
// handed over later with HexRecordOpenReadStream is the record's to close.
TEST(Reader, LeavesAKeptStreamOpen) {
    TempFolder folder;
    const std::string path = (folder / "in.hex").string();
    WriteFile(path, ":0100000011EE\n:00000001FF\n");
    std::FILE* const stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    auto record = std::make_unique<HexRecord>();
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(std::fseek(stream, 0, SEEK_SET), 0);
        ASSERT_EQ(HexRecordOpenReadStreamKept(record.get(), stream), 0);
        EXPECT_EQ(HexRecordRead(record.get()), 1);
        EXPECT_EQ(record->data[0], 0x11);
        EXPECT_EQ(HexRecordRead(record.get()), 0);
        if (pass == 0) EXPECT_EQ(HexRecordClose(record.get()), 0);
        else EXPECT_EQ(HexRecordOpenMemory(record.get(), nullptr, 0), 0);
    }
    ASSERT_EQ(std::fseek(stream, 0, SEEK_SET), 0);
    char first = 0;
    EXPECT_EQ(std::fread(&first, 1, 1, stream), 1u);
    EXPECT_EQ(first, ':');
    // Handed over now: the record's close closes it, once.
    ASSERT_EQ(HexRecordOpenReadStreamKept(record.get(), stream), 0);
    ASSERT_EQ(HexRecordOpenReadStream(record.get(), stream), 0);
    EXPECT_EQ(HexRecordClose(record.get()), 0);
}


// After a mismatch the fields stay filled, so a caller can show both checksums. The bytes add up
// to 0x10 + 0x78 = 0x88, so the right checksum is 0x78, while the text has C4. It stands at column
// 42, after the mark, 8 digits of length, address and type, and 32 digits of data.
TEST_P(ReaderAtLevel, KeepsTheChecksumReadAndItsPositionOnAMismatch) {
    TempFolder folder;
    const std::string path = (folder / "in.hex").string();
    WriteFile(path, "\n\n:10000000000102030405060708090A0B0C0D0E0FC4\n");
    auto record = std::make_unique<HexRecord>();
    ASSERT_EQ(HexRecordOpenRead(record.get(), path.c_str()), 0);
    EXPECT_EQ(HexRecordRead(record.get()), HEX_RECORD_ERROR);
    EXPECT_EQ(record->checksum, 0xC4);
    EXPECT_EQ(HexRecordChecksum(record.get()), 0x78);
    EXPECT_EQ(record->fault_line, 3u);
    EXPECT_EQ(record->fault_column, 42u);
    EXPECT_EQ(record->mark_line, 3u);
    EXPECT_EQ(record->mark_column, 1u);
    HexRecordClose(record.get());
}

// About 1.6 MB of records of every length: past the size at which a
// writer's and a reader's block buffer grow, with lines across the buffer's
// end before and after, read back across the reader's.
TEST_P(ReaderAtLevel, WhatTheWriterWroteReadsBackAlike) {
    constexpr unsigned COUNT = 6000;
    TempFolder folder;
    const std::string path = (folder / "round.hex").string();
    auto out = std::make_unique<HexRecord>();
    ASSERT_EQ(HexRecordOpenWrite(out.get(), path.c_str()), 0);
    for (unsigned n = 0; n < COUNT; ++n) {
        // Runs from 1 to 255 and never gives 0, because a zero length is kept for the end-of-file
        // record.
        out->length = static_cast<std::uint8_t>(1 + n % 255);
        // Wraps at 65536: n = 676 gives 65572, which is stored as 36. The check below uses the
        // same cast.
        out->address = static_cast<std::uint16_t>(n * 97);
        // Type 1 with data would be read as a faulty end-of-file record, so it is replaced by 0.
        // The types written are 0 and 2 to 6.
        out->type = static_cast<std::uint8_t>(n % 7 == 1 ? 0 : n % 7);
        for (unsigned i = 0; i < out->length; ++i) out->data[i] = static_cast<std::uint8_t>(n * 31 + i);
        HexRecordWrite(out.get());
    }
    HexRecordWriteEnd(out.get());
    // Closed before the file is read, as the last lines may still be in the writer's buffer.
    ASSERT_EQ(HexRecordClose(out.get()), 0);
    // The first record has length 1 and zeros elsewhere, which makes its checksum FF and its text
    // 13 characters long. The 14th is the first character of the line end, whether that has one or
    // two.
    EXPECT_EQ(ReadFile(path).substr(0, 14), ":0100000000FF" + std::string(LINE_END).substr(0, 1));

    auto in = std::make_unique<HexRecord>();
    ASSERT_EQ(HexRecordOpenRead(in.get(), path.c_str()), 0);
    for (unsigned n = 0; n < COUNT; ++n) {
        // The expected values are computed again from n by the writing loop's formulas, so no copy
        // of the records is kept.
        const unsigned length = 1 + n % 255;
        ASSERT_EQ(HexRecordRead(in.get()), static_cast<int>(length));
        ASSERT_EQ(in->address, static_cast<std::uint16_t>(n * 97));
        // ASSERT stops at the first wrong byte instead of reporting each one that follows, and n
        // tells the record.
        for (unsigned i = 0; i < length; ++i) ASSERT_EQ(in->data[i], static_cast<std::uint8_t>(n * 31 + i)) << n;
    }
    EXPECT_EQ(HexRecordRead(in.get()), 0);
    HexRecordClose(in.get());
}

namespace {

// Two records read alike: their fields and data.
void ExpectSameFields(const HexRecord& a, const HexRecord& b) {
    ASSERT_EQ(a.length, b.length);
    ASSERT_EQ(a.address, b.address);
    ASSERT_EQ(a.type, b.type);
    ASSERT_EQ(a.checksum, b.checksum);
    ASSERT_TRUE(std::equal(a.data, a.data + a.length, b.data));
}

// Opens the record on `text`: from memory, or from the file at `path` that holds it.
int OpenOn(HexRecord* record, const std::string& text, const std::filesystem::path& path, bool from_memory) {
    return from_memory ? HexRecordOpenMemory(record, text.data(), text.size())
                       : HexRecordOpenRead(record, path.string().c_str());
}

}  // namespace

// Records in the compact shape and the same records spread out with blanks,
// line breaks and lower case must read alike: the same results, the same
// fields, the same faults.
TEST_P(ReaderAtLevel, CompactAndSpreadRecordsReadAlike) {
    std::mt19937 engine(12345);
    const auto random = [&engine](unsigned below) { return static_cast<unsigned>(engine() % below); };
    std::string compact;
    std::string spread;
    const char* digits = "0123456789ABCDEF";
    const char* separators[] = {" ", "\t", "\r\n", "\n", "  \n "};
    for (int n = 0; n < 2000; ++n) {
        std::vector<unsigned> bytes;
        const unsigned length = 1 + random(255);
        bytes.push_back(length);
        for (unsigned i = 0; i < length + 3; ++i) bytes.push_back(random(256));
        unsigned sum = 0;
        for (unsigned byte : bytes) sum += byte;
        bytes.push_back((0x100 - sum % 256) % 256 ^ (random(10) == 0 ? 1u : 0u));  // some bad checksums
        compact += ':';
        spread += ":";
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const char pair[2] = {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
            compact.append(pair, 2);
            // address is one 4-digit field: no separator inside it
            if (i != 2) spread += separators[random(5)];
            spread += static_cast<char>(random(2) ? std::tolower(pair[0]) : pair[0]);
            spread += static_cast<char>(random(2) ? std::tolower(pair[1]) : pair[1]);
        }
        compact += "\r\n";
        spread += "\n";
    }
    compact += ":00000001FF\n";
    spread += ":00000001FF\n";

    TempFolder folder;
    WriteFile(folder / "compact.hex", compact);
    WriteFile(folder / "spread.hex", spread);
    auto a = std::make_unique<HexRecord>();
    auto b = std::make_unique<HexRecord>();
    ASSERT_EQ(HexRecordOpenRead(a.get(), (folder / "compact.hex").string().c_str()), 0);
    ASSERT_EQ(HexRecordOpenRead(b.get(), (folder / "spread.hex").string().c_str()), 0);
    int records = 0;
    int faults = 0;
    for (;;) {
        const int result = HexRecordRead(a.get());
        ASSERT_EQ(HexRecordRead(b.get()), result);
        ASSERT_EQ(a->fault, b->fault);
        ASSERT_NO_FATAL_FAILURE(ExpectSameFields(*a, *b));
        if (result > 0) ++records;
        if (result < 0) {
            // a bad checksum ends the file: go on after it as a caller could
            ++faults;
            continue;
        }
        if (result == 0) break;
    }
    EXPECT_GT(records, 1500);
    EXPECT_GT(faults, 100);
    HexRecordClose(a.get());
    HexRecordClose(b.get());
}

// Short and long compact lines, in upper, lower and mixed case, after each
// line end, read from a file and from memory (whose last line ends the
// bytes), give the fields, places and faults of the same records spread
// out; the line is the input's own exactly where it is upper case, and is
// then the line the record formats to.
TEST_P(ReaderAtLevel, CompactLinesReadAsTheFieldReaderReadsThem) {
    std::mt19937 engine(2027);
    const auto random = [&engine](unsigned below) { return static_cast<unsigned>(engine() % below); };
    std::string compact;
    std::string spread;
    const char* line_ends[] = {"\n", "\r\n", "\r"};
    const auto cased = [&random](char c, int mode) {
        return static_cast<char>(mode == 1 || (mode == 2 && random(2) == 0) ? std::tolower(c) : c);
    };
    for (int n = 0; n < 3000; ++n) {
        std::vector<unsigned> bytes;
        const unsigned length = 1 + random(40);
        bytes.push_back(length);
        for (unsigned i = 0; i < length + 3; ++i) bytes.push_back(random(256));
        if (random(20) == 0) bytes[3] = 1;  // type 01 with data: a fault
        unsigned sum = 0;
        for (unsigned byte : bytes) sum += byte;
        bytes.push_back((0x100 - sum % 256) % 256 ^ (random(12) == 0 ? 1u : 0u));
        const int mode = static_cast<int>(random(3));  // upper, lower, mixed
        compact += ':';
        spread += ": ";
        for (const unsigned byte : bytes) {
            const char pair[2] = {"0123456789ABCDEF"[byte >> 4], "0123456789ABCDEF"[byte & 15]};
            compact += cased(pair[0], mode);
            compact += cased(pair[1], mode);
        }
        spread += compact.substr(compact.rfind(':') + 1, 2) + " " + compact.substr(compact.rfind(':') + 3);
        const char* end = line_ends[random(3)];
        compact += end;
        spread += end;
    }
    compact += ":00000001FF";
    spread += ":00000001FF";

    TempFolder folder;
    WriteFile(folder / "compact.hex", compact);
    WriteFile(folder / "spread.hex", spread);
    for (const bool from_memory : {false, true}) {
        SCOPED_TRACE(from_memory ? "from memory" : "from a file");
        auto a = std::make_unique<HexRecord>();
        auto b = std::make_unique<HexRecord>();
        ASSERT_EQ(OpenOn(a.get(), compact, folder / "compact.hex", from_memory), 0);
        ASSERT_EQ(HexRecordOpenRead(b.get(), (folder / "spread.hex").string().c_str()), 0);
        int copied = 0;
        int faults = 0;
        for (int result = 1; result != 0;) {
            result = HexRecordRead(a.get());
            ASSERT_EQ(HexRecordRead(b.get()), result);
            ASSERT_EQ(a->fault, b->fault);
            ASSERT_EQ(a->fault_line, b->fault_line);
            ASSERT_EQ(a->mark_line, b->mark_line);
            ASSERT_NO_FATAL_FAILURE(ExpectSameFields(*a, *b));
            const char* line = nullptr;
            const std::size_t size = HexRecordCanonicalLine(a.get(), &line);
            const char* spread_line = nullptr;
            ASSERT_EQ(HexRecordCanonicalLine(b.get(), &spread_line), 0u);
            if (result < 0) {
                ++faults;
                ASSERT_EQ(size, 0u);
                continue;
            }
            if (result == 0) break;
            ASSERT_EQ(a->mark_column, 1u);  // every line of the compact file starts with its mark
            const std::string own(compact, a->mark_offset, 11 + 2 * std::size_t{a->length});
            char formatted[HEX_RECORD_MAX_LINE + 1];
            const std::string canonical(formatted, HexRecordFormat(a.get(), formatted));
            ASSERT_EQ(size != 0, own == canonical) << own;
            if (size != 0) {
                ASSERT_EQ(std::string(line, size), canonical);
                ++copied;
            }
        }
        EXPECT_GT(copied, 600);
        EXPECT_GT(faults, 200);
        HexRecordClose(a.get());
        HexRecordClose(b.get());
    }
}

TEST(Reader, OpenFailsForAMissingFile) {
    TempFolder folder;
    auto record = std::make_unique<HexRecord>();
    // Cleared first, so that ENOENT can only come from the open below and not from an earlier
    // call.
    errno = 0;
    EXPECT_EQ(HexRecordOpenRead(record.get(), (folder / "missing.hex").string().c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

// Reading in the wrong mode fails in the same way as reading after a close: HEX_RECORD_ERROR with
// READ_ERROR.
TEST(Reader, ARecordOpenedForWritingIsNotRead) {
    TempFolder folder;
    auto record = std::make_unique<HexRecord>();
    ASSERT_EQ(HexRecordOpenWrite(record.get(), (folder / "out.hex").string().c_str()), 0);
    EXPECT_EQ(HexRecordRead(record.get()), HEX_RECORD_ERROR);
    EXPECT_EQ(record->fault, HEX_RECORD_FAULT_READ_ERROR);
    HexRecordClose(record.get());
}

#ifdef __linux__
// Linux opens a folder for reading; the first read then fails.
TEST(Reader, AReadErrorIsABadFileWithTheSystemsReason) {
    TempFolder folder;
    auto record = std::make_unique<HexRecord>();
    // The open has to succeed here, so that the error comes from the first read.
    ASSERT_EQ(HexRecordOpenRead(record.get(), folder.path().string().c_str()), 0);
    EXPECT_EQ(HexRecordRead(record.get()), HEX_RECORD_ERROR);
    EXPECT_EQ(record->fault, HEX_RECORD_FAULT_READ_ERROR);
    // The system's error number is kept in the record, where a caller finds it without relying on
    // errno.
    EXPECT_EQ(record->system_error, EISDIR);
    // Close reports the earlier read error with -1, although it gives 0 after a fault in the text.
    EXPECT_EQ(HexRecordClose(record.get()), -1);
}
#endif

// After the end-of-file record, HexRecordReadPastEnd reads to the end of
// the input: each record mark is a fault where it stands, text only for a
// strict reader, and what follows a fault up to the next mark is not read.
struct PastEndCase {
    const char* name;
    std::string after;  // what follows ":00000001FF\n" on line 1
    bool strict;
    std::vector<std::string> faults;  // "LINE:COLUMN: REASON" of each read, until it gives 0
};

const PastEndCase PAST_END[] = {
    {"nothing", "", true, {}},
    {"white space and line ends", " \t\r\n\n  \r", true, {}},
    {"a second file", ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n", true,
     {"2:1: text after the end-of-file record", "3:1: text after the end-of-file record"}},
    {"a mark anywhere, without --strict too", "junk :00\n", false, {"2:6: text after the end-of-file record"}},
    {"text, for a strict reader", "\n  junk\n", true, {"3:3: text outside a record"}},
    {"text then a mark, once each", "x\n:0000\nmore\n:\n", true,
     {"2:1: text outside a record", "3:1: text after the end-of-file record",
      "5:1: text after the end-of-file record"}},
    {"text without strict rules", "x y z\n", false, {}},
};

class PastEnd : public testing::TestWithParam<PastEndCase> {};

TEST_P(PastEnd, ReadsToTheEndOfTheInput) {
    const PastEndCase& c = GetParam();
    const std::string text = ":00000001FF\n" + c.after;
    auto record = std::make_unique<HexRecord>();
    ASSERT_EQ(HexRecordOpenMemory(record.get(), text.data(), text.size()), 0);
    HexRecordSetStrict(record.get(), c.strict);
    ASSERT_EQ(HexRecordRead(record.get()), 0);
    std::vector<std::string> faults;
    int result;
    while ((result = HexRecordReadPastEnd(record.get())) < 0 && faults.size() < 10) {
        ASSERT_EQ(result, HEX_RECORD_ERROR);
        char reason[HEX_RECORD_MAX_FAULT_MESSAGE];
        HexRecordFaultMessage(record.get(), reason, sizeof reason);
        faults.push_back(std::to_string(record->fault_line) + ":" + std::to_string(record->fault_column) + ": " +
                         reason);
    }
    EXPECT_EQ(faults, c.faults);
    EXPECT_EQ(HexRecordReadPastEnd(record.get()), 0);  // and stays at the end
    HexRecordClose(record.get());
}

INSTANTIATE_TEST_SUITE_P(Reader, PastEnd, testing::ValuesIn(PAST_END),
                         [](const testing::TestParamInfo<PastEndCase>& info) { return TestName(info.param.name); });

TEST(Reader, PastTheEndOfARecordOpenedForWritingReadsNothing) {
    TempFolder folder;
    auto record = std::make_unique<HexRecord>();
    ASSERT_EQ(HexRecordOpenWrite(record.get(), (folder / "out.hex").string().c_str()), 0);
    errno = 0;
    EXPECT_EQ(HexRecordReadPastEnd(record.get()), HEX_RECORD_ERROR);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(record->fault, HEX_RECORD_FAULT_READ_ERROR);
    HexRecordClose(record.get());
}

}  // namespace

// A file of mostly common records (short upper-case compact lines after LF
// or CR LF) among others: records 44 bytes long and more, lower case, bad
// checksums, type 01 with data, blank lines and a lone CR; each line's end
// drawn from `line_ends`.
std::string MostlyCommonRecords(std::mt19937& engine, const std::vector<const char*>& line_ends) {
    const auto random = [&engine](unsigned below) { return static_cast<unsigned>(engine() % below); };
    std::string text;
    for (int n = 0; n < 4000; ++n) {
        std::vector<unsigned> bytes;
        const unsigned length = 1 + random(random(30) == 0 ? 60 : 43);
        bytes.push_back(length);
        for (unsigned i = 0; i < length + 3; ++i) bytes.push_back(random(256));
        if (random(200) == 0) bytes[3] = 1;  // type 01 with data: a fault
        if (random(8) == 0) bytes[3] = 4;
        unsigned sum = 0;
        for (unsigned byte : bytes) sum += byte;
        bytes.push_back((0x100 - sum % 256) % 256 ^ (random(150) == 0 ? 1u : 0u));
        text += ':';
        const bool lower = random(100) == 0;
        for (const unsigned byte : bytes) {
            const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
        text += random(300) == 0 ? "\n\n" : line_ends[random(static_cast<unsigned>(line_ends.size()))];
    }
    return text + ":00000001FF\n";
}

// Runs give the records, their places and their lines as HexRecordRead
// gives them one at a time, none with its mark at or past the bound asked,
// and leave the reader as HexRecordRead leaves it after their last one.
TEST_P(ReaderAtLevel, RunsReadAsRecordsReadOneAtATime) {
    std::mt19937 engine(2031);
    const std::vector<std::vector<const char*>> line_ends = {{"\n"}, {"\r\n"}, {"\n", "\r\n", "\r"}};
    for (const auto& ends : line_ends) {
        const std::string text = MostlyCommonRecords(engine, ends);
        TempFolder folder;
        WriteFile(folder / "in.hex", text);
        for (const bool from_memory : {false, true}) {
            SCOPED_TRACE(std::string(from_memory ? "from memory" : "from a file") + ", " +
                         std::to_string(ends.size()) + " line ends");
            const std::uint64_t bound = from_memory ? text.size() / 2 : UINT64_MAX;
            auto runs = std::make_unique<HexRecord>();
            auto single = std::make_unique<HexRecord>();
            ASSERT_EQ(OpenOn(runs.get(), text, folder / "in.hex", from_memory), 0);
            ASSERT_EQ(HexRecordOpenRead(single.get(), (folder / "in.hex").string().c_str()), 0);
            const auto same = [](const HexRecord& a, const HexRecord& b) {
                ASSERT_NO_FATAL_FAILURE(ExpectSameFields(a, b));
                ASSERT_EQ(a.mark_line, b.mark_line);
                ASSERT_EQ(a.mark_column, b.mark_column);
                ASSERT_EQ(a.mark_offset, b.mark_offset);
            };
            auto run = std::make_unique<HexRecordRun>();
            std::size_t in_runs = 0;
            for (int result = 1; result != 0;) {
                const std::size_t count = HexRecordReadRun(runs.get(), run.get(), bound);
                ASSERT_EQ(run->count, count);
                if (count == 0) {
                    result = HexRecordRead(runs.get());
                    ASSERT_EQ(HexRecordRead(single.get()), result);
                    ASSERT_EQ(runs->fault, single->fault);
                    ASSERT_EQ(runs->fault_line, single->fault_line);
                    ASSERT_EQ(runs->fault_column, single->fault_column);
                    if (result > 0) same(*runs, *single);
                    continue;
                }
                std::size_t line_at = 0;
                for (std::size_t n = 0; n < count; ++n) {
                    ASSERT_GT(HexRecordRead(single.get()), 0);
                    HexRecord taken;
                    HexRecordRunRecord(run.get(), n, &taken);
                    same(taken, *single);
                    ASSERT_LT(taken.mark_offset, bound);
                    const char* line = nullptr;
                    const std::size_t size = HexRecordCanonicalLine(single.get(), &line);
                    ASSERT_NE(size, 0u);
                    ASSERT_EQ(std::string(run->lines + line_at, size), std::string(line, size));
                    line_at += size;
                    if (n + 1 < count) {
                        ASSERT_EQ(std::string(run->lines + line_at, run->crlf ? 2 : 1), run->crlf ? "\r\n" : "\n");
                        line_at += run->crlf ? 2 : 1;
                    }
                }
                ASSERT_EQ(line_at, run->lines_size);
                same(*runs, *single);
                const char* last = nullptr;
                const char* expected = nullptr;
                ASSERT_EQ(HexRecordCanonicalLine(runs.get(), &last), HexRecordCanonicalLine(single.get(), &expected));
                ASSERT_EQ(std::string(last, 11 + 2 * std::size_t{runs->length}),
                          std::string(expected, 11 + 2 * std::size_t{runs->length}));
                in_runs += count;
            }
            // The table level reads every record alone.
            if (hexrecord_decode::Active().decode_line != nullptr) {
                EXPECT_GT(in_runs, 1000u);
            } else {
                EXPECT_EQ(in_runs, 0u);
            }
            HexRecordClose(runs.get());
            HexRecordClose(single.get());
        }
    }
}
