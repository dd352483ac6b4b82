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

// True when the extension of `name`, lower-cased, is a picture's that the program does not read
// (".heic", ".svg", ".psd", a camera's raw format ...): such files are named in a notice, never
// passed over without a word.
bool has_unreadable_picture_extension(std::string_view name);

// One picture file of a listing.
struct PictureFile {
    std::string name;                  // its path below the picture folder, the system's separator
    std::vector<std::string> folders;  // the sub-folders it is in, the outermost first
    std::string file_name;             // its last component
};

// The picture files of a folder, and what a listing passes over.
struct PictureListing {
    // Ascending order of the character codes of the path below the folder, its components
    // compared one after another (case-sensitive: "B.png" before "a.png", "10.png" before
    // "2.png"; a folder among the files by its name: "a/1.png" before "a.png").
    std::vector<PictureFile> pictures;
    std::vector<std::string> unreadable;      // picture files of a format not read, in byte order
    std::vector<std::string> linked_folders;  // sub-folders reached through a link, not entered
    std::vector<std::string> unlisted_folders;  // "{name}: {reason}" of sub-folders that could not be read
};

// The pictures of `image_dir` (names UTF-8). Without `recursive`, the entries directly inside it:
// sub-folders with a picture extension are listed like files, the contents of none. With it, the
// pictures of every sub-folder as well, sub-folders reached through a symbolic link or junction
// not entered. Throws OperationError when `image_dir` itself cannot be listed.
PictureListing list_pictures(const std::string& image_dir, bool recursive);

// The names of list_pictures(image_dir, false).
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
