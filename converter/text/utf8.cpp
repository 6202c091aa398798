/*
 * Sizes a sequence by its lead byte, then decodes it whole, since only the code point shows some
 * invalid forms.
 */
#include "text/utf8.h"

#include <cstdint>

std::size_t Utf8Length(const std::string& text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    std::uint32_t lowest = 0;  // the smallest code point of that length: longer forms are not UTF-8
    if (lead >= 0xC2 && lead < 0xE0) {
        length = 2;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        length = 4;
        lowest = 0x10000;
    }
    // Lead bytes 80 to C1 and F5 up leave length 0; the bounds test must precede the loop's reads.
    if (length == 0 || at + length > text.size()) return 0;
    // The lead's payload bits: for length 3 the mask is 0x0F, so E2 gives 2.
    std::uint32_t code = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        code = code << 6 | (next & 0x3Fu);
    }
    const bool surrogate = code >= 0xD800 && code < 0xE000;
    // E0 80 80 decodes to 0, below 0x800, and is refused.
    return code >= lowest && code <= 0x10FFFF && !surrogate ? length : 0;
}
