// Column widths and row heights of a worksheet as the sheet sets them, and their changes: <col>
// ranges split around a column, new row heights kept for the save.
#include <algorithm>
#include <cmath>

#include "xlsx/cellref.h"
#include "xlsx/error.h"
#include "xlsx/workbook_impl.h"
#include "xlsx/worksheet_text.h"

namespace xlsx::detail {

namespace {

// Replaces the value where the attribute stands, or appends it, so the other attributes keep their
// order and no name is added twice.
void set_attr(std::vector<std::pair<std::string, std::string>>& attrs, std::string_view name, std::string value) {
    for (auto& a : attrs) {
        if (a.first == name) {
            a.second = std::move(value);
            return;
        }
    }
    attrs.emplace_back(std::string(name), std::move(value));
}

}  // namespace

// The first width attribute decides. A missing and an unreadable one both give nullopt, for which
// column_emu takes the sheet's default.
std::optional<double> ColRange::width() const {
    for (const auto& a : attrs) {
        if (a.first == "width") {
            double d = 0;
            if (parse_double(a.second, d)) return d;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The binary search needs cols_ in order of min. With ranges 1-3 and 5-10, column G (7) is found
// in 5-10, while D (4) is in neither and gives nullopt, as does a range without a width.
std::optional<double> WorksheetImpl::column_width(std::string_view letters) const {
    const int col = column_number(letters);
    auto it = std::upper_bound(cols_.begin(), cols_.end(), col,
                               [](int c, const ColRange& r) { return c < r.min; });
    // Ranges should not overlap; look back over every range starting at or before the column.
    while (it != cols_.begin()) {
        --it;
        if (it->min <= col && col <= it->max) return it->width();
    }
    return std::nullopt;
}

// Gives one column its own width and leaves its neighbours as they were. Both checks come before
// the first change, so a refused call alters nothing.
void WorksheetImpl::set_column_width(std::string_view letters, double width) {
    const int col = column_number(letters);
    if (!std::isfinite(width) || width < 0 || width > 255) {
        throw Error("column width out of range (0..255): " + format_double(width));
    }
    // Keeps the lowest column changed so far, counted from 0, while `col` counts from 1.
    first_size_change_.first = std::min(first_size_change_.first, col - 1);
    const std::string w = number_text(width);
    // Searches from the back as column_width does, so that both settle on the same range if ranges
    // overlap.
    for (std::size_t k = cols_.size(); k-- > 0;) {
        ColRange& r = cols_[k];
        if (r.min > col || col > r.max) continue;
        if (r.min == r.max) {
            set_attr(r.attrs, "width", w);
            set_attr(r.attrs, "customWidth", "1");
        } else {
            // A wider range is split: setting column 4 in 2-6 gives 2-3, 4 and 5-6, each with a
            // copy of the other attributes. At an edge of the range the left or right part is left
            // out.
            std::vector<ColRange> parts;
            if (r.min < col) {
                ColRange left = r;
                left.max = col - 1;
                // The number serves the lookups and the attribute is what cols_markup() writes, so
                // both have to change together.
                set_attr(left.attrs, "max", std::to_string(left.max));
                parts.push_back(std::move(left));
            }
            ColRange mid = r;
            mid.min = mid.max = col;
            set_attr(mid.attrs, "min", std::to_string(col));
            set_attr(mid.attrs, "max", std::to_string(col));
            set_attr(mid.attrs, "width", w);
            set_attr(mid.attrs, "customWidth", "1");
            parts.push_back(std::move(mid));
            if (col < r.max) {
                ColRange right = r;
                right.min = col + 1;
                set_attr(right.attrs, "min", std::to_string(right.min));
                parts.push_back(std::move(right));
            }
            // `r` refers into cols_ and must not be used from here on; the parts are copies.
            cols_.erase(cols_.begin() + static_cast<std::ptrdiff_t>(k));
            cols_.insert(cols_.begin() + static_cast<std::ptrdiff_t>(k), parts.begin(), parts.end());
        }
        cols_changed_ = true;
        start_block_walk();
        return;
    }
    ColRange c;
    c.min = c.max = col;
    c.attrs = {{"min", std::to_string(col)}, {"max", std::to_string(col)}, {"width", w}, {"customWidth", "1"}};
    // Inserting before the first range with a higher min keeps cols_ sorted for the binary
    // searches.
    const auto at = std::upper_bound(cols_.begin(), cols_.end(), col,
                                     [](int x, const ColRange& r) { return x < r.min; });
    cols_.insert(at, std::move(c));
    cols_changed_ = true;
    start_block_walk();
}

// Finds a row by binary search, directly in rows_ if that is sorted, else through row_order_,
// which lists indexes into rows_ by row number. For rows 5, 2, 9 that is 1, 0, 2. The result
// points into rows_ itself, so save_pieces can compare addresses to tell duplicate rows apart.
const RowTag* WorksheetImpl::row_tag(std::uint32_t row) const {
    if (rows_sorted_) {
        const auto it = std::lower_bound(rows_.begin(), rows_.end(), row,
                                         [](const RowTag& t, std::uint32_t x) { return t.number < x; });
        return it != rows_.end() && it->number == row ? &*it : nullptr;
    }
    const auto it = std::lower_bound(row_order_.begin(), row_order_.end(), row,
                                     [&](std::uint32_t i, std::uint32_t x) { return rows_[i].number < x; });
    return it != row_order_.end() && rows_[*it].number == row ? &rows_[*it] : nullptr;
}

// A height set since loading wins over the one in the sheet's text; a row number out of range
// gives nullopt, not an error.
std::optional<double> WorksheetImpl::row_height(int row) const {
    if (row < 1 || row > MAX_ROW) return std::nullopt;
    if (auto it = new_heights_.find(static_cast<std::uint32_t>(row)); it != new_heights_.end()) return it->second;
    const RowTag* t = row_tag(static_cast<std::uint32_t>(row));
    if (t && t->has_ht) return t->ht;
    return std::nullopt;
}

void WorksheetImpl::set_row_height(int row, double height) {
    if (row < 1 || row > MAX_ROW) throw Error("row number out of range (1..1048576): " + std::to_string(row));
    if (!std::isfinite(height) || height < 0 || height > 409.5) {
        throw Error("row height out of range (0..409.5): " + format_double(height));
    }
    // Only the map changes, not rows_, so the row need not exist yet: save_pieces writes a new one
    // if there is no tag for it. A second call for the row replaces the height.
    new_heights_[static_cast<std::uint32_t>(row)] = height;
    first_size_change_.second = std::min(first_size_change_.second, row - 1);
    start_block_walk();
}

}  // namespace xlsx::detail
