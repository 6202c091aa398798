// The record loop on several threads against the one-thread loop. Regions
// from a single byte up cut files of every layout at every kind of place:
// inside fields, between a record and its line end, in text between records
// and after the end record. Where the one-thread loop copies a file, the
// threads must copy it too, to the same out.hex and image; where it finds a
// fault, they must leave the file to it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hexrecord/hexrecord.h"
#include "image_bytes.h"
#include "image/memory_image.h"
#include "threads/parallel_copy.h"
#include "platform/processors.h"
#include "command/record_copy.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

struct Copy {
    bool copied = false;
    std::string lines;  // out.hex as written
    std::unique_ptr<MemoryImage> image = std::make_unique<MemoryImage>();
};

// With `crlf`, out.hex's lines end with CR LF.
Copy CopyInOneThread(const fs::path& input_path, const fs::path& output_path, const ImageSettings& settings,
                     bool crlf) {
    Copy copy;
    auto input = std::make_unique<HexRecord>();
    auto output = std::make_unique<HexRecord>();
    EXPECT_EQ(HexRecordOpenRead(input.get(), input_path.string().c_str()), 0);
    EXPECT_EQ(HexRecordOpenWrite(output.get(), output_path.string().c_str()), 0);
    HexRecordSetCrLf(output.get(), crlf);
    ImageStart(copy.image.get(), settings);
    copy.copied = CopyRecords(input.get(), output.get(), copy.image.get()).result == 0;
    EXPECT_EQ(HexRecordClose(output.get()), 0);
    HexRecordClose(input.get());
    copy.lines = ReadFile(output_path);
    return copy;
}

Copy CopyInThreads(const fs::path& input_path, const fs::path& output_path, const ParallelPlan& plan,
                   const ImageSettings& settings, bool crlf) {
    Copy copy;
    // A text stream, as the record writer's: the same line ends on every platform.
    ParallelLines lines{std::fopen(output_path.string().c_str(), "w"), 0, crlf};
    EXPECT_NE(lines.stream, nullptr);
    ImageStart(copy.image.get(), settings);
    const std::string path = input_path.string();
    std::FILE* opened = std::fopen(path.c_str(), "rb");
    EXPECT_NE(opened, nullptr);
    copy.copied = CopyRecordsInParallel(opened, fs::file_size(input_path), plan, &lines, copy.image.get());
    std::fclose(opened);
    EXPECT_EQ(lines.error, 0);
    EXPECT_EQ(std::fclose(lines.stream), 0);
    copy.lines = ReadFile(output_path);
    return copy;
}

const ParallelPlan PLANS[] = {{1, 1}, {2, 1}, {3, 2}, {2, 5}, {3, 7}, {1, 16}, {4, 43}, {2, 64}, {3, 300}, {2, 4096}};

// Copies `text` both ways under every plan, in both image modes, with
// lines ending in LF and in CR LF, and checks that they agree.
// With `may_leave`, the threads may leave a file that the one-thread loop
// copies to it; when they copy one, it must be the same copy.
template <typename Plans = decltype(PLANS)>
void ExpectSameCopies(const std::string& text, const std::string& description, const Plans& plans = PLANS,
                      bool may_leave = false) {
    TempFolder folder;
    WriteFile(folder / "in.hex", text);
    for (const bool extended : {false, true}) {
        for (const bool crlf : {false, true}) {
            ImageSettings settings;
            settings.extended = extended;
            const Copy one = CopyInOneThread(folder / "in.hex", folder / "one.hex", settings, crlf);
            for (const ParallelPlan& plan : plans) {
                SCOPED_TRACE(description + (extended ? ", extended, " : ", ") + (crlf ? "CR LF, " : "") +
                             std::to_string(plan.threads) + " threads, regions of " +
                             std::to_string(plan.region_bytes) + " bytes and " + std::to_string(plan.overlap_bytes) +
                             " more");
                const Copy threads = CopyInThreads(folder / "in.hex", folder / "threads.hex", plan, settings, crlf);
                if (may_leave && !threads.copied) continue;
                ASSERT_EQ(threads.copied, one.copied);
                if (!one.copied) continue;  // the threads' part copy is thrown away
                EXPECT_EQ(threads.lines, one.lines);
                EXPECT_EQ(ImagePages(*threads.image), ImagePages(*one.image));
            }
        }
    }
}

unsigned Draw(std::mt19937& random, std::size_t below) { return static_cast<unsigned>(random() % below); }

// A record written out in one of the layouts the reader accepts.
std::string Laid(const std::string& canonical, std::mt19937& random) {
    switch (Draw(random, 6)) {
        case 0:  // lower case
        {
            std::string lower = canonical;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return lower;
        }
        case 1:  // blanks and line breaks between the fields
            return Spread(canonical, {"", " ", "\r\n\t", "\n ", " "});
        default:
            return canonical;
    }
}

const char* const SEPARATORS[] = {"\n", "\r\n", "\r", "", " \n", "\n\n", "; text between records\n", "\x1A\n"};

