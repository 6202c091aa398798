// A conversion: every input read in order, placed into the image and
// copied to out.hex, then each output of the list delivered.
#ifndef KESTRIN_CONVERT_H
#define KESTRIN_CONVERT_H

#include <cstdio>

#include "command/messages.h"
#include "command/options.h"

// Converts the inputs of `options` (`in` is standard input) into the
// outputs it names. Returns the exit status.
int Convert(const Options& options, std::FILE* in, Messages* messages);

#endif
