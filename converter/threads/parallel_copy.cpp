#include "threads/parallel_copy.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <new>
#include <thread>
#include <vector>

#include "platform/platform_files.h"
#include "platform/processors.h"
#include "records/record_bytes.h"
#include "records/made_records.h"
#include "sources/srecord_source.h"

namespace {

// Below this size, starting threads costs more than it saves.
constexpr std::uint64_t SMALLEST_PARALLEL_INPUT = 1 << 20;
constexpr std::uint64_t REGION_BYTES = 64 * 1024;
// Threads that copy, the calling thread among them: four keep the writing
// going, and a fifth made the copy slower (bench/README.md).
constexpr unsigned MOST_THREADS = 4;
// Regions in hand at once: the more a write finds ready, the fewer and
// larger the writes, but each slot holds a region's lines and records
// (about 1.5 times its size), and memory stays within a few MiB.
constexpr std::size_t SLOTS = 12;
constexpr std::uint64_t NO_REGION = std::numeric_limits<std::uint64_t>::max();
// The longest line end: CR LF.
constexpr std::size_t MOST_LINE_END = 2;
// The pieces of out.hex's text that a region gives at most: its input's own
// lines, where they end as out.hex's do, are written from its text, and the
// lines made again from its `lines`; a region whose lines alternate between
// the two sends the rest of its lines through `lines` once it has these.
constexpr std::size_t MOST_PIECES = 16;

// Values appended in turn, in storage that is sized once and grows only in
// the rare region that needs more. Unlike a vector's, it is not cleared
// first: what a region does not fill is never touched.
template <typename Value>
struct Appended {
    std::unique_ptr<Value[]> room;
    std::size_t capacity = 0;
    std::size_t size = 0;

    void Reserve(std::size_t count) {
        if (count <= capacity) return;
        auto larger = std::unique_ptr<Value[]>(new Value[count]);
        if (size != 0) std::memcpy(larger.get(), room.get(), size * sizeof(Value));
        room = std::move(larger);
        capacity = count;
    }
    // Room for `count` more values at the end.
    Value* Append(std::size_t count) {
        if (capacity - size < count) Reserve(2 * capacity + count);
        Value* const at = room.get() + size;
        size += count;
        return at;
    }
};

// A record of a region as the calling thread takes it: its fields; its
// data bytes follow the earlier records' in the region's `data`.
struct KeptRecord {
    std::uint8_t type;
    std::uint8_t length;
    std::uint16_t address;
};

// A piece of a region's out.hex text: `size` bytes at `at` of the
// region's text, the input's own lines, or of its `lines`.
struct LinePiece {
    std::size_t at;
    std::size_t size;
    bool in_text;
};

// What a thread makes of one region, in its slot. A slot has cache lines
// of its own: a thread appending to its region writes the sizes here at
// every record, while the other threads read the slots beside it.
struct alignas(64) Region {
    std::unique_ptr<unsigned char[]> text;  // the region's bytes as read, and some of the next region's
    Appended<char> lines;             // the region's out.hex lines made again
    Appended<LinePiece> pieces;       // its out.hex text, in order
    Appended<KeptRecord> records;     // the region's records, in order
    Appended<std::uint8_t> data;      // their data bytes, one record's after another's
    bool ended = false;               // the region holds the end-of-file record
    bool failed = false;              // the one-thread loop must look at the region
    // Of S-records: what the region's records leave to the regions before
    // and after it. Its first data record's extended linear address record
    // is not among its records and lines: it is taken, with `lead`, only
    // where the regions before it leave another one in force.
    bool has_data = false;            // it holds data records
    std::uint32_t upper_in = 0;       // the extended linear address its first data record needs
    std::uint32_t upper_out = 0;      // and the one its last leaves
    char lead[HEX_RECORD_MAX_LINE + MOST_LINE_END];  // the line of upper_in's record, and its line end
    std::size_t lead_size = 0;
    std::uint64_t types[10];          // its S-records by type
    std::optional<std::string> header;
    std::uint64_t data_records;
    unsigned count_records;
    std::uint64_t count_says;
    std::uint64_t count_before;
    bool data_after_count;
};

// Room for a region's lines and records. A record can take fewer bytes in
// the file than its line (":1 0 0 AB54" is ":01000000AB54" and a line end):
// at most 14 for every 10. A record takes at least 11 bytes of the file
// (":00000000FF"), and twice its data bytes. A CR before each LF adds one.
void Reserve(Region* region, std::size_t span, bool crlf) {
    region->text = std::unique_ptr<unsigned char[]>(new unsigned char[span + 1]);  // S-records: the byte before too
    region->lines.Reserve(span / 10 * (crlf ? 15 : 14) + HEX_RECORD_MAX_LINE + MOST_LINE_END);
    region->pieces.Reserve(MOST_PIECES);
    region->records.Reserve(span / 11 + 1);
    region->data.Reserve(span / 2 + HEX_RECORD_MAX_DATA);
}

void KeepRecord(Region* region, std::uint8_t type, std::uint8_t length, std::uint16_t address,
                const std::uint8_t* data) {
    *region->records.Append(1) = {type, length, address};
    CopyRecordBytes(region->data.Append(length), data, length);
}

// Puts a line end at `at`, just past a line (in place of HexRecordFormat's
// NUL): CR LF, or LF. Returns the bytes it took.
std::size_t EndLine(char* at, bool crlf) {
    if (crlf) *at++ = '\r';
    *at = '\n';
    return crlf ? 2 : 1;
}

// Adds `size` bytes at `at` of the region's text or of its lines to its
// out.hex text, joined to the last piece where they follow it.
void AddPiece(Region* region, bool in_text, std::size_t at, std::size_t size) {
    if (region->pieces.size != 0) {
        LinePiece& last = region->pieces.room[region->pieces.size - 1];
        if (last.in_text == in_text && last.at + last.size == at) {
            last.size += size;
            return;
        }
    }
    *region->pieces.Append(1) = {at, size, in_text};
}

// The input's own lines that follow each other in a region's text, from
// `start` to `end`, not yet among its pieces.
struct TextRun {
    std::size_t start = 0;
    std::size_t end = 0;
};

void EndRun(Region* region, TextRun* run) {
    if (run->end != run->start) AddPiece(region, true, run->start, run->end - run->start);
    *run = {};
}

// Takes `size` bytes at `at` of the region's `got` bytes of text, the
// input's own canonical lines, into `run`, and returns true, where the
// line end that follows them in the text is the one out.hex takes (and
// the line ends between them are too); a new run leaves room among the
// pieces for itself and for the lines made again after it. False, taking
// nothing, for any other.
bool TakeText(Region* region, std::size_t got, std::size_t at, std::size_t size, bool crlf, TextRun* run) {
    const unsigned char* const end = region->text.get() + at + size;
    const std::size_t end_size = crlf ? 2 : 1;
    const bool ends_alike = at + size + end_size <= got && (crlf ? end[0] == '\r' && end[1] == '\n' : end[0] == '\n');
    if (!ends_alike || (at != run->end && region->pieces.size + 2 >= MOST_PIECES)) return false;
    if (at != run->end) {
        EndRun(region, run);
        *run = {at, at};
    }
    run->end = at + size + end_size;
    return true;
}

// Copies a canonical line of `size` bytes into the region's `lines`, with
// out.hex's line end.
void CopyLine(Region* region, const char* read, std::size_t size, bool crlf, TextRun* run) {
    EndRun(region, run);
    char* const line = region->lines.Append(size + MOST_LINE_END);
    std::memcpy(line, read, size);
    const std::size_t taken = size + EndLine(line + size, crlf);
    region->lines.size -= size + MOST_LINE_END - taken;
    AddPiece(region, false, static_cast<std::size_t>(line - region->lines.room.get()), taken);
}

// The line of a record just read from the region's `got` bytes of text:
// its input's own where that is canonical, taken from the text where it can
// be, else formatted in the region's `lines`.
void KeepLine(Region* region, std::size_t got, const HexRecord& record, bool crlf, TextRun* run) {
    const char* read = nullptr;
    if (const std::size_t size = HexRecordCanonicalLine(&record, &read); size != 0) {
        const auto at = static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(read) - region->text.get());
        if (!TakeText(region, got, at, size, crlf, run)) CopyLine(region, read, size, crlf, run);
        return;
    }
    EndRun(region, run);
    char* const line = region->lines.Append(HEX_RECORD_MAX_LINE + MOST_LINE_END);
    const std::size_t length = HexRecordFormat(&record, line);
    const std::size_t taken = length + EndLine(line + length, crlf);
    region->lines.size -= HEX_RECORD_MAX_LINE + MOST_LINE_END - taken;
    AddPiece(region, false, static_cast<std::size_t>(line - region->lines.room.get()), taken);
}

// The records of a run read from the region's `got` bytes of text, and
// their lines: as one piece of the text where its line ends are out.hex's,
// else each one's in turn. With `hold_start`, start address records get no
// line.
void KeepRun(Region* region, std::size_t got, const HexRecordRun& records, bool hold_start, bool crlf,
             TextRun* run) {
    // Room for the most data the run can hold, and for each record's whole
    // room of the run's data copied at once, the next record's bytes then
    // written over what lies past its own: the data area keeps what its
    // records' lengths say.
    KeptRecord* const kept = region->records.Append(records.count);
    std::uint8_t* data = region->data.Append(records.count * HEX_RECORD_RUN_DATA);
    bool starts = false;
    for (std::size_t n = 0; n < records.count; ++n) {
        const HexRecordRun::Fields& fields = records.fields[n];
        kept[n] = {fields.type, fields.length, fields.address};
        std::memcpy(data, records.data + n * HEX_RECORD_RUN_DATA, HEX_RECORD_RUN_DATA);
        data += fields.length;
        starts = starts || IsStartAddress(fields.type);
    }
    region->data.size = static_cast<std::size_t>(data - region->data.room.get());
    const auto first = static_cast<std::size_t>(records.first_offset);
    if ((!hold_start || !starts) && records.crlf == crlf && TakeText(region, got, first, records.lines_size, crlf, run))
        return;
    std::size_t at = first;
    for (std::size_t n = 0; n < records.count; ++n) {
        const std::size_t size = HexRecordLineLength(records.fields[n].length);
        if (!hold_start || !IsStartAddress(records.fields[n].type)) {
            if (!TakeText(region, got, at, size, crlf, run))
                CopyLine(region, reinterpret_cast<const char*>(region->text.get() + at), size, crlf, run);
        }
        at += size + (records.crlf ? 2 : 1);
    }
}

// A thread's own memory: a reader over a region's text.
struct Reading {
    HexRecordRun run;  // the most common records, read a run at a time
    std::unique_ptr<HexRecord> reader = std::make_unique<HexRecord>();
    SRecordSource srecords;  // for S-records
};

// Empties a slot for the region to be read into it: failed until read whole.
void StartRegion(Region* region) {
    region->lines.size = 0;
    region->pieces.size = 0;
    region->records.size = 0;
    region->data.size = 0;
    region->ended = false;
    region->failed = true;
}

// Reads the records whose marks lie in the region [begin, begin + length)
// of `input`, `size` bytes long, into `region`. With `hold_start`, start
// address records get no line: a merge writes the one it keeps at the end.
// With `crlf`, lines end with CR LF, else with LF.
void ReadRegion(std::FILE* input, std::uint64_t size, std::uint64_t begin, std::size_t length, bool hold_start,
                std::size_t text_bytes, bool crlf, Reading* reading, Region* region) {
    StartRegion(region);
    std::size_t got = 0;
    if (ReadAt(input, begin, region->text.get(), text_bytes, &got) != 0) return;
    // The region's text runs to the end of what the file had, or into the overlap.
    const bool to_end = begin + got >= size;
    HexRecord* reader = reading->reader.get();
    // Short of the file's end, the text's end cuts a record: no field may end there.
    if (to_end) {
        HexRecordOpenMemory(reader, region->text.get(), got);
    } else {
        HexRecordOpenMemoryPart(reader, region->text.get(), got);
    }
    TextRun run;
    for (;;) {
        // The most common records a run at a time, none with its mark past the region.
        if (HexRecordReadRun(reader, &reading->run, length) != 0) {
            KeepRun(region, got, reading->run, hold_start, crlf, &run);
            continue;
        }
        const int result = HexRecordRead(reader);
        // No mark up to the end of the text: no record starts in the rest of
        // the region. Only the file's end must hold the end-of-file record.
        if (result < 0 && reader->fault == HEX_RECORD_FAULT_NO_END_OF_FILE) {
            EndRun(region, &run);
            region->failed = to_end;
            return;
        }
        // A mark at or past the region's end opens the next region's first record.
        if (reader->mark_offset >= length) break;
        if (result == 0) {
            region->ended = true;
            break;
        }
        if (result < 0) return;
        KeepRecord(region, reader->type, reader->length, reader->address, reader->data);
        if (!hold_start || !IsStartAddress(reader->type)) KeepLine(region, got, *reader, crlf, &run);
    }
    EndRun(region, &run);
    region->failed = false;
}

