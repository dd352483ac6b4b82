// The main window's frame, its file list and its log.
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QAbstractItemModel>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QScrollBar>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>

#include "gui_support.h"
#include "shell/main_window.h"

using tabrova::gui::MainWindow;

using guitest::click;
using guitest::DialogCall;
using guitest::expected;
using guitest::FakeDialogs;
using guitest::find;
using guitest::log_lines;
using guitest::LogLine;
using guitest::shown_path;

namespace {

// Drives a real main window through its widgets and compares what the list, the count label, the
// log and the recorded dialog calls show afterwards. Most input travels one way: a test queues an
// answer in the fake dialogs, clicks a button by object name, then reads the window back; log
// tests write straight through _log. WindowTest builds the window and holds the helpers, and
// LogPanelTest adds those for the filter, the find field and the log's height. This constant comes
// first because its initialiser prepares the Qt environment during static initialisation, ahead of
// the tests defined below it.
const bool kQtEnvironment = (guitest::install_qt_environment(), true);

// googletest makes a new fixture object for each test, so list entries, log lines and queued
// answers do not carry over from one test to the next.
class WindowTest : public ::testing::Test {
protected:
    // The fixture keeps its own pointer to the dialogs it hands to the window, so a test can queue
    // answers and read the recorded calls while the window uses the same object. The operations
    // are left empty: the tests here look at the start button but do not click it.
    void SetUp() override {
        dialogs = std::make_shared<FakeDialogs>();
        window = std::make_unique<MainWindow>(tabrova::Operations{}, dialogs);
    }

    // Reads column 0 from top to bottom, so the result also fixes the order of the rows. One role
    // gives the short names on show, another the full paths in the tooltips; comparing both with
    // listed_files tells whether the view and the window's own list are in step.
    std::vector<QString> model_data(int role) const {
        std::vector<QString> out;
        QAbstractItemModel* model = guitest::file_model(*window);
        for (int r = 0; r < model->rowCount(); ++r) {
            out.push_back(model->index(r, 0).data(role).toString());
        }
        return out;
    }
    std::vector<QString> model_texts() const { return model_data(Qt::DisplayRole); }
    std::vector<QString> model_tooltips() const { return model_data(Qt::ToolTipRole); }
    int model_rows() const { return guitest::file_model(*window)->rowCount(); }
    // The answer has to be queued before the click, because the click is what opens the file
    // dialog. An empty list plays the part of a cancelled dialog.
    void add(const QStringList& paths) {
        dialogs->file_answers.push_back(paths);
        click(*window, "addBtn");
    }
    // Select adds to what is already selected, so the old selection is cleared first; otherwise
    // rows from an earlier call would stay in. Going through the selection model needs no mouse
    // positions and works while the window is hidden.
    void select_rows(std::initializer_list<int> rows) {
        auto* list = find<QListView>(*window, "fileList");
        auto* sel = list->selectionModel();
        sel->clearSelection();
        for (int r : rows) {
            sel->select(list->model()->index(r, 0), QItemSelectionModel::Select);
        }
    }
    QTextEdit* log() const { return guitest::log_view(*window); }
    QString count_text() const { return find<QLabel>(*window, "countLabel")->text(); }
    void clear_log() { click(*window, "clearLogBtn"); }

    // Declared before the window and so destroyed after it: members go in reverse order of
    // declaration.
    std::shared_ptr<FakeDialogs> dialogs;
    std::unique_ptr<MainWindow> window;
};

TEST_F(WindowTest, StartsWithTitleSizesEmptyStateAndModeZero) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tabrova工具"));
    // Read before the window is shown, since the first show may fit it to a smaller screen.
    EXPECT_EQ(window->size(), QSize(1100, 870));
    EXPECT_EQ(window->minimumSize(), QSize(960, 640));
    EXPECT_FALSE(guitest::running(*window));
    EXPECT_EQ(guitest::checked_mode(*window), tabrova::Mode::link_export);
    EXPECT_TRUE(guitest::listed_files(*window).empty());
    EXPECT_EQ(model_rows(), 0);
    EXPECT_TRUE(log()->toPlainText().isEmpty());
    EXPECT_TRUE(log()->isReadOnly());
    EXPECT_EQ(count_text(), QStringLiteral("共 0 个文件"));
    auto* start = find<QPushButton>(*window, "startBtn");
    EXPECT_EQ(start->text(), QStringLiteral("开始执行"));
    EXPECT_TRUE(start->isEnabled());
    EXPECT_EQ(start->cursor().shape(), Qt::PointingHandCursor);
    // The style sheet of the resources, applied whole to the window.
    EXPECT_EQ(window->styleSheet(), tabrova::gui::stylesheet());
    // Two empty strings would pass the comparison above; finding a known rule proves that the
    // style sheet was really loaded.
    EXPECT_TRUE(tabrova::gui::stylesheet().contains(QStringLiteral("QPushButton#startBtn {")));
    EXPECT_EQ(window->menuWidget(), nullptr);
    // Building the window must not ask the user anything.
    EXPECT_TRUE(dialogs->calls.empty());
}

