// The four modes and the one table of their fields. The window's forms, tabrova-cli's options,
// usage and help text, the settings check and the parameter collection all read FIELDS; nothing
// else lists a mode's fields.
//
// Adding an option to a mode:
//   1. One row in FIELDS below: key, kind, range, browse title, CLI option and help text, and a
//      ModeUse for each mode that has it (label empty = command line only; `cli_value` when the
//      command line starts from another default than the window). The row's place in FIELDS is
//      its place in the forms and in the usage lines; `help_rank` is its place in --help.
//        check box -> truth value:  kind FieldKind::flag, value "0" or "1"; collected as true/false
//        whole number with a range: kind FieldKind::whole_number, min/max; collected as int
//   2. The member in the mode's parameter struct (operations/excel_handler.h, e.g.
//      LinkExportParams), read from the parameter set in shell/core/batch_runner.cpp
//      (the one `*_params` function of that mode), and its use in the operation.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "operations/excel_handler.h"
#include "operations/link_prefetch.h"
#include "operations/run_control.h"

namespace tabrova {

using excel_handler::MODE_IMAGE_EXPORT;
using excel_handler::MODE_LINK_EXPORT;
using excel_handler::MODE_LINK_INSERT;
using excel_handler::MODE_LOCAL_INSERT;

inline constexpr std::string_view APP_VERSION = "2.0.0";

enum class Mode : int {
    link_export = MODE_LINK_EXPORT,
    link_insert = MODE_LINK_INSERT,
    image_export = MODE_IMAGE_EXPORT,
    local_insert = MODE_LOCAL_INSERT,
};
inline constexpr std::array<Mode, 4> ALL_MODES{Mode::link_export, Mode::link_insert,
                                               Mode::image_export, Mode::local_insert};

// The mode of a number; absent outside 0 to 3.
std::optional<Mode> mode_of(int mode);

// Labels by mode number (radio texts, header of a run, title of the form).
inline constexpr std::array<std::string_view, 4> MODE_LABELS{
    "链接转图片导出", "链接图片插入表格", "Tabrova", "本地图片插入表格"};
// tabrova-cli's subcommand of each mode, by mode number.
inline constexpr std::array<std::string_view, 4> MODE_COMMANDS{
    "link-export", "link-insert", "image-export", "local-insert"};

// The line that opens and closes a run in the log: 55 equals signs.
inline constexpr std::string_view RUN_SEPARATOR =
    "=======================================================";

// ---- the fields -------------------------------------------------------------------------------

enum class FieldKind {
    column,           // a column letter that must be valid; collected as its 0-based index
    optional_column,  // empty, or a valid column letter; collected only when given
    text,             // text that must not be empty (`missing`); collected trimmed
    existing_folder,  // a folder that must be given (`missing`) and exist (`invalid`)
    save_path,        // where output workbooks go (`missing`); collected one per workbook
    choice,           // one of `choices` (a combo box); collected in lower case; the command
                      // line refuses other texts with `invalid` ({value}: the text given)
    whole_number,     // min..max (`invalid`); collected as int. A command-line-only field is
                      // checked while parsing, with the usage text
    flag,             // a check box / a command-line switch without value; collected as a
                      // truth value
};

// How one mode has a field. `used` false: the mode lacks it.
struct ModeUse {
    bool used = false;
    std::string_view label = {};  // form label; empty: on the command line only
    std::string_view value = {};  // default text of the window's form
    std::optional<std::string_view> cli_value = {};  // default on the command line, if not `value`
    std::string_view placeholder = {};
    std::string_view invalid = {};  // message of an unusable text ({min}, {max}, {value} filled in)
    std::string_view missing = {};  // message of an empty text, where it is asked for separately
};

struct FieldSpec {
    std::string_view key = {};    // field key and widget name
    std::string_view param = {};  // parameter key; empty: the same as `key`
    FieldKind kind = FieldKind::text;
    long long min = 0;  // whole_number
    long long max = 0;
    std::span<const std::string_view> choices = {};  // choice
    std::string_view browse_title = {};  // title of the folder picker of the "浏览" button; empty: none
    std::string_view option = {};        // tabrova-cli option; empty: the window only
    std::string_view value_name = {};    // its value in the help text ("COL")
    std::string_view help = {};  // help text; {min} {max} {default} filled in; "\n" continues
    int help_rank = 0;           // place in the help text's option list
    ModeUse link_export = {}, link_insert = {}, image_export = {}, local_insert = {};

