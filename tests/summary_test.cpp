// The summary behind --info: the CRC-32 against known values, the data's
// ranges merged whatever order the pieces come in, and the text and JSON
// forms, the JSON read back by a small reader and checked value by value.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "hexrecord/hexrecord.h"
#include "json_reader.h"
#include "report/summary.h"
#include "test_support.h"

namespace {

// --- CRC-32 ---

struct CrcCase {
    std::string bytes;
    std::uint32_t crc;
};

// Holds NUL and bytes above 0x7F, so the tests hand it over by pointer and size, not as a C
// string.
std::string AllBytes() { return Counting(0, 256); }

TEST(Crc32, GivesTheKnownValues) {
    // The values zlib's crc32 gives for the same bytes.
    const CrcCase cases[] = {
        {"", 0},
        {"123456789", 0xCBF43926},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
        {std::string(4, '\0'), 0x2144DF1C},
        {AllBytes(), 0x29058C73},
        {Fill(1000), 0xE0533230},
    };
    // Each case starts from 0, the value for no bytes at all. The message names the size because
    // some inputs hold NULs and unprintable bytes.
    for (const CrcCase& test : cases) {
        EXPECT_EQ(Crc32(0, test.bytes.data(), test.bytes.size()), test.crc) << test.bytes.size() << " bytes";
    }
}

TEST(Crc32, FedInPiecesEqualsFedWhole) {
    // 256 + 9 = 265 bytes, which is 33 steps of 8 and one byte over, so the whole run ends in a
    // partial step too.
    const std::string bytes = AllBytes() + "123456789";
    const std::uint32_t whole = Crc32(0, bytes.data(), bytes.size());
    // Every cut, so that each piece starts and ends at every offset of an 8-byte step.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        // The CRC of the first piece is the starting value for the second. At cut 0 the first
        // piece is empty and at cut 265 the second is, so an empty piece must hand the running
        // value on unchanged.
        const std::uint32_t first = Crc32(0, bytes.data(), cut);
        EXPECT_EQ(Crc32(first, bytes.data() + cut, bytes.size() - cut), whole) << "cut at " << cut;
    }
}

// --- Ranges ---

struct Piece {
    std::uint64_t address;
    std::size_t count;
};

// Pieces are an address and a count, but ranges are a start and an end that is one past the last
// byte: the piece {16, 16} covers the range {16, 32}.
struct RangeCase {
    const char* description;
    std::vector<Piece> pieces;
    std::vector<ImageRange> ranges;
};

