/*
 * Computes a record's checksum afresh through the inline ChecksumOf, ignoring the stored one.
 */
#include "checksum.h"

std::uint8_t HexRecordChecksum(const HexRecord* record) { return ChecksumOf(record); }
