// The two link modes: 链接转图片导出 (link_export.cpp) and 链接图片插入表格 (link_insert.cpp), and
// the download of one picture (download.cpp). Downloads ahead of the rows are link_prefetch.h,
// what the two operations share link_common.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "operations/common/common.h"
#include "operations/insertion/insertion.h"

namespace excel_handler {

inline constexpr std::string_view URL_PATTERN = R"(^https?://\S+$)";  // case-insensitive
inline constexpr std::string_view USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";
inline constexpr double DOWNLOAD_TIMEOUT = 30.0;

// Columns are 0-based indexes. The shell builds these from the texts of a form or of the command
// line (shell/core/mode_params.cpp), whose fields are the table in shell/core/modes.h.
struct LinkExportParams {
    int url_col = 0;
    std::string output_dir;
    std::string fmt = "png";
    std::optional<int> naming_col;
    std::optional<int> jobs;  // parallel downloads; absent: the process's current window
    int retries = 0;          // retries of a download that failed for a reason that may pass
    friend bool operator==(const LinkExportParams&, const LinkExportParams&) = default;
};
struct LinkInsertParams {
    int url_col = 0;
    int insert_col = 0;
    int width = DEFAULT_IMG_WIDTH;
    int height = DEFAULT_IMG_HEIGHT;
    std::string save_path;
    std::optional<int> jobs;  // parallel downloads; absent: the process's current window
    int retries = 0;          // retries of a download that failed for a reason that may pass
    InsertOptions options;    // 压缩图片, 保持比例
    friend bool operator==(const LinkInsertParams&, const LinkInsertParams&) = default;
};

std::optional<std::string> download_image(std::string_view url, double timeout = DOWNLOAD_TIMEOUT);


}  // namespace excel_handler
