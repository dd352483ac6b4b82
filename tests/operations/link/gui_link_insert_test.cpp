// Link picture insertion run from the window: the Start button, the worker thread, the real
// operation against a local HTTP server, the log and the saved workbook.
#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>

#include "operations/link/link_test_support.h"
#include "shell/gui_support.h"
#include "shell/main_window.h"
#include "xlsx/paths.h"

using tabrova::gui::MainWindow;

namespace {

namespace fs = std::filesystem;
using guitest::expected;
using guitest::FakeDialogs;
using guitest::LogLine;

// The comma expression runs the installation during static initialisation, before any test creates
// a widget, and yields true just to have a value to store.
const bool kQtEnvironment = (guitest::install_qt_environment(), true);

TEST(LinkInsertFromWindow, StartButtonInsertsThePicturesAndLogsEveryLine) {
    linktest::PictureServer server;
    testsupport::TempDir dir;
    const std::string b = server.base();
    const fs::path book = dir / "in" / xlsx::path_from_utf8("商品.xlsx");
    fs::create_directories(book.parent_path());
    linktest::make_link_workbook("single", book, b);
    const fs::path save_dir = dir / xlsx::path_from_utf8("保存");
    fs::create_directories(save_dir);

    auto dialogs = std::make_shared<FakeDialogs>();
    MainWindow window(tabrova::default_operations(), dialogs);
    // The answer is queued before the click, as the fake dialogs hand it out when the button asks
    // for files.
    dialogs->file_answers.push_back({QString::fromStdString(xlsx::path_to_utf8(book))});
    guitest::click(window, "addBtn");
    // The mode comes before the fields, since choosing a mode rebuilds the form that holds them.
    guitest::choose_mode(window, tabrova::Mode::link_insert);
    auto set_field = [&](const char* key, const std::string& text) {
        guitest::set_field(window, QString::fromUtf8(key), QString::fromStdString(text));
    };
    set_field("url_col", "B");
    set_field("insert_col", "A");
    set_field("width", "100");
    set_field("height", "80");
    set_field("save_path", xlsx::path_to_utf8(save_dir));
    // Empties the log so that it holds only lines of the run, which are compared in full below.
    guitest::click(window, "clearLogBtn");

    guitest::click(window, "startBtn");
    // The operation runs on a worker thread, so the test must wait for it before reading the log
    // or the saved file.
    ASSERT_TRUE(guitest::wait_until([&] { return !guitest::running(window); }));
    guitest::flush_deferred_deletes();

    // save_path names an existing folder, so the file name is derived from the source: 商品.xlsx
    // gives 商品_已插入图片.xlsx.
    const fs::path saved = save_dir / xlsx::path_from_utf8("商品_已插入图片.xlsx");
    const QString sep(55, QLatin1Char('='));
    const std::vector<LogLine> want{
        expected(sep),
        expected("开始处理 - 链接图片插入表格"),
        expected("文件数: 1"),
        expected(""),
        expected(">>> 处理文件 [1/1]: 商品.xlsx"),
        expected(QString::fromStdString("  下载并插入: [Sheet1] 行2 - " + b + "/alpha.png...")),
        expected("  保存Excel文件..."),
        expected("  [成功] Sheet1 行2: 原图已插入到 A2，显示尺寸 100x80", "success"),
        expected(QString::fromStdString("  [完成] 文件已保存: " + xlsx::path_to_utf8(saved)), "complete"),
        expected(""),
        expected("处理完成!  成功: 1,  失败: 0", "complete"),
        expected(sep),
    };
    EXPECT_EQ(guitest::log_lines(guitest::log_view(window)), want);
    EXPECT_EQ(dialogs->boxes(), (std::vector<guitest::DialogCall>{
                                    {"information", "处理完成", "所有操作已成功完成!\n\n成功: 1 项"}}));
    // At 9525 EMU per pixel, 100x80 gives ext 952500 x 762000. The column width is 100/7 + 2 =
    // 16.2857 characters, or 114 pixels at 7 each; half of the spare 14 pixels is the offset
    // 66675. The row of 65 points is 825500 EMU, and half of the spare 63500 is 31750, so the
    // picture sits centred in A2. The embedded PNG keeps its own 40x30 pixels.
    EXPECT_EQ(linktest::saved_workbook(saved),
              "sheet Sheet1\n"
              "col A 16.285714285714285\n"
              "row 2 65.0\n"
              "cell A2 名\n"
              "cell B2 " + b + "/alpha.png\n"
              "image oneCell 0 66675 1 31750 ext 952500 762000 PNG 40x30 RGBA\n");
}

}  // namespace
