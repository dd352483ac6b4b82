// The main window's frame, its file list and its log.
#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QScrollBar>
#include <QComboBox>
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
#include <QTextCursor>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>

#include "gui_support.h"
#include "shell/main_window.h"

using guitest::click;
using guitest::DialogCall;
using guitest::expected;
using guitest::FakeDialogs;
using guitest::find;
using guitest::log_lines;
using guitest::LogLine;
using guitest::shown_path;

namespace {

const bool kQtEnvironment = (guitest::install_qt_environment(), true);

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        dialogs = std::make_shared<FakeDialogs>();
        window = std::make_unique<MainWindow>(tabrova::Operations{}, dialogs);
    }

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
    void add(const QStringList& paths) {
        dialogs->file_answers.push_back(paths);
        click(*window, "addBtn");
    }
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

    std::shared_ptr<FakeDialogs> dialogs;
    std::unique_ptr<MainWindow> window;
};

TEST_F(WindowTest, StartsWithTitleSizesEmptyStateAndModeZero) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tabrova工具"));
    EXPECT_EQ(window->size(), QSize(1100, 870));
    EXPECT_EQ(window->minimumSize(), QSize(960, 640));
    EXPECT_FALSE(window->is_processing());
    EXPECT_EQ(window->current_worker(), nullptr);
    EXPECT_EQ(window->mode(), tabrova::Mode::link_export);
    EXPECT_TRUE(window->files().empty());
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
    EXPECT_TRUE(tabrova::gui::stylesheet().contains(QStringLiteral("QPushButton#startBtn {")));
    EXPECT_EQ(window->menuWidget(), nullptr);
    EXPECT_TRUE(dialogs->calls.empty());
}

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
    EXPECT_EQ(log()->maximumHeight(), 100);

    QStringList group_titles;
    for (auto* g : window->findChildren<QGroupBox*>()) group_titles << g->title();
    for (const char* title : {"文件列表", "功能模式", "处理日志", "链接转图片导出 - 参数设置"}) {
        EXPECT_TRUE(group_titles.contains(QString::fromUtf8(title))) << title;
    }

    auto* splitter = window->findChild<QSplitter*>();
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
    EXPECT_NE(qobject_cast<QScrollArea*>(window->centralWidget()), nullptr);
}

TEST_F(WindowTest, ModeRadiosCarryIconLabelAndId) {
    const QStringList texts{QStringLiteral(" \U0001F517  链接转图片导出"), QStringLiteral(" \U0001F4E5  链接图片插入表格"),
                            QStringLiteral(" \U0001F4E4  Tabrova"), QStringLiteral(" \U0001F4C1  本地图片插入表格")};
    const QStringList names{"mode_link_export", "mode_link_insert", "mode_image_export", "mode_local_insert"};
    ASSERT_EQ(window->findChildren<QRadioButton*>().size(), 4);
    for (int i = 0; i < 4; ++i) {
        auto* radio = find<QRadioButton>(*window, names[i]);
        ASSERT_NE(radio, nullptr);
        ASSERT_NE(radio->group(), nullptr);
        EXPECT_EQ(radio->group()->buttons().size(), 4);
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
    EXPECT_EQ(window->files(), paths);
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
    clear_log();
    add({"/data/a.xlsx"});  // already listed
    add({});                // dialog cancelled
    EXPECT_EQ(window->files().size(), 1u);
    EXPECT_EQ(model_rows(), 1);
    EXPECT_EQ(count_text(), QStringLiteral("共 1 个文件"));
    EXPECT_TRUE(log_lines(log()).empty());
    EXPECT_TRUE(dialogs->boxes().empty());
}

TEST_F(WindowTest, PathsDifferingInCaseOrSeparatorsAreSeparateEntries) {
    add({"/data/Report.xlsx", "/data/report.xlsx", "/data//Report.xlsx", "C:\\data\\Report.xlsx",
         "C:/data/Report.xlsx"});
    // Letter case and a doubled separator make other entries everywhere. "C:/data/Report.xlsx" is
    // the workbook of "C:\data\Report.xlsx" where "\" is the separator (Windows: the pickers give
    // "/", a drop gives "\"), shown and listed once; elsewhere "\" is a letter of a file name.
    std::vector<QString> listed{shown_path("/data/Report.xlsx"), shown_path("/data/report.xlsx"),
                                shown_path("/data//Report.xlsx"), "C:\\data\\Report.xlsx"};
    if (QDir::separator() != QLatin1Char('\\')) listed.push_back("C:/data/Report.xlsx");
    EXPECT_EQ(window->files(), listed);
    EXPECT_EQ(model_tooltips(), listed);
    EXPECT_EQ(model_rows(), int(listed.size()));
    EXPECT_EQ(log_lines(log()),
              std::vector<LogLine>{expected(QStringLiteral("已添加 %1 个文件").arg(listed.size()))});
}

TEST_F(WindowTest, RemovesSelectedRowsFromTheHighestDown) {
    add({"/d/r0.xlsx", "/d/r1.xlsx", "/d/r2.xlsx", "/d/r3.xlsx", "/d/r4.xlsx"});
    clear_log();
    select_rows({1, 3});
    click(*window, "removeBtn");

    EXPECT_EQ(window->files(),
              (std::vector<QString>{shown_path("/d/r0.xlsx"), shown_path("/d/r2.xlsx"), shown_path("/d/r4.xlsx")}));
    EXPECT_EQ(model_texts(), (std::vector<QString>{"r0.xlsx", "r2.xlsx", "r4.xlsx"}));
    EXPECT_EQ(model_tooltips(), window->files());
    EXPECT_EQ(count_text(), QStringLiteral("共 3 个文件"));
    EXPECT_EQ(log_lines(log()),
              (std::vector<LogLine>{expected("已移除: r3.xlsx"), expected("已移除: r1.xlsx")}));
    EXPECT_TRUE(dialogs->boxes().empty());
}

TEST_F(WindowTest, RemovingWithoutSelectionShowsTheHintOnly) {
    add({"/d/a.xlsx", "/d/b.xlsx"});
    clear_log();
    find<QListView>(*window, "fileList")->selectionModel()->clearSelection();
    click(*window, "removeBtn");
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<DialogCall>{{"information", "提示", "请先在列表中选择要删除的文件"}}));
    EXPECT_EQ(window->files().size(), 2u);
    EXPECT_TRUE(log_lines(log()).empty());
}