// Touching pieces merge, while a gap of one address keeps them apart: {0, 16} and {17, 16} leave
// address 16 empty and stay two ranges. In the case of a piece below that reaches an earlier
// range, 10-20 first joins 20-28, then 8-10 closes the gap between 0-8 and 10-28, giving 0-28. The
// top case ends at 0x100000000, which does not fit in 32 bits, so ends must be kept in 64.
const RangeCase RANGE_CASES[] = {
    {"contiguous in order", {{0, 16}, {16, 16}, {32, 16}}, {{0, 48}}},
    {"overlapping in order", {{0, 16}, {8, 16}, {8, 4}}, {{0, 24}}},
    {"apart in order", {{0, 16}, {17, 16}}, {{0, 16}, {17, 33}}},
    {"touching out of order", {{16, 16}, {0, 16}}, {{0, 32}}},
    {"overlapping out of order", {{10, 10}, {0, 12}}, {{0, 20}}},
    {"far apart out of order", {{0x08000000, 16}, {0x100, 16}}, {{0x100, 0x110}, {0x08000000, 0x08000010}}},
    {"a piece that joins two ranges", {{0, 8}, {16, 8}, {8, 8}}, {{0, 24}}},
    {"a piece over several ranges", {{10, 2}, {20, 2}, {30, 2}, {0, 40}}, {{0, 40}}},
    {"a piece below that reaches an earlier range", {{0, 8}, {20, 8}, {10, 10}, {8, 2}}, {{0, 28}}},
    {"a piece inside an earlier range", {{0, 16}, {100, 16}, {4, 4}}, {{0, 16}, {100, 116}}},
    {"up to the top of the address space", {{0xFFFFFFF0, 16}, {0, 16}}, {{0, 16}, {0xFFFFFFF0, 0x100000000}}},
    {"an empty piece adds nothing", {{0, 16}, {100, 0}}, {{0, 16}}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RangeCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const RangeCase& test, std::ostream* out) { *out << test.description; }

class RangeMerge : public testing::TestWithParam<RangeCase> {};

TEST_P(RangeMerge, MergesThePieces) {
    Summary summary;
    for (const Piece& piece : GetParam().pieces) SummaryAddData(&summary, piece.address, piece.count);
    const std::vector<ImageRange> ranges = SummaryRanges(summary);
    // Stops the test on a different count, since the loop below indexes both lists with the same
    // number.
    ASSERT_EQ(ranges.size(), GetParam().ranges.size());
    // Summed from the expected ranges, not the returned ones, so that the byte count is checked on
    // its own. The expected ranges never overlap, so each address counts once: {0, 16}, {8, 16}
    // and {8, 4} hold 36 bytes but give 24.
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_EQ(ranges[i].start, GetParam().ranges[i].start) << "range " << i;
        EXPECT_EQ(ranges[i].end, GetParam().ranges[i].end) << "range " << i;
        bytes += GetParam().ranges[i].end - GetParam().ranges[i].start;
    }
    EXPECT_EQ(SummaryDistinctBytes(summary), bytes);
}

// GoogleTest takes only letters, digits and underscores in a name and wants each one unique in its
// suite, so two descriptions must differ in more than their punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, RangeMerge, testing::ValuesIn(RANGE_CASES),
                         [](const auto& info) { return TestName(info.param.description); });

// Ranges from a map of the addresses that hold data.
std::vector<ImageRange> RangesOf(const std::vector<bool>& filled) {
    std::vector<ImageRange> ranges;
    for (std::uint64_t address = 0; address < filled.size(); ++address) {
        if (!filled[address]) continue;
        // An address right after the last range extends it, and one after a gap starts a new
        // range: addresses 3, 4 and 6 give {3, 5} and {6, 7}.
        if (!ranges.empty() && ranges.back().end == address) {
            ++ranges.back().end;
        } else {
            ranges.push_back({address, address + 1});
        }
    }
    return ranges;
}

TEST(RangeMergeInAnyOrder, EqualTheAddressesWritten) {
    // Many pieces in a shuffled order, enough to merge the waiting pieces
    // several times; checked against a map of every address, halfway and at the end.
    constexpr std::size_t SPACE = 20000;
    std::vector<Piece> pieces;
    // A fixed seed, and plain remainders instead of a standard distribution, give the same pieces
    // with every standard library, so a failure can be repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) {
        const std::size_t count = 1 + random() % 8;
        // The remainder is below SPACE - count, so a piece ends inside the map and the fill
        // further down cannot run past it.
        pieces.push_back({random() % (SPACE - count), count});
    }
    Summary summary;
    std::vector<bool> filled(SPACE);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        SummaryAddData(&summary, pieces[i].address, pieces[i].count);
        std::fill_n(filled.begin() + static_cast<std::ptrdiff_t>(pieces[i].address), pieces[i].count, true);
        // Compares after 1500 and 3000 pieces. The pieces added after the first comparison also
        // show that asking for the ranges does not disturb what is added later.
        if (i + 1 != pieces.size() / 2 && i + 1 != pieces.size()) continue;
        const std::vector<ImageRange> ranges = SummaryRanges(summary);
        const std::vector<ImageRange> expected = RangesOf(filled);
        ASSERT_EQ(ranges.size(), expected.size()) << "after " << i + 1 << " pieces";
        for (std::size_t r = 0; r < ranges.size(); ++r) {
            ASSERT_EQ(ranges[r].start, expected[r].start) << "range " << r;
            ASSERT_EQ(ranges[r].end, expected[r].end) << "range " << r;
        }
        // Counting the marked addresses gives the distinct bytes however often pieces overlap.
        // std::count returns a signed number, hence the cast.
        EXPECT_EQ(SummaryDistinctBytes(summary), static_cast<std::uint64_t>(std::count(filled.begin(), filled.end(), true)));
    }
}

