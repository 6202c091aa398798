#include "processors.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <sched.h>

namespace {

// The CPUs that the cgroup's limit (cgroup v2 cpu.max: "QUOTA PERIOD", or
// "max PERIOD" without a limit) allows, rounded up; 0 without a limit.
unsigned CgroupProcessors() {
    std::ifstream limit("/sys/fs/cgroup/cpu.max");
    std::string quota;
    unsigned long long period = 0;
    if (!(limit >> quota >> period) || period == 0) return 0;
    char* end = nullptr;
    const unsigned long long allowed = std::strtoull(quota.c_str(), &end, 10);
    if (end == quota.c_str() || *end != '\0') return 0;  // "max", or nothing readable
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
