// The rules between inputs, at the placement stage and without files:
// inputs read from memory, their records placed one at a time, the verdicts,
// the image's bytes and the start address kept.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "image/memory_image.h"
#include "placement/merge.h"
#include "sources/inputs.h"
#include "test_support.h"

namespace {

const std::string START_0100 = CanonicalLine(HEX_RECORD_START_LINEAR_ADDRESS, 0, {0, 0, 1, 0});
const std::string START_0200 = CanonicalLine(HEX_RECORD_START_LINEAR_ADDRESS, 0, {0, 0, 2, 0});
// 16 bytes 0x20..0x2F at 0x0008: over the second half of R0.
const std::string OVER_R0 = CanonicalLine(HEX_RECORD_DATA, 0x0008, Bytes(0x20, 16));
// Bytes 0x08..0x17 at 0x0008: R0's second half again, then 8 of its own; and
// the same but for 0x99 at 0x000F.
const std::string SAME_AS_R0 = CanonicalLine(HEX_RECORD_DATA, 0x0008, Bytes(0x08, 16));
const std::string ALMOST_R0 =
    CanonicalLine(HEX_RECORD_DATA, 0x0008, {8, 9, 10, 11, 12, 13, 14, 0x99, 16, 17, 18, 19, 20, 21, 22, 23});

struct Placed {
    std::vector<ImageFault> verdicts;  // of every record placed, in order
    std::string reason;                // of the first fault between inputs, in full
    std::string image;                 // the image's bytes from 0 to the highest data end
    std::string start;                 // the start address record kept, as its line, or empty
};

// Places the records of each text as an input of its own, named a.hex,
// b.hex, ..., under `policy`, as the record loop does without out.hex; with
// `threads`, every record but the first input's as the threads hand them,
// without their place.
Placed Place(const std::vector<std::string>& texts, OverlapPolicy policy, bool threads = false) {
    std::vector<Input> inputs(texts.size());
    for (std::size_t n = 0; n < texts.size(); ++n) {
        inputs[n].argument.path = std::string(1, static_cast<char>('a' + n)) + ".hex";
        inputs[n].name = inputs[n].argument.path;
        inputs[n].record = std::make_unique<HexRecord>();
        HexRecordOpenMemory(inputs[n].record.get(), texts[n].data(), texts[n].size());
    }
    const auto image = std::make_unique<MemoryImage>();
    const auto merge = std::make_unique<Merge>();
    ImageStart(image.get(), {});
    MergeStart(merge.get(), inputs, policy, {});
    Placed placed;
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        MergeBeginInput(merge.get(), n, image.get(), nullptr);
        std::vector<ImageRange> ranges;
        HexRecord* record = inputs[n].record.get();
        while (HexRecordRead(record) > 0) {
            const Input* where = threads && n > 0 ? nullptr : &inputs[n];
            const ImageVerdict verdict = MergeRecord(merge.get(), FieldsOf(*record), where, image.get(), nullptr);
            placed.verdicts.push_back(verdict.fault);
            const bool between = verdict == IMAGE_FAULT_INPUTS_OVERLAP || verdict == IMAGE_FAULT_START_ADDRESSES_DIFFER;
            if (between && placed.reason.empty()) placed.reason = MergeFaultReason(*merge, verdict, *record);
            for (int p = 0; merge->counted && p < merge->placed.n; ++p)
                ranges.push_back({merge->placed.address[p], merge->placed.address[p] + merge->placed.count[p]});
        }
        JoinRanges(&ranges);
        MergeEndInput(merge.get(), ranges);
    }
    placed.image.resize(static_cast<std::size_t>(image->highest_end));
    ImageCopy(*image, 0, placed.image.size(), reinterpret_cast<std::uint8_t*>(placed.image.data()));
    if (merge->start_held) {
        char line[HEX_RECORD_MAX_LINE + 1];
        HexRecordFormat(&merge->start, line);
        placed.start = line;
    }
    return placed;
}

constexpr ImageFault OK = IMAGE_FAULT_NONE;

struct PlacementCase {
    const char* name;
    std::vector<std::string> texts;
    OverlapPolicy policy;
    std::vector<ImageFault> verdicts;
    std::string reason;
    std::string image;
    std::string start;
};

