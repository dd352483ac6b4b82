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

inline constexpr std::array<std::string_view, 8> IMAGE_EXTENSIONS{
    ".png", ".jpg", ".jpeg", ".bmp", ".gif", ".tiff", ".tif", ".webp"};

// Columns are 0-based indexes. The shell builds these from the texts of a form or of the command
// line (shell/core/mode_params.cpp), whose fields are the table in shell/core/modes.h.
struct LocalInsertParams {
    std::string image_dir;
    int insert_col = 0;
    int seq_col = 0;
    int width = DEFAULT_IMG_WIDTH;
    int height = DEFAULT_IMG_HEIGHT;
    std::string save_path;
    InsertOptions options;  // 压缩图片, 保持比例
    friend bool operator==(const LocalInsertParams&, const LocalInsertParams&) = default;
};


}  // namespace excel_handler
