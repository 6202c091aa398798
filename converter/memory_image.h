// The memory image of the 16-bit address space that becomes "out.bin", and
// the rules that decide which records may go into it.
#ifndef KESTRIN_MEMORY_IMAGE_H
#define KESTRIN_MEMORY_IMAGE_H

#include <cstddef>
#include <cstdint>

#include "hexrecord/hexrecord.h"

inline constexpr std::size_t IMAGE_SIZE = 0x10000;
inline constexpr std::uint8_t IMAGE_FILL = 0xFF;

struct MemoryImage {
    std::uint32_t length;     // bytes that go to out.bin: the highest end of any data record
    std::uint32_t base;       // the extended address set by the last type 02 or 04 record
    std::uint32_t data_base;  // the extended address under which the data so far lies
    bool has_data;
    std::uint8_t bytes[IMAGE_SIZE];  // byte n stands for address n
};

// Every byte 0xFF, no data, extended address 0.
void ImageStart(MemoryImage* image);

// Takes one record that was read: a data record is copied in at its own
// address, an extended address record sets the base, other types are only
// carried. Returns HEX_RECORD_FAULT_NONE, or the fault that makes the record
// unacceptable; the image is then unchanged.
HexRecordFault ImageAccept(MemoryImage* image, const HexRecord* record);

// The same for a record given by its fields, `data` holding `length` bytes.
HexRecordFault ImageAcceptFields(MemoryImage* image, std::uint8_t type, std::uint16_t address, std::uint8_t length,
                                 const std::uint8_t* data);

#endif
