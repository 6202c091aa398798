// The memory image behind out.bin. Its memory and its strict overlap rule:
// pages only inside the range out.bin will have, none once that range is
// over its size limit and none for a check without a summary, with the same
// faults whatever it keeps; the overlap rule against a byte-by-byte model,
// in and out of address order and across segment wraps. Then its modes end
// to end: the 16-bit window and the extended address space, the range that
// --start and --end choose, the fill, and the size limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "hexrecord/hexrecord.h"
#include "image_bytes.h"
#include "command/options.h"
#include "command/run.h"
#include "image/memory_image.h"
#include "run_command.h"
#include "test_support.h"

namespace {

// A record as the image takes it, and the line it stands on.
struct Record {
    std::uint8_t type;
    std::uint16_t address;
    std::vector<std::uint8_t> data;
    std::uint64_t line = 1;
};

// A data record, its bytes given as CanonicalLine takes them.
Record Data(std::uint16_t address, const std::vector<unsigned>& data, std::uint64_t line = 1) {
    Record record{HEX_RECORD_DATA, address, {}, line};
    for (const unsigned byte : data) record.data.push_back(static_cast<std::uint8_t>(byte));
    return record;
}

Record Linear(unsigned value) {
    return {HEX_RECORD_EXTENDED_LINEAR_ADDRESS, 0, {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}};
}

Record Segment(unsigned value) {
    return {HEX_RECORD_EXTENDED_SEGMENT_ADDRESS, 0,
            {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}};
}

// An image fed record by record, as the command's loops feed it.
struct Fed {
    std::unique_ptr<MemoryImage> image = std::make_unique<MemoryImage>();
    std::unique_ptr<HexRecord> record = std::make_unique<HexRecord>();

    explicit Fed(const ImageSettings& settings) { ImageStart(image.get(), settings); }

