#include "record_copy.h"

#include "record_bytes.h"

void WriteCopy(HexRecord* output, const HexRecord* input) {
    output->length = input->length;
    output->address = input->address;
    output->type = input->type;
    CopyRecordBytes(output->data, input->data, input->length);
    HexRecordWrite(output);
}

int CopyRecords(HexRecord* input, HexRecord* output, MemoryImage* image) {
    int result;
    while ((result = HexRecordRead(input)) > 0) {
        const HexRecordFault fault = ImageAccept(image, input);
        if (fault != HEX_RECORD_FAULT_NONE) {
            input->fault = fault;
            input->fault_line = input->mark_line;
            input->fault_column = input->mark_column;
            return HEX_RECORD_ERROR;
        }
        WriteCopy(output, input);
    }
    return result;
}
