// Budget of picture memory in flight (see picture_budget.h).
#include "operations/picture/picture_budget.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

#include "operations/picture/picture_codec.h"
#include "xlsx/mapped_file.h"
#include "xlsx/paths.h"

namespace excel_handler::picture {

namespace {

std::atomic<std::uint64_t> g_budget{0};  // 0: the default
std::atomic<std::uint64_t> g_peak{0};

// What a picture holds beside its encoded bytes, in decoded sizes: its pixels, the filtered rows
// of its PNG (within the pixels' own memory for 32-bit pictures, a buffer of their own otherwise,
// and a converted copy for layouts PNG cannot hold) and the compressed data with the finished
// PNG. Three covers the worst of these layouts; a photo holds about two at its peak.
constexpr std::uint64_t DECODED_COPIES = 3;

}  // namespace

std::uint64_t default_picture_budget() {
    constexpr std::uint64_t most = std::uint64_t(512) << 20;
    const std::uint64_t physical = xlsx::physical_memory_bytes();
    return physical == 0 ? most : std::min(most, physical / 4);
}

std::uint64_t picture_budget() {
    const std::uint64_t set = g_budget.load(std::memory_order_relaxed);
    return set != 0 ? set : default_picture_budget();
}

void set_picture_budget(std::uint64_t bytes) { g_budget.store(bytes, std::memory_order_relaxed); }

std::uint64_t picture_cost(std::string_view encoded) {
    return encoded.size() + DECODED_COPIES * picture::decoded_size(encoded);
}

std::uint64_t picture_file_cost(const std::string& path) {
    std::error_code ec;
    const std::uint64_t size = xlsx::size_of_file(xlsx::path_from_utf8(path), ec);
    return (ec ? 0 : size) + DECODED_COPIES * picture::decoded_file_size(path);
}

void PictureBudget::take(std::uint64_t cost) {
    in_use_ += cost;
    std::uint64_t seen = g_peak.load(std::memory_order_relaxed);
    while (in_use_ > seen && !g_peak.compare_exchange_weak(seen, in_use_, std::memory_order_relaxed)) {
    }
}

std::uint64_t picture_budget_peak() { return g_peak.load(std::memory_order_relaxed); }
void reset_picture_budget_peak() { g_peak.store(0, std::memory_order_relaxed); }

}  // namespace excel_handler::picture
