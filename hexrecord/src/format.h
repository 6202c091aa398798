// A record's canonical line, shared by HexRecordFormat and the writer.
#ifndef HEXRECORD_FORMAT_H
#define HEXRECORD_FORMAT_H

#include <cstdint>

#include "hexrecord/hexrecord.h"

// Writes the record's line at `out`, without a line end or NUL
// (HEX_RECORD_MAX_LINE bytes at most), with the checksum computed afresh,
// which it also keeps in *checksum. Returns the end of the line.
char* HexRecordFormatLine(const HexRecord* record, char* out, std::uint8_t* checksum);

#endif
