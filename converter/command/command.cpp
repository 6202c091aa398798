#include "command/command.h"

#include <new>
#include <string>

#include "command/check.h"
#include "command/convert.h"
#include "command/help_text.h"
#include "command/messages.h"
#include "command/options.h"

namespace {

// The run for these options. Returns the exit status.
int RunOptions(const Options& options, std::FILE* in, Messages* messages) {
    switch (options.action) {
        case OptionsAction::USAGE:
            std::fputs(USAGE, messages->out);
            return EXIT_FAILED;
        case OptionsAction::HELP:
            // The text is longer than the stream's buffer: a write can fail before the last flush.
            Print(messages, messages->out, std::string(USAGE) + HELP);
            return EXIT_OK;
        case OptionsAction::VERSION:
            std::fprintf(messages->out, "kestrin %s\n", KESTRIN_VERSION);
            return EXIT_OK;
        case OptionsAction::ERROR:
            std::fprintf(messages->err, "%s\n", options.error.c_str());
            return EXIT_FAILED;
        case OptionsAction::CONVERT:
            return options.check ? Check(options, in, messages) : Convert(options, in, messages);
    }
    return EXIT_FAILED;
}

}  // namespace

int RunParsed(const Options& options, std::FILE* in, std::FILE* out, std::FILE* err) {
    Messages messages{out, err};
    int status = EXIT_FAILED;
    // Memory is the one failure that comes as an exception, from anywhere
    // below: the outputs not delivered are discarded on the way here.
    try {
        status = RunOptions(options, in, &messages);
    } catch (const std::bad_alloc&) {
        status = SayOutOfMemory(&messages);
    }
    return CheckStandardOutput(&messages, status);
}

int RunKestrin(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err) {
    // Parsing allocates too: its std::bad_alloc is told as any other.
    try {
        return RunParsed(ParseOptions(argc, argv), in, out, err);
    } catch (const std::bad_alloc&) {
        Messages messages{out, err};
        return CheckStandardOutput(&messages, SayOutOfMemory(&messages));
    }
}
