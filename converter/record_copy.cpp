/*
 * Each record passes the image's check before it is counted and written, so a refused one ends the
 * loop with neither done.
 */
#include "record_copy.h"

#include "record_bytes.h"

void WriteCopy(HexRecord* output, const HexRecord* input) {
    output->length = input->length;
    output->address = input->address;
    output->type = input->type;
    CopyRecordBytes(output->data, input->data, input->length);
    HexRecordWrite(output);
}

void SummaryAccepted(Summary* summary, const HexRecord& record, const MemoryImage& image) {
    SummaryCountRecord(summary, record);
    // Read right after ImageAccept, before another record can replace the pieces.
    const ImagePieces& pieces = image.last_pieces;
    for (int p = 0; p < pieces.n; ++p) SummaryAddData(summary, pieces.address[p], pieces.count[p]);
}

CopyEnd CopyRecords(HexRecord* input, HexRecord* output, MemoryImage* image, Summary* summary) {
    int result;
    while ((result = HexRecordRead(input)) > 0) {
        const ImageFault fault = ImageAccept(image, input);
        if (fault != IMAGE_FAULT_NONE) return {HEX_RECORD_ERROR, fault};
        if (summary != nullptr) SummaryAccepted(summary, *input, *image);
        WriteCopy(output, input);
    }
    // The end-of-file record ends the loop, so it is counted here, and this function does not
    // write it.
    if (result == 0 && summary != nullptr) SummaryCountRecord(summary, *input);
    return {result, IMAGE_FAULT_NONE};
}
