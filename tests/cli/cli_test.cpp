// tabrova-cli run as a process: exit codes, messages on stderr, usage, version, and the log lines
// of a run on stdout (plain when piped, coloured on a terminal unless NO_COLOR is set).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/picture_files.h"
#include "support/second_readers.h"
#include "support/test_support.h"
#include "support/workbook_writer.h"
#include "xlsx/workbook.h"
#include "xlsx/worksheet.h"

namespace {

namespace fs = std::filesystem;

// The build's own locations, unless the test environment names others.
const bool defaults_set = [] {
    testsupport::default_env("TABROVA_BIN_DIR", TABROVA_DEFAULT_BIN_DIR);
    testsupport::default_env("TABROVA_CORPUS", TABROVA_DEFAULT_CORPUS);
    return true;
}();

using Outcome = testsupport::ProcessResult;

// A path as UTF-8 text, as the command line takes it, and a path from UTF-8 text (a narrow path
// on Windows is in the ANSI code page).
std::string xlsx_path(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}
fs::path from_utf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

fs::path cli_path() { return testsupport::program_path("tabrova-cli"); }

// Runs tabrova-cli with `args` (NO_COLOR removed, `extra_env` added), stdout and stderr gathered.
Outcome run_cli(const std::vector<std::string>& args, std::vector<std::string> extra_env = {}) {
    extra_env.insert(extra_env.begin(), "NO_COLOR");
    return testsupport::run_program(cli_path(), args, extra_env);
}

#ifdef _WIN32
using Screen = testsupport::ConsoleScreen;

// Runs tabrova-cli with its stdout and stderr on a console (NO_COLOR removed, `extra_env` added).
Screen run_cli_on_console(const std::vector<std::string>& args, std::vector<std::string> extra_env) {
    extra_env.insert(extra_env.begin(), "NO_COLOR");
    return testsupport::run_program_on_console(cli_path(), args, extra_env);
}

// The escape sequences tabrova-cli writes, "ESC[" up to its final letter, at `at` of `row`.
std::size_t escape_length(const std::wstring& row, std::size_t at) {
    if (row.compare(at, 2, L"\x1b[") != 0) return 0;
    const std::size_t end = row.find_first_not_of(L"0123456789;", at + 2);
    return end == std::wstring::npos ? 0 : end + 1 - at;
}

// The rows as a user of a Windows console reads them, as UTF-8. A console that shows escape
// sequences as text (Wine's) shows them too; they are taken out here.
std::vector<std::string> visible_rows(const Screen& s) {
    std::vector<std::string> rows;
    for (const Screen::Row& r : s.rows) {
        std::wstring text;
        for (std::size_t i = 0; i < r.text.size();) {
            const std::size_t n = s.escapes_carried_out ? 0 : escape_length(r.text, i);
            if (n > 0) {
                i += n;
            } else {
                text += r.text[i++];
            }
        }
        rows.push_back(testsupport::detail::narrow(text));
    }
    return rows;
}

// The colour sequence ("ESC[...m") among the escape sequences written right before `at` of `row`,
// with no text between them and `at`: the last one, which is in effect at `at`; "" when there is
// none or it is the reset. Other sequences there (the progress line's "ESC[K", which clears the row) set no colour.
std::wstring colour_before(const std::wstring& row, std::size_t at) {
    std::wstring colour;
    for (std::size_t start = 0; start < at;) {
        const std::size_t n = escape_length(row, start);
        if (n == 0) {
            colour.clear();  // text: the sequences before it are not right before `at`
            ++start;
            continue;
        }
        if (row[start + n - 1] == L'm') {
            colour = row.substr(start, n);
            if (colour == L"\x1b[0m") colour.clear();  // back to the console's own colour
        }
        start += n;
    }
    return colour;
}

// The colour in which the console shows `text`, as the escape sequence that asks for it: read from
// the attributes of its cells where the console carries out escape sequences, and where it shows
// them as text, the colour sequence written right before `text` (and "ESC[0m" after it in the
// row). "" for the console's own colour.
std::string shown_colour(const Screen& s, const std::string& text) {
    const std::wstring wanted = testsupport::detail::wide(text);
    for (const Screen::Row& r : s.rows) {
        const std::size_t at = r.text.find(wanted);
        if (at == std::wstring::npos) continue;
        if (!s.escapes_carried_out) {
            const std::wstring colour = colour_before(r.text, at);
            if (colour.empty()) return "";
            if (r.text.find(L"\x1b[0m", at + wanted.size()) == std::wstring::npos) return "(not reset after the text)";
            return testsupport::detail::narrow(colour);
        }
        const WORD colour = r.attributes[at] & 0x0F;
        for (std::size_t i = at; i < at + wanted.size(); ++i) {
            if ((r.attributes[i] & 0x0F) != colour) return "(more than one colour)";
        }
        if (colour == (s.plain & 0x0F)) return "";
        switch (colour) {
            case FOREGROUND_GREEN: return "\x1b[32m";
            case FOREGROUND_RED: return "\x1b[31m";
            case FOREGROUND_RED | FOREGROUND_GREEN: return "\x1b[33m";
            case FOREGROUND_RED | FOREGROUND_BLUE | FOREGROUND_INTENSITY: return "\x1b[1;35m";
            default: return "(attributes " + std::to_string(colour) + ")";
        }
    }
    return "(not shown)";
}
#else
// Runs tabrova-cli with its stdout and stderr on a pseudo-terminal; returns what it printed.
std::string run_cli_on_terminal(const std::vector<std::string>& args, std::vector<std::string> extra_env) {
    extra_env.insert(extra_env.begin(), "NO_COLOR");
    return testsupport::run_program_on_terminal(cli_path(), args, extra_env).out;
}
#endif

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// The usage block, as --help opens with it.
std::string usage_text() {
    const Outcome help = run_cli({"--help"});
    const std::size_t end = help.out.find("\n\n");
    return end == std::string::npos ? help.out : help.out.substr(0, end + 1);
}

const std::string SEPARATOR(55, '=');

fs::path corpus_workbook() { return testsupport::corpus_dir() / "excel-image01.xlsx"; }

TEST(Cli, VersionAndHelp) {
    const Outcome version = run_cli({"--version"});
    EXPECT_EQ(version.rc, 0);
    EXPECT_EQ(version.out, "2.0.0\n");
    EXPECT_EQ(version.err, "");

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"local-insert", "--help"}}) {
        const Outcome help = run_cli(args);
        EXPECT_EQ(help.rc, 0) << args.front();
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.out.rfind("用法 / Usage:\n", 0), 0u) << help.out;
        for (const char* cmd : {"link-export ", "link-insert ", "image-export ", "local-insert ", "tidy "}) {
            EXPECT_NE(help.out.find(std::string("tabrova-cli ") + cmd), std::string::npos) << cmd;
        }
    }
}

