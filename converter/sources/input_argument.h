// An input as the command line names it.
#ifndef KESTRIN_INPUT_ARGUMENT_H
#define KESTRIN_INPUT_ARGUMENT_H

#include <cstdint>
#include <string>

// Data bytes per record made from a binary input, unless chosen.
inline constexpr unsigned DEFAULT_RECORD_SIZE = 16;

// One input, in command-line order: a HEX file (or STANDARD_STREAM), or a
// raw binary file whose first byte goes to `address`. A HEX input's data
// bytes each go to their address plus `move` (FILE@+OFFSET, FILE@-OFFSET).
struct InputArgument {
    bool binary = false;
    std::string path;
    std::uint64_t address = 0;
    std::int64_t move = 0;  // at most 0xFFFFFFFF either way
};

#endif