// The widgets are looked up by object name, which the other tests also rely on. Each lookup is
// asserted before use, so a renamed widget ends the test with its name in the message instead of a
// null dereference.
TEST_F(WindowTest, BuildsTheNamedWidgetsWithTheirTexts) {
    struct Named {
        const char* object_name;
        QString text;
    };
    const std::vector<Named> labels{{"titleLabel", "Tabrova工具"},
                                    {"hintLabel", "仅支持 .xlsx 格式文件"},
                                    {"countLabel", "共 0 个文件"},
                                    {"versionLabel", "v2.0.0"}};
    for (const auto& n : labels) {
        auto* label = window->findChild<QLabel*>(n.object_name);
        ASSERT_NE(label, nullptr) << n.object_name;
        EXPECT_EQ(label->text(), n.text) << n.object_name;
    }
    const std::vector<Named> buttons{
        {"addBtn", "添加文件"}, {"removeBtn", "删除选中"}, {"clearBtn", "清空列表"}, {"startBtn", "开始执行"}};
    for (const auto& n : buttons) {
        auto* button = window->findChild<QPushButton*>(n.object_name);
        ASSERT_NE(button, nullptr) << n.object_name;
        EXPECT_EQ(button->text(), n.text) << n.object_name;
    }
    ASSERT_NE(log(), nullptr);

    QStringList group_titles;
    for (auto* g : window->findChildren<QGroupBox*>()) group_titles << g->title();
    // Only the presence of these titles is checked, so further group boxes may be added. The last
    // one belongs to the form of mode 0, the mode a new window starts in.
    for (const char* title : {"文件列表", "功能模式", "处理日志", "链接转图片导出 - 参数设置"}) {
        EXPECT_TRUE(group_titles.contains(QString::fromUtf8(title))) << title;
    }

    // The log under the part above, sharing the window's height with it.
    auto* log_splitter = find<QSplitter>(*window, "logSplitter");
    ASSERT_NE(log_splitter, nullptr);
    EXPECT_EQ(window->centralWidget(), log_splitter);
    EXPECT_EQ(log_splitter->orientation(), Qt::Vertical);
    ASSERT_EQ(log_splitter->count(), 2);
    auto* scroll = qobject_cast<QScrollArea*>(log_splitter->widget(0));
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(log_splitter->widget(1)->isAncestorOf(log()));
    EXPECT_FALSE(log_splitter->childrenCollapsible());

    QSplitter* splitter = nullptr;
    // The search starts inside the scroll area, so the outer logSplitter, which is its ancestor,
    // cannot turn up here. The loop keeps the last splitter found.
    for (auto* s : scroll->findChildren<QSplitter*>()) splitter = s;
    ASSERT_NE(splitter, nullptr);
    EXPECT_EQ(splitter->orientation(), Qt::Horizontal);
    EXPECT_EQ(splitter->count(), 2);
    // At least 610, and as high as the tallest form (链接图片插入表格) needs.
    EXPECT_GE(splitter->minimumHeight(), 610);
    auto* list = find<QListView>(*window, "fileList");
    EXPECT_TRUE(splitter->widget(1)->isAncestorOf(find<QPushButton>(*window, "startBtn")));
    EXPECT_TRUE(splitter->widget(0)->isAncestorOf(list));
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
}

