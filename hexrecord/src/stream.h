// Opening, flushing and closing the file behind a record.
#ifndef HEXRECORD_STREAM_H
#define HEXRECORD_STREAM_H

#include <cstddef>
#include <cstdint>

#include "hexrecord/hexrecord.h"

// What a record is open for: HexRecordState::mode.
inline constexpr std::uint8_t HEX_RECORD_CLOSED = 0;
inline constexpr std::uint8_t HEX_RECORD_READING = 1;
inline constexpr std::uint8_t HEX_RECORD_WRITING = 2;

// Resets every field of the record for a fresh input or output, or for none:
// `stream` becomes null.
void HexRecordReset(HexRecord* record, std::uint8_t mode);

// Opens `path` with the fopen `mode` and resets the record for it.
// Returns 0, or -1 with `stream` null and errno set.
int HexRecordOpenPath(HexRecord* record, const char* path, const char* mode, std::uint8_t record_mode);

// Resets the record for an open stream, which it then owns.
// Returns 0, or -1 when `stream` is null, leaving errno alone.
int HexRecordAdoptStream(HexRecord* record, std::FILE* stream, std::uint8_t mode);

// Hands a writer's buffered bytes to its file and empties the buffer. The
// first failure is kept in `system_error`; nothing more is written after it.
void HexRecordFlush(HexRecord* record);

// errno after a failed call, never 0: some C libraries leave it unset.
int HexRecordLastError();

#endif
