// --info=svg: the summary drawn as a memory map, one SVG document for a
// browser or an image viewer.
//
// The address space runs left to right as one band, in a few rows where
// there are many parts. The data's ranges are drawn to scale within their
// part of the band; a gap larger than all the data together is a break of
// fixed width labelled with its size, so that 4 bytes at 2 GiB stay as
// visible as 1 MiB at 0. Each part is labelled with its start address.
// out.bin's range is a frame, the start address a mark, the 64 KiB window
// of the default mode a dashed frame; of several inputs, each has its own
// colour and a line of the legend, and addresses that more than one holds
// are hatched.
//
// For scripts as well as eyes: every range is a <rect> with data-start and
// data-end ("0x" and eight or more hexadecimal digits, end exclusive), the
// ranges --info=json gives, class "range" for the data of all inputs and
// class "input-range" with data-input (0, 1, ...) for each input's own; and
// a <title> that a browser shows as its tooltip. Ranges that would be drawn
// less than a pixel apart are one <rect>, from the first one's start to the
// last one's end, with data-ranges, their number (in its title too): a map
// has a few thousand elements at most, however many ranges. The start
// address mark carries data-start-address; a stamp is a <rect> of class
// "stamp" with data-start and data-end and data-kind.
#ifndef KESTRIN_MEMORY_MAP_H
#define KESTRIN_MEMORY_MAP_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/memory_image.h"
#include "placement/overlap_policy.h"
#include "report/summary.h"

// What the map shows beside the data.
struct MapSettings {
    ImageRange image{0, 0};                  // out.bin's range
    std::optional<std::uint32_t> image_crc;  // none: over --max-size, out.bin is not written
    std::uint8_t fill = IMAGE_DEFAULT_FILL;
    // The default mode: the data's addresses are offsets in the 64 KiB
    // window under this extended address. None with --extended.
    std::optional<std::uint64_t> window_base;
    OverlapPolicy overlap = OverlapPolicy::REFUSE;  // whose bytes the image keeps where inputs overlap
    bool image_written = true;  // false: no out.bin (--no-bin), so no frame and no CRC-32
};

// The map of `summary`, the data of all inputs, as one SVG document
// ending in "\n". `inputs` names every input, one at least; several are
// drawn each in its own colour. Each of `stamps` is marked where it was
// written, and named in the legend with its value.
std::string MemoryMapSvg(const Summary& summary, const MapSettings& settings, const std::vector<InputSummary>& inputs,
                         const std::vector<Stamp>& stamps = {});

#endif
