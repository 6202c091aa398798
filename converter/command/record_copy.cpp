#include "command/record_copy.h"

#include "placement/merge.h"
#include "records/record_bytes.h"

void WriteCopy(HexRecord* output, const HexRecord* input) {
    output->length = input->length;
    output->address = input->address;
    output->type = input->type;
    CopyRecordBytes(output->data, input->data, input->length);
    HexRecordWrite(output);
}

void SetExtendedLinearAddress(HexRecord* record, std::uint32_t upper) {
    record->type = HEX_RECORD_EXTENDED_LINEAR_ADDRESS;
    record->address = 0;
    record->length = 2;
    record->data[0] = static_cast<std::uint8_t>(upper >> 8);
    record->data[1] = static_cast<std::uint8_t>(upper);
}

namespace {

void SummaryAddPieces(Summary* summary, const MemoryImage& image) {
    const ImagePieces& pieces = image.last_pieces;
    for (int p = 0; p < pieces.n; ++p) SummaryAddData(summary, pieces.address[p], pieces.count[p]);
}

}  // namespace

void SummaryAccepted(Summary* summary, const HexRecord& record, const MemoryImage& image) {
    SummaryCountRecord(summary, record);
    SummaryAddPieces(summary, image);
}

void SummaryAcceptedFields(Summary* summary, std::uint8_t type, const MemoryImage& image) {
    SummaryCountType(summary, type);
    SummaryAddPieces(summary, image);
}

CopyEnd CopyRecords(HexRecord* input, HexRecord* output, MemoryImage* image, Summary* summary) {
    int result;
    while ((result = HexRecordRead(input)) > 0) {
        if (const ImageVerdict verdict = ImageAccept(image, input); verdict != IMAGE_FAULT_NONE)
            return {HEX_RECORD_ERROR, verdict};
        if (summary != nullptr) SummaryAccepted(summary, *input, *image);
        WriteCopy(output, input);
    }
    if (result == 0 && summary != nullptr) SummaryCountRecord(summary, *input);
    return {result, IMAGE_FAULT_NONE};
}

CopyEnd CopyInput(Input* input, HexRecord* output, MemoryImage* image, Merge* merge, Summary* summary) {
    if (!Merging(*merge) && !input->argument.binary) return CopyRecords(input->record.get(), output, image, summary);
    int result;
    while ((result = InputRead(input)) > 0) {
        if (const ImageVerdict verdict = MergeRecord(merge, *input, image, output, summary); verdict != IMAGE_FAULT_NONE)
            return {HEX_RECORD_ERROR, verdict};
    }
    if (result == 0 && summary != nullptr && !input->argument.binary) SummaryCountRecord(summary, *input->record);
    return {result, IMAGE_FAULT_NONE};
}