    ImageVerdict Take(const Record& taken) {
        record->type = taken.type;
        record->address = taken.address;
        record->length = static_cast<std::uint8_t>(taken.data.size());
        std::copy(taken.data.begin(), taken.data.end(), record->data);
        record->mark_line = taken.line;
        return ImageAccept(image.get(), FieldsOf(*record));
    }
};

std::vector<std::uint32_t> PageNumbers(const MemoryImage& image) {
    std::vector<std::uint32_t> numbers;
    for (const auto& [number, page] : image.pages) numbers.push_back(number);
    return numbers;
}

ImageSettings Settings(bool extended, std::optional<std::uint64_t> start, std::optional<std::uint64_t> end) {
    ImageSettings settings;
    settings.extended = extended;
    settings.start = start;
    settings.end = end;
    return settings;
}

struct RangeCase {
    const char* name;
    ImageSettings settings;
    std::vector<Record> records;
    std::vector<std::uint32_t> pages;  // the pages kept
};

const RangeCase RANGE_CASES[] = {
    // The first record reaches into page 1 from page 0, the third from
    // page 2 into page 3, the last lies past the end.
    {"the window cropped at both ends", Settings(false, 0x1000, 0x3000),
     {Data(0x0FF8, Bytes(0, 16)), Data(0x2000, Bytes(0x20, 4)), Data(0x2FFC, Bytes(0x40, 8)), Data(0x4000, Bytes(0, 4))},
     {1, 2}},
    {"extended up to the end of internal flash", Settings(true, std::nullopt, 0x08001000),
     {Linear(0x0800), Data(0, Bytes(0, 16)), Data(0x0FF8, Bytes(0, 16)), Linear(0x9000), Data(0, Bytes(0, 16))},
     {0x08000}},
    {"extended from a start, across a segment wrap", Settings(true, 0x18000, std::nullopt),
     {Segment(0x1000), Data(0xFFF8, Bytes(0, 16)), Data(0x8000, Bytes(0, 16)), Linear(2), Data(0, Bytes(0, 1))},
     {0x18, 0x1F, 0x20}},  // the wrapped part at 0x10000 lies below the start
};

void PrintTo(const RangeCase& c, std::ostream* out) { *out << c.name; }

class PagesInRange : public testing::TestWithParam<RangeCase> {};

// Only pages inside [start, end) are kept, and out.bin holds the same bytes
// as the whole image's part.
TEST_P(PagesInRange, AreTheOnlyOnesKept) {
    const RangeCase& c = GetParam();
    Fed cropped(c.settings);
    Fed whole(Settings(c.settings.extended, std::nullopt, std::nullopt));
    for (const Record& record : c.records) {
        ASSERT_EQ(cropped.Take(record), IMAGE_FAULT_NONE);
        ASSERT_EQ(whole.Take(record), IMAGE_FAULT_NONE);
    }
    EXPECT_EQ(PageNumbers(*cropped.image), c.pages);
    const ImageRange range = ImageOutputRange(*cropped.image);
    std::string part(static_cast<std::size_t>(range.end - range.start), '\0');
    ImageCopy(*whole.image, range.start, part.size(), reinterpret_cast<std::uint8_t*>(part.data()));
    EXPECT_EQ(ImageBytes(*cropped.image), part);
}

INSTANTIATE_TEST_SUITE_P(Cases, PagesInRange, testing::ValuesIn(RANGE_CASES),
                         [](const auto& info) { return TestName(info.param.name); });

// Over the size limit, and for a check without a summary, the image keeps
// no page, yet finds every fault the image that keeps them all finds, at
// the same records, and gives out.bin the same range.
TEST(PagesOverTheLimit, AreNotKeptAndTheFaultsStay) {
    const std::vector<Record> records = {
        Data(0, Bytes(0, 16)),
        Data(0x1000, Bytes(0, 16)),  // out.bin 0x1010 bytes: within the limit
        Data(0x3000, Bytes(0, 1)),   // 0x3001: over it
        Data(0x1000, Bytes(0, 16)),  // a page kept before
        Data(0x1008, Bytes(0x80, 4)),  // other bytes over earlier ones
        {HEX_RECORD_EXTENDED_LINEAR_ADDRESS, 0, {0x01}},
        Linear(0x0001),              // a second window without --extended
        Data(0x0100, Bytes(0, 16)),
        Linear(0xFFFF),
        Data(0xFFF8, Bytes(0, 16)),  // past the space, or past the window
        Segment(0xFFFF),
        Data(0xFFF8, Bytes(0, 16)),  // wraps inside the segment
        Data(0x1000, Bytes(0, 16)),
    };
    constexpr std::uint64_t LIMIT = 0x2000;
    for (const bool extended : {false, true}) {
        for (const bool strict : {false, true}) {
            SCOPED_TRACE(std::string(extended ? "extended" : "window") + (strict ? ", strict" : ""));
            ImageSettings all = Settings(extended, std::nullopt, std::nullopt);
            all.strict = strict;
            ImageSettings limited = all;
            limited.max_size = LIMIT;
            ImageSettings unkept = all;
            unkept.keep_bytes = false;
            Fed keeping(all);
            Fed over(limited);
            Fed none(unkept);
            std::vector<ImageFault> faults;
            for (std::size_t r = 0; r < records.size(); ++r) {
                SCOPED_TRACE("record " + std::to_string(r));
                const ImageVerdict verdict = keeping.Take(records[r]);
                faults.push_back(verdict.fault);
                for (Fed* other : {&over, &none}) {
                    const ImageVerdict same = other->Take(records[r]);
                    EXPECT_EQ(same.fault, verdict.fault);
                    EXPECT_EQ(same.address, verdict.address);
                }
                EXPECT_TRUE(none.image->pages.empty());
                if (r == 1) {
                    EXPECT_EQ(ImagePages(*over.image), ImagePages(*keeping.image)) << "within the limit: all pages";
                }
            }
            EXPECT_TRUE(over.image->pages.empty());
            const ImageRange range = ImageOutputRange(*keeping.image);
            EXPECT_GT(range.end - range.start, LIMIT);
            for (const Fed* image : {&over, &none}) {
                EXPECT_EQ(ImageOutputRange(*image->image).start, range.start);
                EXPECT_EQ(ImageOutputRange(*image->image).end, range.end);
            }
            // Each mode's faults are among them.
            std::set<ImageFault> expected = {IMAGE_FAULT_NONE, IMAGE_FAULT_EXTENDED_LENGTH};
            if (strict) expected.insert(IMAGE_FAULT_OVERLAP);
            if (extended) {
                expected.insert(IMAGE_FAULT_DATA_PAST_SPACE);
            } else {
                expected.insert({IMAGE_FAULT_DATA_PAST_WINDOW, IMAGE_FAULT_SECOND_WINDOW});
            }
            EXPECT_EQ(std::set<ImageFault>(faults.begin(), faults.end()), expected);
        }
    }
}

// A record that ends exactly at a page's end is copied in place; one that
// then runs a byte into the next page must put that byte there.
TEST(Pages, ARecordRunningOneByteIntoTheNextPageKeepsThatByte) {
    Fed fed(Settings(false, std::nullopt, std::nullopt));
    ASSERT_EQ(fed.Take(Data(0x0FF0, Bytes(0, 16))), IMAGE_FAULT_NONE);
    ASSERT_EQ(fed.Take(Data(0x0FF1, Bytes(0xA0, 16))), IMAGE_FAULT_NONE);  // 0xAF at 0x1000
    EXPECT_EQ(ImageBytes(*fed.image), Fill(0xFF0) + Counting(0, 1) + Counting(0xA0, 16));
    EXPECT_EQ(PageNumbers(*fed.image), (std::vector<std::uint32_t>{0, 1}));
}

// Where a default bound would fall on the wrong side of a chosen one, the
// range out.bin gets is empty at the chosen bound.
TEST(OutputRange, IsEmptyAtAChosenBoundPastTheData) {
    const struct {
        const char* name;
        ImageSettings settings;
        std::vector<Record> records;
        std::uint64_t at;
    } cases[] = {
        {"a start past the data's end", Settings(false, 0x100, std::nullopt), {Data(0, Bytes(0, 32))}, 0x100},
        {"an end below the lowest data", Settings(true, std::nullopt, 0x1000), {Linear(0x0800), Data(0, Bytes(0, 16))},
         0x1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fed fed(c.settings);
        for (const Record& record : c.records) ASSERT_EQ(fed.Take(record), IMAGE_FAULT_NONE);
        const ImageRange range = ImageOutputRange(*fed.image);
        EXPECT_EQ(range.start, c.at);
        EXPECT_EQ(range.end, c.at);
    }
}

struct OverlapCase {
    const char* name;
    bool extended;
    std::vector<Record> records;  // the last one overlaps
    ImageFault fault;
    std::uint64_t address;  // where, and the line that wrote it
    std::uint64_t line;
    std::optional<std::uint64_t> end = std::nullopt;  // the chosen end: bytes past it are not compared
};

const OverlapCase OVERLAP_CASES[] = {
    {"the later of two writers of the same bytes is named", false,
     {Data(0, Bytes(0, 16), 1), Data(4, Bytes(4, 8), 2), Data(0, {0, 1, 2, 3, 4, 5, 6, 0x77}, 3)},
     IMAGE_FAULT_OVERLAP, 7, 2},
    {"out of address order, over two earlier records", false,
     {Data(0x10, Bytes(0x10, 16), 1), Data(0, Bytes(0, 16), 2), Data(0x0C, {0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x21}, 3)},
     IMAGE_FAULT_OVERLAP, 0x11, 1},
    {"across a segment wrap, in the wrapped part", true,
     {Segment(0x1000), Data(0, Bytes(0x48, 4), 2), Data(0xFFF8, Bytes(0x40, 16), 3), Data(0xFFFC, Bytes(0x44, 4), 4),
      Data(0xFFF8, {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x00}, 5)},
     IMAGE_FAULT_OVERLAP, 0x10005, 3},
    {"the first clash in the record's order: the segment's top before its start", true,
     {Segment(0x1000), Data(0, {0x11}, 2), Data(0xFFFF, {0x22}, 3), Data(0xFFFF, {0x23, 0x12}, 4)},
     IMAGE_FAULT_OVERLAP, 0x1FFFF, 3},
    {"the same bytes again, under another base", true,
     {Linear(1), Data(0x10, Bytes(0, 16), 2), Segment(0x1000), Data(0x08, Bytes(0xF8, 32), 4)},
     IMAGE_FAULT_NONE, 0, 0},
    {"other bytes wholly past the chosen end", false, {Data(0x10, Bytes(0x10, 16), 1), Data(0x18, {0x99}, 2)},
     IMAGE_FAULT_NONE, 0, 0, 0x10},
    {"other bytes past the chosen end, in a record that starts before it", false,
     {Data(0x08, Bytes(0x08, 16), 1), Data(0x0C, {0x0C, 0x0D, 0x0E, 0x0F, 0x99}, 2)}, IMAGE_FAULT_NONE, 0, 0, 0x10},
    {"other bytes before the chosen end, in a record that runs past it", false,
     {Data(0x08, Bytes(0x08, 16), 1), Data(0x0C, {0x0C, 0x0D, 0x0E, 0x99, 0x99}, 2)}, IMAGE_FAULT_OVERLAP, 0x0F, 1,
     0x10},
};

void PrintTo(const OverlapCase& c, std::ostream* out) { *out << c.name; }

class Overlaps : public testing::TestWithParam<OverlapCase> {};

TEST_P(Overlaps, NameTheAddressAndTheLineThatWroteIt) {
    const OverlapCase& c = GetParam();
    ImageSettings settings = Settings(c.extended, std::nullopt, c.end);
    settings.strict = true;
    settings.keep_bytes = false;  // the rule needs no page
    Fed fed(settings);
    for (std::size_t r = 0; r + 1 < c.records.size(); ++r) ASSERT_EQ(fed.Take(c.records[r]), IMAGE_FAULT_NONE) << r;
    const ImageVerdict verdict = fed.Take(c.records.back());
    ASSERT_EQ(verdict.fault, c.fault);
    if (c.fault == IMAGE_FAULT_OVERLAP) {
        EXPECT_EQ(verdict.address, c.address);
        EXPECT_EQ(verdict.line, c.line);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Overlaps, testing::ValuesIn(OVERLAP_CASES),
                         [](const auto& info) { return TestName(info.param.name); });

// A byte for an address: records that bring it agree where they meet.
std::uint8_t ValueAt(std::uint64_t address) { return static_cast<std::uint8_t>(address * 7 + (address >> 8)); }

// The overlap rule against a model that keeps every byte with the line that
// wrote it: random records crowd a few KiB under a few bases, in any order
// or one after another, mostly with the bytes earlier ones left and now and
// then with another, some on a line with others; with and without a chosen
// range (bytes outside it are not compared) and pages.
TEST(Overlaps, AgreeWithAByteByByteModel) {
    std::mt19937 random(20261223);
    const auto draw = [&random](unsigned below) { return static_cast<unsigned>(random() % below); };
    for (int round = 0; round < 16; ++round) {
        const bool extended = round % 2 == 1;
        const bool in_order = round % 4 == 3;
        std::optional<std::uint64_t> start;
        std::optional<std::uint64_t> end;
        if (round % 3 == 1) {
            start = 0x400;
            end = extended ? 0x10C00 : 0x1C00;
        }
        SCOPED_TRACE("round " + std::to_string(round));
        ImageSettings settings = Settings(extended, start, end);
        settings.strict = true;
        settings.keep_bytes = round % 8 < 4;
        Fed fed(settings);
        struct Written {
            std::uint8_t value;
            std::uint64_t line;
        };
        std::map<std::uint64_t, Written> model;
        std::uint32_t base = 0;
        bool segmented = false;
        std::uint64_t line = 1;
        unsigned next = 0;  // where a record in order goes
        for (int r = 0; r < 3000; ++r) {
            line += draw(3) != 0;
            if (extended && draw(50) == 0) {
                const Record bases[] = {Linear(0), Linear(1), Segment(0x0FFF), Segment(0x1000)};
                const unsigned chosen = draw(4);
                ASSERT_EQ(fed.Take(bases[chosen]), IMAGE_FAULT_NONE);
                base = chosen == 0 ? 0 : chosen == 2 ? 0xFFF0 : 0x10000;
                segmented = chosen >= 2;
                continue;
            }
            const unsigned length = 1 + draw(40);
            unsigned offset = extended && draw(4) == 0 ? 0xFFF0 + draw(16) : draw(0x2000);
            if (in_order) {
                offset = next;
                next = (next + length + draw(3)) % 0x2000;
            }
            std::vector<unsigned> data(length);
            std::vector<std::uint64_t> at(length);
            for (unsigned i = 0; i < length; ++i) {
                at[i] = segmented ? base + ((offset + i) & 0xFFFF) : std::uint64_t{base} + offset + i;
                data[i] = ValueAt(at[i]);
            }
            if (draw(8) == 0) data[draw(length)] ^= 1 + draw(255);
            const auto kept = [&](std::uint64_t address) {
                return address >= start.value_or(0) && address < end.value_or(UINT64_MAX);
            };
            std::optional<unsigned> differs;  // the first byte, in the record's order, over another one
            for (unsigned i = 0; i < length && !differs; ++i) {
                const auto earlier = model.find(at[i]);
                if (kept(at[i]) && earlier != model.end() && earlier->second.value != data[i]) differs = i;
            }
            const ImageVerdict verdict = fed.Take(Data(static_cast<std::uint16_t>(offset), data, line));
            SCOPED_TRACE("record " + std::to_string(r));
            if (differs) {
                ASSERT_EQ(verdict.fault, IMAGE_FAULT_OVERLAP);
                ASSERT_EQ(verdict.address, at[*differs]);
                ASSERT_EQ(verdict.line, model[at[*differs]].line);
                continue;
            }
            ASSERT_EQ(verdict.fault, IMAGE_FAULT_NONE);
            for (unsigned i = 0; i < length; ++i) {
                if (kept(at[i])) model[at[i]] = {static_cast<std::uint8_t>(data[i]), line};
            }
        }
        EXPECT_GT(fed.image->writers.blocks.size(), 1u) << "spans over several blocks";
    }
}

// --- The modes end to end ---

// 16 bytes 0x40..0x4F at 0xFFF8: the last 8 lie past the 64 KiB offset range.
const std::string ACROSS = CanonicalLine(HEX_RECORD_DATA, 0xFFF8, Bytes(0x40, 16));
// 16 bytes 0x00..0x0F at 0xFFF0: they end exactly at the offset range's end.
const std::string TOP = CanonicalLine(HEX_RECORD_DATA, 0xFFF0, Bytes(0, 16));

struct ModeRun {
    const char* name;
    std::vector<std::string> arguments;  // with the input in.hex
    std::string input;
    int status;
    std::string out;
    std::string err;
    std::optional<std::string> out_hex;
    std::optional<std::string> out_bin;
};

const ModeRun MODE_RUNS[] = {
    {"extended applies a linear base", {"-x", "in.hex"}, Lines({LINEAR_0800, R0, END}), 0, "", "",
     Lines({LINEAR_0800, R0, END}), Counting(0, 16)},
    {"extended after the file, two windows apart", {"in.hex", "--extended"}, TWO_WINDOWS, 0, "", "", TWO_WINDOWS,
     Counting(0, 16) + Fill(0x10000) + Counting(0x10, 16)},
    {"a linear base lets offsets run on past 0xFFFF", {"-x", "in.hex"},
     Lines({LINEAR_0800, ACROSS, LINEAR_0801, R0, END}), 0, "", "", Lines({LINEAR_0800, ACROSS, LINEAR_0801, R0, END}),
     Counting(0x40, 8) + Counting(0, 16)},
    {"a segment base wraps offsets inside its segment", {"-x", "in.hex"}, Lines({SEGMENT_1000, ACROSS, END}), 0, "",
     "", Lines({SEGMENT_1000, ACROSS, END}), Counting(0x48, 8) + Fill(0x10000 - 16) + Counting(0x40, 8)},
    {"data up to the last address of the space", {"-x", "in.hex"}, Lines({LINEAR_FFFF, TOP, END}), 0, "", "",
     Lines({LINEAR_FFFF, TOP, END}), Counting(0, 16)},
    {"data past the last address of the space", {"-x", "in.hex"}, Lines({R0, LINEAR_FFFF, ACROSS, END}), 1, BAD_FILE,
     "in.hex:3:1: data runs past address 0xFFFFFFFF\n", Lines({R0, LINEAR_FFFF, END}), Counting(0, 16)},
    {"extended with nothing but the end record", {"-x", "in.hex"}, Lines({END}), 0, "", "", Lines({END}), ""},
    {"a crop at both ends", {"in.hex", "--start", "8", "--end", "0x18"}, TWO_RECORDS, 0, "", "", TWO_RECORDS,
     Counting(8, 16)},
    {"an extended crop across the gap",
     {"-x", "--start", "0x08000008", "--end", "0x08010018", "in.hex"}, TWO_WINDOWS, 0, "", "", TWO_WINDOWS,
     Counting(8, 8) + Fill(0x10000) + Counting(0x10, 8)},
    {"an end past the data pads with fill", {"in.hex", "--end", "0x24"}, TWO_RECORDS, 0, "", "", TWO_RECORDS,
     Counting(0, 32) + Fill(4)},
    {"an end with a suffix", {"in.hex", "--end", "1K"}, TWO_RECORDS, 0, "", "", TWO_RECORDS,
     Counting(0, 32) + Fill(1024 - 32)},
    {"a start past the data leaves out.bin empty", {"--start", "0x100", "in.hex"}, TWO_RECORDS, 0, "", "",
     TWO_RECORDS, ""},
    {"a start at the end is an empty crop", {"--start", "0x8", "--end", "0x8", "in.hex"}, TWO_RECORDS, 0, "", "",
     TWO_RECORDS, ""},
    {"an end below the extended data leaves out.bin empty", {"-x", "--end", "0x1000", "in.hex"}, TWO_WINDOWS, 0, "",
     "", TWO_WINDOWS, ""},
    {"fill 0 in the gaps", {"--fill", "0", "in.hex"}, Lines({DEADBEEF, END}), 0, "", "", Lines({DEADBEEF, END}),
     Fill(0x100, '\0') + "\xDE\xAD\xBE\xEF"},
    {"fill between extended windows", {"-x", "--fill=0x5A", "in.hex"}, TWO_WINDOWS, 0, "", "", TWO_WINDOWS,
     Counting(0, 16) + Fill(0x10000, 'Z') + Counting(0x10, 16)},
    {"an image over the default size limit", {"-x", "in.hex"}, Lines({R0, LINEAR_0800, R0, END}), 1, "",
     "kestrin: out.bin: image would span 0x00000000-0x08000010 (134217744 bytes), over --max-size 64 MiB; "
     "choose a part with --start and --end\n",
     Lines({R0, LINEAR_0800, R0, END}), ""},
    {"an image one byte over a chosen limit", {"in.hex", "--max-size", "31"}, TWO_RECORDS, 1, "",
     "kestrin: out.bin: image would span 0x00000000-0x00000020 (32 bytes), over --max-size 31 bytes; "
     "choose a part with --start and --end\n",
     TWO_RECORDS, ""},
    // The image keeps no page once over the limit; the later records are
    // still copied and checked.
    {"an image over a chosen limit part way, then a bad record", {"-x", "--max-size", "16", "in.hex"},
     Lines({R0, R1, LINEAR_0800, R0, R2_BAD, END}), 1, BAD_FILE,
     "in.hex:5:42: checksum mismatch: record says 59, computed 58\n"
     "kestrin: out.bin: image would span 0x00000000-0x08000010 (134217744 bytes), over --max-size 16 bytes; "
     "choose a part with --start and --end\n",
     Lines({R0, R1, LINEAR_0800, R0, END}), ""},
    {"an image at a chosen limit", {"in.hex", "--max-size", "32"}, TWO_RECORDS, 0, "", "", TWO_RECORDS,
     Counting(0, 32)},
    {"the summary of an image at a chosen limit", {"in.hex", "--max-size", "32", "--info"}, TWO_RECORDS, 0,
     "records: 2 data, 1 end-of-file\n"
     "ranges: 0x00000000-0x00000020 (32 bytes)\n"
     "data bytes: 32\n"
     "start address: none\n"
     "out.bin: 0x00000000-0x00000020, 32 bytes, CRC-32 0x91267E8A\n",
     "", TWO_RECORDS, Counting(0, 32)},
    {"an image of one byte over a limit of none", {"in.hex", "--end", "1", "--max-size", "0"}, TWO_RECORDS, 1, "",
     "kestrin: out.bin: image would span 0x00000000-0x00000001 (1 byte), over --max-size 0 bytes; "
     "choose a part with --start and --end\n",
     TWO_RECORDS, ""},
};

class ModeRuns : public testing::TestWithParam<ModeRun> {};

TEST_P(ModeRuns, LeaveTheExpectedStatusMessagesAndFiles) {
    const ModeRun& c = GetParam();
    CommandFolder folder;
    folder.Put("in.hex", c.input);
    const CommandRun run = folder.Run(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out_hex, c.out_hex);
    EXPECT_EQ(run.out_bin, c.out_bin);
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeRuns, testing::ValuesIn(MODE_RUNS),
                         [](const auto& info) { return TestName(info.param.name); });

// The pages a run keeps for its outputs: none without out.bin, those
// inside the ranges of --bin PATH@START-END whatever the span, and those
// still, once out.bin's span goes over --max-size and its pages go.
struct KeptCase {
    const char* name;
    std::vector<const char*> arguments;  // after "kestrin -x in.hex"
    std::vector<std::uint32_t> pages;    // the numbers of the pages kept
};

const KeptCase KEPT[] = {
    {"out.bin over --max-size keeps none", {}, {}},
    {"without out.bin none", {"--no-bin"}, {}},
    {"nor with it on the null device", {"--bin", "/dev/null"}, {}},
    {"the ranges' own", {"--bin", "a@0x1000-0x1010", "--bin", "b@0x10001000-0x10001100"}, {1, 0x10001}},
    {"the ranges' own beside out.bin over --max-size", {"--bin", "out.bin", "--bin", "a@0xFFFFF000-0xFFFFF001"},
     {0xFFFFF}},
    {"the ranges' own kept before out.bin goes over --max-size", {"--bin", "out.bin", "--bin", "a@0x1000-0x1010"},
     {1}},
    {"with --check, none", {"--check", "--bin", "a@0x1000-0x1010"}, {}},
    {"with --check --info, the ranges' own", {"--check", "--info", "--bin", "a@0x1000-0x1010"}, {1}},
};

class KeptPages : public testing::TestWithParam<KeptCase> {};

TEST_P(KeptPages, AreThoseTheOutputsNeed) {
#ifdef _WIN32
    if (std::string(GetParam().name).find("null") != std::string::npos) GTEST_SKIP() << "no /dev/null";
#endif
    std::vector<const char*> argv{"kestrin", "-x", "in.hex"};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const Options options = ParseOptions(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(options.action, OptionsAction::CONVERT) << options.error;
    Fed fed(RunImageSettings(options));
    // 16 bytes at the start of every 16 MiB of the address space, in order.
    for (unsigned upper = 0; upper <= 0xFFFF; upper += 0x100) {
        ASSERT_EQ(fed.Take(Linear(upper)), IMAGE_FAULT_NONE);
        ASSERT_EQ(fed.Take(Data(0x1000, Bytes(0, 16))), IMAGE_FAULT_NONE);
    }
    ASSERT_EQ(fed.Take(Linear(0xFFFF)), IMAGE_FAULT_NONE);
    ASSERT_EQ(fed.Take(Data(0xF000, {7})), IMAGE_FAULT_NONE);
    const MemoryImage* image = fed.image.get();
    std::vector<std::uint32_t> pages;
    for (const auto& [number, page] : image->pages) pages.push_back(number);
    EXPECT_EQ(pages, GetParam().pages);
    // A range's bytes as written.
    if (pages.size() == 1 && pages[0] == 0xFFFFF) {
        std::uint8_t byte = 0;
        ImageCopy(*image, 0xFFFFF000, 1, &byte);
        EXPECT_EQ(byte, 7);
    }
}

INSTANTIATE_TEST_SUITE_P(Run, KeptPages, testing::ValuesIn(KEPT),
                         [](const auto& info) { return TestName(info.param.name); });

}  // namespace

namespace {

// Takes the records at once as far as the image takes them so, then one at
// a time, and so on to the last. Returns how many were taken at once.
std::size_t TakeAtOnce(Fed* fed, const std::vector<Record>& records) {
    const auto fields_of = [&records](std::size_t n) {
        const Record& record = records[n];
        return RecordFields{record.type, static_cast<std::uint8_t>(record.data.size()), record.address,
                            record.data.data(), record.line};
    };
    std::size_t at_once = 0;
    for (std::size_t n = 0; n < records.size(); ++n) {
        const std::size_t taken = ImageAcceptFollowing(fed->image.get(), records.size() - n,
                                                       [&fields_of, n](std::size_t i) { return fields_of(n + i); });
        at_once += taken;
        n += taken;
        if (n < records.size()) {
            EXPECT_EQ(fed->Take(records[n]), IMAGE_FAULT_NONE);
        }
    }
    return at_once;
}

}  // namespace

// Records taken at once, as far as the image takes them so, leave the
// image, its extent and the last record's pieces as the records taken one
// at a time leave them: runs that follow each other, cross a page, leave a
// gap, step back, hold other types, and meet the ends of the range, in the
// window and in the extended space.
TEST(Runs, TakenAtOnceAreTakenAsRecordByRecord) {
    std::mt19937 engine(4242);
    const auto random = [&engine](unsigned below) { return static_cast<unsigned>(engine() % below); };
    const ImageSettings settings[] = {Settings(false, std::nullopt, std::nullopt), Settings(false, 0x0400, 0x2000),
                                      Settings(true, std::nullopt, std::nullopt), Settings(true, 0x30100, 0x32000)};
    std::size_t taken_at_once = 0;
    for (const ImageSettings& chosen : settings) {
        for (int file = 0; file < 30; ++file) {
            Fed one(chosen);
            Fed runs(chosen);
            if (chosen.extended) {
                one.Take(Linear(3));
                runs.Take(Linear(3));
            }
            unsigned address = random(0x2000);
            for (int r = 0; r < 40; ++r) {
                std::vector<Record> records;
                const unsigned count = 1 + random(HEX_RECORD_RUN_MOST);
                for (unsigned n = 0; n < count && address < 0xFFC0; ++n) {
                    const unsigned length = 1 + random(43);
                    Record record = Data(static_cast<std::uint16_t>(address), Bytes(random(200), length));
                    if (random(40) == 0) record.type = HEX_RECORD_START_LINEAR_ADDRESS;
                    if (random(40) == 0) record.address = static_cast<std::uint16_t>(address + 1);  // a gap
                    records.push_back(record);
                    address = record.address + length;
                }
                if (records.empty()) break;
                if (random(5) == 0) address = random(0x3000);  // the next run starts elsewhere
                for (const Record& record : records) ASSERT_EQ(one.Take(record), IMAGE_FAULT_NONE);
                taken_at_once += TakeAtOnce(&runs, records);
                ASSERT_EQ(runs.image->lowest, one.image->lowest);
                ASSERT_EQ(runs.image->highest_end, one.image->highest_end);
                ASSERT_EQ(runs.image->last_pieces.address[0], one.image->last_pieces.address[0]);
                ASSERT_EQ(runs.image->last_pieces.count[0], one.image->last_pieces.count[0]);
                ASSERT_EQ(runs.image->last_pieces.n, one.image->last_pieces.n);
            }
            ASSERT_EQ(ImagePages(*runs.image), ImagePages(*one.image));
        }
    }
    EXPECT_GT(taken_at_once, 10000u);
}
