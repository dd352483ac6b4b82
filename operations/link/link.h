// The two link modes: 链接转图片导出 (link_export.cpp) and 链接图片插入表格 (link_insert.cpp), and
// the download of one picture (download.cpp). Downloads ahead of the rows are link_prefetch.h,
// what the two operations share link_common.h.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "operations/common/common.h"
#include "operations/insertion/insertion.h"

namespace excel_handler {

inline constexpr std::string_view URL_PATTERN = R"(^https?://\S+$)";  // case-insensitive
inline constexpr std::string_view USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";
inline constexpr double DOWNLOAD_TIMEOUT = 30.0;

// Where the links of a cell may stand (link_sources.h): only in its text, the default, or also in
// its hyperlink and in a HYPERLINK or IMAGE formula.
enum class LinkSources { text, all };
inline constexpr std::array<std::string_view, 2> LINK_SOURCE_NAMES{"text", "all"};
// The sources named `name` (exactly as in LINK_SOURCE_NAMES); absent for any other text.
std::optional<LinkSources> link_sources_of(std::string_view name);

// What every request of a run sends besides the link (the 高级 part of both link forms). The cookie
// and the extra headers go to the link's own host only, never to another host a redirect leads
// to; none of them is ever logged or kept.
struct RequestOptions {
    std::string referer;               // empty: none; "auto": the link's origin, "https://host/"
    std::string cookie;                // empty: none
    std::string user_agent;            // empty: USER_AGENT
    std::vector<std::string> headers;  // "Name: value", each checked by header_problem
    std::string proxy;                 // empty: the system's; "none": none; else the proxy's URL
    friend bool operator==(const RequestOptions&, const RequestOptions&) = default;
};

// Why a header given as "Name: value" cannot be sent (empty when it can): no colon, a name that is
// empty or not a token, a line break in it. Only the header's name appears in the text.
std::string header_problem(std::string_view header);

// Replacing the link cells (LinkInsertParams::replace_link_cell) takes a placement that makes the
// picture the cell's value; the message of any other.
inline constexpr std::string_view REPLACE_NEEDS_IN_CELL =
    "替换链接单元格只能与图片放置方式“嵌入单元格（Excel）”或“嵌入单元格（WPS）”一起使用"
    "（--placement in-cell 或 wps-in-cell）";
constexpr bool replaces_in_cell(Placement placement) {
    return placement == Placement::in_cell || placement == Placement::wps_in_cell;
}

// Columns are 0-based indexes. The shell builds these from the texts of a form or of the command
// line (core/mode_params.cpp), whose fields are the table in core/modes.h.
struct LinkExportParams {
    int url_col = 0;
    std::string output_dir;
    std::string fmt = "png";
    std::optional<int> naming_col;
    std::optional<int> jobs;  // parallel downloads; absent: the process's current window
    int retries = 0;          // retries of a download that failed for a reason that may pass
    LinkSources links = LinkSources::text;
    RequestOptions request;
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
    LinkSources links = LinkSources::text;
    RequestOptions request;
    // 替换链接单元格: with an in-cell placement, each picture goes into its link cell, in place of
    // the cell's text, formula or IMAGE() result; insert_col is not used. A cell whose picture
    // fails keeps its value.
    bool replace_link_cell = false;
    friend bool operator==(const LinkInsertParams&, const LinkInsertParams&) = default;
};

std::optional<std::string> download_image(std::string_view url, double timeout = DOWNLOAD_TIMEOUT);


}  // namespace excel_handler
