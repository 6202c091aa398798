// Reading and writing at each level of decoding and encoding (tables, SSE2,
// AVX2) that the processor has, for tests and the fuzzer.
#ifndef KESTRIN_DECODING_LEVEL_H
#define KESTRIN_DECODING_LEVEL_H

#include <vector>

#include "decode.h"

inline const char* LevelName(hexrecord_decode::Level level) {
    switch (level) {
        case hexrecord_decode::Level::TABLE: return "table";
        case hexrecord_decode::Level::SSE2: return "SSE2";
        case hexrecord_decode::Level::AVX2: return "AVX2";
    }
    return "unknown";
}

inline const hexrecord_decode::Level ALL_LEVELS[] = {hexrecord_decode::Level::TABLE, hexrecord_decode::Level::SSE2,
                                                     hexrecord_decode::Level::AVX2};

inline std::vector<hexrecord_decode::Level> AvailableLevels() {
    std::vector<hexrecord_decode::Level> levels;
    for (const hexrecord_decode::Level level : ALL_LEVELS) {
        if (hexrecord_decode::LevelAvailable(level)) levels.push_back(level);
    }
    return levels;
}

// Makes a level the one in use for its scope, if the processor has it, and
// the one before it again after.
class UsingLevel {
public:
    explicit UsingLevel(hexrecord_decode::Level level)
        : before_(hexrecord_decode::active_kernels), available_(hexrecord_decode::UseLevel(level)) {}
    ~UsingLevel() { hexrecord_decode::active_kernels = before_; }
    UsingLevel(const UsingLevel&) = delete;
    UsingLevel& operator=(const UsingLevel&) = delete;

    bool available() const { return available_; }

private:
    const hexrecord_decode::Kernels* before_;
    bool available_;
};

#endif
