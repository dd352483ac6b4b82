// tabrova-cli's usage and help texts, made from the mode and field tables.
#include "cli/cli_help.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/modes.h"

namespace tabrova::cli {

namespace {

// The command names are written out by hand here, while the usage lines take them from the mode
// table, so a command added or renamed there must be changed here too. The text ends with the
// options heading because help_text appends the option lines directly after it.
constexpr std::string_view COMMANDS_HELP =
    "\n"
    "子命令 / Commands:\n"
    "  link-export   链接转图片导出: 下载链接列中的图片并保存为文件\n"
    "                download the pictures behind the links of a column into a folder\n"
    "  link-insert   链接图片插入表格: 下载链接图片并插入到指定列，另存为新工作簿\n"
    "                download the linked pictures and anchor them in a column of a new workbook\n"
    "  image-export  导出工作簿中嵌入的图片\n"
    "                export the pictures embedded in the worksheets into a folder\n"
    "  local-insert  本地图片插入表格: 按文件名序号或名称匹配行，插入到指定列\n"
    "                anchor the pictures of a folder in the rows whose sequence number or key\n"
    "                their file names carry\n"
    "  tidy          图片整理: 压缩工作簿中已有的图片、改变其放置方式，另存为新工作簿\n"
    "                compress the pictures a workbook holds or place them anew, in a new workbook\n"
    "\n"
    "选项 / Options (默认值同界面表单 / defaults as in the window's forms):\n";

// The first line is aligned by hand with the option lines above it: two spaces, then "--opt=VALUE"
// padded to 19 characters. A change of OPTION_COLUMN has to be repeated here.
constexpr std::string_view HELP_TAIL =
    "  --opt=VALUE        also accepted; a value may begin with \"-\"; \"--\" ends the options\n"
    "\n"
    "Ctrl+C 在当前项目后停止，再按一次立即退出 / Ctrl+C stops after the item in hand, a second one\n"
    "ends at once\n"
    "\n"
    "退出码 / Exit codes: 0 全部成功 / no failure, 1 有失败 / some failed,\n"
    "                     2 参数错误 / bad arguments or settings (nothing processed),\n"
    "                     130 已停止 / stopped by Ctrl+C\n";

// Width of the option column of the help text, and where its continued lines start.
constexpr std::size_t OPTION_COLUMN = 19;
// The 2 stands for the two spaces help_text writes before each option.
constexpr std::size_t HELP_INDENT = 2 + OPTION_COLUMN;

// Widths are counted in bytes, so columns line up for ASCII text only. Text already at the width
// or beyond comes back whole, never cut.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// A field with a `missing` text for the mode has to be given: the usage line shows it without
// brackets and the help names "required" as its default.
bool asked_for_separately(const FieldSpec& f, Mode mode) {
    return !f.in(mode).missing.empty();
}

// What the usage line shows of an option: "--output-dir DIR", "[--format png|jpg]",
// "[--width 100]", "[--compress]".
std::string usage_token(const FieldSpec& f, Mode mode) {
    const std::string option(f.option);
    if (asked_for_separately(f, mode)) {
        return option + " " + std::string(f.value_name);
    }
    if (f.kind == FieldKind::flag) {
        return "[" + option + "]";
    }
    std::string value;
    if (f.kind == FieldKind::choice) {
        // The words of choice_values take the place of choices wherever a field has them.
        const auto words = f.choice_values.empty() ? f.choices : f.choice_values;
        for (const auto c : words) value += (value.empty() ? "" : "|") + std::string(c);
    } else {
        value = std::string(f.default_text(mode, true));
    }
    // Without a default to show, the brackets hold the name of the value instead.
    if (value.empty()) value = std::string(f.value_name);  // "[--failures FILE]"
    return "[" + option + " " + value + "]";
}

// The default an option's help names: "required", one text, or the first mode's text followed
// by the modes that differ ("A; local-insert: B").
std::string help_default(const FieldSpec& f) {
    std::string out;
    std::string first;
    for (const Mode mode : ALL_MODES) {
        if (!f.in(mode).used) continue;
        // One mode that needs the option settles it for the whole help line, whatever defaults
        // were gathered before.
        if (asked_for_separately(f, mode)) return "required";
        std::string value(f.default_text(mode, true));
        // This also keeps `out` from staying empty after the first mode, which the next test
        // relies on to recognise that mode.
        if (value.empty()) value = "\"\"";  // an optional column left empty
        if (out.empty()) {
            first = out = value;
        } else if (value != first) {
            // The comparison is with the first mode, not the previous one: defaults A, B, A give
            // A, then only the second mode with its B.
            out += "; " + std::string(mode_spec(mode).command) + ": " + value;
        }
    }
    return out;
}

}  // namespace

std::string usage_text() {
    std::string text = "用法 / Usage:\n";
    for (const Mode mode : ALL_MODES) {
        // 12 is the length of "image-export" and "local-insert", the longest commands in the help,
        // so the options of each line start in one column.
        text += "  tabrova-cli " + padded(std::string(mode_spec(mode).command), 12);
        for (const FieldSpec* f : mode_fields(mode)) {
            if (!f->option.empty()) text += " " + usage_token(*f, mode);
        }
        text += " WORKBOOK...\n";
    }
    return text + "  tabrova-cli --help | --version\n";
}

std::string help_text() {
    std::vector<const FieldSpec*> options;
    for (const FieldSpec* f : FIELDS) {
        if (!f->option.empty()) options.push_back(f);
    }
    // A stable sort leaves options of equal help_rank in the order of FIELDS.
    std::stable_sort(options.begin(), options.end(),
                     [](const FieldSpec* a, const FieldSpec* b) { return a->help_rank < b->help_rank; });
    std::string text(COMMANDS_HELP);
    for (const FieldSpec* f : options) {
        std::string head(f->option);
        if (!f->value_name.empty()) head += " " + std::string(f->value_name);
        std::string help = fill_in(f->help, *f);
        const std::size_t slot = help.find("{default}");
        // 9 is the length of "{default}". Only the first slot in a help text is filled.
        if (slot != std::string::npos) help.replace(slot, 9, help_default(*f));
        // Continued lines are indented after the default is in place, so a line break within it
        // would be indented as well. The search resumes behind the break just handled, so the loop
        // ends.
        for (std::size_t nl = help.find('\n'); nl != std::string::npos; nl = help.find('\n', nl + 1)) {
            help.insert(nl + 1, HELP_INDENT, ' ');
        }
        // The space added to the head keeps it apart from the help even when it fills the column
        // or runs past it.
        text += "  " + padded(head + " ", OPTION_COLUMN) + help + "\n";
    }
    return text + std::string(HELP_TAIL);
}

}  // namespace tabrova::cli
