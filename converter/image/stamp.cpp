#include "image/stamp.h"

#include <algorithm>
#include <array>
#include <memory>

#include "records/made_records.h"
#include "records/record_bytes.h"

namespace {

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

// The tables of a reflected CRC-32 (zlib's, 0xEDB88320) for eight bytes at
// a time: TABLES[0] is the byte-wise table; TABLES[k][n] is the CRC of byte
// n followed by k zero bytes.
constexpr Tables ReflectedTables(std::uint32_t polynomial) {
    Tables tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t crc = n;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ polynomial : crc >> 1;
        tables[0][n] = crc;
    }
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::size_t n = 0; n < 256; ++n)
            tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFF];
    }
    return tables;
}

// The same for a CRC that is not reflected, its bits taken from the top:
// a CRC narrower than 32 bits (CRC-16) runs in the top bits, its
// polynomial shifted up to them, the bits below staying 0.
constexpr Tables DirectTables(std::uint32_t polynomial) {
    Tables tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t crc = n << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ polynomial : crc << 1;
        tables[0][n] = crc;
    }
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::size_t n = 0; n < 256; ++n)
            tables[k][n] = (tables[k - 1][n] << 8) ^ tables[0][tables[k - 1][n] >> 24];
    }
    return tables;
}

constexpr auto ZLIB = ReflectedTables(0xEDB88320u);
constexpr auto STM32 = DirectTables(0x04C11DB7u);
constexpr auto XMODEM = DirectTables(0x1021u << 16);

// Four bytes as a little-endian or a big-endian value, whatever the machine's order.
inline std::uint32_t Load32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

inline std::uint32_t Load32Big(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 |
           std::uint32_t{bytes[3]};
}

// Eight bytes through the tables of a CRC that is not reflected, `first`
// and `second` being the bits in the order they enter.
inline std::uint32_t DirectEight(const Tables& t, std::uint32_t crc, std::uint32_t first, std::uint32_t second) {
    const std::uint32_t x = crc ^ first;
    return t[7][x >> 24] ^ t[6][(x >> 16) & 0xFF] ^ t[5][(x >> 8) & 0xFF] ^ t[4][x & 0xFF] ^ t[3][second >> 24] ^
           t[2][(second >> 16) & 0xFF] ^ t[1][(second >> 8) & 0xFF] ^ t[0][second & 0xFF];
}

inline std::uint32_t DirectByte(const Tables& t, std::uint32_t crc, std::uint8_t byte) {
    return (crc << 8) ^ t[0][(crc >> 24) ^ byte];
}

// The STM32 unit takes 32-bit words, each read little-endian and fed from
// its top bit: the bytes of a word enter last first. `size` is a multiple of 4.
std::uint32_t Stm32(std::uint32_t crc, const std::uint8_t* bytes, std::size_t size) {
    for (; size >= 8; size -= 8, bytes += 8) crc = DirectEight(STM32, crc, Load32(bytes), Load32(bytes + 4));
    if (size == 4) {
        for (int k = 3; k >= 0; --k) crc = DirectByte(STM32, crc, bytes[k]);
    }
    return crc;
}

// CRC-16/XMODEM in the top 16 bits of `crc`.
std::uint32_t Xmodem(std::uint32_t crc, const std::uint8_t* bytes, std::size_t size) {
    for (; size >= 8; size -= 8, bytes += 8) crc = DirectEight(XMODEM, crc, Load32Big(bytes), Load32Big(bytes + 4));
    for (; size > 0; --size, ++bytes) crc = DirectByte(XMODEM, crc, *bytes);
    return crc;
}

std::uint32_t Sum32(std::uint32_t sum, const std::uint8_t* bytes, std::size_t size) {
    for (std::size_t n = 0; n < size; ++n) sum += bytes[n];
    return sum;
}

// A kind's running value: its start, a piece at a time, its end.
std::uint32_t Initial(StampKind kind) {
    return kind == StampKind::STM32 || kind == StampKind::STM32_BE ? 0xFFFFFFFFu : 0;
}

std::uint32_t Feed(StampKind kind, std::uint32_t value, const std::uint8_t* bytes, std::size_t size) {
    switch (kind) {
        case StampKind::CRC32:
        case StampKind::CRC32_BE: return Crc32(value, bytes, size);
        case StampKind::STM32:
        case StampKind::STM32_BE: return Stm32(value, bytes, size);
        case StampKind::CRC16:
        case StampKind::CRC16_LE: return Xmodem(value, bytes, size);
        case StampKind::SUM32:
        case StampKind::SUM32_BE: break;
    }
    return Sum32(value, bytes, size);
}

std::uint32_t Final(StampKind kind, std::uint32_t value) {
    return kind == StampKind::CRC16 || kind == StampKind::CRC16_LE ? value >> 16 : value;
}

bool BigEndian(StampKind kind) {
    return kind == StampKind::CRC32_BE || kind == StampKind::STM32_BE || kind == StampKind::CRC16 ||
           kind == StampKind::SUM32_BE;
}

struct KindName {
    StampKind kind;
    const char* name;
};