TEST(JsonReader, RefusesWhatIsNotJson) {
    // Among these are a comma with nothing after it, a key given twice, a key without quotes, a
    // leading zero, a missing comma and text after the value. JSON itself allows -1, but this
    // reader is expected to take unsigned numbers only.
    for (const char* text : {"", "{", "[1,]", "{\"a\":1,\"a\":2}", "{a:1}", "01", "[1 2]", "{\"a\":1}x", "-1"}) {
        EXPECT_FALSE(JsonReader(text).Document()) << text;
    }
    // White space may stand around each token, and the number is 2^64 - 1, the largest that fits
    // in 64 bits, so it must not pass through a double.
    EXPECT_TRUE(JsonReader(" {\"a\" : [0, null, {}], \"b\":18446744073709551615}\n").Document());
}

// --- Text and JSON ---

struct Record {
    std::uint8_t type;
    std::vector<std::uint8_t> data;  // what matters: start address records
};

// Records and pieces are fed to the summary separately, so a case must keep them in step by hand:
// one piece for each data record.
struct SummaryCase {
    const char* description;
    std::vector<Record> records;
    std::vector<Piece> pieces;  // the data records' bytes, at their applied addresses
    // The image's range and CRC are handed to the text and JSON forms as they are, not worked out
    // from the pieces. That is why a case can give an image of 0x20-0x21 beside data that starts
    // at 0x10.
    ImageRange image;
    std::uint32_t image_crc;
    std::string text;
    // What the JSON must hold.
    std::array<std::uint64_t, 7> counts;  // in the order of RECORD_KEYS
    std::vector<ImageRange> ranges;
    // Distinct bytes: the second case has pieces of 32, 16, 16 and 8 bytes, but the last lies
    // inside the first, so 64 and not 72.
    std::uint64_t data_bytes;
    // Without a value the JSON must hold null and the text must say "none".
    std::optional<std::uint32_t> start_address;
};

// The first six keys stand at the index of their record type, 0 to 5, and the last takes the other
// types, such as 0x06. The order and number must match `counts`, which is indexed alongside.
const char* const RECORD_KEYS[] = {"data", "end_of_file", "extended_segment_address", "start_segment_address",
                                   "extended_linear_address", "start_linear_address", "other"};

// Carries no bytes, because the data of a case comes from its pieces.
const Record DATA{HEX_RECORD_DATA, {}};
// Inside this namespace the name hides the END of test_support.h, which is a line of text and not
// a Record.
const Record END{HEX_RECORD_END_OF_FILE, {}};

