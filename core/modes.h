// The five modes and the two tables that say everything about them: MODES, one row per mode
// (label, command, icon, description, operation, parameter builder), and the fields of the forms,
// one row per field (namespace `field`, listed in form order in FIELDS). The window's radio
// buttons and forms, tabrova-cli's commands, options, usage and help text, the settings check,
// the parameter collection and the batch runner's dispatch all read these tables; nothing else
// lists the modes or their fields.
//
// Adding an option to a mode:
//   1. A row in namespace `field` below: key, kind, range, browse title, CLI option and help
//      text, and a ModeUse for each mode that has it (label empty = command line only;
//      `cli_value` when the command line starts from another default than the window), and its
//      place in FIELDS, which is its place in the forms and in the usage lines; `help_rank` is
//      its place in --help.
//        check box -> truth value:  kind FieldKind::flag, value "0" or "1"
//        whole number with a range: kind FieldKind::whole_number, min/max
//        one of a list -> its value: kind FieldKind::choice, choices (the combo box's items),
//                                    and choice_values when the command line's words differ
//   2. The member in the mode's parameter struct (the header of the mode's concern,
//      operations/link/link.h for LinkExportParams), set from the row in the mode's parameter builder
//      (core/mode_params.cpp), and its use in the operation.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "operations/common/run_control.h"
#include "operations/embedded/embedded.h"
#include "operations/link/link.h"
#include "operations/link/link_prefetch.h"
#include "operations/local/local.h"
#include "operations/tidy/tidy.h"
#include "tabrova_version.h"

namespace tabrova {

using excel_handler::ImageExportParams;
using excel_handler::LinkExportParams;
using excel_handler::LinkInsertParams;
using excel_handler::LocalInsertParams;
using excel_handler::OperationResult;
using excel_handler::ProgressCallback;
using excel_handler::TidyParams;

// The version of project(VERSION) in the top-level CMakeLists.txt.
inline constexpr std::string_view APP_VERSION = TABROVA_VERSION;

// ---- the modes --------------------------------------------------------------------------------

enum class Mode : int { link_export, link_insert, image_export, local_insert, tidy };
inline constexpr Mode MODE_LINK_EXPORT = Mode::link_export;
inline constexpr Mode MODE_LINK_INSERT = Mode::link_insert;
inline constexpr Mode MODE_IMAGE_EXPORT = Mode::image_export;
inline constexpr Mode MODE_LOCAL_INSERT = Mode::local_insert;
inline constexpr Mode MODE_TIDY = Mode::tidy;
inline constexpr std::array<Mode, 5> ALL_MODES{Mode::link_export, Mode::link_insert,
                                               Mode::image_export, Mode::local_insert, Mode::tidy};

// The mode of a number (a radio button's id); absent outside 0 to 4.
std::optional<Mode> mode_of(int number);

// The parameters of a run: the struct of its mode, alternatives in mode order.
using ModeParams = std::variant<LinkExportParams, LinkInsertParams, ImageExportParams,
                                LocalInsertParams, TidyParams>;
static_assert(std::variant_size_v<ModeParams> == ALL_MODES.size());
constexpr Mode mode_of(const ModeParams& params) { return static_cast<Mode>(params.index()); }

// The operations a run dispatches to, one parameter struct each; tests hand in their own.
template <typename Params>
using Operation = std::function<OperationResult(const std::string& filepath, const Params& params,
                                                const ProgressCallback&)>;
struct Operations {
    Operation<LinkExportParams> export_link_images;
    Operation<LinkInsertParams> insert_link_images;
    Operation<ImageExportParams> export_embedded_images;
    Operation<LocalInsertParams> insert_local_images;
    Operation<TidyParams> tidy_images;

    // The operation that takes parameters of type P.
    template <typename P>
    const Operation<P>& of() const {
        if constexpr (std::is_same_v<P, LinkExportParams>) return export_link_images;
        if constexpr (std::is_same_v<P, LinkInsertParams>) return insert_link_images;
        if constexpr (std::is_same_v<P, ImageExportParams>) return export_embedded_images;
        if constexpr (std::is_same_v<P, LocalInsertParams>) return insert_local_images;
        if constexpr (std::is_same_v<P, TidyParams>) return tidy_images;
    }
};

// ExcelHandler's five operations.
Operations default_operations();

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
    choice,           // one of `choices` (`invalid`, {value}: the text given), collected as
                      // its value (see FieldSpec::choice_values)
    whole_number,     // min..max (`invalid`); collected as int. A command-line-only field is
                      // checked while parsing, with the usage text
    flag,             // a check box / a command-line switch without value; collected as a
                      // truth value
};

