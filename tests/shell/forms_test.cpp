// The settings form of each mode, its rebuild on a mode change and the folder pickers.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "gui_support.h"
#include "shell/main_window.h"

using guitest::DialogCall;
using guitest::FakeDialogs;

namespace {

struct Row {
    QString label;
    QString key;
    bool combo;
    bool browse;
    QString default_text;
    QString placeholder;
    bool check = false;  // a check box, unticked at first
};

struct Form {
    int mode;
    QString title;
    std::vector<Row> rows;
    QString description;
};

const std::vector<Form>& forms() {
    static const std::vector<Form> all{
        {0,
         "链接转图片导出 - 参数设置",
         {{"链接所在列:", "url_col", false, false, "B", ""},
          {"命名列 (可选):", "naming_col", false, false, "A", "留空则用行号命名"},
          {"导出目录:", "output_dir", false, true, "", "选择图片保存目录..."},
          {"图片格式:", "format", true, false, "png", ""},
          {"失败重试次数:", "retries", false, false, "2", ""}},
         "将 Excel 指定列中的图片链接(URL)下载并保存为本地图片文件\n支持自定义命名列、导出格式 (PNG/JPG)"},
        {1,
         "链接图片插入表格 - 参数设置",
         {{"链接所在列:", "url_col", false, false, "B", ""},
          {"图片插入列:", "insert_col", false, false, "A", ""},
          {"图片宽度 (px):", "width", false, false, "100", ""},
          {"图片高度 (px):", "height", false, false, "80", ""},
          {"保存目录:", "save_path", false, true, "", "选择保存目录（自动拼接文件名）..."},
          {"压缩图片:", "compress", false, false, "", "", true},
          {"保持比例:", "keep_aspect", false, false, "", "", true},
          {"失败重试次数:", "retries", false, false, "2", ""}},
         "下载 Excel 链接列中的图片，插入到指定列\n自动调整单元格列宽和行高，可单独设置图片宽高"},
        {2,
         "Tabrova - 参数设置",
         {{"图片所在列:", "image_col", false, false, "C", ""},
          {"命名列 (可选):", "naming_col", false, false, "A", "留空则用行列号命名"},
          {"导出目录:", "output_dir", false, true, "", "选择图片保存目录..."},
          {"图片格式:", "format", true, false, "png", ""}},
         "导出 Excel 中嵌入的图片到本地\n仅支持单列图片导出，多列图片可能导致命名混乱"},
        {3,
         "本地图片插入表格 - 参数设置",
         {{"图片文件夹:", "image_dir", false, true, "", "选择图片所在文件夹..."},
          {"插入列:", "insert_col", false, false, "B", ""},
          {"序号匹配列:", "seq_col", false, false, "A", ""},
          {"图片宽度 (px):", "width", false, false, "100", ""},
          {"图片高度 (px):", "height", false, false, "80", ""},
          {"保存目录:", "save_path", false, true, "", "选择保存目录（自动拼接文件名）..."},
          {"压缩图片:", "compress", false, false, "", "", true},
          {"保持比例:", "keep_aspect", false, false, "", "", true}},
         "将本地图片按文件名序号自动匹配 Excel 序号列，插入到指定位置\n支持自定义插入列和图片尺寸"},
    };
    return all;
}

class FormsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dialogs = std::make_shared<FakeDialogs>();
        window = std::make_unique<MainWindow>(tabrova::Operations{}, dialogs);
    }
    void choose_mode(int mode) {
        window->mode_btn_group->button(mode)->click();
        guitest::flush_deferred_deletes();
    }
    QGroupBox* form_group() const {
        if (window->settings_layout->count() < 1) return nullptr;
        return qobject_cast<QGroupBox*>(window->settings_layout->itemAt(0)->widget());
    }
    QLineEdit* line(const QString& key) const {
        auto it = window->setting_widgets.find(key);
        return it == window->setting_widgets.end() ? nullptr : qobject_cast<QLineEdit*>(it->second);
    }
    // The layout holds the form's group box, then a stretch, and nothing else.
    void expect_layout_holds_one_form() const {
        ASSERT_EQ(window->settings_layout->count(), 2);
        EXPECT_NE(form_group(), nullptr);
        EXPECT_NE(window->settings_layout->itemAt(1)->spacerItem(), nullptr);
        EXPECT_EQ(window->settings_container->findChildren<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    }

    std::shared_ptr<FakeDialogs> dialogs;
    std::unique_ptr<MainWindow> window;
};

