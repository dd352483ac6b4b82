// tabrova-cli in long runs, started with QProcess: Ctrl+C in the middle of a link run (SIGINT; on
// Windows the Ctrl+C event of the program's own console),
// --retries against a server that fails a link first, --failures read back, and the values the
// new options refuse. Standard output holds exactly the log lines; standard error stays empty
// when it is no terminal.
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "operations/link/link_test_support.h"
#include "support/sheet_workbook.h"
#include "support/process.h"  // on Windows with <windows.h>, after the winsock headers

namespace {

namespace fs = std::filesystem;

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "cli_long_run_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

QString q(const std::string& s) { return QString::fromStdString(s); }
QString u(const fs::path& p) { return q(xlsx::path_to_utf8(p)); }

// The rows of a CSV file of plain fields (no quotes, commas or line breaks inside a field), a byte
// order mark and CR LF line ends allowed: as the second readers' csv module reads such a file.
std::vector<std::vector<std::string>> csv_rows(const fs::path& file) {
    std::string text = testsupport::read_file(file);
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    std::vector<std::vector<std::string>> rows;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> row;
        for (std::size_t p = 0, q; p <= line.size(); p = q + 1) {
            q = line.find(',', p);
            if (q == std::string::npos) q = line.size();
            row.push_back(line.substr(p, q - p));
        }
        rows.push_back(row);
        start = end + 1;
    }
    return rows;
}

template <class F>
bool wait_for(F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct CliRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// How tabrova-cli is started: as from a pipe, or (for Ctrl+C) as from a terminal of its own. On
// Windows that is a console of its own, hidden; standard output and error are pipes still.
enum class Start { piped, own_terminal };

class Cli {
public:
    explicit Cli(const QStringList& args, const fs::path& tmpdir = {}, Start how = Start::piped) {
        app();
#ifdef _WIN32
        if (how == Start::own_terminal) {
            process_.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) {
                a->flags = (a->flags & ~DWORD(CREATE_NO_WINDOW)) | CREATE_NEW_CONSOLE;
                a->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
                a->startupInfo->wShowWindow = SW_HIDE;
            });
        }
#endif
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NO_COLOR", "1");
        if (!tmpdir.empty()) {
            env.insert("TMPDIR", q(tmpdir.string()));
            env.insert("TMP", q(tmpdir.string()));
            env.insert("TEMP", q(tmpdir.string()));
        }
        process_.setProcessEnvironment(env);
        process_.start(q((linktest::bin_dir() / "tabrova-cli").string()), args);
        process_.closeWriteChannel();
        EXPECT_TRUE(process_.waitForStarted());
    }
    // Reads standard output until it holds `text` (false after a minute without it).
    bool wait_for_output(const std::string& text) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (out_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until || process_.state() == QProcess::NotRunning) return false;
            process_.waitForReadyRead(100);
            out_ += process_.readAllStandardOutput().toStdString();
        }
        return true;
    }
    qint64 pid() const { return process_.processId(); }
    // Ends the program at once (SIGKILL; on Windows TerminateProcess), and waits until it has.
    void kill() {
        process_.kill();
        ended_ = process_.waitForFinished(60000);
        EXPECT_TRUE(ended_);
    }
    // Whether the program ends within `ms` milliseconds.
    bool ends_within(int ms) {
        ended_ = process_.waitForFinished(ms);
        return ended_;
    }
    CliRun finish() {
        EXPECT_TRUE(ended_ || process_.waitForFinished(120000));
        CliRun r;
        r.exit_code = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
        r.out = out_ + process_.readAllStandardOutput().toStdString();
        r.err = process_.readAllStandardError().toStdString();
        return r;
    }

private:
    QProcess process_;
    std::string out_;
    bool ended_ = false;
};

CliRun run_cli(const QStringList& args) { return Cli(args).finish(); }

const std::string kSep(55, '=');

