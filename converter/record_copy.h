// The record loop: every record read is checked against the image rules,
// copied into the image and written again in canonical form.
#ifndef KESTRIN_RECORD_COPY_H
#define KESTRIN_RECORD_COPY_H

#include "hexrecord/hexrecord.h"
#include "memory_image.h"

// Writes `input`'s length, address, type and data to `output` as one line.
void WriteCopy(HexRecord* output, const HexRecord* input);

// Reads every record, copying each accepted one to `output` and into
// `image`. Returns the last read result: 0 at the end-of-file record,
// negative for a bad file with the fault in `input`.
int CopyRecords(HexRecord* input, HexRecord* output, MemoryImage* image);

#endif
