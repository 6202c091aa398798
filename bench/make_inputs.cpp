// Writes the benchmark's inputs into a folder:
//   image16.hex   a full 64 KiB image in 16-byte records
//   image255.hex  the same image in 255-byte records
//   image16_changed.hex  image16.hex with the bytes of its last record
//                 inverted: outputs of the same sizes that differ at their end
//   large.hex     image16.hex's records repeated up to the given size
//   large32.hex   the same image in 32-byte records, repeated up to that size
//   large.srec    the same records as S-records (S1), then an S9 record
//   two_regions.hex  16 bytes at address 0 and 16 at 60 MiB (0x03C00000,
//                 under a type 04 record): a 60 MiB image of two records
//   prefix.hex    image16.hex's records 12 times over: 2.1 MiB
//   trailing.hex  prefix.hex followed by text without a record mark, four
//                 fifths of the large size: a build log pasted behind it
//   colonless.hex NUL bytes of the large size (a sparse file), then the
//                 end-of-file record: a long stretch without a mark
//   sparse.hex    one data byte at the start of every 4 KiB over the whole
//                 32-bit address space, under a type 04 record for each
//                 64 KiB: 1,048,576 one-byte records, about 15.7 MB
//   pieces/NNNN.hex  image16.hex's records as 1,024 inputs of 64 bytes each
//   over_first.hex   16 bytes over the first piece's first 16, inverted
// Usage: make_inputs FOLDER LARGE-MIB
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "hexrecord/hexrecord.h"

namespace {

constexpr unsigned IMAGE = 0x10000;

struct Image {
    std::uint8_t bytes[IMAGE];
};

void MakeImage(Image* image) {
    std::uint32_t state = 2463534242u;  // xorshift: varied bytes, the same every run
    for (std::uint8_t& byte : image->bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state);
    }
}

// Writes the image as records of `size` bytes, `repeat` times over; returns false on failure.
bool WriteImage(const std::string& path, const Image& image, unsigned size, unsigned long repeat) {
    auto record = std::make_unique<HexRecord>();
    if (HexRecordOpenWrite(record.get(), path.c_str()) != 0) return false;
    for (unsigned long round = 0; round < repeat; ++round) {
        for (unsigned address = 0; address < IMAGE; address += size) {
            const unsigned length = IMAGE - address < size ? IMAGE - address : size;
            record->length = static_cast<std::uint8_t>(length);
            record->address = static_cast<std::uint16_t>(address);
            record->type = HEX_RECORD_DATA;
            for (unsigned i = 0; i < length; ++i) record->data[i] = image.bytes[address + i];
            HexRecordWrite(record.get());
        }
    }
    HexRecordWriteEnd(record.get());
    return HexRecordClose(record.get()) == 0;
}

// Writes the image as S1 records of 16 bytes, `repeat` times over, then the
// start record S9; returns false on failure.
bool WriteSRecords(const std::string& path, const Image& image, unsigned long repeat) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    char line[64];
    for (unsigned long round = 0; round < repeat; ++round) {
        for (unsigned address = 0; address < IMAGE; address += 16) {
            unsigned sum = 19 + (address >> 8) + (address & 0xFF);
            int at = std::snprintf(line, sizeof line, "S113%04X", address);
            for (unsigned i = 0; i < 16; ++i) {
                sum += image.bytes[address + i];
                at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "%02X", image.bytes[address + i]);
            }
            std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "%02X\n", ~sum & 0xFFu);
            std::fputs(line, file);
        }
    }
    std::fputs("S9030000FC\n", file);
    return std::fclose(file) == 0;
}

// Writes 16 image bytes at address 0 and the next 16 at TWO_REGIONS_HIGH,
// which a type 04 record reaches; returns false on failure.
constexpr std::uint32_t TWO_REGIONS_HIGH = 0x03C00000;

bool WriteTwoRegions(const std::string& path, const Image& image) {
    auto record = std::make_unique<HexRecord>();
    if (HexRecordOpenWrite(record.get(), path.c_str()) != 0) return false;
    const auto data = [&](unsigned from) {
        record->length = 16;
        record->address = 0;
        record->type = HEX_RECORD_DATA;
        for (unsigned i = 0; i < 16; ++i) record->data[i] = image.bytes[from + i];
        HexRecordWrite(record.get());
    };
    data(0);
    record->length = 2;
    record->address = 0;
    record->type = HEX_RECORD_EXTENDED_LINEAR_ADDRESS;
    record->data[0] = static_cast<std::uint8_t>(TWO_REGIONS_HIGH >> 24);
    record->data[1] = static_cast<std::uint8_t>(TWO_REGIONS_HIGH >> 16);
    HexRecordWrite(record.get());
    data(16);
    HexRecordWriteEnd(record.get());
    return HexRecordClose(record.get()) == 0;
}

// Writes one image byte at every SPARSE_STEP-th address of the 32-bit space,
// each 64 KiB under its own type 04 record; returns false on failure.
constexpr std::uint32_t SPARSE_STEP = 4096;