TEST(Cli, BadArgumentsGiveTheUsageAndExitTwo) {
    const std::string usage = usage_text();
    ASSERT_EQ(usage.rfind("用法 / Usage:\n", 0), 0u);
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{}, "tabrova-cli: 缺少子命令 / missing command"},
        {{"export-all", "a.xlsx"}, "tabrova-cli: 未知子命令 / unknown command: export-all"},
        {{"link-export", "--bogus", "x", "a.xlsx"}, "tabrova-cli: 未知选项 / unknown option: --bogus"},
        {{"link-export", "--width", "5", "a.xlsx"}, "tabrova-cli: 未知选项 / unknown option: --width"},
        {{"image-export", "-x", "a.xlsx"}, "tabrova-cli: 未知选项 / unknown option: -x"},
        {{"link-insert", "a.xlsx", "--save-path"}, "tabrova-cli: 选项缺少值 / missing value: --save-path"},
        {{"tidy", "--keep-aspect", "a.xlsx"}, "tabrova-cli: 未知选项 / unknown option: --keep-aspect"},
        {{"tidy", "--compress=1", "a.xlsx"}, "tabrova-cli: 选项不带值 / option takes no value: --compress"},
    };
    for (const auto& c : cases) {
        const Outcome o = run_cli(c.args);
        EXPECT_EQ(o.rc, 2) << c.reason;
        EXPECT_EQ(o.out, "") << c.reason;
        EXPECT_EQ(o.err, c.reason + "\n" + usage);
    }
}

