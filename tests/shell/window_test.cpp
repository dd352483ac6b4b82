// The main window's frame, its file list and its log.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QFileInfo>
#include <QScrollBar>
#include <QComboBox>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTextCursor>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>

#include "gui_support.h"
#include "shell/main_window.h"

using guitest::DialogCall;
using guitest::expected;
using guitest::FakeDialogs;
using guitest::log_lines;
using guitest::LogLine;

namespace {

const bool kQtEnvironment = (guitest::install_qt_environment(), true);

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        dialogs = std::make_shared<FakeDialogs>();
        window = std::make_unique<MainWindow>(tabrova::Operations{}, dialogs);
    }

    std::vector<QString> model_texts() const {
        std::vector<QString> out;
        for (int r = 0; r < window->file_model->rowCount(); ++r) {
            out.push_back(window->file_model->item(r)->text());
        }
        return out;
    }
    std::vector<QString> model_tooltips() const {
        std::vector<QString> out;
        for (int r = 0; r < window->file_model->rowCount(); ++r) {
            out.push_back(window->file_model->item(r)->toolTip());
        }
        return out;
    }
    void add(const QStringList& paths) {
        dialogs->file_answers.push_back(paths);
        window->add_btn->click();
    }
    void select_rows(std::initializer_list<int> rows) {
        auto* sel = window->file_listview->selectionModel();
        sel->clearSelection();
        for (int r : rows) {
            sel->select(window->file_model->index(r, 0), QItemSelectionModel::Select);
        }
    }

    std::shared_ptr<FakeDialogs> dialogs;
    std::unique_ptr<MainWindow> window;
};

