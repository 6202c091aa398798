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
#include "record_bytes.h"
#include "record_copy.h"

namespace {

// Below this size, starting threads costs more than it saves.
constexpr std::uint64_t SMALLEST_PARALLEL_INPUT = 1 << 20;
constexpr std::uint64_t REGION_BYTES = 44 * 1024;
static_assert(REGION_BYTES <= PARALLEL_REGION_LIMIT);
// Beside the writer and the calling thread, more workers than this made the
// copy slower on a 15-core machine: they only contend for the file.
constexpr unsigned MOST_WORKERS = 4;
// Regions in hand at once, per worker: enough for the workers to run ahead
// of the writer, few enough for memory to stay within a few MiB.
constexpr std::size_t SLOTS_PER_WORKER = 4;
// The header that the image form of a record starts with: type, length,
// address high and low byte. Its data bytes follow.
constexpr std::size_t IMAGE_FORM_HEADER = 4;

// What a worker makes of one region.
struct Region {
    HexRecord lines;  // a writer without a file: the region's out.hex lines
    std::unique_ptr<std::uint8_t[]> records;  // the region's records in image form, one after another
    std::size_t records_size;
    bool ended;   // the region holds the end-of-file record
    bool failed;  // the one-thread loop must look at the region
};

// Records take at least 8 + 2 * length bytes of the file, and at most
// 4 + length in image form; the last one may run past the region.
std::size_t RecordsCapacity(std::uint64_t region_bytes) {
    return static_cast<std::size_t>(region_bytes / 2) + IMAGE_FORM_HEADER + HEX_RECORD_MAX_DATA;
}

bool KeepImageForm(Region* region, std::size_t capacity, const HexRecord& record) {
    if (capacity - region->records_size < IMAGE_FORM_HEADER + record.length) return false;
    std::uint8_t* out = region->records.get() + region->records_size;
    out[0] = record.type;
    out[1] = record.length;
    out[2] = static_cast<std::uint8_t>(record.address >> 8);
    out[3] = static_cast<std::uint8_t>(record.address);
    CopyRecordBytes(out + IMAGE_FORM_HEADER, record.data, record.length);
    region->records_size += IMAGE_FORM_HEADER + record.length;
    return true;
}

// Reads the records whose marks lie in [begin, end) into `region`.
void ReadRegion(HexRecord* input, std::uint64_t begin, std::uint64_t end, std::size_t capacity, Region* region) {
    HexRecordOpenBuffer(&region->lines);
    region->records_size = 0;
    region->ended = false;
    region->failed = true;
    if (HexRecordSeek(input, begin) != 0) return;
    for (;;) {
        const int result = HexRecordRead(input);
        // A mark at or past the end opens the next region's first record,
        // whatever becomes of it. Without a mark found, mark_offset stays below.
        if (input->mark_offset >= end) break;
        if (result == 0) {
            region->ended = true;
            break;
        }
        if (result < 0 || !KeepImageForm(region, capacity, *input)) return;
        WriteCopy(&region->lines, input);
    }
    region->failed = region->lines.system_error != 0;
}

// Hands a region that a worker read in its own memory to a slot. The slot's
// memory was last read on another core: one bulk copy into it costs far less
// than the many small writes of reading a region straight into it.
void HandOver(Region* own, Region* slot) {
    HexRecordOpenBuffer(&slot->lines);
    HexRecordWriteFrom(&slot->lines, &own->lines);
    std::memcpy(slot->records.get(), own->records.get(), own->records_size);
    slot->records_size = own->records_size;
    slot->ended = own->ended;
    slot->failed = own->failed || slot->lines.system_error != 0;
}

bool ApplyImageForms(MemoryImage* image, const Region& region) {
    const std::uint8_t* record = region.records.get();
    const std::uint8_t* const end = record + region.records_size;
    while (record < end) {
        const std::uint8_t length = record[1];
        const auto address = static_cast<std::uint16_t>(record[2] << 8 | record[3]);
        if (ImageAcceptFields(image, record[0], address, length, record + IMAGE_FORM_HEADER) != IMAGE_FAULT_NONE)
            return false;
        record += IMAGE_FORM_HEADER + length;
    }
    return true;
}

// The regions and the hand-over between the threads. Region n lives in slot
// n % slot_count. The workers read regions in order of n; the calling thread
// applies them to the image and a writer thread writes their lines, each in
// order. A worker may take region n once both are done with n - slot_count.
struct Regions {
    const char* path;
    std::FILE* opened;  // the caller's stream of the file at `path`
    std::uint64_t region_bytes;
    std::uint64_t count;
    std::size_t capacity;
    std::size_t slot_count;
    std::unique_ptr<Region[]> slots;
    std::unique_ptr<std::uint64_t[]> finished;  // per slot: the region a worker last finished there

