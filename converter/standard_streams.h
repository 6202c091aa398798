// Standard input and output as files of the command's own.
#ifndef KESTRIN_STANDARD_STREAMS_H
#define KESTRIN_STANDARD_STREAMS_H

#include <cstdio>

// A new stream on the file behind `stream` (standard input or output, say),
// opened with the fopen `mode`; "b" in it makes it binary on every platform.
// Closing it leaves `stream` open. Null on failure, with errno set.
std::FILE* DuplicateStream(std::FILE* stream, const char* mode);

// Whether `stream` reads or writes the file at `path`.
bool IsSameFile(std::FILE* stream, const char* path);

#endif
