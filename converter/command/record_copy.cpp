#include "command/record_copy.h"

#include "records/made_records.h"

namespace {

// The loop of CopyRecords over the records that `read` gives in `record`;
// the end-of-file record is counted where `counted_end`.
template <typename Read>
CopyEnd CopyEach(Read read, const HexRecord& record, HexRecord* output, MemoryImage* image, Summary* summary,
                 bool counted_end) {
    int result;
    while ((result = read()) > 0) {
        const RecordFields fields = FieldsOf(record);
        if (const ImageVerdict verdict = ImageAccept(image, fields); verdict != IMAGE_FAULT_NONE)
            return {HEX_RECORD_ERROR, verdict};
        if (summary != nullptr) SummaryAccepted(summary, fields, image->last_pieces);
        if (output == nullptr) continue;  // no out.hex
        // A canonical line goes out as the input holds it: its fields are as read.
        const char* line = nullptr;
        if (const std::size_t size = HexRecordCanonicalLine(&record, &line); size != 0) {
            HexRecordWriteLine(output, line, size);
        } else {
            WriteCopy(output, fields);
        }
    }
    if (result == 0 && summary != nullptr && counted_end) SummaryCountRecord(summary, FieldsOf(record));
    return {result, IMAGE_FAULT_NONE};
}

// Takes the records of a run in turn, as CopyEach takes each record, and
// writes the lines of those taken. At a record the image refuses, the
// reader is left holding that record, and the verdict returned.
ImageVerdict CopyRun(HexRecord* input, const HexRecordRun& run, HexRecord* output, MemoryImage* image,
                     Summary* summary) {
    const auto fields_of = [&run](std::size_t n) {
        const HexRecordRun::Fields& record = run.fields[n];
        return RecordFields{record.type, record.length, record.address, run.data + n * HEX_RECORD_RUN_DATA,
                            run.first_line + n};
    };
    ImageVerdict verdict;
    // Without a summary to count each in, the image takes them at once where it can.
    std::size_t taken = summary == nullptr ? ImageAcceptFollowing(image, run.count, fields_of) : 0;
    for (; taken < run.count; ++taken) {
        const RecordFields fields = fields_of(taken);
        verdict = ImageAccept(image, fields);
        if (verdict != IMAGE_FAULT_NONE) break;
        if (summary != nullptr) SummaryAccepted(summary, fields, image->last_pieces);
    }
    if (output != nullptr) HexRecordWriteRun(output, &run, taken);
    if (taken != run.count) HexRecordRunRecord(&run, taken, input);
    return verdict;
}

}  // namespace

CopyEnd CopyRecords(HexRecord* input, HexRecord* output, MemoryImage* image, Summary* summary) {
    // The most common records a run at a time, every other one alone.
    HexRecordRun run;
    ImageVerdict refused;
    const auto read = [&] {
        while (HexRecordReadRun(input, &run) != 0) {
            refused = CopyRun(input, run, output, image, summary);
            if (refused != IMAGE_FAULT_NONE) return HEX_RECORD_ERROR;
        }
        return HexRecordRead(input);
    };
    CopyEnd end = CopyEach(read, *input, output, image, summary, true);
    if (refused != IMAGE_FAULT_NONE) return {HEX_RECORD_ERROR, refused};
    // The strict rules read on past the end-of-file record, where nothing but white space may stand.
    if (end.result == 0 && image->settings.strict) end.result = HexRecordReadPastEnd(input);
    return end;
}

ImageVerdict PlaceRecord(Merge* merge, const Input& input, MemoryImage* image, HexRecord* output, Summary* summary) {
    const RecordFields record = FieldsOf(*input.record);
    const ImageVerdict verdict = MergeRecord(merge, record, &input, image, output);
    if (summary != nullptr && merge->counted) SummaryAccepted(summary, record, merge->placed);
    return verdict;
}

CopyEnd CopyInput(Input* input, HexRecord* output, MemoryImage* image, Merge* merge, Summary* summary) {
    // An input alone, not moved, with its start address records where they stand.
    const bool alone = !MergeHoldsStart(merge) && input->argument.move == 0;
    const bool intel_hex = InputIsIntelHex(*input);
    if (alone && intel_hex) return CopyRecords(input->record.get(), output, image, summary);
    // The records made of S-records: as the image takes them, none of the
    // rules between inputs to apply.
    if (alone && input->srec)
        return CopyEach([input] { return InputRead(input); }, *input->record, output, image, summary, false);
    int result;
    while ((result = InputRead(input)) > 0) {
        if (const ImageVerdict verdict = PlaceRecord(merge, *input, image, output, summary); verdict != IMAGE_FAULT_NONE)
            return {HEX_RECORD_ERROR, verdict};
    }
    if (result == 0 && summary != nullptr && intel_hex) SummaryCountRecord(summary, FieldsOf(*input->record));
    if (result == 0 && image->settings.strict && intel_hex) result = HexRecordReadPastEnd(input->record.get());
    return {result, IMAGE_FAULT_NONE};
}
