// 压缩图片 of 图片整理: one medium made small for the size it is shown at, and many of them
// worked on at once on worker threads within the picture budget (picture_budget.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace excel_handler::tidy {

// What became of one medium.
struct Compressed {
    enum class Kind {
        smaller,      // `bytes` replace it: `jpeg` or PNG, `width` x `height`
        not_smaller,  // the result would not be at least 10 % smaller: kept
        vector,       // EMF, WMF or SVG: kept
        unsized,      // no size it is shown at (a box of 0 x 0): kept
        animated,     // an animated GIF, which decoding would cut down to its first frame: kept
        unreadable,   // no bytes could be read (`error` says why when it is known): kept
        failed,       // decoding or encoding failed, `error` says why: kept
    };
    Kind kind = Kind::failed;
    std::string bytes;
    bool jpeg = false;
    int width = 0, height = 0;
    std::string format;       // of the medium as it was ("png", "jpeg", ...; "" when unknown)
    std::uint64_t size = 0;   // of the medium as it was, in bytes
    std::string error;
};

// The picture of `bytes` (its part name `part`, for telling vector pictures by their name too),
// scaled down, never up, to fit `box` (pixels: twice its largest showing), upright; a JPEG of
// TIDY_JPEG_QUALITY when no pixel lets anything show through and the JPEG is smaller than the PNG
// of the same pixels, else that PNG. A box of 0 x 0 stands for a picture whose showing is not
// known: it is only looked at (unreadable, vector, unsized).
Compressed compress_medium(std::string bytes, std::string_view part, std::pair<int, int> box);

// EMF, WMF and SVG, by their bytes or, for the compressed forms Office may store, by their part
// name: pictures left as they are.
bool is_vector(std::string_view part, std::string_view bytes);

// Whether `bytes` are a GIF of more than one frame.
bool animated_gif(std::string_view bytes);

// One medium to compress: its bytes, read when its turn comes, how many bytes they are (known
// before they are read; 0 when unknown), its part name and its box.
struct MediumJob {
    std::function<std::string()> read;
    std::uint64_t size = 0;
    std::string part;
    std::pair<int, int> box;
};

// Compresses the jobs on worker threads (one per usable core, at most 8), handing each result to
// `done` in job order, on the calling thread. Each job holds its cost (picture_cost of its bytes)
// from when its bytes are read until its result is handed over, and its bytes are read only when
// that cost fits beside those held (or nothing is held): the pictures in flight stay within the
// picture budget. `stopped` is asked before each job is started and before each result is handed
// over; once it answers true nothing more is started or handed over, the jobs under way are
// finished and dropped, and the call returns false.
bool compress_media(const std::vector<MediumJob>& jobs, const std::function<void(std::size_t, Compressed)>& done,
                    const std::function<bool()>& stopped);

}  // namespace excel_handler::tidy
