// The record loop on several threads, for large inputs.
//
// The file is cut into regions at fixed offsets. A worker thread seeks to a
// region, reads the records whose marks lie in it and renders their lines.
// The regions are then taken in order twice: a writer thread writes their
// lines to out.hex, and the calling thread applies their records to the image.
//
// A region's first record is the first mark at or after its start. In a file
// without faults that is exactly the record the one-thread loop meets there:
// a ':' can stand inside a record only as a fault. A file with a fault, or
// anything else out of the ordinary, is left to the one-thread loop, which
// finds and reports the fault with its line and column.
#ifndef KESTRIN_PARALLEL_COPY_H
#define KESTRIN_PARALLEL_COPY_H

#include <cstdint>
#include <cstdio>

#include "hexrecord/hexrecord.h"
#include "memory_image.h"

struct ParallelPlan {
    unsigned workers;            // threads that read regions; 0 when one thread is better
    std::uint64_t region_bytes;  // at most PARALLEL_REGION_LIMIT
};

// A region's lines must fit a record's buffer. A record can take fewer bytes
// in the file than its line: ":1 0 0 AB54" is ":01000000AB54". Its line and
// line end take at most 14 bytes for every 10 it took.
inline constexpr std::uint64_t PARALLEL_REGION_LIMIT = (HEX_RECORD_BUFFER_SIZE - 2 * HEX_RECORD_MAX_LINE) * 10 / 14;

// The plan for an input of `size` bytes on this machine.
ParallelPlan PlanParallelCopy(std::uint64_t size);

// Copies the records of the file at `path`, `size` bytes long, up to its
// end-of-file record to `output` and into `image`, as CopyRecords does, and
// returns true. Returns false for anything else (a bad record, one the image
// refuses, a read failure, a thread that cannot start, a worker that finds
// at `path` another file than `opened`, the caller's stream of it, since it
// was replaced); `output` and `image` then hold part of the copy, and the
// caller starts again with CopyRecords on `opened`.
bool CopyRecordsInParallel(const char* path, std::FILE* opened, std::uint64_t size, const ParallelPlan& plan,
                           HexRecord* output, MemoryImage* image);

#endif
