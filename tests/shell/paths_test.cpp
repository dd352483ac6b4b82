// The window with a workbook past 260 characters of path, in folders whose names the Chinese ANSI
// code page (936) lacks: added to the list through the file picker and run with the real
// operations (embedded picture export into a folder of the same kind).
#include <gtest/gtest.h>

#include "gui_support.h"
#include "shell/main_window.h"
#include "support/test_support.h"
#include "xlsx/paths.h"

using tabrova::gui::MainWindow;

namespace {

namespace fs = std::filesystem;
using guitest::DialogCall;
using guitest::expected;
using guitest::LogLine;

// Runs one embedded picture export end to end through the real window, on a workbook whose path is
// too long for the classic Windows limit. This initialiser runs before the test body, so the
// corpus folder and the Qt environment are set before a window exists. The test builds the deep
// folder, copies a corpus workbook into it and queues that path as the file picker's answer. It
// then starts the run and compares the log, the message box and the file on disk with what is
// expected.
const bool defaults_set = [] {
    testsupport::default_env("TABROVA_CORPUS", TABROVA_DEFAULT_CORPUS);
    guitest::install_qt_environment();
    return true;
}();

QString text(const fs::path& p) { return QString::fromStdString(xlsx::path_to_utf8(p)); }

// Removes a folder tree at the end of the test through the path helpers: the temporary folder's
// own clean-up goes through std::filesystem, which does not reach past 260 characters on Windows.
struct RemovedAtEnd {
    fs::path folder;
    ~RemovedAtEnd() {
        std::error_code ec;
        xlsx::remove_tree(folder, ec);
    }
};

TEST(WindowLongPaths, AWorkbookAddedToTheListIsRun) {
    testsupport::TempDir tmp;
    fs::path deep = tmp.path();
    RemovedAtEnd removed;
    for (const char* name : {"Straße-Größe-数据-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                             "한국어-폴더-图片-bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
                             "表情-😀-🎉-cccccccccccccccccccccccccccccccccccccccccccccccccccc",
                             "Ő-Ű-ő-ű-结果-dddddddddddddddddddddddddddddddddddddddddddddddddddd"}) {
        if (removed.folder.empty()) removed.folder = deep / xlsx::path_from_utf8(name);
        deep /= xlsx::path_from_utf8(name);
    }
    std::error_code ec;
    xlsx::create_folders(deep, ec);
    ASSERT_FALSE(ec) << xlsx::system_error_text(ec);
    ASSERT_GT(deep.native().size(), 260u);
    const fs::path book = (deep / xlsx::path_from_utf8("商品 Straße 😀.xlsx")).make_preferred();
    xlsx::copy_new_file(testsupport::corpus_dir() / "excel-image01.xlsx", book, ec);
    ASSERT_FALSE(ec) << xlsx::system_error_text(ec);
    const fs::path out = (deep / xlsx::path_from_utf8("导出 한국어")).make_preferred();

    auto dialogs = std::make_shared<guitest::FakeDialogs>();
    MainWindow window(tabrova::default_operations(), dialogs);
    dialogs->file_answers.push_back({text(book)});
    guitest::click(window, "addBtn");
    ASSERT_EQ(guitest::listed_files(window), std::vector<QString>{text(book)});
    guitest::choose_mode(window, tabrova::Mode::image_export);
    guitest::set_field(window, "image_col", "");
    guitest::set_field(window, "naming_col", "");
    guitest::set_field(window, "output_dir", text(out));
    guitest::click(window, "clearLogBtn");

    guitest::click(window, "startBtn");
    ASSERT_TRUE(guitest::wait_until([&] { return !guitest::running(window); }));
    guitest::flush_deferred_deletes();

    const QString separator(55, QLatin1Char('='));
    EXPECT_EQ(guitest::log_lines(guitest::log_view(window)),
              (std::vector<LogLine>{expected(separator), expected("开始处理 - Tabrova"), expected("文件数: 1"),
                                    expected(""), expected(">>> 处理文件 [1/1]: 商品 Straße 😀.xlsx"),
                                    expected("  扫描工作表 [Sheet1]，发现 1 个图片对象..."),
                                    expected("  导出: [Sheet1] E列 行9..."),
                                    expected("  [成功] Sheet1: img_E9.png", "success"), expected(""),
                                    expected("处理完成!  成功: 1,  失败: 0", "complete"), expected(separator)}));
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<DialogCall>{{"information", "处理完成", "所有操作已成功完成!\n\n成功: 1 项"}}));
    EXPECT_TRUE(xlsx::is_file(out / "img_E9.png"));
}

}  // namespace
