// Stopping a run from the window in the middle of each mode, with the real operations: what was
// written stays (export modes), the workbook in hand is not saved (insertion modes), no temporary
// file is left, a download in flight is aborted, and the log, the box and the progress line say
// the run was stopped. Closing the window during a run asks first.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <memory>
#include <thread>

#include "operations/link/link_test_support.h"
#include "operations/common/run_control.h"
#include "shell/gui_support.h"
#include "shell/main_window.h"

using tabrova::gui::MainWindow;

namespace {

namespace fs = std::filesystem;
using excel_handler::OperationResult;
using excel_handler::ProgressCallback;
using guitest::DialogCall;
using guitest::expected;
using guitest::FakeDialogs;
using guitest::LogLine;

const bool kQtEnvironment = (guitest::install_qt_environment(), true);
const QString kSep(55, QLatin1Char('='));

QString q(const std::string& s) { return QString::fromStdString(s); }

// Wraps a progress callback: after passing on the line `at`, it holds the operation (on the
// worker thread) until the run is asked to stop, so that the stop lands exactly there.
ProgressCallback hold_at(const ProgressCallback& cb, std::string at, std::shared_ptr<std::atomic<bool>> held) {
    return [cb, at, held](const excel_handler::LogEvent& line) {
        cb(line);
        if (line.text != at) return;
        *held = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!excel_handler::run_control().stop_requested() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
}

// The operations of the window, holding at the progress line `at` of the two non-link modes.
tabrova::Operations holding_ops(const std::string& at, std::shared_ptr<std::atomic<bool>> held) {
    tabrova::Operations ops = tabrova::default_operations();
    ops.export_embedded_images = [inner = ops.export_embedded_images, at, held](
                                     const std::string& f, const excel_handler::ImageExportParams& p,
                                     const ProgressCallback& cb) { return inner(f, p, hold_at(cb, at, held)); };
    ops.insert_local_images = [inner = ops.insert_local_images, at, held](
                                  const std::string& f, const excel_handler::LocalInsertParams& p,
                                  const ProgressCallback& cb) { return inner(f, p, hold_at(cb, at, held)); };
    return ops;
}

class GuiStopTest : public ::testing::Test {
protected:
    GuiStopTest() { fs::create_directories(tmp); }

    void open_window(tabrova::Operations ops = tabrova::default_operations()) {
        window = std::make_unique<MainWindow>(std::move(ops), dialogs);
    }
    void add(const fs::path& book) {
        dialogs->file_answers.push_back({q(book.string())});
        guitest::click(*window, "addBtn");
    }
    void set_field(const char* key, const std::string& text) {
        guitest::set_field(*window, QString::fromUtf8(key), q(text));
    }
    QPushButton* start() const { return guitest::find<QPushButton>(*window, "startBtn"); }
    QTextEdit* log() const { return guitest::log_view(*window); }
    bool log_has(const QString& line) {
        for (const LogLine& l : guitest::log_lines(log())) {
            if (l.text == line) return true;
        }
        return false;
    }
    // Clicks the button (reading "停止" while the run goes on) and waits for the end.
    void stop_and_wait() {
        EXPECT_EQ(start()->text(), QStringLiteral("停止"));
        EXPECT_TRUE(start()->isEnabled());
        start()->click();
        EXPECT_EQ(start()->text(), QStringLiteral("正在停止..."));
        EXPECT_FALSE(start()->isEnabled());
        ASSERT_TRUE(guitest::wait_until([&] { return !guitest::running(*window); }, 60000));
        guitest::flush_deferred_deletes();
        EXPECT_EQ(start()->text(), QStringLiteral("开始执行"));
        EXPECT_TRUE(start()->isEnabled());
    }
    void expect_stopped_box_and_line(int success) {
        EXPECT_EQ(dialogs->boxes(),
                  (std::vector<DialogCall>{{"information", "处理已停止",
                                            QStringLiteral("处理已被用户停止。\n\n成功: %1 项\n失败: 0 项").arg(success)}}));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^已停止  文件 1  成功 %1  失败 0  用时 \\d+:\\d\\d$").arg(success))
                        .match(guitest::find<QLabel>(*window, "progressLabel")->text())
                        .hasMatch())
            << guitest::find<QLabel>(*window, "progressLabel")->text().toStdString();
        EXPECT_EQ(guitest::find<QProgressBar>(*window, "progressBar")->value(), 1000);
    }
    std::vector<LogLine> header(const QString& label, const QString& file) {
        return {expected(kSep), expected("开始处理 - " + label), expected("文件数: 1"), expected(""),
                expected(">>> 处理文件 [1/1]: " + file)};
    }
    std::vector<LogLine> stopped_tail(int success) {
        return {expected("[提示] 用户已停止处理", "warn"), expected(""),
                expected(QStringLiteral("处理已停止!  成功: %1,  失败: 0").arg(success), "complete"), expected(kSep)};
    }
    // What the temporary folder holds: the temporary folder of the operation at work, or nothing.
    std::size_t names_in_tmp() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()));
    }
    static std::vector<LogLine> join(std::vector<LogLine> a, const std::vector<LogLine>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    testsupport::TempDir dir;
    fs::path tmp = dir / "tmp";
    // The insertion modes' temporary folders are made here (TMPDIR; TMP and TEMP on Windows), so
    // that a leftover shows.
    linktest::ScopedTmpdir scoped_tmp{tmp};
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    std::unique_ptr<MainWindow> window;
};

