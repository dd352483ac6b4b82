// The two insertion options from the window: their check boxes in the forms of both insertion
// modes, off by default, and a ticked box reaching the operation as a truth value.
#include <QAbstractButton>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "shell/gui_support.h"
#include "shell/main_window.h"
#include "support/saved_workbook_view.h"
#include "support/second_readers.h"
#include "support/test_support.h"

using tabrova::gui::MainWindow;

namespace {

namespace fs = std::filesystem;
using guitest::FakeDialogs;

const bool kQtEnvironment = (guitest::install_qt_environment(), true);

fs::path fixture(const std::string& name) { return testsupport::fixtures_dir() / "insertion" / name; }

// The check box of the form on show; null when the form has none.
QCheckBox* check_box(MainWindow& window, const char* key) {
    auto* form = window.findChild<QWidget*>(QStringLiteral("modeForm"));
    return form ? form->findChild<QCheckBox*>(QString::fromUtf8(key)) : nullptr;
}

// The text of the form's label in the row of `input`.
QString label_beside(QWidget* input) {
    auto* grid = qobject_cast<QGridLayout*>(input->parentWidget()->layout());
    if (!grid) return {};
    int row = -1, col = -1, row_span = 0, col_span = 0;
    grid->getItemPosition(grid->indexOf(input), &row, &col, &row_span, &col_span);
    QLayoutItem* item = grid->itemAtPosition(row, 0);
    auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    return label ? label->text() : QString();
}

void set_field(MainWindow& window, const char* key, const std::string& text) {
    guitest::set_field(window, QString::fromUtf8(key), QString::fromStdString(text));
}

// Both insertion forms show the two boxes, unticked, with their texts; the export forms have
// none; the tidying has 压缩图片 alone. Ticking a box in link insertion hands the operation that option alone.
TEST(InsertionOptionsInWindow, BothInsertionFormsOfferTheBoxesOffByDefault) {
    auto dialogs = std::make_shared<FakeDialogs>();
    std::vector<excel_handler::InsertOptions> received;
    tabrova::Operations ops;
    ops.insert_link_images = [&](const std::string&, const excel_handler::LinkInsertParams& p,
                                 const tabrova::ProgressCallback&) {
        received.push_back(p.options);
        return tabrova::OperationResult{};
    };
    MainWindow window(ops, dialogs);
    for (const tabrova::Mode mode : tabrova::ALL_MODES) {
        guitest::choose_mode(window, mode);
        const bool insertion = mode == tabrova::Mode::link_insert || mode == tabrova::Mode::local_insert;
        QCheckBox* compress = check_box(window, "compress");
        QCheckBox* keep = check_box(window, "keep_aspect");
        EXPECT_EQ(compress != nullptr, insertion || mode == tabrova::Mode::tidy) << guitest::mode_name(mode);
        EXPECT_EQ(keep != nullptr, insertion) << guitest::mode_name(mode);
        if (!insertion || !compress || !keep) continue;
        EXPECT_EQ(label_beside(compress), QStringLiteral("压缩图片:"));
        EXPECT_EQ(label_beside(keep), QStringLiteral("保持比例:"));
        EXPECT_FALSE(compress->isChecked());
        EXPECT_FALSE(keep->isChecked());
    }

    testsupport::TempDir dir;
    const fs::path book = dir / "a.xlsx";
    testsupport::write_file(book, "not read by the injected operation");
    dialogs->file_answers.push_back({QString::fromStdString(book.string())});
    guitest::click(window, "addBtn");
    guitest::choose_mode(window, tabrova::Mode::link_insert);
    set_field(window, "save_path", (dir / "out.xlsx").string());
    check_box(window, "compress")->click();
    guitest::click(window, "startBtn");
    ASSERT_TRUE(guitest::wait_until([&] { return !guitest::running(window); }));
    guitest::flush_deferred_deletes();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], (excel_handler::InsertOptions{.compress = true, .keep_aspect = false}));
}

// Local insertion with both boxes ticked, through the real operation: the log is that of any
// insertion, and the saved workbook holds the compressed pictures fitted into the box.
TEST(InsertionOptionsInWindow, TickedBoxesCompressAndFitTheInsertedPictures) {
    testsupport::TempDir dir;
    const fs::path pics = dir / "pics";
    fs::create_directories(pics);
    fs::copy_file(fixture("pictures/1.jpg"), pics / "1.jpg");
    fs::copy_file(fixture("pictures/2.png"), pics / "2.png");
    const fs::path book = dir / xlsx::path_from_utf8("表.xlsx");
    fs::copy_file(fixture("insert.xlsx"), book);

    auto dialogs = std::make_shared<FakeDialogs>();
    MainWindow window(tabrova::default_operations(), dialogs);
    dialogs->file_answers.push_back({QString::fromStdString(xlsx::path_to_utf8(book))});
    guitest::click(window, "addBtn");
    guitest::choose_mode(window, tabrova::Mode::local_insert);
    set_field(window, "image_dir", xlsx::path_to_utf8(pics));
    set_field(window, "save_path", xlsx::path_to_utf8(dir / "out.xlsx"));
    check_box(window, "compress")->click();
    check_box(window, "keep_aspect")->click();
    guitest::click(window, "clearLogBtn");
    guitest::click(window, "startBtn");
    ASSERT_TRUE(guitest::wait_until([&] { return !guitest::running(window); }));
    guitest::flush_deferred_deletes();

    std::vector<QString> texts;
    for (const auto& line : guitest::log_lines(guitest::log_view(window))) texts.push_back(line.text);
    const QString sep(55, QLatin1Char('='));
    const QString saved = QString::fromStdString(xlsx::path_to_utf8(dir / "out.xlsx"));
    EXPECT_EQ(texts, (std::vector<QString>{sep, "开始处理 - 本地图片插入表格", "文件数: 1", "",
                                           ">>> 处理文件 [1/1]: 表.xlsx", "  插入: [商品] 行2 - 1.jpg",
                                           "  插入: [商品] 行3 - 2.png", "  保存Excel文件...",
                                           "  [成功] 商品 行2: 原图 1.jpg 已插入，显示尺寸 100x80",
                                           "  [成功] 商品 行3: 原图 2.png 已插入，显示尺寸 100x80",
                                           "  [完成] 文件已保存: " + saved, "",
                                           "处理完成!  成功: 2,  失败: 0", sep}));
    // Sorted as texts; openpyxl must read the same of the kept workbook.
    const testsupport::WorkbookView view = testsupport::view_of(dir / "out.xlsx");
    ASSERT_EQ(view.sheets.size(), 1u);
    EXPECT_EQ(view.sheets.front().lines_of("image"),
              (std::vector<std::string>{"image oneCell 1 257175 2 31750 ext 571500 762000 PNG 120x160 RGBA",
                                        "image oneCell 1 66675 1 55562 ext 952500 714375 JPEG 200x150 RGB"}));
    testsupport::WorkbookReaders readers;
    view.expect_of(readers.openpyxl, {"image"});
    testsupport::keep_for_second_readers(dir / "out.xlsx", readers);
}

}  // namespace