TEST(CliStop, CtrlCDuringLinkExportAbortsTheDownloadKeepsTheFilesAndExitsWith130) {
    linktest::PictureServer server;
    testsupport::TempDir dir;
    const fs::path book = linktest::hanging_workbook(dir.path(), server);
    Cli cli({"link-export", "--output-dir", q((dir / "out").string()), q(book.string())}, {}, Start::own_terminal);
    const std::string hang_line = "  下载: [S] 行2 - " + server.url("/hang") + "...\n";
    ASSERT_TRUE(cli.wait_for_output(hang_line));
    ASSERT_TRUE(wait_for([&] { return server.request_count("/hang") == 1; }));
    ASSERT_TRUE(testsupport::press_ctrl_c(static_cast<unsigned long>(cli.pid())));
    const CliRun r = cli.finish();

    EXPECT_EQ(r.exit_code, 130);
    EXPECT_EQ(r.out, kSep + "\n开始处理 - 链接转图片导出\n文件数: 1\n\n>>> 处理文件 [1/1]: links.xlsx\n"
                     "  下载: [S] 行1 - " + server.url("/alpha.png") + "...\n" + hang_line +
                     "  [成功] S 行1: a.png\n[提示] 用户已停止处理\n\n处理已停止!  成功: 1,  失败: 0\n" + kSep + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(linktest::names_in(dir / "out"), std::vector<std::string>{"a.png"});
}

TEST(CliStop, CtrlCDuringLinkInsertionSavesNothingAndLeavesNoTemporaryFiles) {
    linktest::PictureServer server;
    testsupport::TempDir dir;
    const fs::path book = linktest::hanging_workbook(dir.path(), server);
    const fs::path tmp = dir / "tmp";
    fs::create_directories(tmp);
    Cli cli({"link-insert", "--save-path", q((dir / "saved.xlsx").string()), q(book.string())}, tmp,
            Start::own_terminal);
    const std::string hang_line = "  下载并插入: [S] 行2 - " + server.url("/hang") + "...\n";
    ASSERT_TRUE(cli.wait_for_output(hang_line));
    ASSERT_TRUE(wait_for([&] { return server.request_count("/hang") == 1; }));
    // The file of the save, which takes the pictures as they are placed, is there during the run
    // without its name: on Linux without any, on Windows at a hidden one, its deletion pending.
    const fs::path save_file = xlsx::temporary_save_path((dir / "saved.xlsx").string());
    EXPECT_FALSE(fs::exists(save_file));
#ifdef _WIN32
    EXPECT_EQ(testsupport::pending_files(dir.path()).size(), 1u);
#else
    EXPECT_EQ(testsupport::unnamed_files_held(std::to_string(cli.pid()), dir.path()).size(), 1u);
#endif
    ASSERT_TRUE(testsupport::press_ctrl_c(static_cast<unsigned long>(cli.pid())));
    const CliRun r = cli.finish();

    EXPECT_EQ(r.exit_code, 130);
    EXPECT_EQ(r.out, kSep + "\n开始处理 - 链接图片插入表格\n文件数: 1\n\n>>> 处理文件 [1/1]: links.xlsx\n"
                     "  下载并插入: [S] 行1 - " + server.url("/alpha.png") + "...\n" + hang_line +
                     "  [提示] 处理已停止，本工作簿未保存\n"
                     "[提示] 用户已停止处理\n\n处理已停止!  成功: 0,  失败: 0\n" + kSep + "\n");
    EXPECT_FALSE(fs::exists(dir / "saved.xlsx"));
    EXPECT_FALSE(fs::exists(save_file));
    EXPECT_TRUE(fs::is_empty(tmp));
}

// Killed (SIGKILL; on Windows TerminateProcess) while a link insertion waits for its second
// picture, the first placed in the file of the save already, the program leaves nothing beside
// the target: that file goes with the process. The target stays as it was: missing, or the
// workbook itself when the insertion saves over it.
TEST(CliStop, AKilledLinkInsertionLeavesNothingBesideTheTarget) {
    for (const bool over_itself : {false, true}) {
        SCOPED_TRACE(over_itself ? "saved over the workbook itself" : "saved to a new file");
        linktest::PictureServer server;
        testsupport::TempDir dir;
        const fs::path book = linktest::hanging_workbook(dir.path(), server);
        const std::string before = testsupport::read_file(book);
        const fs::path tmp = dir / "tmp";
        fs::create_directories(tmp);
        const fs::path target = over_itself ? book : dir / "saved.xlsx";
        Cli cli({"link-insert", "--save-path", u(target), u(book)}, tmp);
        ASSERT_TRUE(cli.wait_for_output("  下载并插入: [S] 行2 - " + server.url("/hang") + "...\n"));
        ASSERT_TRUE(wait_for([&] { return server.request_count("/hang") == 1; }));
#ifdef _WIN32
        EXPECT_EQ(testsupport::pending_files(dir.path()).size(), 1u);
#else
        EXPECT_EQ(testsupport::unnamed_files_held(std::to_string(cli.pid()), dir.path()).size(), 1u);
#endif
        cli.kill();
        EXPECT_EQ(linktest::names_in(dir.path()), (std::vector<std::string>{"links.xlsx", "tmp"}));
        EXPECT_EQ(testsupport::read_file(book), before);
    }
}

#ifndef _WIN32
// Ctrl+C while a link waits for its next try (the server asked for a minute) ends the run at
// once, without that try: one download at a time, and sixteen fetched ahead.
TEST(CliStop, SigintDuringARetryPauseEndsTheRunAtOnce) {
    for (const char* jobs : {"1", "16"}) {
        SCOPED_TRACE(jobs);
        linktest::PictureServer server;
        server.on("/busy", [](const httplib::Request&, httplib::Response& res) {
            res.status = 503;
            res.set_header("Retry-After", "60");
            res.set_content("busy", "text/plain");
        });
        testsupport::TempDir dir;
        const fs::path book = dir / "links.xlsx";
        testsupport::write_rows_workbook(book, {{"a", server.url("/alpha.png")}, {"b", server.url("/busy")},
                                                {"c", server.url("/blue.png")}});
        Cli cli({"link-export", "--retries", "2", "--jobs", jobs, "--output-dir", q((dir / "out").string()),
                 q(book.string())});
        // Row 2 is in hand and its 503 has gone out: the link now waits a minute for its next try.
        ASSERT_TRUE(cli.wait_for_output("  下载: [S] 行2 - " + server.url("/busy") + "...\n"));
        ASSERT_TRUE(wait_for([&] { return server.answer_count("/busy") == 1; }));
        ::kill(static_cast<pid_t>(cli.pid()), SIGINT);
        EXPECT_TRUE(cli.ends_within(30000));  // well within the minute
        const CliRun r = cli.finish();

        EXPECT_EQ(r.exit_code, 130);
        EXPECT_EQ(server.request_count("/busy"), 1u);
        EXPECT_EQ(r.out, kSep + "\n开始处理 - 链接转图片导出\n文件数: 1\n\n>>> 处理文件 [1/1]: links.xlsx\n"
                         "  下载: [S] 行1 - " + server.url("/alpha.png") + "...\n"
                         "  下载: [S] 行2 - " + server.url("/busy") + "...\n"
                         "  [成功] S 行1: a.png\n[提示] 用户已停止处理\n\n处理已停止!  成功: 1,  失败: 0\n" + kSep + "\n");
        EXPECT_EQ(linktest::names_in(dir / "out"), std::vector<std::string>{"a.png"});
    }
}
#endif

TEST(CliRetries, AFlakyLinkIsRetriedAndTheFailuresAreWrittenAsCsv) {
    linktest::PictureServer server;
    auto count = std::make_shared<std::atomic<int>>(0);
    server.on("/flaky", [count](const httplib::Request&, httplib::Response& res) {
        if (count->fetch_add(1) == 0) {
            res.status = 503;
            res.set_content("busy", "text/plain");
            return;
        }
        res.status = 200;
        res.set_content(linktest::picture_bytes("blue.png"), "image/png");
    });
    testsupport::TempDir dir;
    const fs::path book = dir / xlsx::path_from_utf8("订单.xlsx");
    testsupport::WorkbookWriter writer;
    writer.sheet("商品").text("A1", "f").text("B1", server.url("/flaky")).text("A2", "m").text("B2", server.url("/missing"));
    writer.save(book);
    const fs::path csv = dir / xlsx::path_from_utf8("失败.csv");
    const CliRun r = run_cli({"link-export", "--retries", "2", "--failures", u(csv), "--output-dir",
                              q((dir / "out").string()), u(book)});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, kSep + "\n开始处理 - 链接转图片导出\n文件数: 1\n\n>>> 处理文件 [1/1]: 订单.xlsx\n"
                     "  下载: [商品] 行1 - " + server.url("/flaky") + "...\n"
                     "  下载: [商品] 行2 - " + server.url("/missing") + "...\n"
                     "  [成功] 商品 行1: f.png（重试 1 次）\n"
                     "  [失败] 商品 行2: 下载失败 - " + server.url("/missing") + "\n"
                     "\n处理完成!  成功: 1,  失败: 1\n" + kSep + "\n");
    EXPECT_EQ(r.err, "");  // not a terminal: no progress line
    EXPECT_EQ(server.request_count("/flaky"), 2u);
    EXPECT_EQ(server.request_count("/missing"), 1u);
    const std::vector<std::vector<std::string>> rows{
        {"工作簿", "工作表", "行", "链接或图片文件", "原因"},
        {xlsx::path_to_utf8(book), "商品", "2", server.url("/missing"), "下载失败 - " + server.url("/missing")}};
    EXPECT_EQ(csv_rows(csv), rows);
    testsupport::keep_for_second_readers(csv, testsupport::CsvExpectation{rows});
}

