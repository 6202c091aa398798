// --crc: the kinds against a bit-by-bit reference and known values, the
// stamped image against srec_cat's checksum filters (run as a black box,
// after -fill, since srec_cat skips holes), out.hex read back by srec_cat
// and objcopy, and the command's faults and option errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image/stamp.h"
#include "run_command.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string SREC_CAT = KESTRIN_SREC_CAT;
const std::string OBJCOPY = KESTRIN_OBJCOPY;

constexpr StampKind ALL_KINDS[] = {StampKind::CRC32, StampKind::CRC32_BE, StampKind::STM32, StampKind::STM32_BE,
                                   StampKind::CRC16, StampKind::CRC16_LE, StampKind::SUM32, StampKind::SUM32_BE};

// The kinds one bit at a time, as their definitions read.
std::uint32_t Reference(StampKind kind, const std::vector<std::uint8_t>& bytes) {
    switch (kind) {
        case StampKind::CRC32:
        case StampKind::CRC32_BE: {
            std::uint32_t crc = 0xFFFFFFFF;
            for (const std::uint8_t byte : bytes) {
                crc ^= byte;
                for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
            }
            return ~crc;
        }
        case StampKind::STM32:
        case StampKind::STM32_BE: {
            std::uint32_t crc = 0xFFFFFFFF;
            for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
                const std::uint32_t word = std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
                                           std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
                crc ^= word;
                for (int bit = 0; bit < 32; ++bit)
                    crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
            }
            return crc;
        }
        case StampKind::CRC16:
        case StampKind::CRC16_LE: {
            std::uint32_t crc = 0;
            for (const std::uint8_t byte : bytes) {
                crc ^= std::uint32_t{byte} << 8;
                for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? ((crc << 1) ^ 0x1021) & 0xFFFF : crc << 1;
            }
            return crc;
        }
        case StampKind::SUM32:
        case StampKind::SUM32_BE: break;
    }
    std::uint32_t sum = 0;
    for (const std::uint8_t byte : bytes) sum += byte;
    return sum;
}

TEST(StampKinds, GiveTheValuesOfTheirDefinitionAtEveryLength) {
    std::mt19937 engine(29);
    for (const StampKind kind : ALL_KINDS) {
        SCOPED_TRACE(StampKindName(kind));
        // Every tail the eight-byte steps leave, and longer runs.
        for (std::size_t size = 0; size < 300; size += StampUnit(kind)) {
            std::vector<std::uint8_t> bytes(size);
            for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(engine());
            EXPECT_EQ(StampValueOf(kind, bytes.data(), size), Reference(kind, bytes)) << size << " bytes";
        }
    }
}

// The check values of "123456789" that python gives: zlib.crc32 and
// binascii.crc_hqx(data, 0); and what srec_cat's -stm32-l-e gives of the
// bytes 1 to 8.
TEST(StampKinds, GiveTheKnownCheckValues) {
    const std::string text = "123456789";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    EXPECT_EQ(StampValueOf(StampKind::CRC32, bytes, 9), 0xCBF43926u);
    EXPECT_EQ(StampValueOf(StampKind::CRC16, bytes, 9), 0x31C3u);
    EXPECT_EQ(StampValueOf(StampKind::SUM32, bytes, 9), 477u);
    EXPECT_EQ(Crc32(Crc32(0, bytes, 4), bytes + 4, 5), 0xCBF43926u);
    const std::uint8_t words[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(StampValueOf(StampKind::STM32, words, 8), 0xA3141BDAu);
}

TEST(StampKinds, AreWrittenInTheirByteOrder) {
    const struct {
        StampKind kind;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {StampKind::CRC32, {0x44, 0x33, 0x22, 0x11}}, {StampKind::CRC32_BE, {0x11, 0x22, 0x33, 0x44}},
        {StampKind::STM32, {0x44, 0x33, 0x22, 0x11}}, {StampKind::STM32_BE, {0x11, 0x22, 0x33, 0x44}},
        {StampKind::CRC16, {0x33, 0x44}},             {StampKind::CRC16_LE, {0x44, 0x33}},
        {StampKind::SUM32, {0x44, 0x33, 0x22, 0x11}}, {StampKind::SUM32_BE, {0x11, 0x22, 0x33, 0x44}},
    };
    for (const auto& test : cases) {
        const std::uint32_t value = StampWidth(test.kind) == 2 ? 0x3344 : 0x11223344;
        std::uint8_t bytes[4] = {};
        StampBytes({test.kind, 0, {0, 0}, value}, bytes);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + StampWidth(test.kind)), test.bytes)
            << StampKindName(test.kind);
    }
}

