/*
 * Formats 64-bit values as message text, never rounding: a size gets a unit only where it divides
 * exactly.
 */
#include "text/numbers.h"

#include <cstdio>

std::string HexText(std::uint64_t value, int digits) {
    // Holds "0x", up to 21 digits and the NUL; a wider `digits` would be cut short.
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string SizeText(std::uint64_t bytes) {
    constexpr struct {
        unsigned shift;
        const char* unit;
    } UNITS[] = {{30, "GiB"}, {20, "MiB"}, {10, "KiB"}};
    // Largest first, so 1048576 gives "1 MiB", not "1024 KiB"; 1536 stays in bytes.
    for (const auto& unit : UNITS) {
        const std::uint64_t size = std::uint64_t{1} << unit.shift;
        // Zero divides by every unit, and would otherwise read "0 GiB".
        if (bytes != 0 && bytes % size == 0) return std::to_string(bytes / size) + " " + unit.unit;
    }
    return ByteCount(bytes);
}

std::string ByteCount(std::uint64_t bytes) { return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes"); }
