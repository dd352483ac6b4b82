#include "cli/cli_app.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "shell/core/batch_runner.h"
#include "shell/core/failures_csv.h"
#include "shell/core/modes.h"
#include "shell/core/settings_check.h"

namespace tabrova::cli {

namespace {

constexpr std::string_view COMMANDS_HELP =
    "\n"
    "子命令 / Commands:\n"
    "  link-export   链接转图片导出: 下载链接列中的图片并保存为文件\n"
    "                download the pictures behind the links of a column into a folder\n"
    "  link-insert   链接图片插入表格: 下载链接图片并插入到指定列，另存为新工作簿\n"
    "                download the linked pictures and anchor them in a column of a new workbook\n"
    "  image-export  导出工作簿中嵌入的图片\n"
    "                export the pictures embedded in the worksheets into a folder\n"
    "  local-insert  本地图片插入表格: 按文件名序号匹配序号列，插入到指定列\n"
    "                anchor the pictures of a folder in the rows whose sequence number they carry\n"
    "\n"
    "选项 / Options (默认值同界面表单 / defaults as in the window's forms):\n";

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
constexpr std::size_t HELP_INDENT = 2 + OPTION_COLUMN;

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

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
        for (const auto c : f.choices) value += (value.empty() ? "" : "|") + std::string(c);
    } else {
        value = std::string(f.default_text(mode, true));
    }
    if (value.empty()) value = std::string(f.value_name);  // "[--failures FILE]"
    return "[" + option + " " + value + "]";
}

std::string usage_text() {
    std::string text = "用法 / Usage:\n";
    for (const Mode mode : ALL_MODES) {
        text += "  tabrova-cli " + padded(std::string(mode_spec(mode).command), 12);
        for (const FieldSpec* f : mode_fields(mode)) {
            if (!f->option.empty()) text += " " + usage_token(*f, mode);
        }
        text += " WORKBOOK...\n";
    }
    return text + "  tabrova-cli --help | --version\n";
}

// The default an option's help names: "required", one text, or the first mode's text followed
// by the modes that differ ("A; local-insert: B").
std::string help_default(const FieldSpec& f) {
    std::string out;
    std::string first;
    for (const Mode mode : ALL_MODES) {
        if (!f.in(mode).used) continue;
        if (asked_for_separately(f, mode)) return "required";
        const std::string value(f.default_text(mode, true));
        if (out.empty()) {
            first = out = value;
        } else if (value != first) {
            out += "; " + std::string(mode_spec(mode).command) + ": " + value;
        }
    }
    return out;
}

std::string help_text() {
    std::vector<const FieldSpec*> options;
    for (const FieldSpec* f : FIELDS) {
        if (!f->option.empty()) options.push_back(f);
    }
    std::stable_sort(options.begin(), options.end(),
                     [](const FieldSpec* a, const FieldSpec* b) { return a->help_rank < b->help_rank; });
    std::string text(COMMANDS_HELP);
    for (const FieldSpec* f : options) {
        std::string head(f->option);
        if (!f->value_name.empty()) head += " " + std::string(f->value_name);
        std::string help = fill_in(f->help, *f);
        const std::size_t slot = help.find("{default}");
        if (slot != std::string::npos) help.replace(slot, 9, help_default(*f));
        for (std::size_t nl = help.find('\n'); nl != std::string::npos; nl = help.find('\n', nl + 1)) {
            help.insert(nl + 1, HELP_INDENT, ' ');
        }
        text += "  " + padded(head + " ", OPTION_COLUMN) + help + "\n";
    }
    return text + std::string(HELP_TAIL);
}

void write(std::FILE* f, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), f);
}

int usage_error(std::FILE* err, const std::string& reason) {
    write(err, "tabrova-cli: " + reason + "\n");
    write(err, usage_text());
    return EXIT_USAGE;
}

std::string_view colour_of(const std::string& tag) {
    if (tag == "success") return "\x1b[32m";
    if (tag == "fail") return "\x1b[31m";
    if (tag == "warn") return "\x1b[33m";
    if (tag == "complete") return "\x1b[1;35m";
    return {};  // info, and any other tag, in the terminal's own colour
}

// One log line: its text (which may itself hold line breaks) and "\n".
void print_line(std::FILE* out, bool colour, const std::string& text, const std::string& tag) {
    const std::string_view code = colour ? colour_of(tag) : std::string_view();
    if (code.empty()) {
        write(out, text);
    } else {
        std::size_t start = 0;
        while (true) {
            const std::size_t nl = text.find('\n', start);
            const std::string_view part = std::string_view(text).substr(
                start, nl == std::string::npos ? std::string::npos : nl - start);
            if (!part.empty()) {
                write(out, code);
                write(out, part);
                write(out, "\x1b[0m");
            }
            if (nl == std::string::npos) break;
            write(out, "\n");
            start = nl + 1;
        }
    }
    write(out, "\n");
    std::fflush(out);
}

// The progress line on a terminal's standard error: redrawn in place, at most ten times a second,
// wiped before each log line so that the log reads as without it.
class ProgressLine {
public:
    explicit ProgressLine(std::FILE* err) : err_(err) {}

