// Which record wrote each byte, for the strict overlap rule: spans of
// addresses, each with the bytes written there and the line of the record
// that wrote them last, kept in address order. Memory grows with the
// records, whatever the addresses: a span costs 16 bytes and its bytes are
// kept once. Spans sit in blocks of a bounded size, so that a record out of
// address order moves one block's spans, and a record after all others is
// appended to the last block.
#ifndef KESTRIN_WRITTEN_SPANS_H
#define KESTRIN_WRITTEN_SPANS_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Addresses [start, start + length) hold bytes[offset, offset + length).
struct WrittenSpan {
    std::uint32_t start;
    std::uint32_t length;
    std::uint32_t line;
    std::uint32_t offset;
};

struct WrittenSpans {
    // In address order and apart from each other; no block is empty.
    std::vector<std::vector<WrittenSpan>> blocks;
    // The bytes of every address written, each once: a later write of the
    // same address brings the same bytes, or is refused before it is noted.
    std::vector<std::uint8_t> bytes;
    std::vector<WrittenSpan> pieces;  // room for the spans that replace those a write meets
};

// Where an earlier write put another byte than this write brings.
struct WrittenClash {
    std::uint64_t address;
    std::uint32_t line;  // the line that wrote it
};

void WrittenClear(WrittenSpans* spans);

// Finds the first of the `count` bytes at `address` (below 2^32 with them)
// that an earlier write put there with another value than `data` holds.
bool WrittenFindClash(const WrittenSpans& spans, std::uint64_t address, const std::uint8_t* data, std::size_t count,
                      WrittenClash* clash);

// Notes that `line` wrote the `count` bytes at `address`, which agree with
// the earlier bytes where they meet. False when out of memory.
bool WrittenNote(WrittenSpans* spans, std::uint64_t address, const std::uint8_t* data, std::size_t count,
                 std::uint32_t line);

#endif
