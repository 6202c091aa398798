// kestrin against srec_cat, run as a black box on the same files: the image in
// out.bin must equal srec_cat's image of the same range with the same fill,
// and srec_cat must read the same image back from out.hex. The default mode
// is compared from address 0; --extended over the whole address space.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "hexrecord/hexrecord.h"
#include "image/memory_image.h"
#include "run_command.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string SREC_CAT = KESTRIN_SREC_CAT;

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The binary image that srec_cat writes for `arguments`, its inputs and
// filters. Later bytes win where records overlap, as in kestrin.
std::string SrecCatBinary(const CommandFolder& folder, const std::string& arguments) {
    const fs::path output = folder.work() / "srec_cat.bin";
    const std::string command = "'" + SREC_CAT + "' -contradictory-bytes=warning " + arguments + " -o " +
                                Quoted(output) + " -binary 2>/dev/null";
    if (std::system(command.c_str()) != 0) return "srec_cat failed: " + command;
    return ReadFile(output);
}

// srec_cat's image of `input`'s data in [from, to), moved down by `from`,
// from address 0 to `length`, `fill` in gaps.
std::string SrecCatImage(const CommandFolder& folder, const fs::path& input, std::uint64_t from, std::uint64_t to,
                         std::uint64_t length, std::uint8_t fill = IMAGE_DEFAULT_FILL) {
    return SrecCatBinary(folder, Quoted(input) + " -intel -crop " + Hex(from) + " " + Hex(to) + " -offset -" +
                                     Hex(from) + " -fill " + Hex(fill) + " 0 " + Hex(length));
}

// srec_cat's image of all of `input`'s data under the extended address
// records, from the lowest data address it finds to the highest.
std::string SrecCatWholeImage(const CommandFolder& folder, const fs::path& input, std::uint8_t fill) {
    const std::string in = Quoted(input) + " -intel";
    return SrecCatBinary(folder,
                         "'(' " + in + " -fill " + Hex(fill) + " -over " + in + " ')' -offset - -minimum-addr " + in);
}