TEST_F(WindowTest, ClearingEmptiesTheListAndLogsOnlyWhenThereWasSomething) {
    click(*window, "clearBtn");
    EXPECT_TRUE(log_lines(log()).empty());
    EXPECT_TRUE(dialogs->boxes().empty());

    add({"/d/a.xlsx", "/d/b.xlsx", "/d/c.xlsx"});
    clear_log();
    click(*window, "clearBtn");
    EXPECT_TRUE(window->files().empty());
    EXPECT_EQ(model_rows(), 0);
    EXPECT_EQ(count_text(), QStringLiteral("共 0 个文件"));
    EXPECT_EQ(log_lines(log()), std::vector<LogLine>{expected("已清空 3 个文件")});

    // The list works as before after clearing.
    add({"/d/a.xlsx"});
    EXPECT_EQ(model_texts(), std::vector<QString>{"a.xlsx"});
}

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
    window->_log(QStringLiteral("默认"));
    want.push_back({"默认", "#1565c0", false});
    EXPECT_EQ(log_lines(log()), want);
}

TEST_F(WindowTest, LogKeepsEachLinesFormatAndEmptyMessagesGiveEmptyLines) {
    window->_log(QStringLiteral("完成"), QStringLiteral("complete"));
    window->_log(QString(), QStringLiteral("fail"));
    window->_log(QStringLiteral("\n>>> 两行"), QStringLiteral("warn"));
    window->_log(QStringLiteral("普通"), QStringLiteral("info"));
    EXPECT_EQ(log_lines(log()),
              (std::vector<LogLine>{{"完成", "#6a1b9a", true},
                                    {"", "", false},
                                    {"", "", false},
                                    {">>> 两行", "#e65100", false},
                                    {"普通", "#1565c0", false}}));
    EXPECT_EQ(log()->toPlainText(), QStringLiteral("完成\n\n\n>>> 两行\n普通\n"));

    clear_log();
    EXPECT_TRUE(log()->toPlainText().isEmpty());
    window->_log(QStringLiteral("之后"), QStringLiteral("success"));
    EXPECT_EQ(log_lines(log()), (std::vector<LogLine>{{"之后", "#2e7d32", false}}));
}

}  // namespace

namespace {

TEST_F(WindowTest, ScrollsVerticallyAtTheMinimumSizeOnly) {
    auto* scroll = qobject_cast<QScrollArea*>(window->centralWidget());
    ASSERT_NE(scroll, nullptr);
    window->show();
    ASSERT_TRUE(guitest::wait_until([&] { return window->isVisible(); }));
    // The test screen is smaller than the default size, which the first show fitted it to.
    window->resize(tabrova::gui::APP_DEFAULT_SIZE);
    guitest::flush_deferred_deletes();
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());

    window->resize(960, 640);
    ASSERT_TRUE(guitest::wait_until([&] { return scroll->verticalScrollBar()->isVisible(); }, 5000));
    EXPECT_EQ(window->size(), QSize(960, 640));
    EXPECT_GT(scroll->widget()->height(), scroll->viewport()->height());
}

// Taller fonts (another machine's fonts, or scaling) at the smallest window: the mode group makes
// room for its radio buttons instead of clipping them, and the form's fields keep their height.
TEST_F(WindowTest, TallerFontsAreNotClippedAtTheMinimumSize) {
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
    ASSERT_TRUE(guitest::wait_until([&] { return bar->maximum() > 0; }, 5000));
    guitest::flush_deferred_deletes();
    EXPECT_GT(bar->value(), 0);
    // The last written line lies inside the visible part of the log.
    QTextCursor last(log()->document());
    last.movePosition(QTextCursor::End);
    last.movePosition(QTextCursor::PreviousBlock);
    EXPECT_TRUE(log()->viewport()->rect().contains(log()->cursorRect(last)));
    EXPECT_EQ(log_lines(log()).back(), expected("第 40 行"));
}

}  // namespace