TEST(Cli, UnusableSettingsGiveTheCheckMessageAndExitTwo) {
    testsupport::TempDir tmp;
    const std::string dir = tmp.str();
    const std::string book = corpus_workbook().string();
    fs::create_directories(tmp / "pics");
    const std::string pics = (tmp / "pics").string();
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"image-export", "--output-dir", dir}, "请先添加Excel文件"},
        {{"image-export", "--output-dir", dir, dir + "/缺失.xlsx"}, "文件不存在: 缺失.xlsx"},
        {{"image-export", "--output-dir", dir, "--", "-x.xlsx"}, "文件不存在: -x.xlsx"},
        {{"link-export", book}, "请选择导出目录"},
        {{"link-export", "--url-col", "1", "--output-dir", dir, book},
         "链接所在列格式无效，请输入如 A, B, AA 等列标识"},
        {{"link-export", "--naming-col=A1", "--output-dir", dir, book}, "命名列格式无效"},
        {{"link-insert", "--width", "-5", "--save-path", dir, book},
         "图片宽度和高度必须为 1~2000 之间的正整数"},
        {{"link-insert", "--url-col", "", "--save-path", dir, book}, "链接所在列格式无效"},
        {{"link-insert", book}, "请选择保存路径"},
        {{"image-export", "--image-col", "$C", "--output-dir", dir, book}, "图片所在列格式无效"},
        {{"image-export", "--format", "gif", "--output-dir", dir, book},
         "图片格式无效: gif，仅支持 png、jpg 或 original（原格式）"},
        {{"link-insert", "--placement", "floating", "--save-path", dir, book},
         "图片放置方式无效: floating，仅支持 over-cell、move-and-size、in-cell、wps-in-cell 或 note"},
        {{"local-insert", "--placement=in_cell", book}, "图片放置方式无效: in_cell，仅支持 over-cell、move-and-size、in-cell、wps-in-cell 或 note"},
        {{"link-export", "--links", "hyperlinks", "--output-dir", dir, book}, "链接来源无效: hyperlinks，仅支持 text 或 all"},
        // The 高级 part; a header's value (a secret) is never shown.
        {{"link-export", "--header", "X-Token secret-1", "--output-dir", dir, book}, "请求头格式无效，应为“名称: 值”"},
        {{"link-insert", "--header", "X-Ok: 1", "--header", "Bad Name: secret-2", "--save-path", dir, book},
         "请求头名称无效: Bad Name"},
        {{"link-export", "--header", ": secret-3", "--output-dir", dir, book}, "请求头名称无效: "},
        {{"link-export", "--referer", "ftp://shop.example/", "--output-dir", dir, book},
         "Referer 无效，应为 http(s) 链接或 auto"},
        {{"link-insert", "--proxy", "ftp://proxy:21", "--save-path", dir, book},
         "代理无效，应为代理地址（如 http://127.0.0.1:8080）或 none"},
        {{"link-export", "--proxy", "http://proxy :8080", "--output-dir", dir, book},
         "代理无效，应为代理地址（如 http://127.0.0.1:8080）或 none"},
        {{"local-insert", "--save-path", dir, book}, "请选择图片文件夹"},
        {{"local-insert", "--image-dir", dir + "/none", "--save-path", dir, book},
         "图片文件夹路径无效或不存在"},
        {{"local-insert", "--image-dir", pics, "--seq-col", "", "--save-path", dir, book},
         "序号匹配列格式无效"},
        {{"local-insert", "--image-dir", pics, "--height", "８１", book}, "请选择保存路径"},
        {{"link-insert", "--replace-link-cell", "--save-path", dir, book},
         "替换链接单元格只能与图片放置方式“嵌入单元格（Excel）”或“嵌入单元格（WPS）”一起使用"
         "（--placement in-cell 或 wps-in-cell）"},
        {{"link-insert", "--replace-link-cell", "--placement", "note", "--save-path", dir, book},
         "替换链接单元格只能与图片放置方式“嵌入单元格（Excel）”或“嵌入单元格（WPS）”一起使用"
         "（--placement in-cell 或 wps-in-cell）"},
        {{"tidy", "--save-path", dir, book}, "请至少选择一项整理操作"},
        {{"tidy", "--placement", "keep", "--save-path", dir, book}, "请至少选择一项整理操作"},
        {{"tidy", "--compress", book}, "请选择保存路径"},
        {{"tidy", "--compress", "--image-col", "3", "--save-path", dir, book}, "图片所在列格式无效"},
        {{"tidy", "--placement", "comment", "--save-path", dir, book},
         "放置方式无效: comment，仅支持 keep、over-cell、move-and-size、in-cell、wps-in-cell 或 note"},
    };
    for (const auto& c : cases) {
        const Outcome o = run_cli(c.args);
        EXPECT_EQ(o.rc, 2) << c.message;
        EXPECT_EQ(o.out, "") << c.message;
        EXPECT_EQ(o.err, c.message + "\n");
    }
}

