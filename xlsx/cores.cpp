// The cores this process may run on (see cores.h): the layer's one call into the system for it.
#include "xlsx/cores.h"

#include <thread>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <bitset>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace xlsx {

namespace {

unsigned machine_cores() {
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

}  // namespace

unsigned usable_cores() {
#ifdef _WIN32
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        // The mask covers the process's processor group (at most 64 cores).
        return static_cast<unsigned>(std::bitset<sizeof(DWORD_PTR) * 8>(process).count());
    }
    return machine_cores();
#elif defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    return machine_cores();
#else
    return machine_cores();
#endif
}

}  // namespace xlsx
