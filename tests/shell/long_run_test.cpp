// The window's parts for long runs: the progress signals of a small run and the line under the
// Start button, the failures list offered after a run with failures, and drag and drop of
// workbooks on the file list and of folders on the folder fields.
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTextEdit>
#include <QUrl>

#include <gtest/gtest.h>

#include "gui_support.h"
#include "operations/common/run_control.h"
#include "shell/main_window.h"
#include "support/test_support.h"

using tabrova::gui::MainWindow;
using tabrova::gui::ProcessWorker;

namespace {

namespace fs = std::filesystem;
using excel_handler::OperationResult;
using excel_handler::ProgressCallback;
using guitest::DialogCall;
using guitest::expected;
using guitest::FakeDialogs;
using guitest::LogLine;

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// An export that reports `n` items and fails the last one.
tabrova::Operations counting_export(int n) {
    // Nothing is read from or written to disk, so the workbooks may be dummies or not exist at
    // all. With n = 2, row 1 succeeds and row 2 fails, which gives one success and one failure for
    // each workbook. The lambda copies n because it runs after this function has returned.
    tabrova::Operations ops;
    ops.export_link_images = [n](const std::string& f, const excel_handler::LinkExportParams&,
                                 const ProgressCallback&) {
        const auto& control = excel_handler::run_control();
        // Announces the total before any item is done; this is the "0 of 2" report that the signal
        // test expects.
        control.report_items(0, std::size_t(n));
        OperationResult r;
        for (int i = 1; i <= n; ++i) {
            control.report_items(std::size_t(i), std::size_t(n));
            if (i < n) {
                ++r.success;
                r.messages.push_back("[成功] S 行" + std::to_string(i) + ": p.png");
            } else {
                ++r.fail;
                r.messages.push_back("[失败] S 行" + std::to_string(i) + ": 下载失败");
                // The link ends in the workbook's file name, so failures of different workbooks
                // can be told apart in the exported list, and a comma in that name reaches the
                // link column too.
                r.failures.push_back({"S", i, "http://127.0.0.1/" + fs::path(f).filename().string(), "下载失败"});
            }
        }
        return r;
    };
    return ops;
}

TEST(LongRunWorkerTest, ProgressSignalsOfASmallRun) {
    tabrova::RunPlan plan;
    plan.files = {"/d/a.xlsx", "/d/b.xlsx"};
    plan.params = excel_handler::LinkExportParams{.url_col = 1, .output_dir = "/o", .fmt = "png"};
    ProcessWorker worker(plan, counting_export(2));
    QSignalSpy progress(&worker, &ProcessWorker::progress_signal);
    QSignalSpy done(&worker, &ProcessWorker::finished_signal);
    worker.start();
    ASSERT_TRUE(guitest::wait_until([&] { return done.count() == 1; }));
    worker.wait();

    // workbook, workbooks, done, total, finished, and the share of the bar
    std::vector<std::vector<long long>> got;
    for (const auto& a : progress) {
        const auto p = a.at(0).value<tabrova::RunProgress>();
        got.push_back({static_cast<long long>(p.workbook), static_cast<long long>(p.workbooks),
                       static_cast<long long>(p.items_done), static_cast<long long>(p.items_total),
                       p.finished ? 1 : 0, tabrova::progress_permille(p)});
    }
    EXPECT_EQ(got, (std::vector<std::vector<long long>>{{1, 2, 0, 0, 0, 0},
                                                         {1, 2, 0, 2, 0, 0},
                                                         {1, 2, 1, 2, 0, 250},
                                                         {1, 2, 2, 2, 0, 500},
                                                         {2, 2, 0, 0, 0, 500},
                                                         {2, 2, 0, 2, 0, 500},
                                                         {2, 2, 1, 2, 0, 750},
                                                         {2, 2, 2, 2, 0, 1000},
                                                         {2, 2, 2, 2, 1, 1000}}));
    // The last report carries the run's counts.
    const auto last = progress.back().at(0).value<tabrova::RunProgress>();
    EXPECT_EQ(std::make_pair(last.success, last.fail), std::make_pair(2, 2));
    EXPECT_EQ(worker.totals().failures.size(), 2u);
}

class LongRunWindowTest : public ::testing::Test {
protected:
    void SetUp() override { window = std::make_unique<MainWindow>(counting_export(2), dialogs); }
    QString workbook(const std::string& name) {
        testsupport::write_file(dir / name, "x");
        return q(dir / name);
    }
    void run_once(const QStringList& books) {
        dialogs->file_answers.push_back(books);
        guitest::click(*window, "addBtn");
        guitest::set_field(*window, "output_dir", q(dir / "out"));
        start()->click();
        ASSERT_TRUE(guitest::wait_until([&] { return !guitest::running(*window); }));
        guitest::flush_deferred_deletes();
    }
    QPushButton* start() const { return guitest::find<QPushButton>(*window, "startBtn"); }
    QLabel* progress_label() const { return guitest::find<QLabel>(*window, "progressLabel"); }
    QProgressBar* progress_bar() const { return guitest::find<QProgressBar>(*window, "progressBar"); }
    QPushButton* failures_btn() const { return guitest::find<QPushButton>(*window, "failuresBtn"); }
    QTextEdit* log() const { return guitest::log_view(*window); }

