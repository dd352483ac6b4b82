// Sizes of columns and rows as the sheet shows them, and where a picture's box ends (the `to`
// marker of a two-cell anchor).
#include <algorithm>
#include <cmath>

#include "xlsx/cellref.h"
#include "xlsx/workbook_impl.h"

namespace xlsx::detail {

namespace {

// A column or row without a size of its own (none, or 0) takes the sheet's default, else these.
constexpr double DEFAULT_COLUMN_WIDTH = 8.43;  // characters
constexpr double DEFAULT_ROW_HEIGHT = 15.0;    // points
constexpr double EMU_PER_CHARACTER = 7.0 * EMU_PER_PIXEL;  // 7 pixels to a character
constexpr double EMU_PER_POINT = 12700.0;

double own_or_default(const std::optional<double>& own, const std::optional<double>& sheet_default, double fallback) {
    if (own && *own > 0 && std::isfinite(*own)) return *own;
    if (sheet_default && *sheet_default > 0 && std::isfinite(*sheet_default)) return *sheet_default;
    return fallback;
}

bool is_true(std::string_view v) { return v == "1" || v == "true"; }

// From the start of cell `first`, `distance` EMU on: the cell where that point lies and the offset
// in it. A point on a cell's far edge stays in that cell, so a box that fits ends in its own cell;
// the last cell of the sheet takes whatever is left, up to its far edge.
template <typename Size>
std::pair<int, std::int64_t> walk(int first, std::int64_t distance, int cells, Size size) {
    double left = static_cast<double>(distance);
    for (int at = first;; ++at) {
        const double s = size(at);
        if (left <= s || at + 1 >= cells) {
            return {at, static_cast<std::int64_t>(std::trunc(std::min(left, std::max(s, 0.0))))};
        }
        left -= s;
    }
}

}  // namespace

double WorksheetImpl::column_emu(int col) const {
    const int number = col + 1;
    auto it = std::upper_bound(cols_.begin(), cols_.end(), number, [](int c, const ColRange& r) { return c < r.min; });
    const ColRange* range = nullptr;
    while (!range && it != cols_.begin()) {
        --it;
        if (it->min <= number && number <= it->max) range = &*it;
    }
    if (range) {
        for (const auto& [name, value] : range->attrs) {
            if (name == "hidden" && is_true(value)) return 0;
        }
    }
    return own_or_default(range ? range->width() : std::nullopt, default_col_width_, DEFAULT_COLUMN_WIDTH) *
           EMU_PER_CHARACTER;
}

double WorksheetImpl::row_emu(int row) const {
    if (const RowTag* t = row_tag(static_cast<std::uint32_t>(row + 1))) {
        std::size_t pos = t->begin;
        Tag tag;
        std::string_view hidden;
        if (next_tag(text_, pos, tag) && find_attr(text_, tag, "hidden", hidden) && is_true(hidden)) return 0;
    }
    return own_or_default(row_height(row + 1), default_row_height_, DEFAULT_ROW_HEIGHT) * EMU_PER_POINT;
}

Marker WorksheetImpl::marker_after(const Marker& from, std::int64_t cx, std::int64_t cy) const {
    Marker to;
    std::tie(to.col, to.col_off) =
        walk(from.col, from.col_off + cx, MAX_COLUMN, [this](int c) { return column_emu(c); });
    std::tie(to.row, to.row_off) = walk(from.row, from.row_off + cy, MAX_ROW, [this](int r) { return row_emu(r); });
    return to;
}

}  // namespace xlsx::detail