// A single range is written on the "ranges:" line itself, while two or more get a line each. In
// the second case the type 03 record replaces the start address 0x00000100 of the earlier type 05
// one, and its four bytes are read as one big-endian number, 12 34 AB CD giving 0x1234ABCD.
// Addresses have at least eight digits, and an end at the top of the space takes nine.
const SummaryCase SUMMARY_CASES[] = {
    {"one range under a linear base",
     {{HEX_RECORD_EXTENDED_LINEAR_ADDRESS, {0x08, 0x00}}, DATA, DATA, DATA,
      {HEX_RECORD_START_LINEAR_ADDRESS, {0x08, 0x00, 0x01, 0xF9}}, END},
     {{0x08000000, 16}, {0x08000010, 16}, {0x08000020, 8}},
     {0x08000000, 0x08000028},
     0x0000BEEF,
     "records: 3 data, 1 end-of-file, 1 extended linear address, 1 start linear address\n"
     "ranges: 0x08000000-0x08000028 (40 bytes)\n"
     "data bytes: 40\n"
     "start address: 0x080001F9 (type 05)\n"
     "out.bin: 0x08000000-0x08000028, 40 bytes, CRC-32 0x0000BEEF\n",
     {3, 1, 0, 0, 1, 1, 0},
     {{0x08000000, 0x08000028}},
     40,
     0x080001F9},
    // The last start record with 4 bytes gives the start address; one with
    // 2 bytes is counted only. Overlapping bytes count once.
    {"several ranges, every type",
     {DATA, {HEX_RECORD_START_LINEAR_ADDRESS, {0x00, 0x00, 0x01, 0x00}}, {HEX_RECORD_EXTENDED_SEGMENT_ADDRESS, {0x01, 0x00}},
      DATA, {HEX_RECORD_START_SEGMENT_ADDRESS, {0x12, 0x34, 0xAB, 0xCD}}, {0x06, {}},
      {HEX_RECORD_EXTENDED_LINEAR_ADDRESS, {0xFF, 0xFF}}, DATA, DATA, {HEX_RECORD_START_LINEAR_ADDRESS, {0x01, 0x02}}, END},
     {{0x0, 32}, {0x1000, 16}, {0xFFFFFFF0, 16}, {0x8, 8}},
     {0, 0x100000000},
     0xCBF43926,
     "records: 4 data, 1 end-of-file, 1 extended segment address, 1 start segment address, "
     "1 extended linear address, 2 start linear address, 1 other\n"
     "ranges:\n"
     "  0x00000000-0x00000020 (32 bytes)\n"
     "  0x00001000-0x00001010 (16 bytes)\n"
     "  0xFFFFFFF0-0x100000000 (16 bytes)\n"
     "data bytes: 64\n"
     "start address: 0x1234ABCD (type 03)\n"
     "out.bin: 0x00000000-0x100000000, 4294967296 bytes, CRC-32 0xCBF43926\n",
     {4, 1, 1, 1, 1, 2, 1},
     {{0, 0x20}, {0x1000, 0x1010}, {0xFFFFFFF0, 0x100000000}},
     64,
     0x1234ABCD},
    {"one byte, and one range of one byte",
     {DATA, DATA, END},
     {{0x10, 1}, {0x20, 2}},
     {0x20, 0x21},
     0xA505DF1B,
     "records: 2 data, 1 end-of-file\n"
     "ranges:\n"
     "  0x00000010-0x00000011 (1 byte)\n"
     "  0x00000020-0x00000022 (2 bytes)\n"
     "data bytes: 3\n"
     "start address: none\n"
     "out.bin: 0x00000020-0x00000021, 1 byte, CRC-32 0xA505DF1B\n",
     {2, 1, 0, 0, 0, 0, 0},
     {{0x10, 0x11}, {0x20, 0x22}},
     3,
     std::nullopt},
    {"only the end record",
     {END},
     {},
     {0, 0},
     0,
     "records: 1 end-of-file\n"
     "ranges: none\n"
     "data bytes: 0\n"
     "start address: none\n"
     "out.bin: 0x00000000-0x00000000, 0 bytes, CRC-32 0x00000000\n",
     {0, 1, 0, 0, 0, 0, 0},
     {},
     0,
     std::nullopt},
    {"no records at all",
     {},
     {},
     {0x100, 0x100},
     0,
     "records: none\n"
     "ranges: none\n"
     "data bytes: 0\n"
     "start address: none\n"
     "out.bin: 0x00000100-0x00000100, 0 bytes, CRC-32 0x00000000\n",
     {0, 0, 0, 0, 0, 0, 0},
     {},
     0,
     std::nullopt},
};

Summary SummaryOf(const SummaryCase& test) {
    Summary summary;
    auto record = std::make_unique<HexRecord>();
    for (const Record& read : test.records) {
        record->type = read.type;
        record->length = static_cast<std::uint8_t>(read.data.size());
        std::copy(read.data.begin(), read.data.end(), record->data);
        SummaryCountRecord(&summary, FieldsOf(*record));
    }
    for (const Piece& piece : test.pieces) SummaryAddData(&summary, piece.address, piece.count);
    return summary;
}

