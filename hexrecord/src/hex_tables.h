// Lookup tables for the hexadecimal text of Intel HEX records, built at
// compile time. Each has 256 entries so that every byte value indexes it.
#ifndef HEXRECORD_HEX_TABLES_H
#define HEXRECORD_HEX_TABLES_H

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace hexrecord_tables {

inline constexpr std::int8_t NOT_A_DIGIT = -1;

// Value of a hexadecimal digit of either case, NOT_A_DIGIT for any other byte.
inline constexpr std::array<std::int8_t, 256> DIGIT_VALUE = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(NOT_A_DIGIT);
    for (int i = 0; i < 10; ++i) table[static_cast<unsigned>('0' + i)] = static_cast<std::int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        table[static_cast<unsigned>('A' + i)] = static_cast<std::int8_t>(10 + i);
        table[static_cast<unsigned>('a' + i)] = static_cast<std::int8_t>(10 + i);
    }
    return table;
}();

// Value of two hexadecimal digits, indexed by the first digit plus 256 times
// the second, as a little-endian 16-bit load of the two bytes gives them; any
// pair that is not two digits has PAIR_INVALID set. 128 KiB, of which only
// the rows of the 22 digit characters are ever touched in valid input.
inline constexpr std::uint16_t PAIR_INVALID = 0x100;
inline constexpr std::array<std::uint16_t, 65536> PAIR_VALUE = [] {
    // Few steps per entry: compilers bound the work of a constant expression.
    std::array<std::uint16_t, 65536> table{};
    table.fill(PAIR_INVALID);
    constexpr const char* digits = "0123456789ABCDEFabcdef";
    for (const char* first = digits; *first != '\0'; ++first) {
        for (const char* second = digits; *second != '\0'; ++second) {
            const unsigned high = static_cast<unsigned>(DIGIT_VALUE[static_cast<unsigned char>(*first)]);
            const unsigned low = static_cast<unsigned>(DIGIT_VALUE[static_cast<unsigned char>(*second)]);
            table[static_cast<unsigned char>(*first) | static_cast<unsigned>(static_cast<unsigned char>(*second)) << 8] =
                static_cast<std::uint16_t>(high << 4 | low);
        }
    }
    return table;
}();

// Two bytes as the index of PAIR_VALUE: the first plus 256 times the second.
inline std::uint16_t LoadPair(const unsigned char* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint16_t pair;
        std::memcpy(&pair, p, 2);
        return pair;
    } else {
        return static_cast<std::uint16_t>(p[0] | p[1] << 8);
    }
}

// The white space a field may be preceded by: blank, tab, the line ends,
// vertical tab and form feed.
inline constexpr std::array<bool, 256> IS_SPACE = [] {
    std::array<bool, 256> table{};
    for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

// The two upper-case digits of every byte value.
inline constexpr std::array<std::array<char, 2>, 256> BYTE_DIGITS = [] {
    constexpr const char* digits = "0123456789ABCDEF";
    std::array<std::array<char, 2>, 256> table{};
    for (unsigned i = 0; i < 256; ++i) table[i] = {digits[i >> 4], digits[i & 0xF]};
    return table;
}();

}  // namespace hexrecord_tables

#endif
