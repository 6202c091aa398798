#include "image/written_spans.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// A block splits in two once it holds more spans than this: a record out
// of address order moves at most this many.
constexpr std::size_t BLOCK_SPANS = 512;

using Blocks = std::vector<std::vector<WrittenSpan>>;

std::uint64_t EndOf(const WrittenSpan& span) { return std::uint64_t{span.start} + span.length; }

// A span's place: block, then span in it.
struct Place {
    std::size_t block;
    std::size_t span;
};

// The first span that ends after `address`; block == blocks.size() for none.
Place FirstEndingAfter(const Blocks& blocks, std::uint64_t address) {
    if (blocks.empty() || EndOf(blocks.back().back()) <= address) return {blocks.size(), 0};  // after them all
    const auto block = std::partition_point(blocks.begin(), blocks.end(), [address](const std::vector<WrittenSpan>& b) {
        return EndOf(b.back()) <= address;
    });
    const auto span =
        std::partition_point(block->begin(), block->end(), [address](const WrittenSpan& s) { return EndOf(s) <= address; });
    return {static_cast<std::size_t>(block - blocks.begin()), static_cast<std::size_t>(span - block->begin())};
}

// True while `place` stands at a span that starts before `end`.
bool StartsBefore(const Blocks& blocks, Place place, std::uint64_t end) {
    return place.block < blocks.size() && blocks[place.block][place.span].start < end;
}

void Next(const Blocks& blocks, Place* place) {
    if (++place->span == blocks[place->block].size()) {
        ++place->block;
        place->span = 0;
    }
}

WrittenSpan Span(std::uint64_t start, std::uint64_t end, std::uint32_t line, std::uint64_t offset) {
    return {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start), line,
            static_cast<std::uint32_t>(offset)};
}

// Appends `piece` to `pieces`, joined to the last one where it carries on
// its addresses, line and bytes.
void Add(std::vector<WrittenSpan>* pieces, const WrittenSpan& piece) {
    if (!pieces->empty()) {
        WrittenSpan& last = pieces->back();
        if (last.line == piece.line && EndOf(last) == piece.start &&
            std::uint64_t{last.offset} + last.length == piece.offset &&
            std::uint64_t{last.length} + piece.length <= UINT32_MAX) {
            last.length += piece.length;
            return;
        }
    }
    pieces->push_back(piece);
}

// A span for addresses [from, to) that no write reached before, its bytes
// taken from `data` and kept.
WrittenSpan Fresh(WrittenSpans* spans, std::uint64_t from, std::uint64_t to, const std::uint8_t* data,
                  std::uint32_t line) {
    const WrittenSpan span = Span(from, to, line, spans->bytes.size());
    spans->bytes.insert(spans->bytes.end(), data, data + (to - from));
    return span;
}

// Splits the block at `index`, and those split from it, until none holds more than BLOCK_SPANS.
void SplitFull(Blocks* blocks, std::size_t index) {
    for (; (*blocks)[index].size() > BLOCK_SPANS; ++index) {
        std::vector<WrittenSpan>& full = (*blocks)[index];
        std::vector<WrittenSpan> upper(full.begin() + BLOCK_SPANS / 2, full.end());
        full.resize(BLOCK_SPANS / 2);
        blocks->insert(blocks->begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(upper));
    }
}

