// Mode labels, the run's fixed log texts and the default texts of each mode's form, shared by the
// GUI and tabrova-cli.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "operations/excel_handler.h"

namespace tabrova {

using excel_handler::MODE_IMAGE_EXPORT;
using excel_handler::MODE_LINK_EXPORT;
using excel_handler::MODE_LINK_INSERT;
using excel_handler::MODE_LOCAL_INSERT;

inline constexpr std::string_view APP_VERSION = "2.0.0";

// Labels by mode number (radio texts, header of a run).
inline constexpr std::array<std::string_view, 4> MODE_LABELS{
    "链接转图片导出", "链接图片插入表格", "Tabrova", "本地图片插入表格"};

// The line that opens and closes a run in the log: 55 equals signs.
inline constexpr std::string_view RUN_SEPARATOR =
    "=======================================================";

// Default text of each field of a mode's form, by key, in form row order. The format combo box
// (key "format") starts at "png"; folder and save fields start empty.
std::vector<std::pair<std::string, std::string>> form_defaults(int mode);

// The label of a mode; empty for a number outside 0 to 3.
std::string mode_label(int mode);

}  // namespace tabrova
