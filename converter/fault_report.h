// How a fault in a HEX file is reported: one line, PATH:LINE:COLUMN: REASON.
#ifndef KESTRIN_FAULT_REPORT_H
#define KESTRIN_FAULT_REPORT_H

#include <string>

#include "hexrecord/hexrecord.h"
#include "memory_image.h"

// The line, with its line end, for the reader's fault in `input`, or for
// `image_fault` when the image refused the record `input` holds.
std::string FaultLine(const std::string& input_name, const HexRecord& input, ImageFault image_fault,
                      const MemoryImage& image);

#endif
