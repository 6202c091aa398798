// The record loop: every record read is checked against the image rules,
// copied into the image and written again in canonical form.
#ifndef KESTRIN_RECORD_COPY_H
#define KESTRIN_RECORD_COPY_H

#include "hexrecord/hexrecord.h"
#include "sources/inputs.h"
#include "image/memory_image.h"
#include "report/summary.h"

struct Merge;

// How a record loop ended.
struct CopyEnd {
    int result;            // the last read result: 0 at the end-of-file record, negative for a bad file
    ImageVerdict verdict;  // the image, or the rules between inputs, refused the record read last
                           // (result negative); it starts at the reader's mark_line and mark_column.
                           // Otherwise the reader's fault.
};

// Writes `input`'s length, address, type and data to `output` as one line.
void WriteCopy(HexRecord* output, const HexRecord* input);

// Makes `record` the extended linear address record of `upper`, the upper
// 16 bits of the addresses after it.
void SetExtendedLinearAddress(HexRecord* record, std::uint32_t upper);

// Reads every record, copying each accepted one to `output` and into
// `image`, and counting it in `summary` unless that is null.
CopyEnd CopyRecords(HexRecord* input, HexRecord* output, MemoryImage* image, Summary* summary = nullptr);

// Reads every record of one input of a run, taking each under the rules
// between inputs of `merge` into `image` and `output`, as CopyRecords does.
CopyEnd CopyInput(Input* input, HexRecord* output, MemoryImage* image, Merge* merge, Summary* summary);

// Counts a record the image accepted in `summary`, with the addresses its data went to.
void SummaryAccepted(Summary* summary, const HexRecord& record, const MemoryImage& image);

// The same for a record given by its type, which is not a start address record.
void SummaryAcceptedFields(Summary* summary, std::uint8_t type, const MemoryImage& image);

#endif
