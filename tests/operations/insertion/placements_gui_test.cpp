// 图片放置方式 in the window: the combo box of both insertion forms, found by its object name, with
// the five placements and the picture over the cell chosen; a run of local insertion with
// "嵌入单元格（Excel）" chosen puts the pictures into their cells and logs what a run over the cells
// logs.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "shell/gui_support.h"
#include "shell/main_window.h"
#include "support/test_support.h"
#include "xlsx/xlsx.h"

using tabrova::gui::MainWindow;

namespace {

namespace fs = std::filesystem;
using guitest::FakeDialogs;

// The comma expression runs the Qt setup while the program's statics are initialised, before a
// test body can construct a widget; the constant itself is only there to carry that call.
const bool kQtEnvironment = (guitest::install_qt_environment(), true);

fs::path fixture(const std::string& name) { return testsupport::fixtures_dir() / "insertion" / name; }

// The mode radio of `mode` clicked.
void choose_mode(MainWindow& window, int mode) {
    // The cast does no range check, so callers must pass the number of an existing mode.
    guitest::choose_mode(window, static_cast<tabrova::Mode>(mode));
    // Deletions still pending after the switch are carried out here, so that a later lookup by
    // object name cannot meet a widget that is due to go. Pointers taken from a form before a mode
    // change should not be used after it.
    guitest::flush_deferred_deletes();
}

// Searches the whole window, not one form; null means that no combo box of that name exists, which
// the first test relies on for the modes without one.
QComboBox* placement_box(MainWindow& window) { return window.findChild<QComboBox*>(QStringLiteral("placement")); }

void set_field(MainWindow& window, const char* name, const fs::path& path) {
    auto* edit = window.findChild<QLineEdit*>(QString::fromUtf8(name));
    // A failed ASSERT leaves only this helper: the test is marked failed but its body goes on with
    // the next statement.
    ASSERT_NE(edit, nullptr) << name;
    edit->setText(QString::fromStdString(xlsx::path_to_utf8(path)));
}

void click(MainWindow& window, const char* name) {
    auto* button = window.findChild<QPushButton*>(QString::fromUtf8(name));
    ASSERT_NE(button, nullptr) << name;
    // Qt ignores click() on a disabled button, so a start has an effect only while the button is
    // enabled.
    button->click();
}

// The forms of both insertion modes end with the combo box, its five items in order, the picture
// over the cell chosen; the export forms have none.
TEST(PlacementInWindow, BothInsertionFormsOfferTheFivePlacements) {
    // Empty operations are enough here, since no run is started.
    MainWindow window(tabrova::Operations{}, std::make_shared<FakeDialogs>());
    const QStringList items{"浮于单元格上方", "随单元格移动和缩放", "嵌入单元格（Excel）", "嵌入单元格（WPS）",
                            "显示在批注中"};
    for (int mode = 0; mode < 4; ++mode) {
        choose_mode(window, mode);
        QComboBox* box = placement_box(window);
        // Of the modes visited, 1 is link insertion and 3 is local insertion.
        const bool insertion = mode == 1 || mode == 3;
        // Stops the test on a mismatch in either direction, so the box is known to be non-null
        // past the `continue` below.
        ASSERT_EQ(box != nullptr, insertion) << "mode " << mode;
        if (!insertion) continue;
        QStringList shown;
        for (int i = 0; i < box->count(); ++i) shown << box->itemText(i);
        EXPECT_EQ(shown, items);
        EXPECT_EQ(box->currentText(), items.front());
        EXPECT_FALSE(box->isEditable());
    }
}

// Each item reaches both operations as its placement.
TEST(PlacementInWindow, EachItemReachesTheOperationsAsItsPlacement) {
    auto dialogs = std::make_shared<FakeDialogs>();
    std::vector<excel_handler::Placement> received;
    tabrova::Operations ops;
    ops.insert_link_images = [&](const std::string&, const excel_handler::LinkInsertParams& p,
                                 const tabrova::ProgressCallback&) {
        received.push_back(p.options.placement);
        return tabrova::OperationResult{};
    };
    ops.insert_local_images = [&](const std::string&, const excel_handler::LocalInsertParams& p,
                                  const tabrova::ProgressCallback&) {
        received.push_back(p.options.placement);
        return tabrova::OperationResult{};
    };
    MainWindow window(ops, dialogs);
    testsupport::TempDir dir;
    const fs::path book = dir / "a.xlsx";
    testsupport::write_file(book, "not read by the injected operations");
    // The answer has to be queued before the click that opens the file dialog.
    dialogs->file_answers.push_back({QString::fromStdString(xlsx::path_to_utf8(book))});
    click(window, "addBtn");

    using excel_handler::Placement;
    // The position in this list is the combo box index: item 2, for example, must arrive as
    // in_cell.
    const std::vector<Placement> order{Placement::over_cell, Placement::move_and_size, Placement::in_cell,
                                       Placement::wps_in_cell, Placement::note};
    std::vector<Placement> expected;
    for (const int mode : {1, 3}) {
        choose_mode(window, mode);
        // Filled in after the switch, once the form of this mode is on show; the image folder is a
        // field for local insertion alone.
        set_field(window, "save_path", dir / "out.xlsx");
        if (mode == 3) set_field(window, "image_dir", dir.path());
        for (int item = 0; item < int(order.size()); ++item) {
            QComboBox* box = placement_box(window);
            ASSERT_NE(box, nullptr);
            box->setCurrentIndex(item);
            click(window, "startBtn");
            // `expected` grows only after a run has ended, so the target is one call more than
            // before: at the first item of mode 3 it holds 5 entries and the wait is for the 6th.
            // Waiting for the call first keeps the idle check below from passing before the run
            // has begun.
            ASSERT_TRUE(guitest::wait_until([&] { return received.size() == expected.size() + 1; }));
            ASSERT_TRUE(guitest::wait_until([&] { return !guitest::running(window); }));
            expected.push_back(order[std::size_t(item)]);
        }
    }
    EXPECT_EQ(received, expected);
}

// Local insertion with "嵌入单元格（Excel）" chosen, through the real operation: the log of any
// insertion, and the pictures in their cells.
TEST(PlacementInWindow, ChosenInCellPlacementPutsThePicturesIntoTheirCells) {
    testsupport::TempDir dir;
    const fs::path pics = dir / "pics";
    fs::create_directories(pics);
    // Only pictures 1 and 2 are supplied, which is why the log below has rows 2 and 3 alone and
    // counts 2 successes.
    fs::copy_file(fixture("pictures/1.jpg"), pics / "1.jpg");
    fs::copy_file(fixture("pictures/2.png"), pics / "2.png");
    // From UTF-8: a narrow literal would be read in the ANSI code page on Windows, naming another file.
    const fs::path book = dir / xlsx::path_from_utf8("表.xlsx");
    fs::copy_file(fixture("insert.xlsx"), book);
    const fs::path saved = dir / "out.xlsx";

    auto dialogs = std::make_shared<FakeDialogs>();
    MainWindow window(tabrova::default_operations(), dialogs);
    dialogs->file_answers.push_back({QString::fromStdString(xlsx::path_to_utf8(book))});
    click(window, "addBtn");
    choose_mode(window, 3);
    set_field(window, "image_dir", pics);
    set_field(window, "save_path", saved);
    QComboBox* box = placement_box(window);
    ASSERT_NE(box, nullptr);
    box->setCurrentIndex(box->findText(QStringLiteral("嵌入单元格（Excel）")));
    // findText gives -1 for a missing text, which would leave nothing selected; this stops the
    // test before it runs with another placement.
    ASSERT_EQ(box->currentIndex(), 2);
    // The log is compared as a whole, so lines written before the start must not be in it.
    click(window, "clearLogBtn");
    click(window, "startBtn");
    ASSERT_TRUE(guitest::wait_until([&] { return !guitest::running(window); }));
    guitest::flush_deferred_deletes();

    std::vector<QString> texts;
    for (const auto& line : guitest::log_lines(window.findChild<QTextEdit*>(QStringLiteral("logText")))) {
        texts.push_back(line.text);
    }
    const QString sep(55, QLatin1Char('='));
    // The size 100x80 comes from the form as it stands, since the test sets no width or height.
    EXPECT_EQ(texts, (std::vector<QString>{sep, "开始处理 - 本地图片插入表格", "文件数: 1", "",
                                           ">>> 处理文件 [1/1]: 表.xlsx", "  插入: [商品] 行2 - 1.jpg",
                                           "  插入: [商品] 行3 - 2.png", "  保存Excel文件...",
                                           "  [成功] 商品 行2: 原图 1.jpg 已插入，显示尺寸 100x80",
                                           "  [成功] 商品 行3: 原图 2.png 已插入，显示尺寸 100x80",
                                           "  [完成] 文件已保存: " + QString::fromStdString(xlsx::path_to_utf8(saved)), "",
                                           "处理完成!  成功: 2,  失败: 0", sep}));

    const auto wb = xlsx::Workbook::load(xlsx::path_to_utf8(saved));
    const xlsx::Worksheet& ws = *wb->worksheets().front();
    std::vector<std::string> cells;
    for (const xlsx::Picture& p : ws.pictures()) {
        ASSERT_NE(p.anchor(), nullptr);
        cells.push_back(p.anchor()->cell_ref);
    }
    EXPECT_EQ(cells, (std::vector<std::string>{"B2", "B3"}));
    // Row and column count from 1, so (2, 2) is B2. An Excel in-cell picture leaves this error
    // value in its cell, where the WPS placement would leave a DISPIMG formula and a floating
    // picture nothing.
    EXPECT_EQ(xlsx::to_text(ws.cell(2, 2)), "#VALUE!");
    EXPECT_EQ(xlsx::to_text(ws.cell(3, 2)), "#VALUE!");
}

}  // namespace
