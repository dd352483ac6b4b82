#include "cli/cli_app.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "operations/link_prefetch.h"
#include "shell/core/batch_runner.h"
#include "shell/core/failures_csv.h"
#include "shell/core/modes.h"
#include "shell/core/settings_check.h"

namespace tabrova::cli {

namespace {

struct Command {
    std::string_view name;
    int mode;
};
constexpr Command COMMANDS[] = {
    {"link-export", MODE_LINK_EXPORT},
    {"link-insert", MODE_LINK_INSERT},
    {"image-export", MODE_IMAGE_EXPORT},
    {"local-insert", MODE_LOCAL_INSERT},
};

constexpr std::string_view USAGE =
    "用法 / Usage:\n"
    "  tabrova-cli link-export  [--url-col B] [--naming-col A] --output-dir DIR [--format png|jpg] [--jobs 16] [--retries 0] [--failures FILE] [--quiet] WORKBOOK...\n"
    "  tabrova-cli link-insert  [--url-col B] [--insert-col A] [--width 100] [--height 80] --save-path PATH [--jobs 16] [--retries 0] [--failures FILE] [--quiet] WORKBOOK...\n"
    "  tabrova-cli image-export [--image-col C] [--naming-col A] --output-dir DIR [--format png|jpg] [--failures FILE] [--quiet] WORKBOOK...\n"
    "  tabrova-cli local-insert --image-dir DIR [--insert-col B] [--seq-col A] [--width 100] [--height 80] --save-path PATH [--failures FILE] [--quiet] WORKBOOK...\n"
    "  tabrova-cli --help | --version\n";

constexpr std::string_view HELP_BODY =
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
    "选项 / Options (默认值同界面表单 / defaults as in the window's forms):\n"
    "  --url-col COL      链接所在列 / column of the links (B)\n"
    "  --naming-col COL   命名列，\"\" 表示按行号命名 / column for file names, \"\" for none (A)\n"
    "  --image-col COL    图片所在列，\"\" 表示全部列 / column of the pictures, \"\" for all (C)\n"
    "  --insert-col COL   图片插入列 / column that receives the pictures (A; local-insert: B)\n"
    "  --seq-col COL      序号匹配列 / column of the sequence numbers (A)\n"
    "  --width PX         图片宽度 1~2000 / picture width in pixels (100)\n"
    "  --height PX        图片高度 1~2000 / picture height in pixels (80)\n"
    "  --format FMT       图片格式 png 或 jpg / picture format, png or jpg (png)\n"
    "  --output-dir DIR   导出目录 / folder for the picture files (required)\n"
    "  --image-dir DIR    图片文件夹 / folder of the picture files (required)\n"
    "  --save-path PATH   保存目录或文件 / folder or file for the output workbook (required);\n"
    "                     a folder gets <name>_已插入图片.xlsx for each workbook\n"
    "  --jobs N           同时下载的链接数 1~32，1 表示逐个下载 / parallel downloads of the link\n"
    "                     modes, 1 to 32; 1 fetches one link at a time (16)\n"
    "  --retries N        失败重试次数 0~10 (超时、连接失败、408/429/5xx) / retries of a download\n"
    "                     that failed for a reason that may pass, 0 to 10 (0)\n"
    "  --failures FILE    失败清单 (UTF-8 CSV) / write the failed items to FILE as CSV\n"
    "  --quiet            不显示进度行 / no progress line on standard error\n"
    "  --opt=VALUE        also accepted; a value may begin with \"-\"; \"--\" ends the options\n"
    "\n"
    "Ctrl+C 在当前项目后停止，再按一次立即退出 / Ctrl+C stops after the item in hand, a second one\n"
    "ends at once\n"
    "\n"
    "退出码 / Exit codes: 0 全部成功 / no failure, 1 有失败 / some failed,\n"
    "                     2 参数错误 / bad arguments or settings (nothing processed),\n"
    "                     130 已停止 / stopped by Ctrl+C\n";

void write(std::FILE* f, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), f);
}

int usage_error(std::FILE* err, const std::string& reason) {
    write(err, "tabrova-cli: " + reason + "\n");
    write(err, USAGE);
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
        const auto now = std::chrono::steady_clock::now();
        if (!p.finished && shown_ && now - last_ < std::chrono::milliseconds(100)) {
            text_ = progress_text(p);
            return;
        }
        last_ = now;
        text_ = progress_text(p);
        draw();
        if (p.finished) {
            write(err_, "\n");
            std::fflush(err_);
            shown_ = false;
            done_ = true;
        }
    }
    void wipe() {
        if (!shown_) return;
        write(err_, "\r\x1b[K");
        std::fflush(err_);
    }
    void redraw() {
        if (shown_ && !done_) draw();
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
    bool done_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// Reads the value of an option given as "--name=value" or "--name value".
std::optional<std::string> option_value(const std::vector<std::string>& args, std::size_t& i) {
    const std::string& a = args[i];
    const std::size_t eq = a.find('=');
    if (eq != std::string::npos) return a.substr(eq + 1);
    if (i + 1 < args.size()) return args[++i];
    return std::nullopt;
}

std::string option_name(const std::string& key) {
    std::string name = "--" + key;
    for (char& c : name) {
        if (c == '_') c = '-';
    }
    return name;
}

}  // namespace