TEST(CliRetries, WithoutRetriesEveryLineIsAsBefore) {
    linktest::PictureServer server;
    server.serve("/busy", 503, "busy", "text/plain");
    testsupport::TempDir dir;
    const fs::path book = dir / "b.xlsx";
    testsupport::WorkbookWriter writer;
    writer.sheet("S").text("A1", "f").text("B1", server.url("/busy"));
    writer.save(book);
    const CliRun r = run_cli({"link-insert", "--save-path", q((dir / "o.xlsx").string()), "--quiet", q(book.string())});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, kSep + "\n开始处理 - 链接图片插入表格\n文件数: 1\n\n>>> 处理文件 [1/1]: b.xlsx\n"
                     "  下载并插入: [S] 行1 - " + server.url("/busy") + "...\n  保存Excel文件...\n  [失败] S 行1: 下载失败\n"
                     "  [完成] 文件已保存: " + (dir / "o.xlsx").string() + "\n\n处理完成!  成功: 0,  失败: 1\n" + kSep + "\n");
    EXPECT_EQ(server.request_count("/busy"), 1u);
}

struct Refused {
    const char* name;
    QStringList args;
    const char* shown;   // the whole of standard error, or its reason line before the usage text
    bool usage;
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class CliLongRunRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(CliLongRunRefused, PrintsTheReasonAndExitsWithTwo) {
    const Refused& c = GetParam();
    testsupport::TempDir dir;
    const std::string usage_err = run_cli({}).err;
    const std::string usage = usage_err.substr(usage_err.find('\n') + 1);
    testsupport::write_file(dir / "a.xlsx", "checked, never read");
    const bool insertion = c.args.front().endsWith(QStringLiteral("-insert"));
    const CliRun r = run_cli(QStringList(c.args) << (insertion ? "--save-path" : "--output-dir")
                                                 << q((dir / "o").string()) << q((dir / "a.xlsx").string()));
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.usage ? std::string("tabrova-cli: ") + c.shown + "\n" + usage : std::string(c.shown) + "\n");
    EXPECT_FALSE(fs::exists(dir / "o"));
}

#define RETRIES_REASON "失败重试次数必须为 0~10 之间的整数"
INSTANTIATE_TEST_SUITE_P(
    Values, CliLongRunRefused,
    ::testing::Values(Refused{"eleven", {"link-export", "--retries", "11"}, RETRIES_REASON, false},
                      Refused{"negative", {"link-insert", "--retries=-1"}, RETRIES_REASON, false},
                      Refused{"word", {"link-export", "--retries", "twice"}, RETRIES_REASON, false},
                      Refused{"not_a_link_mode", {"image-export", "--retries", "2"},
                              "未知选项 / unknown option: --retries", true},
                      Refused{"quiet_takes_no_value", {"image-export", "--quiet=1"},
                              "选项不带值 / option takes no value: --quiet", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
