// Large buffers: ask the system for huge pages where it offers them (Linux transparent huge pages
// in "madvise" mode), so that filling a buffer of tens of megabytes costs a few dozen page faults
// rather than tens of thousands. Only advice: nothing changes where it is not available.
// Not for the buffers of loading and saving sheets (the inflated parts, the cell index, the
// deflated output): under a virtual machine that hands free memory back to its host, a huge page
// is often one the host must map again, and a process started a few seconds after another one
// freed its memory took 0.47 s instead of 0.36 s for a sheet of 74 MB, where ordinary pages come
// from memory still mapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace xlsx::detail {

inline void advise_huge_pages(const void* p, std::size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    if (n < 2 * huge) return;
    const auto b = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (b + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = (b + n) & ~(huge - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

// Room for n bytes in a string, advised before it is touched.
inline void reserve_large(std::string& s, std::size_t n) {
    s.reserve(n);
    advise_huge_pages(s.data(), s.capacity());
}

template <class T>
void reserve_large(std::vector<T>& v, std::size_t n) {
    v.reserve(n);
    advise_huge_pages(v.data(), v.capacity() * sizeof(T));
}

}  // namespace xlsx::detail
