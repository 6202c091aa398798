// Opening, flushing and closing the file behind a record.
#ifndef HEXRECORD_STREAM_H
#define HEXRECORD_STREAM_H

#include "hexrecord/hexrecord.h"

// Opens `path` with the fopen `mode` and resets every field of the record for
// a fresh file. Returns 0, or -1 with `stream` null and errno set.
int HexRecordOpenStream(HexRecord* record, const char* path, const char* mode, bool writing);

// Hands a writer's buffered bytes to the file; the first failure is kept in
// `system_error`, and nothing more is written after it.
void HexRecordFlush(HexRecord* record);

#endif
