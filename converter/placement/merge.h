// Several inputs merged into one image, in order: the rules between them.
//
// Each input starts as a file does, with no extended address; in the default
// mode all share the one 64 KiB window. Data of a later input over an
// earlier input's data is a fault, unless every byte of it is the same (the
// later record is then written without them, as the first policy writes it),
// or the policy keeps the earlier input's bytes or the later one's. Start
// address records (03, 05) of the same value are written once; different
// values are a fault unless the policy chooses; the one kept is
// written just before the end-of-file record. Where out.hex is left under an
// extended address, the next input's records are led by one that restores
// base 0, so that out.hex reads back to the same image.
#ifndef KESTRIN_MERGE_H
#define KESTRIN_MERGE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hexrecord/hexrecord.h"
#include "sources/inputs.h"
#include "image/memory_image.h"
#include "placement/overlap_policy.h"
#include "placement/start_choice.h"
#include "records/made_records.h"
#include "records/record_fields.h"

// Addresses that an earlier input's data hold.
struct EarlierRange {
    std::uint64_t start;
    std::uint64_t end;  // exclusive
    std::size_t input;
};

// Addresses that data hold, apart from each other, by their end (so in
// address order), with the gap between them that the last record looked up
// fell in. A range goes in or out in logarithmic time, whatever the number
// of inputs.
struct DataRanges {
    std::map<std::uint64_t, EarlierRange> ranges;
    std::uint64_t gap_start = 0;
    std::uint64_t gap_end = 0;
};

// Records of one input that follow one another in address and in lines, all
// of one length: record n of the run holds [start + n * length, ...) on line
// `line` + n. Enough to name the record that wrote an address.
struct RecordRun {
    std::uint64_t start;
    std::uint64_t line;
    std::uint64_t column;
    std::uint32_t length;
    std::uint64_t count;
};

struct Merge {
    // Chosen once for the run, before MergeStart: --set-start, and whether a
    // single input's start address records are held back to the end too.
    StartChoice start_choice;
    bool hold_start = false;
    // Under --overlap=last, the addresses the stamps write, apart and in
    // order: later than every input, so that out.hex leaves out the bytes
    // they replace.
    std::vector<ImageRange> stamped;
    // The input bytes at those addresses that out.hex left out, by address:
    // where no stamp is written after all (a bad input, an image over
    // --max-size), out.hex gets them back.
    std::map<std::uint64_t, std::uint8_t> under_stamps;

    OverlapPolicy policy = OverlapPolicy::REFUSE;
    std::size_t inputs = 1;
    std::size_t input = 0;  // the input being read
    DataRanges earlier;  // what the inputs before the current one hold
    // With --overlap=last, once a run has shown what each input holds
    // (`ahead`, per input), what the inputs after the current one hold: the
    // bytes they replace are left out of out.hex.
    std::vector<std::vector<ImageRange>> ahead;
    DataRanges later;  // each address with the last input that holds it (the stamps' after the last input)
    std::vector<std::vector<std::uint64_t>> later_ends;  // per input: the ends of the later ranges it holds last
    bool replaced = false;  // --overlap=last replaced an earlier input's bytes
    std::vector<std::vector<RecordRun>> runs;         // per input; none for the last one
    std::vector<char> threaded;  // per input: copied by the threads, which note no runs
    const std::vector<Input>* all = nullptr;
    ImageSettings settings;
    // The bytes of the inputs before the last, as out.bin keeps them, but
    // whatever the crop, the size guard or a check: what a later input's
    // bytes are compared with. Each input's bytes as it gives them, before
    // --overlap=last cuts them from out.hex.
    std::unique_ptr<MemoryImage> kept = std::make_unique<MemoryImage>();
    // Whether `kept` is filled. A run that can start again keeps nothing
    // until a later input's data first meets an earlier input's
    // (`compare_wanted`), and then starts again with it: a merge without
    // overlaps pays nothing for the comparison. Chosen by the run, kept
    // across MergeStart.
    bool compare = true;
    bool compare_wanted = false;
    std::uint64_t redundant = 0;  // data bytes of later inputs the same as an earlier input's there

