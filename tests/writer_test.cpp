// The checksum and the canonical line format of the writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "hexrecord/hexrecord.h"
#include "test_support.h"

namespace {

struct RecordCase {
    std::uint8_t length;
    std::uint16_t address;
    std::uint8_t type;
    std::vector<std::uint8_t> data;
    std::string line;  // as written, without the line end
};

const RecordCase RECORDS[] = {
    {3, 0x1234, 0x00, {0x01, 0x02, 0x03}, ":03123400010203B1"},
    {4, 0x0100, 0x00, {0xDE, 0xAD, 0xBE, 0xEF}, ":04010000DEADBEEFC3"},
    {2, 0x0000, 0x04, {0x00, 0x00}, ":020000040000FA"},
    {0, 0x0000, 0x00, {}, ":0000000000"},
    {0, 0x0000, 0x01, {}, ":00000001FF"},
    {1, 0x0000, 0x00, {0xFF}, ":01000000FF00"},  // byte sum 0x100: checksum 00, not 100
    {1, 0x0000, 0x00, {0x00}, ":0100000000FF"},  // byte sum 1: checksum FF
    {3, 0xABCD, 0xEF, {0xAB, 0xCD, 0xEF}, ":03ABCDEFABCDEF2F"},  // letters upper case, any type
    {2, 0x0000, 0x10, {0x55, 0xAA}, ":0200001055AAEF"},
};

std::unique_ptr<HexRecord> MakeRecord(const RecordCase& c) {
    auto record = std::make_unique<HexRecord>();
    record->length = c.length;
    record->address = c.address;
    record->type = c.type;
    std::copy(c.data.begin(), c.data.end(), record->data);
    return record;
}

// Writes the records with the library and returns the file's bytes.
template <typename Fill>
std::string WriteWith(Fill fill) {
    TempFolder folder;
    const std::string path = (folder / "out.hex").string();
    auto record = std::make_unique<HexRecord>();
    EXPECT_EQ(HexRecordOpenWrite(record.get(), path.c_str()), 0);
    fill(record.get());
    EXPECT_EQ(HexRecordClose(record.get()), 0);
    return ReadFile(path);
}

TEST(Checksum, IsTheTwosComplementOfTheByteSum) {
    for (const RecordCase& c : RECORDS) {
        const auto record = MakeRecord(c);
        record->checksum = 0x5A;  // ignored and left alone
        const unsigned long expected = std::stoul(c.line.substr(c.line.size() - 2), nullptr, 16);
        EXPECT_EQ(HexRecordChecksum(record.get()), expected) << c.line;
        EXPECT_EQ(record->checksum, 0x5A);
    }
}

TEST(Checksum, CoversOnlyTheFirstLengthDataBytes) {
    const auto record = MakeRecord(RECORDS[0]);
    record->data[3] = 0x77;
    EXPECT_EQ(HexRecordChecksum(record.get()), 0xB1);
}

TEST(Writer, WritesEachRecordAsOneCanonicalLine) {
    for (const RecordCase& c : RECORDS) {
        const std::string text = WriteWith([&](HexRecord* record) {
            const auto source = MakeRecord(c);
            record->length = source->length;
            record->address = source->address;
            record->type = source->type;
            std::copy(source->data, source->data + source->length, record->data);
            record->checksum = 0x42;  // stale: always computed afresh
            EXPECT_EQ(HexRecordWrite(record), c.length);
            EXPECT_EQ(record->checksum, HexRecordChecksum(record));
        });
        EXPECT_EQ(text, c.line + LINE_END);
    }
}

TEST(Writer, WritesAll255DataBytes) {
    const std::string text = WriteWith([](HexRecord* record) {
        record->length = 255;
        record->address = 0;
        record->type = 0;
        for (unsigned i = 0; i < 255; ++i) record->data[i] = static_cast<std::uint8_t>(i);
        EXPECT_EQ(HexRecordWrite(record), 255);
    });
    const std::string expected = Record255Line();
    ASSERT_EQ(expected.size(), HEX_RECORD_MAX_LINE);
    EXPECT_EQ(text, expected + LINE_END);
}

TEST(Writer, EndRecordIsAlwaysTheSameWhateverTheRecordHeld) {
    const std::string text = WriteWith([](HexRecord* record) {
        record->length = 3;
        record->address = 0x1234;
        record->type = 0;
        record->data[0] = record->data[1] = record->data[2] = 0xEE;
        HexRecordWrite(record);
        record->address = 0xFFFF;
        record->type = 0x05;
        HexRecordWriteEnd(record);
        EXPECT_EQ(record->checksum, 0xFF);
        EXPECT_EQ(record->length, 0);
        EXPECT_EQ(record->address, 0);
        EXPECT_EQ(record->type, 1);
    });
    EXPECT_EQ(text, Lines({":03123400EEEEEEED", ":00000001FF"}));
}

TEST(Writer, KeepsEveryLineAcrossManyBufferFills) {
    constexpr unsigned COUNT = 1000;  // about 520 KB, several times the block buffer
    const std::string text = WriteWith([](HexRecord* record) {
        for (unsigned n = 0; n < COUNT; ++n) {
            record->length = 255;
            record->address = static_cast<std::uint16_t>(n);
            record->type = 0;
            for (unsigned i = 0; i < 255; ++i) record->data[i] = static_cast<std::uint8_t>(n + i);
            HexRecordWrite(record);
        }
        HexRecordWriteEnd(record);
    });
    const std::size_t line = HEX_RECORD_MAX_LINE + std::char_traits<char>::length(LINE_END);
    ASSERT_EQ(text.size(), COUNT * line + 11 + std::char_traits<char>::length(LINE_END));
    EXPECT_EQ(text.substr(0, 9), ":FF000000");
    EXPECT_EQ(text.substr((COUNT - 1) * line, 11), ":FF03E700E7");
    EXPECT_EQ(text.substr(COUNT * line, 11), ":00000001FF");
}

// With CR LF line ends, every line ends with both bytes, also where a line
// just fills the block buffer, and a line handed over whole gets them too;
// the reader reads the file back to the same records. Set back, "\n" again.
TEST(Writer, EndsLinesWithCrLfWhenAsked) {
    TempFolder folder;
    const std::string path = (folder / "out.hex").string();
    auto record = std::make_unique<HexRecord>();
    ASSERT_EQ(HexRecordOpenWriteStream(record.get(), std::fopen(path.c_str(), "wb")), 0);
    HexRecordSetCrLf(record.get(), true);
    std::string expected;
    constexpr unsigned COUNT = 600;  // about 320 KB: the buffer fills, and grows
    for (unsigned n = 0; n < COUNT; ++n) {
        record->length = static_cast<std::uint8_t>(255 - n % 7);
        record->address = static_cast<std::uint16_t>(n);
        record->type = 0;
        for (unsigned i = 0; i < record->length; ++i) record->data[i] = static_cast<std::uint8_t>(n + i);
        char line[HEX_RECORD_MAX_LINE + 1];
        const std::size_t size = HexRecordFormat(record.get(), line);
        expected += std::string(line, size) + "\r\n";
        if (n % 2 == 0) {
            HexRecordWrite(record.get());
        } else {
            HexRecordWriteLine(record.get(), line, size);
        }
    }
    HexRecordSetCrLf(record.get(), false);
    HexRecordWriteEnd(record.get());
    expected += ":00000001FF\n";
    ASSERT_EQ(HexRecordClose(record.get()), 0);
    const std::string text = ReadFile(path);
    ASSERT_EQ(text, expected);

    auto reader = std::make_unique<HexRecord>();
    ASSERT_EQ(HexRecordOpenMemory(reader.get(), text.data(), text.size()), 0);
    HexRecordSetCrLf(reader.get(), true);  // a reader ignores it
    unsigned read = 0;
    int result;
    while ((result = HexRecordRead(reader.get())) > 0) {
        EXPECT_EQ(reader->address, read);
        EXPECT_EQ(reader->mark_line, read + 1);
        ++read;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read, COUNT);
    HexRecordClose(reader.get());
}

// Sets `record` to a data record of `length` bytes at `address`, each byte the address's low byte.
void SetRecord(HexRecord* record, std::uint8_t length, std::uint16_t address) {
    record->length = length;
    record->address = address;
    record->type = 0;
    std::fill_n(record->data, length, static_cast<std::uint8_t>(address));
}

// HexRecordFormat fills exactly the line and its NUL, and leaves the record alone.
TEST(Format, GivesTheCanonicalLineInTheCallersBuffer) {
    const struct {
        std::uint8_t length;
        std::uint16_t address;
        std::uint8_t type;
        std::string line;
    } cases[] = {
        {0, 0, HEX_RECORD_END_OF_FILE, ":00000001FF"},
        {2, 0x0002, HEX_RECORD_DATA, ":020002000202F8"},
        {255, 0, HEX_RECORD_DATA, ""},  // the longest line: its length is checked
    };
    for (const auto& c : cases) {
        auto record = std::make_unique<HexRecord>();
        SetRecord(record.get(), c.length, c.address);
        record->type = c.type;
        record->checksum = 0x5A;
        char line[HEX_RECORD_MAX_LINE + 8];
        std::fill(std::begin(line), std::end(line), '#');
        const std::size_t length = HexRecordFormat(record.get(), line);
        if (!c.line.empty()) {
            EXPECT_EQ(std::string(line, length), c.line);
        }
        EXPECT_EQ(length, 11u + 2u * c.length);
        EXPECT_EQ(line[length], '\0');
        EXPECT_EQ(line[length + 1], '#');  // nothing past the NUL
        EXPECT_EQ(record->checksum, 0x5A);
    }
}

TEST(Format, AgreesWithTheWriter) {
    std::string formatted;
    const std::string written = WriteWith([&](HexRecord* record) {
        for (unsigned n = 0; n < 300; ++n) {
            SetRecord(record, static_cast<std::uint8_t>(n % 256), static_cast<std::uint16_t>(n * 251));
            record->type = static_cast<std::uint8_t>(n % 6);
            char line[HEX_RECORD_MAX_LINE + 1];
            formatted += Lines({std::string(line, HexRecordFormat(record, line))});
            HexRecordWrite(record);
        }
    });
    EXPECT_EQ(written, formatted);
}

// A writer's buffer grows once 1 MiB has gone through it: records, and
// blocks of lines smaller than either buffer, between the two, and larger
// than both, written before, across and after that, reach the file whole and
// in order.
TEST(Writer, KeepsLinesInOrderAsItsBufferGrows) {
    // Lines of `count` records from `first`, with "\n" as given to
    // HexRecordWriteLines, and as the file holds them.
    const auto block = [](unsigned first, unsigned count, std::string* expected) {
        auto record = std::make_unique<HexRecord>();
        std::string lines;
        for (unsigned n = first; n < first + count; ++n) {
            SetRecord(record.get(), static_cast<std::uint8_t>(n % 256), static_cast<std::uint16_t>(n));
            char line[HEX_RECORD_MAX_LINE + 1];
            const std::string text(line, HexRecordFormat(record.get(), line));
            lines += text + "\n";
            *expected += Lines({text});
        }
        return lines;
    };
    std::string expected;
    const std::string written = WriteWith([&](HexRecord* record) {
        const unsigned block_sizes[] = {4, 400, 1200};  // about 1 KB, 100 KB and 310 KB of lines
        for (unsigned n = 0; n < 9000; ++n) {
            if (n % 1000 == 999) {
                const std::string lines = block(n, block_sizes[n / 1000 % 3], &expected);
                HexRecordWriteLines(record, lines.data(), lines.size());
                continue;
            }
            SetRecord(record, static_cast<std::uint8_t>(n % 256), static_cast<std::uint16_t>(n));
            char line[HEX_RECORD_MAX_LINE + 1];
            expected += Lines({std::string(line, HexRecordFormat(record, line))});
            HexRecordWrite(record);
        }
    });
    ASSERT_GT(expected.size(), 3u << 20);
    EXPECT_TRUE(written == expected) << "written " << written.size() << " bytes, expected " << expected.size();
}

// Lines handed over whole, of every length up to the longest, between
// records the writer formats, across many buffer fills and its growth,
// keep their order and get their line ends; one longer than any record's
// line is refused and writes nothing.
TEST(Writer, WritesLinesHandedOverWholeBetweenRecords) {
    std::string expected;
    const std::string written = WriteWith([&](HexRecord* record) {
        auto other = std::make_unique<HexRecord>();
        for (unsigned n = 0; n < 30000; ++n) {
            HexRecord* const formatted = n % 2 == 0 ? other.get() : record;
            SetRecord(formatted, static_cast<std::uint8_t>(n % 256), static_cast<std::uint16_t>(n));
            char line[HEX_RECORD_MAX_LINE + 1];
            const std::size_t size = HexRecordFormat(formatted, line);
            expected += Lines({std::string(line, size)});
            if (n % 2 == 0) {
                ASSERT_EQ(HexRecordWriteLine(record, line, size), 0);
            } else {
                HexRecordWrite(record);
            }
        }
        const std::string too_long(HEX_RECORD_MAX_LINE + 1, '0');
        errno = 0;
        EXPECT_EQ(HexRecordWriteLine(record, too_long.data(), too_long.size()), -1);
        EXPECT_EQ(errno, EINVAL);
    });
    EXPECT_TRUE(written == expected) << "written " << written.size() << " bytes, expected " << expected.size();
}

#ifndef _WIN32
// After a failed write nothing more reaches the file, even where later
// writes would succeed: the later lines would leave a tail that ends in an
// end-of-file record, like a whole file. The writer's stream is open only
// for reading and refuses the lines that fill the buffer; then its
// descriptor is made to take every write.
TEST(Writer, WritesNothingMoreAfterAFailedWrite) {
    TempFolder folder;
    const std::string path = (folder / "out.hex").string();
    WriteFile(path, "");
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    const int descriptor = fileno(stream);
    auto record = std::make_unique<HexRecord>();
    ASSERT_EQ(HexRecordOpenWriteStream(record.get(), stream), 0);
    // More lines than any block buffer holds: some reach the stream before the end.
    for (int n = 0; n < 1000; ++n) {
        SetRecord(record.get(), 255, 0);
        HexRecordWrite(record.get());
    }
    const int error = record->system_error;
    EXPECT_NE(error, 0);
    const int writable = open(path.c_str(), O_WRONLY);
    ASSERT_GE(writable, 0);
    ASSERT_EQ(dup2(writable, descriptor), descriptor);
    close(writable);
    SetRecord(record.get(), 1, 0x0003);
    HexRecordWrite(record.get());
    const std::string lines(100 * 1024, '\n');
    HexRecordWriteLines(record.get(), lines.data(), lines.size());
    HexRecordWriteEnd(record.get());
    EXPECT_EQ(HexRecordClose(record.get()), -1);
    EXPECT_EQ(record->system_error, error);
    EXPECT_EQ(ReadFile(path), "");
}
#endif

TEST(Writer, OpenFailsForAFolderThatDoesNotExist) {
    TempFolder folder;
    auto record = std::make_unique<HexRecord>();
    EXPECT_EQ(HexRecordOpenWrite(record.get(), (folder / "missing" / "out.hex").string().c_str()), -1);
    EXPECT_EQ(record->stream, nullptr);
    EXPECT_EQ(HexRecordClose(record.get()), 0);
}

#ifdef __linux__
TEST(Writer, CloseReportsAFullDevice) {
    auto record = std::make_unique<HexRecord>();
    ASSERT_EQ(HexRecordOpenWrite(record.get(), "/dev/full"), 0);
    record->length = 0;
    record->address = 0;
    record->type = 0;
    HexRecordWrite(record.get());
    HexRecordWriteEnd(record.get());
    EXPECT_EQ(HexRecordClose(record.get()), -1);
    EXPECT_EQ(record->system_error, ENOSPC);
}
#endif

#ifdef __GLIBC__
// A stream whose every write fails for want of space, and whose close then
// fails with an I/O error, as a full disk's file may. A cookie's write
// tells a failure by 0 bytes written, its close by EOF.
ssize_t WriteNoSpace(void*, const char*, std::size_t) {
    errno = ENOSPC;
    return 0;
}

int CloseWithIoError(void*) {
    errno = EIO;
    return EOF;
}

// The first failure is the reason: the close's error comes after it.
TEST(Writer, CloseKeepsTheFirstErrorOfTheFile) {
    cookie_io_functions_t functions{};
    functions.write = WriteNoSpace;
    functions.close = CloseWithIoError;
    auto record = std::make_unique<HexRecord>();
    ASSERT_EQ(HexRecordOpenWriteStream(record.get(), fopencookie(nullptr, "w", functions)), 0);
    SetRecord(record.get(), 1, 0);
    HexRecordWrite(record.get());
    HexRecordWriteEnd(record.get());
    EXPECT_EQ(HexRecordClose(record.get()), -1);
    EXPECT_EQ(record->system_error, ENOSPC);
}
#endif

}  // namespace