    testsupport::TempDir dir;
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    std::unique_ptr<MainWindow> window;
};

TEST_F(LongRunWindowTest, TheLineUnderStartShowsTheTotalsAndIsResetAtStart) {
    EXPECT_EQ(progress_label()->text(), QString());
    EXPECT_EQ(progress_bar()->value(), 0);
    run_once({workbook("a.xlsx")});
    EXPECT_TRUE(progress_label()->text().startsWith(QStringLiteral("处理完成  文件 1  成功 1  失败 1  用时 ")))
        << progress_label()->text().toStdString();
    EXPECT_EQ(progress_bar()->value(), 1000);

    // A new Start clears them before the first report arrives.
    start()->click();
    EXPECT_EQ(progress_bar()->value(), 0);
    EXPECT_EQ(progress_label()->text(), QString());
    EXPECT_FALSE(failures_btn()->isVisibleTo(window.get()));
    ASSERT_TRUE(guitest::wait_until([&] { return !guitest::running(*window); }));
}

TEST_F(LongRunWindowTest, AfterARunWithFailuresTheListCanBeExported) {
    EXPECT_FALSE(failures_btn()->isVisibleTo(window.get()));
    // Two workbooks give two rows in the list; the comma in the second name is there to test the
    // quoting.
    run_once({workbook("a.xlsx"), workbook("b,c.xlsx")});
    ASSERT_TRUE(failures_btn()->isVisibleTo(window.get()));
    EXPECT_EQ(failures_btn()->text(), QStringLiteral("导出失败清单"));

    // Cancelled: nothing written, nothing logged.
    guitest::click(*window, "clearLogBtn");
    // No save answer is queued, so the picker returns an empty name, which stands for cancelled.
    failures_btn()->click();
    EXPECT_TRUE(guitest::log_lines(log()).empty());

    const fs::path csv = dir / "失败.csv";
    dialogs->save_file_answers.push_back(q(csv));
    failures_btn()->click();
    // The picker is the last call but one, since another dialog call follows it once the file is
    // written.
    EXPECT_EQ(dialogs->calls[dialogs->calls.size() - 2],
              (DialogCall{"save_file", "导出失败清单", "失败清单.csv|CSV文件 (*.csv)"}));
    EXPECT_EQ(guitest::log_lines(log()),
              (std::vector<LogLine>{expected("已导出失败清单: " + q(csv))}));
    // The file starts with a UTF-8 byte order mark and its lines end in CR LF. Fields holding a
    // comma are quoted, here the path and the link of "b,c.xlsx", while those of "a.xlsx" stay
    // bare. The row is 2 because the export fails its last item.
    EXPECT_EQ(testsupport::read_file(csv),
              "\xEF\xBB\xBF工作簿,工作表,行,链接或图片文件,原因\r\n" + (dir / "a.xlsx").string() +
                  ",S,2,http://127.0.0.1/a.xlsx,下载失败\r\n\"" + (dir / "b,c.xlsx").string() +
                  "\",S,2,\"http://127.0.0.1/b,c.xlsx\",下载失败\r\n");

    // A folder that cannot take the file: a warning box in our words.
    dialogs->save_file_answers.push_back(q(dir / "none" / "f.csv"));
    failures_btn()->click();
    // boxes() leaves out the picker calls, so its last entry is the message box of this attempt.
    EXPECT_EQ(dialogs->boxes().back(),
              (DialogCall{"warning", "导出失败",
                          "无法写入失败清单: " + q(dir / "none" / "f.csv") + ": No such file or directory"}));
}

// Sends a drag and then its drop to `target`; true when the drag was accepted.
bool drop(QWidget* target, const QList<QUrl>& urls) {
    // The events hold just a pointer to this object. sendEvent delivers at once, so a local one
    // lives long enough.
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    // As in a real drag, a target that refuses the enter event gets no drop. The result is true
    // when both events are accepted.
    if (!enter.isAccepted()) return false;
    QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &dropped);
    return dropped.isAccepted();
}

QUrl file_url(const fs::path& p) { return QUrl::fromLocalFile(q(p)); }

// A path as the window shows it: with the separators of the system.
QString shown(const fs::path& p) { return guitest::shown_path(q(p)); }