// Reads the S-records on lines that start in the region [begin, begin +
// length) of `input`, `size` bytes long, into `region`, made into Intel HEX
// records of `record_size` bytes. The region's bytes up to its first line's
// start end a line that the region before holds; a record mark among them
// is left to the one-thread loop, which finds it.
void ReadSRegion(std::FILE* input, std::uint64_t size, std::uint64_t begin, std::size_t length, bool hold_start,
                 std::size_t text_bytes, bool crlf, unsigned record_size, Reading* reading, Region* region) {
    StartRegion(region);
    region->has_data = false;
    region->header.reset();
    // From the byte before the region, which tells whether a line starts at its first.
    const std::uint64_t from = begin == 0 ? 0 : begin - 1;
    std::size_t got = 0;
    if (ReadAt(input, from, region->text.get(), text_bytes + 1, &got) != 0) return;
    const bool to_end = from + got >= size;
    const unsigned char* text = region->text.get();
    std::size_t start = begin - from;  // the region's first line start in `text`
    if (begin != 0 && text[0] == '\r' && got > 1 && text[1] == '\n') {
        start = 2;
    } else if (begin != 0 && text[0] != '\r' && text[0] != '\n') {
        while (start < got && text[start] != '\r' && text[start] != '\n') {
            if (text[start] == HEX_RECORD_MARK) return;
            ++start;
        }
        if (start < got) start += text[start] == '\r' && start + 1 < got && text[start + 1] == '\n' ? 2 : 1;
    }
    SRecordSource& source = reading->srecords;
    SRecordOpenMemory(&source.reader, text + start, got - start);
    SRecordSourceStart(&source, record_size, false);
    source.part = true;
    // The lines that start in the region: none where its first starts past it.
    source.stop = begin + length >= from + start ? begin + length - (from + start) : 0;
    source.upper = 0x10000;  // none: the first data record's is made, and becomes the lead
    HexRecord* record = reading->reader.get();
    TextRun run;  // none: the lines are made again
    for (;;) {
        const int result = SRecordSourceRead(&source, record);
        if (result < 0) return;
        if (result == 0) break;
        // A record whose line end the text does not reach might have text after it.
        if (!to_end && source.reader.position == source.reader.size) return;
        if (!region->has_data && record->type == HEX_RECORD_EXTENDED_LINEAR_ADDRESS) {
            region->has_data = true;
            region->upper_in = source.upper;
            const std::size_t size = HexRecordFormat(record, region->lead);
            region->lead_size = size + EndLine(region->lead + size, crlf);
            continue;
        }
        KeepRecord(region, record->type, record->length, record->address, record->data);
        if (!hold_start || !IsStartAddress(record->type)) KeepLine(region, 0, *record, crlf, &run);
    }
    region->upper_out = source.upper;
    // The input's end ends S-records as the start record does.
    region->ended = begin + length >= size || source.types[7] + source.types[8] + source.types[9] != 0;
    std::copy(std::begin(source.types), std::end(source.types), region->types);
    region->header = source.header;
    region->data_records = source.data_records;
    region->count_records = source.count_records;
    region->count_says = source.count_says;
    region->count_before = source.count_before;
    region->data_after_count = source.data_after_count;
    region->failed = false;
}

