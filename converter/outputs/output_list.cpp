/*
 * Carries a run's outputs from the command line's requests to finished files. OutputsProblem looks
 * for clashes among the requests, OutputListOpen gives each one a stream and a file, OutputFinish
 * writes and closes one output, and OutputPutInPlace commits it; OutputListDiscard drops the whole
 * list instead. A null stream marks an output that is already closed: the closing code here and
 * the destructor both go by it, so a stream must be set to null wherever it is closed.
 */
#include "outputs/output_list.h"

#include <algorithm>
#include <cerrno>

#include "platform/platform_files.h"
#include "platform/signals.h"
#include "platform/standard_stream.h"
#include "platform/system_error.h"
#include "text/quoted_name.h"

namespace {

// Over --max-size nothing is written: the output is left empty.
int WriteImage(const OutputContent& content, std::FILE* stream) {
    return content.over_max_size ? 0 : ImageWrite(*content.image, content.range, stream);
}

}  // namespace

Output::~Output() {
    if (stream != nullptr) std::fclose(stream);
}

// A const object at namespace scope is local to its file unless declared extern first, so other
// files can link to these two only through the header's declarations.
const OutputWriter CANONICAL_COPY{false, false, nullptr};
const OutputWriter MEMORY_IMAGE{true, true, WriteImage};

std::string OutputName(const std::string& path) {
    return IsStandardStream(path) ? "standard output" : QuotedName(path);
}

Problem OutputsProblem(const std::vector<OutputRequest>& requests, std::FILE* standard_output) {
    // Written to the null device that stands in for it, an output would be lost.
    if (StandardOutputWasClosed() && OutputsOnStandardOutput(requests, standard_output))
        return SystemProblem(OutputName(STANDARD_STREAM), "", EBADF);
    for (std::size_t one = 0; one < requests.size(); ++one) {
        // Starting after `one` compares each pair once: three requests give 0-1, 0-2 and 1-2. The
        // first clash found is the one reported.
        for (std::size_t other = one + 1; other < requests.size(); ++other) {
            const OutputRequest& a = requests[one];
            const OutputRequest& b = requests[other];
            if (!OutputsCollide(a.path, b.path, standard_output)) continue;
            const std::string options = std::string(a.option) + " and " + b.option;
            // With both paths "-" the message begins "--hex and --bin are both standard output";
            // "-" beside /dev/stdout is worded as two names of the same file.
            const std::string both = IsStandardStream(a.path) && IsStandardStream(b.path)
                                         ? options + " are both standard output"
                                         : OutputName(a.path) + " and " + OutputName(b.path) + " are the same file";
            return {both + "; name two different outputs with " + options};
        }
    }
    return {};
}

bool OutputsOnStandardOutput(const std::vector<OutputRequest>& requests, std::FILE* standard_output) {
    for (const OutputRequest& request : requests) {
        if (OutputIsStandardOutput(request.path, standard_output)) return true;
    }
    return false;
}

// "-" counts as written before IsNullDevice can take it for a path.
bool OutputWritten(const std::string& path) { return IsStandardStream(path) || !IsNullDevice(path.c_str()); }

std::vector<OutputRequest> OutputsWritten(const std::vector<OutputRequest>& requests) {
    std::vector<OutputRequest> written;
    for (const OutputRequest& request : requests) {
        if (OutputWritten(request.path)) written.push_back(request);
    }
    return written;
}

Problem OutputListOpen(OutputList* list, const std::vector<OutputRequest>& requests, const StandardStreams& standard) {
    for (const OutputRequest& request : requests) {
        auto output = std::make_unique<Output>();
        output->request = request;
        errno = 0;
        output->stream = OutputOpen(&output->file, request.path, standard, request.writer->binary);
        if (output->stream == nullptr) return SystemProblem(OutputName(request.path), "cannot create", LastSystemError());
        // Only an output whose stream is open joins the list. After a failure the list still holds
        // those opened before it.
        list->push_back(std::move(output));
    }
    // One pass over each folder written through a temporary file.
    std::vector<std::string> folders;
    for (const std::unique_ptr<Output>& output : *list) {
        if (!OutputRestartable(output->file)) continue;
        const std::string folder = OutputFolder(output->file);
        if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
        folders.push_back(folder);
        OutputRemoveAbandoned(folder);
    }
    return {};
}

Output* OutputListCanonicalCopy(const OutputList& list) {
    for (const std::unique_ptr<Output>& output : list) {
        // The writer is known by its address: a copy of CANONICAL_COPY with equal fields would not
        // be found.
        if (output->request.writer == &CANONICAL_COPY) return output.get();
    }
    return nullptr;
}

Problem OutputFinish(Output* output, const OutputContent& content, int error) {
    if (output->stream != nullptr) {
        // The change of range is made on a copy, since the other outputs are written from the same
        // content.
        OutputContent own = content;
        if (output->request.range) {
            own.range = *output->request.range;
            own.over_max_size = false;
        }
        if (output->request.writer->write != nullptr) error = output->request.writer->write(own, output->stream);
        errno = 0;
        // Closing flushes what stdio still buffers, so a full disk may show only here. An earlier
        // error is kept, being the first cause.
        if (std::fclose(output->stream) != 0 && error == 0) error = LastSystemError();
        output->stream = nullptr;
    }
    if (error == 0) return {};
    OutputDiscard(&output->file);
    return SystemProblem(OutputName(output->request.path), "write failed", error);
}

Problem OutputPutInPlace(Output* output) {
    if (const int failed = OutputCommit(&output->file); failed != 0)
        return SystemProblem(OutputName(output->request.path), "cannot replace", failed);
    return {};
}

void OutputListDiscard(OutputList* list) {
    // Each stream is closed before its file is discarded; the result of closing does not matter,
    // as the contents are dropped.
    for (const std::unique_ptr<Output>& output : *list) {
        if (output->stream != nullptr) std::fclose(output->stream);
        output->stream = nullptr;
        OutputDiscard(&output->file);
    }
}