// The position in these lists is also the button id: the radio named names[i] must have id i, text
// texts[i] and cell cells[i]. Reordering the modes therefore means changing all three lists
// together. For example, i = 4 is mode_tidy, in row 1, column 1, which leaves the last cell of the
// second row free.
TEST_F(WindowTest, ModeRadiosCarryIconLabelAndId) {
    const QStringList texts{QStringLiteral(" \U0001F517  链接转图片导出"), QStringLiteral(" \U0001F4E5  链接图片插入表格"),
                            QStringLiteral(" \U0001F4E4  Tabrova"), QStringLiteral(" \U0001F4C1  本地图片插入表格"),
                            QStringLiteral(" \U0001F5BC  图片整理")};
    const QStringList names{"mode_link_export", "mode_link_insert", "mode_image_export", "mode_local_insert",
                            "mode_tidy"};
    // Two rows of three: the group is no taller than it was with four modes.
    const std::vector<std::pair<int, int>> cells{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}};
    ASSERT_EQ(window->findChildren<QRadioButton*>().size(), 5);
    auto* grid = qobject_cast<QGridLayout*>(find<QGroupBox>(*window, "modeGroup")->layout());
    ASSERT_NE(grid, nullptr);
    for (int i = 0; i < 5; ++i) {
        auto* radio = find<QRadioButton>(*window, names[i]);
        ASSERT_NE(radio, nullptr);
        ASSERT_NE(radio->group(), nullptr);
        EXPECT_EQ(radio->group()->buttons().size(), 5);
        // Starting values that match no cell: for a radio outside the grid indexOf gives -1,
        // getItemPosition leaves these as they are, and the comparison fails.
        int row = -1, col = -1, row_span = 0, col_span = 0;
        grid->getItemPosition(grid->indexOf(radio), &row, &col, &row_span, &col_span);
        EXPECT_EQ(std::make_pair(row, col), cells[static_cast<std::size_t>(i)]) << names[i].toStdString();
        EXPECT_TRUE(radio->group()->exclusive());
        EXPECT_EQ(radio->group()->id(radio), i);
        EXPECT_EQ(radio->text(), texts[i]);
        EXPECT_EQ(radio->isChecked(), i == 0);
    }
}

TEST_F(WindowTest, AddingSkipsListedPathsAndLogsTheNumberAdded) {
    add({"/data/a.xlsx", "/data/b.xlsx"});
    add({"/data/b.xlsx", "/other/c.xlsx", "/other/d.txt"});

    const std::vector<QString> paths{shown_path("/data/a.xlsx"), shown_path("/data/b.xlsx"),
                                     shown_path("/other/c.xlsx"), shown_path("/other/d.txt")};
    EXPECT_EQ(guitest::listed_files(*window), paths);
    EXPECT_EQ(model_texts(), (std::vector<QString>{"a.xlsx", "b.xlsx", "c.xlsx", "d.txt"}));
    EXPECT_EQ(model_tooltips(), paths);
    EXPECT_EQ(count_text(), QStringLiteral("共 4 个文件"));
    EXPECT_EQ(log_lines(log()),
              (std::vector<LogLine>{expected("已添加 2 个文件"), expected("已添加 2 个文件")}));

    const DialogCall open{"open_files", "选择Excel文件", "|Excel文件 (*.xlsx);;所有文件 (*.*)"};
    EXPECT_EQ(dialogs->calls, (std::vector<DialogCall>{open, open}));
}

TEST_F(WindowTest, AddingNothingNewLogsNothing) {
    add({"/data/a.xlsx"});
    // Removes the line written by the first add, so that any line found at the end must come from
    // the two calls below. An add that brings nothing new must stay silent rather than report 0
    // files.
    clear_log();
    add({"/data/a.xlsx"});  // already listed
    add({});                // dialog cancelled
    EXPECT_EQ(guitest::listed_files(*window).size(), 1u);
    EXPECT_EQ(model_rows(), 1);
    EXPECT_EQ(count_text(), QStringLiteral("共 1 个文件"));
    EXPECT_TRUE(log_lines(log()).empty());
    EXPECT_TRUE(dialogs->boxes().empty());
}

