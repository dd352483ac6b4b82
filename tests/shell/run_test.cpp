// The Start flow, the worker thread with injected operations, completion and its message boxes.
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "gui_support.h"
#include "shell/main_window.h"
#include "support/test_support.h"
#include "support/workbook_writer.h"
#include "xlsx/paths.h"

using tabrova::gui::MainWindow;
using tabrova::gui::ProcessWorker;

using guitest::DialogCall;
using guitest::expected;
using guitest::FakeDialogs;
using guitest::find;
using tabrova::Mode;
using guitest::log_lines;
using guitest::LogLine;
using excel_handler::OperationResult;
using excel_handler::ProgressCallback;

namespace {

// Every run logs this line first and last, and the tests compare whole lines, so its length of 55
// matters as much as its character.
const QString kSeparator = QString(55, QLatin1Char('='));

// A one-shot gate an operation can wait on while the test looks at the window.
class Gate {
public:
    // The flag changes under the mutex, so a waiter that has just found it false cannot go to
    // sleep after missing the notification. Nothing resets it: once open, later waits return at
    // once.
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_);
        // The predicate covers an open() that came before the wait, and a wakeup without any
        // notification.
        cv_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// What the injected operations were called with (they run on the worker thread).
struct Calls {
    // Guards lines: operations append on the worker thread while the test reads on its own.
    std::mutex m;
    std::vector<std::string> lines;
    void add(std::string s) {
        std::lock_guard lock(m);
        lines.push_back(std::move(s));
    }
    // The copy is made under the lock, so the caller can compare it without holding the mutex.
    std::vector<std::string> get() {
        std::lock_guard lock(m);
        return lines;
    }
};

// Keeps "no column" apart from column index 0: an empty optional gives "absent", while a set one
// holding 0 gives "0".
std::string opt(std::optional<int> v) { return v ? std::to_string(*v) : "absent"; }

// Fixture for tests that drive a real window through its named widgets. The test scripts the
// answers of the fake dialogs, clicks Start, waits until the run is over, then reads the log, the
// recorded boxes and the recorded calls.
class RunTest : public ::testing::Test {
protected:
    // No window is built here, because it takes its operations at construction and each test has
    // to fill those in first.
    void SetUp() override {
        dialogs = std::make_shared<FakeDialogs>();
        calls = std::make_shared<Calls>();
    }
    // The operations come in by value, so a test that changes its own copy afterwards does not
    // affect this window and needs a new one.
    void make_window(tabrova::Operations ops) {
        window = std::make_unique<MainWindow>(std::move(ops), dialogs);
    }
    // Workbooks that exist on disk (the operations are injected, so the bytes do not matter).
    QString workbook(const std::string& rel) {
        const auto path = at(rel);
        testsupport::write_file(path, "not read by the injected operations");
        return text(path);
    }
    // A path under the folder from its UTF-8 text, and a path as the UTF-8 text the forms carry (a
    // narrow path on Windows is in the ANSI code page).
    testsupport::fs::path at(const std::string& rel) const {
        // make_preferred() gives the platform's own separators, so "out/x.xlsx" is written with
        // backslashes on Windows and the expected strings can be compared character by character.
        return (tmp.path() / xlsx::path_from_utf8(rel)).make_preferred();
    }
    static std::string utf8(const testsupport::fs::path& p) { return xlsx::path_to_utf8(p); }
    static QString text(const testsupport::fs::path& p) { return QString::fromStdString(utf8(p)); }
    static std::string file_name(const std::string& path) { return utf8(xlsx::path_from_utf8(path).filename()); }
    // The answer has to be queued before the click, since the click is what asks the dialogs for
    // files.
    void add(const QStringList& paths) {
        dialogs->file_answers.push_back(paths);
        guitest::click(*window, "addBtn");
    }
    void set_field(const QString& key, const QString& text) { guitest::set_field(*window, key, text); }
    QPushButton* start() const { return find<QPushButton>(*window, "startBtn"); }
    QTextEdit* log() const { return guitest::log_view(*window); }
    void clear_log() { guitest::click(*window, "clearLogBtn"); }
    void choose_mode(Mode mode) { guitest::choose_mode(*window, mode); }
    void wait_for_idle() {
        // ASSERT_TRUE in a helper returns from the helper only: after a timeout the test is marked
        // failed, but the caller still goes on to its own checks.
        ASSERT_TRUE(guitest::wait_until([this] { return !guitest::running(*window); }));
        // Lines and totals come in order, so nothing more is pending after completion.
        guitest::flush_deferred_deletes();
    }

