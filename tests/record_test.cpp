// A record as a value, and the operations a record is not open for.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "hexrecord/hexrecord.h"
#include "test_support.h"

#ifndef KESTRIN_SANITIZER_ALLOCATOR
// How many more nothrow allocations succeed before one fails; -1: all do.
int allocations_left = -1;

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (allocations_left == 0) return nullptr;
    if (allocations_left > 0) --allocations_left;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (allocations_left == 0) return nullptr;
    if (allocations_left > 0) --allocations_left;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

#endif

namespace {

const std::string SMALL_FILE = ":0100000011EE\n:0100010022DC\n:00000001FF\n";

// A record is small enough for the stack: the stream's buffer is not in it.
static_assert(sizeof(HexRecord) <= 512);

// A new record is a data record of no bytes at address 0.
TEST(RecordValue, ANewRecordIsAnEmptyDataRecordAtZero) {
    const HexRecord record;
    char line[HEX_RECORD_MAX_LINE + 1];
    EXPECT_EQ(std::string(line, HexRecordFormat(&record, line)), ":0000000000");
}

TEST(RecordValue, ACopyOfAnOpenReaderIsClosedAndTheOriginalReadsOn) {
    auto original = std::make_unique<HexRecord>();
    ASSERT_EQ(HexRecordOpenMemory(original.get(), SMALL_FILE.data(), SMALL_FILE.size()), 0);
    ASSERT_EQ(HexRecordRead(original.get()), 1);
    HexRecord copy = *original;
    EXPECT_EQ(copy.stream, nullptr);
    EXPECT_EQ(copy.data[0], 0x11);
    EXPECT_EQ(copy.mark_line, 1u);
    original.reset();  // the original's stream goes with it; the copy never had one
    EXPECT_EQ(HexRecordRead(&copy), HEX_RECORD_ERROR);
    EXPECT_EQ(copy.fault, HEX_RECORD_FAULT_READ_ERROR);
    EXPECT_EQ(copy.system_error, EBADF);
    EXPECT_EQ(HexRecordClose(&copy), 0);
}

TEST(RecordValue, AssigningCopiesTheFieldsAndKeepsTheTargetsStream) {
    TempFolder folder;
    const std::string path = (folder / "out.hex").string();
    HexRecord in;
    HexRecord out;
    ASSERT_EQ(HexRecordOpenMemory(&in, SMALL_FILE.data(), SMALL_FILE.size()), 0);
    ASSERT_EQ(HexRecordOpenWrite(&out, path.c_str()), 0);
    while (HexRecordRead(&in) > 0) {
        out = in;
        ASSERT_EQ(HexRecordWrite(&out), 1);
    }
    EXPECT_EQ(HexRecordRead(&in), HEX_RECORD_ERROR);  // still the reader, past its end
    EXPECT_EQ(in.fault, HEX_RECORD_FAULT_NO_END_OF_FILE);
    EXPECT_EQ(HexRecordWriteEnd(&out), 0);
    EXPECT_EQ(HexRecordClose(&out), 0);
    EXPECT_EQ(ReadFile(path), Lines({":0100000011EE", ":0100010022DC", ":00000001FF"}));
}

TEST(RecordValue, AWriterLeftOpenIsWrittenWhenItGoes) {
    TempFolder folder;
    const std::string path = (folder / "out.hex").string();
    {
        HexRecord out;
        ASSERT_EQ(HexRecordOpenWrite(&out, path.c_str()), 0);
        HexRecordWriteEnd(&out);
    }
    EXPECT_EQ(ReadFile(path), Lines({":00000001FF"}));
}

TEST(RecordValue, OpeningAnOpenRecordClosesItFirst) {
    TempFolder folder;
    const std::string first = (folder / "first.hex").string();
    HexRecord out;
    ASSERT_EQ(HexRecordOpenWrite(&out, first.c_str()), 0);
    HexRecordWriteEnd(&out);
    ASSERT_EQ(HexRecordOpenMemory(&out, SMALL_FILE.data(), SMALL_FILE.size()), 0);
    EXPECT_EQ(ReadFile(first), Lines({":00000001FF"}));
    EXPECT_EQ(HexRecordRead(&out), 1);
    // A failed open leaves the record closed.
    EXPECT_EQ(HexRecordOpenRead(&out, (folder / "missing.hex").string().c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(out.stream, nullptr);
}

// A move takes the stream along: records can live in a container that
// moves them, and be returned and swapped.
TEST(RecordValue, AMoveTakesTheStreamAlong) {
    TempFolder folder;
    std::vector<HexRecord> writers(2);
    ASSERT_EQ(HexRecordOpenWrite(&writers[0], (folder / "a.hex").string().c_str()), 0);
    ASSERT_EQ(HexRecordOpenWrite(&writers[1], (folder / "b.hex").string().c_str()), 0);
    writers.emplace_back();  // the vector grows: both stay open
    writers.erase(writers.begin());  // a.hex closed, b.hex's record moved to the front
    EXPECT_EQ(HexRecordWriteEnd(&writers[0]), 0);
    std::swap(writers[0], writers[1]);
    EXPECT_EQ(HexRecordWriteEnd(&writers[1]), 0);
    EXPECT_EQ(HexRecordWriteEnd(&writers[0]), -1);  // the one never opened
    writers.clear();
    EXPECT_EQ(ReadFile(folder / "a.hex"), "");
    EXPECT_EQ(ReadFile(folder / "b.hex"), Lines({":00000001FF", ":00000001FF"}));
}

// The stream's error stays with it; a mistaken read on a writer spoils
// nothing; a record going out of scope keeps errno.
TEST(RecordValue, AWritersErrorStaysWithItsStream) {
#ifdef __linux__
    HexRecord out;
    ASSERT_EQ(HexRecordOpenWrite(&out, "/dev/full"), 0);
    const std::string lines(100 * 1024, '\n');
    HexRecordWriteLines(&out, lines.data(), lines.size());
    EXPECT_EQ(out.system_error, ENOSPC);
    const HexRecord blank;
    out = blank;
    EXPECT_EQ(HexRecordRead(&out), HEX_RECORD_ERROR);
    EXPECT_EQ(HexRecordClose(&out), -1);
    EXPECT_EQ(out.system_error, ENOSPC);
#endif
    errno = 0;
    {
        HexRecord in;
        ASSERT_EQ(HexRecordOpenMemory(&in, SMALL_FILE.data(), SMALL_FILE.size()), 0);
        errno = ENOENT;
    }
    EXPECT_EQ(errno, ENOENT);
}

// Opening again closes first: a writer opened again on its own path starts
// an empty file, and a record handed its own stream again keeps it open.
TEST(RecordValue, OpeningAgainOnTheSameFile) {
    TempFolder folder;
    const std::string path = (folder / "out.hex").string();
    HexRecord out;
    ASSERT_EQ(HexRecordOpenWrite(&out, path.c_str()), 0);
    out.length = 1;
    for (int n = 0; n < 5000; ++n) HexRecordWrite(&out);
    ASSERT_EQ(HexRecordOpenWrite(&out, path.c_str()), 0);
    HexRecordWriteEnd(&out);
    EXPECT_EQ(HexRecordClose(&out), 0);
    EXPECT_EQ(ReadFile(path), Lines({":00000001FF"}));

    WriteFile(path, SMALL_FILE);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    HexRecord in;
    ASSERT_EQ(HexRecordOpenReadStream(&in, file), 0);
    ASSERT_EQ(HexRecordRead(&in), 1);
    ASSERT_EQ(HexRecordOpenReadStream(&in, file), 0);
    EXPECT_EQ(HexRecordRead(&in), HEX_RECORD_ERROR);  // on from where the file stands: its end
    EXPECT_EQ(in.fault, HEX_RECORD_FAULT_NO_END_OF_FILE);
    EXPECT_EQ(HexRecordClose(&in), 0);
}

// A writer handed its own stream again flushes its own lines into it and
// nothing else: another stream's buffered bytes stay where they are.
TEST(RecordValue, HandedItsOwnStreamAgainFlushesNoOtherStream) {
    TempFolder folder;
    const std::string path = (folder / "out.hex").string();
    const std::string other_path = (folder / "other.txt").string();
    std::FILE* other = std::fopen(other_path.c_str(), "wb");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(std::setvbuf(other, nullptr, _IOFBF, BUFSIZ), 0);
    ASSERT_GE(std::fputs("buffered", other), 0);
    std::FILE* file = std::fopen(path.c_str(), "w");  // text, as the library opens a writer
    ASSERT_NE(file, nullptr);
    HexRecord out;
    ASSERT_EQ(HexRecordOpenWriteStream(&out, file), 0);
    HexRecordWriteEnd(&out);
    ASSERT_EQ(HexRecordOpenWriteStream(&out, file), 0);
    EXPECT_EQ(ReadFile(other_path), "");
    HexRecordWriteEnd(&out);
    EXPECT_EQ(HexRecordClose(&out), 0);
    EXPECT_EQ(ReadFile(path), Lines({":00000001FF", ":00000001FF"}));
    EXPECT_EQ(std::fclose(other), 0);
    EXPECT_EQ(ReadFile(other_path), "buffered");
}

#ifndef _WIN32
// An open starts the record afresh: the failed read of a folder, opened for
// reading, stays with that stream and does not stop a writer opened after it.
TEST(RecordValue, AnOpenStartsAfreshAfterAFailedRead) {
    TempFolder folder;
    HexRecord record;
    ASSERT_EQ(HexRecordOpenRead(&record, folder.path().string().c_str()), 0);
    ASSERT_EQ(HexRecordRead(&record), HEX_RECORD_ERROR);
    ASSERT_EQ(record.fault, HEX_RECORD_FAULT_READ_ERROR);
    ASSERT_EQ(record.system_error, EISDIR);
    const std::string path = (folder / "out.hex").string();
    ASSERT_EQ(HexRecordOpenWrite(&record, path.c_str()), 0);
    EXPECT_EQ(record.fault, HEX_RECORD_FAULT_NONE);
    EXPECT_EQ(record.system_error, 0);
    EXPECT_EQ(HexRecordWriteEnd(&record), 0);
    EXPECT_EQ(HexRecordClose(&record), 0);
    EXPECT_EQ(ReadFile(path), Lines({":00000001FF"}));
}
#endif

#ifndef KESTRIN_SANITIZER_ALLOCATOR
// The stream, then a file's buffer: an open that cannot have one fails.
TEST(RecordValue, AnOpenWithoutMemoryFails) {
    TempFolder folder;
    const std::string path = (folder / "in.hex").string();
    WriteFile(path, SMALL_FILE);
    for (int left : {0, 1}) {
        SCOPED_TRACE(left);
        HexRecord record;
        allocations_left = left;
        errno = 0;
        const int opened = HexRecordOpenRead(&record, path.c_str());
        allocations_left = -1;
        EXPECT_EQ(opened, -1);
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_EQ(record.stream, nullptr);
        EXPECT_EQ(HexRecordRead(&record), HEX_RECORD_ERROR);
    }
    HexRecord record;
    allocations_left = 0;
    const int opened = HexRecordOpenMemory(&record, SMALL_FILE.data(), SMALL_FILE.size());
    allocations_left = -1;
    EXPECT_EQ(opened, -1);
    EXPECT_EQ(errno, ENOMEM);
}

// Past 1 MiB a reader's and a writer's buffer grow; where memory for the
// larger one is lacking, each goes on with the one it has, every record and
// line as it would.
TEST(RecordValue, AStreamWithoutMemoryToGrowGoesOnAlike) {
    TempFolder folder;
    std::string written[2];
    for (int left : {-1, 0}) {
        const std::string path = (folder / ("out" + std::to_string(left) + ".hex")).string();
        HexRecord record;
        ASSERT_EQ(HexRecordOpenWrite(&record, path.c_str()), 0);
        allocations_left = left;
        for (unsigned n = 0; n < 6000; ++n) {  // 6000 lines of 267 bytes: 1.6 MB
            record.length = 128;
            record.address = static_cast<std::uint16_t>(n * 128);
            record.type = HEX_RECORD_DATA;
            for (unsigned i = 0; i < record.length; ++i) record.data[i] = static_cast<std::uint8_t>(n + i);
            HexRecordWrite(&record);
        }
        HexRecordWriteEnd(&record);
        allocations_left = -1;
        EXPECT_EQ(HexRecordClose(&record), 0);
        written[left + 1] = ReadFile(path);
    }
    EXPECT_EQ(written[0].size(), 6000 * (267 + std::strlen(LINE_END)) + 11 + std::strlen(LINE_END));
    EXPECT_EQ(written[1], written[0]);

    // The records and their places, read with the larger buffer and without.
    std::vector<std::uint64_t> read[2];
    for (int left : {-1, 0}) {
        HexRecord record;
        ASSERT_EQ(HexRecordOpenRead(&record, (folder / "out-1.hex").string().c_str()), 0);
        allocations_left = left;
        int result = 0;
        while ((result = HexRecordRead(&record)) > 0) {
            read[left + 1].push_back(record.mark_offset);
            read[left + 1].push_back(record.address + std::uint64_t{record.data[0]} + std::uint64_t{record.data[127]});
        }
        allocations_left = -1;
        EXPECT_EQ(result, 0);
        HexRecordClose(&record);
    }
    EXPECT_EQ(read[0].size(), 2u * 6000);
    EXPECT_EQ(read[1], read[0]);
}

#endif

// Paths are UTF-8 on every platform, whatever the process's code page.
TEST(RecordValue, OpensPathsInUtf8) {
    TempFolder folder;
    const std::string name = "f\xC3\xBCr-\xCE\xA9";  // für-Ω
    const std::string folder_text(reinterpret_cast<const char*>(folder.path().u8string().c_str()));
    WriteFile(folder.path() / Utf8Path(name + ".hex"), SMALL_FILE);
    HexRecord reader;
    HexRecord writer;
    ASSERT_EQ(HexRecordOpenRead(&reader, (folder_text + "/" + name + ".hex").c_str()), 0);
    ASSERT_EQ(HexRecordOpenWrite(&writer, (folder_text + "/" + name + ".out").c_str()), 0);
    while (HexRecordRead(&reader) > 0) {
        writer = reader;
        HexRecordWrite(&writer);
    }
    HexRecordWriteEnd(&writer);
    EXPECT_EQ(HexRecordClose(&writer), 0);
    EXPECT_EQ(ReadFile(folder.path() / Utf8Path(name + ".out")),
              Lines({":0100000011EE", ":0100010022DC", ":00000001FF"}));
}

// The writing operations on a record that is not a writer: -1 and EBADF,
// nothing changed, and nothing written into the reader's memory.
TEST(RecordModes, WritingNeedsAWriter) {
    std::string text = SMALL_FILE;
    HexRecord reader;
    HexRecord closed;
    ASSERT_EQ(HexRecordOpenMemory(&reader, text.data(), text.size()), 0);
    for (HexRecord* record : {&reader, &closed}) {
        SCOPED_TRACE(record == &reader ? "reader" : "closed");
        record->length = 1;
        record->address = 0x1234;
        record->type = 0;
        record->data[0] = 0xAB;
        record->checksum = 0x55;
        errno = 0;
        EXPECT_EQ(HexRecordWrite(record), -1);
        EXPECT_EQ(errno, EBADF);
        errno = 0;
        EXPECT_EQ(HexRecordWriteEnd(record), -1);
        EXPECT_EQ(errno, EBADF);
        errno = 0;
        EXPECT_EQ(HexRecordWriteLines(record, ":00000001FF\n", 12), -1);
        EXPECT_EQ(errno, EBADF);
        EXPECT_EQ(record->length, 1);
        EXPECT_EQ(record->address, 0x1234);
        EXPECT_EQ(record->type, 0);
        EXPECT_EQ(record->checksum, 0x55);
        EXPECT_EQ(record->system_error, 0);
    }
    EXPECT_EQ(text, SMALL_FILE);
    EXPECT_EQ(HexRecordRead(&reader), 1);  // the reader reads on from the start
    EXPECT_EQ(reader.data[0], 0x11);
}

TEST(RecordModes, ReadingNeedsAReader) {
    TempFolder folder;
    const std::string path = (folder / "out.hex").string();
    HexRecord writer;
    ASSERT_EQ(HexRecordOpenWrite(&writer, path.c_str()), 0);
    HexRecordSetStrict(&writer, true);  // ignored
    errno = 0;
    EXPECT_EQ(HexRecordRead(&writer), HEX_RECORD_ERROR);
    EXPECT_EQ(writer.fault, HEX_RECORD_FAULT_READ_ERROR);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(writer.system_error, 0);  // the writer's own, which the mistake does not spoil
    EXPECT_EQ(HexRecordWriteEnd(&writer), 0);
    EXPECT_EQ(HexRecordClose(&writer), 0);
    EXPECT_EQ(ReadFile(path), Lines({":00000001FF"}));
}

}  // namespace

namespace {

TEST(FaultMessage, GivesTheWholeReasonInTheRoomGiven) {
    const std::string bad = ":0100000011EF\n:01000\n";
    HexRecord record;
    ASSERT_EQ(HexRecordOpenMemory(&record, bad.data(), bad.size()), 0);
    ASSERT_EQ(HexRecordRead(&record), HEX_RECORD_ERROR);
    const std::string checksum = "checksum mismatch: record says EF, computed EE";
    char text[HEX_RECORD_MAX_FAULT_MESSAGE];
    EXPECT_EQ(HexRecordFaultMessage(&record, text, sizeof text), checksum.size());
    EXPECT_EQ(text, checksum);
    char small[9];
    EXPECT_EQ(HexRecordFaultMessage(&record, small, sizeof small), checksum.size());
    EXPECT_EQ(std::string(small), "checksum");
    ASSERT_EQ(HexRecordRead(&record), HEX_RECORD_ERROR);
    HexRecordFaultMessage(&record, text, sizeof text);
    EXPECT_STREQ(text, "input ends inside a record");
}

}  // namespace
