#include "placement/merge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <set>

#include "image/stamp.h"
#include "platform/platform_files.h"
#include "records/made_records.h"
#include "records/record_bytes.h"
#include "text/numbers.h"

namespace {

using Ranges = std::map<std::uint64_t, EarlierRange>;

// The first range that ends after `address`.
Ranges::const_iterator EndingAfter(const Ranges& ranges, std::uint64_t address) { return ranges.upper_bound(address); }

// The first address of [start, end) that the ranges hold, and whose; `end`
// when there is none.
std::uint64_t FirstEarlier(const Ranges& ranges, std::uint64_t start, std::uint64_t end, std::size_t* input) {
    const auto range = EndingAfter(ranges, start);
    if (range == ranges.end() || range->second.start >= end) return end;
    *input = range->second.input;
    return std::max(range->second.start, start);
}

bool Held(const Ranges& earlier, std::uint64_t address) {
    std::size_t ignored = 0;
    return FirstEarlier(earlier, address, address + 1, &ignored) == address;
}

// Reads HEX input `n` (Intel HEX or S-records) again, from the file opened for it, to find where the
// last record that put data at `address` stands, or with `address` null,
// its last start address record: the threads note no places as they copy,
// nor does the loop of the last input, which no later input can overlap.
std::string FindAgain(const Merge& merge, std::size_t n, const std::uint64_t* address) {
    const Input& input = (*merge.all)[n];
    HexRecord record;
    const auto image = std::make_unique<MemoryImage>();
    std::string place = input.name;
    std::FILE* const again = InputStreamAgain(input);
    if (again == nullptr) return place;
    // S-records are read again by a source of their own, on the stream.
    const FileHandle kept(input.srec ? again : nullptr);
    const auto source = std::make_unique<SRecordSource>();
    if (input.srec) {
        SRecordOpenFile(&source->reader, again, {});
        SRecordSourceStart(source.get(), input.srec->record_size, false);
    } else if (HexRecordOpenReadStream(&record, again) != 0) {
        return place;  // which closes it
    }
    const auto read = [&] { return input.srec ? SRecordSourceRead(source.get(), &record) : HexRecordRead(&record); };
    ImageSettings none = merge.settings;
    none.keep_bytes = false;
    ImageStart(image.get(), none);
    // A moved input's records hold the address before the move.
    const std::uint64_t unmoved = address != nullptr ? *address - static_cast<std::uint64_t>(input.argument.move) : 0;
    while (read() > 0) {
        if (ImageAccept(image.get(), FieldsOf(record)) != IMAGE_FAULT_NONE) continue;
        bool found = address == nullptr && IsStartAddress(record.type);
        const ImagePieces& pieces = image->last_pieces;
        for (int p = 0; p < pieces.n && address != nullptr; ++p)
            found = found || (unmoved >= pieces.address[p] && unmoved < pieces.address[p] + pieces.count[p]);
        if (found) place = LinePlace(input.name, record.mark_line, record.mark_column);
    }
    return place;
}

}  // namespace

std::string MergeDataPlace(const Merge& merge, std::size_t n, std::uint64_t address) {
    const Input& input = (*merge.all)[n];
    if (input.argument.binary) return OffsetPlace(input.name, address - input.argument.address);
    if (merge.threaded[n] != 0 || n + 1 == merge.inputs) return FindAgain(merge, n, &address);
    const std::vector<RecordRun>& runs = merge.runs[n];
    // The last record that wrote it: its bytes are the ones that stayed.
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        if (address < run->start || address >= run->start + std::uint64_t{run->length} * run->count) continue;
        return LinePlace(input.name, run->line + (address - run->start) / run->length, run->column);
    }
    return input.name;
}

