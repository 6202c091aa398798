// The record loop on several threads, for large inputs.
//
// The file is cut into regions at fixed offsets. A thread reads a region,
// with a little of what follows it, from the file the command opened into
// its slot's memory, and parses the records whose marks lie in the region;
// their lines are the input's own where those are canonical and end as
// out.hex's do, written from the region's text, else made again. The
// regions are then taken in order twice: their lines are
// written to out.hex, every region ready at once in one gathered write, by
// whichever thread is free, and the calling thread applies their records to
// the image. Once a region holds the end-of-file record, no region after it
// is read.
//
// A region's first record is the first mark at or after its start. In a file
// without faults that is exactly the record the one-thread loop meets there:
// a ':' can stand inside a record only as a fault. A record that reaches the
// end of what its thread read is never decided there: a field cut by that end
// could go on after it. Such a record, a file with a fault, or anything else
// out of the ordinary, is left to the one-thread loop, which finds and
// reports the fault with its line and column.
#ifndef KESTRIN_PARALLEL_COPY_H
#define KESTRIN_PARALLEL_COPY_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "hexrecord/hexrecord.h"
#include "image/memory_image.h"
#include "placement/merge.h"
#include "report/summary.h"
#include "sources/srecord_source.h"

// What a thread reads past a region by default, for the region's last
// record: four of the longest lines. A record that runs on further (blanks
// between its fields, say) leaves the file to the one-thread loop.
inline constexpr std::size_t PARALLEL_REGION_OVERLAP = 4 * HEX_RECORD_MAX_LINE;

struct ParallelPlan {
    unsigned threads;            // threads that copy, the calling thread among them; 0 for the one-thread loop
    std::uint64_t region_bytes;  // at least 1
    std::size_t overlap_bytes = PARALLEL_REGION_OVERLAP;  // read past each region
};

// The plan for an input of `size` bytes, on the processors this process may use.
ParallelPlan PlanParallelCopy(std::uint64_t size);

// Where the copy's lines go: `stream`, on out.hex's file at the end of the
// lines written so far, holding nothing unwritten (WritePieces writes it),
// and the errno of the first write that failed, 0 while none has; nothing
// more is written once it is set. With `crlf`, each line ends with CR LF,
// as the record writer's after HexRecordSetCrLf; else with LF.
struct ParallelLines {
    std::FILE* stream;
    int error = 0;
    bool crlf = false;
};

// Copies the records of `input`, a regular file `size` bytes long that
// nothing has read yet, up to its end-of-file record to `lines` and into
// `image`, as CopyRecords does, counting them in `summary` unless that is
// null, and returns true. Returns false for anything else (a bad record,
// one the image refuses or the rules between the inputs of `merge` leave to
// the one-thread loop, a read failure, a thread that cannot start, a record
// that runs past what was read for its region); `lines`, `image` and
// `summary` then hold part of the copy, and the caller starts again with
// the one-thread loop, which reads the input through a handle of its own.
//
// With `srecords`, the input is S-records, made into records of its record
// size as the S-record source makes them; once copied, `srecords` holds its
// records by type and its header, as after the one-thread loop.
bool CopyRecordsInParallel(std::FILE* input, std::uint64_t size, const ParallelPlan& plan, ParallelLines* lines,
                           MemoryImage* image, Merge* merge = nullptr, Summary* summary = nullptr,
                           SRecordSource* srecords = nullptr);

#endif