    std::mutex mutex;
    std::condition_variable slot_free;
    std::condition_variable region_ready;
    std::uint64_t next = 0;     // the next region to read
    std::uint64_t applied = 0;  // regions applied to the image
    std::uint64_t written = 0;  // regions whose lines are written
    bool stop = false;
};

void Work(Regions* regions) {
    // A worker whose file does not open, is not the caller's file, or
    // without memory, fails every region it takes.
    auto input = std::unique_ptr<HexRecord>(new (std::nothrow) HexRecord);
    auto own = std::unique_ptr<Region>(new (std::nothrow) Region);
    if (own) own->records.reset(new (std::nothrow) std::uint8_t[regions->capacity]);
    const bool opened = input && HexRecordOpenRead(input.get(), regions->path) == 0;
    const bool ready = opened && own && own->records && IsSameOpenFile(input->stream, regions->opened);
    for (;;) {
        std::uint64_t n;
        {
            std::unique_lock lock(regions->mutex);
            regions->slot_free.wait(lock, [&] {
                return regions->stop || regions->next >= regions->count ||
                       regions->next < std::min(regions->applied, regions->written) + regions->slot_count;
            });
            if (regions->stop || regions->next >= regions->count) break;
            n = regions->next++;
        }
        Region* region = &regions->slots[n % regions->slot_count];
        const std::uint64_t begin = n * regions->region_bytes;
        // The last region reads on to the end of the file, however long it has become.
        const std::uint64_t end =
            n + 1 == regions->count ? std::numeric_limits<std::uint64_t>::max() : begin + regions->region_bytes;
        if (ready) {
            ReadRegion(input.get(), begin, end, regions->capacity, own.get());
            HandOver(own.get(), region);
        } else {
            region->failed = true;
        }
        {
            std::lock_guard lock(regions->mutex);
            regions->finished[n % regions->slot_count] = n;
        }
        regions->region_ready.notify_all();
    }
    if (input) HexRecordClose(input.get());
}

// Waits for region n; null once the copy is stopped.
Region* WaitForRegion(Regions* regions, std::uint64_t n) {
    const std::size_t slot = n % regions->slot_count;
    std::unique_lock lock(regions->mutex);
    regions->region_ready.wait(lock, [&] { return regions->stop || regions->finished[slot] == n; });
    return regions->stop ? nullptr : &regions->slots[slot];
}

// Marks region n done in *done, which frees its slot once the other side is
// done too. Waking a thread costs the waker several microseconds, and the
// writer is the slowest thread: the workers are woken together once half
// the slots are free, and each then reads several regions without sleeping.
void FinishRegion(Regions* regions, std::uint64_t* done, std::uint64_t n) {
    bool wake;
    {
        std::lock_guard lock(regions->mutex);
        const std::uint64_t before = std::min(regions->applied, regions->written);
        *done = n + 1;
        const std::uint64_t after = std::min(regions->applied, regions->written);
        wake = after > before && after + regions->slot_count - regions->next >= regions->slot_count / 2;
    }
    if (wake) regions->slot_free.notify_all();
}

// The writer thread: writes the regions' lines in order, up to the one with
// the end-of-file record. Lines it writes before the caller finds a fault
// are written again by the one-thread loop.
void WriteRegions(Regions* regions, HexRecord* output) {
    for (std::uint64_t n = 0; n < regions->count; ++n) {
        Region* region = WaitForRegion(regions, n);
        if (region == nullptr || region->failed) return;
        HexRecordWriteFrom(output, &region->lines);
        const bool ended = region->ended;
        FinishRegion(regions, &regions->written, n);
        if (ended) return;
    }
}

// Applies the regions to the image in order. Returns true once the region
// with the end-of-file record is applied, false at the first region that the
// one-thread loop must see.
bool ApplyRegions(Regions* regions, MemoryImage* image) {
    for (std::uint64_t n = 0; n < regions->count; ++n) {
        Region* region = WaitForRegion(regions, n);
        if (region == nullptr || region->failed || !ApplyImageForms(image, *region)) return false;
        const bool ended = region->ended;
        FinishRegion(regions, &regions->applied, n);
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
    regions->region_ready.notify_all();
}

}  // namespace

ParallelPlan PlanParallelCopy(std::uint64_t size) {
    // A region's start is found with fseek, which takes a long.
    const bool seekable = size <= static_cast<std::uint64_t>(std::numeric_limits<long>::max());
    if (size < SMALLEST_PARALLEL_INPUT || !seekable) return {0, REGION_BYTES};
    const unsigned cores = std::thread::hardware_concurrency();  // reads a system file: not for small inputs
    if (cores < 2) return {0, REGION_BYTES};
    return {std::min(cores - 1, MOST_WORKERS), REGION_BYTES};
}

bool CopyRecordsInParallel(const char* path, std::FILE* opened, std::uint64_t size, const ParallelPlan& plan,
                           HexRecord* output, MemoryImage* image) {
    if (plan.workers == 0 || plan.region_bytes == 0 || plan.region_bytes > PARALLEL_REGION_LIMIT) return false;
    auto regions = std::unique_ptr<Regions>(new (std::nothrow) Regions);
    if (!regions) return false;
    regions->path = path;
    regions->opened = opened;
    regions->region_bytes = plan.region_bytes;
    regions->count = size / plan.region_bytes + 1;
    regions->capacity = RecordsCapacity(plan.region_bytes);
    regions->slot_count = SLOTS_PER_WORKER * std::size_t{plan.workers};
    regions->slots.reset(new (std::nothrow) Region[regions->slot_count]);
    regions->finished.reset(new (std::nothrow) std::uint64_t[regions->slot_count]);
    if (!regions->slots || !regions->finished) return false;
    std::fill_n(regions->finished.get(), regions->slot_count, std::numeric_limits<std::uint64_t>::max());
    for (std::size_t i = 0; i < regions->slot_count; ++i) {
        regions->slots[i].records.reset(new (std::nothrow) std::uint8_t[regions->capacity]);
        if (!regions->slots[i].records) return false;
    }

    std::vector<std::thread> threads;
    bool started = true;
    try {
        threads.reserve(plan.workers + 1);
        threads.emplace_back(WriteRegions, regions.get(), output);
        for (unsigned i = 0; i < plan.workers; ++i) threads.emplace_back(Work, regions.get());
    } catch (...) {  // std::system_error or std::bad_alloc: the one-thread loop still works
        started = false;
    }
    const bool applied = started && ApplyRegions(regions.get(), image);
    if (!applied) Stop(regions.get());
    // After a full copy the writer ends by itself, with the end-of-file
    // record's region; the workers are stopped after it.
    if (!threads.empty()) threads.front().join();
    Stop(regions.get());
    for (std::size_t i = 1; i < threads.size(); ++i) threads[i].join();
    return applied;
}