// Where the copy goes beside out.hex: the image, what the threads must
// leave to the one-thread loop, and the summary, if any.
struct Target {
    MemoryImage* image;
    Merge* merge;  // or null
    Summary* summary;
    // Of S-records, what the regions applied so far hold: the extended
    // linear address in force, the data and count records, the records by
    // type and the header; else null.
    SRecordSource* srecords;
};

// Takes one record into the image, as the one-thread loop does.
bool ApplyRecord(const Target& target, const RecordFields& record) {
    Merge* const merge = target.merge;
    const ImageVerdict verdict = merge != nullptr ? MergeRecord(merge, record, nullptr, target.image, nullptr)
                                                  : ImageAccept(target.image, record);
    if (verdict != IMAGE_FAULT_NONE) return false;
    if (target.summary != nullptr)
        SummaryAccepted(target.summary, record, merge != nullptr ? merge->placed : target.image->last_pieces);
    return true;
}

// What an S-record region leaves to the ones after it, taken in order: the
// count record checked against every data record before it, the lead taken
// where another extended linear address is in force. False where the
// one-thread loop must see the region.
bool ApplySRegion(const Target& target, const Region& region) {
    SRecordSource& totals = *target.srecords;
    if (region.data_records != 0 && totals.counted) return false;
    if (region.count_records > 1 || region.data_after_count) return false;
    if (region.count_records == 1) {
        if (region.count_says != totals.data_records + region.count_before) return false;
        totals.counted = true;
    }
    totals.data_records += region.data_records;
    for (std::size_t type = 0; type < 10; ++type) totals.types[type] += region.types[type];
    if (!totals.header) totals.header = region.header;
    if (!region.has_data) return true;
    if (region.upper_in != totals.upper) {
        std::uint8_t upper[2] = {static_cast<std::uint8_t>(region.upper_in >> 8), static_cast<std::uint8_t>(region.upper_in)};
        if (!ApplyRecord(target, {HEX_RECORD_EXTENDED_LINEAR_ADDRESS, 2, 0, upper, 0})) return false;
    }
    totals.upper = region.upper_out;
    return true;
}

// Takes the region's records into the image, under the rules between the
// inputs where there are several, as the one-thread loop does. False at
// the first record that the one-thread loop must take.
bool ApplyRecords(const Target& target, const Region& region) {
    const std::uint8_t* data = region.data.room.get();
    // An S-record region's lead goes before its records.
    if (target.srecords != nullptr && !ApplySRegion(target, region)) return false;
    // Record n's fields, its data found from the last record asked for: each is asked for in order.
    std::size_t at = 0;
    const auto fields_of = [&region, &data, &at](std::size_t n) {
        for (; at < n; ++at) data += region.records.room[at].length;
        const KeptRecord& kept = region.records.room[n];
        return RecordFields{kept.type, kept.length, kept.address, data, 0};
    };
    // Alone, without a summary to count each in, the image takes records at once where it can.
    const bool at_once = target.merge == nullptr && target.summary == nullptr;
    for (std::size_t n = 0; n < region.records.size; ++n) {
        if (at_once) {
            n += ImageAcceptFollowing(target.image, region.records.size - n,
                                      [&fields_of, n](std::size_t i) { return fields_of(n + i); });
            if (n == region.records.size) break;
        }
        if (!ApplyRecord(target, fields_of(n))) return false;
    }
    return true;
}

