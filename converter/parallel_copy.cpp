#include "parallel_copy.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform_files.h"
#include "processors.h"
#include "record_bytes.h"
#include "record_copy.h"

namespace {

// Below this size, starting threads costs more than it saves.
constexpr std::uint64_t SMALLEST_PARALLEL_INPUT = 1 << 20;
constexpr std::uint64_t REGION_BYTES = 64 * 1024;
// The writer is the slowest thread: three workers keep ahead of it, and
// more only take memory (bench/README.md).
constexpr unsigned MOST_WORKERS = 3;
// Regions in hand at once: the more the writer finds ready, the fewer and
// larger its writes, but each slot holds a region's lines and records
// (about 1.5 times its size), and memory stays within a few MiB.
constexpr std::size_t SLOTS = 12;
// The header that the image form of a record starts with: type, length,
// address high and low byte. Its data bytes follow.
constexpr std::size_t IMAGE_FORM_HEADER = 4;
constexpr std::uint64_t NO_REGION = std::numeric_limits<std::uint64_t>::max();

// Bytes appended in turn, in storage that is sized once and grows only in
// the rare region that needs more. Unlike a vector's, it is not cleared
// first: what a region does not fill is never touched.
template <typename Byte>
struct Bytes {
    std::unique_ptr<Byte[]> room;
    std::size_t capacity = 0;
    std::size_t size = 0;