    // Members are destroyed in reverse order, so the window goes first and the folder last; the
    // files stay on disk as long as the window exists.
    testsupport::TempDir tmp;
    // Shared with the window, so the test can set answers and read calls while the window uses the
    // same object, also after the window has been replaced.
    std::shared_ptr<FakeDialogs> dialogs;
    std::shared_ptr<Calls> calls;
    std::unique_ptr<MainWindow> window;
};

TEST_F(RunTest, UnusableSettingsShowOnlyTheWarningBox) {
    // Atomic because a started operation would count on the worker thread.
    std::atomic<int> called{0};
    tabrova::Operations ops;
    // The generic parameter pack fits whatever signature the operation has, so one body serves for
    // all three.
    ops.export_link_images = [&](auto&&...) { ++called; return OperationResult{}; };
    ops.insert_link_images = [&](auto&&...) { ++called; return OperationResult{}; };
    ops.insert_local_images = [&](auto&&...) { ++called; return OperationResult{}; };
    make_window(ops);
    const QString book = workbook("a.xlsx");

    struct Case {
        Mode mode;
        bool with_file;
        std::vector<std::pair<QString, QString>> fields;
        QString message;
    };
    // Each row leaves one thing unusable. "1" is no column letter, and the last row gives an
    // existing file where a folder is needed, which brings the "invalid or missing" text and not
    // the "please choose" one.
    const std::vector<Case> cases{
        {Mode::link_export, false, {{"output_dir", "/tmp/out"}}, "请先添加Excel文件"},
        {Mode::link_export, true, {{"url_col", "1"}, {"output_dir", "/tmp/out"}}, "链接所在列格式无效，请输入如 A, B, AA 等列标识"},
        // The spin box takes no number outside its range; cleared, it gives the empty text.
        {Mode::link_insert, true, {{"width", ""}, {"save_path", "/tmp/out"}}, "图片宽度和高度必须为 1~2000 之间的正整数"},
        {Mode::local_insert, true, {}, "请选择图片文件夹"},
        {Mode::local_insert, true, {{"image_dir", book}}, "图片文件夹路径无效或不存在"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        guitest::click(*window, "clearBtn");
        clear_log();
        dialogs->calls.clear();
        if (c.with_file) add({book});
        // Adding a workbook logs a line of its own, so the log is cleared again here; otherwise
        // the check for an empty log below would fail.
        clear_log();
        choose_mode(c.mode);
        for (const auto& [key, value] : c.fields) set_field(key, value);

        start()->click();
        guitest::flush_deferred_deletes();
        EXPECT_EQ(dialogs->boxes(), (std::vector<DialogCall>{{"warning", "参数错误", c.message}}));
        EXPECT_TRUE(log_lines(log()).empty());
        EXPECT_FALSE(guitest::running(*window));
        EXPECT_TRUE(start()->isEnabled());
        EXPECT_EQ(start()->text(), QStringLiteral("开始执行"));
    }
    // Checked once after all rows: a refused Start must not reach an operation in any mode.
    EXPECT_EQ(called.load(), 0);
}

TEST_F(RunTest, RunLogsHeaderProgressResultsErrorsAndSummary) {
    // A lambda cannot capture a member by its plain name, so this local copy of the pointer lets
    // the operation share ownership of the record without holding the fixture.
    auto rec = calls;
    tabrova::Operations ops;
    ops.export_link_images = [rec](const std::string& path, const excel_handler::LinkExportParams& p,
                                   const ProgressCallback& cb) -> OperationResult {
        // The binding has to name every field, so a field added to the parameters stops this from
        // compiling until the test is looked at again.
        const auto& [url_col, out, fmt, naming, jobs, retries, links, request] = p;
        const std::string name = testsupport::fs::path(path).filename().string();
        rec->add(name + " url_col=" + std::to_string(url_col) + " out=" + out + " fmt=" + fmt +
                 " naming=" + opt(naming) + " retries=" + std::to_string(retries));
        // The three workbooks take three paths: mixed results, an exception, and plain success.
        // The totals add up to 2 + 1 = 3 successes and 1 + 1 = 2 failures, the second failure
        // being the exception.
        if (name == "a.xlsx") {
            cb({"正在下载 第2行", excel_handler::LogTag::info});
            cb({"下载失败 第3行", excel_handler::LogTag::warn});
            return {.success = 2,
                    .fail = 1,
                    .messages = {"[成功] 第2行 -> 2.png", "[失败] 第3行: 超时", "[提示] 第4行 不是链接",
                                 "[完成] 已导出到 out"}};
        }
        if (name == "b.xlsx") {
            cb({"开始", excel_handler::LogTag::info});
            // The run turns this into one fail line with the workbook's name, counts one failure
            // and goes on with c.xlsx.
            throw excel_handler::OperationError("无法打开工作簿");
        }
        // The run puts two spaces before each progress line and keeps the two already there, so
        // four are expected in the log, with the style "custom".
        cb({"  缩进的进度", excel_handler::LogTag::info});
        // The style follows the leading bracket: "[失败]" later in the text does not turn a success
        // line into a failure. A returned "[错误]" is plain info and adds nothing to the failures,
        // unlike the thrown error above.
        return {.success = 1,
                .fail = 0,
                .messages = {"[成功] 含 [失败] 字样", "[警告] 命名列为空", "[错误] 只是信息"}};
    };
    make_window(ops);
    const QString a = workbook("in/a.xlsx"), b = workbook("in/b.xlsx"), c = workbook("other/c.xlsx");
    add({a, b, c});
    clear_log();
    const QString out = text(at("导出"));
    // The spaces around the path must be gone when the operation gets it; the expected arguments
    // below use the bare path.
    set_field("output_dir", QStringLiteral("  ") + out + QStringLiteral(" "));

    start()->click();
    wait_for_idle();

    const std::vector<LogLine> want{
        expected(kSeparator),
        expected("开始处理 - 链接转图片导出"),
        expected("文件数: 3"),
        expected(""),
        expected(">>> 处理文件 [1/3]: a.xlsx"),
        expected("  正在下载 第2行"),
        expected("  下载失败 第3行", "warn"),
        expected("  [成功] 第2行 -> 2.png", "success"),
        expected("  [失败] 第3行: 超时", "fail"),
        expected("  [提示] 第4行 不是链接", "warn"),
        expected("  [完成] 已导出到 out", "complete"),
        expected(""),
        expected(">>> 处理文件 [2/3]: b.xlsx"),
        expected("  开始"),
        expected("  [错误] b.xlsx: 无法打开工作簿", "fail"),
        expected(""),
        expected(">>> 处理文件 [3/3]: c.xlsx"),
        expected("    缩进的进度", "custom"),
        expected("  [成功] 含 [失败] 字样", "success"),
        expected("  [警告] 命名列为空", "warn"),
        expected("  [错误] 只是信息", "info"),
        expected(""),
        expected("处理完成!  成功: 3,  失败: 2", "complete"),
        expected(kSeparator),
    };
    EXPECT_EQ(log_lines(log()), want);

    // The form's "失败重试次数" starts at 2.
    const std::string args = " url_col=1 out=" + out.toStdString() + " fmt=png naming=0 retries=2";
    // Columns arrive counted from zero, so the untouched form gives 1 for column B and 0 for
    // column A. All three workbooks get the same output folder.
    EXPECT_EQ(calls->get(), (std::vector<std::string>{"a.xlsx" + args, "b.xlsx" + args, "c.xlsx" + args}));
    // Successes and failures together give the warning box, with both counts.
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<DialogCall>{{"warning", "处理完成",
                                        "处理完成，部分操作失败:\n\n成功: 3 项\n失败: 2 项\n\n详情请查看日志"}}));
    EXPECT_FALSE(guitest::running(*window));
    EXPECT_TRUE(start()->isEnabled());
    EXPECT_EQ(start()->text(), QStringLiteral("开始执行"));
}