// A valid file: data records in one 64 KiB window, some extended address
// records for that window, other record types, every layout and separator,
// and sometimes text after the end record. With `windows`, the extended
// address records set linear and segment bases anywhere and data records
// may run past 0xFFFF: a file only the extended mode takes.
std::string RandomFile(std::mt19937& random, bool windows = false) {
    std::string text;
    const unsigned records = 1 + Draw(random, 60);
    for (unsigned r = 0; r < records; ++r) {
        std::string line;
        switch (Draw(random, 10)) {
            case 0:
                if (windows) {
                    const unsigned type = Draw(random, 2) == 0 ? HEX_RECORD_EXTENDED_LINEAR_ADDRESS
                                                               : HEX_RECORD_EXTENDED_SEGMENT_ADDRESS;
                    line = CanonicalLine(type, 0, {Draw(random, 256), Draw(random, 256)});
                } else {
                    line = CanonicalLine(HEX_RECORD_EXTENDED_LINEAR_ADDRESS, 0, {0x00, 0x02});
                }
                break;
            case 1:
                line = CanonicalLine(HEX_RECORD_START_LINEAR_ADDRESS, 0, {0x00, 0x02, 0x01, 0x00});
                break;
            default: {
                const unsigned length = 1 + Draw(random, Draw(random, 4) == 0 ? 255 : 32);
                const unsigned address = Draw(random, windows ? 0x10000 : 0x10000 - length + 1);
                std::vector<unsigned> data(length);
                for (unsigned& byte : data) byte = Draw(random, 256);
                line = CanonicalLine(HEX_RECORD_DATA, address, data);
            }
        }
        text += Laid(line, random) + SEPARATORS[Draw(random, std::size(SEPARATORS))];
    }
    text += Laid(END, random);
    if (Draw(random, 3) == 0) text += "\n:1000 after the end, even a bad record and no line end";
    return text + (Draw(random, 2) == 0 ? "\n" : "");
}

TEST(ParallelCopy, AgreesWithTheOneThreadLoopOnValidFiles) {
    std::mt19937 random(20261222);
    for (int file = 0; file < 40; ++file) ExpectSameCopies(RandomFile(random), "file " + std::to_string(file));
    for (int file = 0; file < 20; ++file)
        ExpectSameCopies(RandomFile(random, true), "file with several windows " + std::to_string(file));
}

// Each bad file from a valid one: every kind of fault, near the start, in the
// middle and at the end.
TEST(ParallelCopy, LeavesEveryBadFileToTheOneThreadLoop) {
    std::mt19937 random(1222);
    const std::string valid = RandomFile(random);
    const std::size_t end = valid.find(END);
    const std::string body = valid.substr(0, end);
    const std::string r0 = R0 + "\n";
    const struct {
        const char* name;
        std::string text;
    } bad[] = {
        {"checksum first", ":10000000000102030405060708090A0B0C0D0E0F79\n" + valid},
        {"checksum last", body + ":0100000000FE\n:00000001FF\n"},
        {"colon inside a record", body + ":10000000000102030405:060708090A0B0C0D0E0F78\n:00000001FF\n"},
        {"no end record", body},
        {"ends inside a record", body + ":1000000000010203"},
        {"zero length", r0 + ":0000000000\n" + valid},
        {"data past the end", body + ":02FFFF000102FD\n:00000001FF\n"},
        {"second window", r0 + LINEAR_0001 + "\n" + r0 + END + "\n"},
        {"extended address of 1 byte", body + ":0100000401FA\n:00000001FF\n"},
        {"not a digit", body + ":10000000zz0102030405060708090A0B0C0D0E0F78\n:00000001FF\n"},
        {"empty", ""},
    };
    for (const auto& file : bad) ExpectSameCopies(file.text, file.name);
}

// A record's last field may end early, at the first byte that is not a
// digit: a worker whose text ends inside a field must not take the digits
// before that end for the whole field. Each record below has blanks before
// one field, so many that the field's first digits are the last bytes the
// region's worker reads; the split is put at every digit of every field.
// Such a record runs past what the worker reads, so the threads may leave
// the file to the one-thread loop; they must never copy it differently.
TEST(ParallelCopy, NeverEndsAFieldWhereAWorkersTextEnds) {
    constexpr std::size_t REGION = 64;
    constexpr std::size_t OVERLAP = 16;
    const ParallelPlan plans[] = {{2, REGION, OVERLAP}};
    const std::string before = R0 + "\n";  // the region's first record
    const struct {
        const char* name;
        std::vector<std::string> fields;  // ':' and the fields of the record that crosses the region's end
    } records[] = {
        {"checksum as the file says", {":", "01", "0000", "00", "FA", "05"}},
        {"wrong checksum that a cut would make right", {":", "01", "0000", "00", "FA", "50"}},
        {"end-of-file record", {":", "00", "000001FF"}},
        {"zero-length record that a cut would make the end", {":", "00", "1FF0"}},
        {"end-of-file record with fewer digits", {":", "00", "1FF"}},
    };
    for (const auto& record : records) {
        for (std::size_t field = 1; field < record.fields.size(); ++field) {
            for (std::size_t cut = 0; cut <= record.fields[field].size(); ++cut) {
                // Blanks before `field` put its first `cut` digits just before the text's end.
                std::string text = before;
                for (std::size_t f = 0; f < record.fields.size(); ++f) {
                    if (f == field) text.append(REGION + OVERLAP - cut - text.size(), ' ');
                    text += record.fields[f];
                }
                text += "\n:00000001FF\n";
                ExpectSameCopies(text,
                                 std::string(record.name) + ", field " + std::to_string(field) + " cut after " +
                                     std::to_string(cut) + " digits",
                                 plans, true);
            }
        }
    }
}

TEST(ParallelCopy, IsPlannedOnlyForLargeInputs) {
    EXPECT_EQ(PlanParallelCopy(180 * 1024).threads, 0u);
    const ParallelPlan large = PlanParallelCopy(256ull << 20);
    EXPECT_GE(large.region_bytes, 1u);
    if (UsableProcessors() >= 2) {
        EXPECT_GE(large.threads, 2u);
    }
}

}  // namespace
