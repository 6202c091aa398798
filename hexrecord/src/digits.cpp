/*
 * Decodes digit pairs through the active level, giving the sum of the bytes, or -1 for NOT_DIGITS.
 */
#include "decode.h"
#include "hexrecord/hexrecord.h"

int HexRecordDecodeDigits(const char* digits, std::size_t count, std::uint8_t* bytes) {
    const int sum = hexrecord_decode::Active().decode_pairs(reinterpret_cast<const unsigned char*>(digits), count, bytes);
    return sum == hexrecord_decode::NOT_DIGITS ? -1 : sum;
}