// The regions and the hand-over between the threads. Region n lives in slot
// n % slot_count, and may be read once the region before it there is both
// written and applied. Every thread reads regions, and writes the lines of
// those that are ready, one thread at a time, in order; the calling thread
// alone applies them to the image (and the merge's rules, and the summary),
// in order. A thread takes whatever serves most (Choose) and sleeps only
// when nothing is left for it, so that no processor waits while there is
// work, and no thread is started for a role that does not fill a
// processor. Waking a thread costs its waker tens of microseconds here (a
// virtual machine's processors): a thread that takes a task wakes one
// sleeper at most, and only where there is more work than its own.
struct Regions {
    std::FILE* input;
    ParallelLines* lines;
    std::vector<WritePiece> pieces;  // the writing thread's, for the regions it writes at once
    std::uint64_t size;
    std::uint64_t region_bytes;
    std::size_t text_bytes;  // a region and what is read past it
    bool hold_start;         // start address records get no line
    bool crlf;               // lines end with CR LF, else with LF
    unsigned srecord_size;   // S-records, made into records of this size; 0 for Intel HEX
    std::uint32_t write_upper = 0;  // S-records: the extended linear address in force in the lines written
    std::uint64_t count;
    std::size_t slot_count;
    std::vector<Region> slots;
    std::vector<std::uint64_t> finished;  // per slot: the region last read into it
    // The regions ready that make a write worth a thread's time. Where
    // threads are to spare, writing is the slowest part, and waits for
    // nothing: the writes grow by themselves while the file system is
    // busy. One or two threads wait for half the slots: each write then
    // takes the time of reading, and fewer larger writes cost less.
    std::uint64_t write_from;

    std::mutex mutex;
    std::condition_variable work;         // for the other threads
    std::condition_variable caller_work;  // for the calling thread
    unsigned sleeping = 0;                // other threads waiting on `work`
    bool caller_sleeping = false;
    bool writing = false;                 // a thread writes lines
    std::uint64_t next = 0;               // the next region to read
    std::uint64_t applied = 0;            // regions applied to the image
    std::uint64_t written = 0;            // regions whose lines are written
    std::uint64_t ended = NO_REGION;      // the first region known to hold the end-of-file record
    bool stop = false;
};

bool IsRead(const Regions& regions, std::uint64_t n) {
    return n < regions.count && regions.finished[n % regions.slot_count] == n;
}

// Whether the next region may be read: there is one, and its slot is free.
bool Readable(const Regions& regions) {
    return !regions.stop && regions.next < regions.count && regions.next <= regions.ended &&
           regions.next < std::min(regions.applied, regions.written) + regions.slot_count;
}

// How many regions from the first one not written are read and may be
// written at once, none past a failed one or the end-of-file record's.
std::uint64_t Writable(const Regions& regions) {
    if (regions.writing) return 0;
    std::uint64_t end = regions.written;
    while (end <= regions.ended && IsRead(regions, end) && !regions.slots[end % regions.slot_count].failed) ++end;
    return end - regions.written;
}

bool Appliable(const Regions& regions) { return regions.applied <= regions.ended && IsRead(regions, regions.applied); }

// Whether every region up to the end-of-file record's is written (applied).
bool AllWritten(const Regions& regions) { return regions.written > regions.ended; }
bool AllApplied(const Regions& regions) { return regions.applied > regions.ended; }

enum class Task { READ, WRITE, APPLY, SLEEP, END };

// What a thread had best do now; the calling thread alone applies. Lines
// are written once `write_from` regions are ready, or when nothing else is
// left to do.
Task Choose(const Regions& regions, bool caller) {
    if (regions.stop) return Task::END;
    if (caller && Appliable(regions)) return Task::APPLY;
    const std::uint64_t writable = Writable(regions);
    const bool readable = Readable(regions);
    if (writable != 0 && (writable >= regions.write_from || !readable)) return Task::WRITE;
    if (readable) return Task::READ;
    // Nothing to do now. The calling thread stays until every region is
    // applied and written; the others while any is left to read: the
    // thread that reads the last region writes what it leaves.
    if (caller) return AllApplied(regions) && AllWritten(regions) ? Task::END : Task::SLEEP;
    return regions.next >= regions.count || regions.next > regions.ended ? Task::END : Task::SLEEP;
}

// Which sleeping threads have something to do: one of the others at most,
// for a task that this thread leaves, and the calling thread.
struct Wakes {
    bool other;
    bool caller;
};
// A sleeping thread is woken to read only once a few slots are free: where
// applying is the slowest part (the rules between inputs), a thread woken
// for each slot freed would read it and sleep again, at a wake's cost each.
Wakes WakesFor(const Regions& regions) {
    const Task other = Choose(regions, false);
    const std::uint64_t free = std::min(regions.applied, regions.written) + regions.slot_count - regions.next;
    const bool worth = other == Task::WRITE || (other == Task::READ && free >= regions.slot_count / 4);
    return {regions.sleeping != 0 && worth, regions.caller_sleeping && Choose(regions, true) != Task::SLEEP};
}
void Wake(Regions* regions, Wakes wakes) {
    if (wakes.other) regions->work.notify_one();
    if (wakes.caller) regions->caller_work.notify_one();
}