// Five paths go in. With "\" as the separator the last two are one workbook and four entries
// remain; elsewhere all five stay. The count in the log line is taken from the expected list, so
// it follows the platform as well.
TEST_F(WindowTest, PathsDifferingInCaseOrSeparatorsAreSeparateEntries) {
    add({"/data/Report.xlsx", "/data/report.xlsx", "/data//Report.xlsx", "C:\\data\\Report.xlsx",
         "C:/data/Report.xlsx"});
    // Letter case and a doubled separator make other entries everywhere. "C:/data/Report.xlsx" is
    // the workbook of "C:\data\Report.xlsx" where "\" is the separator (Windows: the pickers give
    // "/", a drop gives "\"), shown and listed once; elsewhere "\" is a letter of a file name.
    std::vector<QString> listed{shown_path("/data/Report.xlsx"), shown_path("/data/report.xlsx"),
                                shown_path("/data//Report.xlsx"), "C:\\data\\Report.xlsx"};
    if (QDir::separator() != QLatin1Char('\\')) listed.push_back("C:/data/Report.xlsx");
    EXPECT_EQ(guitest::listed_files(*window), listed);
    EXPECT_EQ(model_tooltips(), listed);
    EXPECT_EQ(model_rows(), int(listed.size()));
    EXPECT_EQ(log_lines(log()),
              std::vector<LogLine>{expected(QStringLiteral("已添加 %1 个文件").arg(listed.size()))});
}

// The order matters because removing a row shifts those below it. With rows 1 and 3 selected,
// taking 3 first leaves row 1 where it was; taking 1 first would move r3 to row 2, and row 3 would
// then be r4. The order of the two log lines is what shows which way it went.
TEST_F(WindowTest, RemovesSelectedRowsFromTheHighestDown) {
    add({"/d/r0.xlsx", "/d/r1.xlsx", "/d/r2.xlsx", "/d/r3.xlsx", "/d/r4.xlsx"});
    clear_log();
    select_rows({1, 3});
    click(*window, "removeBtn");

    EXPECT_EQ(guitest::listed_files(*window),
              (std::vector<QString>{shown_path("/d/r0.xlsx"), shown_path("/d/r2.xlsx"), shown_path("/d/r4.xlsx")}));
    EXPECT_EQ(model_texts(), (std::vector<QString>{"r0.xlsx", "r2.xlsx", "r4.xlsx"}));
    EXPECT_EQ(model_tooltips(), guitest::listed_files(*window));
    EXPECT_EQ(count_text(), QStringLiteral("共 3 个文件"));
    EXPECT_EQ(log_lines(log()),
              (std::vector<LogLine>{expected("已移除: r3.xlsx"), expected("已移除: r1.xlsx")}));
    EXPECT_TRUE(dialogs->boxes().empty());
}

// With nothing selected the click must change neither list nor log, and the user gets exactly one
// information box.
TEST_F(WindowTest, RemovingWithoutSelectionShowsTheHintOnly) {
    add({"/d/a.xlsx", "/d/b.xlsx"});
    clear_log();
    find<QListView>(*window, "fileList")->selectionModel()->clearSelection();
    click(*window, "removeBtn");
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<DialogCall>{{"information", "提示", "请先在列表中选择要删除的文件"}}));
    EXPECT_EQ(guitest::listed_files(*window).size(), 2u);
    EXPECT_TRUE(log_lines(log()).empty());
}

// Clearing an empty list is silent: no log line and no box, unlike removing without a selection,
// which shows a hint.
TEST_F(WindowTest, ClearingEmptiesTheListAndLogsOnlyWhenThereWasSomething) {
    click(*window, "clearBtn");
    EXPECT_TRUE(log_lines(log()).empty());
    EXPECT_TRUE(dialogs->boxes().empty());

    add({"/d/a.xlsx", "/d/b.xlsx", "/d/c.xlsx"});
    clear_log();
    click(*window, "clearBtn");
    EXPECT_TRUE(guitest::listed_files(*window).empty());
    EXPECT_EQ(model_rows(), 0);
    EXPECT_EQ(count_text(), QStringLiteral("共 0 个文件"));
    EXPECT_EQ(log_lines(log()), std::vector<LogLine>{expected("已清空 3 个文件")});

    // The list works as before after clearing.
    add({"/d/a.xlsx"});
    // a.xlsx was listed before the clear as well, so this also proves that the check for
    // duplicates forgot the old paths.
    EXPECT_EQ(model_texts(), std::vector<QString>{"a.xlsx"});
}