// A whole run on a real workbook, compared line by line with what the window logs. The lines of
// the operation itself are listed in `operation_lines`; they are the embedded picture export's.
TEST(Cli, RunPrintsTheLogLinesOfTheWindow) {
    testsupport::TempDir tmp;
    const Outcome o = run_cli({"image-export", "--image-col", "", "--naming-col", "", "--output-dir",
                               xlsx_path(tmp / from_utf8("导出")), xlsx_path(corpus_workbook())});
    const std::vector<std::string> operation_lines{
        "  扫描工作表 [Sheet1]，发现 1 个图片对象...",
        "  导出: [Sheet1] E列 行9...",
        "  [成功] Sheet1: img_E9.png",
    };
    std::vector<std::string> expected{SEPARATOR, "开始处理 - Tabrova", "文件数: 1", "",
                                      ">>> 处理文件 [1/1]: excel-image01.xlsx"};
    expected.insert(expected.end(), operation_lines.begin(), operation_lines.end());
    expected.insert(expected.end(), {"", "处理完成!  成功: 1,  失败: 0", SEPARATOR});

    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(split_lines(o.out), expected);
    EXPECT_EQ(o.out.back(), '\n');
    EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << "no colours when piped";
    EXPECT_EQ(o.out.find('\r'), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(tmp / from_utf8("导出") / "img_E9.png"));
}

// Chinese and spaced names of workbooks and folders on the command line (on Windows the wide
// command line), and the log lines that name them, as UTF-8 on standard output.
TEST(Cli, ChineseFileAndFolderNames) {
    testsupport::TempDir tmp;
    const fs::path book = tmp / from_utf8("表格 文件夹") / from_utf8("商品图片.xlsx");
    fs::create_directories(book.parent_path());
    fs::copy_file(corpus_workbook(), book);
    const fs::path out = tmp / from_utf8("导出 图片");
    const Outcome o = run_cli({"image-export", "--image-col", "", "--naming-col", "", "--output-dir",
                               xlsx_path(out), xlsx_path(book)});
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(split_lines(o.out),
              (std::vector<std::string>{SEPARATOR, "开始处理 - Tabrova", "文件数: 1", "",
                                        ">>> 处理文件 [1/1]: 商品图片.xlsx",
                                        "  扫描工作表 [Sheet1]，发现 1 个图片对象...", "  导出: [Sheet1] E列 行9...",
                                        "  [成功] Sheet1: img_E9.png", "", "处理完成!  成功: 1,  失败: 0",
                                        SEPARATOR}));
    EXPECT_TRUE(fs::is_regular_file(out / "img_E9.png"));
}

