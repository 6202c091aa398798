// The record loop: every record read is placed under the image's rules and
// the rules between inputs, copied into the image, written again in
// canonical form and counted in the summary.
#ifndef KESTRIN_RECORD_COPY_H
#define KESTRIN_RECORD_COPY_H

#include "hexrecord/hexrecord.h"
#include "image/memory_image.h"
#include "placement/merge.h"
#include "report/summary.h"
#include "sources/inputs.h"

// How a record loop ended.
struct CopyEnd {
    int result;            // the last read result: 0 at the end-of-file record, negative for a bad file
    ImageVerdict verdict;  // the image, or the rules between inputs, refused the record read last
                           // (result negative); it starts at the reader's mark_line and mark_column.
                           // Otherwise the reader's fault.
};

// Reads every record, copying each accepted one to `output` (unless null)
// and into `image`, and counting it in `summary` unless that is null.
CopyEnd CopyRecords(HexRecord* input, HexRecord* output, MemoryImage* image, Summary* summary = nullptr);

// Places the record `input` read last under the rules between inputs of
// `merge`, into `image` and, unless null, `output`, and counts it in
// `summary` unless null. Returns MergeRecord's verdict.
ImageVerdict PlaceRecord(Merge* merge, const Input& input, MemoryImage* image, HexRecord* output, Summary* summary);

// Reads every record of one input of a run, taking each under the rules
// between inputs of `merge` into `image` and `output`, as CopyRecords does.
CopyEnd CopyInput(Input* input, HexRecord* output, MemoryImage* image, Merge* merge, Summary* summary);

#endif