// Readies a slot's memory for a thread that reads a region into it: the
// threads that wrote and applied the region before read it last, and the
// many small writes of reading a region into it would each fetch a cache
// line back from their cores, at more than twice the reading time. One
// sweep over as much as the last region filled claims those lines at once.
void Claim(Region* slot) {
    std::memset(slot->lines.room.get(), 0, slot->lines.size);
    std::memset(static_cast<void*>(slot->records.room.get()), 0, slot->records.size * sizeof(KeptRecord));
    std::memset(slot->data.room.get(), 0, slot->data.size);
}

// Reads region n into its slot; a thread without memory fails it.
void ReadInto(Regions* regions, std::uint64_t n, Reading* reading) {
    Region* slot = &regions->slots[n % regions->slot_count];
    slot->failed = true;
    if (reading == nullptr) return;
    try {
        Claim(slot);
        const std::uint64_t begin = n * regions->region_bytes;
        const auto length = static_cast<std::size_t>(regions->region_bytes);
        if (regions->srecord_size != 0) {
            ReadSRegion(regions->input, regions->size, begin, length, regions->hold_start, regions->text_bytes,
                        regions->crlf,
                        regions->srecord_size, reading, slot);
        } else {
            ReadRegion(regions->input, regions->size, begin, length, regions->hold_start, regions->text_bytes,
                       regions->crlf, reading, slot);
        }
    } catch (const std::bad_alloc&) {
        slot->failed = true;
    }
}