#ifdef _WIN32
// A link to an HTTPS server whose certificate the Windows certificate store does not trust
// (started beside Wine by scripts/windows/test.sh): the row fails as a failed download.
TEST(Cli, UntrustedHttpsServerGivesAFailedDownload) {
    const char* url = std::getenv("TABROVA_UNTRUSTED_HTTPS_URL");
    const char* book = std::getenv("TABROVA_UNTRUSTED_HTTPS_BOOK");
    if (!url || !book) GTEST_SKIP() << "no HTTPS server beside Wine (scripts/windows/test.sh)";
    testsupport::TempDir tmp;
    const Outcome o = run_cli({"link-export", "--url-col", "B", "--naming-col", "A", "--output-dir",
                               (tmp / "out").string(), book});
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.rc, 1);
    const std::vector<std::string> lines = split_lines(o.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  [失败] Sheet1 行2: 下载失败 - " + std::string(url)),
              lines.end())
        << o.out;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "处理完成!  成功: 0,  失败: 1"), lines.end()) << o.out;
}
#endif

TEST(Cli, FailingWorkbooksAreCountedAndGiveExitOne) {
    testsupport::TempDir tmp;
    // Two files that exist and end in .xlsx but are no workbooks: each fails as a whole.
    const fs::path bad1 = tmp / from_utf8("坏1.xlsx"), bad2 = tmp / "sub" / from_utf8("坏2.xlsx");
    testsupport::write_file(bad1, "not a zip");
    testsupport::write_file(bad2, "");
    const Outcome o = run_cli({"link-insert", "--save-path", xlsx_path(tmp / "out"), xlsx_path(bad1), xlsx_path(bad2)});
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.err, "");
    const std::vector<std::string> lines = split_lines(o.out);
    ASSERT_EQ(lines.size(), 12u) << o.out;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              (std::vector<std::string>{SEPARATOR, "开始处理 - 链接图片插入表格", "文件数: 2", "",
                                        ">>> 处理文件 [1/2]: 坏1.xlsx"}));
    EXPECT_EQ(lines[5].rfind("  [错误] 坏1.xlsx: ", 0), 0u) << lines[5];
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], ">>> 处理文件 [2/2]: 坏2.xlsx");
    EXPECT_EQ(lines[8].rfind("  [错误] 坏2.xlsx: ", 0), 0u) << lines[8];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 9, lines.end()),
              (std::vector<std::string>{"", "处理完成!  成功: 0,  失败: 2", SEPARATOR}));
}

// On a terminal (a pseudo-terminal; on Windows a console) the log lines are coloured by their kind,
// unless NO_COLOR is set; see RunPrintsTheLogLinesOfTheWindow for the plain lines when piped.
TEST(Cli, ColoursOnlyOnATerminalWithoutNoColor) {
    testsupport::TempDir tmp;
    testsupport::write_file(tmp / "bad.xlsx", "not a zip");
    const std::vector<std::string> args{"image-export", "--output-dir", (tmp / "o").string(),
                                        (tmp / "bad.xlsx").string()};
#ifdef _WIN32
    const Screen coloured = run_cli_on_console(args, {});
    EXPECT_EQ(coloured.rc, 1);
    EXPECT_TRUE(coloured.mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) << "the console's escape sequences turned on";
    EXPECT_EQ(shown_colour(coloured, "处理完成!  成功: 0,  失败: 1"), "\x1b[1;35m") << coloured.text();
    EXPECT_EQ(shown_colour(coloured, "  [错误] bad.xlsx: "), "\x1b[31m") << coloured.text();
    // Info lines keep the console's colour.
    EXPECT_EQ(shown_colour(coloured, ">>> 处理文件 [1/1]: bad.xlsx"), "") << coloured.text();

    const Screen plain = run_cli_on_console(args, {"NO_COLOR=1"});
    EXPECT_EQ(plain.rc, 1);
    EXPECT_EQ(shown_colour(plain, "处理完成!  成功: 0,  失败: 1"), "") << plain.text();
    EXPECT_EQ(shown_colour(plain, "  [错误] bad.xlsx: "), "") << plain.text();
    EXPECT_EQ(plain.text().find('\x1b'), std::string::npos) << plain.text();
#else
    const std::string coloured = run_cli_on_terminal(args, {});
    EXPECT_NE(coloured.find("\x1b[1;35m处理完成!  成功: 0,  失败: 1\x1b[0m"), std::string::npos)
        << coloured;
    EXPECT_NE(coloured.find("\x1b[31m  [错误] bad.xlsx: "), std::string::npos) << coloured;
    // Info lines keep the terminal's colour.
    EXPECT_NE(coloured.find(">>> 处理文件 [1/1]: bad.xlsx"), std::string::npos);
    EXPECT_EQ(coloured.find("\x1b[1;35m>>>"), std::string::npos);

    const std::string plain = run_cli_on_terminal(args, {"NO_COLOR=1"});
    EXPECT_NE(plain.find("处理完成!  成功: 0,  失败: 1"), std::string::npos) << plain;
    EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
#endif
}