// What a field of a form shows while another field of the same form, a choice, holds one value:
// `label` in place of the mode's own, `invalid` in place of its message.
struct LabelWhen {
    std::string_view key = {};    // the choice field; empty: the label never changes
    std::string_view value = {};  // the value (the command line's word) it holds then
    std::string_view label = {};
    std::string_view invalid = {};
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
    LabelWhen label_when = {};
    // The key of a check box of the same form that, while ticked, greys this field out (its value
    // is then not used); empty: never.
    std::string_view off_when = {};
    // In the form, on the row of the field before it, after that field's input: two short fields
    // side by side (neither with a 浏览 button).
    bool beside_previous = false;
};

struct FieldSpec {
    std::string_view key = {};  // field key and widget name
    FieldKind kind = FieldKind::text;
    long long min = 0;  // whole_number
    long long max = 0;
    // choice: the items of the window's combo box, in order. `choice_values` empty: each item
    // is its own value, taken in any letter case and collected in lower case. Otherwise the
    // item at each place stands for the value at the same place, and the command line takes
    // the values, in any letter case, as well as the items.
    std::span<const std::string_view> choices = {};
    std::span<const std::string_view> choice_values = {};
    std::string_view browse_title = {};  // title of the folder picker of the "浏览" button; empty: none
    std::string_view option = {};        // tabrova-cli option; empty: the window only
    std::string_view alias = {};         // another name the command line takes for the option
    std::string_view value_name = {};    // its value in the help text ("COL")
    std::string_view help = {};  // help text; {min} {max} {default} filled in; "\n" continues
    int help_rank = 0;           // place in the help text's option list
    // In the form's 高级 part (closed at first) instead of among the other rows.
    bool advanced = false;
    // A secret (a cookie, headers, a proxy that may hold a password): never kept by 记住设置,
    // never shown in a message.
    bool secret = false;
    // Several values: on the command line the option may be given again, each one more line of the
    // field's text; the form's field has a line for each.
    bool repeatable = false;
    // The field's own rule besides its kind's: the message for a trimmed text that cannot be
    // used, empty when it can. Null: none.
    std::string (*check)(std::string_view text) = nullptr;
    ModeUse link_export = {}, link_insert = {}, image_export = {}, local_insert = {};
    ModeUse tidy = {};

    constexpr const ModeUse& in(Mode mode) const {
        switch (mode) {
            case Mode::link_export: return link_export;
            case Mode::link_insert: return link_insert;
            case Mode::image_export: return image_export;
            case Mode::local_insert: return local_insert;
            case Mode::tidy: return tidy;
        }
        return link_export;
    }
    // The default text of the mode: the command line's or the window's.
    std::string_view default_text(Mode mode, bool cli) const;
};