constexpr KindName KIND_NAMES[] = {
    {StampKind::CRC32, "crc32"}, {StampKind::CRC32_BE, "crc32-be"}, {StampKind::STM32, "stm32"},
    {StampKind::STM32_BE, "stm32-be"}, {StampKind::CRC16, "crc16"}, {StampKind::CRC16_LE, "crc16-le"},
    {StampKind::SUM32, "sum32"}, {StampKind::SUM32_BE, "sum32-be"},
};

// The image is read in pieces of this size, a multiple of every kind's unit.
constexpr std::size_t PIECE = 64 * 1024;

}  // namespace

const char* const STAMP_KIND_NAMES = "crc32, crc32-be, stm32, stm32-be, crc16, crc16-le, sum32 or sum32-be";

const char* StampKindName(StampKind kind) {
    for (const KindName& named : KIND_NAMES) {
        if (named.kind == kind) return named.name;
    }
    return "";
}

std::optional<StampKind> StampKindNamed(std::string_view name) {
    for (const KindName& named : KIND_NAMES) {
        if (name == named.name) return named.kind;
    }
    return std::nullopt;
}

std::size_t StampWidth(StampKind kind) { return kind == StampKind::CRC16 || kind == StampKind::CRC16_LE ? 2 : 4; }

std::size_t StampUnit(StampKind kind) { return kind == StampKind::STM32 || kind == StampKind::STM32_BE ? 4 : 1; }

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    crc = ~crc;
    for (; size >= 8; size -= 8, bytes += 8) {
        const std::uint32_t low = crc ^ Load32(bytes);
        const std::uint32_t high = Load32(bytes + 4);
        crc = ZLIB[7][low & 0xFF] ^ ZLIB[6][(low >> 8) & 0xFF] ^ ZLIB[5][(low >> 16) & 0xFF] ^ ZLIB[4][low >> 24] ^
              ZLIB[3][high & 0xFF] ^ ZLIB[2][(high >> 8) & 0xFF] ^ ZLIB[1][(high >> 16) & 0xFF] ^ ZLIB[0][high >> 24];
    }
    for (; size > 0; --size, ++bytes) crc = ZLIB[0][(crc ^ *bytes) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::uint32_t StampValueOf(StampKind kind, const std::uint8_t* bytes, std::size_t size) {
    return Final(kind, Feed(kind, Initial(kind), bytes, size));
}

std::uint32_t StampValue(StampKind kind, const MemoryImage& image, ImageRange range) {
    const auto piece = std::make_unique<std::uint8_t[]>(PIECE);
    std::uint32_t value = Initial(kind);
    for (std::uint64_t at = range.start; at < range.end;) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, range.end - at));
        ImageCopy(image, at, count, piece.get());
        value = Feed(kind, value, piece.get(), count);
        at += count;
    }
    return Final(kind, value);
}

void StampBytes(const Stamp& stamp, std::uint8_t* bytes) {
    const std::size_t width = StampWidth(stamp.kind);
    for (std::size_t n = 0; n < width; ++n) {
        const std::size_t shift = 8 * (BigEndian(stamp.kind) ? width - 1 - n : n);
        bytes[n] = static_cast<std::uint8_t>(stamp.value >> shift);
    }
}

bool StampImage(MemoryImage* image, const Stamp& stamp) {
    std::uint8_t bytes[4];
    StampBytes(stamp, bytes);
    return ImageOverwrite(image, stamp.address, bytes, StampWidth(stamp.kind));
}

void StampRecords(const Stamp& stamp, MemoryImage* image, HexRecord* output) {
    std::uint8_t bytes[4];
    StampBytes(stamp, bytes);
    BytesRecords(stamp.address, bytes, StampWidth(stamp.kind), image, output);
}

void BytesRecords(std::uint64_t address, const std::uint8_t* given, std::size_t count, MemoryImage* image,
                  HexRecord* output) {
    // A record's room: the copy of a record's bytes may move them in blocks of 16.
    std::uint8_t bytes[HEX_RECORD_MAX_DATA] = {};
    std::copy(given, given + count, bytes);
    HexRecord made;
    if (!image->settings.extended) {
        // Any base reads the window's offsets alike, but all data must lie under one.
        const std::uint32_t base = image->has_data ? image->data_base : image->base;
        if (image->base != base) {
            const bool linear = base % 0x10000 == 0;
            SetExtendedLinearAddress(&made, linear ? base >> 16 : base >> 4);
            if (!linear) made.type = HEX_RECORD_EXTENDED_SEGMENT_ADDRESS;
            WriteCopy(output, FieldsOf(made));
            image->base = base;
            image->segmented = !linear;
        }
        WriteCopy(output, {HEX_RECORD_DATA, static_cast<std::uint8_t>(count), static_cast<std::uint16_t>(address),
                           bytes, 0});
        return;
    }
    // No extended linear address is in force under a segment base.
    std::uint32_t upper = image->segmented ? 0x10000 : image->base >> 16;
    for (std::size_t done = 0; done < count;) {
        const std::size_t length = MakeRecordAt(&made, &upper, address + done, count - done, count);
        CopyRecordBytes(made.data, bytes + done, length);
        WriteCopy(output, FieldsOf(made));
        done += length;
    }
    image->base = upper << 16;
    image->segmented = false;
}