TEST_F(WindowTest, StartsWithTitleSizesEmptyStateAndModeZero) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tabrova工具"));
    EXPECT_EQ(window->size(), QSize(1100, 870));
    EXPECT_EQ(window->minimumSize(), QSize(960, 640));
    EXPECT_FALSE(window->processing);
    EXPECT_EQ(window->worker, nullptr);
    EXPECT_EQ(window->current_mode, tabrova::MODE_LINK_EXPORT);
    EXPECT_TRUE(window->file_paths.empty());
    EXPECT_EQ(window->file_model->rowCount(), 0);
    EXPECT_TRUE(window->log_text->toPlainText().isEmpty());
    EXPECT_TRUE(window->log_text->isReadOnly());
    EXPECT_EQ(window->count_label->text(), QStringLiteral("共 0 个文件"));
    EXPECT_EQ(window->start_btn->text(), QStringLiteral("开始执行"));
    EXPECT_TRUE(window->start_btn->isEnabled());
    EXPECT_EQ(window->start_btn->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(window->styleSheet(), tabrova::gui::STYLESHEET);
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
    EXPECT_EQ(window->findChild<QTextEdit*>("logText"), window->log_text);
    EXPECT_EQ(window->log_text->maximumHeight(), 100);

    QStringList group_titles;
    for (auto* g : window->findChildren<QGroupBox*>()) group_titles << g->title();
    for (const char* title : {"文件列表", "功能模式", "处理日志", "链接转图片导出 - 参数设置"}) {
        EXPECT_TRUE(group_titles.contains(QString::fromUtf8(title))) << title;
    }

    auto* splitter = window->findChild<QSplitter*>();
    ASSERT_NE(splitter, nullptr);
    EXPECT_EQ(splitter->orientation(), Qt::Horizontal);
    EXPECT_EQ(splitter->count(), 2);
    EXPECT_EQ(splitter->minimumHeight(), 610);
    EXPECT_TRUE(splitter->widget(1)->isAncestorOf(window->start_btn));
    EXPECT_TRUE(splitter->widget(0)->isAncestorOf(window->file_listview));
    EXPECT_EQ(window->file_listview->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(window->file_listview->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_NE(qobject_cast<QScrollArea*>(window->centralWidget()), nullptr);
}

TEST_F(WindowTest, ModeRadiosCarryIconLabelAndId) {
    const QStringList texts{QStringLiteral(" \U0001F517  链接转图片导出"), QStringLiteral(" \U0001F4E5  链接图片插入表格"),
                            QStringLiteral(" \U0001F4E4  Tabrova"), QStringLiteral(" \U0001F4C1  本地图片插入表格")};
    ASSERT_EQ(window->mode_btn_group->buttons().size(), 4);
    EXPECT_TRUE(window->mode_btn_group->exclusive());
    for (int i = 0; i < 4; ++i) {
        QAbstractButton* radio = window->mode_btn_group->button(i);
        ASSERT_NE(radio, nullptr);
        EXPECT_EQ(radio->text(), texts[i]);
        EXPECT_EQ(radio->isChecked(), i == 0);
    }
}

TEST_F(WindowTest, AddingSkipsListedPathsAndLogsTheNumberAdded) {
    add({"/data/a.xlsx", "/data/b.xlsx"});
    add({"/data/b.xlsx", "/other/c.xlsx", "/other/d.txt"});

    const std::vector<QString> paths{"/data/a.xlsx", "/data/b.xlsx", "/other/c.xlsx", "/other/d.txt"};
    EXPECT_EQ(window->file_paths, paths);
    EXPECT_EQ(model_texts(), (std::vector<QString>{"a.xlsx", "b.xlsx", "c.xlsx", "d.txt"}));
    EXPECT_EQ(model_tooltips(), paths);
    EXPECT_EQ(window->count_label->text(), QStringLiteral("共 4 个文件"));
    EXPECT_EQ(log_lines(window->log_text),
              (std::vector<LogLine>{expected("已添加 2 个文件"), expected("已添加 2 个文件")}));

    const DialogCall open{"open_files", "选择Excel文件", "|Excel文件 (*.xlsx);;所有文件 (*.*)"};
    EXPECT_EQ(dialogs->calls, (std::vector<DialogCall>{open, open}));
}

TEST_F(WindowTest, AddingNothingNewLogsNothing) {
    add({"/data/a.xlsx"});
    window->_clear_log();
    add({"/data/a.xlsx"});  // already listed
    add({});                // dialog cancelled
    EXPECT_EQ(window->file_paths.size(), 1u);
    EXPECT_EQ(window->file_model->rowCount(), 1);
    EXPECT_EQ(window->count_label->text(), QStringLiteral("共 1 个文件"));
    EXPECT_TRUE(log_lines(window->log_text).empty());
    EXPECT_TRUE(dialogs->boxes().empty());
}

TEST_F(WindowTest, PathsDifferingInCaseOrSeparatorsAreSeparateEntries) {
    add({"/data/Report.xlsx", "/data/report.xlsx", "/data//Report.xlsx", "C:\\data\\Report.xlsx",
         "C:/data/Report.xlsx"});
    EXPECT_EQ(window->file_paths.size(), 5u);
    EXPECT_EQ(window->file_model->rowCount(), 5);
    EXPECT_EQ(log_lines(window->log_text), std::vector<LogLine>{expected("已添加 5 个文件")});
}

TEST_F(WindowTest, RemovesSelectedRowsFromTheHighestDown) {
    add({"/d/r0.xlsx", "/d/r1.xlsx", "/d/r2.xlsx", "/d/r3.xlsx", "/d/r4.xlsx"});
    window->_clear_log();
    select_rows({1, 3});
    window->remove_btn->click();

    EXPECT_EQ(window->file_paths, (std::vector<QString>{"/d/r0.xlsx", "/d/r2.xlsx", "/d/r4.xlsx"}));
    EXPECT_EQ(model_texts(), (std::vector<QString>{"r0.xlsx", "r2.xlsx", "r4.xlsx"}));
    EXPECT_EQ(model_tooltips(), window->file_paths);
    EXPECT_EQ(window->count_label->text(), QStringLiteral("共 3 个文件"));
    EXPECT_EQ(log_lines(window->log_text),
              (std::vector<LogLine>{expected("已移除: r3.xlsx"), expected("已移除: r1.xlsx")}));
    EXPECT_TRUE(dialogs->boxes().empty());
}

TEST_F(WindowTest, RemovingWithoutSelectionShowsTheHintOnly) {
    add({"/d/a.xlsx", "/d/b.xlsx"});
    window->_clear_log();
    window->file_listview->selectionModel()->clearSelection();
    window->remove_btn->click();
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<DialogCall>{{"information", "提示", "请先在列表中选择要删除的文件"}}));
    EXPECT_EQ(window->file_paths.size(), 2u);
    EXPECT_TRUE(log_lines(window->log_text).empty());
}

