// Large blocks mapped on their own (see large_blocks.h).
#include "xlsx/large_blocks.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace xlsx {

void map_large_blocks() {
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, int(LARGE_BLOCK_BYTES));
        mallopt(M_TRIM_THRESHOLD, int(LARGE_BLOCK_BYTES));
    });
#endif
}

}  // namespace xlsx