TEST_F(FormsTest, EachModeShowsItsFormWithDefaultsPlaceholdersAndDescription) {
    for (const Form& form : forms()) {
        SCOPED_TRACE("mode " + std::to_string(form.mode));
        if (form.mode != static_cast<int>(window->current_mode)) choose_mode(form.mode);
        ASSERT_EQ(static_cast<int>(window->current_mode), form.mode);
        expect_layout_holds_one_form();

        QGroupBox* group = form_group();
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->title(), form.title);
        auto* grid = qobject_cast<QGridLayout*>(group->layout());
        ASSERT_NE(grid, nullptr);

        std::set<QString> want_keys;
        for (int r = 0; r < int(form.rows.size()); ++r) {
            const Row& row = form.rows[std::size_t(r)];
            SCOPED_TRACE(row.key.toStdString());
            want_keys.insert(row.key);

            auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(r, 0)->widget());
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), row.label);

            QWidget* input = grid->itemAtPosition(r, 1)->widget();
            ASSERT_EQ(window->setting_widgets.count(row.key), 1u);
            EXPECT_EQ(window->setting_widgets.at(row.key), input);
            if (row.check) {
                auto* box = qobject_cast<QCheckBox*>(input);
                ASSERT_NE(box, nullptr);
                EXPECT_FALSE(box->isChecked());
            } else if (row.combo) {
                auto* combo = qobject_cast<QComboBox*>(input);
                ASSERT_NE(combo, nullptr);
                EXPECT_FALSE(combo->isEditable());
                ASSERT_EQ(combo->count(), 2);
                EXPECT_EQ(combo->itemText(0), QStringLiteral("png"));
                EXPECT_EQ(combo->itemText(1), QStringLiteral("jpg"));
                EXPECT_EQ(combo->currentText(), row.default_text);
            } else {
                auto* edit = qobject_cast<QLineEdit*>(input);
                ASSERT_NE(edit, nullptr);
                EXPECT_EQ(edit->text(), row.default_text);
                EXPECT_EQ(edit->placeholderText(), row.placeholder);
            }

            QLayoutItem* third = grid->itemAtPosition(r, 2);
            if (row.browse) {
                ASSERT_NE(third, nullptr);
                auto* button = qobject_cast<QPushButton*>(third->widget());
                ASSERT_NE(button, nullptr);
                EXPECT_EQ(button->text(), QStringLiteral("浏览"));
                EXPECT_EQ(window->setting_widgets.at(row.key + "_browse_btn"), button);
                want_keys.insert(row.key + "_browse_btn");
            } else {
                EXPECT_EQ(third, nullptr);
            }
        }

        // The description sits in the row after the last field, across all three columns.
        const int desc_row = int(form.rows.size());
        auto* desc = qobject_cast<QLabel*>(grid->itemAtPosition(desc_row, 0)->widget());
        ASSERT_NE(desc, nullptr);
        EXPECT_EQ(desc->objectName(), QStringLiteral("descLabel"));
        EXPECT_EQ(desc->text(), form.description);
        EXPECT_TRUE(desc->wordWrap());
        int row = -1, col = -1, row_span = 0, col_span = 0;
        grid->getItemPosition(grid->indexOf(desc), &row, &col, &row_span, &col_span);
        EXPECT_EQ(std::make_tuple(row, col, row_span, col_span), std::make_tuple(desc_row, 0, 1, 3));

        std::set<QString> got_keys;
        for (const auto& [key, widget] : window->setting_widgets) got_keys.insert(key);
        EXPECT_EQ(got_keys, want_keys);
    }
}

TEST_F(FormsTest, SettingWidgetsHoldsInputsAndBrowseButtonsOnly) {
    // The link modes have "失败重试次数", the insertion modes "压缩图片" and "保持比例", besides the
    // fields of the first version.
    const std::vector<std::size_t> sizes{6, 9, 5, 10};
    for (int mode : {3, 1, 0, 2, 3}) {
        choose_mode(mode);
        EXPECT_EQ(window->setting_widgets.size(), sizes[std::size_t(mode)]) << "mode " << mode;
        expect_layout_holds_one_form();
    }
}

