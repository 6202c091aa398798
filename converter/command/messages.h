// What the command says, and where: "Error in HEX file", fault lines and
// "kestrin: ..." problems, on standard output or standard error, and
// whether whatever went to standard output reached it.
#ifndef KESTRIN_MESSAGES_H
#define KESTRIN_MESSAGES_H

#include <cstdio>
#include <string>

#include "text/problem.h"

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;

// The streams of one run, and the errno of the first failed write to
// standard output: once a flush has failed, the stream keeps only its error
// flag.
struct Messages {
    std::FILE* out;
    std::FILE* err;
    int standard_output_error = 0;
};

// A problem as the command words it: "kestrin: " and its text.
std::string Worded(const std::string& problem);

// Says on standard error why the run stops, or fails. Returns EXIT_FAILED.
int Say(Messages* messages, const Problem& problem);

// Says that memory ran out, allocating nothing. Returns EXIT_FAILED.
int SayOutOfMemory(Messages* messages);

// Writes `text` to `stream`, noting a failure where `stream` is standard output.
void Print(Messages* messages, std::FILE* stream, const std::string& text);

// Prints "Error in HEX file": on standard output, unless `data_on_out`
// (an output or the summary goes there), then on standard error.
void ReportBadFile(Messages* messages, bool data_on_out);

// Whatever went to standard output must have reached it: `status`, or
// EXIT_FAILED with a message where it did not.
int CheckStandardOutput(Messages* messages, int status);

#endif