namespace detail {
inline constexpr std::string_view SIZE_MESSAGE = "图片宽度和高度必须为 {min}~{max} 之间的正整数";
inline constexpr std::string_view SAVE_PLACEHOLDER = "选择保存目录（自动拼接文件名）...";
inline constexpr std::string_view RETRIES_MESSAGE = "失败重试次数必须为 {min}~{max} 之间的整数";
inline constexpr std::string_view PLACEMENT_MESSAGE =
    "图片放置方式无效: {value}，仅支持 over-cell、move-and-size、in-cell、wps-in-cell 或 note";
// The window's text of each placement, in the order of excel_handler::PLACEMENT_NAMES.
inline constexpr std::array<std::string_view, 5> PLACEMENT_TEXTS{
    "浮于单元格上方", "随单元格移动和缩放", "嵌入单元格（Excel）", "嵌入单元格（WPS）", "显示在批注中"};
static_assert(PLACEMENT_TEXTS.size() == excel_handler::PLACEMENT_NAMES.size());
// The window's text of each way of matching, in the order of excel_handler::MATCH_NAMES.
inline constexpr std::array<std::string_view, 2> MATCH_TEXTS{"按序号匹配", "按名称匹配"};
static_assert(MATCH_TEXTS.size() == excel_handler::MATCH_NAMES.size());
// The window's text of each export format, in the order of excel_handler::EXPORT_FORMATS.
inline constexpr std::array<std::string_view, 3> FORMAT_TEXTS{excel_handler::EXPORT_FORMATS[0],
                                                              excel_handler::EXPORT_FORMATS[1], "原格式"};
static_assert(FORMAT_TEXTS.size() == excel_handler::EXPORT_FORMATS.size());
inline constexpr std::string_view FORMAT_MESSAGE = "图片格式无效: {value}，仅支持 png、jpg 或 original（原格式）";
// How both link modes have a field of the 高级 part.
constexpr ModeUse advanced_use(std::string_view label, std::string_view placeholder) {
    return {.used = true, .label = label, .placeholder = placeholder};
}
// The rules of the fields of the 高级 part (modes.cpp).
std::string referer_problem(std::string_view text);
std::string headers_problem(std::string_view text);
std::string proxy_problem(std::string_view text);
inline constexpr std::string_view LINKS_MESSAGE = "链接来源无效: {value}，仅支持 text 或 all";
// The window's text of each source of links, in the order of excel_handler::LINK_SOURCE_NAMES.
inline constexpr std::array<std::string_view, 2> LINK_SOURCE_TEXTS{"仅单元格文字", "文字、超链接和公式"};
static_assert(LINK_SOURCE_TEXTS.size() == excel_handler::LINK_SOURCE_NAMES.size());
// 图片整理's 放置方式: 保持不变, then the placements of the insertion modes, in the order of
// excel_handler::TIDY_PLACEMENT_NAMES.
inline constexpr std::array<std::string_view, 6> TIDY_PLACEMENT_TEXTS{
    "保持不变", PLACEMENT_TEXTS[0], PLACEMENT_TEXTS[1], PLACEMENT_TEXTS[2], PLACEMENT_TEXTS[3], PLACEMENT_TEXTS[4]};
static_assert(TIDY_PLACEMENT_TEXTS.size() == excel_handler::TIDY_PLACEMENT_NAMES.size());
inline constexpr std::string_view TIDY_PLACEMENT_MESSAGE =
    "放置方式无效: {value}，仅支持 keep、over-cell、move-and-size、in-cell、wps-in-cell 或 note";
// "123" -> 123, for checking the table's defaults against the operations' constants.
constexpr int parse_int(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}
}  // namespace detail

