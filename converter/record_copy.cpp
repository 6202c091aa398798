#include "record_copy.h"

#include "record_bytes.h"

void WriteCopy(HexRecord* output, const HexRecord* input) {
    output->length = input->length;
    output->address = input->address;
    output->type = input->type;
    CopyRecordBytes(output->data, input->data, input->length);
    HexRecordWrite(output);
}

CopyEnd CopyRecords(HexRecord* input, HexRecord* output, MemoryImage* image) {
    int result;
    while ((result = HexRecordRead(input)) > 0) {
        const ImageFault fault = ImageAccept(image, input);
        if (fault != IMAGE_FAULT_NONE) return {HEX_RECORD_ERROR, fault};
        WriteCopy(output, input);
    }
    return {result, IMAGE_FAULT_NONE};
}