void PrintTo(const SummaryCase& test, std::ostream* out) { *out << test.description; }

class SummaryForms : public testing::TestWithParam<SummaryCase> {};

TEST_P(SummaryForms, Text) {
    const SummaryCase& test = GetParam();
    EXPECT_EQ(SummaryText(SummaryOf(test), test.image, test.image_crc), test.text);
}

// A member of `object`, which must be there with the kind given.
const Json& Member(const Json& object, const std::string& key, Json::Kind kind) {
    // Static because a reference is returned: a plain local would be gone by the time the caller
    // reads it. The caller carries on with this empty value after the failure is recorded.
    static const Json missing;
    const auto found = object.members.find(key);
    if (found == object.members.end()) {
        ADD_FAILURE() << "no \"" << key << "\"";
        return missing;
    }
    // A wrong kind is recorded but the member is still returned. The reference points into
    // `object`, which must outlive it.
    EXPECT_EQ(found->second.kind, kind) << "\"" << key << "\"";
    return found->second;
}

// The callers compare with alphabetical lists, so the members must come out in key order. The
// order in the JSON text itself is not checked.
std::vector<std::string> Keys(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.members) keys.push_back(key);
    return keys;
}

TEST_P(SummaryForms, Json) {
    const SummaryCase& test = GetParam();
    const std::string json = SummaryJson(SummaryOf(test), test.image, test.image_crc);
    // An empty string would make size() - 1 below wrap round to npos, which is also what find
    // returns for no newline, and the check would pass.
    ASSERT_FALSE(json.empty());
    // The first newline being the last character means there is exactly one, at the end.
    EXPECT_EQ(json.find('\n'), json.size() - 1) << "one line";
    const std::optional<Json> read = JsonReader(json).Document();
    ASSERT_TRUE(read) << json;
    ASSERT_EQ(read->kind, Json::OBJECT);
    // Comparing the whole list also catches a member that should not be there, which looking
    // members up one by one would miss.
    EXPECT_EQ(Keys(*read), (std::vector<std::string>{"data_bytes", "image", "ranges", "records", "start_address"}));

    const Json& records = Member(*read, "records", Json::OBJECT);
    EXPECT_EQ(records.members.size(), std::size(RECORD_KEYS));
    for (std::size_t i = 0; i < std::size(RECORD_KEYS); ++i)
        EXPECT_EQ(Member(records, RECORD_KEYS[i], Json::NUMBER).number, test.counts[i]) << RECORD_KEYS[i];

    const Json& ranges = Member(*read, "ranges", Json::ARRAY);
    // Fatal, like the checks on each pair, because the indexing that follows relies on the sizes.
    ASSERT_EQ(ranges.items.size(), test.ranges.size());
    for (std::size_t i = 0; i < ranges.items.size(); ++i) {
        const Json& pair = ranges.items[i];
        ASSERT_EQ(pair.kind, Json::ARRAY);
        ASSERT_EQ(pair.items.size(), 2u);
        EXPECT_EQ(pair.items[0].number, test.ranges[i].start) << "range " << i;
        EXPECT_EQ(pair.items[1].number, test.ranges[i].end) << "range " << i;
    }

    EXPECT_EQ(Member(*read, "data_bytes", Json::NUMBER).number, test.data_bytes);
    if (test.start_address) {
        EXPECT_EQ(Member(*read, "start_address", Json::NUMBER).number, *test.start_address);
    } else {
        // The member must be present and null: leaving it out fails inside Member.
        Member(*read, "start_address", Json::NUL);
    }

    const Json& image = Member(*read, "image", Json::OBJECT);
    EXPECT_EQ(Keys(image), (std::vector<std::string>{"crc32", "end", "size", "start"}));
    EXPECT_EQ(Member(image, "start", Json::NUMBER).number, test.image.start);
    EXPECT_EQ(Member(image, "end", Json::NUMBER).number, test.image.end);
    // The second case has a size of 0x100000000, so a size cut to 32 bits would show as 0.
    EXPECT_EQ(Member(image, "size", Json::NUMBER).number, test.image.end - test.image.start);
    EXPECT_EQ(Member(image, "crc32", Json::NUMBER).number, test.image_crc);
}

