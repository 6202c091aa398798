// The outputs of a conversion, as a list: each is a writer and the file it
// writes, replaced whole or left untouched (output_file.h) in the same way
// for every writer. The default list is the canonical copy (out.hex) and
// the memory image (out.bin); a new kind of output is one more writer.
#ifndef KESTRIN_OUTPUT_LIST_H
#define KESTRIN_OUTPUT_LIST_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/memory_image.h"
#include "outputs/output_file.h"
#include "records/srec_layout.h"
#include "text/problem.h"

// What the run made, for the writers that write once the inputs are read.
struct OutputContent {
    const MemoryImage* image;
    ImageRange range;    // out.bin's: the chosen start and end, or their defaults
    bool over_max_size;  // the range is larger than --max-size
    // For the S-record output: the addresses inside `range` that hold data
    // (the records' and the stamps'), in order and apart; the start address
    // the merge keeps (of type 03, CS * 16 + IP), or 0; and its format.
    std::vector<ImageRange> data;
    std::uint32_t start_address;
    SrecFormat srec;
};

// A kind of output.
struct OutputWriter {
    bool binary;  // written in binary mode, else as text
    // Over --max-size the output is left empty and the run fails.
    bool bound_by_max_size;
    // Writes the whole output to `stream` once the inputs are read. Returns
    // 0, or the errno of the failure. The canonical copy has none: the
    // record loop writes its lines as it reads.
    int (*write)(const OutputContent& content, std::FILE* stream);
};

extern const OutputWriter CANONICAL_COPY;  // every accepted record in canonical form
extern const OutputWriter MEMORY_IMAGE;    // the image's bytes in out.bin's range

// An output as the command line asks for it.
struct OutputRequest {
    std::string path;  // a path, or "-" for standard output
    const OutputWriter* writer;
    const char* option;  // the option that names it, for messages: "--hex"
    // An image of its own range (--bin PATH@START-END), in place of out.bin's;
    // not bound by --max-size, which the options check it against.
    std::optional<ImageRange> range = std::nullopt;
};

struct Output {
    OutputRequest request;
    OutputFile file;
    std::FILE* stream = nullptr;  // from OutputListOpen until written; the canonical copy's goes to the record loop

    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output();  // closes the stream, if still open, before the file is discarded
};

using OutputList = std::vector<std::unique_ptr<Output>>;

// How an output is named in messages: "standard output", or its path,
// quoted where it needs it.
std::string OutputName(const std::string& path);

// Why the outputs cannot be written as named: two of them would write one
// file (standard output is `standard_output`).
Problem OutputsProblem(const std::vector<OutputRequest>& requests, std::FILE* standard_output);

// Whether an output goes to standard output: one named -, or one that is
// the file standard output writes (/dev/stdout, /dev/fd/1).
bool OutputsOnStandardOutput(const std::vector<OutputRequest>& requests, std::FILE* standard_output);

// Whether an output named `path` is written at all: the null device, by
// any name, takes nothing, and is neither opened nor touched.
bool OutputWritten(const std::string& path);

// The requests of outputs that are written (OutputWritten), in order.
std::vector<OutputRequest> OutputsWritten(const std::vector<OutputRequest>& requests);

// Opens every output, in order, for writing. Stops at the first that
// cannot be created, and says why. Once all are open, the temporary files
// that earlier runs left in their folders are removed (one pass a folder).
Problem OutputListOpen(OutputList* list, const std::vector<OutputRequest>& requests, const StandardStreams& standard);

// The output of the canonical copy, or null where the list has none.
Output* OutputListCanonicalCopy(const OutputList& list);

// Writes the output (unless it is the canonical copy, whose stream is
// closed already, with `error` the errno of its first failed write or 0)
// and closes its stream. Says why it was not written in full; the earlier
// file is then left as it was, and the output is not put in place.
Problem OutputFinish(Output* output, const OutputContent& content, int error);

// Puts an output that OutputFinish wrote in place. Says why it is not in
// place; the earlier file is then left as it was. The outputs are put in
// place one after the other once every one is written, so that the time
// between the first rename and the last is short.
Problem OutputPutInPlace(Output* output);

// Leaves every output of the list untouched: a --no-partial run that fails.
void OutputListDiscard(OutputList* list);

#endif