// One run whose lines carry every tag: a picture saved, one that cannot be decoded, a sheet
// without pictures, a progress line and the summary, each in its own colour on a terminal.
TEST(Cli, EachTagHasItsOwnColourOnATerminal) {
    testsupport::TempDir tmp;
    const fs::path book = testsupport::fixtures_dir() / "embedded" / "undecodable_media.xlsx";
    const std::vector<std::string> args{"image-export", "--image-col", "B", "--naming-col", "",
                                        "--output-dir", (tmp / "o").string(), book.string()};
    const struct {
        std::string text;
        std::string colour;  // "" for the terminal's own
    } lines[] = {
        {"  [成功] 图片: img_B2_1.png", "\x1b[32m"},
        {"  [失败] 图片 B列行2: 保存失败 - ", "\x1b[31m"},
        {"  [提示] 文字: 当前工作表中无图片，已跳过", "\x1b[33m"},
        {"处理完成!  成功: 1,  失败: 1", "\x1b[1;35m"},
        {"  扫描工作表 [文字]，发现 0 个图片对象...", ""},
    };
#ifdef _WIN32
    const Screen coloured = run_cli_on_console(args, {});
    for (const auto& line : lines) {
        EXPECT_EQ(shown_colour(coloured, line.text), line.colour) << line.text << "\nin\n" << coloured.text();
    }
#else
    const std::string coloured = run_cli_on_terminal(args, {});
    for (const auto& line : lines) {
        const std::size_t at = coloured.find(line.text);
        ASSERT_NE(at, std::string::npos) << line.text << "\nin\n" << coloured;
        if (line.colour.empty()) {
            EXPECT_NE(coloured.compare(at - 1, 1, "m"), 0) << line.text << "\nin\n" << coloured;
        } else {
            EXPECT_NE(coloured.find(line.colour + line.text), std::string::npos) << line.text << "\nin\n" << coloured;
        }
    }
#endif
}

}  // namespace

