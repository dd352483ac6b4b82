// Moving a formula from one cell to another, as Excel shows the dependent cells of a shared
// formula: relative references shift, absolute ($) parts stay.
#pragma once

#include <string>
#include <string_view>

namespace xlsx::detail {

// Shifts the relative references of `formula` (without its leading "=") by `rows` and `cols`.
// Handled: A1 references (with $ parts and sheet prefixes), ranges, whole columns (A:C) and
// whole rows (3:5); text literals, quoted sheet names, [..] groups and function names are left as
// they are. A reference shifted off the sheet becomes #REF!.
std::string shift_formula(std::string_view formula, int rows, int cols);

}  // namespace xlsx::detail