bool WriteSparse(const std::string& path, const Image& image) {
    auto record = std::make_unique<HexRecord>();
    if (HexRecordOpenWrite(record.get(), path.c_str()) != 0) return false;
    for (std::uint32_t window = 0; window < 0x10000; ++window) {
        record->length = 2;
        record->address = 0;
        record->type = HEX_RECORD_EXTENDED_LINEAR_ADDRESS;
        record->data[0] = static_cast<std::uint8_t>(window >> 8);
        record->data[1] = static_cast<std::uint8_t>(window);
        HexRecordWrite(record.get());
        for (std::uint32_t offset = 0; offset < 0x10000; offset += SPARSE_STEP) {
            record->length = 1;
            record->address = static_cast<std::uint16_t>(offset);
            record->type = HEX_RECORD_DATA;
            record->data[0] = image.bytes[(window + offset) % IMAGE];
            HexRecordWrite(record.get());
        }
    }
    HexRecordWriteEnd(record.get());
    return HexRecordClose(record.get()) == 0;
}

// Writes `count` bytes of the image from `from` on, as 16-byte records; returns false on failure.
bool WritePart(const std::string& path, const Image& image, unsigned from, unsigned count, bool inverted) {
    auto record = std::make_unique<HexRecord>();
    if (HexRecordOpenWrite(record.get(), path.c_str()) != 0) return false;
    for (unsigned address = from; address < from + count; address += 16) {
        record->length = 16;
        record->address = static_cast<std::uint16_t>(address);
        record->type = HEX_RECORD_DATA;
        for (unsigned i = 0; i < 16; ++i)
            record->data[i] = static_cast<std::uint8_t>(inverted ? ~image.bytes[address + i] : image.bytes[address + i]);
        HexRecordWrite(record.get());
    }
    HexRecordWriteEnd(record.get());
    return HexRecordClose(record.get()) == 0;
}

// The image in PIECES inputs of its own, in the folder "pieces"; returns false on failure.
constexpr unsigned PIECES = 1024;

bool WritePieces(const std::string& folder, const Image& image) {
    const std::string pieces = folder + "/pieces";
    if (std::system(("mkdir -p '" + pieces + "'").c_str()) != 0) return false;
    for (unsigned n = 0; n < PIECES; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "/%04u.hex", n);
        if (!WritePart(pieces + name, image, n * (IMAGE / PIECES), IMAGE / PIECES, false)) return false;
    }
    return true;
}

// Appends `bytes` bytes of text without a record mark to the file.
bool AppendText(const std::string& path, unsigned long long bytes) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) return false;
    const std::string line = "; build log, a line without a record mark, pasted behind the end of the file\n";
    for (unsigned long long done = 0; done < bytes; done += line.size())
        std::fwrite(line.data(), 1, static_cast<std::size_t>(std::min<unsigned long long>(line.size(), bytes - done)), file);
    return std::fclose(file) == 0;
}

// `bytes` NUL bytes, left to the file system as a hole, then the end-of-file record.
bool WriteColonless(const std::string& path, unsigned long long bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool placed = std::fseek(file, static_cast<long>(bytes), SEEK_SET) == 0 && std::fputs(":00000001FF\n", file) >= 0;
    return std::fclose(file) == 0 && placed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("Usage: make_inputs FOLDER LARGE-MIB\n", stderr);
        return 2;
    }
    const std::string folder = argv[1];
    const unsigned long large_mib = std::strtoul(argv[2], nullptr, 10);
    auto image = std::make_unique<Image>();
    MakeImage(image.get());
    // One round of 16-byte records is 4096 lines of 44 bytes: 180,224 bytes.
    const unsigned long rounds = (large_mib * 1024 * 1024 + 180223) / 180224;
    // One round of 32-byte records is 2048 lines of 76 bytes: 155,648 bytes.
    const unsigned long rounds32 = (large_mib * 1024 * 1024 + 155647) / 155648;
    auto changed = std::make_unique<Image>(*image);
    for (unsigned i = IMAGE - 16; i < IMAGE; ++i) changed->bytes[i] = static_cast<std::uint8_t>(~changed->bytes[i]);
    const bool written = WriteImage(folder + "/image16.hex", *image, 16, 1) &&
                         WriteImage(folder + "/image16_changed.hex", *changed, 16, 1) &&
                         WriteImage(folder + "/image255.hex", *image, 255, 1) &&
                         WriteImage(folder + "/large.hex", *image, 16, rounds) &&
                         WriteImage(folder + "/large32.hex", *image, 32, rounds32) &&
                         WriteSRecords(folder + "/large.srec", *image, rounds) &&
                         WriteTwoRegions(folder + "/two_regions.hex", *image) &&
                         WriteImage(folder + "/prefix.hex", *image, 16, 12) &&
                         WriteImage(folder + "/trailing.hex", *image, 16, 12) &&
                         AppendText(folder + "/trailing.hex", large_mib * 1024 * 1024 / 5 * 4) &&
                         WriteColonless(folder + "/colonless.hex", large_mib * 1024 * 1024) &&
                         WriteSparse(folder + "/sparse.hex", *image) && WritePieces(folder, *image) &&
                         WritePart(folder + "/over_first.hex", *image, 0, 16, true);
    if (!written) {
        std::perror("make_inputs");
        return 1;
    }
    return 0;
}
