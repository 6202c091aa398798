// The name that stands for a standard stream on the command line.
#ifndef KESTRIN_STANDARD_STREAM_H
#define KESTRIN_STANDARD_STREAM_H

#include <string>

// The name that stands for standard input (as an input) or standard output
// (as an output).
inline constexpr const char* STANDARD_STREAM = "-";

inline bool IsStandardStream(const std::string& path) { return path == STANDARD_STREAM; }

#endif