TEST_F(LongRunWindowTest, WorkbooksDroppedOnTheListAreAddedAsTheAddButtonAddsThem) {
    workbook("a.xlsx");
    workbook("B.XLSX");
    workbook("notes.txt");
    fs::create_directories(dir / "folder.xlsx");
    QWidget* list = guitest::find<QListView>(*window, "fileList")->viewport();

    // Workbooks among other things: only the workbooks, in the order dropped.
    EXPECT_TRUE(drop(list, {file_url(dir / "a.xlsx"), file_url(dir / "notes.txt"), file_url(dir / "folder.xlsx"),
                            file_url(dir / "B.XLSX"), QUrl("https://example.invalid/c.xlsx")}));
    EXPECT_EQ(guitest::listed_files(*window), (std::vector<QString>{shown(dir / "a.xlsx"), shown(dir / "B.XLSX")}));
    EXPECT_EQ(guitest::find<QLabel>(*window, "countLabel")->text(), QStringLiteral("共 2 个文件"));
    const QModelIndex second = guitest::file_model(*window)->index(1, 0);
    EXPECT_EQ(second.data(Qt::DisplayRole).toString(), QStringLiteral("B.XLSX"));
    EXPECT_EQ(second.data(Qt::ToolTipRole).toString(), shown(dir / "B.XLSX"));
    EXPECT_EQ(guitest::log_lines(log()), (std::vector<LogLine>{expected("已添加 2 个文件")}));

    // Already listed: nothing added, nothing logged; a non-workbook or a folder alone is refused.
    guitest::click(*window, "clearLogBtn");
    EXPECT_TRUE(drop(list, {file_url(dir / "a.xlsx")}));
    EXPECT_FALSE(drop(list, {file_url(dir / "notes.txt")}));
    EXPECT_FALSE(drop(list, {file_url(dir / "folder.xlsx")}));
    EXPECT_EQ(guitest::listed_files(*window).size(), 2u);
    EXPECT_TRUE(guitest::log_lines(log()).empty());
}

TEST_F(LongRunWindowTest, AFolderDroppedOnAFolderFieldFillsIt) {
    fs::create_directories(dir / "图片");
    workbook("a.xlsx");
    // Choosing the mode comes before the fields are looked up, because the form is rebuilt for
    // each mode.
    guitest::choose_mode(*window, tabrova::Mode::local_insert);
    auto* image_dir = guitest::field(*window, "image_dir");
    auto* save_path = guitest::field(*window, "save_path");
    // Text already in the field shows that a drop replaces it and does not add to it.
    image_dir->setText("typed");

    EXPECT_TRUE(drop(image_dir, {file_url(dir / "图片")}));
    EXPECT_EQ(image_dir->text(), shown(dir / "图片"));
    EXPECT_TRUE(drop(save_path, {file_url(dir.path())}));
    EXPECT_EQ(save_path->text(), shown(dir.path()));

    // A file, or two folders, are refused and change nothing.
    EXPECT_FALSE(drop(image_dir, {file_url(dir / "a.xlsx")}));
    EXPECT_FALSE(drop(image_dir, {file_url(dir / "图片"), file_url(dir.path())}));
    EXPECT_EQ(image_dir->text(), shown(dir / "图片"));

    // The export form's folder field too, after a rebuild.
    guitest::choose_mode(*window, tabrova::Mode::link_export);
    auto* output_dir = guitest::field(*window, "output_dir");
    EXPECT_TRUE(drop(output_dir, {file_url(dir / "图片")}));
    EXPECT_EQ(output_dir->text(), shown(dir / "图片"));
}

// Qt's pickers give paths with "/" on Windows too: a workbook so picked and then dropped is one
// entry, and the list and the folder fields show the system's separators whatever gave the path.
TEST_F(LongRunWindowTest, PathsFromPickersAndDropsAreShownInTheSystemsForm) {
    workbook("a.xlsx");
    fs::create_directories(dir / "图片");
    dialogs->file_answers.push_back({QDir::fromNativeSeparators(q(dir / "a.xlsx"))});
    guitest::click(*window, "addBtn");
    EXPECT_TRUE(drop(guitest::find<QListView>(*window, "fileList")->viewport(), {file_url(dir / "a.xlsx")}));
    EXPECT_EQ(guitest::listed_files(*window), std::vector<QString>{shown(dir / "a.xlsx")});
    EXPECT_EQ(guitest::file_model(*window)->index(0, 0).data(Qt::ToolTipRole).toString(), shown(dir / "a.xlsx"));

    guitest::choose_mode(*window, tabrova::Mode::local_insert);
    dialogs->directory_answers.push_back(QDir::fromNativeSeparators(q(dir / "图片")));
    guitest::click(*window, "image_dir_browse_btn");
    EXPECT_EQ(guitest::field(*window, "image_dir")->text(), shown(dir / "图片"));
}

}  // namespace