// Each field by its key: a parameter builder names its fields here, so that a mistyped key does
// not compile.
namespace field {

inline constexpr FieldSpec image_dir{
    .key = "image_dir", .kind = FieldKind::existing_folder, .browse_title = "选择图片文件夹",
    .option = "--image-dir", .value_name = "DIR",
    .help = "图片文件夹 / folder of the picture files ({default})", .help_rank = 10,
    .local_insert = {.used = true, .label = "图片文件夹:", .placeholder = "选择图片所在文件夹...",
                     .invalid = "图片文件夹路径无效或不存在", .missing = "请选择图片文件夹"}};

inline constexpr FieldSpec url_col{
    .key = "url_col", .kind = FieldKind::column, .option = "--url-col", .value_name = "COL",
    .help = "链接所在列 / column of the links ({default})", .help_rank = 1,
    .link_export = {.used = true, .label = "链接所在列:", .value = "B",
                    .invalid = "链接所在列格式无效，请输入如 A, B, AA 等列标识"},
    .link_insert = {.used = true, .label = "链接所在列:", .value = "B",
                    .invalid = "链接所在列格式无效"}};

inline constexpr FieldSpec links{
    .key = "links", .kind = FieldKind::choice, .choices = detail::LINK_SOURCE_TEXTS,
    .choice_values = excel_handler::LINK_SOURCE_NAMES, .option = "--links", .value_name = "FROM",
    .help = "链接来源 / where a cell's links may stand: text takes the cell's text only, all\n"
            "also its hyperlink, a HYPERLINK or IMAGE formula and several links in one cell\n"
            "({default})",
    .help_rank = 2,
    .link_export = {.used = true, .label = "链接来源:", .value = detail::LINK_SOURCE_TEXTS[0],
                    .cli_value = excel_handler::LINK_SOURCE_NAMES[0], .invalid = detail::LINKS_MESSAGE},
    .link_insert = {.used = true, .label = "链接来源:", .value = detail::LINK_SOURCE_TEXTS[0],
                    .cli_value = excel_handler::LINK_SOURCE_NAMES[0], .invalid = detail::LINKS_MESSAGE}};

inline constexpr FieldSpec image_col{
    .key = "image_col", .kind = FieldKind::optional_column, .option = "--image-col",
    .value_name = "COL",
    .help = "图片所在列，\"\" 表示全部列 / column of the pictures, \"\" for all ({default})",
    .help_rank = 3,
    .image_export = {.used = true, .label = "图片所在列:", .value = "C",
                     .invalid = "图片所在列格式无效"},
    .tidy = {.used = true, .label = "图片所在列 (可选):", .placeholder = "留空则整理全部列",
             .invalid = "图片所在列格式无效"}};

inline constexpr FieldSpec naming_col{
    .key = "naming_col", .kind = FieldKind::optional_column, .option = "--naming-col",
    .value_name = "COL",
    .help = "命名列，\"\" 表示按行号命名 / column for file names, \"\" for none ({default})",
    .help_rank = 2,
    .link_export = {.used = true, .label = "命名列 (可选):", .value = "A",
                    .placeholder = "留空则用行号命名", .invalid = "命名列格式无效"},
    .image_export = {.used = true, .label = "命名列 (可选):", .value = "A",
                     .placeholder = "留空则用行列号命名", .invalid = "命名列格式无效"}};

inline constexpr FieldSpec output_dir{
    .key = "output_dir", .kind = FieldKind::text, .browse_title = "选择导出目录",
    .option = "--output-dir", .value_name = "DIR",
    .help = "导出目录 / folder for the picture files ({default})", .help_rank = 9,
    .link_export = {.used = true, .label = "导出目录:", .placeholder = "选择图片保存目录...",
                    .missing = "请选择导出目录"},
    .image_export = {.used = true, .label = "导出目录:", .placeholder = "选择图片保存目录...",
                     .missing = "请选择导出目录"}};

inline constexpr FieldSpec format{
    .key = "format", .kind = FieldKind::choice, .choices = detail::FORMAT_TEXTS,
    .choice_values = excel_handler::EXPORT_FORMATS, .option = "--format", .value_name = "FMT",
    .help = "图片格式 png、jpg 或 original (原格式: 原样写出图片本身的字节) / picture format: png,\n"
            "jpg, or original: each picture's own bytes, unchanged, under the extension of\n"
            "its format (.jpg .png .gif .bmp .tif .webp .emf .wmf .svg ...) ({default})",
    .help_rank = 8,
    .link_export = {.used = true, .label = "图片格式:", .value = "png", .invalid = detail::FORMAT_MESSAGE},
    .image_export = {.used = true, .label = "图片格式:", .value = "png", .invalid = detail::FORMAT_MESSAGE}};

inline constexpr FieldSpec insert_col{
    .key = "insert_col", .kind = FieldKind::column, .option = "--insert-col", .value_name = "COL",
    .help = "图片插入列 / column that receives the pictures ({default})", .help_rank = 4,
    .link_insert = {.used = true, .label = "图片插入列:", .value = "A",
                    .invalid = "图片插入列格式无效", .off_when = "replace_link_cell"},
    .local_insert = {.used = true, .label = "插入列:", .value = "B", .invalid = "插入列格式无效"}};

inline constexpr FieldSpec recursive{
    .key = "recursive", .kind = FieldKind::flag, .option = "--recursive",
    .help = "包含子文件夹: 也取每个子文件夹中的图片，不进入符号链接 / take the pictures of\n"
            "every sub-folder as well, links and junctions not followed (off)",
    .help_rank = 10,
    .local_insert = {.used = true, .label = "包含子文件夹:", .value = "0"}};

inline constexpr FieldSpec match{
    .key = "match", .kind = FieldKind::choice, .choices = detail::MATCH_TEXTS,
    .choice_values = excel_handler::MATCH_NAMES, .option = "--match", .value_name = "HOW",
    .help = "匹配方式 / how a picture finds its rows: number by the number in its file name\n"
            "against the sequence column, name by its file name against the text of the\n"
            "key column (--seq-col) ({default})",
    .help_rank = 5,
    .local_insert = {.used = true, .label = "匹配方式:", .value = detail::MATCH_TEXTS[0],
                     .cli_value = excel_handler::MATCH_NAMES[0],
                     .invalid = "匹配方式无效: {value}，仅支持 number 或 name"}};

inline constexpr FieldSpec seq_col{
    .key = "seq_col", .kind = FieldKind::column, .option = "--seq-col", .alias = "--key-col",
    .value_name = "COL",
    .help = "序号匹配列，按名称匹配时为名称所在列 / column of the sequence numbers, with\n"
            "--match name the column of the keys; --key-col is the same option ({default})",
    .help_rank = 5,
    .local_insert = {.used = true, .label = "序号匹配列:", .value = "A",
                     .invalid = "序号匹配列格式无效",
                     .label_when = {.key = "match", .value = excel_handler::MATCH_NAMES[1],
                                    .label = "名称所在列:", .invalid = "名称所在列格式无效"}}};

inline constexpr FieldSpec width{
    .key = "width", .kind = FieldKind::whole_number, .min = 1, .max = 2000, .option = "--width",
    .value_name = "PX", .help = "图片宽度 {min}~{max} / picture width in pixels ({default})",
    .help_rank = 6,
    .link_insert = {.used = true, .label = "图片宽度 (px):", .value = "100",
                    .invalid = detail::SIZE_MESSAGE},
    .local_insert = {.used = true, .label = "图片宽度 (px):", .value = "100",
                     .invalid = detail::SIZE_MESSAGE}};

inline constexpr FieldSpec height{
    .key = "height", .kind = FieldKind::whole_number, .min = 1, .max = 2000, .option = "--height",
    .value_name = "PX", .help = "图片高度 {min}~{max} / picture height in pixels ({default})",
    .help_rank = 7,
    .link_insert = {.used = true, .label = "图片高度 (px):", .value = "80",
                    .invalid = detail::SIZE_MESSAGE},
    .local_insert = {.used = true, .label = "图片高度 (px):", .value = "80",
                     .invalid = detail::SIZE_MESSAGE}};

inline constexpr FieldSpec save_path{
    .key = "save_path", .kind = FieldKind::save_path, .browse_title = "选择保存目录",
    .option = "--save-path", .value_name = "PATH",
    .help = "保存目录或文件 / folder or file for the output workbook ({default});\n"
            "a folder gets <name>_已插入图片.xlsx for each workbook\n"
            "(tidy: <name>_已整理图片.xlsx)",
    .help_rank = 11,
    .link_insert = {.used = true, .label = "保存目录:", .placeholder = detail::SAVE_PLACEHOLDER,
                    .missing = "请选择保存路径"},
    .local_insert = {.used = true, .label = "保存目录:", .placeholder = detail::SAVE_PLACEHOLDER,
                     .missing = "请选择保存路径"},
    .tidy = {.used = true, .label = "保存路径:", .placeholder = detail::SAVE_PLACEHOLDER,
             .missing = "请选择保存路径"}};

inline constexpr FieldSpec compress{
    .key = "compress", .kind = FieldKind::flag, .option = "--compress",
    .help = "压缩图片: 缩小到显示尺寸的 2 倍以内 / store each picture scaled down to at most\n"
            "twice its display size, never up; a JPEG source as JPEG quality 90; tidy: each\n"
            "picture at most twice its largest showing, as JPEG 85 or PNG, whichever is\n"
            "smaller, when that saves 10 % or more (off)",
    .help_rank = 13,
    .link_insert = {.used = true, .label = "压缩图片:", .value = "0"},
    .local_insert = {.used = true, .label = "压缩图片:", .value = "0"},
    .tidy = {.used = true, .label = "压缩图片:", .value = "0"}};

inline constexpr FieldSpec keep_aspect{
    .key = "keep_aspect", .kind = FieldKind::flag, .option = "--keep-aspect",
    .help = "保持比例: 按原图比例放入显示尺寸并居中 / show each picture at the largest size\n"
            "of its own proportions within the display size, centred (off)",
    .help_rank = 14,
    .link_insert = {.used = true, .label = "保持比例:", .value = "0"},
    .local_insert = {.used = true, .label = "保持比例:", .value = "0"}};

inline constexpr FieldSpec keep_original{
    .key = "keep_original", .kind = FieldKind::flag, .option = "--keep-original",
    .help = "保留原图格式: JPEG、PNG、GIF、BMP 原样存入 / store a JPEG, PNG, GIF or BMP picture with\n"
            "its own bytes; one that must change to be shown right (turned by its EXIF\n"
            "orientation, CMYK, TIFF, WebP, ...) is stored as PNG as without it; --compress\n"
            "still scales a picture larger than its box (off)",
    .help_rank = 14,
    .link_insert = {.used = true, .label = "保留原图格式:", .value = "0"},
    .local_insert = {.used = true, .label = "保留原图格式:", .value = "0"}};

inline constexpr FieldSpec jobs{
    .key = "jobs", .kind = FieldKind::whole_number, .min = 1,
    .max = excel_handler::link::MAX_DOWNLOAD_WINDOW, .option = "--jobs", .value_name = "N",
    .help = "同时下载的链接数 {min}~{max}，1 表示逐个下载 / parallel downloads of the link\n"
            "modes, {min} to {max}; 1 fetches one link at a time ({default})",
    .help_rank = 12,
    .link_export = {.used = true, .cli_value = "16"},
    .link_insert = {.used = true, .cli_value = "16"}};

inline constexpr FieldSpec retries{
    .key = "retries", .kind = FieldKind::whole_number, .min = 0, .max = excel_handler::MAX_RETRIES,
    .option = "--retries", .value_name = "N",
    .help = "失败重试次数 {min}~{max} (超时、连接失败、408/429/5xx) / retries of a download that\n"
            "failed for a reason that may pass, {min} to {max} ({default})",
    .help_rank = 13,
    .link_export = {.used = true, .label = "失败重试次数:", .value = "2", .cli_value = "0",
                    .invalid = detail::RETRIES_MESSAGE, .beside_previous = true},
    .link_insert = {.used = true, .label = "失败重试次数:", .value = "2", .cli_value = "0",
                    .invalid = detail::RETRIES_MESSAGE}};

inline constexpr FieldSpec referer{
    .key = "referer", .kind = FieldKind::text, .option = "--referer", .value_name = "URL|auto",
    .help = "Referer 请求头；auto 表示链接自身的站点 https://host/ / the Referer header;\n"
            "auto sends the link's own origin, the usual cure for hotlink protection",
    .help_rank = 13, .advanced = true, .check = detail::referer_problem,
    .link_export = detail::advanced_use("Referer:", "留空则不发送；auto 表示链接所在站点"),
    .link_insert = detail::advanced_use("Referer:", "留空则不发送；auto 表示链接所在站点")};

inline constexpr FieldSpec cookie{
    .key = "cookie", .kind = FieldKind::text, .option = "--cookie", .value_name = "TEXT",
    .help = "Cookie 请求头，只发给链接所在的主机 / the Cookie header, sent to the link's host only",
    .help_rank = 13, .advanced = true, .secret = true,
    .link_export = detail::advanced_use("Cookie:", "只发给链接所在主机，不会保存"),
    .link_insert = detail::advanced_use("Cookie:", "只发给链接所在主机，不会保存")};

inline constexpr FieldSpec user_agent{
    .key = "user_agent", .kind = FieldKind::text, .option = "--user-agent", .value_name = "TEXT",
    .help = "User-Agent 请求头 / the User-Agent header (a browser's by default)",
    .help_rank = 13, .advanced = true,
    .link_export = detail::advanced_use("User-Agent:", "留空则用默认浏览器标识"),
    .link_insert = detail::advanced_use("User-Agent:", "留空则用默认浏览器标识")};

inline constexpr FieldSpec headers{
    .key = "headers", .kind = FieldKind::text, .option = "--header", .value_name = "NAME:VAL",
    .help = "附加请求头 \"名称: 值\"，可重复，只发给链接所在的主机 / an extra header\n"
            "\"Name: value\", repeatable, sent to the link's host only",
    .help_rank = 13, .advanced = true, .secret = true, .repeatable = true,
    .check = detail::headers_problem,
    .link_export = detail::advanced_use("附加请求头:", "每行一个，如 X-Token: abc；不会保存"),
    .link_insert = detail::advanced_use("附加请求头:", "每行一个，如 X-Token: abc；不会保存")};

inline constexpr FieldSpec proxy{
    .key = "proxy", .kind = FieldKind::text, .option = "--proxy", .value_name = "URL|none",
    .help = "代理服务器；none 表示不用代理 / the proxy; none for none (the system's by default)",
    .help_rank = 13, .advanced = true, .secret = true, .check = detail::proxy_problem,
    .link_export = detail::advanced_use("代理:", "留空则用系统代理；none 表示不用代理"),
    .link_insert = detail::advanced_use("代理:", "留空则用系统代理；none 表示不用代理")};

inline constexpr FieldSpec placement{
    .key = "placement", .kind = FieldKind::choice, .choices = detail::PLACEMENT_TEXTS,
    .choice_values = excel_handler::PLACEMENT_NAMES, .option = "--placement", .value_name = "HOW",
    .help = "图片放置方式 / how each picture is tied to its cell: over-cell floats over it,\n"
            "move-and-size moves and sizes with it, in-cell and wps-in-cell make it the\n"
            "cell's value as Excel and WPS Office do, note shows it in the cell's note\n"
            "when the mouse rests on the cell ({default})",
    .help_rank = 14,
    .link_insert = {.used = true, .label = "图片放置方式:", .value = detail::PLACEMENT_TEXTS[0],
                    .cli_value = excel_handler::PLACEMENT_NAMES[0],
                    .invalid = detail::PLACEMENT_MESSAGE},
    .local_insert = {.used = true, .label = "图片放置方式:", .value = detail::PLACEMENT_TEXTS[0],
                     .cli_value = excel_handler::PLACEMENT_NAMES[0],
                     .invalid = detail::PLACEMENT_MESSAGE}};

inline constexpr FieldSpec replace_link_cell{
    .key = "replace_link_cell", .kind = FieldKind::flag, .option = "--replace-link-cell",
    .help = "替换链接单元格: 图片嵌入链接所在的单元格，替换其文字、公式或 IMAGE 函数的结果，\n"
            "只用于 --placement in-cell 或 wps-in-cell / put each picture into its link cell\n"
            "in place of the cell's text, formula or IMAGE() result; --insert-col is not used;\n"
            "a cell whose picture fails keeps its value (off)",
    .help_rank = 14,
    .link_insert = {.used = true, .label = "替换链接单元格:", .value = "0"}};

inline constexpr FieldSpec tidy_placement{
    .key = "tidy_placement", .kind = FieldKind::choice, .choices = detail::TIDY_PLACEMENT_TEXTS,
    .choice_values = excel_handler::TIDY_PLACEMENT_NAMES, .option = "--placement",
    .value_name = "HOW",
    .help = "tidy: 放置方式 / how each picture is to be tied to its cell afterwards: keep\n"
            "leaves it as it is, the others as for the insertion modes ({default})",
    .help_rank = 14,
    .tidy = {.used = true, .label = "放置方式:", .value = detail::TIDY_PLACEMENT_TEXTS[0],
             .cli_value = excel_handler::TIDY_PLACEMENT_NAMES[0],
             .invalid = detail::TIDY_PLACEMENT_MESSAGE}};

inline constexpr FieldSpec failures{
    .key = "failures", .kind = FieldKind::text, .option = "--failures", .value_name = "FILE",
    .help = "失败清单 (UTF-8 CSV) / write the failed items to FILE as CSV", .help_rank = 14,
    .link_export = {.used = true}, .link_insert = {.used = true}, .image_export = {.used = true},
    .local_insert = {.used = true}, .tidy = {.used = true}};

inline constexpr FieldSpec quiet{
    .key = "quiet", .kind = FieldKind::flag, .option = "--quiet",
    .help = "不显示进度行 / no progress line on standard error", .help_rank = 15,
    .link_export = {.used = true}, .link_insert = {.used = true}, .image_export = {.used = true},
    .local_insert = {.used = true}, .tidy = {.used = true}};

}  // namespace field

