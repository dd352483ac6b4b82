// The mode 本地图片插入表格 (local_insert.cpp): the folder's pictures and their sequence numbers
// (local_insert_plan.h), decoded ahead on every core (local_insert_pipeline.h), placed as the
// link insertion places them (operations/insertion/).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "operations/common/common.h"
#include "operations/insertion/insertion.h"

namespace excel_handler {

// The extensions of the picture files a folder's listing takes (compared lower-cased): the one
// table of the formats the codec reads from a file, which everything that speaks of readable
// picture files (the listing, a notice of files passed over) is derived from.
inline constexpr std::array<std::string_view, 12> IMAGE_EXTENSIONS{
    ".png", ".jpg", ".jpeg", ".bmp", ".gif", ".tiff", ".tif", ".webp", ".heic", ".heif", ".hif", ".avif"};

// Extensions of picture formats, lower case, that a folder of pictures may hold: those that are
// not in IMAGE_EXTENSIONS are the formats the program does not read, which a local insertion
// names instead of passing them over.
inline constexpr std::array<std::string_view, 30> PICTURE_LIKE_EXTENSIONS{
    ".png", ".jpg", ".jpeg", ".jpe", ".jfif", ".bmp", ".gif", ".tiff", ".tif", ".webp",
    ".heic", ".heif", ".hif", ".avif", ".jxl", ".jp2", ".svg", ".svgz", ".psd", ".raw",
    ".dng", ".cr2", ".cr3", ".nef", ".arw", ".orf", ".rw2", ".raf", ".emf", ".wmf"};

// How local insertion matches the pictures with the rows.
enum class MatchBy {
    number,  // 按序号匹配: the number in a file name against the number in the sequence column
    name,    // 按名称匹配: a file's name against the text of the key column
};
// The command line's word of each, in the order of MatchBy.
inline constexpr std::array<std::string_view, 2> MATCH_NAMES{"number", "name"};

// Columns are 0-based indexes. The shell builds these from the texts of a form or of the command
// line (core/mode_params.cpp), whose fields are the table in core/modes.h.
struct LocalInsertParams {
    std::string image_dir;
    int insert_col = 0;
    int seq_col = 0;      // with MatchBy::name the column of the keys (名称所在列)
    MatchBy match = MatchBy::number;
    bool recursive = false;  // 包含子文件夹: the pictures of every sub-folder as well
    int width = DEFAULT_IMG_WIDTH;
    int height = DEFAULT_IMG_HEIGHT;
    std::string save_path;
    InsertOptions options;  // 压缩图片, 保持比例
    friend bool operator==(const LocalInsertParams&, const LocalInsertParams&) = default;
};


}  // namespace excel_handler
