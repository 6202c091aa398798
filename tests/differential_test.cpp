// kestrin against srec_cat, run as a black box on the same files: the image in
// out.bin must equal srec_cat's image with 0xFF fill from address 0, and
// srec_cat must read the same image back from out.hex.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "hexrecord/hexrecord.h"
#include "memory_image.h"
#include "run_command.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string SREC_CAT = KESTRIN_SREC_CAT;

// srec_cat's image of `input`'s data under `base`, from address 0 to `length`, 0xFF in gaps.
std::string SrecCatImage(const CommandFolder& folder, const fs::path& input, std::uint32_t base, std::uint32_t length) {
    const fs::path output = folder.work() / "srec_cat.bin";
    char window[96];
    std::snprintf(window, sizeof window, "-crop 0x%llX 0x%llX -offset -0x%llX -fill 0xFF 0 0x%llX",
                  static_cast<unsigned long long>(base), base + 0x10000ull, static_cast<unsigned long long>(base),
                  static_cast<unsigned long long>(length));
    // Later bytes win where records overlap, as in kestrin.
    const std::string command = "'" + SREC_CAT + "' -contradictory-bytes=warning '" + input.string() + "' -intel " +
                                window + " -o '" + output.string() + "' -binary 2>/dev/null";
    if (std::system(command.c_str()) != 0) return "srec_cat failed: " + command;
    return ReadFile(output);
}

// The data base and image length that the record rules give for a file.
struct Window {
    std::uint32_t data_base;
    std::uint32_t length;
};

Window WindowOf(const fs::path& path) {
    auto record = std::make_unique<HexRecord>();
    MemoryImage image;
    ImageStart(&image, ImageSettings{});
    if (HexRecordOpenRead(record.get(), path.string().c_str()) == 0) {
        while (HexRecordRead(record.get()) > 0 && ImageAccept(&image, record.get()) == IMAGE_FAULT_NONE) {
        }
        HexRecordClose(record.get());
    }
    return {image.data_base, static_cast<std::uint32_t>(image.highest_end)};
}

class Differential : public testing::Test {
protected:
    void SetUp() override {
        if (SREC_CAT.empty()) GTEST_SKIP() << "srec_cat is not installed (Debian package srecord)";
    }
};

// Random valid files: data records of 1 to 255 bytes anywhere in the 64 KiB
// space, with gaps and overlaps in any order, some under an explicit base.
TEST_F(Differential, RandomFilesGiveSrecCatsImage) {
    std::mt19937 engine(2026);
    const auto random = [&engine](unsigned below) { return static_cast<unsigned>(engine() % below); };
    for (int trial = 0; trial < 150; ++trial) {
        CommandFolder folder;
        const fs::path input = folder.work() / "in.hex";
        {
            auto record = std::make_unique<HexRecord>();
            ASSERT_EQ(HexRecordOpenWrite(record.get(), input.string().c_str()), 0);
            if (random(3) == 0) {
                record->length = 2;
                record->address = 0;
                record->type = HEX_RECORD_EXTENDED_LINEAR_ADDRESS;
                record->data[0] = static_cast<std::uint8_t>(random(256));
                record->data[1] = static_cast<std::uint8_t>(random(256));
                HexRecordWrite(record.get());
            }
            const unsigned count = 1 + random(40);
            // Small files crowd a few hundred bytes, so records overlap; large ones spread out.
            const unsigned span = random(2) == 0 ? 0x400 : 0x10000;
            for (unsigned n = 0; n < count; ++n) {
                const unsigned length = 1 + random(255);
                const unsigned room = span > length ? span - length : 1;
                record->length = static_cast<std::uint8_t>(length);
                record->address = static_cast<std::uint16_t>(random(room + 1));
                record->type = HEX_RECORD_DATA;
                for (unsigned i = 0; i < length; ++i) record->data[i] = static_cast<std::uint8_t>(random(256));
                HexRecordWrite(record.get());
            }
            HexRecordWriteEnd(record.get());
            ASSERT_EQ(HexRecordClose(record.get()), 0);
        }
        const CommandRun run = folder.Run({"in.hex"});
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_TRUE(run.out_bin);
        const Window image = WindowOf(input);
        ASSERT_EQ(run.out_bin->size(), image.length);
        EXPECT_EQ(*run.out_bin, SrecCatImage(folder, input, image.data_base, image.length)) << "trial " << trial;
        EXPECT_EQ(*run.out_bin, SrecCatImage(folder, folder.work() / "out.hex", image.data_base, image.length))
            << "out.hex read back, trial " << trial;
    }
}

// The real firmware files named by KESTRIN_CORPUS: every file the command
// accepts gives srec_cat's image of the same 64 KiB window.
TEST_F(Differential, CorpusFilesGiveSrecCatsImage) {
    const char* corpus = std::getenv("KESTRIN_CORPUS");
    if (corpus == nullptr || !fs::is_directory(corpus))
        GTEST_SKIP() << "set KESTRIN_CORPUS to a folder of HEX files to compare them";
    int compared = 0;
    int refused = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".hex" && extension != ".ihx") continue;
        CommandFolder folder;
        const CommandRun run = folder.Run({entry.path().string()});
        ASSERT_TRUE(run.status == 0 || run.status == 1) << entry.path();
        ASSERT_EQ(run.out.empty(), run.status == 0) << entry.path();
        if (run.status != 0) {
            ++refused;
            continue;
        }
        const Window image = WindowOf(entry.path());
        ASSERT_TRUE(run.out_bin) << entry.path();
        if (image.length != 0) {
            EXPECT_EQ(*run.out_bin, SrecCatImage(folder, entry.path(), image.data_base, image.length)) << entry.path();
        } else {
            EXPECT_EQ(*run.out_bin, "") << entry.path();
        }
        ++compared;
    }
    std::printf("corpus %s: %d files compared with srec_cat, %d refused as bad\n", corpus, compared, refused);
    EXPECT_GT(compared, 0);
}

}  // namespace