    HexRecord made;  // the records the merge writes of its own

    // A moved input's own extended address, under --extended: its data's
    // base before the move.
    std::uint32_t moved_base = 0;
    bool moved_segmented = false;

    // What MergeRecord placed of the record taken last, for the summary.
    bool counted = false;
    ImagePieces placed{};

    // The start address record kept so far: its fields, where it stands.
    bool start_held = false;
    HexRecord start;
    std::size_t start_input = 0;
    std::string start_place;  // empty where the threads kept it


    // The last fault between inputs: the record's byte found over earlier
    // data, and where the earlier data or start address is.
    std::size_t fault_byte = 0;
    std::string fault_place;
};

// Sets up a merge of `inputs` with `policy`, for an image with `settings`.
void MergeStart(Merge* merge, const std::vector<Input>& inputs, OverlapPolicy policy, const ImageSettings& settings);

// Whether records are merged at all: more than one input.
inline bool Merging(const Merge& merge) { return merge.inputs > 1; }

// Before input `n`'s first record: the image's base goes back to none, and
// out.hex (unless null) gets the record that brings it back to base 0.
// Where `ahead` is known, the later inputs' data are taken from it.
void MergeBeginInput(Merge* merge, std::size_t n, MemoryImage* image, HexRecord* output);

// After an input: its data, as `ranges`, become earlier data.
void MergeEndInput(Merge* merge, const std::vector<ImageRange>& ranges);

// Takes one record of the input being read under the rules between inputs,
// into `image` and, unless null, out.hex. `input` holds the record as its
// reader read it, for its place; null where the threads took it, which
// know no place: a record that the rules would split or refuse then gives
// IMAGE_FAULT_PLACE_UNKNOWN, and is the one-thread loop's to take. Returns
// IMAGE_FAULT_NONE or the fault; a fault between inputs leaves where it
// stands in the merge. Where the record counts as read and placed (also one
// split in parts, whichever part fails), `counted` is set and `placed` holds
// where its data go.
ImageVerdict MergeRecord(Merge* merge, const RecordFields& record, const Input* input, MemoryImage* image,
                         HexRecord* output);

// Why the rules between inputs refused `record` (IMAGE_FAULT_INPUTS_OVERLAP
// or IMAGE_FAULT_START_ADDRESSES_DIFFER), in full, with what the earlier
// input holds there.
std::string MergeFaultReason(const Merge& merge, const ImageVerdict& verdict, const HexRecord& record);

// Where the record of input `n` that wrote `address` last stands, as
// NAME:LINE:COLUMN or NAME+OFFSET; the name alone where an input that is
// not a file cannot be read again to find it.
std::string MergeDataPlace(const Merge& merge, std::size_t n, std::uint64_t address);

// Before the end-of-file record: the start address record kept, if any.
void MergeFinish(Merge* merge, HexRecord* output);

// Where the stamps were not written: out.hex gets the input bytes their
// addresses took from it, as data records (before MergeFinish).
void MergeRestoreUnderStamps(const Merge& merge, MemoryImage* image, HexRecord* output);

// Whether start address records are kept back from out.hex where they
// stand, to be written (or dropped) at the end: in a merge, under
// --set-start, or where `hold_start` asks it of a single input. The record
// loop then takes every record through MergeRecord.
inline bool MergeHoldsStart(const Merge* merge) {
    return merge != nullptr && (Merging(*merge) || merge->hold_start || merge->start_choice.set);
}

// Whether out.hex must be written again: --overlap=last replaced bytes
// that out.hex already holds, and the run did not yet know what the later
// inputs hold. Set `ahead` to the inputs' ranges for the next run.
inline bool MergeNeedsAhead(const Merge& merge) { return merge.replaced && merge.ahead.empty(); }

#endif
