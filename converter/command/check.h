// Checking files like a linter: every fault, not just the first (--check).
#ifndef KESTRIN_CHECK_H
#define KESTRIN_CHECK_H

#include <cstdint>
#include <cstdio>

#include "command/messages.h"
#include "command/options.h"
#include "image/memory_image.h"
#include "placement/merge.h"
#include "report/summary.h"
#include "sources/inputs.h"

// Reads the whole of `input`, applying the image rules of `image` and the
// rules between the inputs of `merge`: each fault is one line on standard
// error (PATH:LINE:COLUMN: REASON), in file order, and reading goes on at
// the next record mark. It stops at the end-of-file record, the end of the
// input, a read error or when memory runs out. After `max_faults` lines
// (0: no limit) the rest are counted, not shown, and one line says how
// many there were. The records the image accepts are counted in `summary`
// unless that is null. Returns the number of faults.
std::uint64_t CheckRecords(Input* input, MemoryImage* image, Merge* merge, Summary* summary,
                           std::uint64_t max_faults, Messages* messages);

// Reads and verifies the inputs, writing no file. Returns the exit status.
int Check(const Options& options, std::FILE* in, Messages* messages);

#endif
