/*
 * Prints the command's messages and remembers the first noted failure of standard output. Print
 * and ReportBadFile note a failure as it happens, and CheckStandardOutput, called last, flushes
 * the stream and turns any write error into a failed status.
 */
#include "command/messages.h"

#include <cerrno>
#include <cstring>

#include "platform/system_error.h"

namespace {

constexpr const char* BAD_FILE = "Error in HEX file\n";
constexpr const char* PREFIX = "kestrin: ";

// Keeps errno as the reason, when a write to standard output has `failed`
// and none failed before.
void NoteStandardOutput(Messages* messages, bool failed) {
    if (failed && messages->standard_output_error == 0) messages->standard_output_error = LastSystemError();
}

}  // namespace

std::string Worded(const std::string& problem) { return PREFIX + problem; }

int Say(Messages* messages, const Problem& problem) {
    std::fprintf(messages->err, "%s\n", Worded(problem.text).c_str());
    // The fixed status lets a caller stop with "return Say(...)"; one that only notes something
    // ignores it.
    return EXIT_FAILED;
}

void Print(Messages* messages, std::FILE* stream, const std::string& text) {
    // Cleared so that an older errno is not taken for this write's reason.
    errno = 0;
    const bool failed = std::fputs(text.c_str(), stream) == EOF;
    if (stream == messages->out) NoteStandardOutput(messages, failed);
}

void ReportBadFile(Messages* messages, bool data_on_out) {
    std::FILE* stream = data_on_out ? messages->err : messages->out;
    std::fputs(BAD_FILE, stream);
    errno = 0;
    NoteStandardOutput(messages, std::fflush(stream) != 0 && stream == messages->out);
}

int SayOutOfMemory(Messages* messages) {
    std::fprintf(messages->err, "%s%s\n", PREFIX, std::strerror(ENOMEM));
    return EXIT_FAILED;
}

int CheckStandardOutput(Messages* messages, int status) {
    errno = 0;
    NoteStandardOutput(messages, std::fflush(messages->out) != 0);
    // The stream's error flag also covers writes made without Print; with no reason noted for
    // them, EIO is reported.
    if (std::ferror(messages->out) == 0) return status;
    const int error = messages->standard_output_error != 0 ? messages->standard_output_error : EIO;
    // Allocating nothing: memory may be what ran out.
    std::fprintf(messages->err, "%sstandard output: write failed: %s\n", PREFIX, std::strerror(error));
    return EXIT_FAILED;
}