// Over an image, the value counts the fill in gaps and the pages' bytes,
// whatever the range's start and however many pieces it is read in.
TEST(StampKinds, OverAnImageCountTheFillInGaps) {
    MemoryImage image;
    ImageSettings settings;
    settings.extended = true;
    settings.fill = 0x5A;
    ImageStart(&image, settings);
    const std::uint8_t linear[] = {0x08, 0x00};
    ASSERT_EQ(ImageAccept(&image, {HEX_RECORD_EXTENDED_LINEAR_ADDRESS, 2, 0, linear, 1}), IMAGE_FAULT_NONE);
    std::uint8_t data[255];
    for (std::size_t n = 0; n < sizeof data; ++n) data[n] = static_cast<std::uint8_t>(n * 7);
    for (const unsigned at : {0x0003u, 0x1FF0u, 0x8000u, 0xFF80u})
        ASSERT_EQ(ImageAccept(&image, {HEX_RECORD_DATA, 255, static_cast<std::uint16_t>(at), data, 2}),
                  IMAGE_FAULT_NONE);
    const ImageRange range{0x08000002, 0x0801007E};  // a multiple of 4 bytes, across the 64 KiB pieces it is read in
    std::vector<std::uint8_t> flat(range.end - range.start);
    ImageCopy(image, range.start, flat.size(), flat.data());
    for (const StampKind kind : ALL_KINDS)
        EXPECT_EQ(StampValue(kind, image, range), Reference(kind, flat)) << StampKindName(kind);
}

// The command's own runs.

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The srec_cat filter that computes `kind` at `address`.
std::string SrecCatFilter(StampKind kind, std::uint64_t address) {
    const std::string at = " " + Hex(address);
    switch (kind) {
        case StampKind::CRC32: return "-crc32-l-e" + at;
        case StampKind::CRC32_BE: return "-crc32-b-e" + at;
        case StampKind::STM32: return "-stm32-l-e" + at;
        case StampKind::STM32_BE: return "-stm32-b-e" + at;
        case StampKind::CRC16: return "-crc16-b-e" + at + " -xmodem";
        case StampKind::CRC16_LE: return "-crc16-l-e" + at + " -xmodem";
        case StampKind::SUM32: return "-checksum-positive-l-e" + at + " 4 1";
        case StampKind::SUM32_BE: return "-checksum-positive-b-e" + at + " 4 1";
    }
    return {};
}

// The stamp's bytes as srec_cat computes them of `input`'s data in
// `range`, `fill` in its gaps.
std::string SrecCatStamp(const CommandFolder& folder, const std::string& input, StampKind kind, std::uint64_t address,
                         ImageRange range, std::uint8_t fill) {
    const fs::path output = folder.work() / "srec_cat.bin";
    const std::string span = " " + Hex(range.start) + " " + Hex(range.end);
    const std::string command = "'" + SREC_CAT + "' " + Quoted(folder.work() / input) + " -intel -crop" + span +
                                " -fill " + Hex(fill) + span + " " + SrecCatFilter(kind, address) + " -crop " +
                                Hex(address) + " " + Hex(address + StampWidth(kind)) + " -offset -" + Hex(address) +
                                " -o " + Quoted(output) + " -binary 2>/dev/null";
    if (std::system(command.c_str()) != 0) return "srec_cat failed: " + command;
    return ReadFile(output);
}

// The image of [start, end) that a reader of the file builds, `fill` in gaps.
std::string ReadBack(const CommandFolder& folder, const std::string& hex, bool objcopy, std::uint64_t start,
                     std::uint64_t end, std::uint8_t fill) {
    const fs::path output = folder.work() / "read-back.bin";
    std::string command;
    if (objcopy) {
        // objcopy writes from the lowest data address: the file holds data at `start`.
        command = "'" + OBJCOPY + "' -I ihex -O binary --gap-fill " + Hex(fill) + " " + Quoted(folder.work() / hex) +
                  " " + Quoted(output);
    } else {
        const std::string span = " " + Hex(start) + " " + Hex(end);
        command = "'" + SREC_CAT + "' " + Quoted(folder.work() / hex) + " -intel -crop" + span + " -fill " + Hex(fill) +
                  span + " -offset -" + Hex(start) + " -o " + Quoted(output) + " -binary 2>/dev/null";
    }
    if (std::system(command.c_str()) != 0) return "failed: " + command;
    return ReadFile(output);
}

