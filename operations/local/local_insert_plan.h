// Local picture insertion, the parts that decide what goes where: the picture files of a folder
// and the sequence number a cell holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/xlsx.h"

namespace excel_handler::local {

// True when the extension of `name` (from its last dot, a name whose only dots are leading dots
// having none), lower-cased, is one of IMAGE_EXTENSIONS.
bool has_picture_extension(std::string_view name);

// The names (UTF-8) of the entries directly inside `image_dir` that carry a picture extension,
// in ascending order of their character codes (case-sensitive: "B.png" before "a.png", "10.png"
// before "2.png"). Sub-folders are listed like files, their contents are not. Throws
// OperationError when the folder cannot be listed.
std::vector<std::string> list_picture_names(const std::string& image_dir);

// The sequence number a cell holds, absent when the row is to be skipped:
//   a number is truncated toward zero; TRUE counts as 1 and FALSE as 0;
//   a text (and a formula's text) is trimmed of white space and must then be an optional + or -
//   followed by decimal digits of any script, leading zeros allowed;
//   an empty cell, a date, a time and every other text give nothing.
// File names only ever give numbers from 0 to 2^64-1, so a value outside that range (a negative
// number below 0 after truncation, or more digits than fit) can match no picture and is absent too.
std::optional<std::uint64_t> sequence_number(const xlsx::CellValue& value);

}  // namespace excel_handler::local