namespace {

void NoteRun(std::vector<RecordRun>* runs, std::uint64_t start, std::size_t length, const HexRecord& record) {
    if (length == 0) return;
    if (!runs->empty()) {
        RecordRun& last = runs->back();
        if (length == last.length && start == last.start + std::uint64_t{last.length} * last.count &&
            record.mark_line == last.line + last.count && record.mark_column == last.column) {
            ++last.count;
            return;
        }
    }
    runs->push_back({start, record.mark_line, record.mark_column, static_cast<std::uint32_t>(length), 1});
}

// Keeps the bytes of `pieces`, `data` in order, for the later inputs to be
// compared with; only the inputs before the last keep theirs. False when
// out of memory, as the image says it (on the threads too, which must not
// throw).
bool Keep(Merge* merge, const ImagePieces& pieces, const std::uint8_t* data) {
    if (!merge->compare || merge->input + 1 >= merge->inputs) return true;
    for (int p = 0; p < pieces.n; ++p) {
        if (!ImageOverwrite(merge->kept.get(), pieces.address[p], data, pieces.count[p])) return false;
        data += pieces.count[p];
    }
    return true;
}

// Takes a record made by the merge: into the image, then out.hex.
ImageVerdict TakeMade(Merge* merge, const RecordFields& made, MemoryImage* image, HexRecord* output) {
    const ImageVerdict fault = ImageAccept(image, made);
    if (fault != IMAGE_FAULT_NONE) return fault;
    if (made.type == HEX_RECORD_DATA && !Keep(merge, image->last_pieces, made.data)) return IMAGE_FAULT_NO_MEMORY;
    if (output != nullptr) WriteCopy(output, made);
    return fault;
}

// The extended linear address record of `upper`, made for the record on `line`.
ImageVerdict TakeExtendedLinear(Merge* merge, MemoryImage* image, HexRecord* output, std::uint32_t upper,
                                std::uint64_t line) {
    SetExtendedLinearAddress(&merge->made, upper);
    RecordFields made = FieldsOf(merge->made);
    made.line = line;
    return TakeMade(merge, made, image, output);
}

// Takes `count` bytes at `address`, a moved input's, as records made for
// the record on `line`: data records led by the extended linear address
// record each 64 KiB needs, none across a 64 KiB boundary.
ImageVerdict TakeAt(Merge* merge, std::uint64_t address, const std::uint8_t* data, std::size_t count,
                    std::uint64_t line, MemoryImage* image, HexRecord* output) {
    // No extended linear address is in force under a segment base.
    std::uint32_t upper = image->segmented ? 0x10000 : image->base >> 16;
    for (std::size_t done = 0; done < count;) {
        const std::size_t length = MakeRecordAt(&merge->made, &upper, address + done, count - done, count - done);
        CopyRecordBytes(merge->made.data, data + done, length);
        RecordFields made = FieldsOf(merge->made);
        made.line = line;
        if (const ImageVerdict fault = TakeMade(merge, made, image, output); fault != IMAGE_FAULT_NONE) return fault;
        done += length;
    }
    return IMAGE_FAULT_NONE;
}

// Takes a moved record's bytes, `record.data` in order, piece by piece at
// the addresses `pieces` moved them to (TakeAt), into out.hex where `output`.
ImageVerdict TakePieces(Merge* merge, const ImagePieces& pieces, const RecordFields& record, MemoryImage* image,
                        HexRecord* output) {
    const std::uint8_t* data = record.data;
    for (int p = 0; p < pieces.n; ++p) {
        const ImageVerdict verdict = TakeAt(merge, pieces.address[p], data, pieces.count[p], record.line, image, output);
        if (verdict != IMAGE_FAULT_NONE) return verdict;
        data += pieces.count[p];
    }
    return IMAGE_FAULT_NONE;
}

// The record counts as placed, with all the addresses its data go to.
void Counted(Merge* merge, const ImagePieces& pieces) {
    merge->counted = true;
    // Piece by piece, as the image stored them: a copy of the whole would
    // load them wider than they were just stored, which waits for the stores.
    merge->placed.n = pieces.n;
    for (int p = 0; p < pieces.n; ++p) {
        merge->placed.address[p] = pieces.address[p];
        merge->placed.count[p] = pieces.count[p];
    }
}

// The policy keeps other inputs' bytes where `kept` lies: the record's other
// bytes go in as records of their own, split where `kept` lies and where the
// record's offsets pass 0xFFFF; a `moved` record's, made at their addresses.
ImageVerdict TakeOutside(Merge* merge, const Ranges& kept, const RecordFields& record, const ImagePieces& pieces,
                         bool moved, MemoryImage* image, HexRecord* output) {
    std::uint64_t at[HEX_RECORD_MAX_DATA];
    std::size_t i = 0;
    for (int p = 0; p < pieces.n; ++p) {
        for (std::size_t k = 0; k < pieces.count[p]; ++k) at[i++] = pieces.address[p] + k;
    }
    for (std::size_t from = 0; from < record.length;) {
        if (Held(kept, at[from])) {
            ++from;
            continue;
        }
        const std::uint32_t offset = std::uint32_t{record.address} + static_cast<std::uint32_t>(from);
        std::size_t to = from + 1;
        while (to < record.length && !Held(kept, at[to]) &&
               (moved ? at[to] == at[to - 1] + 1 : offset + (to - from) != 0x10000))
            ++to;
        if (moved) {
            const ImageVerdict fault = TakeAt(merge, at[from], record.data + from, to - from, record.line, image, output);
            if (fault != IMAGE_FAULT_NONE) return fault;
            from = to;
            continue;
        }
        // Under a linear base (or none), offsets past 0xFFFF lie in the next 64 KiB.
        const bool beyond = offset >= 0x10000 && !image->segmented;
        const std::uint32_t upper = image->base >> 16;
        ImageVerdict fault =
            beyond ? TakeExtendedLinear(merge, image, output, upper + 1, record.line) : IMAGE_FAULT_NONE;
        const RecordFields part{HEX_RECORD_DATA, static_cast<std::uint8_t>(to - from), static_cast<std::uint16_t>(offset),
                                record.data + from, record.line};
        if (fault == IMAGE_FAULT_NONE) fault = TakeMade(merge, part, image, output);
        if (fault == IMAGE_FAULT_NONE && beyond) fault = TakeExtendedLinear(merge, image, output, upper, record.line);
        if (fault != IMAGE_FAULT_NONE) return fault;
        from = to;
    }
    return IMAGE_FAULT_NONE;
}

// A start address record: kept, dropped as the same as the one kept, or a
// fault where it differs from another input's. `place` is where it stands,
// or empty where that is not known.
ImageVerdict TakeStartAddress(Merge* merge, std::uint8_t type, std::uint16_t address, std::uint8_t length,
                            const std::uint8_t* data, const std::string& place) {
    HexRecord& kept = merge->start;
    if (merge->start_held) {
        const bool same = type == kept.type && length == kept.length && std::equal(data, data + length, kept.data);
        if (same) return IMAGE_FAULT_NONE;
        if (merge->start_input != merge->input && merge->policy == OverlapPolicy::FIRST) return IMAGE_FAULT_NONE;
        if (merge->start_input != merge->input && merge->policy == OverlapPolicy::REFUSE) {
            merge->fault_place =
                merge->start_place.empty() ? FindAgain(*merge, merge->start_input, nullptr) : merge->start_place;
            return IMAGE_FAULT_START_ADDRESSES_DIFFER;
        }
    }
    kept.type = type;
    kept.address = address;
    kept.length = length;
    CopyRecordBytes(kept.data, data, length);
    merge->start_held = true;
    merge->start_input = merge->input;
    merge->start_place = place;
    return IMAGE_FAULT_NONE;
}

// The first address of the pieces that `data` hold, the index of its byte
// in the record, and whose data it is; false when there is none.
bool FindIn(DataRanges* data, const ImagePieces& pieces, std::uint64_t* address, std::size_t* byte,
            std::size_t* owner) {
    std::size_t before = 0;
    for (int p = 0; p < pieces.n; ++p) {
        const std::uint64_t start = pieces.address[p];
        const std::uint64_t end = start + pieces.count[p];
        // Most records fall in the gap between earlier data that the one before fell in.
        if (start >= data->gap_start && end <= data->gap_end) {
            before += pieces.count[p];
            continue;
        }
        const std::uint64_t first = FirstEarlier(data->ranges, start, end, owner);
        if (first != end) {
            *address = first;
            *byte = before + static_cast<std::size_t>(first - start);
            return true;
        }
        const auto next = EndingAfter(data->ranges, start);
        data->gap_start = next == data->ranges.begin() ? 0 : std::prev(next)->second.end;
        data->gap_end = next == data->ranges.end() ? UINT64_MAX : next->second.start;
        before += pieces.count[p];
    }
    return false;
}

// Compares the record's bytes, `data` placed as `pieces`, with the earlier
// inputs' where they hold data: adds to *same those that are the same, and
// gives the first that differs (its address, its byte in the record and
// whose data is there). False where none differs.
bool FirstDiffering(const Merge& merge, const ImagePieces& pieces, const std::uint8_t* data, std::uint64_t* same,
                    std::uint64_t* address, std::size_t* byte, std::size_t* owner) {
    const Ranges& ranges = merge.earlier.ranges;
    bool found = false;
    std::size_t before = 0;
    for (int p = 0; p < pieces.n; ++p) {
        const std::uint64_t start = pieces.address[p];
        const std::uint64_t end = start + pieces.count[p];
        for (auto range = EndingAfter(ranges, start); range != ranges.end() && range->second.start < end; ++range) {
            const std::uint64_t from = std::max(range->second.start, start);
            const auto count = static_cast<std::size_t>(std::min(range->second.end, end) - from);
            const std::size_t at = before + static_cast<std::size_t>(from - start);
            const std::uint8_t* held = ImageBytes(*merge.kept, from, count);
            if (held != nullptr && std::memcmp(held, data + at, count) == 0) {
                *same += count;
                continue;
            }
            std::uint8_t copy[HEX_RECORD_MAX_DATA];
            if (held == nullptr) ImageCopy(*merge.kept, from, count, copy);
            if (held == nullptr) held = copy;
            for (std::size_t k = 0; k < count; ++k) {
                if (held[k] == data[at + k]) {
                    ++*same;
                } else if (!found) {
                    found = true;
                    *address = from + k;
                    *byte = at + k;
                    *owner = range->second.input;
                }
            }
        }
        before += pieces.count[p];
    }
    return found;
}

// Keeps the bytes of `pieces`, `data` in order, that lie where the stamps
// write: out.hex leaves them out.
void KeepUnderStamps(Merge* merge, const ImagePieces& pieces, const std::uint8_t* data) {
    for (int p = 0; p < pieces.n; ++p) {
        const std::uint64_t start = pieces.address[p];
        const std::uint64_t end = start + pieces.count[p];
        for (const ImageRange& stamp : merge->stamped) {
            for (std::uint64_t at = std::max(start, stamp.start); at < std::min(end, stamp.end); ++at)
                merge->under_stamps[at] = data[at - start];
        }
        data += pieces.count[p];
    }
}

// For every address that `held` (per input) holds, the last input that
// holds it: ranges apart and in order, each input's own apart and in order.
std::vector<EarlierRange> LastHolders(const std::vector<std::vector<ImageRange>>& held) {
    struct Edge {
        std::uint64_t at;
        std::size_t input;
        bool opens;
    };
    std::vector<Edge> edges;
    for (std::size_t n = 0; n < held.size(); ++n) {
        for (const ImageRange& range : held[n]) {
            edges.push_back({range.start, n, true});
            edges.push_back({range.end, n, false});
        }
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
    std::vector<EarlierRange> last;
    std::set<std::size_t> open;  // the inputs holding the addresses from `from` on
    std::uint64_t from = 0;
    for (std::size_t e = 0; e < edges.size();) {
        const std::uint64_t at = edges[e].at;
        if (!open.empty() && from < at) {
            const std::size_t input = *open.rbegin();
            if (!last.empty() && last.back().end == from && last.back().input == input) {
                last.back().end = at;
            } else {
                last.push_back({from, at, input});
            }
        }
        for (; e < edges.size() && edges[e].at == at; ++e) {
            if (edges[e].opens) {
                open.insert(edges[e].input);
            } else {
                open.erase(edges[e].input);
            }
        }
        from = at;
    }
    return last;
}

}  // namespace

void MergeStart(Merge* merge, const std::vector<Input>& inputs, OverlapPolicy policy, const ImageSettings& settings) {
    merge->policy = policy;
    merge->settings = settings;
    merge->threaded.assign(inputs.size(), 0);
    merge->inputs = inputs.size();
    merge->input = 0;
    merge->all = &inputs;
    merge->earlier = {};
    merge->later = {};
    // The stamps hold their addresses after every input, as one more.
    std::vector<std::vector<ImageRange>> held = merge->ahead;
    held.resize(inputs.size());
    held.push_back(merge->stamped);
    merge->later_ends.assign(held.size(), {});
    for (const EarlierRange& range : LastHolders(held)) {
        merge->later.ranges.emplace(range.end, range);
        merge->later_ends[range.input].push_back(range.end);
    }
    merge->replaced = false;
    merge->redundant = 0;
    merge->under_stamps.clear();
    ImageSettings kept;
    kept.extended = true;
    ImageStart(merge->kept.get(), kept);
    merge->runs.assign(inputs.size(), {});
    // --set-start ADDRESS: the one start address record, whatever the inputs hold.
    const std::optional<std::uint32_t> chosen = merge->start_choice.address;
    merge->start_held = merge->start_choice.set && chosen.has_value();
    if (merge->start_held) SetStartLinearAddress(&merge->start, *chosen);
    merge->start_place.clear();
}

void MergeBeginInput(Merge* merge, std::size_t n, MemoryImage* image, HexRecord* output) {
    merge->input = n;
    merge->moved_base = 0;
    merge->moved_segmented = false;
    // What the inputs after this one hold: this one's own goes.
    for (const std::uint64_t end : merge->later_ends[n]) merge->later.ranges.erase(end);
    merge->later.gap_start = merge->later.gap_end = 0;
    if (n == 0) return;
    // Every record out.hex holds went through the image, so the image's base is out.hex's.
    const bool based = image->base != 0 || image->segmented;
    ImageStartInput(image);
    if (output == nullptr || !based) return;
    SetExtendedLinearAddress(&merge->made, 0);
    WriteCopy(output, FieldsOf(merge->made));
}

void MergeEndInput(Merge* merge, const std::vector<ImageRange>& ranges) {
    // What earlier inputs hold stays theirs; the rest becomes this input's.
    Ranges& earlier = merge->earlier.ranges;
    std::vector<EarlierRange> added;
    for (const ImageRange& range : ranges) {
        for (std::uint64_t at = range.start; at < range.end;) {
            const auto next = EndingAfter(earlier, at);
            const std::uint64_t stop = next == earlier.end() ? range.end : std::min(range.end, next->second.start);
            if (at < stop) added.push_back({at, stop, merge->input});
            at = next == earlier.end() ? range.end : std::max(stop, next->second.end);
        }
    }
    for (const EarlierRange& range : added) earlier.emplace(range.end, range);
    merge->earlier.gap_start = merge->earlier.gap_end = 0;
}

namespace {

// Takes one record under the rules between inputs, as MergeRecord does;
// where `moved` is not null, a data record of a moved input, whose bytes go
// to `moved` in place of where the image would put them.
ImageVerdict Take(Merge* merge, const RecordFields& record, const Input* input, MemoryImage* image, HexRecord* output,
                  const ImagePieces* moved) {
    ImagePieces pieces{};
    std::uint64_t first = 0;
    std::size_t owner = 0;
    if (moved != nullptr) pieces = *moved;
    const bool placed = record.type == HEX_RECORD_DATA &&
                        (moved != nullptr || ((!merge->earlier.ranges.empty() || !merge->later.ranges.empty()) &&
                                              ImagePlace(*image, record.address, record.length, &pieces) ==
                                                  IMAGE_FAULT_NONE));
    std::size_t byte = 0;
    const bool over_earlier =
        placed && !merge->earlier.ranges.empty() && FindIn(&merge->earlier, pieces, &first, &byte, &owner);
    // Without the earlier bytes to compare with, the run starts again with them.
    if (over_earlier && !merge->compare) {
        merge->compare_wanted = true;
        return IMAGE_FAULT_PLACE_UNKNOWN;
    }
    // The threads know no record's place: what the policy splits or refuses is the one-thread loop's.
    if (over_earlier && input == nullptr) return IMAGE_FAULT_PLACE_UNKNOWN;
    if (over_earlier) {
        std::uint64_t same = 0;
        const bool differs = FirstDiffering(*merge, pieces, record.data, &same, &first, &merge->fault_byte, &owner);
        if (differs && merge->policy == OverlapPolicy::REFUSE) {
            merge->fault_place = MergeDataPlace(*merge, owner, first);
            return {IMAGE_FAULT_INPUTS_OVERLAP, first, 0};
        }
        merge->redundant += same;
        // The same bytes go to out.hex once, from the earlier input; but once
        // --overlap=last knows what the later inputs hold, the earlier
        // input's record was cut there, and this one is written whole.
        if (merge->policy == OverlapPolicy::FIRST || (!differs && merge->ahead.empty())) {
            Counted(merge, pieces);
            return TakeOutside(merge, merge->earlier.ranges, record, pieces, moved != nullptr, image, output);
        }
        if (differs) merge->replaced = true;
    }
    if (placed && !merge->later.ranges.empty() && FindIn(&merge->later, pieces, &first, &byte, &owner)) {
        if (input == nullptr) return IMAGE_FAULT_PLACE_UNKNOWN;
        // A later input replaces some of its bytes: out.hex gets the others.
        Counted(merge, pieces);
        if (record.type == HEX_RECORD_DATA && merge->input + 1 < merge->inputs && !input->argument.binary) {
            for (int p = 0; p < pieces.n; ++p)
                NoteRun(&merge->runs[merge->input], pieces.address[p], pieces.count[p], *input->record);
        }
        // The image takes every byte, out.hex only the others: where a stamp
        // replaces them at the data's end, out.bin still reaches it.
        if (moved == nullptr) {
            if (const ImageVerdict verdict = ImageAccept(image, record); verdict != IMAGE_FAULT_NONE) return verdict;
        } else {
            // Made records move the image's base, which stays out.hex's.
            const std::uint32_t base = image->base;
            const bool segmented = image->segmented;
            if (const ImageVerdict verdict = TakePieces(merge, pieces, record, image, nullptr);
                verdict != IMAGE_FAULT_NONE)
                return verdict;
            image->base = base;
            image->segmented = segmented;
        }
        KeepUnderStamps(merge, pieces, record.data);
        const ImageVerdict verdict =
            TakeOutside(merge, merge->later.ranges, record, pieces, moved != nullptr, image, output);
        if (verdict == IMAGE_FAULT_NONE && !Keep(merge, pieces, record.data)) return IMAGE_FAULT_NO_MEMORY;
        return verdict;
    }
    if (moved != nullptr) {
        if (const ImageVerdict verdict = TakePieces(merge, pieces, record, image, output); verdict != IMAGE_FAULT_NONE)
            return verdict;
        Counted(merge, pieces);
        for (int p = 0; p < pieces.n && merge->input + 1 < merge->inputs; ++p)
            NoteRun(&merge->runs[merge->input], pieces.address[p], pieces.count[p], *input->record);
        return IMAGE_FAULT_NONE;
    }
    if (const ImageVerdict verdict = ImageAccept(image, record); verdict != IMAGE_FAULT_NONE) return verdict;
    if (record.type == HEX_RECORD_DATA && !Keep(merge, image->last_pieces, record.data)) return IMAGE_FAULT_NO_MEMORY;
    // One input alone writes its start address records where they stand,
    // unless they are held; --set-start drops them.
    const bool held = IsStartAddress(record.type) && MergeHoldsStart(merge);
    if (held && !merge->start_choice.set) {
        const ImageVerdict differs = TakeStartAddress(merge, record.type, record.address, record.length, record.data,
                                                      input != nullptr ? InputPlace(*input) : std::string());
        if (differs != IMAGE_FAULT_NONE) return differs;
    }
    Counted(merge, image->last_pieces);
    if (record.type == HEX_RECORD_DATA && merge->input + 1 < merge->inputs && input != nullptr &&
        !input->argument.binary) {
        const ImagePieces& placed = image->last_pieces;
        for (int p = 0; p < placed.n; ++p)
            NoteRun(&merge->runs[merge->input], placed.address[p], placed.count[p], *input->record);
    }
    if (output != nullptr && !held) WriteCopy(output, record);
    return IMAGE_FAULT_NONE;
}

// A record of a moved input. Under --extended, its extended address
// records set its own base, which out.hex does not take: its data goes
// there as records made at the moved addresses. In the 16-bit window, a
// data record is written at its moved offset, under the extended address
// the input gives.
ImageVerdict TakeMoved(Merge* merge, const RecordFields& record, const Input& input, MemoryImage* image,
                       HexRecord* output) {
    const std::int64_t move = input.argument.move;
    const bool extended = merge->settings.extended;
    const bool base = record.type == HEX_RECORD_EXTENDED_SEGMENT_ADDRESS ||
                      record.type == HEX_RECORD_EXTENDED_LINEAR_ADDRESS;
    if (extended && base && record.length == 2) {
        const std::uint32_t value = std::uint32_t{record.data[0]} << 8 | record.data[1];
        merge->moved_segmented = record.type == HEX_RECORD_EXTENDED_SEGMENT_ADDRESS;
        merge->moved_base = merge->moved_segmented ? value << 4 : value << 16;
        Counted(merge, ImagePieces{{0, 0}, {0, 0}, 0});
        return IMAGE_FAULT_NONE;
    }
    if (record.type != HEX_RECORD_DATA) return Take(merge, record, &input, image, output, nullptr);
    // Where the input's own rules put the bytes: under a segment base its offsets wrap.
    const std::uint64_t start = extended ? std::uint64_t{merge->moved_base} + record.address : record.address;
    ImagePieces pieces{{start, 0}, {record.length, 0}, 1};
    if (extended && merge->moved_segmented && std::size_t{record.address} + record.length > IMAGE_WINDOW_SIZE) {
        const std::size_t first = IMAGE_WINDOW_SIZE - record.address;
        pieces = {{start, merge->moved_base}, {first, record.length - first}, 2};
    }
    const std::uint64_t limit = extended ? IMAGE_ADDRESS_SPACE : IMAGE_WINDOW_SIZE;
    for (int p = 0; p < pieces.n; ++p) {
        const auto to = static_cast<std::int64_t>(pieces.address[p]) + move;
        if (to < 0) return {IMAGE_FAULT_MOVED_BELOW_ZERO, start, 0};
        if (static_cast<std::uint64_t>(to) + pieces.count[p] > limit) return {IMAGE_FAULT_MOVED_PAST_END, start, 0};
        pieces.address[p] = static_cast<std::uint64_t>(to);
    }
    if (extended) return Take(merge, record, &input, image, output, &pieces);
    RecordFields there = record;
    there.address = static_cast<std::uint16_t>(pieces.address[0]);
    return Take(merge, there, &input, image, output, nullptr);
}

}  // namespace

ImageVerdict MergeRecord(Merge* merge, const RecordFields& record, const Input* input, MemoryImage* image,
                         HexRecord* output) {
    merge->counted = false;
    if (input != nullptr && input->argument.move != 0) return TakeMoved(merge, record, *input, image, output);
    return Take(merge, record, input, image, output, nullptr);
}

void MergeRestoreUnderStamps(const Merge& merge, MemoryImage* image, HexRecord* output) {
    if (output == nullptr) return;
    std::uint8_t bytes[HEX_RECORD_MAX_DATA];
    for (auto at = merge.under_stamps.begin(); at != merge.under_stamps.end();) {
        // A run of addresses one after another, a record's room at most.
        const std::uint64_t start = at->first;
        std::size_t count = 0;
        for (; at != merge.under_stamps.end() && at->first == start + count && count < sizeof bytes; ++at)
            bytes[count++] = at->second;
        BytesRecords(start, bytes, count, image, output);
    }
}

void MergeFinish(Merge* merge, HexRecord* output) {
    if (merge->start_held && output != nullptr) WriteCopy(output, FieldsOf(merge->start));
}

std::string MergeFaultReason(const Merge& merge, const ImageVerdict& verdict, const HexRecord& record) {
    constexpr const char* POLICY_HINT = " (--overlap=first or --overlap=last chooses)";
    char text[24];
    if (verdict.fault == IMAGE_FAULT_MOVED_BELOW_ZERO || verdict.fault == IMAGE_FAULT_MOVED_PAST_END) {
        const std::int64_t move = (*merge.all)[merge.input].argument.move;
        const std::string by = (move < 0 ? "-" : "+") + HexText(static_cast<std::uint64_t>(move < 0 ? -move : move), 1);
        const std::string moved = "data at " + HexText(verdict.address) + " moved by " + by;
        if (verdict.fault == IMAGE_FAULT_MOVED_BELOW_ZERO) return moved + " runs below address 0";
        if (merge.settings.extended) return moved + " runs past address 0xFFFFFFFF";
        return moved + " runs past address 0xFFFF (--extended converts the whole address space)";
    }
    if (verdict.fault == IMAGE_FAULT_INPUTS_OVERLAP) {
        return "data at " + HexText(verdict.address) + " overlaps " + merge.fault_place + POLICY_HINT;
    }
    std::string value = "start address 0x";
    for (std::size_t i = 0; i < record.length; ++i) {
        std::snprintf(text, sizeof text, "%02X", record.data[i]);
        value += text;
    }
    return value + " differs from " + merge.fault_place + POLICY_HINT;
}
