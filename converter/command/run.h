// What a conversion and a check share: the outputs the options ask for,
// the inputs opened under the run's rules, the image and the merge, and
// the summary printed at the end.
#ifndef KESTRIN_RUN_H
#define KESTRIN_RUN_H

#include <cstdio>
#include <memory>
#include <vector>

#include "command/messages.h"
#include "command/options.h"
#include "image/memory_image.h"
#include "outputs/output_list.h"
#include "placement/merge.h"
#include "report/summary.h"
#include "sources/inputs.h"
#include "text/problem.h"

// The image and the merge's state, on the heap, and a summary per input.
struct Run {
    std::unique_ptr<MemoryImage> image = std::make_unique<MemoryImage>();
    std::unique_ptr<Merge> merge = std::make_unique<Merge>();
    std::vector<Summary> summaries;
    std::vector<Stamp> stamps;  // as applied, in order
};

// The image as this run needs it: out.bin is refused over --max-size, so
// the image keeps no page past it, and a check keeps pages only for the
// summary's CRC-32.
ImageSettings RunImageSettings(const Options& options);

// Starts the run's image, merge and summaries for `inputs`.
void StartRun(Run* run, const std::vector<Input>& inputs, const Options& options);

// Opens every input, in order, and says why one cannot be. With
// `outputs`, the outputs about to be written, none of which may be an input.
Problem OpenInputs(const Options& options, const std::vector<OutputRequest>* outputs, std::FILE* in, std::FILE* out,
                   std::vector<Input>* inputs);

// Where input `n`'s records are counted: for --info, and in a merge for
// the inputs after it, which its data must not overlap; else null.
Summary* CountedSummary(const Options& options, std::size_t n, std::vector<Summary>* summaries);

// --crc, once the inputs are read: each stamp must lie inside out.bin's
// range, its range too, and off the inputs' data unless --overlap=last;
// then, where the image keeps its bytes, each is computed over the image
// as the earlier ones left it, written into it and, unless `output` is
// null, to out.hex. Returns why the stamps cannot be applied, or none.
Problem ApplyStamps(const Options& options, Run* run, HexRecord* output);

// The summary of the whole run, of `summaries` (the run's, or a copy that
// says more of them): of a merge, every input's records and data, and the
// start address out.hex keeps.
Summary RunTotal(const Run& run, const std::vector<Summary>& summaries);

// What the outputs written once the inputs are read are given: the image,
// out.bin's range, and where there is an S-record output, the data inside
// that range (the records' and the stamps'), the start address and its
// format.
OutputContent RunContent(const Options& options, const Run& run);

// Why the S-record output cannot be written, of `content` (RunContent),
// with the type --srec-type chose, or none.
Problem SrecProblem(const Options& options, const OutputContent& content);

// Why out.bin is refused over --max-size, or none.
Problem OverMaxSize(const Options& options, const MemoryImage& image);

// What --check says where the conversion would refuse out.bin over
// --max-size, a note, not a fault; or none.
Problem OverMaxSizeNote(const Options& options, const MemoryImage& image);

// --info: the summary on standard output, with the range, size and CRC-32
// of out.bin as it is written (over --max-size, the range it would span
// and no CRC-32); of several inputs, their union and each one's own data.
void PrintSummary(const Options& options, const std::vector<Input>& inputs, const Run& run, Messages* messages);

#endif