    const ModeUse& in(Mode mode) const;
    std::string_view param_key() const { return param.empty() ? key : param; }
    // The default text of the mode: the command line's or the window's.
    std::string_view default_text(Mode mode, bool cli) const;
};

namespace detail {
inline constexpr std::string_view SIZE_MESSAGE = "图片宽度和高度必须为 {min}~{max} 之间的正整数";
inline constexpr std::string_view SAVE_PLACEHOLDER = "选择保存目录（自动拼接文件名）...";
inline constexpr std::string_view RETRIES_MESSAGE = "失败重试次数必须为 {min}~{max} 之间的整数";
// "123" -> 123, for checking the table's defaults against the operations' constants.
constexpr int parse_int(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}
}  // namespace detail

// In form order (which is also the order of the usage lines).
inline constexpr FieldSpec FIELDS[] = {
    {.key = "image_dir", .kind = FieldKind::existing_folder, .browse_title = "选择图片文件夹",
     .option = "--image-dir", .value_name = "DIR",
     .help = "图片文件夹 / folder of the picture files ({default})", .help_rank = 10,
     .local_insert = {.used = true, .label = "图片文件夹:", .placeholder = "选择图片所在文件夹...",
                      .invalid = "图片文件夹路径无效或不存在", .missing = "请选择图片文件夹"}},
    {.key = "url_col", .kind = FieldKind::column, .option = "--url-col", .value_name = "COL",
     .help = "链接所在列 / column of the links ({default})", .help_rank = 1,
     .link_export = {.used = true, .label = "链接所在列:", .value = "B",
                     .invalid = "链接所在列格式无效，请输入如 A, B, AA 等列标识"},
     .link_insert = {.used = true, .label = "链接所在列:", .value = "B",
                     .invalid = "链接所在列格式无效"}},
    {.key = "image_col", .kind = FieldKind::optional_column, .option = "--image-col",
     .value_name = "COL",
     .help = "图片所在列，\"\" 表示全部列 / column of the pictures, \"\" for all ({default})",
     .help_rank = 3,
     .image_export = {.used = true, .label = "图片所在列:", .value = "C",
                      .invalid = "图片所在列格式无效"}},
    {.key = "naming_col", .kind = FieldKind::optional_column, .option = "--naming-col",
     .value_name = "COL",
     .help = "命名列，\"\" 表示按行号命名 / column for file names, \"\" for none ({default})",
     .help_rank = 2,
     .link_export = {.used = true, .label = "命名列 (可选):", .value = "A",
                     .placeholder = "留空则用行号命名", .invalid = "命名列格式无效"},
     .image_export = {.used = true, .label = "命名列 (可选):", .value = "A",
                      .placeholder = "留空则用行列号命名", .invalid = "命名列格式无效"}},
    {.key = "output_dir", .kind = FieldKind::text, .browse_title = "选择导出目录",
     .option = "--output-dir", .value_name = "DIR",
     .help = "导出目录 / folder for the picture files ({default})", .help_rank = 9,
     .link_export = {.used = true, .label = "导出目录:", .placeholder = "选择图片保存目录...",
                     .missing = "请选择导出目录"},
     .image_export = {.used = true, .label = "导出目录:", .placeholder = "选择图片保存目录...",
                      .missing = "请选择导出目录"}},
    {.key = "format", .param = "fmt", .kind = FieldKind::choice,
     .choices = excel_handler::SUPPORTED_FORMATS, .option = "--format", .value_name = "FMT",
     .help = "图片格式 png 或 jpg / picture format, png or jpg ({default})", .help_rank = 8,
     .link_export = {.used = true, .label = "图片格式:", .value = "png",
                     .invalid = "图片格式无效: {value}，仅支持 png 或 jpg"},
     .image_export = {.used = true, .label = "图片格式:", .value = "png",
                      .invalid = "图片格式无效: {value}，仅支持 png 或 jpg"}},
    {.key = "insert_col", .kind = FieldKind::column, .option = "--insert-col", .value_name = "COL",
     .help = "图片插入列 / column that receives the pictures ({default})", .help_rank = 4,
     .link_insert = {.used = true, .label = "图片插入列:", .value = "A",
                     .invalid = "图片插入列格式无效"},
     .local_insert = {.used = true, .label = "插入列:", .value = "B", .invalid = "插入列格式无效"}},
    {.key = "seq_col", .kind = FieldKind::column, .option = "--seq-col", .value_name = "COL",
     .help = "序号匹配列 / column of the sequence numbers ({default})", .help_rank = 5,
     .local_insert = {.used = true, .label = "序号匹配列:", .value = "A",
                      .invalid = "序号匹配列格式无效"}},
    {.key = "width", .kind = FieldKind::whole_number, .min = 1, .max = 2000, .option = "--width",
     .value_name = "PX", .help = "图片宽度 {min}~{max} / picture width in pixels ({default})",
     .help_rank = 6,
     .link_insert = {.used = true, .label = "图片宽度 (px):", .value = "100",
                     .invalid = detail::SIZE_MESSAGE},
     .local_insert = {.used = true, .label = "图片宽度 (px):", .value = "100",
                      .invalid = detail::SIZE_MESSAGE}},
    {.key = "height", .kind = FieldKind::whole_number, .min = 1, .max = 2000, .option = "--height",
     .value_name = "PX", .help = "图片高度 {min}~{max} / picture height in pixels ({default})",
     .help_rank = 7,
     .link_insert = {.used = true, .label = "图片高度 (px):", .value = "80",
                     .invalid = detail::SIZE_MESSAGE},
     .local_insert = {.used = true, .label = "图片高度 (px):", .value = "80",
                      .invalid = detail::SIZE_MESSAGE}},
    {.key = "save_path", .kind = FieldKind::save_path, .browse_title = "选择保存目录",
     .option = "--save-path", .value_name = "PATH",
     .help = "保存目录或文件 / folder or file for the output workbook ({default});\n"
             "a folder gets <name>_已插入图片.xlsx for each workbook",
     .help_rank = 11,
     .link_insert = {.used = true, .label = "保存目录:", .placeholder = detail::SAVE_PLACEHOLDER,
                     .missing = "请选择保存路径"},
     .local_insert = {.used = true, .label = "保存目录:", .placeholder = detail::SAVE_PLACEHOLDER,
                      .missing = "请选择保存路径"}},
    {.key = "compress", .kind = FieldKind::flag, .option = "--compress",
     .help = "压缩图片: 缩小到显示尺寸的 2 倍以内 / store each picture scaled down to at most\n"
             "twice its display size, never up; a JPEG source as JPEG quality 90 (off)",
     .help_rank = 13,
     .link_insert = {.used = true, .label = "压缩图片:", .value = "0"},
     .local_insert = {.used = true, .label = "压缩图片:", .value = "0"}},
    {.key = "keep_aspect", .kind = FieldKind::flag, .option = "--keep-aspect",
     .help = "保持比例: 按原图比例放入显示尺寸并居中 / show each picture at the largest size\n"
             "of its own proportions within the display size, centred (off)",
     .help_rank = 14,
     .link_insert = {.used = true, .label = "保持比例:", .value = "0"},
     .local_insert = {.used = true, .label = "保持比例:", .value = "0"}},
    {.key = "jobs", .kind = FieldKind::whole_number, .min = 1,
     .max = excel_handler::link::MAX_DOWNLOAD_WINDOW, .option = "--jobs", .value_name = "N",
     .help = "同时下载的链接数 {min}~{max}，1 表示逐个下载 / parallel downloads of the link\n"
             "modes, {min} to {max}; 1 fetches one link at a time ({default})",
     .help_rank = 12,
     .link_export = {.used = true, .cli_value = "16"},
     .link_insert = {.used = true, .cli_value = "16"}},
    {.key = "retries", .kind = FieldKind::whole_number, .min = 0, .max = excel_handler::MAX_RETRIES,
     .option = "--retries", .value_name = "N",
     .help = "失败重试次数 {min}~{max} (超时、连接失败、408/429/5xx) / retries of a download that\n"
             "failed for a reason that may pass, {min} to {max} ({default})",
     .help_rank = 13,
     .link_export = {.used = true, .label = "失败重试次数:", .value = "2", .cli_value = "0",
                     .invalid = detail::RETRIES_MESSAGE},
     .link_insert = {.used = true, .label = "失败重试次数:", .value = "2", .cli_value = "0",
                     .invalid = detail::RETRIES_MESSAGE}},
    {.key = "failures", .kind = FieldKind::text, .option = "--failures", .value_name = "FILE",
     .help = "失败清单 (UTF-8 CSV) / write the failed items to FILE as CSV", .help_rank = 14,
     .link_export = {.used = true}, .link_insert = {.used = true}, .image_export = {.used = true},
     .local_insert = {.used = true}},
    {.key = "quiet", .kind = FieldKind::flag, .option = "--quiet",
     .help = "不显示进度行 / no progress line on standard error", .help_rank = 15,
     .link_export = {.used = true}, .link_insert = {.used = true}, .image_export = {.used = true},
     .local_insert = {.used = true}},
};

namespace detail {
constexpr const FieldSpec& row(std::string_view key) {
    for (const FieldSpec& f : FIELDS) {
        if (f.key == key) return f;
    }
    throw "no such field";
}
}  // namespace detail
// The defaults the operations fall back on are the forms' defaults.
static_assert(detail::parse_int(detail::row("width").link_insert.value) ==
              excel_handler::DEFAULT_IMG_WIDTH);
static_assert(detail::parse_int(detail::row("height").link_insert.value) ==
              excel_handler::DEFAULT_IMG_HEIGHT);
static_assert(detail::parse_int(*detail::row("jobs").link_export.cli_value) ==
              excel_handler::link::DEFAULT_DOWNLOAD_WINDOW);

// The fields of a mode, in form order.
std::vector<const FieldSpec*> mode_fields(Mode mode);
// The field of a key; null when no row has it.
const FieldSpec* field_spec(std::string_view key);
// `text` with {min}, {max} (of `field`) and {value} filled in.
std::string fill_in(std::string_view text, const FieldSpec& field, std::string_view value = {});

// Default text of each field of a mode's form, by key, in form row order (fields the window
// shows only). Empty for a number outside 0 to 3.
std::vector<std::pair<std::string, std::string>> form_defaults(int mode);

// The label of a mode; empty for a number outside 0 to 3.
std::string mode_label(int mode);

}  // namespace tabrova