TEST_F(RunTest, DuringARunStartIsIgnoredAndListEditsDoNotReachTheRun) {
    // Gate and flag are shared with the operation because the window, a fixture member, outlives
    // the locals of the test body. If an assertion returns early, the worker may still be using
    // them.
    auto gate = std::make_shared<Gate>();
    auto entered = std::make_shared<std::atomic<bool>>(false);
    auto rec = calls;
    tabrova::Operations ops;
    ops.export_embedded_images = [gate, entered, rec](const std::string& path,
                                                      const excel_handler::ImageExportParams& p,
                                                      const ProgressCallback& cb) {
        // Only the fields that depend on the form's text are recorded; the output folder is left
        // out of the expected call.
        const auto& [image_col, out, fmt, naming] = p;
        rec->add(testsupport::fs::path(path).filename().string() + " image_col=" + opt(image_col) +
                 " fmt=" + fmt + " naming=" + opt(naming));
        // Sent before the flag is set and the gate is reached, so this line is already on its way
        // while the operation is held.
        cb({"已开始", excel_handler::LogTag::info});
        *entered = true;
        // Holds the worker inside the operation, which keeps the run going for as long as the test
        // needs.
        gate->wait();
        return OperationResult{.success = 1, .fail = 0, .messages = {"[成功] 1 张"}};
    };
    make_window(ops);
    const QString a = workbook("a.xlsx");
    add({a});
    choose_mode(Mode::image_export);
    // Empty text and blanks alone both have to arrive as an absent column, not as index 0, which
    // would be column A.
    set_field("image_col", "");
    set_field("naming_col", " ");
    set_field("output_dir", QString::fromStdString(tmp.str()));
    find<QComboBox>(*window, "format")->setCurrentText("jpg");
    clear_log();

    // The click itself puts the window into the running state, so the checks right after it need
    // no waiting.
    start()->click();
    EXPECT_TRUE(guitest::running(*window));
    // While the run goes on, the button stops it.
    EXPECT_TRUE(start()->isEnabled());
    EXPECT_EQ(start()->text(), QStringLiteral("停止"));
    // The flag shows only that the worker got into the operation; its lines reach the log
    // separately. Hence the second wait for six of them: separator, title, file count, blank line,
    // workbook line and "已开始".
    ASSERT_TRUE(guitest::wait_until([&] { return entered->load(); }));
    ASSERT_TRUE(guitest::wait_until([&] { return log_lines(log()).size() == 6; }));

    // A second Start does nothing at all (the operation is called once, below).
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "_start_processing"));
    // The slot was invoked by name because a click on the button would now stop the run. An
    // unchanged line count and no box show that neither a new header nor a warning came of it.
    guitest::flush_deferred_deletes();
    EXPECT_EQ(log_lines(log()).size(), 6u);
    EXPECT_TRUE(dialogs->boxes().empty());

    // The list and the form stay usable; the run keeps its own copy: one workbook, in the mode
    // it was started in (the calls below).
    add({workbook("b.xlsx")});
    // The mode is changed while the operation is still held, so a run that read the form again
    // would show it in what follows.
    choose_mode(Mode::link_export);

    gate->open();
    wait_for_idle();
    EXPECT_TRUE(start()->isEnabled());
    EXPECT_EQ(start()->text(), QStringLiteral("开始执行"));
    // The line for b.xlsx lands in the middle of the log, since it was added during the run, while
    // the file count and the "[1/1]" stay as they were at the start.
    EXPECT_EQ(log_lines(log()),
              (std::vector<LogLine>{expected(kSeparator), expected("开始处理 - Tabrova"), expected("文件数: 1"),
                                    expected(""), expected(">>> 处理文件 [1/1]: a.xlsx"), expected("  已开始"),
                                    expected("已添加 1 个文件"), expected("  [成功] 1 张", "success"),
                                    expected(""), expected("处理完成!  成功: 1,  失败: 0", "complete"),
                                    expected(kSeparator)}));
    // The single entry proves two things: the second start called nothing, and the workbook added
    // later was not processed.
    EXPECT_EQ(calls->get(), std::vector<std::string>{"a.xlsx image_col=absent fmt=jpg naming=absent"});
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<DialogCall>{{"information", "处理完成", "所有操作已成功完成!\n\n成功: 1 项"}}));
}