// The fields in form order (which is also the order of the usage lines).
inline constexpr const FieldSpec* FIELDS[] = {
    &field::image_dir,  &field::recursive, &field::url_col,     &field::links,       &field::image_col,
    &field::naming_col, &field::output_dir, &field::format,     &field::insert_col,
    &field::match,      &field::seq_col,
    &field::width,      &field::height,    &field::save_path,   &field::compress,
    &field::keep_aspect, &field::keep_original, &field::jobs,   &field::retries,     &field::placement,
    &field::replace_link_cell,
    &field::referer,    &field::cookie,    &field::user_agent,  &field::headers,
    &field::proxy,
    &field::tidy_placement,
    &field::failures,   &field::quiet,
};

// The defaults the operations fall back on are the forms' defaults.
static_assert(detail::parse_int(field::width.link_insert.value) == excel_handler::DEFAULT_IMG_WIDTH);
static_assert(detail::parse_int(field::height.link_insert.value) == excel_handler::DEFAULT_IMG_HEIGHT);
static_assert(detail::parse_int(*field::jobs.link_export.cli_value) ==
              excel_handler::link::DEFAULT_DOWNLOAD_WINDOW);

// The fields of a mode, in form order.
std::vector<const FieldSpec*> mode_fields(Mode mode);
// The field of a key; null when no row has it.
const FieldSpec* field_spec(std::string_view key);
// `text` with {min}, {max} (of `field`) and {value} filled in.
std::string fill_in(std::string_view text, const FieldSpec& field, std::string_view value = {});