const PlacementCase CASES[] = {
    {"disjoint inputs", {Lines({R0, END}), Lines({R2, END})}, OverlapPolicy::REFUSE, {OK, OK}, "",
     Counting(0, 16) + Fill(16) + Counting(0x20, 16), ""},
    {"an overlap refused, naming the earlier record", {Lines({R0, END}), Lines({R1, OVER_R0, END})},
     OverlapPolicy::REFUSE, {OK, OK, IMAGE_FAULT_INPUTS_OVERLAP},
     "data at 0x00000008 overlaps a.hex:1:1 (--overlap=first or --overlap=last chooses)", Counting(0, 0x20), ""},
    {"an overlap, the earlier bytes kept", {Lines({R0, END}), Lines({OVER_R0, END})}, OverlapPolicy::FIRST,
     {OK, OK}, "", Counting(0, 16) + Counting(0x28, 8), ""},
    {"an overlap, the later bytes kept", {Lines({R0, END}), Lines({OVER_R0, END})}, OverlapPolicy::LAST, {OK, OK},
     "", Counting(0, 8) + Counting(0x20, 16), ""},
    {"the same bytes over an earlier input's, refused by no policy", {Lines({R0, END}), Lines({SAME_AS_R0, END})},
     OverlapPolicy::REFUSE, {OK, OK}, "", Counting(0, 0x18), ""},
    {"the same bytes, the earlier kept", {Lines({R0, END}), Lines({SAME_AS_R0, END})}, OverlapPolicy::FIRST, {OK, OK},
     "", Counting(0, 0x18), ""},
    {"the same bytes, the later kept", {Lines({R0, END}), Lines({SAME_AS_R0, END})}, OverlapPolicy::LAST, {OK, OK}, "",
     Counting(0, 0x18), ""},
    {"one byte of an overlap differs, refused there", {Lines({R0, END}), Lines({ALMOST_R0, END})},
     OverlapPolicy::REFUSE, {OK, IMAGE_FAULT_INPUTS_OVERLAP},
     "data at 0x0000000F overlaps a.hex:1:1 (--overlap=first or --overlap=last chooses)", Counting(0, 16), ""},
    {"the same start address in two inputs", {Lines({START_0100, END}), Lines({START_0100, END})},
     OverlapPolicy::REFUSE, {OK, OK}, "", "", START_0100},
    {"start addresses that differ, refused", {Lines({R0, START_0100, END}), Lines({START_0200, END})},
     OverlapPolicy::REFUSE, {OK, OK, IMAGE_FAULT_START_ADDRESSES_DIFFER},
     "start address 0x00000200 differs from a.hex:2:1 (--overlap=first or --overlap=last chooses)", Counting(0, 16),
     START_0100},
    {"start addresses that differ, the earlier kept", {Lines({START_0100, END}), Lines({START_0200, END})},
     OverlapPolicy::FIRST, {OK, OK}, "", "", START_0100},
    {"start addresses that differ, the later kept", {Lines({START_0100, END}), Lines({START_0200, END})},
     OverlapPolicy::LAST, {OK, OK}, "", "", START_0200},
};

TEST(Placement, AppliesTheRulesBetweenInputs) {
    for (const PlacementCase& c : CASES) {
        SCOPED_TRACE(c.name);
        const Placed placed = Place(c.texts, c.policy);
        EXPECT_EQ(placed.verdicts, c.verdicts);
        EXPECT_EQ(placed.reason, c.reason);
        EXPECT_EQ(placed.image, c.image);
        EXPECT_EQ(placed.start, c.start);
    }
}

// The threads know no record's place: whatever the policy would split or
// refuse is left to the one-thread loop, and the rest placed as it would be.
TEST(Placement, LeavesToTheOneThreadLoopWhatNeedsARecordsPlace) {
    for (const OverlapPolicy policy : {OverlapPolicy::REFUSE, OverlapPolicy::FIRST, OverlapPolicy::LAST}) {
        SCOPED_TRACE(static_cast<int>(policy));
        const Placed placed = Place({Lines({R0, END}), Lines({R2, OVER_R0, END})}, policy, true);
        EXPECT_EQ(placed.verdicts, (std::vector<ImageFault>{OK, OK, IMAGE_FAULT_PLACE_UNKNOWN}));
        EXPECT_EQ(placed.image, Counting(0, 16) + Fill(16) + Counting(0x20, 16));
    }
    const Placed starts = Place({Lines({START_0100, END}), Lines({START_0200, END})}, OverlapPolicy::REFUSE, true);
    EXPECT_EQ(starts.verdicts, (std::vector<ImageFault>{OK, IMAGE_FAULT_START_ADDRESSES_DIFFER}));
}

}  // namespace