// Tags are matched exactly, letter case included: "complete" is purple and bold, while "Complete"
// gets the look of info, as do the unknown "error" and the empty tag. A mistyped tag thus shows as
// an ordinary line instead of failing.
TEST_F(WindowTest, LogColoursAndWeightsFollowTheTag) {
    struct Case {
        QString tag;
        QString color;
        bool bold;
    };
    const std::vector<Case> cases{{"info", "#1565c0", false},    {"success", "#2e7d32", false},
                                  {"fail", "#c62828", false},    {"warn", "#e65100", false},
                                  {"complete", "#6a1b9a", true}, {"Complete", "#1565c0", false},
                                  {"error", "#1565c0", false},   {"", "#1565c0", false}};
    std::vector<LogLine> want;
    for (const auto& c : cases) {
        const QString text = QStringLiteral("一行 ") + c.tag;
        window->_log(text, c.tag);
        want.push_back({text, c.color, c.bold});
    }
    // Called without a tag, _log must behave as if it had been given info.
    window->_log(QStringLiteral("默认"));
    want.push_back({"默认", "#1565c0", false});
    EXPECT_EQ(log_lines(log()), want);
}

TEST_F(WindowTest, LogKeepsEachLinesFormatAndEmptyMessagesGiveEmptyLines) {
    window->_log(QStringLiteral("完成"), QStringLiteral("complete"));
    window->_log(QString(), QStringLiteral("fail"));
    window->_log(QStringLiteral("\n>>> 两行"), QStringLiteral("warn"));
    window->_log(QStringLiteral("普通"), QStringLiteral("info"));
    // Four messages give five lines, because the leading line break of the third makes an empty
    // line of its own. Every message is also closed by one break: after 完成 come its own, that of
    // the empty message and the leading one, hence three in a row in the plain text. Empty lines
    // are read back without colour or weight, whatever their tag.
    EXPECT_EQ(log_lines(log()),
              (std::vector<LogLine>{{"完成", "#6a1b9a", true},
                                    {"", "", false},
                                    {"", "", false},
                                    {">>> 两行", "#e65100", false},
                                    {"普通", "#1565c0", false}}));
    EXPECT_EQ(log()->toPlainText(), QStringLiteral("完成\n\n\n>>> 两行\n普通\n"));

    clear_log();
    EXPECT_TRUE(log()->toPlainText().isEmpty());
    // The first line after a clear must take the colour of its own tag, not keep the format of the
    // text that was removed.
    window->_log(QStringLiteral("之后"), QStringLiteral("success"));
    EXPECT_EQ(log_lines(log()), (std::vector<LogLine>{{"之后", "#2e7d32", false}}));
}

}  // namespace

namespace {

TEST_F(WindowTest, ScrollsVerticallyAtTheMinimumSizeOnly) {
    auto* scroll = find<QScrollArea>(*window, "scrollArea");
    ASSERT_NE(scroll, nullptr);
    window->show();
    ASSERT_TRUE(guitest::wait_until([&] { return window->isVisible(); }));
    // The test screen is smaller than the default size, which the first show fitted it to.
    window->resize(tabrova::gui::APP_DEFAULT_SIZE);
    guitest::flush_deferred_deletes();
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());

    window->resize(960, 640);
    // Waited for instead of read at once, since the layout may settle only in later events.
    ASSERT_TRUE(guitest::wait_until([&] { return scroll->verticalScrollBar()->isVisible(); }, 5000));
    // The tall content must not push the window beyond the size asked for; it has to scroll
    // instead.
    EXPECT_EQ(window->size(), QSize(960, 640));
    EXPECT_GT(scroll->widget()->height(), scroll->viewport()->height());
}