// Default text of each field of a mode's form, by key, in form row order (fields the window
// shows only).
std::vector<std::pair<std::string, std::string>> form_defaults(Mode mode);

// ---- the table of the modes -------------------------------------------------------------------

class FieldReader;  // core/settings_check.h

struct ModeSpec {
    Mode mode;
    std::string_view label;        // radio text, header of a run, title of the form
    std::string_view command;      // tabrova-cli's subcommand
    std::string_view icon;         // before the label on the radio button
    std::string_view description;  // under the fields of the form
    std::string_view operation;    // the operation of ExcelHandler (and of Operations) it runs
    // The mode's parameters from the texts of its form, once the settings check has passed.
    ModeParams (*collect)(const FieldReader& fields);
    // A rule over the whole form, checked after each field's own: the message of a form that
    // cannot be run, or absent. Null: none.
    std::optional<std::string_view> (*check)(const FieldReader& fields) = nullptr;
    // The output workbook's name after the input's stem when the save path is a folder (the
    // modes with a save path).
    std::string_view save_suffix = "_已插入图片.xlsx";
};

// The parameter builders (core/mode_params.cpp).
namespace detail {
ModeParams link_export_params(const FieldReader& fields);
ModeParams link_insert_params(const FieldReader& fields);
ModeParams image_export_params(const FieldReader& fields);
ModeParams local_insert_params(const FieldReader& fields);
ModeParams tidy_params(const FieldReader& fields);
std::optional<std::string_view> link_insert_check(const FieldReader& fields);
std::optional<std::string_view> tidy_check(const FieldReader& fields);
}  // namespace detail