// A thread's own memory for reading regions, or null without it.
std::unique_ptr<Reading> MakeReading() {
    try {
        return std::make_unique<Reading>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Copies regions until the copy ends: the loop of every thread. The calling
// thread (`target` not null) also applies them, and returns true once the
// region with the end-of-file record is applied and written, false at the
// first region that the one-thread loop must see.
bool CopyRegions(Regions* regions, const Target* target) {
    const bool caller = target != nullptr;
    const std::unique_ptr<Reading> reading = MakeReading();
    std::unique_lock lock(regions->mutex);
    for (;;) {
        const Task task = Choose(*regions, caller);
        if (task == Task::END || task == Task::SLEEP) {
            Wake(regions, WakesFor(*regions));
            if (task == Task::END) return !regions->stop;
            if (caller) {
                regions->caller_sleeping = true;
                regions->caller_work.wait(lock);
                regions->caller_sleeping = false;
            } else {
                ++regions->sleeping;
                regions->work.wait(lock);
                --regions->sleeping;
            }
            continue;
        }
        // Regions [first, end) are this thread's task from here on.
        std::uint64_t first = regions->applied;
        std::uint64_t end = first + 1;
        if (task == Task::READ) {
            first = regions->next++;
            end = first + 1;
        } else if (task == Task::WRITE) {
            first = regions->written;
            end = first + Writable(*regions);
            regions->writing = true;
        }
        const Wakes wakes = WakesFor(*regions);
        lock.unlock();
        Wake(regions, wakes);
        bool applied = true;
        if (task == Task::READ) {
            ReadInto(regions, first, reading.get());
        } else if (task == Task::WRITE) {
            std::size_t count = 0;
            for (std::uint64_t n = first; n < end; ++n) {
                const Region& region = regions->slots[n % regions->slot_count];
                // An S-record region's lead, where the lines before it leave another address in force.
                if (region.has_data && regions->srecord_size != 0) {
                    if (region.upper_in != regions->write_upper) regions->pieces[count++] = {region.lead, region.lead_size};
                    regions->write_upper = region.upper_out;
                }
                for (std::size_t piece = 0; piece < region.pieces.size; ++piece) {
                    const LinePiece& line = region.pieces.room[piece];
                    const char* const from = line.in_text ? reinterpret_cast<const char*>(region.text.get())
                                                          : region.lines.room.get();
                    regions->pieces[count++] = {from + line.at, line.size};
                }
            }
            ParallelLines* lines = regions->lines;
            if (lines->error == 0) lines->error = WritePieces(lines->stream, regions->pieces.data(), count);
        } else {
            const Region& region = regions->slots[first % regions->slot_count];
            applied = !region.failed && ApplyRecords(*target, region);
        }
        lock.lock();
        if (!applied) return false;  // the caller stops the others
        if (task == Task::READ) {
            regions->finished[first % regions->slot_count] = first;
            if (regions->slots[first % regions->slot_count].ended) regions->ended = std::min(regions->ended, first);
        } else if (task == Task::WRITE) {
            regions->written = end;
            regions->writing = false;
        } else {
            regions->applied = end;
        }
    }
}

// Sets up the regions for the plan; false without memory.
bool Prepare(Regions* regions, std::FILE* input, std::uint64_t size, const ParallelPlan& plan, bool hold_start,
             unsigned srecord_size, ParallelLines* lines) {
    regions->input = input;
    regions->lines = lines;
    regions->size = size;
    regions->region_bytes = plan.region_bytes;
    regions->text_bytes = static_cast<std::size_t>(plan.region_bytes) + plan.overlap_bytes;
    regions->hold_start = hold_start;
    regions->crlf = lines->crlf;
    regions->srecord_size = srecord_size;
    regions->count = size / plan.region_bytes + 1;
    regions->slot_count = SLOTS;
    regions->write_from = plan.threads > 2 ? 1 : SLOTS / 2;
    try {
        regions->slots.resize(regions->slot_count);
        regions->pieces.resize((MOST_PIECES + 1) * regions->slot_count);  // a region's lines, and an S-record region's lead
        for (Region& slot : regions->slots) Reserve(&slot, regions->text_bytes, regions->crlf);
        regions->finished.assign(regions->slot_count, NO_REGION);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Copies on the calling thread and `threads - 1` more; as many as can
// start, since the calling thread can do all the work alone.
bool CopyWithThreads(Regions* regions, unsigned threads, const Target& target) {
    std::vector<std::thread> others;
    try {
        others.reserve(threads - 1);
        for (unsigned i = 1; i < threads; ++i) others.emplace_back(CopyRegions, regions, nullptr);
    } catch (...) {  // std::system_error or std::bad_alloc: fewer threads
    }
    const bool copied = CopyRegions(regions, &target);
    {
        std::lock_guard lock(regions->mutex);
        regions->stop = true;
    }
    regions->work.notify_all();
    for (std::thread& thread : others) thread.join();
    return copied;
}

}  // namespace

ParallelPlan PlanParallelCopy(std::uint64_t size) {
    if (size < SMALLEST_PARALLEL_INPUT) return {0, REGION_BYTES};
    const unsigned processors = UsableProcessors();  // reads system files: not for small inputs
    if (processors < 2) return {0, REGION_BYTES};
    return {std::min(processors, MOST_THREADS), REGION_BYTES};
}

bool CopyRecordsInParallel(std::FILE* input, std::uint64_t size, const ParallelPlan& plan, ParallelLines* lines,
                           MemoryImage* image, Merge* merge, Summary* summary, SRecordSource* srecords) {
    bool copied = false;
    if (srecords != nullptr) {
        std::fill(std::begin(srecords->types), std::end(srecords->types), 0);
        srecords->header.reset();
        srecords->upper = 0;
        srecords->data_records = 0;
        srecords->counted = false;
    }
    if (plan.threads != 0 && plan.region_bytes != 0) {
        auto regions = std::unique_ptr<Regions>(new (std::nothrow) Regions);
        const unsigned srecord_size = srecords != nullptr ? srecords->record_size : 0;
        copied = regions && Prepare(regions.get(), input, size, plan, MergeHoldsStart(merge), srecord_size, lines) &&
                 CopyWithThreads(regions.get(), plan.threads, {image, merge, summary, srecords});
    }
    if (copied && summary != nullptr && srecords == nullptr)
        SummaryCountRecord(summary, {HEX_RECORD_END_OF_FILE, 0, 0, nullptr, 0});
    return copied;
}