// Taller fonts (another machine's fonts, or scaling) at the smallest window: the mode group makes
// room for its radio buttons instead of clipping them, and the form's fields keep their height.
TEST_F(WindowTest, TallerFontsAreNotClippedAtTheMinimumSize) {
    // Appended after the window's own rules, because of two equally specific rules the later one
    // wins. The rest of the style sheet stays in force.
    window->setStyleSheet(window->styleSheet() +
                          QStringLiteral("QRadioButton, QLineEdit, QLabel { font-size: 30px; }"));
    window->show();
    ASSERT_TRUE(guitest::wait_until([&] { return window->isVisible(); }));
    window->resize(window->minimumSize());
    guitest::flush_deferred_deletes();
    QCoreApplication::processEvents();
    for (QAbstractButton* radio : window->findChildren<QRadioButton*>()) {
        EXPECT_GE(radio->height(), radio->sizeHint().height()) << radio->text().toStdString();
        EXPECT_TRUE(radio->parentWidget()->rect().contains(radio->geometry())) << radio->text().toStdString();
    }
    for (auto* line : window->findChildren<QLineEdit*>()) {
        // Fields of forms that are not on show may not have been laid out, so their heights would
        // prove nothing.
        if (line->isVisible()) {
            EXPECT_GE(line->height(), line->sizeHint().height());
        }
    }
}

TEST_F(WindowTest, TakesTheIconBesideTheProgram) {
    // The build copies resources/icon.ico next to the programs, this test binary among them.
    ASSERT_TRUE(QFileInfo::exists(QCoreApplication::applicationDirPath() + "/icon.ico"));
    EXPECT_FALSE(window->windowIcon().availableSizes().isEmpty());
}

}  // namespace

namespace {

TEST_F(WindowTest, LogKeepsTheNewestLineInView) {
    window->show();
    for (int i = 1; i <= 40; ++i) window->_log(QStringLiteral("第 %1 行").arg(i));
    QScrollBar* bar = log()->verticalScrollBar();
    // Until the lines overflow the view the bar's maximum is 0, and the checks on following the
    // end would have nothing to show.
    ASSERT_TRUE(guitest::wait_until([&] { return bar->maximum() > 0; }, 5000));
    guitest::flush_deferred_deletes();
    EXPECT_GT(bar->value(), 0);
    // The last written line lies inside the visible part of the log.
    QTextCursor last(log()->document());
    // Each message ends with a line break, so the document closes with an empty block. End lands
    // in that block, and one step back reaches the last line written.
    last.movePosition(QTextCursor::End);
    last.movePosition(QTextCursor::PreviousBlock);
    EXPECT_TRUE(log()->viewport()->rect().contains(log()->cursorRect(last)));
    EXPECT_EQ(log_lines(log()).back(), expected("第 40 行"));

    // Scrolled up, the log stays where the user is while lines come.
    bar->setValue(0);
    for (int i = 41; i <= 60; ++i) window->_log(QStringLiteral("第 %1 行").arg(i));
    guitest::flush_deferred_deletes();
    EXPECT_EQ(bar->value(), 0);
    // Back at the end, it follows again.
    bar->setValue(bar->maximum());
    window->_log(QStringLiteral("第 61 行"));
    guitest::flush_deferred_deletes();
    // Compared with the maximum as it is now, since the added line may have raised it; a bar left
    // at its old value would fail.
    EXPECT_EQ(bar->value(), bar->maximum());
    last.movePosition(QTextCursor::End);
    last.movePosition(QTextCursor::PreviousBlock);
    EXPECT_TRUE(log()->viewport()->rect().contains(log()->cursorRect(last)));
}

}  // namespace