TEST_F(RunTest, CompletionShowsTheBoxOfItsTotals) {
    // The test writes the pair only while no run is going and the operation reads it during one,
    // so it has no lock.
    auto totals = std::make_shared<std::pair<int, int>>();
    tabrova::Operations ops;
    ops.insert_link_images = [totals](auto&&...) {
        return OperationResult{.success = totals->first, .fail = totals->second, .messages = {}};
    };
    make_window(ops);
    add({workbook("a.xlsx")});
    choose_mode(Mode::link_insert);
    set_field("save_path", QString::fromStdString(tmp.str()));

    struct Case {
        int success;
        int fail;
        std::vector<DialogCall> boxes;
    };
    // The box depends on both totals: none when nothing was counted, information without failures,
    // a warning for a mixture, critical when there are failures and no success.
    const std::vector<Case> cases{
        {0, 0, {}},
        {5, 0, {{"information", "处理完成", "所有操作已成功完成!\n\n成功: 5 项"}}},
        {5, 2, {{"warning", "处理完成", "处理完成，部分操作失败:\n\n成功: 5 项\n失败: 2 项\n\n详情请查看日志"}}},
        {0, 2, {{"critical", "处理失败", "所有操作均失败 (2 项)\n\n详情请查看日志"}}},
    };
    // One window, one run after the other: each run replaces the previous worker.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.success) + "/" + std::to_string(c.fail));
        *totals = {c.success, c.fail};
        dialogs->calls.clear();
        clear_log();
        start()->click();
        wait_for_idle();
        EXPECT_EQ(dialogs->boxes(), c.boxes);
        const auto lines = log_lines(log());
        // Must come before the slice below, because end() - 3 is valid only with at least three
        // lines.
        ASSERT_GE(lines.size(), 3u);
        const std::vector<LogLine> tail(lines.end() - 3, lines.end());
        // The closing lines are logged for 0/0 too, although that case shows no box.
        EXPECT_EQ(tail, (std::vector<LogLine>{
                            expected(""),
                            expected(QStringLiteral("处理完成!  成功: %1,  失败: %2").arg(c.success).arg(c.fail),
                                     "complete"),
                            expected(kSeparator)}));
        EXPECT_TRUE(start()->isEnabled());
        EXPECT_EQ(start()->text(), QStringLiteral("开始执行"));
    }
}