// A file of data records with gaps between them, spread over `span` bytes
// from `base` under extended linear address records, each 64 KiB led by its
// own; the lowest data at `base`. Returns the highest data end.
std::uint64_t RandomFile(std::mt19937& engine, const CommandFolder& folder, std::uint64_t base, std::uint64_t span) {
    std::string text;
    std::uint32_t upper = 0x10000;
    for (std::uint64_t at = base; at < base + span;) {
        const auto length = static_cast<unsigned>(1 + engine() % 64);
        const std::uint64_t room = 0x10000 - (at & 0xFFFF);
        const unsigned count = static_cast<unsigned>(std::min<std::uint64_t>(length, room));
        if (at >> 16 != upper) {
            upper = static_cast<std::uint32_t>(at >> 16);
            text += CanonicalLine(HEX_RECORD_EXTENDED_LINEAR_ADDRESS, 0, {upper >> 8, upper & 0xFF}) + "\n";
        }
        std::vector<unsigned> data(count);
        for (unsigned& byte : data) byte = static_cast<unsigned>(engine() % 256);
        text += CanonicalLine(HEX_RECORD_DATA, static_cast<unsigned>(at & 0xFFFF), data) + "\n";
        const std::uint64_t end = at + count;
        at = end + (engine() % 3 == 0 ? engine() % 3000 : 0);  // a gap now and then, some across 64 KiB
        if (at >= base + span) {
            folder.Put("in.hex", text + CanonicalLine(HEX_RECORD_START_LINEAR_ADDRESS, 0, {8, 0, 1, 0x21}) + "\n" +
                                     END + "\n");
            return end;
        }
    }
    return base;
}

class Peer : public testing::Test {
protected:
    void SetUp() override {
        if (SREC_CAT.empty()) GTEST_SKIP() << "srec_cat is not installed (Debian package srecord)";
    }
};

// Random images with gaps under --extended, each kind over a range of its
// own or by default from out.bin's start: out.bin is the image without the
// stamp, but for srec_cat's stamp bytes at its address; out.hex reads back
// in srec_cat and objcopy to out.bin.
TEST_F(Peer, EveryKindStampsTheBytesOfSrecCat) {
    std::mt19937 engine(2029);
    for (std::size_t trial = 0; trial < 24; ++trial) {
        const StampKind kind = ALL_KINDS[trial % std::size(ALL_KINDS)];
        SCOPED_TRACE("trial " + std::to_string(trial) + ", " + StampKindName(kind));
        CommandFolder folder;
        const std::uint64_t base = 0x08000000 + (engine() % 0x20000);
        const std::uint64_t high = RandomFile(engine, folder, base, 1000 + engine() % 200000);
        std::uint64_t address = high + engine() % 0x12000;  // maybe across a 64 KiB boundary
        address -= (address - base) % StampUnit(kind);
        const std::uint64_t end = address + StampWidth(kind) + engine() % 40;
        const std::uint8_t fill = trial % 3 == 0 ? 0x00 : 0xFF;
        ImageRange range{base, address};
        std::string crc = std::string(StampKindName(kind)) + "@" + Hex(address);
        if (trial % 2 == 1) {
            range.start = base + engine() % (high - base);
            range.end = range.start + engine() % (end - range.start);
            range.end -= (range.end - range.start) % StampUnit(kind);
            crc += ":" + Hex(range.start) + "-" + Hex(range.end);
        }
        const std::vector<std::string> common = {"-x", "in.hex", "--end", Hex(end), "--fill", Hex(fill)};
        std::vector<std::string> stamped = common;
        stamped.insert(stamped.end(), {"--crc", crc});
        const CommandRun plain = folder.Run(common);
        ASSERT_EQ(plain.status, 0) << plain.err;
        const CommandRun run = folder.Run(stamped);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        ASSERT_TRUE(run.out_bin && plain.out_bin && run.out_hex);
        std::string expected = *plain.out_bin;
        expected.replace(address - base, StampWidth(kind), SrecCatStamp(folder, "in.hex", kind, address, range, fill));
        EXPECT_EQ(*run.out_bin, expected);
        folder.Put("stamped.hex", *run.out_hex);
        EXPECT_EQ(ReadBack(folder, "stamped.hex", false, base, end, fill), expected);
        if (!OBJCOPY.empty()) {
            // objcopy ends its image at the stamp, the last data.
            const std::string read = ReadBack(folder, "stamped.hex", true, base, end, fill);
            EXPECT_EQ(read, expected.substr(0, address + StampWidth(kind) - base));
        }
        // The stamp's records come last, just before the start address and end-of-file records.
        const std::string last = CanonicalLine(HEX_RECORD_START_LINEAR_ADDRESS, 0, {8, 0, 1, 0x21}) + "\n" + END + "\n";
        ASSERT_TRUE(plain.out_hex->ends_with(last));
        const std::string before_end = plain.out_hex->substr(0, plain.out_hex->size() - last.size());
        EXPECT_EQ(run.out_hex->substr(0, before_end.size()), before_end);
        EXPECT_TRUE(run.out_hex->ends_with(last));
        EXPECT_LT(run.out_hex->size(), before_end.size() + last.size() + 60);
    }
}