int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, const Console& console) {
    const bool colour = console.colour;
    if (args.size() < 2) {
        return usage_error(err, "缺少子命令 / missing command");
    }
    const std::string& first = args[1];
    if (first == "--help" || first == "-h") {
        write(out, USAGE);
        write(out, HELP_BODY);
        return EXIT_ALL_DONE;
    }
    if (first == "--version") {
        write(out, std::string(APP_VERSION) + "\n");
        return EXIT_ALL_DONE;
    }
    std::optional<int> mode;
    for (const Command& c : COMMANDS) {
        if (first == c.name) mode = c.mode;
    }
    if (!mode) {
        return usage_error(err, "未知子命令 / unknown command: " + first);
    }

    SettingsInput input;
    input.mode = *mode;
    // Option name -> field key, with the form's default texts.
    std::vector<std::pair<std::string, std::string>> options;
    for (const auto& [key, value] : form_defaults(*mode)) {
        input.fields[key] = value;
        options.emplace_back(option_name(key), key);
    }
    const auto key_of = [&](std::string_view name) -> std::optional<std::string> {
        for (const auto& [opt, key] : options) {
            if (opt == name) return key;
        }
        return std::nullopt;
    };

    const bool link_mode = *mode == MODE_LINK_EXPORT || *mode == MODE_LINK_INSERT;
    std::optional<int> jobs;  // parallel downloads of the link modes; the default when absent
    int retries = 0;          // retries of a download of the link modes
    std::optional<std::string> failures_file;
    bool quiet = false;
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
            write(out, USAGE);
            write(out, HELP_BODY);
            return EXIT_ALL_DONE;
        }
        if (a == "--version") {
            write(out, std::string(APP_VERSION) + "\n");
            return EXIT_ALL_DONE;
        }
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        if (name == "--quiet" && eq == std::string::npos) {
            quiet = true;
            continue;
        }
        if (name == "--failures") {
            const auto value = option_value(args, i);
            if (!value) return usage_error(err, "选项缺少值 / missing value: " + name);
            if (trim_text(*value).empty()) {
                return usage_error(err, "--failures 须为文件路径 / --failures takes a file path");
            }
            failures_file = *value;
            continue;
        }
        if (name == "--retries" && link_mode) {
            const auto value = option_value(args, i);
            if (!value) return usage_error(err, "选项缺少值 / missing value: " + name);
            const std::optional<long long> n = read_whole_number(*value);
            if (!n || *n < 0 || *n > excel_handler::MAX_RETRIES) {
                return usage_error(err, "--retries 须为 0~10 的整数 / --retries takes a whole number from 0 to 10: " + *value);
            }
            retries = static_cast<int>(*n);
            continue;
        }
        if (name == "--jobs" && link_mode) {
            const auto value = option_value(args, i);
            if (!value) return usage_error(err, "选项缺少值 / missing value: " + name);
            const std::optional<long long> n = read_whole_number(*value);
            if (!n || *n < 1 || *n > excel_handler::link::MAX_DOWNLOAD_WINDOW) {
                return usage_error(err, "--jobs 须为 1~32 的整数 / --jobs takes a whole number from 1 to 32: " + *value);
            }
            jobs = static_cast<int>(*n);
            continue;
        }
        const auto key = key_of(name);
        if (!key) {
            return usage_error(err, "未知选项 / unknown option: " + name);
        }
        if (eq != std::string::npos) {
            input.fields[*key] = a.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            input.fields[*key] = args[++i];
        } else {
            return usage_error(err, "选项缺少值 / missing value: " + name);
        }
    }

    // The window offers only png and jpg; here any text can arrive.
    if (input.fields.count("format")) {
        const std::string fmt = trim_text(input.fields["format"]);
        std::string lower = fmt;
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (lower != "png" && lower != "jpg") {
            write(err, "图片格式无效: " + fmt + "，仅支持 png 或 jpg\n");
            return EXIT_USAGE;
        }
    }

    if (const auto message = validate_inputs(input)) {
        write(err, *message + "\n");
        return EXIT_USAGE;
    }

    if (jobs) excel_handler::link::set_download_window(*jobs);

    const bool show_progress = console.progress && !quiet;
    ProgressLine progress_line(err);
    const auto log = [&](const std::string& text, const std::string& tag) {
        if (show_progress) progress_line.wipe();
        print_line(out, colour, text, tag);
        if (show_progress) progress_line.redraw();
    };
    for (const LogLine& line : run_header_lines(input.mode, input.files.size())) {
        log(line.text, line.tag);
    }
    RunPlan plan = collect_params(input);
    if (retries > 0) plan.params[std::string(RETRIES_KEY)] = retries;
    RunOptions run_options;
    run_options.stop = console.stop;
    if (show_progress) run_options.progress = [&](const RunProgress& p) { progress_line.show(p); };
    const BatchTotals totals = run_batch(plan, default_operations(), log, run_options);
    for (const LogLine& line : run_summary_lines(totals)) {
        log(line.text, line.tag);
    }
    int code = totals.stopped ? EXIT_STOPPED : totals.fail == 0 ? EXIT_ALL_DONE : EXIT_SOME_FAILED;
    if (failures_file) {
        try {
            write_failures_csv(*failures_file, totals.failures);
        } catch (const std::exception& e) {
            write(err, std::string(e.what()) + "\n");
            if (code == EXIT_ALL_DONE) code = EXIT_SOME_FAILED;
        }
    }
    return code;
}

}  // namespace tabrova::cli
