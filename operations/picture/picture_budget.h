// How much picture memory the decode/encode pipelines keep in flight: a budget in bytes, not a
// number of pictures, so that a folder of huge photos takes no more memory than one of small ones.
//
// A picture's cost is what it takes while it is worked on: its encoded bytes, its decoded pixels
// and the buffers of its new encoding (picture_cost). A pipeline starts a picture only when its
// cost fits beside those in flight; a picture that alone costs more than the budget starts when
// nothing else is in flight, so that nothing ever waits for room that cannot come. Ordinary photos
// cost a few megabytes, so every core keeps working on them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace excel_handler::picture {

// 512 MiB, or a quarter of the machine's physical memory when that is smaller.
std::uint64_t default_picture_budget();
// The budget of pipelines started from now on (tests set a small one); 0 restores the default.
std::uint64_t picture_budget();
void set_picture_budget(std::uint64_t bytes);

// Cost of decoding encoded picture bytes and encoding them again (PNG or JPEG).
std::uint64_t picture_cost(std::string_view encoded);
// The same for a picture file.
std::uint64_t picture_file_cost(const std::string& path);

// The accounting of one pipeline. Not locked: each pipeline guards its own.
class PictureBudget {
public:
    explicit PictureBudget(std::uint64_t limit = picture_budget()) : limit_(limit) {}
    std::uint64_t limit() const { return limit_; }
    std::uint64_t in_use() const { return in_use_; }
    // Whether a picture of this cost may start now.
    bool fits(std::uint64_t cost) const { return in_use_ == 0 || in_use_ + cost <= limit_; }
    void take(std::uint64_t cost);
    void give_back(std::uint64_t cost) { in_use_ -= cost; }

private:
    std::uint64_t limit_;
    std::uint64_t in_use_ = 0;
};

// The most any pipeline of this process had in flight since the last reset (for tests and
// measurements).
std::uint64_t picture_budget_peak();
void reset_picture_budget_peak();

}  // namespace excel_handler::picture
