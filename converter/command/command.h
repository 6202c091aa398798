// The kestrin command: options in, status out. main() only hands it the
// command line and the standard streams.
#ifndef KESTRIN_COMMAND_H
#define KESTRIN_COMMAND_H

#include <cstdio>

#include "command/messages.h"
#include "command/options.h"

// Runs the command as `kestrin ARGS...`; `in`, `out` and `err` stand for
// standard input, output and error. Returns the exit status.
int RunKestrin(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err);

// The same for options already parsed (with outputs added to
// `more_outputs`, say).
int RunParsed(const Options& options, std::FILE* in, std::FILE* out, std::FILE* err);

#endif