TEST_F(RunTest, InsertionRunGivesEachWorkbookItsOwnOutput) {
    auto rec = calls;
    tabrova::Operations ops;
    ops.insert_link_images = [rec](const std::string& path, const excel_handler::LinkInsertParams& p,
                                   const ProgressCallback&) {
        const auto& [url_col, insert_col, width, height, save_path, jobs, retries, options, links, request, replace] = p;
        // The text about replacing is added only when the flag is set, so its absence from the
        // expected calls also checks that the form leaves it off.
        rec->add(file_name(path) + " " + std::to_string(url_col) + " " +
                 std::to_string(insert_col) + " " + std::to_string(width) + "x" + std::to_string(height) +
                 (replace ? " replacing the link cells" : "") + " -> " + save_path);
        return OperationResult{.success = 1, .fail = 0, .messages = {"[完成] 已保存"}};
    };
    make_window(ops);
    // The upper-case extension is accepted as a workbook, and the output name still ends in
    // lower-case ".xlsx".
    add({workbook("in/订单.XLSX"), workbook("in/库存.xlsx")});
    choose_mode(Mode::link_insert);
    // Blanks and letter case do not count: " c " becomes index 2 and "a" below becomes index 0.
    set_field("url_col", " c ");
    set_field("insert_col", "a");
    set_field("width", "0120");  // typed with a leading zero
    // A plus sign is taken as part of the number, so together with the width above the operation
    // gets 120x90.
    set_field("height", "+90");
    const auto out_dir = at("out");
    // The folder exists before the run, so save_path names a folder and each workbook gets its own
    // file in it: the name without extension, then "_已插入图片.xlsx".
    testsupport::fs::create_directories(out_dir);
    set_field("save_path", text(out_dir));

    start()->click();
    wait_for_idle();
    EXPECT_EQ(calls->get(), (std::vector<std::string>{
                                "订单.XLSX 2 0 120x90 -> " + utf8(at("out/订单_已插入图片.xlsx")),
                                "库存.xlsx 2 0 120x90 -> " + utf8(at("out/库存_已插入图片.xlsx"))}));
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<DialogCall>{{"information", "处理完成", "所有操作已成功完成!\n\n成功: 2 项"}}));
}

TEST_F(RunTest, ClosingTheWindowDuringARunWaitsForTheWorker) {
    auto gate = std::make_shared<Gate>();
    auto entered = std::make_shared<std::atomic<bool>>(false);
    // Set after the last callback has returned, so reading true means that the operation got past
    // its report to the closing window.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    tabrova::Operations ops;
    ops.export_link_images = [gate, entered, finished](auto&&... args) {
        // The parameters have no names here, so they are tied into a tuple of references and the
        // third one, the progress callback, is taken from it without a copy.
        const auto& cb = std::get<2>(std::forward_as_tuple(args...));
        *entered = true;
        gate->wait();
        cb({"窗口关闭之后", excel_handler::LogTag::info});  // emitted while the window is going away
        *finished = true;
        return OperationResult{.success = 1, .fail = 0, .messages = {"[成功] 之后"}};
    };
    make_window(ops);
    add({workbook("a.xlsx")});
    set_field("output_dir", QString::fromStdString(tmp.str()));
    window->show();
    start()->click();
    ASSERT_TRUE(guitest::wait_until([&] { return entered->load(); }));

    // Closing comes before the gate is opened, so the worker is still inside the operation at this
    // point.
    window->close();
    // The reset below blocks this thread until the worker is done, and the worker is held by the
    // gate. Opening it from another thread lets the release come while the destructor is already
    // waiting.
    std::thread opener([gate] { gate->open(); });
    window.reset();  // waits for the worker's thread
    opener.join();
    // Read directly after the reset: a destructor that did not wait could leave this false.
    EXPECT_TRUE(finished->load());
    guitest::flush_deferred_deletes();  // queued lines for the deleted window are dropped
}