    void show(const RunProgress& p) {
        text_ = progress_text(p);
        const auto now = std::chrono::steady_clock::now();
        if (!p.finished && shown_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        draw();
        if (p.finished) {
            write(err_, "\n");
            std::fflush(err_);
            shown_ = false;
        }
    }
    void wipe() {
        if (!shown_) return;
        write(err_, "\r\x1b[K");
        std::fflush(err_);
    }
    void redraw() {
        if (shown_) draw();
    }

private:
    void draw() {
        write(err_, "\r\x1b[K" + text_);
        std::fflush(err_);
        shown_ = true;
    }

    std::FILE* err_;
    std::string text_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace

int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, const Console& console) {
    const bool colour = console.colour;
    if (args.size() < 2) {
        return usage_error(err, "缺少子命令 / missing command");
    }
    const std::string& first = args[1];
    if (first == "--help" || first == "-h") {
        write(out, usage_text());
        write(out, help_text());
        return EXIT_ALL_DONE;
    }
    if (first == "--version") {
        write(out, std::string(APP_VERSION) + "\n");
        return EXIT_ALL_DONE;
    }
    const std::optional<Mode> mode = mode_of_command(first);
    if (!mode) {
        return usage_error(err, "未知子命令 / unknown command: " + first);
    }

    SettingsInput input;
    input.mode = *mode;
    // The mode's options, each field starting at its command-line default.
    const std::vector<const FieldSpec*> fields = mode_fields(*mode);
    for (const FieldSpec* f : fields) {
        input.fields[std::string(f->key)] = std::string(f->default_text(*mode, true));
    }
    const auto field_of = [&](std::string_view name) -> const FieldSpec* {
        for (const FieldSpec* f : fields) {
            if (!f->option.empty() && f->option == name) return f;
        }
        return nullptr;
    };

    bool only_files = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (only_files || a.size() < 2 || a[0] != '-') {
            input.files.push_back(a);
            continue;
        }
        if (a == "--") {
            only_files = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            write(out, usage_text());
            write(out, help_text());
            return EXIT_ALL_DONE;
        }
        if (a == "--version") {
            write(out, std::string(APP_VERSION) + "\n");
            return EXIT_ALL_DONE;
        }
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        const FieldSpec* f = field_of(name);
        if (f == nullptr) {
            return usage_error(err, "未知选项 / unknown option: " + name);
        }
        std::string value;
        if (f->kind == FieldKind::flag) {
            if (eq != std::string::npos) {
                return usage_error(err, "选项不带值 / option takes no value: " + name);
            }
            value = "1";
        } else if (eq != std::string::npos) {
            value = a.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return usage_error(err, "选项缺少值 / missing value: " + name);
        }
        // A number only the command line has is checked here, with the usage text.
        if (f->kind == FieldKind::whole_number && f->in(*mode).label.empty()) {
            const std::optional<long long> n = read_whole_number(value);
            if (!n || *n < f->min || *n > f->max) {
                return usage_error(err, fill_in("{value} 须为 {min}~{max} 的整数 / {value} takes a "
                                                "whole number from {min} to {max}: ",
                                                *f, name) + value);
            }
        }
        input.fields[std::string(f->key)] = value;
    }

    // The window offers only its choices (png and jpg); here any text can arrive, and it is
    // refused before the files are looked at.
    for (const FieldSpec* f : fields) {
        if (const auto message = check_choice(input, *f)) {
            write(err, *message + "\n");
            return EXIT_USAGE;
        }
    }

    if (const auto message = validate_inputs(input)) {
        write(err, *message + "\n");
        return EXIT_USAGE;
    }

    const bool show_progress = console.progress && input.fields["quiet"] != "1";
    ProgressLine progress_line(err);
    const auto log = [&](const std::string& text, const std::string& tag) {
        if (show_progress) progress_line.wipe();
        print_line(out, colour, text, tag);
        if (show_progress) progress_line.redraw();
    };
    for (const LogLine& line : run_header_lines(input.mode, input.files.size())) {
        log(line.text, line.tag);
    }
    const RunPlan plan = collect_params(input);
    RunOptions run_options;
    run_options.stop = console.stop;
    if (show_progress) run_options.progress = [&](const RunProgress& p) { progress_line.show(p); };
    const BatchTotals totals = run_batch(plan, default_operations(), log, run_options);
    for (const LogLine& line : run_summary_lines(totals)) {
        log(line.text, line.tag);
    }
    int code = totals.stopped ? EXIT_STOPPED : totals.fail == 0 ? EXIT_ALL_DONE : EXIT_SOME_FAILED;
    if (const std::string failures_file = trim_text(input.fields["failures"]); !failures_file.empty()) {
        try {
            write_failures_csv(failures_file, totals.failures);
        } catch (const std::exception& e) {
            write(err, std::string(e.what()) + "\n");
            if (code == EXIT_ALL_DONE) code = EXIT_SOME_FAILED;
        }
    }
    return code;
}

}  // namespace tabrova::cli
