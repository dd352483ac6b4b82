// Column letters <-> numbers and cell references ("B3").
#pragma once

#include <string>
#include <string_view>

namespace xlsx {

inline constexpr int MAX_COLUMN = 16384;  // XFD
inline constexpr int MAX_ROW = 1048576;

// 1-based column number -> letters ("A", "AA", ... "XFD"). Throws Error outside 1..MAX_COLUMN.
std::string column_letters(int column_number);
// Letters (upper or lower case) -> 1-based number. Throws Error for anything but A..XFD.
int column_number(std::string_view letters);

struct CellReference {
    std::string column;  // letters, upper case
    int row = 0;         // 1-based
};
// "B3" -> {"B", 3}; also accepts "$B$3" and lower-case letters. Throws Error for a malformed text,
// a column beyond XFD or a row outside 1..MAX_ROW.
CellReference split_cell_reference(std::string_view ref);

// Non-throwing forms for the hot paths of the layer: 0 when the text is not valid.
int column_number_or_zero(std::string_view letters) noexcept;
// Parses "B3" into column and row (both 1-based); false for anything else ("$" not accepted).
bool parse_cell_reference(std::string_view ref, int& column, int& row) noexcept;

}  // namespace xlsx
