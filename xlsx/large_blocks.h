// Large blocks given back to the system when freed. glibc's allocator maps a block of its own only
// above a threshold that follows the largest mapped block freed (up to 32 MiB), and keeps freed
// blocks below it in its heaps, the tops of those of worker threads included (malloc_trim does not
// reach them): after a few pictures of tens of megabytes, each buffer of that size freed by a
// worker stays in the process. Windows' heap maps large blocks itself.
#pragma once

#include <cstddef>

namespace xlsx {

// Blocks of this size and more are the large ones.
inline constexpr std::size_t LARGE_BLOCK_BYTES = std::size_t(4) << 20;

// From the first call on (process-wide, once), blocks of LARGE_BLOCK_BYTES and more are mapped on
// their own and unmapped when freed, and a heap's free top is given back from that size on
// (glibc: M_MMAP_THRESHOLD, M_TRIM_THRESHOLD). Nothing elsewhere. Called by code about to take
// such blocks, so that a run of small pictures keeps the allocator's own tuning.
void map_large_blocks();

}  // namespace xlsx
