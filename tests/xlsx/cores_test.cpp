// usable_cores under a narrowed CPU affinity: the count follows the mask the process (on Linux,
// the calling thread) may run on, not the machine's cores.
#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

#include <thread>
#include <vector>

#include "xlsx/cores.h"

namespace {

#if defined(__linux__)

// The CPUs of the calling thread's mask, in order.
std::vector<int> cpus_of_this_thread() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    }
    return cpus;
}

// usable_cores() seen from a new thread whose mask holds the first `n` CPUs of ours (the test's
// own thread keeps its mask).
unsigned cores_seen_with(const std::vector<int>& cpus, std::size_t n) {
    unsigned seen = 0;
    std::thread t([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (std::size_t i = 0; i < n; ++i) CPU_SET(cpus[i], &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        seen = xlsx::usable_cores();
    });
    t.join();
    return seen;
}

TEST(UsableCores, CountsTheCpusOfTheAffinityMask) {
    const std::vector<int> cpus = cpus_of_this_thread();
    ASSERT_FALSE(cpus.empty());
    EXPECT_EQ(xlsx::usable_cores(), cpus.size());
    for (std::size_t n : {std::size_t(1), std::size_t(2), std::size_t(3)}) {
        if (n > cpus.size()) break;
        EXPECT_EQ(cores_seen_with(cpus, n), n) << n << " of " << cpus.size() << " CPUs";
    }
    EXPECT_EQ(cpus_of_this_thread(), cpus);  // the test's thread was left as it was
}

#elif defined(_WIN32)

TEST(UsableCores, CountsTheCpusOfTheAffinityMask) {
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    unsigned all = 0;
    for (DWORD_PTR m = process; m; m &= m - 1) ++all;
    EXPECT_EQ(xlsx::usable_cores(), all);
    const DWORD_PTR lowest = process & (~process + 1);
    if (!SetProcessAffinityMask(GetCurrentProcess(), lowest)) GTEST_SKIP() << "the affinity mask cannot be set here";
    const unsigned narrowed = xlsx::usable_cores();
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process));
    EXPECT_EQ(narrowed, 1u);
}

#endif

}  // namespace
