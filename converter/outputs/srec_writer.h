// The S-record output (--srec): the image's data as Motorola S-records, in
// address order and never across a gap: an S0 header, the data records of
// the smallest type that holds every address (or the type chosen), an S5
// or S6 count of them, and the start record of the data's type.
#ifndef KESTRIN_SREC_WRITER_H
#define KESTRIN_SREC_WRITER_H

#include <cstdint>

#include "outputs/output_list.h"
#include "text/problem.h"

// How the data records of an output are laid out.
struct SrecPlan {
    unsigned type;          // 1, 2 or 3: S1, S2 or S3
    unsigned record_size;   // data bytes per record; a range's last record may hold fewer
    std::uint64_t records;  // the data records
};

// The layout of the data records that `content` gives: the type chosen, or
// the smallest that holds the highest data address and the start address;
// records of the chosen size, cut to what the type holds.
SrecPlan SrecPlanOf(const OutputContent& content);

// Why the type chosen cannot hold the highest data address or the start
// address, or none.
Problem SrecTypeProblem(const OutputContent& content);

extern const OutputWriter SREC_OUTPUT;  // the image's data as S-records

#endif