TEST_F(FormsTest, OldFormIsDeletedAfterARebuild) {
    QPointer<QGroupBox> old = form_group();
    ASSERT_FALSE(old.isNull());
    window->mode_btn_group->button(2)->click();
    EXPECT_EQ(form_group()->title(), QStringLiteral("Tabrova - 参数设置"));
    guitest::flush_deferred_deletes();
    EXPECT_TRUE(old.isNull());
    expect_layout_holds_one_form();
}

TEST_F(FormsTest, SameModeKeepsTypedValuesOtherModeAndBackRestoresDefaults) {
    line("url_col")->setText("D");
    line("output_dir")->setText("/tmp/out");
    QGroupBox* before = form_group();

    choose_mode(0);  // already current: nothing rebuilt
    EXPECT_EQ(form_group(), before);
    EXPECT_EQ(line("url_col")->text(), QStringLiteral("D"));
    EXPECT_EQ(line("output_dir")->text(), QStringLiteral("/tmp/out"));

    // Keys shared by two forms do not carry values over either.
    choose_mode(2);
    EXPECT_EQ(line("output_dir")->text(), QString());
    line("output_dir")->setText("/tmp/elsewhere");
    choose_mode(0);
    EXPECT_EQ(window->current_mode, tabrova::MODE_LINK_EXPORT);
    EXPECT_EQ(line("url_col")->text(), QStringLiteral("B"));
    EXPECT_EQ(line("output_dir")->text(), QString());
}

TEST_F(FormsTest, FolderPickerReplacesTheFieldAndCancelKeepsIt) {
    struct Case {
        int mode;
        QString key;
        QString title;
    };
    const std::vector<Case> cases{{0, "output_dir", "选择导出目录"},
                                  {1, "save_path", "选择保存目录"},
                                  {2, "output_dir", "选择导出目录"},
                                  {3, "image_dir", "选择图片文件夹"},
                                  {3, "save_path", "选择保存目录"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        choose_mode(c.mode);
        dialogs->calls.clear();
        line(c.key)->setText("/typed/by/hand.xlsx");

        dialogs->directory_answers = {""};  // cancelled
        qobject_cast<QPushButton*>(window->setting_widgets.at(c.key + "_browse_btn"))->click();
        EXPECT_EQ(line(c.key)->text(), QStringLiteral("/typed/by/hand.xlsx"));

        dialogs->directory_answers = {"/picked/文件夹"};
        qobject_cast<QPushButton*>(window->setting_widgets.at(c.key + "_browse_btn"))->click();
        EXPECT_EQ(line(c.key)->text(), QStringLiteral("/picked/文件夹"));

        const DialogCall call{"directory", c.title, ""};
        EXPECT_EQ(dialogs->calls, (std::vector<DialogCall>{call, call}));
    }
    // A key without a picker opens nothing.
    dialogs->calls.clear();
    window->_browse(QStringLiteral("insert_col"));
    EXPECT_TRUE(dialogs->calls.empty());
}

TEST_F(FormsTest, FieldsAreReadTrimmedIncludingTheIdeographicSpace) {
    line("url_col")->setText(QStringLiteral("\u3000 b \t"));
    EXPECT_EQ(window->_get("url_col"), QStringLiteral("b"));
    EXPECT_EQ(window->_get("format"), QStringLiteral("png"));
    qobject_cast<QComboBox*>(window->setting_widgets.at("format"))->setCurrentIndex(1);
    EXPECT_EQ(window->_get("format"), QStringLiteral("jpg"));
    EXPECT_EQ(window->_get("no_such_key"), QString());

    const tabrova::SettingsInput input = window->_settings_input();
    EXPECT_EQ(input.mode, tabrova::MODE_LINK_EXPORT);
    const std::map<std::string, std::string> fields{
        {"url_col", "b"}, {"naming_col", "A"}, {"output_dir", ""}, {"format", "jpg"}, {"retries", "2"}};
    EXPECT_EQ(input.fields, fields);
}

}  // namespace
