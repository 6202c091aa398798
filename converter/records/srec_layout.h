// The layout of Motorola S-records, as they are read and written: 'S',
// the type digit, then in hexadecimal the count (of the address, data and
// checksum bytes after it), the address (2, 3 or 4 bytes), the data and the
// checksum, the ones' complement of the sum of the count, address and data
// bytes. S0 is the header, S1, S2 and S3 hold data under 16-, 24- and 32-bit
// addresses, S5 and S6 the number of data records (16 and 24 bits), and S9,
// S8 and S7 the start address that goes with S1, S2 and S3 data.
#ifndef KESTRIN_SREC_LAYOUT_H
#define KESTRIN_SREC_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <string>

// The header's text an S0 record holds at most: its count byte counts the
// two address bytes, the text and the checksum.
inline constexpr unsigned SREC_MAX_HEADER = 252;

// How the S-record output is written, as the options choose it.
struct SrecFormat {
    std::string header;           // the S0 record's text, SREC_MAX_HEADER bytes at most
    unsigned record_size = 16;    // data bytes per record, cut to what the type holds
    unsigned type = 0;            // the data records' type, 1 to 3; 0 for the smallest that holds every address
    const char* line_end = "\n";  // after every record: the one place it is chosen
};

// The bytes of the address of each type, S0 to S9: none for S4, whose
// layout no record has.
inline constexpr std::size_t SREC_ADDRESS_BYTES[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

// The address bytes of data type `type` (1 to 3), and of its start record.
inline constexpr unsigned SrecAddressBytes(unsigned type) { return static_cast<unsigned>(SREC_ADDRESS_BYTES[type]); }

// The most data bytes a record of data type `type` holds: 252, 251 or 250.
inline constexpr unsigned SrecMaxData(unsigned type) { return 255 - SrecAddressBytes(type) - 1; }

// The highest address of data type `type`: 0xFFFF, 0xFFFFFF or 0xFFFFFFFF.
inline constexpr std::uint64_t SrecHighestAddress(unsigned type) {
    return (std::uint64_t{1} << (8 * SrecAddressBytes(type))) - 1;
}

// The smallest data type whose addresses hold `address`: 1, 2 or 3.
inline constexpr unsigned SrecTypeFor(std::uint64_t address) {
    return address <= SrecHighestAddress(1) ? 1 : address <= SrecHighestAddress(2) ? 2 : 3;
}

// The type of the record that counts `records` data records: 5 (16 bits)
// up to 0xFFFF, 6 (24 bits) up to 0xFFFFFF; 0 past that, which no count
// record holds, and the output then has none.
inline constexpr unsigned SrecCountType(std::uint64_t records) {
    return records <= 0xFFFF ? 5 : records <= 0xFFFFFF ? 6 : 0;
}

#endif