// Uses the worker without a window: the plan goes in, and log lines and totals come out as
// signals.
TEST(ProcessWorkerTest, ReportsLinesAndTotalsBySignal) {
    tabrova::Operations ops;
    ops.insert_local_images = [](const std::string&, const excel_handler::LocalInsertParams& p,
                                 const ProgressCallback& cb) {
        const auto& [image_dir, insert_col, seq_col, match, recursive, width, height, save_path, options] = p;
        // Echoes the parameters in one line, so the expected signal text also checks that they
        // arrived unchanged and in the right fields.
        cb({image_dir + " " + std::to_string(insert_col) + " " + std::to_string(seq_col) + " " +
                std::to_string(width) + " " + std::to_string(height) + " " + save_path,
            excel_handler::LogTag::info});
        return OperationResult{.success = 3, .fail = 1, .messages = {"[失败] 第5行"}};
    };
    tabrova::RunPlan plan;
    plan.files = {"/data/x.xlsx"};
    // The fields not named here, such as match and recursive, keep their defaults. No mode is set
    // by hand; local_insert is expected from a plan with parameters of this type.
    plan.params = excel_handler::LocalInsertParams{.image_dir = "/pics", .insert_col = 1, .seq_col = 0,
                                                   .width = 100, .height = 80, .save_path = "/o/x.xlsx"};
    // One target for each entry of files, in the same order.
    plan.save_paths = {"/o/x.xlsx"};

    ProcessWorker worker(plan, ops);
    EXPECT_EQ(worker.file_list(), plan.files);
    EXPECT_EQ(worker.mode(), Mode::local_insert);
    // Both spies are attached before start(), since a signal sent earlier would not be recorded.
    QSignalSpy lines(&worker, &ProcessWorker::log_signal);
    QSignalSpy done(&worker, &ProcessWorker::finished_signal);
    worker.start();
    ASSERT_TRUE(guitest::wait_until([&] { return done.count() == 1; }));
    // The signal alone does not show that the thread has ended. Waiting makes sure of it before
    // the spies are read and the worker goes out of scope.
    worker.wait();

    std::vector<std::pair<QString, QString>> got;
    for (const auto& args : lines) got.emplace_back(args.at(0).toString(), args.at(1).toString());
    // The line break before ">>>" travels inside a single signal; in the window's log the same
    // text shows up as a blank line and the workbook line.
    EXPECT_EQ(got, (std::vector<std::pair<QString, QString>>{
                       {"\n>>> 处理文件 [1/1]: x.xlsx", "info"},
                       {"  /pics 1 0 100 80 /o/x.xlsx", "info"},
                       {"  [失败] 第5行", "fail"}}));
    EXPECT_EQ(done.at(0).at(0).toInt(), 3);
    EXPECT_EQ(done.at(0).at(1).toInt(), 1);
}

}  // namespace

namespace {

// The window's own operations (ExcelHandler's) on a real workbook without links.
TEST_F(RunTest, DefaultOperationsRunOnARealWorkbook) {
    const auto book = at("无链接.xlsx");
    testsupport::WorkbookWriter writer;
    // Column B is the form's default link column. Neither the plain text nor the ftp address
    // counts as a link, so the run has nothing to do and ends with 0 successes and 0 failures.
    writer.sheet("Sheet").text("A1", "name").text("B1", "not a link").text("A2", "x").text("B2", "ftp://example.invalid/a.png");
    writer.save(book);
    window = std::make_unique<MainWindow>(tabrova::default_operations(), dialogs);
    add({text(book)});
    set_field("output_dir", text(at("out")));
    clear_log();

    start()->click();
    wait_for_idle();
    const auto lines = log_lines(log());
    // Five lines are compared from the front and three from the back, so eight keep the two slices
    // from overlapping. What the real operation logs between them is left open.
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(std::vector<LogLine>(lines.begin(), lines.begin() + 5),
              (std::vector<LogLine>{expected(kSeparator), expected("开始处理 - 链接转图片导出"), expected("文件数: 1"),
                                    expected(""), expected(">>> 处理文件 [1/1]: 无链接.xlsx")}));
    EXPECT_EQ(std::vector<LogLine>(lines.end() - 3, lines.end()),
              (std::vector<LogLine>{expected(""), expected("处理完成!  成功: 0,  失败: 0", "complete"),
                                    expected(kSeparator)}));
    EXPECT_TRUE(dialogs->boxes().empty());
    EXPECT_FALSE(guitest::running(*window));
}

}  // namespace