inline constexpr ModeSpec MODES[] = {
    {.mode = Mode::link_export,
     .label = "链接转图片导出",
     .command = "link-export",
     .icon = "\U0001F517",
     .description = "将 Excel 指定列中的图片链接(URL)下载并保存为本地图片文件\n"
                    "支持自定义命名列、导出格式 (PNG/JPG)",
     .operation = "export_link_images",
     .collect = detail::link_export_params},
    {.mode = Mode::link_insert,
     .label = "链接图片插入表格",
     .command = "link-insert",
     .icon = "\U0001F4E5",
     .description = "下载 Excel 链接列中的图片，插入到指定列\n"
                    "自动调整单元格列宽和行高，可单独设置图片宽高",
     .operation = "insert_link_images",
     .collect = detail::link_insert_params,
     .check = detail::link_insert_check},
    {.mode = Mode::image_export,
     .label = "Tabrova",
     .command = "image-export",
     .icon = "\U0001F4E4",
     .description = "导出 Excel 中嵌入的图片到本地\n"
                    "仅支持单列图片导出，多列图片可能导致命名混乱",
     .operation = "export_embedded_images",
     .collect = detail::image_export_params},
    {.mode = Mode::local_insert,
     .label = "本地图片插入表格",
     .command = "local-insert",
     .icon = "\U0001F4C1",
     .description = "将本地图片按文件名序号自动匹配 Excel 序号列，插入到指定位置\n"
                    "支持自定义插入列和图片尺寸",
     .operation = "insert_local_images",
     .collect = detail::local_insert_params},
    {.mode = Mode::tidy,
     .label = "图片整理",
     .command = "tidy",
     .icon = "\U0001F5BC",
     .description = "整理工作簿中已有的图片：按显示尺寸压缩、改变放置方式\n"
                    "其余内容原样保留，另存为新工作簿",
     .operation = "tidy_images",
     .collect = detail::tidy_params,
     .check = detail::tidy_check,
     .save_suffix = excel_handler::TIDY_SAVE_SUFFIX},
};

