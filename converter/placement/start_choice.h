// What --set-start chose for out.hex's start address.
#ifndef KESTRIN_START_CHOICE_H
#define KESTRIN_START_CHOICE_H

#include <cstdint>
#include <optional>

// The inputs' own start address records (03, 05), as the rules between
// inputs keep them; or, once `set`, none of them: one start linear address
// record of `address` just before the end-of-file record, or none at all.
struct StartChoice {
    bool set = false;
    std::optional<std::uint32_t> address;
};

#endif