namespace {

// The log's lines, each with its tag: a table of the lines a run writes.
struct Tagged {
    QString text;
    QString tag;
};

class LogPanelTest : public WindowTest {
protected:
    void write(const std::vector<Tagged>& lines) {
        for (const auto& l : lines) window->_log(l.text, l.tag);
    }
    // Works out the expected lines from the tags alone, not from markers such as [失败] in the text.
    // Of the six lines in the filter test's first batch it keeps three with only_problems set: two
    // with fail and one with warn.
    static std::vector<LogLine> shown(const std::vector<Tagged>& lines, bool only_problems) {
        std::vector<LogLine> out;
        for (const auto& l : lines) {
            if (!only_problems || l.tag == QLatin1String("fail") || l.tag == QLatin1String("warn")) {
                out.push_back(expected(l.text, l.tag));
            }
        }
        return out;
    }
    QCheckBox* filter() const { return find<QCheckBox>(*window, "logFilterCheck"); }
    // The failures and warnings alone, shown in the place of the log while the filter is on.
    QTextEdit* problems() const { return find<QTextEdit>(*window, "logProblemsText"); }
    QString count() const { return find<QLabel>(*window, "logCountLabel")->text(); }
    // Key presses reach shortcuts and hasFocus holds only in an active window, so tests that use
    // the keyboard call this before sending keys.
    void show_active() {
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
};

TEST_F(LogPanelTest, TheFilterShowsOnlyFailuresAndWarningsAndKeepsEveryLine) {
    EXPECT_EQ(filter()->text(), QStringLiteral("仅显示失败和警告"));
    EXPECT_FALSE(filter()->isChecked());
    EXPECT_EQ(count(), QStringLiteral("失败 0 · 警告 0"));

    const std::vector<Tagged> first{{">>> 处理文件 [1/1]: a.xlsx", "info"}, {"  [成功] 行2", "success"},
                                    {"  [失败] 行3: 超时", "fail"},        {"  [提示] 行4 不是链接", "warn"},
                                    {"", "info"},                          {"  [错误] b.xlsx: 无法打开", "fail"}};
    write(first);
    EXPECT_EQ(count(), QStringLiteral("失败 2 · 警告 1"));

    filter()->setChecked(true);
    // This test does not show the window, so isVisible would be false for both views. isVisibleTo
    // asks whether the view would appear if the window did.
    EXPECT_FALSE(log()->isVisibleTo(window.get()));
    EXPECT_TRUE(problems()->isVisibleTo(window.get()));
    EXPECT_EQ(log_lines(problems()), shown(first, true));
    // Lines written while filtered go to both: the shown only when they are failures or warnings.
    const std::vector<Tagged> later{{"处理完成!  成功: 1,  失败: 2", "complete"}, {"  [警告] 命名列为空", "warn"}};
    write(later);
    std::vector<Tagged> all = first;
    all.insert(all.end(), later.begin(), later.end());
    EXPECT_EQ(log_lines(problems()), shown(all, true));
    // The second batch adds one warning and no failure: its complete line mentions 失败 in the text,
    // but the counts go by tag.
    EXPECT_EQ(count(), QStringLiteral("失败 2 · 警告 2"));

    filter()->setChecked(false);
    EXPECT_TRUE(log()->isVisibleTo(window.get()));
    EXPECT_FALSE(problems()->isVisibleTo(window.get()));
    EXPECT_EQ(log_lines(log()), shown(all, false));

    clear_log();
    EXPECT_EQ(count(), QStringLiteral("失败 0 · 警告 0"));
    // Switching the filter on again after the clear shows that the second view was emptied too,
    // not just the log in front.
    filter()->setChecked(true);
    EXPECT_TRUE(log_lines(problems()).empty());
}

TEST_F(LogPanelTest, CtrlFFindsTextInTheLogRoundTheEnd) {
    write({{"第1行 下载", "info"}, {"第2行 失败", "fail"}, {"第3行 下载", "info"}});
    show_active();
    auto* edit = find<QLineEdit>(*window, "logFindEdit");
    auto* not_found = find<QLabel>(*window, "logFindLabel");
    EXPECT_FALSE(edit->isVisible());

    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(edit->isVisible());
    EXPECT_TRUE(edit->hasFocus());
    edit->insert(QStringLiteral("下载"));  // typed (QTest types ASCII only)
    // The text alone could not tell the two matches apart, so the block number goes with it: 下载
    // stands in blocks 0 and 2. Three presses of Return must give 0, 2, 0, and Shift+Return from
    // block 0 must go back to 2.
    auto found_line = [&] {
        const QTextCursor c = log()->textCursor();
        return std::make_pair(c.selectedText(), c.blockNumber());
    };
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(found_line(), std::make_pair(QStringLiteral("下载"), 0));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(found_line(), std::make_pair(QStringLiteral("下载"), 2));
    QTest::keyClick(edit, Qt::Key_Return);  // round the end
    EXPECT_EQ(found_line(), std::make_pair(QStringLiteral("下载"), 0));
    QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier);  // back, round the start
    EXPECT_EQ(found_line(), std::make_pair(QStringLiteral("下载"), 2));
    // Going round the end or the start still counts as finding, so the label must stay hidden.
    EXPECT_FALSE(not_found->isVisible());