TEST_F(WindowTest, ClearingEmptiesTheListAndLogsOnlyWhenThereWasSomething) {
    window->clear_btn->click();
    EXPECT_TRUE(log_lines(window->log_text).empty());
    EXPECT_TRUE(dialogs->boxes().empty());

    add({"/d/a.xlsx", "/d/b.xlsx", "/d/c.xlsx"});
    window->_clear_log();
    window->clear_btn->click();
    EXPECT_TRUE(window->file_paths.empty());
    EXPECT_EQ(window->file_model->rowCount(), 0);
    EXPECT_EQ(window->count_label->text(), QStringLiteral("共 0 个文件"));
    EXPECT_EQ(log_lines(window->log_text), std::vector<LogLine>{expected("已清空 3 个文件")});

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
    EXPECT_EQ(log_lines(window->log_text), want);
}

TEST_F(WindowTest, LogKeepsEachLinesFormatAndEmptyMessagesGiveEmptyLines) {
    window->_log(QStringLiteral("完成"), QStringLiteral("complete"));
    window->_log(QString(), QStringLiteral("fail"));
    window->_log(QStringLiteral("\n>>> 两行"), QStringLiteral("warn"));
    window->_log(QStringLiteral("普通"), QStringLiteral("info"));
    EXPECT_EQ(log_lines(window->log_text),
              (std::vector<LogLine>{{"完成", "#6a1b9a", true},
                                    {"", "", false},
                                    {"", "", false},
                                    {">>> 两行", "#e65100", false},
                                    {"普通", "#1565c0", false}}));
    EXPECT_EQ(window->log_text->toPlainText(), QStringLiteral("完成\n\n\n>>> 两行\n普通\n"));

    window->_clear_log();
    EXPECT_TRUE(window->log_text->toPlainText().isEmpty());
    window->_log(QStringLiteral("之后"), QStringLiteral("success"));
    EXPECT_EQ(log_lines(window->log_text), (std::vector<LogLine>{{"之后", "#2e7d32", false}}));
}

}  // namespace

namespace {

TEST_F(WindowTest, ScrollsVerticallyAtTheMinimumSizeOnly) {
    auto* scroll = qobject_cast<QScrollArea*>(window->centralWidget());
    ASSERT_NE(scroll, nullptr);
    window->show();
    ASSERT_TRUE(guitest::wait_until([&] { return window->isVisible(); }));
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
    for (QAbstractButton* radio : window->mode_btn_group->buttons()) {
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
    QScrollBar* bar = window->log_text->verticalScrollBar();
    ASSERT_TRUE(guitest::wait_until([&] { return bar->maximum() > 0; }, 5000));
    guitest::flush_deferred_deletes();
    EXPECT_GT(bar->value(), 0);
    // The last written line lies inside the visible part of the log.
    QTextCursor last(window->log_text->document());
    last.movePosition(QTextCursor::End);
    last.movePosition(QTextCursor::PreviousBlock);
    EXPECT_TRUE(window->log_text->viewport()->rect().contains(window->log_text->cursorRect(last)));
    EXPECT_EQ(log_lines(window->log_text).back(), expected("第 40 行"));
}

}  // namespace
