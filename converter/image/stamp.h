// A stamp: a checksum of a range of the image, written into the image at
// an address, where a bootloader checks it. The kinds are the CRCs and sums
// that firmware builds agree on with their bootloaders; each is computed
// from tables, eight bytes at a time.
#ifndef KESTRIN_STAMP_H
#define KESTRIN_STAMP_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hexrecord/hexrecord.h"
#include "image/memory_image.h"

enum class StampKind : std::uint8_t {
    CRC32,     // CRC-32 as zlib computes it, little-endian
    CRC32_BE,  // the same, big-endian
    STM32,     // the STM32 CRC unit: 32-bit words fed little-endian, polynomial 0x04C11DB7,
               // initial value 0xFFFFFFFF, no reflection; little-endian
    STM32_BE,  // the same, big-endian
    CRC16,     // CRC-16/XMODEM: polynomial 0x1021, initial value 0; big-endian
    CRC16_LE,  // the same, little-endian
    SUM32,     // the sum of the bytes, modulo 2^32; little-endian
    SUM32_BE,  // the same, big-endian
};

// The kinds as --crc names them, for messages: "crc32, crc32-be, ... or sum32-be".
extern const char* const STAMP_KIND_NAMES;

// What one --crc asks for: KIND@ADDRESS[:START-END].
struct StampRequest {
    StampKind kind;
    std::uint64_t address;
    std::optional<ImageRange> range;  // by default, from out.bin's start up to `address`
    std::string text;                 // the option's value, as given
};

// A stamp as it was applied.
struct Stamp {
    StampKind kind;
    std::uint64_t address;
    ImageRange range;
    std::uint32_t value;
};

// The kind's name, as --crc takes it ("crc32-be").
const char* StampKindName(StampKind kind);

// The kind that --crc names `name`, or none.
std::optional<StampKind> StampKindNamed(std::string_view name);

// The stamp's size in bytes: 2 for the CRC-16 kinds, else 4.
std::size_t StampWidth(StampKind kind);

// The range's size must be a multiple of this: 4 for the STM32 kinds, which
// take whole words, else 1.
std::size_t StampUnit(StampKind kind);

// The CRC-32 of zlib and PNG. Start from 0 and feed the bytes in pieces:
// Crc32(Crc32(0, a, n), b, m) is the CRC of a followed by b.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

// The kind's value over `size` bytes, fed whole. `size` is a multiple of
// StampUnit(kind).
std::uint32_t StampValueOf(StampKind kind, const std::uint8_t* bytes, std::size_t size);

// The kind's value over the image's bytes in `range`, the fill counted
// where no record wrote.
std::uint32_t StampValue(StampKind kind, const MemoryImage& image, ImageRange range);

// The stamp's bytes, in the kind's order: StampWidth(kind) of them.
void StampBytes(const Stamp& stamp, std::uint8_t* bytes);

// Writes the stamp's bytes into the image, over whatever is there. False
// when out of memory.
bool StampImage(MemoryImage* image, const Stamp& stamp);

// Writes the stamp's bytes to out.hex as data records, led by the extended
// address record they need: the image's base is out.hex's, as every record
// out.hex holds went through the image, and becomes that record's. With
// --extended each 64 KiB has its extended linear address record; in the
// 16-bit window the record lies under the base of the data.
void StampRecords(const Stamp& stamp, MemoryImage* image, HexRecord* output);

// The same for `count` bytes (at most a record's) at `address`.
void BytesRecords(std::uint64_t address, const std::uint8_t* bytes, std::size_t count, MemoryImage* image,
                  HexRecord* output);

#endif