namespace {

// Two workbooks of the same name from two folders, inserted into one save folder: each gets its
// own output workbook, the second one numbered, and each "[完成]" line names its own.
TEST(Cli, SameStemWorkbooksIntoOneFolderKeepBothOutputs) {
    testsupport::TempDir tmp;
    for (const char* d : {"d1", "d2"}) {
        testsupport::WorkbookWriter book;
        book.sheet("Sheet").text("A1", "序号").text("B1", "图片").number("A2", 1).number("A3", 2);
        book.save(tmp / d / "book.xlsx");
    }
    testsupport::write_file(tmp / "pics" / "1.png", testsupport::picture_bytes(40, 30, Qt::red));
    testsupport::write_file(tmp / "pics" / "2.png", testsupport::picture_bytes(40, 30, Qt::blue));
    fs::create_directories(tmp / "out");
    const std::string first = xlsx_path(tmp / "out" / from_utf8("book_已插入图片.xlsx"));
    const std::string second = xlsx_path(tmp / "out" / from_utf8("book_已插入图片_1.xlsx"));
    const Outcome o = run_cli({"local-insert", "--image-dir", xlsx_path(tmp / "pics"), "--save-path",
                               xlsx_path(tmp / "out"), xlsx_path(tmp / "d1" / "book.xlsx"),
                               xlsx_path(tmp / "d2" / "book.xlsx")});
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.rc, 0) << o.out;
    std::vector<std::string> done;
    for (const std::string& line : split_lines(o.out)) {
        if (line.find("[完成]") != std::string::npos) done.push_back(line);
    }
    ASSERT_EQ(done.size(), 2u) << o.out;
    EXPECT_NE(done[0].find(first), std::string::npos) << done[0];
    EXPECT_NE(done[1].find(second), std::string::npos) << done[1];
    EXPECT_EQ(done[0].find(second), std::string::npos) << done[0];
    for (const std::string& saved : {first, second}) {
        SCOPED_TRACE(saved);
        EXPECT_EQ(xlsx::Workbook::load(saved)->worksheets().front()->pictures().size(), 2u);
        testsupport::WorkbookReaders readers;
        readers.openpyxl.sheet("Sheet").count("image", 2);
        readers.libreoffice.sheet("Sheet").count("picture", 2);
        testsupport::keep_for_second_readers(from_utf8(saved), readers);
    }
}

}  // namespace

namespace {

// On a terminal (on Windows a console), standard error shows one progress line, redrawn in place
// and ended with the run's totals; --quiet (like NO_COLOR, see above) leaves it out. The log lines
// are unchanged.
TEST(Cli, ProgressLineOnATerminalUnlessQuiet) {
    testsupport::TempDir tmp;
    const std::vector<std::string> args{"image-export", "--image-col", "", "--naming-col", "",
                                        "--output-dir", (tmp / "o").string(), corpus_workbook().string()};
    std::vector<std::string> quiet_args = args;
    quiet_args.insert(quiet_args.begin() + 1, "--quiet");
    quiet_args[7] = (tmp / "quiet").string();  // the output folder: a fresh one
#ifdef _WIN32
    // What stays on the console: the log lines, and below them one progress line, redrawn in place,
    // ending with the run's totals.
    const Screen shown = run_cli_on_console(args, {});
    EXPECT_EQ(shown.rc, 0);
    const std::vector<std::string> rows = visible_rows(shown);
    const auto row_starting = [](const std::vector<std::string>& rows, const std::string& start) {
        return std::count_if(rows.begin(), rows.end(), [&](const std::string& r) { return r.rfind(start, 0) == 0; });
    };
    EXPECT_EQ(row_starting(rows, "处理完成  文件 1  成功 1  失败 0  用时 0:"), 1) << shown.text();
    EXPECT_EQ(row_starting(rows, "文件 "), 0) << shown.text();
    EXPECT_EQ(row_starting(rows, "  [成功] Sheet1: img_E9.png"), 1) << shown.text();

    const Screen quiet = run_cli_on_console(quiet_args, {});
    EXPECT_EQ(quiet.rc, 0);
    const std::vector<std::string> quiet_rows = visible_rows(quiet);
    EXPECT_EQ(row_starting(quiet_rows, "处理完成  文件"), 0) << quiet.text();
    EXPECT_EQ(row_starting(quiet_rows, "  [成功] Sheet1: img_E9.png"), 1) << quiet.text();
#else
    const std::string shown = run_cli_on_terminal(args, {});
    EXPECT_NE(shown.find("\r\x1b[K文件 1/1"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\r\x1b[K处理完成  文件 1  成功 1  失败 0  用时 0:"), std::string::npos) << shown;
    EXPECT_NE(shown.find("  [成功] Sheet1: img_E9.png"), std::string::npos) << shown;

    const std::string quiet = run_cli_on_terminal(quiet_args, {});
    EXPECT_EQ(quiet.find("\x1b[K"), std::string::npos) << quiet;
    EXPECT_NE(quiet.find("  [成功] Sheet1: img_E9.png"), std::string::npos) << quiet;
#endif
}

}  // namespace
