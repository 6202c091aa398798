// The cost of a stamp: each kind of --crc over a 64 MiB image on one core,
// every page held (the worst case: no gap is fill), and over one that is
// all fill but for a page at each end. Prints the best of five runs of
// each, in seconds and MiB per second.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>

#include "image/memory_image.h"
#include "image/stamp.h"

namespace {

constexpr std::uint64_t BASE = 0x08000000;
constexpr std::uint64_t SIZE = std::uint64_t{64} << 20;

constexpr StampKind KINDS[] = {StampKind::CRC32, StampKind::STM32, StampKind::CRC16, StampKind::SUM32};

// An image of SIZE bytes from BASE: random data in every page, or in the first and last only.
void FillImage(MemoryImage* image, bool full) {
    ImageSettings settings;
    settings.extended = true;
    ImageStart(image, settings);
    std::mt19937 engine(64);
    std::uint8_t data[255];
    std::uint32_t upper = 0x10000;
    for (std::uint64_t at = BASE; at < BASE + SIZE;) {
        if (at >> 16 != upper) {
            upper = static_cast<std::uint32_t>(at >> 16);
            const std::uint8_t value[2] = {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)};
            ImageAccept(image, {HEX_RECORD_EXTENDED_LINEAR_ADDRESS, 2, 0, value, 0});
        }
        const auto length = static_cast<std::uint8_t>(std::min<std::uint64_t>(240, 0x10000 - (at & 0xFFFF)));
        for (std::uint8_t n = 0; n < length; ++n) data[n] = static_cast<std::uint8_t>(engine());
        ImageAccept(image, {HEX_RECORD_DATA, length, static_cast<std::uint16_t>(at), data, 0});
        at += length;
        const std::uint64_t last_page = BASE + SIZE - IMAGE_PAGE_SIZE;
        if (!full && at >= BASE + IMAGE_PAGE_SIZE && at < last_page) at = last_page;
    }
}

void Measure(const char* what, const MemoryImage& image) {
    const ImageRange range{BASE, BASE + SIZE};
    for (const StampKind kind : KINDS) {
        double best = 1e9;
        std::uint32_t value = 0;
        for (int run = 0; run < 5; ++run) {
            const auto start = std::chrono::steady_clock::now();
            value = StampValue(kind, image, range);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            best = std::min(best, took.count());
        }
        std::printf("%-10s %-6s %.4f s  %6.0f MiB/s  (value 0x%08X)\n", what, StampKindName(kind), best,
                    static_cast<double>(SIZE >> 20) / best, static_cast<unsigned>(value));
    }
}

}  // namespace

int main() {
    const auto image = std::make_unique<MemoryImage>();
    FillImage(image.get(), true);
    Measure("full", *image);
    FillImage(image.get(), false);
    Measure("fill", *image);
    return 0;
}
