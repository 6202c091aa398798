// How numbers are written in messages and reports: addresses and values in
// hexadecimal, sizes and counts of bytes.
#ifndef KESTRIN_NUMBERS_H
#define KESTRIN_NUMBERS_H

#include <cstdint>
#include <string>

// A value as "0x" and at least `digits` upper-case hexadecimal digits: by
// default an address, an end address (0x100000000) or a CRC-32, eight
// digits or more; with 1, no leading zeros ("0x1F0").
std::string HexText(std::uint64_t value, int digits = 8);

// A size for messages: "64 MiB", "1 KiB", or "1000 bytes".
std::string SizeText(std::uint64_t bytes);

// A count of bytes for messages: "1 byte", "1000 bytes".
std::string ByteCount(std::uint64_t bytes);

#endif
