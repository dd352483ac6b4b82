// Local picture insertion matched by name: the key of a cell, the key a file's stem gives, and
// the pictures of each key, from one listing and one map (no search per row).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "operations/local/local_insert_plan.h"
#include "xlsx/xlsx.h"

namespace excel_handler::local {

// The form in which a cell's text and a file's stem are compared: trimmed of white space,
// full-width letters and digits (ＡＢ１) taken as their ASCII forms, ASCII letters lower-cased.
std::string match_key(std::string_view text);

// The key of a cell: its text form (a whole number gives its digits, 6901234567890), as
// match_key gives it; "" for an empty cell and for one of white space only.
std::string cell_key(const xlsx::CellValue& value);

// A stem "{base}_{n}", "{base}-{n}", "{base}({n})", "{base} ({n})" or "{base}（{n}）" (n a whole
// number of ASCII digits), already in match_key form: its base, trimmed, and n. Absent for a stem
// of no such form, or whose base would be empty.
struct NumberedStem {
    std::string base;
    std::uint64_t n = 0;
    friend bool operator==(const NumberedStem&, const NumberedStem&) = default;
};
std::optional<NumberedStem> numbered_stem(std::string_view key);

// The pictures of each key, by index into `pictures`, in their order: the file whose stem is the
// key; then the stems numbered after the key, by n (then by name); then, where `pictures` holds
// the files of sub-folders, every picture of the nearest folder named as the key, by name.
// A stem that is a key itself belongs to that key alone (a row keyed A1023_2 takes A1023_2.jpg,
// the key A1023 does not). `keys` are in match_key form; `unmatched` gets, in order, the
// pictures that belong to no key.
std::unordered_map<std::string, std::vector<std::size_t>> pictures_by_key(
    const std::vector<PictureFile>& pictures, const std::unordered_set<std::string>& keys,
    std::vector<std::size_t>& unmatched);

}  // namespace excel_handler::local