TEST_F(GuiStopTest, LinkExportStopAbortsTheDownloadInFlightAndKeepsTheFilesWritten) {
    linktest::PictureServer server;
    const fs::path book = linktest::hanging_workbook(dir.path(), server);
    open_window();
    add(book);
    set_field("output_dir", (dir / "out").string());
    guitest::click(*window, "clearLogBtn");
    start()->click();
    const QString hang_line = q("  下载: [S] 行2 - " + server.url("/hang") + "...");
    ASSERT_TRUE(guitest::wait_until([&] { return log_has(hang_line) && server.request_count("/hang") == 1; }));

    stop_and_wait();
    // Had the download been waited out (30 s), row 2 would have failed with "下载失败".
    EXPECT_EQ(guitest::log_lines(log()),
              join(join(header("链接转图片导出", "links.xlsx"),
                        {expected(q("  下载: [S] 行1 - " + server.url("/alpha.png") + "...")), expected(hang_line),
                         expected("  [成功] S 行1: a.png", "success")}),
                   stopped_tail(1)));
    EXPECT_EQ(linktest::names_in(dir / "out"), std::vector<std::string>{"a.png"});
    expect_stopped_box_and_line(1);
    EXPECT_FALSE(guitest::find<QPushButton>(*window, "failuresBtn")->isVisible());
}

TEST_F(GuiStopTest, LinkInsertionStopSavesNothingAndLeavesNoTemporaryFiles) {
    linktest::PictureServer server;
    const fs::path book = linktest::hanging_workbook(dir.path(), server);
    open_window();
    add(book);
    guitest::choose_mode(*window, tabrova::Mode::link_insert);
    set_field("save_path", (dir / "saved.xlsx").string());
    guitest::click(*window, "clearLogBtn");
    start()->click();
    const QString hang_line = q("  下载并插入: [S] 行2 - " + server.url("/hang") + "...");
    ASSERT_TRUE(guitest::wait_until([&] { return log_has(hang_line) && server.request_count("/hang") == 1; }));
    EXPECT_EQ(names_in_tmp(), 1u);  // the operation's temporary folder, while it works

    stop_and_wait();
    EXPECT_EQ(guitest::log_lines(log()),
              join(join(header("链接图片插入表格", "links.xlsx"),
                        {expected(q("  下载并插入: [S] 行1 - " + server.url("/alpha.png") + "...")), expected(hang_line),
                         expected("  [提示] 处理已停止，本工作簿未保存", "warn")}),
                   stopped_tail(0)));
    EXPECT_FALSE(fs::exists(dir / "saved.xlsx"));
    EXPECT_TRUE(fs::is_empty(tmp));
    expect_stopped_box_and_line(0);
}