// Whether srec_cat reads the whole file without an error.
bool SrecCatAccepts(const CommandFolder& folder, const fs::path& input) {
    const std::string command = "'" + SREC_CAT + "' -contradictory-bytes=warning " + Quoted(input) + " -intel -o " +
                                Quoted(folder.work() / "srec_cat.hex") + " -intel 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// out.bin of the run must be srec_cat's image of `input`, and of the run's
// out.hex read back: of `range` when one is given, else of all the data.
void ExpectSrecCatImage(const CommandFolder& folder, const CommandRun& run, const fs::path& input,
                        std::optional<ImageRange> range, std::uint8_t fill) {
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(run.out_bin);
    for (const fs::path& read : {input, folder.work() / "out.hex"}) {
        SCOPED_TRACE("srec_cat reads " + read.filename().string());
        if (range) {
            EXPECT_EQ(*run.out_bin,
                      SrecCatImage(folder, read, range->start, range->end, range->end - range->start, fill));
        } else {
            EXPECT_EQ(*run.out_bin, SrecCatWholeImage(folder, read, fill));
        }
    }
}

// Reads the file's records into the image, up to the first one it refuses.
void LoadImage(MemoryImage* image, const fs::path& path, const ImageSettings& settings) {
    auto record = std::make_unique<HexRecord>();
    ImageStart(image, settings);
    if (HexRecordOpenRead(record.get(), path.string().c_str()) == 0) {
        while (HexRecordRead(record.get()) > 0 && ImageAccept(image, FieldsOf(*record)) == IMAGE_FAULT_NONE) {
        }
        HexRecordClose(record.get());
    }
}

// The data base and image length that the record rules give for a file.
struct Window {
    std::uint32_t data_base;
    std::uint32_t length;
};

Window WindowOf(const fs::path& path) {
    MemoryImage image;
    LoadImage(&image, path, ImageSettings{});
    return {image.data_base, static_cast<std::uint32_t>(image.highest_end)};
}

// The largest span of a pair of files that are merged: 16 MiB, so that the
// comparison stays quick.
constexpr std::uint64_t DEFAULT_MAX_SIZE_FOR_PAIRS = 16 << 20;

// Where 1 MiB or more lies empty, the data falls into separate regions.
constexpr std::uint64_t REGION_GAP = 1 << 20;

// The regions of the file's data under the extended address records, each
// from the start of its first 4 KiB page to the end of its last, the first
// from the lowest data address, the last to the highest data end.
std::vector<ImageRange> DataRegions(const fs::path& path) {
    MemoryImage image;
    ImageSettings extended;
    extended.extended = true;
    LoadImage(&image, path, extended);
    std::vector<ImageRange> regions;
    for (const auto& [number, page] : image.pages) {
        const std::uint64_t start = std::uint64_t{number} * IMAGE_PAGE_SIZE;
        if (regions.empty() || start - regions.back().end >= REGION_GAP) regions.push_back({start, start});
        regions.back().end = start + IMAGE_PAGE_SIZE;
    }
    if (!regions.empty()) {
        regions.front().start = image.lowest;
        regions.back().end = image.highest_end;
    }
    return regions;
}

// `count` random bytes.
std::vector<std::uint8_t> RandomBytes(std::mt19937& engine, unsigned count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(engine() % 256);
    return bytes;
}

// Writes one record with these fields.
void WriteRecord(HexRecord* record, std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data) {
    record->length = static_cast<std::uint8_t>(data.size());
    record->address = address;
    record->type = type;
    std::copy(data.begin(), data.end(), record->data);
    HexRecordWrite(record);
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
            if (random(3) == 0)
                WriteRecord(record.get(), HEX_RECORD_EXTENDED_LINEAR_ADDRESS, 0,
                            {static_cast<std::uint8_t>(random(256)), static_cast<std::uint8_t>(random(256))});
            const unsigned count = 1 + random(40);
            // Small files crowd a few hundred bytes, so records overlap; large ones spread out.
            const unsigned span = random(2) == 0 ? 0x400 : 0x10000;
            for (unsigned n = 0; n < count; ++n) {
                const unsigned length = 1 + random(255);
                const unsigned room = span > length ? span - length : 1;
                WriteRecord(record.get(), HEX_RECORD_DATA, static_cast<std::uint16_t>(random(room + 1)),
                            RandomBytes(engine, length));
            }
            HexRecordWriteEnd(record.get());
            ASSERT_EQ(HexRecordClose(record.get()), 0);
        }
        const CommandRun run = folder.Run({"in.hex"});
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_TRUE(run.out_bin);
        const Window image = WindowOf(input);
        ASSERT_EQ(run.out_bin->size(), image.length);
        EXPECT_EQ(*run.out_bin,
                  SrecCatImage(folder, input, image.data_base, image.data_base + IMAGE_WINDOW_SIZE, image.length))
            << "trial " << trial;
        EXPECT_EQ(*run.out_bin, SrecCatImage(folder, folder.work() / "out.hex", image.data_base,
                                             image.data_base + IMAGE_WINDOW_SIZE, image.length))
            << "out.hex read back, trial " << trial;
    }
}

// The real firmware files named by KESTRIN_CORPUS: every file the command
// accepts gives srec_cat's image of the same 64 KiB window.
TEST_F(Differential, CorpusFilesGiveSrecCatsImage) {
    const char* corpus = CorpusFolder();
    if (corpus == nullptr) GTEST_SKIP() << "set KESTRIN_CORPUS to a folder of HEX files to compare them";
    int compared = 0;
    int refused = 0;
    for (const fs::path& path : CorpusFiles(corpus)) {
        CommandFolder folder;
        const CommandRun run = folder.Run({path.string()});
        ASSERT_TRUE(run.status == 0 || run.status == 1) << path;
        ASSERT_EQ(run.out.empty(), run.status == 0) << path;
        if (run.status != 0) {
            ++refused;
            continue;
        }
        const Window image = WindowOf(path);
        ASSERT_TRUE(run.out_bin) << path;
        if (image.length != 0) {
            EXPECT_EQ(*run.out_bin,
                      SrecCatImage(folder, path, image.data_base, image.data_base + IMAGE_WINDOW_SIZE, image.length))
                << path;
        } else {
            EXPECT_EQ(*run.out_bin, "") << path;
        }
        ++compared;
    }
    std::printf("corpus %s: %d files compared with srec_cat, %d refused as bad\n", corpus, compared, refused);
    EXPECT_GT(compared, 0);
}

// Random files for --extended, each within a few hundred KiB: windows under
// linear (04) and segment (02) bases, below 1 MiB where segment bases reach
// and anywhere up to the top of the 32-bit space for linear ones; records
// that run on past offset 0xFFFF under a linear base or none, and wrap to
// offset 0 under a segment base (srec_cat wraps them inside the segment too,
// so none is left out); overlaps within and across windows, later bytes
// winning; sometimes --start, --end and --fill. The expected range comes
// from the records as they are written.
TEST_F(Differential, RandomExtendedFilesGiveSrecCatsImage) {
    std::mt19937 engine(2027);
    const auto random = [&engine](std::uint64_t below) { return engine() % below; };
    for (int trial = 0; trial < 100; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        CommandFolder folder;
        const fs::path input = folder.work() / "in.hex";
        std::uint64_t lowest = IMAGE_ADDRESS_SPACE;
        std::uint64_t highest_end = 0;
        const auto note = [&](std::uint64_t from, std::uint64_t to) {
            lowest = std::min(lowest, from);
            highest_end = std::max(highest_end, to);
        };
        {
            auto record = std::make_unique<HexRecord>();
            ASSERT_EQ(HexRecordOpenWrite(record.get(), input.string().c_str()), 0);
            const bool low = random(2) == 0;
            const std::uint64_t cluster = low             ? random(0xD0000)
                                          : random(8) == 0 ? 0xFFFD0000  // the top of the space
                                                           : random(0xFFFD) << 16;
            // Close bases make windows overlap; far ones lie side by side.
            const std::uint64_t spread = random(2) == 0 ? 0x800 : 0x30000;
            // Crowded records overlap; spread ones fill the window.
            const std::uint64_t offsets = random(2) == 0 ? 0x400 : 0x10000;
            bool segmented = false;
            std::uint64_t base = 0;
            const unsigned windows = 1 + static_cast<unsigned>(random(6));
            for (unsigned window = 0; window < windows; ++window) {
                // A low file may begin with data under no extended address.
                if (window > 0 || !low || random(4) != 0) {
                    segmented = low && random(2) == 0;
                    const std::uint64_t at = cluster + random(spread);
                    const auto value = static_cast<std::uint16_t>(segmented ? at >> 4 : at >> 16);
                    base = segmented ? std::uint64_t{value} << 4 : std::uint64_t{value} << 16;
                    WriteRecord(record.get(),
                                segmented ? HEX_RECORD_EXTENDED_SEGMENT_ADDRESS : HEX_RECORD_EXTENDED_LINEAR_ADDRESS, 0,
                                {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
                }
                const unsigned count = 1 + static_cast<unsigned>(random(12));
                for (unsigned n = 0; n < count; ++n) {
                    const auto length = static_cast<unsigned>(1 + random(255));
                    // One record in four starts near offset 0xFFFF and mostly runs past it.
                    auto offset = static_cast<unsigned>(random(4) == 0 ? 0xFFFF - random(255) : random(offsets));
                    // kestrin refuses data past 0xFFFFFFFF; srec_cat wraps it to address 0.
                    if (!segmented && base + offset + length > IMAGE_ADDRESS_SPACE) offset = 0x10000 - length;
                    WriteRecord(record.get(), HEX_RECORD_DATA, static_cast<std::uint16_t>(offset),
                                RandomBytes(engine, length));
                    const unsigned in_segment = segmented ? std::min(length, 0x10000 - offset) : length;
                    note(base + offset, base + offset + in_segment);
                    if (in_segment < length) note(base, base + (length - in_segment));
                }
            }
            HexRecordWriteEnd(record.get());
            ASSERT_EQ(HexRecordClose(record.get()), 0);
        }
        std::vector<std::string> arguments{"-x", "in.hex"};
        ImageRange range{lowest, highest_end};
        // Cropped, a record that ends at 0x100000000 makes srec_cat fail, so such files are compared whole.
        const std::uint64_t crop = highest_end < IMAGE_ADDRESS_SPACE ? random(4) : 0;  // bit 0: --start, bit 1: --end
        // A start from a little below the data to its last byte, an end past both the start and the lowest data.
        const std::uint64_t below = std::min<std::uint64_t>(lowest, 0x800);
        const std::uint64_t start = lowest - below + random(highest_end - lowest + below);
        const std::uint64_t after = std::max(start, lowest);
        const std::uint64_t end = after + 1 + random(std::min(highest_end + 0x800, IMAGE_ADDRESS_SPACE - 1) - after);
        if (crop & 1) {
            range.start = start;
            arguments.insert(arguments.end(), {"--start", Hex(start)});
        }
        if (crop & 2) {
            range.end = end;
            arguments.insert(arguments.end(), {"--end", Hex(end)});
        }
        const auto fill = static_cast<std::uint8_t>(random(3) == 0 ? random(256) : IMAGE_DEFAULT_FILL);
        if (fill != IMAGE_DEFAULT_FILL) arguments.insert(arguments.end(), {"--fill", Hex(fill)});
        const CommandRun run = folder.Run(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_TRUE(run.out_bin);
        ASSERT_EQ(run.out_bin->size(), range.end - range.start);
        // Uncropped, srec_cat finds the range itself.
        ExpectSrecCatImage(folder, run, input, crop != 0 ? std::optional(range) : std::nullopt, fill);
    }
}

// Faults for which kestrin refuses a file that srec_cat reads.
constexpr const char* STRICTER_THAN_SREC_CAT[] = {
    "no end-of-file record",              // srec_cat only warns
    "data runs past address 0xFFFFFFFF",  // srec_cat wraps the data round to address 0
};

bool StricterThanSrecCat(const std::string& message) {
    return std::any_of(std::begin(STRICTER_THAN_SREC_CAT), std::end(STRICTER_THAN_SREC_CAT),
                       [&message](const char* fault) { return message.find(fault) != std::string::npos; });
}

// The real firmware files named by KESTRIN_CORPUS with --extended: a file
// whose image fits under the 64 MiB limit gives srec_cat's image of all its
// data, some also with fill 0x00; a larger one is refused with an empty
// out.bin and gives srec_cat's image of each region chosen with --start and
// --end. A file refused as bad must be one that srec_cat refuses too, or
// one of the faults that srec_cat lets pass.
TEST_F(Differential, CorpusFilesExtendedGiveSrecCatsImage) {
    const char* corpus = CorpusFolder();
    if (corpus == nullptr) GTEST_SKIP() << "set KESTRIN_CORPUS to a folder of HEX files to compare them";
    int whole = 0;
    int filled = 0;
    int over_limit = 0;
    int regions = 0;
    int refused_by_both = 0;
    int refused_stricter = 0;
    std::string only_kestrin;
    for (const fs::path& path : CorpusFiles(corpus)) {
        SCOPED_TRACE(path.string());
        CommandFolder folder;
        const bool srec_cat_accepts = SrecCatAccepts(folder, path);
        const CommandRun run = folder.Run({"-x", path.string()});
        ASSERT_TRUE(run.status == 0 || run.status == 1);
        if (run.out.find("Error in HEX file") != std::string::npos) {
            if (srec_cat_accepts) {
                EXPECT_TRUE(StricterThanSrecCat(run.err)) << "srec_cat accepts it: " << run.err;
                ++refused_stricter;
            } else {
                ++refused_by_both;
            }
            continue;
        }
        if (!srec_cat_accepts) {
            // Only a file without data may be taken by kestrin alone.
            EXPECT_EQ(run.status, 0) << "srec_cat refuses it: " << run.err;
            EXPECT_EQ(run.out_bin, std::optional<std::string>("")) << "srec_cat refuses it";
            only_kestrin += " " + path.filename().string();
            continue;
        }
        if (run.status != 0) {
            EXPECT_NE(run.err.find("over --max-size"), std::string::npos) << run.err;
            EXPECT_EQ(run.out_bin, std::optional<std::string>(""));
            ++over_limit;
            for (const ImageRange& region : DataRegions(path)) {
                SCOPED_TRACE("region " + Hex(region.start) + "-" + Hex(region.end));
                CommandFolder part;
                const CommandRun cropped =
                    part.Run({"-x", "--start", Hex(region.start), "--end", Hex(region.end), path.string()});
                ExpectSrecCatImage(part, cropped, path, region, IMAGE_DEFAULT_FILL);
                ++regions;
            }
            continue;
        }
        ExpectSrecCatImage(folder, run, path, std::nullopt, IMAGE_DEFAULT_FILL);
        if (whole++ % 4 == 0) {
            CommandFolder zeros;
            ExpectSrecCatImage(zeros, zeros.Run({"-x", "--fill", "0", path.string()}), path, std::nullopt, 0x00);
            ++filled;
        }
    }
    std::printf("corpus %s with --extended: %d files compared whole with srec_cat (%d again with --fill 0), "
                "%d over the size limit compared in %d regions, %d refused as bad also by srec_cat, "
                "%d refused as bad for faults srec_cat lets pass; converted, though srec_cat refuses them:%s\n",
                corpus, whole, filled, over_limit, regions, refused_by_both, refused_stricter,
                only_kestrin.empty() ? " none" : only_kestrin.c_str());
    EXPECT_GT(whole, 0);
}

// Raw binary files made into HEX at an address, in records of any size:
// out.bin is the file, srec_cat reads out.hex back to it, and kestrin reads
// srec_cat's own HEX of the file at that address to it as well.
TEST_F(Differential, BinaryInputsGiveSrecCatsImage) {
    std::mt19937 engine(20261223);
    const struct {
        std::uint64_t address;
        unsigned size;
    } cases[] = {{0, 1}, {0, 70000}, {0x0800FFF0, 40}, {0x1FFFF, 300000}, {0xFFFFFF00, 256}, {0x20000000, 65536}};
    for (const auto& c : cases) {
        const auto record_size = static_cast<unsigned>(1 + engine() % 255);
        SCOPED_TRACE(std::to_string(c.size) + " bytes at " + Hex(c.address) + " in records of " +
                     std::to_string(record_size));
        CommandFolder folder;
        const std::vector<std::uint8_t> bytes = RandomBytes(engine, c.size);
        const std::string file(bytes.begin(), bytes.end());
        folder.Put("fw.bin", file);
        const CommandRun run = folder.Run({"-x", "--binary", "fw.bin@" + Hex(c.address), "--record-size",
                                           std::to_string(record_size)});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out_bin == file);
        EXPECT_TRUE(SrecCatBinary(folder, Quoted(folder.work() / "out.hex") + " -intel -offset -" + Hex(c.address)) ==
                    file);
        const fs::path theirs = folder.work() / "theirs.hex";
        const std::string command = "'" + SREC_CAT + "' " + Quoted(folder.work() / "fw.bin") + " -binary -offset " +
                                    Hex(c.address) + " -o " + Quoted(theirs) + " -intel 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_TRUE(folder.Run({"-x", "theirs.hex", "--hex", "theirs.out.hex"}).out_bin == file);
    }
}

// Random merges of two or three files, each without overlaps of its own,
// that overlap each other, under both policies that accept them: out.hex
// holds no two values for one address (srec_cat refuses such a file), and
// srec_cat reads it back to out.bin.
TEST_F(Differential, MergesUnderEachPolicyReadBackInSrecCat) {
    std::mt19937 engine(1223);
    int compared = 0;
    for (int round = 0; round < 30; ++round) {
        const bool extended = round % 2 == 1;
        CommandFolder folder;
        std::vector<std::string> arguments;
        if (extended) arguments.push_back("-x");
        const unsigned files = 2 + engine() % 2;
        for (unsigned f = 0; f < files; ++f) {
            const std::string name = "in" + std::to_string(f) + ".hex";
            auto record = std::make_unique<HexRecord>();
            ASSERT_EQ(HexRecordOpenWrite(record.get(), (folder.work() / name).string().c_str()), 0);
            if (extended && engine() % 2 == 0) WriteRecord(record.get(), HEX_RECORD_EXTENDED_LINEAR_ADDRESS, 0, {0, 1});
            // Under a linear base, a record whose offsets run past 0xFFFF,
            // into the next 64 KiB (where another file's base may put data).
            if (extended && engine() % 2 == 0) WriteRecord(record.get(), HEX_RECORD_DATA, 0xFFF0, RandomBytes(engine, 32));
            // Records on a grid of 64 bytes, each shorter: apart from each other.
            for (unsigned slot = 1; slot < 16; ++slot) {
                if (engine() % 3 != 0) continue;
                const auto length = static_cast<unsigned>(1 + engine() % 64);
                const auto address = static_cast<std::uint16_t>(0xFFC0 + slot * 64 + engine() % (65 - length));
                WriteRecord(record.get(), HEX_RECORD_DATA, address, RandomBytes(engine, length));
            }
            HexRecordWriteEnd(record.get());
            ASSERT_EQ(HexRecordClose(record.get()), 0);
            arguments.push_back(name);
        }
        for (const char* policy : {"--overlap=first", "--overlap=last"}) {
            std::vector<std::string> run_arguments = arguments;
            run_arguments.push_back(policy);
            if (!extended) run_arguments.insert(run_arguments.end(), {"--start", "0", "--end", "0x10000"});
            const CommandRun run = folder.Run(run_arguments);
            if (run.status != 0) continue;  // data past 0xFFFF in the default mode
            SCOPED_TRACE(std::to_string(round) + " " + policy);
            const fs::path copy = folder.work() / "out.hex";
            const std::string strict = "'" + SREC_CAT + "' " + Quoted(copy) + " -intel -o /dev/null -binary 2>/dev/null";
            EXPECT_EQ(std::system(strict.c_str()), 0) << "srec_cat finds two values for one address";
            if (extended) {
                EXPECT_TRUE(*run.out_bin == SrecCatWholeImage(folder, copy, IMAGE_DEFAULT_FILL));
            } else {
                EXPECT_TRUE(*run.out_bin == SrecCatImage(folder, copy, 0, 0x10000, 0x10000));
            }
            ++compared;
        }
    }
    EXPECT_GT(compared, 20);
}

// Random files moved up and down under --extended, some under a linear or
// a segment base: out.bin is srec_cat's image of the file after its
// -offset, and out.hex reads back in srec_cat, with one value at each
// address, to out.bin. A file merged with a part of itself gives the image
// srec_cat gives of both.
TEST_F(Differential, MovedAndRepeatedInputsGiveSrecCatsImage) {
    std::mt19937 engine(2801);
    int compared = 0;
    for (int round = 0; round < 24; ++round) {
        CommandFolder folder;
        auto whole = std::make_unique<HexRecord>();
        auto part = std::make_unique<HexRecord>();
        ASSERT_EQ(HexRecordOpenWrite(whole.get(), (folder.work() / "in.hex").string().c_str()), 0);
        ASSERT_EQ(HexRecordOpenWrite(part.get(), (folder.work() / "part.hex").string().c_str()), 0);
        for (HexRecord* record : {whole.get(), part.get()}) {
            if (round % 3 == 0) WriteRecord(record, HEX_RECORD_EXTENDED_SEGMENT_ADDRESS, 0, {0x12, 0x30});
            if (round % 3 == 1) WriteRecord(record, HEX_RECORD_EXTENDED_LINEAR_ADDRESS, 0, {0x08, 0x00});
        }
        for (unsigned slot = 0; slot < 16; ++slot) {
            if (engine() % 3 == 0) continue;
            const auto length = static_cast<unsigned>(1 + engine() % 64);
            const auto address = static_cast<std::uint16_t>(0xFFC0 + slot * 64 + engine() % (65 - length));
            const std::vector<std::uint8_t> bytes = RandomBytes(engine, length);
            WriteRecord(whole.get(), HEX_RECORD_DATA, address, bytes);
            if (engine() % 2 == 0) WriteRecord(part.get(), HEX_RECORD_DATA, address, bytes);
        }
        for (HexRecord* record : {whole.get(), part.get()}) {
            HexRecordWriteEnd(record);
            ASSERT_EQ(HexRecordClose(record), 0);
        }
        const auto offset = static_cast<std::int64_t>(engine() % 0x200000);
        const bool down = round % 2 == 1;
        const std::string move = (down ? "-" : "+") + Hex(static_cast<std::uint64_t>(offset));
        SCOPED_TRACE(std::to_string(round) + " " + move);
        const fs::path in = folder.work() / "in.hex";
        const fs::path copy = folder.work() / "out.hex";
        const std::string strict = "'" + SREC_CAT + "' " + Quoted(copy) + " -intel -o /dev/null -binary 2>/dev/null";
        const CommandRun moved = folder.Run({"-x", "in.hex@" + move});
        if (moved.status == 0) {
            const std::string theirs = "'" + SREC_CAT + "' " + Quoted(in) + " -intel -offset " + (down ? "-" : "") +
                                       Hex(static_cast<std::uint64_t>(offset)) + " -o " +
                                       Quoted(folder.work() / "theirs.hex") + " -intel 2>/dev/null";
            ASSERT_EQ(std::system(theirs.c_str()), 0) << theirs;
            EXPECT_TRUE(*moved.out_bin == SrecCatWholeImage(folder, folder.work() / "theirs.hex", IMAGE_DEFAULT_FILL));
            EXPECT_EQ(std::system(strict.c_str()), 0) << "srec_cat finds two values for one address";
            EXPECT_TRUE(*moved.out_bin == SrecCatWholeImage(folder, copy, IMAGE_DEFAULT_FILL));
            ++compared;
        } else {
            EXPECT_NE(moved.err.find(" runs below address 0\n"), std::string::npos) << moved.err;
        }
        // Every policy takes the same bytes: the default, which refuses other bytes, too.
        for (const std::string policy : {"", "--overlap=first", "--overlap=last"}) {
            std::vector<std::string> arguments = {"-x", "in.hex", "part.hex", "in.hex"};
            if (!policy.empty()) arguments.push_back(policy);
            const CommandRun repeated = folder.Run(arguments);
            ASSERT_EQ(repeated.status, 0) << repeated.err;
            EXPECT_TRUE(*repeated.out_bin == SrecCatWholeImage(folder, in, IMAGE_DEFAULT_FILL));
            EXPECT_EQ(std::system(strict.c_str()), 0) << "srec_cat finds two values for one address";
            EXPECT_TRUE(*repeated.out_bin == SrecCatWholeImage(folder, copy, IMAGE_DEFAULT_FILL));
        }
    }
    EXPECT_GT(compared, 8);
}

// Pairs of real firmware files whose data lie apart, merged: out.bin is
// srec_cat's image of both files read together, over their whole span.
TEST_F(Differential, CorpusPairsMergedGiveSrecCatsImage) {
    const char* corpus = CorpusFolder();
    if (corpus == nullptr) GTEST_SKIP() << "set KESTRIN_CORPUS to a folder of HEX files to compare them";
    struct Span {
        fs::path path;
        std::uint64_t lowest;
        std::uint64_t end;
    };
    std::vector<Span> spans;
    for (const fs::path& path : CorpusFiles(corpus)) {
        CommandFolder folder;
        if (folder.Run({"-x", "--check", path.string()}).status != 0) continue;
        MemoryImage image;
        ImageSettings extended;
        extended.extended = true;
        LoadImage(&image, path, extended);
        if (image.has_data && image.highest_end - image.lowest <= DEFAULT_MAX_SIZE_FOR_PAIRS)
            spans.push_back({path, image.lowest, image.highest_end});
    }
    // Each file with the next one that lies apart from it.
    int merged = 0;
    for (std::size_t a = 0; a < spans.size(); ++a) {
        for (std::size_t b = a + 1, found = 0; b < spans.size() && found == 0; ++b) {
            const Span& first = spans[a];
            const Span& second = spans[b];
            const std::uint64_t low = std::min(first.lowest, second.lowest);
            const std::uint64_t high = std::max(first.end, second.end);
            const bool apart = first.end <= second.lowest || second.end <= first.lowest;
            if (!apart || high - low > DEFAULT_MAX_SIZE_FOR_PAIRS) continue;
            SCOPED_TRACE(first.path.filename().string() + " and " + second.path.filename().string());
            CommandFolder folder;
            const CommandRun run =
                folder.Run({"-x", "--overlap=first", first.path.string(), second.path.string()});
            ASSERT_EQ(run.status, 0) << run.err;
            const std::string both = "'(' " + Quoted(first.path) + " -intel " + Quoted(second.path) + " -intel ')'";
            EXPECT_TRUE(run.out_bin == SrecCatBinary(folder, both + " -fill 0xFF " + Hex(low) + " " + Hex(high) +
                                                                 " -crop " + Hex(low) + " " + Hex(high) +
                                                                 " -offset -" + Hex(low)));
            // And out.hex means the same image.
            const CommandRun back = folder.Run({"-x", "out.hex", "--hex", "back.hex", "--bin", "back.bin"});
            EXPECT_EQ(back.status, 0) << back.err;
            EXPECT_TRUE(folder.Take("back.bin") == run.out_bin);
            ++merged;
            ++found;
        }
    }
    std::printf("corpus %s: %d pairs of files merged and compared with srec_cat\n", corpus, merged);
    EXPECT_GT(merged, 0);
}

}  // namespace