// A single input's start address record follows the stamp, as a merge's
// does, so that the end-of-file and start address records close out.hex.
TEST(StampCommand, GoesBeforeASingleInputsStartAddress) {
    const std::string start = CanonicalLine(HEX_RECORD_START_LINEAR_ADDRESS, 0, {0, 0, 1, 0});
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, start, R1, END}));
    const CommandRun run = folder.Run({"in.hex", "--end", "0x24", "--crc", "sum32@0x20"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // 0 + 1 + ... + 31 = 0x1F0.
    EXPECT_EQ(run.out_hex, Lines({R0, R1, CanonicalLine(HEX_RECORD_DATA, 0x20, {0xF0, 1, 0, 0}), start, END}));
    EXPECT_EQ(run.out_bin, Counting(0, 32) + std::string("\xF0\x01\0\0", 4));
    // So does the start address that --set-start writes in its place.
    const CommandRun set = folder.Run({"in.hex", "--end", "0x24", "--crc", "sum32@0x20", "--set-start", "0x200"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out_hex, Lines({R0, R1, CanonicalLine(HEX_RECORD_DATA, 0x20, {0xF0, 1, 0, 0}),
                                  CanonicalLine(HEX_RECORD_START_LINEAR_ADDRESS, 0, {0, 0, 2, 0}), END}));
}

// The default mode: the window's offsets, the stamps under the data's
// extended address, which out.hex may have left behind: one record brings
// it back for both.
TEST(StampCommand, InTheWindowTheStampsLieUnderTheDatasBase) {
    CommandFolder folder;
    folder.Put("in.hex", Lines({LINEAR_0800, R0, R1, LINEAR_0001, END}));
    const CommandRun run = folder.Run({"in.hex", "--end", "0x28", "--crc", "stm32@0x20", "--crc", "sum32@0x24:0-2"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::uint8_t> bytes(32);
    for (std::size_t n = 0; n < bytes.size(); ++n) bytes[n] = static_cast<std::uint8_t>(n);
    std::uint8_t stamp[4];
    StampBytes({StampKind::STM32, 0x20, {0, 0x20}, Reference(StampKind::STM32, bytes)}, stamp);
    const std::string stamp_bytes(reinterpret_cast<const char*>(stamp), 4);
    EXPECT_EQ(run.out_bin, Counting(0, 32) + stamp_bytes + std::string("\1\0\0\0", 4));
    EXPECT_EQ(run.out_hex, Lines({LINEAR_0800, R0, R1, LINEAR_0001, LINEAR_0800,
                                  CanonicalLine(0, 0x20, {stamp[0], stamp[1], stamp[2], stamp[3]}),
                                  CanonicalLine(0, 0x24, {1, 0, 0, 0}), END}));
    if (SREC_CAT.empty()) return;
    EXPECT_EQ(SrecCatStamp(folder, "in.hex", StampKind::STM32, 0x08000020, {0x08000000, 0x08000020}, 0xFF),
              stamp_bytes);
}

// The real firmware files named by KESTRIN_CORPUS (STM32 and nRF files
// among them): each kind stamped just past the data, over all of it; of
// the files where no byte is written twice with other values.
TEST_F(Peer, CorpusFilesGetSrecCatsStamps) {
    const char* corpus = CorpusFolder();
    if (corpus == nullptr) GTEST_SKIP() << "set KESTRIN_CORPUS to a folder of HEX files to compare them";
    int compared = 0;
    for (const fs::path& path : CorpusFiles(corpus)) {
        CommandFolder folder;
        folder.Put("in.hex", ReadFile(path));
        const CommandRun plain = folder.Run({"-x", "in.hex", "--info=json"});
        const bool small = plain.out_bin && !plain.out_bin->empty() && plain.out_bin->size() <= (8u << 20);
        if (plain.status != 0 || !small) continue;
        // srec_cat sums every record's bytes, those written twice as often.
        if (folder.Run({"-x", "--check", "--strict", "in.hex"}).status != 0) continue;
        const std::size_t start = plain.out.find("\"image\":{\"start\":");
        ASSERT_NE(start, std::string::npos) << path;
        const std::uint64_t base = std::stoull(plain.out.substr(start + 17));
        const std::uint64_t size = (plain.out_bin->size() + 3) / 4 * 4;
        const std::uint64_t address = base + size;
        SCOPED_TRACE(path.string());
        for (const StampKind kind : ALL_KINDS) {
            const std::string end = Hex(address + StampWidth(kind));
            const std::string crc = std::string(StampKindName(kind)) + "@" + Hex(address);
            const CommandRun run = folder.Run({"-x", "in.hex", "--end", end, "--crc", crc});
            ASSERT_EQ(run.status, 0) << run.err;
            ASSERT_TRUE(run.out_bin);
            EXPECT_EQ(run.out_bin->substr(size),
                      SrecCatStamp(folder, "in.hex", kind, address, {base, address}, 0xFF))
                << StampKindName(kind);
        }
        ++compared;
    }
    std::printf("corpus %s: %d files stamped as srec_cat stamps them\n", corpus, compared);
}

// Two stamps: the second's range covers the first stamp, whose bytes it
// sees, as srec_cat's filters see the ones before them.
TEST_F(Peer, ASecondStampSeesTheFirst) {
    CommandFolder folder;
    folder.Put("in.hex", Lines({LINEAR_0800, R0, R1, END}));
    const CommandRun run = folder.Run({"-x", "in.hex", "--end", "0x08000026", "--crc", "crc32@0x08000020", "--crc",
                                       "crc16@0x08000024", "--info=json"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(run.out_bin);
    const fs::path output = folder.work() / "srec_cat.bin";
    const std::string command = "'" + SREC_CAT + "' " + Quoted(folder.work() / "in.hex") +
                                " -intel -crc32-l-e 0x08000020 -crc16-b-e 0x08000024 -xmodem -offset -0x08000000 -o " +
                                Quoted(output) + " -binary 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(*run.out_bin, ReadFile(output));
    const std::vector<std::uint8_t> first(run.out_bin->begin(), run.out_bin->begin() + 0x24);
    const std::uint32_t crc32 = Reference(StampKind::CRC32, {first.begin(), first.begin() + 0x20});
    const std::uint32_t crc16 = Reference(StampKind::CRC16, first);
    EXPECT_NE(run.out.find("\"stamps\":[{\"kind\":\"crc32\",\"address\":134217760,\"start\":134217728,"
                           "\"end\":134217760,\"value\":" +
                           std::to_string(crc32) +
                           "},{\"kind\":\"crc16\",\"address\":134217764,\"start\":134217728,\"end\":134217764,"
                           "\"value\":" +
                           std::to_string(crc16) + "}]}\n"),
              std::string::npos)
        << run.out;
}

// The faults and option errors: nothing is written, no earlier output changes.
TEST(StampCommand, FaultsAndOptionErrorsSayWhatIsWrongAndChangeNoOutput) {
    const std::string see = "; see 'kestrin --help'\n";
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{"--crc", "crc64@0x20"},
         "kestrin: --crc: 'crc64' is not a kind (crc32, crc32-be, stm32, stm32-be, crc16, crc16-le, sum32 or "
         "sum32-be)" + see},
        {{"--crc", "crc32"}, "kestrin: --crc: 'crc32' gives no address (KIND@ADDRESS[:START-END])" + see},
        {{"--crc", "crc32@top"}, "kestrin: --crc: 'top' in 'crc32@top' is not an address" + see},
        {{"--crc", "crc32@0x20:16"}, "kestrin: --crc: '16' in 'crc32@0x20:16' is not a range (START-END)" + see},
        {{"--crc", "crc32@0x20:0x10-x"}, "kestrin: --crc: 'x' in 'crc32@0x20:0x10-x' is not an address" + see},
        {{"--crc", "crc32@0x20:0x10-0"},
         "kestrin: --crc crc32@0x20:0x10-0: the range's start 0x10 is after its end 0x0" + see},
        {{"--crc", "crc32@0xFFFD"},
         "kestrin: --crc crc32@0xFFFD: the 4 bytes at 0xFFFD run past 0xFFFF without --extended" + see},
        {{"-x", "--crc", "sum32@0xFFFFFFFFFFFFFFFF"},
         "kestrin: --crc sum32@0xFFFFFFFFFFFFFFFF: the 4 bytes at 0xFFFFFFFFFFFFFFFF run past 0xFFFFFFFF" + see},
        {{"--crc", "sum32@0x1FFFFFFFFFFFFFFFF"},
         "kestrin: --crc: '0x1FFFFFFFFFFFFFFFF' in 'sum32@0x1FFFFFFFFFFFFFFFF' is out of range" + see},
        {{"-x", "--crc", "sum32@0xFFFFFFFE"},
         "kestrin: --crc sum32@0xFFFFFFFE: the 4 bytes at 0xFFFFFFFE run past 0xFFFFFFFF" + see},
        {{"--crc", "crc16@0x20:0-0x10001"},
         "kestrin: --crc crc16@0x20:0-0x10001: the range's end 0x10001 is past 0x10000 without --extended" + see},
        // Against out.bin's range, once the inputs are read.
        {{"--crc", "crc32@0x20"},
         "kestrin: --crc crc32@0x20: the stamp at 0x00000020-0x00000024 lies outside out.bin's 0x00000000-0x00000020 "
         "(--start and --end choose it)" + see},
        {{"--start", "0x10", "--end", "0x30", "--crc", "crc32@0x0C"},
         "kestrin: --crc crc32@0x0C: the stamp at 0x0000000C-0x00000010 lies outside out.bin's 0x00000010-0x00000030 "
         "(--start and --end choose it)" + see},
        {{"--end", "0x30", "--crc", "crc32@0x20:0-0x31"},
         "kestrin: --crc crc32@0x20:0-0x31: the range 0x00000000-0x00000031 runs past out.bin's 0x00000000-0x00000030" +
             see},
        {{"--start", "4", "--end", "0x30", "--crc", "crc32@0x20:0-0x10"},
         "kestrin: --crc crc32@0x20:0-0x10: the range 0x00000000-0x00000010 runs past out.bin's 0x00000004-0x00000030" +
             see},
        {{"--end", "0x30", "--crc", "stm32@0x20:0-0x1E"},
         "kestrin: --crc stm32@0x20:0-0x1E: the range 0x00000000-0x0000001E (30 bytes) is not a whole number of 4-byte "
         "words" + see},
        // Over the inputs' data.
        {{"--crc", "crc32@0x1C"},
         "kestrin: crc at 0x0000001C overlaps in.hex:2:1 (--overlap=last writes the stamp over it)\n"},
        {{"--end", "0x30", "--crc", "crc32@0x24", "--crc", "crc16@0x0F"},
         "kestrin: crc at 0x0000000F overlaps in.hex:1:1 (--overlap=last writes the stamp over it)\n"},
        {{"--check", "--crc", "crc32@0x1C"},
         "kestrin: crc at 0x0000001C overlaps in.hex:2:1 (--overlap=last writes the stamp over it)\n"},
    };
    for (const auto& test : cases) {
        std::string line;
        for (const std::string& argument : test.arguments) line += " " + argument;
        SCOPED_TRACE(line);
        CommandFolder folder;
        folder.Put("in.hex", TWO_RECORDS);
        folder.Put("out.hex", "earlier");
        folder.Put("out.bin", "earlier");
        std::vector<std::string> arguments = {"in.hex"};
        arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
        const CommandRun run = folder.Run(arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, test.err);
        EXPECT_EQ(run.out_hex, "earlier");
        EXPECT_EQ(run.out_bin, "earlier");
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"in.hex", "out.bin", "out.hex"}));
    }
}

// The edges that are allowed: a stamp in the window's last bytes, a range
// up to the window's end and out.bin's (its own slot in it), a stamp at
// out.bin's start, an empty range.
TEST(StampCommand, TakesStampsAndRangesAtTheirEdges) {
    CommandFolder folder;
    folder.Put("in.hex", TWO_RECORDS);
    const CommandRun last = folder.Run({"in.hex", "--end", "0x10000", "--crc", "crc32@0xFFFC:0-0x10000"});
    ASSERT_EQ(last.status, 0) << last.err;
    const std::string before = Counting(0, 32) + Fill(0x10000 - 32);
    const std::vector<std::uint8_t> bytes(before.begin(), before.end());
    std::uint8_t stamp[4];
    StampBytes({StampKind::CRC32, 0xFFFC, {0, 0x10000}, Reference(StampKind::CRC32, bytes)}, stamp);
    EXPECT_EQ(last.out_bin, before.substr(0, 0xFFFC) + std::string(reinterpret_cast<const char*>(stamp), 4));
    EXPECT_EQ(last.out_hex, Lines({R0, R1, CanonicalLine(0, 0xFFFC, {stamp[0], stamp[1], stamp[2], stamp[3]}), END}));
    const CommandRun first =
        folder.Run({"in.hex", "--start", "0x20", "--end", "0x24", "--crc", "sum32-be@0x20:0x22-0x22"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out_bin, std::string(4, '\0'));
    const CommandRun top = folder.Run({"-x", "in.hex", "--start", "0xFFFFFFF0", "--end", "0x100000000", "--crc",
                                       "crc16@0xFFFFFFFE:0xFFFFFFF0-0x100000000"});
    ASSERT_EQ(top.status, 0) << top.err;
    const std::vector<std::uint8_t> fill(16, 0xFF);
    StampBytes({StampKind::CRC16, 0, {0, 0}, Reference(StampKind::CRC16, fill)}, stamp);
    EXPECT_EQ(top.out_bin, Fill(14) + std::string(reinterpret_cast<const char*>(stamp), 2));
    EXPECT_EQ(top.out_hex, Lines({R0, R1, LINEAR_FFFF, CanonicalLine(0, 0xFFFE, {stamp[0], stamp[1]}), END}));
}

// Over an earlier input's data the fault names its record, from the notes
// the merge keeps; over a binary input's, the byte's offset; --overlap=last
// writes the stamp over them, into out.hex after every input's records,
// which leave out the bytes it replaces.
TEST(StampCommand, OverAnInputsDataIsAFaultUnlessOverlapLast) {
    CommandFolder folder;
    folder.Put("a.hex", Lines({R0, END}));
    folder.Put("b.hex", Lines({R1, END}));
    folder.Put("c.bin", "abcdefgh");
    const struct {
        std::string crc;
        std::string err;
    } cases[] = {
        {"crc32@0x0E", "kestrin: crc at 0x0000000E overlaps a.hex:1:1 (--overlap=last writes the stamp over it)\n"},
        {"crc16@0x1F", "kestrin: crc at 0x0000001F overlaps b.hex:1:1 (--overlap=last writes the stamp over it)\n"},
        {"sum32@0x22", "kestrin: crc at 0x00000022 overlaps c.bin+0x2 (--overlap=last writes the stamp over it)\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.crc);
        const CommandRun run = folder.Run({"a.hex", "b.hex", "--binary", "c.bin@0x20", "--crc", test.crc});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, test.err);
        EXPECT_EQ(run.out_hex, std::nullopt);
        EXPECT_EQ(run.out_bin, std::nullopt);
    }
    const CommandRun run = folder.Run({"a.hex", "b.hex", "--crc", "sum32-be@0x1C:0-4", "--overlap=last"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out_bin, Counting(0, 28) + std::string("\0\0\0\x06", 4));
    EXPECT_EQ(run.out_hex,
              Lines({R0, CanonicalLine(0, 0x10, Bytes(0x10, 12)), CanonicalLine(0, 0x1C, {0, 0, 0, 6}), END}));
}

// Under --overlap=last a single input's record is cut where a stamp
// replaces its bytes, as for a later input's data: out.hex holds one value
// at each address, and reads back to out.bin.
TEST(StampCommand, ReplacesASingleInputsBytesInOutHexToo) {
    CommandFolder folder;
    const std::string start = CanonicalLine(HEX_RECORD_START_LINEAR_ADDRESS, 0, {0, 0, 1, 0});
    folder.Put("in.hex", Lines({R0, start, R1, END}));
    const CommandRun run = folder.Run({"in.hex", "--crc", "crc32@0x08:0-8", "--overlap=last"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::uint8_t> bytes(8);
    for (std::size_t n = 0; n < bytes.size(); ++n) bytes[n] = static_cast<std::uint8_t>(n);
    std::uint8_t stamp[4];
    StampBytes({StampKind::CRC32, 8, {0, 8}, Reference(StampKind::CRC32, bytes)}, stamp);
    const std::string stamped(reinterpret_cast<const char*>(stamp), 4);
    EXPECT_EQ(run.out_bin, Counting(0, 8) + stamped + Counting(12, 20));
    EXPECT_EQ(run.out_hex, Lines({CanonicalLine(0, 0, Bytes(0, 8)), CanonicalLine(0, 12, Bytes(12, 4)), R1,
                                  CanonicalLine(0, 8, {stamp[0], stamp[1], stamp[2], stamp[3]}), start, END}));
    folder.Put("back.hex", *run.out_hex);
    const CommandRun back = folder.Run({"back.hex", "--strict", "--hex", "back.out.hex", "--bin", "back.bin"});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(folder.Take("back.bin"), run.out_bin);

    // A moved input's last bytes, which out.bin still reaches.
    const CommandRun moved = folder.Run({"-x", "in.hex@+0x100", "--crc", "sum32@0x11C:0x100-0x104", "--overlap=last"});
    ASSERT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(moved.out_bin, Counting(0, 28) + std::string("\x06\0\0\0", 4));
    EXPECT_EQ(moved.out_hex, Lines({CanonicalLine(0, 0x100, Bytes(0, 16)), CanonicalLine(0, 0x110, Bytes(0x10, 12)),
                                    CanonicalLine(0, 0x11C, {6, 0, 0, 0}), start, END}));
}

// Where no stamp is written after all, out.hex gets back the input bytes
// that the stamp's addresses took from it, as out.bin holds them: after a
// bad record, and over --max-size, where out.hex is written in full.
TEST(StampCommand, NotWrittenLeavesOutHexTheBytesItWouldHaveReplaced) {
    const std::string cut_r0 = Lines({CanonicalLine(0, 0, Bytes(0, 8)), CanonicalLine(0, 12, Bytes(12, 4))});
    const std::string restored = CanonicalLine(0, 8, Bytes(8, 4));
    const std::string far = CanonicalLine(HEX_RECORD_EXTENDED_LINEAR_ADDRESS, 0, {0x10, 0x00});
    const std::string low = CanonicalLine(HEX_RECORD_EXTENDED_LINEAR_ADDRESS, 0, {0x00, 0x00});
    const struct {
        const char* name;
        std::string input;
        std::vector<std::string> arguments;
        std::string out_hex;
    } cases[] = {
        {"a bad record after the stamp's", Lines({R0, R2_BAD, END}), {}, cut_r0 + Lines({restored, END})},
        {"over --max-size", Lines({R0, far, R0, END}), {"-x", "--max-size", "64"},
         cut_r0 + Lines({far, R0, low, restored, END})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandFolder folder;
        folder.Put("in.hex", c.input);
        std::vector<std::string> arguments{"in.hex", "--crc", "crc32@0x08:0-8", "--overlap=last"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const CommandRun run = folder.Run(arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out_hex, c.out_hex);
        folder.Put("back.hex", *run.out_hex);
        const CommandRun back = folder.Run({"back.hex", "-x", "--start", "0", "--end", "16", "--bin", "back.bin"});
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(folder.Take("back.bin"), Counting(0, 16));
    }
}

// --check computes the stamps for --info and writes nothing; --info=svg
// marks each stamp.
TEST(StampCommand, CheckReportsTheStampsAndWritesNothing) {
    CommandFolder folder;
    folder.Put("in.hex", TWO_RECORDS);
    const CommandRun text = folder.Run({"in.hex", "--check", "--end", "0x22", "--crc", "crc16-le@0x20", "--info"});
    EXPECT_EQ(text.status, 0) << text.err;
    std::vector<std::uint8_t> bytes(32);
    for (std::size_t n = 0; n < bytes.size(); ++n) bytes[n] = static_cast<std::uint8_t>(n);
    const std::string value = Hex(Reference(StampKind::CRC16, bytes)).substr(2);
    EXPECT_NE(text.out.find("\nstamp: crc16-le 0x" + std::string(4 - value.size(), '0') + value +
                            " at 0x00000020, of 0x00000000-0x00000020 (32 bytes)\n"),
              std::string::npos)
        << text.out;
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"in.hex"});
    const CommandRun quiet = folder.Run({"in.hex", "--check", "--end", "0x22", "--crc", "crc16-le@0x20"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");
    const CommandRun map = folder.Run({"in.hex", "--check", "--end", "0x22", "--crc", "crc16-le@0x20", "--info=svg"});
    EXPECT_EQ(map.status, 0);
    EXPECT_NE(map.out.find("<rect class=\"stamp\" data-kind=\"crc16-le\" data-start=\"0x00000020\" "
                           "data-end=\"0x00000022\""),
              std::string::npos)
        << map.out;
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"in.hex"});
}

// A bad input's image gets no stamp, which would vouch for the records it misses.
TEST(StampCommand, ABadInputGetsNoStamp) {
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, R2_BAD, END}));
    const CommandRun run = folder.Run({"in.hex", "--end", "0x24", "--crc", "crc32@0x20"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out_bin, Counting(0, 16) + Fill(20));
    EXPECT_EQ(run.out_hex, Lines({R0, END}));
}

}  // namespace
