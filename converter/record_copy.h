// The record loop: every record read is checked against the image rules,
// copied into the image and written again in canonical form.
#ifndef KESTRIN_RECORD_COPY_H
#define KESTRIN_RECORD_COPY_H

#include "hexrecord/hexrecord.h"
#include "memory_image.h"
#include "summary.h"

// How a record loop ended.
struct CopyEnd {
    int result;              // the last read result: 0 at the end-of-file record, negative for a bad file
    ImageFault image_fault;  // the image refused the record read last (result negative); it starts at
                             // the reader's mark_line and mark_column. Otherwise the reader's fault.
};

// Writes `input`'s length, address, type and data to `output` as one line.
void WriteCopy(HexRecord* output, const HexRecord* input);

// Reads every record, copying each accepted one to `output` and into
// `image`, and counting it in `summary` unless that is null.
CopyEnd CopyRecords(HexRecord* input, HexRecord* output, MemoryImage* image, Summary* summary = nullptr);

// Counts a record the image accepted in `summary`, with the addresses its data went to.
void SummaryAccepted(Summary* summary, const HexRecord& record, const MemoryImage& image);

#endif