TEST_F(GuiStopTest, EmbeddedExportStopKeepsThePicturesDoneUpToTheOneInHand) {
    const fs::path book = dir / "pictures.xlsx";
    {
        testsupport::WorkbookWriter writer;
        auto& sheet = writer.sheet("S");
        for (int r = 1; r <= 5; ++r) sheet.picture("B" + std::to_string(r), linktest::picture_bytes("blue.png"));
        writer.save(book);
    }
    auto held = std::make_shared<std::atomic<bool>>(false);
    open_window(holding_ops("导出: [S] B列 行3...", held));
    add(book);
    guitest::choose_mode(*window, tabrova::Mode::image_export);
    set_field("image_col", "B");
    set_field("naming_col", "");
    set_field("output_dir", (dir / "out").string());
    guitest::click(*window, "clearLogBtn");
    start()->click();
    ASSERT_TRUE(guitest::wait_until([&] { return held->load(); }));

    stop_and_wait();
    EXPECT_EQ(guitest::log_lines(log()),
              join(join(header("Tabrova", "pictures.xlsx"),
                        {expected("  扫描工作表 [S]，发现 5 个图片对象..."), expected("  导出: [S] B列 行1..."),
                         expected("  导出: [S] B列 行2..."), expected("  导出: [S] B列 行3..."),
                         expected("  [成功] S: img_B1.png", "success"), expected("  [成功] S: img_B2.png", "success"),
                         expected("  [成功] S: img_B3.png", "success")}),
                   stopped_tail(3)));
    EXPECT_EQ(linktest::names_in(dir / "out"), (std::vector<std::string>{"img_B1.png", "img_B2.png", "img_B3.png"}));
    expect_stopped_box_and_line(3);
}

TEST_F(GuiStopTest, LocalInsertionStopSavesNothingAndLeavesNoTemporaryFiles) {
    const fs::path book = dir / "seq.xlsx";
    {
        testsupport::WorkbookWriter writer;
        auto& sheet = writer.sheet("S");
        for (int r = 1; r <= 5; ++r) sheet.number("A" + std::to_string(r), r);
        writer.save(book);
    }
    fs::create_directories(dir / "pics");
    for (int i = 1; i <= 5; ++i) {
        fs::copy_file(linktest::fixture("pictures/blue.png"), dir / "pics" / (std::to_string(i) + ".png"));
    }
    auto held = std::make_shared<std::atomic<bool>>(false);
    open_window(holding_ops("插入: [S] 行3 - 3.png", held));
    add(book);
    guitest::choose_mode(*window, tabrova::Mode::local_insert);
    set_field("image_dir", (dir / "pics").string());
    set_field("save_path", (dir / "saved.xlsx").string());
    guitest::click(*window, "clearLogBtn");
    start()->click();
    ASSERT_TRUE(guitest::wait_until([&] { return held->load(); }));
    EXPECT_EQ(names_in_tmp(), 1u);  // the operation's temporary folder, while it works

    stop_and_wait();
    EXPECT_EQ(guitest::log_lines(log()),
              join(join(header("本地图片插入表格", "seq.xlsx"),
                        {expected("  插入: [S] 行1 - 1.png"), expected("  插入: [S] 行2 - 2.png"),
                         expected("  插入: [S] 行3 - 3.png"), expected("  [提示] 处理已停止，本工作簿未保存", "warn")}),
                   stopped_tail(0)));
    EXPECT_FALSE(fs::exists(dir / "saved.xlsx"));
    EXPECT_TRUE(fs::is_empty(tmp));
    expect_stopped_box_and_line(0);
}

TEST_F(GuiStopTest, ClosingTheWindowDuringARunAsksThenStops) {
    linktest::PictureServer server;
    const fs::path book = linktest::hanging_workbook(dir.path(), server);
    open_window();
    add(book);
    guitest::choose_mode(*window, tabrova::Mode::link_insert);
    set_field("save_path", (dir / "saved.xlsx").string());
    window->show();
    start()->click();
    ASSERT_TRUE(guitest::wait_until([&] { return server.request_count("/hang") == 1; }));
    EXPECT_EQ(names_in_tmp(), 1u);  // the operation's temporary folder, while it works

    const DialogCall asked{"question", "确认退出", "正在处理中，是否停止处理并退出？"};
    dialogs->question_answers = {false};
    EXPECT_FALSE(window->close());  // "no": the run goes on
    EXPECT_TRUE(guitest::running(*window));
    EXPECT_EQ(start()->text(), QStringLiteral("停止"));  // not asked to stop
    EXPECT_EQ(names_in_tmp(), 1u);

    dialogs->question_answers = {true};
    EXPECT_TRUE(window->close());  // "yes": stopped, and the worker has ended
    // The operation has ended unsaved and removed its temporary folder before the close returned.
    EXPECT_FALSE(fs::exists(dir / "saved.xlsx"));
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_EQ(dialogs->calls.back(), asked);
    EXPECT_EQ(dialogs->calls[dialogs->calls.size() - 2], asked);
    guitest::flush_deferred_deletes();
    EXPECT_TRUE(dialogs->boxes().empty());  // no summary box after the window closed
    window.reset();
    EXPECT_FALSE(fs::exists(dir / "saved.xlsx"));
    EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace
