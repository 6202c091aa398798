/*
 * Counts the processors in the process's affinity mask, falling back on the hardware's count,
 * never below 1.
 */
#include "platform/processors.h"

#include <algorithm>
#include <thread>

#include <windows.h>

unsigned UsableProcessors() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0 || process == 0)
        return std::max(1u, std::thread::hardware_concurrency());
    unsigned count = 0;
    // Each pass clears the lowest set bit: 1011 in binary takes three.
    for (; process != 0; process &= process - 1) ++count;
    return count;
}