namespace {

TEST_F(RunTest, LocalInsertionRunTakesThePickedFolderAndTheFormsValues) {
    auto rec = calls;
    tabrova::Operations ops;
    ops.insert_local_images = [rec](const std::string& path, const excel_handler::LocalInsertParams& p,
                                    const ProgressCallback&) {
        const auto& [image_dir, insert_col, seq_col, match, recursive, width, height, save_path, options] = p;
        // The last two parts appear only for matching by name and for a recursive search. The
        // expected call has neither, so it also pins what the untouched form sends, along with the
        // size 100x80.
        rec->add(file_name(path) + " " + image_dir + " " +
                 std::to_string(insert_col) + " " + std::to_string(seq_col) + " " + std::to_string(width) +
                 "x" + std::to_string(height) + " -> " + save_path +
                 (match == excel_handler::MatchBy::name ? " by name" : "") + (recursive ? " recursive" : ""));
        return OperationResult{.success = 0, .fail = 1, .messages = {"[失败] 第2行"}};
    };
    make_window(ops);
    add({workbook("表.xlsx")});
    choose_mode(Mode::local_insert);
    const auto pics = at("图片");
    testsupport::fs::create_directories(pics);
    // Set before the click, because the browse button asks for the folder at once and puts the
    // answer into the field.
    dialogs->directory_answers = {text(pics)};
    guitest::click(*window, "image_dir_browse_btn");
    // Two letters count in base 26: AA is 1 * 26 + 1 = 27, which is index 26 counted from zero.
    set_field("insert_col", "AA");
    // This target is a workbook in a folder that does not exist yet. It is accepted and passed on
    // without any suffix, and only the trailing blanks typed after it are dropped.
    const std::string target = utf8(at("新建/结果.xlsx"));
    set_field("save_path", QString::fromStdString(target) + "  ");
    clear_log();

    start()->click();
    wait_for_idle();
    EXPECT_EQ(calls->get(),
              std::vector<std::string>{"表.xlsx " + utf8(pics) + " 26 0 100x80 -> " + target});
    EXPECT_EQ(dialogs->boxes(), (std::vector<DialogCall>{{"critical", "处理失败", "所有操作均失败 (1 项)\n\n详情请查看日志"}}));
    const auto lines = log_lines(log());
    ASSERT_GE(lines.size(), 4u);
    // The title is the second line, right after the separator.
    EXPECT_EQ(lines[1], expected("开始处理 - 本地图片插入表格"));
}

}  // namespace

