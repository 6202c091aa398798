#include "platform/processors.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <sched.h>

namespace {

// The CPUs that the cgroup's limit (cgroup v2 cpu.max: "QUOTA PERIOD", or
// "max PERIOD" without a limit) allows, rounded up; 0 without a limit.
unsigned CgroupProcessors() {
    std::FILE* limit = std::fopen("/sys/fs/cgroup/cpu.max", "r");
    if (limit == nullptr) return 0;
    char quota[32] = "";
    unsigned long long period = 0;
    const bool read = std::fscanf(limit, "%31s %llu", quota, &period) == 2;
    std::fclose(limit);
    if (!read || period == 0) return 0;
    char* end = nullptr;
    const unsigned long long allowed = std::strtoull(quota, &end, 10);
    if (end == quota || *end != '\0') return 0;  // "max", or nothing readable
    return static_cast<unsigned>((allowed + period - 1) / period);
}

}  // namespace

unsigned UsableProcessors() {
    unsigned count = std::thread::hardware_concurrency();
#ifdef __linux__
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) count = static_cast<unsigned>(CPU_COUNT(&allowed));
    if (const unsigned limit = CgroupProcessors(); limit != 0) count = std::min(count, limit);
#endif
    return std::max(1u, count);
}