// Puts `pieces` in place of the spans from `first` up to `end`, the place
// just past the last span met (in that span's block), or `first` itself
// where none was met.
void Replace(Blocks* blocks, Place first, Place end, const std::vector<WrittenSpan>& pieces) {
    std::vector<WrittenSpan>& into = (*blocks)[first.block];
    const auto at = into.begin() + static_cast<std::ptrdiff_t>(first.span);
    if (end.block == first.block) {
        // Overwritten in place where the counts agree, as when a record
        // covers the one span an earlier record left.
        const std::size_t met = end.span - first.span;
        const std::size_t common = std::min(met, pieces.size());
        std::copy_n(pieces.begin(), common, at);
        const auto rest = at + static_cast<std::ptrdiff_t>(common);
        if (pieces.size() > met) {
            into.insert(rest, pieces.begin() + static_cast<std::ptrdiff_t>(common), pieces.end());
        } else {
            into.erase(rest, at + static_cast<std::ptrdiff_t>(met));
        }
    } else {
        // The spans met run into later blocks: those join this one.
        const std::vector<WrittenSpan>& last = (*blocks)[end.block];
        into.erase(at, into.end());
        into.insert(into.end(), pieces.begin(), pieces.end());
        into.insert(into.end(), last.begin() + static_cast<std::ptrdiff_t>(end.span), last.end());
        blocks->erase(blocks->begin() + static_cast<std::ptrdiff_t>(first.block) + 1,
                      blocks->begin() + static_cast<std::ptrdiff_t>(end.block) + 1);
    }
    SplitFull(blocks, first.block);
}

void Note(WrittenSpans* spans, std::uint64_t address, const std::uint8_t* data, std::size_t count,
          std::uint32_t line) {
    Blocks& blocks = spans->blocks;
    const std::uint64_t end = address + count;
    const Place first = FirstEndingAfter(blocks, address);
    if (first.block == blocks.size()) {
        // After every span, as records in address order come.
        if (blocks.empty() || blocks.back().size() == BLOCK_SPANS) {
            blocks.emplace_back();
            blocks.back().reserve(BLOCK_SPANS);
        }
        Add(&blocks.back(), Fresh(spans, address, end, data, line));
        return;
    }
    // The spans met keep their bytes (the same as this write's), and their
    // parts outside [address, end) keep their lines too.
    std::vector<WrittenSpan>& pieces = spans->pieces;
    pieces.clear();
    std::uint64_t placed = address;  // the addresses below this are in `pieces`
    Place past = first;
    for (Place at = first; StartsBefore(blocks, at, end); Next(blocks, &at)) {
        const WrittenSpan span = blocks[at.block][at.span];
        if (span.start < address) {
            Add(&pieces, Span(span.start, address, span.line, span.offset));
        } else if (span.start > placed) {
            Add(&pieces, Fresh(spans, placed, span.start, data + (placed - address), line));
        }
        const std::uint64_t from = std::max<std::uint64_t>(span.start, address);
        const std::uint64_t to = std::min(EndOf(span), end);
        Add(&pieces, Span(from, to, line, span.offset + (from - span.start)));
        if (EndOf(span) > end) Add(&pieces, Span(end, EndOf(span), span.line, span.offset + (end - span.start)));
        placed = to;
        past = {at.block, at.span + 1};
    }
    if (placed < end) Add(&pieces, Fresh(spans, placed, end, data + (placed - address), line));
    Replace(&blocks, first, past, pieces);
}

}  // namespace

void WrittenClear(WrittenSpans* spans) {
    spans->blocks.clear();
    spans->bytes.clear();
    spans->pieces.clear();
}

bool WrittenFindClash(const WrittenSpans& spans, std::uint64_t address, const std::uint8_t* data, std::size_t count,
                      WrittenClash* clash) {
    const std::uint64_t end = address + count;
    for (Place at = FirstEndingAfter(spans.blocks, address); StartsBefore(spans.blocks, at, end);
         Next(spans.blocks, &at)) {
        const WrittenSpan& span = spans.blocks[at.block][at.span];
        const std::uint64_t from = std::max<std::uint64_t>(span.start, address);
        const std::size_t length = static_cast<std::size_t>(std::min(EndOf(span), end) - from);
        const std::uint8_t* earlier = spans.bytes.data() + span.offset + (from - span.start);
        const std::uint8_t* now = data + (from - address);
        if (std::memcmp(earlier, now, length) == 0) continue;
        const std::size_t differs = static_cast<std::size_t>(std::mismatch(earlier, earlier + length, now).first - earlier);
        *clash = {from + differs, span.line};
        return true;
    }
    return false;
}

bool WrittenNote(WrittenSpans* spans, std::uint64_t address, const std::uint8_t* data, std::size_t count,
                 std::uint32_t line) {
    if (count == 0) return true;
    try {
        Note(spans, address, data, count, line);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
