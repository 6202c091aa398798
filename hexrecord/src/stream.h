// Opening, flushing and closing the file behind a record.
#ifndef HEXRECORD_STREAM_H
#define HEXRECORD_STREAM_H

#include <cstddef>

#include "hexrecord/hexrecord.h"

// Resets every field of the record for a fresh file, or for none: `stream`
// becomes null.
void HexRecordReset(HexRecord* record, bool writing);

// Opens `path` with the fopen `mode` and resets the record for it.
// Returns 0, or -1 with `stream` null and errno set.
int HexRecordOpenPath(HexRecord* record, const char* path, const char* mode, bool writing);

// Resets the record for an open stream, which it then owns.
// Returns 0, or -1 when `stream` is null, leaving errno alone.
int HexRecordAdoptStream(HexRecord* record, std::FILE* stream, bool writing);

// Hands `count` bytes to a writer's file; the first failure is kept in
// `system_error`, and nothing more is written after it. A writer without a
// file fails with ENOBUFS: the bytes have nowhere to go.
void HexRecordWriteBytes(HexRecord* record, const unsigned char* bytes, std::size_t count);

// Hands a writer's buffered bytes to its file and empties the buffer.
void HexRecordFlush(HexRecord* record);

#endif