// The row of a mode.
constexpr const ModeSpec& mode_spec(Mode mode) { return MODES[static_cast<std::size_t>(mode)]; }

namespace detail {
constexpr bool rows_in_mode_order() {
    for (const Mode m : ALL_MODES) {
        if (MODES[static_cast<std::size_t>(m)].mode != m) return false;
    }
    return std::size(MODES) == ALL_MODES.size();
}
static_assert(rows_in_mode_order());
// One column of MODES, by mode number.
constexpr std::array<std::string_view, ALL_MODES.size()> column_of(std::string_view ModeSpec::*member) {
    std::array<std::string_view, ALL_MODES.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = MODES[i].*member;
    return out;
}
}  // namespace detail

// Labels, icons and descriptions by mode number, as columns of MODES.
inline constexpr std::array<std::string_view, ALL_MODES.size()> MODE_LABELS =
    detail::column_of(&ModeSpec::label);
inline constexpr std::array<std::string_view, ALL_MODES.size()> MODE_ICONS =
    detail::column_of(&ModeSpec::icon);
inline constexpr std::array<std::string_view, ALL_MODES.size()> MODE_DESCRIPTIONS =
    detail::column_of(&ModeSpec::description);

// The mode whose subcommand is `command`; absent for any other text.
std::optional<Mode> mode_of_command(std::string_view command);

}  // namespace tabrova