    void Reserve(std::size_t count) {
        if (count <= capacity) return;
        auto larger = std::unique_ptr<Byte[]>(new Byte[count]);
        if (size != 0) std::memcpy(larger.get(), room.get(), size);
        room = std::move(larger);
        capacity = count;
    }
    // Room for `count` more bytes at the end.
    Byte* Append(std::size_t count) {
        if (capacity - size < count) Reserve(2 * capacity + count);
        Byte* const at = room.get() + size;
        size += count;
        return at;
    }
};

// What a worker makes of one region, in its slot. A slot has cache lines
// of its own: a worker appending to its region writes the sizes here at
// every record, while the other threads read the slots beside it.
struct alignas(64) Region {
    Bytes<char> lines;              // the region's out.hex lines
    Bytes<std::uint8_t> records;    // the region's records in image form, one after another
    bool ended = false;             // the region holds the end-of-file record
    bool failed = false;            // the one-thread loop must look at the region
};

// Room for a region's lines and image forms. A record can take fewer bytes
// in the file than its line (":1 0 0 AB54" is ":01000000AB54" and a line
// end): at most 14 for every 10; and at least twice its data bytes, which
// its image form takes once, with 4 more.
void Reserve(Region* region, std::size_t span) {
    region->lines.Reserve(span / 10 * 14 + HEX_RECORD_MAX_LINE + 1);
    region->records.Reserve(span / 2 + IMAGE_FORM_HEADER + HEX_RECORD_MAX_DATA);
}

void KeepImageForm(Region* region, const HexRecord& record) {
    std::uint8_t* form = region->records.Append(IMAGE_FORM_HEADER + record.length);
    form[0] = record.type;
    form[1] = record.length;
    form[2] = static_cast<std::uint8_t>(record.address >> 8);
    form[3] = static_cast<std::uint8_t>(record.address);
    CopyRecordBytes(form + IMAGE_FORM_HEADER, record.data, record.length);
}

void KeepLine(Region* region, const HexRecord& record) {
    char* const line = region->lines.Append(HEX_RECORD_MAX_LINE + 1);
    const std::size_t length = HexRecordFormat(&record, line);
    line[length] = '\n';  // in place of the NUL
    region->lines.size -= HEX_RECORD_MAX_LINE - length;
}

// A worker's own memory: the text of a region and a reader over it.
struct Reading {
    std::vector<unsigned char> text;
    std::unique_ptr<HexRecord> reader = std::make_unique<HexRecord>();
};

// Reads the records whose marks lie in the region [begin, begin + length)
// of `input`, `size` bytes long, into `region`. With `hold_start`, start
// address records get no line: a merge writes the one it keeps at the end.
void ReadRegion(std::FILE* input, std::uint64_t size, std::uint64_t begin, std::size_t length, bool hold_start,
                Reading* reading, Region* region) {
    region->lines.size = 0;
    region->records.size = 0;
    region->ended = false;
    region->failed = true;
    std::size_t got = 0;
    if (ReadAt(input, begin, reading->text.data(), reading->text.size(), &got) != 0) return;
    // The region's text runs to the end of what the file had, or into the overlap.
    const bool to_end = begin + got >= size;
    HexRecord* reader = reading->reader.get();
    // Short of the file's end, the text's end cuts a record: no field may end there.
    if (to_end) {
        HexRecordOpenMemory(reader, reading->text.data(), got);
    } else {
        HexRecordOpenMemoryPart(reader, reading->text.data(), got);
    }
    for (;;) {
        const int result = HexRecordRead(reader);
        // No mark up to the end of the text: no record starts in the rest of
        // the region. Only the file's end must hold the end-of-file record.
        if (result < 0 && reader->fault == HEX_RECORD_FAULT_NO_END_OF_FILE) {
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
        KeepImageForm(region, *reader);
        if (!hold_start || !IsStartAddress(reader->type)) KeepLine(region, *reader);
    }
    region->failed = false;
}

// Where the copy goes beside out.hex: the image, what the threads must
// leave to the one-thread loop, and the summary, if any.
struct Target {
    MemoryImage* image;
    Merge* merge;  // or null
    Summary* summary;
};

bool ApplyImageForms(const Target& target, const Region& region) {
    const std::uint8_t* record = region.records.room.get();
    const std::uint8_t* const end = record + region.records.size;
    while (record < end) {
        const std::uint8_t type = record[0];
        const std::uint8_t length = record[1];
        const auto address = static_cast<std::uint16_t>(record[2] << 8 | record[3]);
        const std::uint8_t* data = record + IMAGE_FORM_HEADER;
        if (target.merge != nullptr && !MergeTakeFields(target.merge, *target.image, type, address, length, data))
            return false;
        if (ImageAcceptFields(target.image, type, address, length, data) != IMAGE_FAULT_NONE)
            return false;
        if (target.summary != nullptr) SummaryAcceptedFields(target.summary, type, *target.image);
        record += IMAGE_FORM_HEADER + length;
    }
    return true;
}

// The regions and the hand-over between the threads. Region n lives in slot
// n % slot_count. The workers read regions in order of n; the calling thread
// applies them to the image and a writer thread writes their lines, each in
// order. A worker may take region n once both are done with n - slot_count.
// Waking a thread costs its waker tens of microseconds here (a virtual
// machine's processors), so a thread is woken only when it waits for just
// what has become ready, and the writer, the slowest of them, wakes one
// worker at most, which wakes the next.
struct Regions {
    std::FILE* input;
    ParallelLines* lines;
    std::vector<WritePiece> pieces;  // the writer's, for the regions it writes at once
    std::uint64_t size;
    std::uint64_t region_bytes;
    std::size_t text_bytes;  // a region and what is read past it
    bool hold_start;         // start address records get no line
    std::uint64_t count;
    std::size_t slot_count;
    std::vector<Region> slots;
    std::vector<std::uint64_t> finished;  // per slot: the region a worker last finished there

    std::mutex mutex;
    std::condition_variable slot_free;      // for the workers
    std::condition_variable lines_ready;    // for the writer
    std::condition_variable records_ready;  // for the calling thread
    std::uint64_t next = 0;                 // the next region to read
    std::uint64_t applied = 0;              // regions applied to the image
    std::uint64_t written = 0;              // regions whose lines are written
    std::uint64_t ended = NO_REGION;        // the first region known to hold the end-of-file record
    std::uint64_t writer_waits = NO_REGION;   // the region the writer sleeps for
    std::uint64_t applier_waits = NO_REGION;  // the region the calling thread sleeps for
    bool stop = false;
};

// Whether a worker may take the next region, or has none left to take.
bool MayTake(const Regions& regions) {
    return regions.next < std::min(regions.applied, regions.written) + regions.slot_count;
}
bool NoneLeft(const Regions& regions) {
    return regions.stop || regions.next >= regions.count || regions.next > regions.ended;
}

// Readies a slot's memory for a worker: the writer and the calling thread
// read it last, and the many small writes of reading a region into it would
// each fetch a cache line back from their cores, at more than twice the
// worker's time. One sweep over as much as the last region filled claims
// those lines at once.
void Claim(Region* slot) {
    std::memset(slot->lines.room.get(), 0, slot->lines.size);
    std::memset(slot->records.room.get(), 0, slot->records.size);
}

// Reads region n into its slot; a worker without memory fails it.
void ReadInto(Regions* regions, std::uint64_t n, Reading* reading) {
    Region* slot = &regions->slots[n % regions->slot_count];
    slot->failed = true;
    if (reading == nullptr) return;
    try {
        Claim(slot);
        ReadRegion(regions->input, regions->size, n * regions->region_bytes,
                   static_cast<std::size_t>(regions->region_bytes), regions->hold_start, reading, slot);
    } catch (const std::bad_alloc&) {
        slot->failed = true;
    }
}

void Work(Regions* regions) {
    // A worker without memory fails every region it takes.
    std::unique_ptr<Reading> reading;
    try {
        reading = std::make_unique<Reading>();
        reading->text.resize(regions->text_bytes);
    } catch (const std::bad_alloc&) {
        reading.reset();
    }
    for (;;) {
        std::uint64_t n;
        bool more;
        {
            std::unique_lock lock(regions->mutex);
            regions->slot_free.wait(lock, [&] { return NoneLeft(*regions) || MayTake(*regions); });
            if (NoneLeft(*regions)) break;
            n = regions->next++;
            more = !NoneLeft(*regions) && MayTake(*regions);
        }
        if (more) regions->slot_free.notify_one();
        ReadInto(regions, n, reading.get());
        bool wake_writer;
        bool wake_applier;
        {
            std::lock_guard lock(regions->mutex);
            regions->finished[n % regions->slot_count] = n;
            if (regions->slots[n % regions->slot_count].ended) regions->ended = std::min(regions->ended, n);
            wake_writer = regions->writer_waits == n;
            wake_applier = regions->applier_waits == n;
        }
        if (wake_writer) regions->lines_ready.notify_one();
        if (wake_applier) regions->records_ready.notify_one();
    }
}

// Waits, holding `lock`, until region n is read, and says so in *waits
// while it sleeps for it. False once the copy is stopped.
bool AwaitRegion(Regions* regions, std::unique_lock<std::mutex>& lock, std::condition_variable* ready,
                 std::uint64_t* waits, std::uint64_t n) {
    const auto done = [&] { return regions->stop || regions->finished[n % regions->slot_count] == n; };
    if (!done()) {
        *waits = n;
        ready->wait(lock, done);
        *waits = NO_REGION;
    }
    return !regions->stop;
}

// Marks the regions before `end` done in *done, which frees their slots
// once the other side is done too. The workers are woken once half the
// slots are free, so that each then reads several regions without sleeping.
void FinishRegions(Regions* regions, std::uint64_t* done, std::uint64_t end) {
    bool wake;
    {
        std::lock_guard lock(regions->mutex);
        const std::uint64_t before = std::min(regions->applied, regions->written);
        *done = end;
        const std::uint64_t after = std::min(regions->applied, regions->written);
        wake = after > before && after + regions->slot_count - regions->next >= regions->slot_count / 2;
    }
    if (wake) regions->slot_free.notify_one();
}

// The writer thread: writes the regions' lines in order, up to the region
// with the end-of-file record. Each write takes every region that is ready
// from the next one on: the fewer and larger the writes, the less the file
// system spends on each. Lines it writes before the caller finds a fault
// are written again by the one-thread loop.
void WriteRegions(Regions* regions) {
    for (std::uint64_t n = 0; n < regions->count;) {
        std::uint64_t end = n;
        bool ended = false;
        {
            std::unique_lock lock(regions->mutex);
            if (!AwaitRegion(regions, lock, &regions->lines_ready, &regions->writer_waits, n)) return;
            while (!ended && end < regions->count && regions->finished[end % regions->slot_count] == end) {
                const Region& region = regions->slots[end % regions->slot_count];
                if (region.failed) break;
                regions->pieces[end - n] = {region.lines.room.get(), region.lines.size};
                ended = region.ended;
                ++end;
            }
        }
        if (end == n) return;  // region n failed
        ParallelLines* lines = regions->lines;
        if (lines->error == 0) lines->error = WritePieces(lines->stream, regions->pieces.data(), end - n);
        FinishRegions(regions, &regions->written, end);
        if (ended) return;
        n = end;
    }
}

// Applies the regions to the image in order. Returns true once the region
// with the end-of-file record is applied, false at the first region that the
// one-thread loop must see.
bool ApplyRegions(Regions* regions, const Target& target) {
    for (std::uint64_t n = 0; n < regions->count; ++n) {
        {
            std::unique_lock lock(regions->mutex);
            if (!AwaitRegion(regions, lock, &regions->records_ready, &regions->applier_waits, n)) return false;
        }
        const Region& region = regions->slots[n % regions->slot_count];
        if (region.failed || !ApplyImageForms(target, region)) return false;
        const bool ended = region.ended;
        FinishRegions(regions, &regions->applied, n + 1);
        if (ended) return true;
    }
    return false;  // the last region reads to the end of the file: it ends or fails
}

void Stop(Regions* regions) {
    {
        std::lock_guard lock(regions->mutex);
        regions->stop = true;
    }
    regions->slot_free.notify_all();
    regions->lines_ready.notify_all();
    regions->records_ready.notify_all();
}

// Sets up the regions for the plan; false without memory.
bool Prepare(Regions* regions, std::FILE* input, std::uint64_t size, const ParallelPlan& plan, bool hold_start,
             ParallelLines* lines) {
    regions->input = input;
    regions->lines = lines;
    regions->size = size;
    regions->region_bytes = plan.region_bytes;
    regions->text_bytes = static_cast<std::size_t>(plan.region_bytes) + plan.overlap_bytes;
    regions->hold_start = hold_start;
    regions->count = size / plan.region_bytes + 1;
    regions->slot_count = SLOTS;
    try {
        regions->slots.resize(regions->slot_count);
        regions->pieces.resize(regions->slot_count);
        for (Region& slot : regions->slots) Reserve(&slot, regions->text_bytes);
        regions->finished.assign(regions->slot_count, NO_REGION);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CopyWithThreads(Regions* regions, unsigned workers, const Target& target) {
    std::vector<std::thread> threads;
    bool started = true;
    try {
        threads.reserve(workers + 1);
        threads.emplace_back(WriteRegions, regions);
        for (unsigned i = 0; i < workers; ++i) threads.emplace_back(Work, regions);
    } catch (...) {  // std::system_error or std::bad_alloc: the one-thread loop still works
        started = false;
    }
    const bool applied = started && ApplyRegions(regions, target);
    if (!applied) Stop(regions);
    // After a full copy the writer ends by itself, with the end-of-file
    // record's region; the workers are stopped after it.
    if (!threads.empty()) threads.front().join();
    Stop(regions);
    for (std::size_t i = 1; i < threads.size(); ++i) threads[i].join();
    return applied;
}

}  // namespace

ParallelPlan PlanParallelCopy(std::uint64_t size) {
    if (size < SMALLEST_PARALLEL_INPUT) return {0, REGION_BYTES};
    const unsigned processors = UsableProcessors();  // reads system files: not for small inputs
    if (processors < 2) return {0, REGION_BYTES};
    return {std::min(processors, MOST_WORKERS), REGION_BYTES};
}

bool CopyRecordsInParallel(std::FILE* input, std::uint64_t size, const ParallelPlan& plan, ParallelLines* lines,
                           MemoryImage* image, Merge* merge, Summary* summary) {
    bool copied = false;
    if (plan.workers != 0 && plan.region_bytes != 0) {
        auto regions = std::unique_ptr<Regions>(new (std::nothrow) Regions);
        copied = regions && Prepare(regions.get(), input, size, plan, MergeHoldsStart(merge), lines) &&
                 CopyWithThreads(regions.get(), plan.workers, {image, merge, summary});
    }
    if (copied && summary != nullptr) SummaryCountType(summary, HEX_RECORD_END_OF_FILE);
    // Reading at offsets moves a Windows handle's position: the one-thread loop starts from the start.
    std::fseek(input, 0, SEEK_SET);
    return copied;
}
