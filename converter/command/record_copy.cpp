#include "command/record_copy.h"

#include "records/made_records.h"

CopyEnd CopyRecords(HexRecord* input, HexRecord* output, MemoryImage* image, Summary* summary) {
    int result;
    while ((result = HexRecordRead(input)) > 0) {
        const RecordFields record = FieldsOf(*input);
        if (const ImageVerdict verdict = ImageAccept(image, record); verdict != IMAGE_FAULT_NONE)
            return {HEX_RECORD_ERROR, verdict};
        if (summary != nullptr) SummaryAccepted(summary, record, image->last_pieces);
        // A canonical line goes out as the input holds it: its fields are as read.
        const char* line = nullptr;
        if (const std::size_t size = HexRecordCanonicalLine(input, &line); size != 0) {
            HexRecordWriteLine(output, line, size);
        } else {
            WriteCopy(output, record);
        }
    }
    if (result == 0 && summary != nullptr) SummaryCountRecord(summary, FieldsOf(*input));
    return {result, IMAGE_FAULT_NONE};
}

ImageVerdict PlaceRecord(Merge* merge, const Input& input, MemoryImage* image, HexRecord* output, Summary* summary) {
    const RecordFields record = FieldsOf(*input.record);
    const ImageVerdict verdict = MergeRecord(merge, record, &input, image, output);
    if (summary != nullptr && merge->counted) SummaryAccepted(summary, record, merge->placed);
    return verdict;
}

CopyEnd CopyInput(Input* input, HexRecord* output, MemoryImage* image, Merge* merge, Summary* summary) {
    if (!Merging(*merge) && InputIsIntelHex(*input)) return CopyRecords(input->record.get(), output, image, summary);
    int result;
    while ((result = InputRead(input)) > 0) {
        if (const ImageVerdict verdict = PlaceRecord(merge, *input, image, output, summary); verdict != IMAGE_FAULT_NONE)
            return {HEX_RECORD_ERROR, verdict};
    }
    if (result == 0 && summary != nullptr && InputIsIntelHex(*input)) SummaryCountRecord(summary, FieldsOf(*input->record));
    return {result, IMAGE_FAULT_NONE};
}
