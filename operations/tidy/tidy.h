// The mode 图片整理 (tidy.cpp): the pictures a workbook already holds, found as the embedded
// export finds them, compressed and placed anew; everything else of the workbook kept.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "operations/common/common.h"
#include "operations/insertion/insertion.h"

namespace excel_handler {

// The words of 放置方式 on the command line: "keep" (保持不变) leaves each picture placed as it is;
// the others are the placements of the insertion modes, in the order of PLACEMENT_NAMES.
inline constexpr std::string_view TIDY_KEEP_PLACEMENT = "keep";
inline constexpr std::array<std::string_view, 6> TIDY_PLACEMENT_NAMES{
    TIDY_KEEP_PLACEMENT, PLACEMENT_NAMES[0], PLACEMENT_NAMES[1], PLACEMENT_NAMES[2], PLACEMENT_NAMES[3],
    PLACEMENT_NAMES[4]};

// 压缩图片: each picture is stored at most this many times the size it is shown at, as a JPEG of
// this quality when it lets nothing show through and the JPEG is the smaller.
inline constexpr int TIDY_BOX_FACTOR = 2;
inline constexpr int TIDY_JPEG_QUALITY = 85;

// The output workbook's name beside the input's stem when 保存路径 is a folder.
inline constexpr std::string_view TIDY_SAVE_SUFFIX = "_已整理图片.xlsx";

// Columns are 0-based indexes. The shell builds these from the texts of a form or of the command
// line (core/mode_params.cpp), whose fields are the table in core/modes.h.
struct TidyParams {
    std::optional<int> image_col;         // only the pictures anchored in this column; absent: all
    bool compress = false;                // 压缩图片
    std::optional<Placement> placement;   // 放置方式; absent: 保持不变
    std::string save_path;
    // Whether a run with these parameters changes anything at all.
    bool changes_something() const { return compress || placement.has_value(); }
    friend bool operator==(const TidyParams&, const TidyParams&) = default;
};

}  // namespace excel_handler
