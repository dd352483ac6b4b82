// The processor cores this process may run on: the number that sizes every pool of worker
// threads. std::thread::hardware_concurrency() counts the machine's cores, also those the
// process is kept off (taskset, a container's CPU set, a Windows job's affinity), so a program
// limited to two cores would start as many workers as the machine has.
#pragma once

namespace xlsx {

// The cores in the process's CPU affinity mask (sched_getaffinity on Linux,
// GetProcessAffinityMask on Windows), the machine's count (hardware_concurrency) where the system
// does not say; never less than 1.
unsigned usable_cores();

}  // namespace xlsx