    edit->setText(QStringLiteral("没有这行"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_TRUE(not_found->isVisible());
    EXPECT_EQ(not_found->text(), QStringLiteral("未找到"));

    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_FALSE(edit->isVisible());
    EXPECT_FALSE(not_found->isVisible());

    // Filtered, the find goes through the lines on show.
    filter()->setChecked(true);
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    edit->setText(QStringLiteral("第"));
    QTest::keyClick(edit, Qt::Key_Return);
    // 第 stands in all three lines of the log but only in one line here, the failure, so the text
    // of the block shows that the filtered view was searched.
    const QTextCursor c = problems()->textCursor();
    EXPECT_EQ(std::make_pair(c.selectedText(), c.block().text()), std::make_pair(QStringLiteral("第"), QStringLiteral("第2行 失败")));
}

TEST_F(LogPanelTest, LinesCanBeSelectedAndCopied) {
    write({{"第1行", "info"}, {"  [失败] 第2行", "fail"}, {"第3行", "success"}});
    show_active();
    log()->setFocus();
    QTest::keyClick(log(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(log(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("第1行\n  [失败] 第2行\n第3行\n"));

    // The keyboard selects a line: from its start to the next line's.
    QTextCursor start(log()->document());
    start.movePosition(QTextCursor::NextBlock);
    log()->setTextCursor(start);
    // With the cursor at the start of the second line, one step down selects up to the start of
    // the third. The selection therefore takes in the line break, and the copied text ends with
    // one.
    QTest::keyClick(log(), Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(log(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("  [失败] 第2行\n"));

    // A selection is left alone by the lines that come after it.
    write({{"第4行", "info"}});
    guitest::flush_deferred_deletes();
    // selectedText gives a paragraph break as U+2029, where the clipboard has a plain line break,
    // so the same selection is spelt differently here.
    EXPECT_EQ(log()->textCursor().selectedText(), QStringLiteral("  [失败] 第2行\u2029"));
}

// Until the handle is dragged, the log is 100 high where the window has the room, and gives way
// to the part above down to its two lines where it has not.
TEST_F(LogPanelTest, TheLogsFirstHeightGivesWayToThePartAbove) {
    show_active();
    auto* scroll = find<QScrollArea>(*window, "scrollArea");
    window->resize(1100, 1000);
    guitest::flush_deferred_deletes();
    // With 1000 to share there is room for both parts, so the height is exact. At the default size
    // below, only the range from the minimum to 100 is fixed.
    EXPECT_EQ(log()->height(), 100);
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    window->resize(tabrova::gui::APP_DEFAULT_SIZE);
    guitest::flush_deferred_deletes();
    EXPECT_LE(log()->height(), 100);
    EXPECT_GE(log()->height(), log()->minimumHeight());
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    window->resize(1100, 700);
    guitest::flush_deferred_deletes();
    EXPECT_EQ(log()->height(), log()->minimumHeight());
}

TEST_F(LogPanelTest, TheHandleDragsTheLogTallerAndThePartAboveScrolls) {
    show_active();
    window->resize(1100, 654);  // 1920x1080 at 150 %
    guitest::flush_deferred_deletes();
    auto* scroll = find<QScrollArea>(*window, "scrollArea");
    const int before = log()->height();
    // Handle 1 is the one between the first and the second widget, and a negative distance moves
    // it up, which gives the log about 200 more. The check asks for 190, leaving a little play.
    guitest::drag_splitter_handle(*find<QSplitter>(*window, "logSplitter"), 1, -200);
    guitest::flush_deferred_deletes();
    EXPECT_GE(log()->height(), before + 190);
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    // The Start button is still there, once scrolled to.
    auto* start = find<QPushButton>(*window, "startBtn");
    scroll->ensureWidgetVisible(start);
    guitest::flush_deferred_deletes();
    // The button's rectangle is moved into the viewport's coordinates first; its own geometry is
    // relative to its parent and could not be compared with the viewport's rectangle.
    const QRect in_view(start->mapTo(scroll->viewport(), QPoint(0, 0)), start->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(in_view));
}

}  // namespace
