// The kestrin command: arguments, output files, the record loop, messages and
// exit status. main() only hands it the command line and the standard streams.
#ifndef KESTRIN_COMMAND_H
#define KESTRIN_COMMAND_H

#include <cstdio>

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;

// Runs the command as `kestrin ARGS...`; `in`, `out` and `err` stand for
// standard input, output and error. Returns the exit status.
int RunKestrin(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err);

#endif