// A run's lines go out as each record's canonical line with the writer's
// line end, whole runs and their first records alike, whether the input's
// line end is the writer's or not, across buffer fills.
TEST(Writer, WritesARunsLinesAsEachRecordsLine) {
    std::mt19937 engine(77);
    for (const bool input_crlf : {false, true}) {
        std::string text;
        for (unsigned n = 0; n < 6000; ++n) {
            HexRecord record;
            record.length = static_cast<std::uint8_t>(1 + engine() % 43);
            record.address = static_cast<std::uint16_t>(engine());
            record.type = 0;
            for (unsigned i = 0; i < record.length; ++i) record.data[i] = static_cast<std::uint8_t>(engine());
            char line[HEX_RECORD_MAX_LINE + 1];
            text += input_crlf ? "\r\n" : "\n";
            text.append(line, HexRecordFormat(&record, line));
        }
        text += "\n:00000001FF\n";
        for (const bool output_crlf : {false, true}) {
            SCOPED_TRACE(std::string(input_crlf ? "CR LF" : "LF") + " in, " + (output_crlf ? "CR LF" : "LF") + " out");
            TempFolder folder;
            const std::string path = (folder / "out.hex").string();
            auto writer = std::make_unique<HexRecord>();
            ASSERT_EQ(HexRecordOpenWriteStream(writer.get(), std::fopen(path.c_str(), "wb")), 0);
            HexRecordSetCrLf(writer.get(), output_crlf);
            auto reader = std::make_unique<HexRecord>();
            ASSERT_EQ(HexRecordOpenMemory(reader.get(), text.data(), text.size()), 0);
            auto run = std::make_unique<HexRecordRun>();
            std::string expected;
            std::size_t runs = 0;
            for (;;) {
                // Records not in a run are read alone, and not written.
                if (HexRecordReadRun(reader.get(), run.get()) == 0) {
                    if (HexRecordRead(reader.get()) <= 0) break;
                    continue;
                }
                const std::size_t count = runs++ % 3 == 0 ? engine() % (run->count + 1) : run->count;
                HexRecordWriteRun(writer.get(), run.get(), count);
                for (std::size_t n = 0; n < count; ++n) {
                    HexRecord taken;
                    HexRecordRunRecord(run.get(), n, &taken);
                    char line[HEX_RECORD_MAX_LINE + 1];
                    expected += std::string(line, HexRecordFormat(&taken, line)) + (output_crlf ? "\r\n" : "\n");
                }
            }
            ASSERT_EQ(HexRecordClose(writer.get()), 0);
            if (runs == 0) GTEST_SKIP() << "the table level reads every record alone";
            EXPECT_EQ(ReadFile(path), expected);
            HexRecordClose(reader.get());
        }
    }
}