namespace {

// After a run, 打开输出文件夹 and (one workbook inserted) 打开工作簿 under the log and in the summary
// box, for what the run wrote; the system's opener behind the dialogs opens them.
TEST_F(RunTest, AfterARunWhatItWroteOpensWithTheSystemsProgram) {
    tabrova::Operations ops;
    // Writes nothing, so whether the folder is offered afterwards depends on the folder being
    // there, not on new files in it.
    ops.export_link_images = [](auto&&...) { return OperationResult{.success = 1, .fail = 0, .messages = {}}; };
    ops.insert_link_images = [](const std::string&, const excel_handler::LinkInsertParams& p, const ProgressCallback&) {
        // The target is really written, so there is a workbook on disk to open after the run.
        testsupport::write_file(xlsx::path_from_utf8(p.save_path), "saved");
        return OperationResult{.success = 1, .fail = 0, .messages = {}};
    };
    make_window(ops);
    const QString folder = text(at("输出"));
    // Only this folder is created; the one in the "into no folder" row stays missing, and no
    // action is expected for it.
    testsupport::fs::create_directories(at("输出"));
    const QString kFolder = QStringLiteral("打开输出文件夹"), kBook = QStringLiteral("打开工作簿");

    struct Case {
        const char* what;
        Mode mode;
        QStringList books;
        QString target;          // output_dir or save_path
        QStringList actions;     // of the summary box and the buttons shown
        int answer;              // the action clicked in the box; -1: OK
        std::vector<DialogCall> opened;
    };
    const QString saved = text(at("输出/a_已插入图片.xlsx"));
    // The answer is an index into the row's actions: 0 is the folder, and 1 is the workbook when
    // there is just one. With two workbooks inserted only the folder is offered.
    const std::vector<Case> cases{
        {"export", Mode::link_export, {workbook("a.xlsx")}, folder, {kFolder}, -1, {}},
        {"export, the box's button", Mode::link_export, {workbook("a.xlsx")}, folder, {kFolder}, 0,
         {{"open", guitest::shown_path(folder), ""}}},
        {"export into no folder", Mode::link_export, {workbook("a.xlsx")}, text(at("不存在")), {}, -1, {}},
        {"one workbook inserted", Mode::link_insert, {workbook("a.xlsx")}, folder, {kFolder, kBook}, 1,
         {{"open", guitest::shown_path(saved), ""}}},
        {"two workbooks inserted", Mode::link_insert, {workbook("a.xlsx"), workbook("b.xlsx")}, folder, {kFolder}, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        guitest::click(*window, "clearBtn");
        add(c.books);
        choose_mode(c.mode);
        set_field(c.mode == Mode::link_export ? "output_dir" : "save_path", c.target);
        dialogs->calls.clear();
        dialogs->summary_actions.clear();
        // The answer must be in place before the start, because the summary box asks for it as the
        // run completes.
        dialogs->summary_answers = {c.answer};
        start()->click();
        wait_for_idle();

        ASSERT_EQ(dialogs->summary_actions.size(), 1u);
        EXPECT_EQ(dialogs->summary_actions[0], c.actions);
        auto* open_folder = find<QPushButton>(*window, "openOutputBtn");
        auto* open_book = find<QPushButton>(*window, "openWorkbookBtn");
        EXPECT_EQ(open_folder->text(), kFolder);
        EXPECT_EQ(open_book->text(), kBook);
        // The window is not shown in this test, so isVisible() would be false for both buttons.
        // isVisibleTo() tells whether a button would show along with the window.
        EXPECT_EQ(open_folder->isVisibleTo(window.get()), c.actions.contains(kFolder));
        EXPECT_EQ(open_book->isVisibleTo(window.get()), c.actions.contains(kBook));
        std::vector<DialogCall> opened;
        // The summary box can leave entries in the same list, so only the "open" calls are kept
        // for the comparison.
        for (const auto& call : dialogs->calls) {
            if (call.kind == QLatin1String("open")) opened.push_back(call);
        }
        EXPECT_EQ(opened, c.opened);

        // The buttons under the log open the same.
        dialogs->calls.clear();
        if (c.actions.contains(kFolder)) {
            open_folder->click();
            EXPECT_EQ(dialogs->calls, (std::vector<DialogCall>{{"open", guitest::shown_path(folder), ""}}));
        }
        // Cleared again so that the folder opened just before does not appear in the workbook's
        // check.
        dialogs->calls.clear();
        if (c.actions.contains(kBook)) {
            open_book->click();
            EXPECT_EQ(dialogs->calls, (std::vector<DialogCall>{{"open", guitest::shown_path(saved), ""}}));
        }
    }

    // No program for it: the user is told.
    dialogs->open_answer = false;
    // Continues from the last row, whose finished run left the folder button usable.
    dialogs->calls.clear();
    find<QPushButton>(*window, "openOutputBtn")->click();
    EXPECT_EQ(dialogs->calls,
              (std::vector<DialogCall>{{"open", guitest::shown_path(folder), ""},
                                       {"warning", "打开失败", "无法打开文件夹: " + guitest::shown_path(folder)}}));

    // A new run hides them until it ends.
    auto gate = std::make_shared<Gate>();
    // Changes only the test's own copy of the operations, which is why a new window is built from
    // it below.
    ops.export_link_images = [gate](auto&&...) {
        gate->wait();
        return OperationResult{};
    };
    window = std::make_unique<MainWindow>(ops, dialogs);
    add({workbook("a.xlsx")});
    set_field("output_dir", folder);
    start()->click();
    // The gate still holds the operation here, so this looks at the middle of a run.
    EXPECT_FALSE(find<QPushButton>(*window, "openOutputBtn")->isVisibleTo(window.get()));
    gate->open();
    wait_for_idle();
    // The run ended with 0/0 and so without any success, yet the button appears, since the output
    // folder exists.
    EXPECT_TRUE(find<QPushButton>(*window, "openOutputBtn")->isVisibleTo(window.get()));
}

}  // namespace
