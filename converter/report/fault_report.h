// How a fault in an input is reported: one line, PATH:LINE:COLUMN: REASON
// (for a binary input, PATH+OFFSET: REASON).
#ifndef KESTRIN_FAULT_REPORT_H
#define KESTRIN_FAULT_REPORT_H

#include <string>

#include "hexrecord/hexrecord.h"
#include "sources/inputs.h"
#include "image/memory_image.h"
#include "placement/merge.h"

// The line, with its line end, for the reader's fault in `input`, or for
// `verdict` when the image, or the rules between the inputs of `merge`,
// refused the record `input` holds.
std::string FaultLine(const Input& input, const ImageVerdict& verdict, const MemoryImage& image, const Merge& merge);

#endif
