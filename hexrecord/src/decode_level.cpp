// The choice of the level, made once as the process starts.
#include "decode.h"

namespace hexrecord_decode {

bool LevelAvailable(Level level) {
    switch (level) {
        case Level::TABLE: return true;
        case Level::SSE2:
#ifdef HEXRECORD_SSE2
            return true;  // the compiler's own target has it
#else
            return false;
#endif
        case Level::AVX2:
#ifdef HEXRECORD_AVX2
            // This may run before the constructor that reads the processor's features.
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2") != 0;
#else
            return false;
#endif
    }
    return false;
}

namespace {

const Kernels* Widest() {
    if (const Kernels* avx2 = KernelsOf(Level::AVX2)) return avx2;
    if (const Kernels* sse2 = KernelsOf(Level::SSE2)) return sse2;
    return &TABLE_KERNELS;
}

}  // namespace

// The table level until this file's initialisation below runs: a record
// read by another file's constructor before it still reads right.
constinit const Kernels* active_kernels = &TABLE_KERNELS;
[[maybe_unused]] const bool widest_chosen = (active_kernels = Widest(), true);

const Kernels* KernelsOf(Level level) {
    if (!LevelAvailable(level)) return nullptr;
    switch (level) {
        case Level::TABLE: return &TABLE_KERNELS;
#ifdef HEXRECORD_SSE2
        case Level::SSE2: return &SSE2_KERNELS;
#endif
#ifdef HEXRECORD_AVX2
        case Level::AVX2: return &AVX2_KERNELS;
#endif
        default: return nullptr;
    }
}

bool UseLevel(Level level) {
    const Kernels* kernels = KernelsOf(level);
    if (kernels == nullptr) return false;
    active_kernels = kernels;
    return true;
}

}  // namespace hexrecord_decode