// Each case runs once as Text and once as Json, both from a summary built afresh by SummaryOf.
INSTANTIATE_TEST_SUITE_P(Cases, SummaryForms, testing::ValuesIn(SUMMARY_CASES),
                         [](const auto& info) { return TestName(info.param.description); });

// Each input of a merge by name: a name with quotes, backslashes, control
// characters or bytes of another encoding still makes valid JSON.
TEST(SummaryInputs, AreNamedInValidJson) {
    Summary part;
    SummaryAddData(&part, 0x10, 4);
    // The literal is split after \x01 because a hexadecimal escape takes every hex digit that
    // follows and would swallow the d. FF is never valid in UTF-8, C3 A9 is a whole character, and
    // E0 80 is a broken sequence.
    const std::vector<InputSummary> inputs = {{"a\"b\\c\x01" "d\xFF\xC3\xA9\xE0\x80.hex", &part}};
    const std::string json = SummaryJson(part, {0, 0x14}, 0, inputs);
    const std::string name = R"("name":"a\"b\\c\u0001d\uFFFD)" "\xC3\xA9" R"(\uFFFD\uFFFD.hex")";
    // Address 0x10 with 4 bytes gives the range [16,20], in decimal and with the end one past the
    // last byte.
    EXPECT_NE(json.find(R"("inputs":[{)" + name + R"(,"ranges":[[16,20]],"data_bytes":4}])"), std::string::npos)
        << json;
    const std::string text = SummaryText(part, {0, 0x14}, 0, {{"boot.hex", &part}, {"app.hex", &part}});
    EXPECT_NE(text.find("inputs:\n  boot.hex: 4 data bytes, 0x00000010-0x00000014\n  app.hex: 4 data bytes, "
                        "0x00000010-0x00000014\n"),
              std::string::npos)
        << text;
}

// The text names each input as messages do (quoted_name_test holds the
// forms): a name with line ends cannot forge a line, nor one with an escape
// sequence reach the terminal; JSON keeps the name, escaped.
TEST(SummaryInputs, AreQuotedInText) {
    Summary part;
    SummaryAddData(&part, 0x10, 4);
    const std::string forged = "a.hex: 4 data bytes\nout.bin: 0x00000000-0x00000014, 20 bytes, CRC-32 0x00000000\n\x1B[2J";
    const std::string text = SummaryText(part, {0, 0x14}, 0, {{forged, &part}, {"b.hex", &part}});
    EXPECT_EQ(text,
              "records: none\n"
              "ranges: 0x00000010-0x00000014 (4 bytes)\n"
              "data bytes: 4\n"
              "start address: none\n"
              "inputs:\n"
              "  'a.hex: 4 data bytes'$'\\n''out.bin: 0x00000000-0x00000014, 20 bytes, CRC-32 0x00000000'$'\\n\\033''[2J': "
              "4 data bytes, 0x00000010-0x00000014\n"
              "  b.hex: 4 data bytes, 0x00000010-0x00000014\n"
              "out.bin: 0x00000000-0x00000014, 20 bytes, CRC-32 0x00000000\n");
    const std::string json = SummaryJson(part, {0, 0x14}, 0, {{forged, &part}, {"b.hex", &part}});
    EXPECT_NE(json.find(R"({"name":"a.hex: 4 data bytes\u000Aout.bin: 0x00000000-0x00000014, 20 bytes, CRC-32 )"
                        R"(0x00000000\u000A\u001B[2J")"),
              std::string::npos)
        << json;
}

}  // namespace
