// The settings form of each mode, its rebuild on a mode change and the folder pickers.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "gui_support.h"
#include "support/test_support.h"
#include "shell/main_window.h"

using tabrova::gui::MainWindow;

using guitest::DialogCall;
using guitest::FakeDialogs;
using guitest::find;
using tabrova::Mode;

namespace {

// The input of a field: a line edit, a combo box, a check box (unticked at first), a spin box or
// a box of lines (one value a line).
enum class Input { line, combo, check, spin, lines };

// One expected field of a form. The tables below fill it by position, so the order of the members
// matters, and the last three may be left out. When checked, the label is looked for in grid
// column 0, the input in column 1 and the button in column 2, except for a field that sits beside
// another.
struct Row {
    QString label;
    QString key;
    Input input;
    bool browse;
    // Compared as text even for a spin box, where "2" is the string it shows. It is not looked at
    // for a check box, which is expected to be unticked.
    QString default_text;
    // Compared for the line edits and the boxes of lines; the value given for the other kinds is
    // not looked at.
    QString placeholder;
    std::vector<QString> items = {};  // a combo box's items
    bool advanced_toggle = false;  // the 高级 button at its right
    bool beside_previous = false;  // on the row of the field before it, after its input
};

// The range of each spin box: the whole numbers the settings check takes.
const std::map<QString, std::pair<int, int>> kRanges{{"width", {1, 2000}}, {"height", {1, 2000}}, {"retries", {0, 10}}};

// The order counts: the combo box's items are compared one by one, and the trimming test picks
// "jpg" by its index, 1.
const std::vector<QString> kFormats{"png", "jpg", "原格式"};
const std::vector<QString> kSources{"仅单元格文字", "文字、超链接和公式"};
// The 高级 part of both link forms, closed at first.
const std::vector<Row> kAdvanced{
    {"Referer:", "referer", Input::line, false, "", "留空则不发送；auto 表示链接所在站点"},
    {"Cookie:", "cookie", Input::line, false, "", "只发给链接所在主机，不会保存"},
    {"User-Agent:", "user_agent", Input::line, false, "", "留空则用默认浏览器标识"},
    {"附加请求头:", "headers", Input::lines, false, "", "每行一个，如 X-Token: abc；不会保存"},
    {"代理:", "proxy", Input::line, false, "", "留空则用系统代理；none 表示不用代理"}};

// Compared in this order with the items of both insertion forms. The link cell test selects the
// WPS entry by its exact text.
const std::vector<QString> kPlacements{"浮于单元格上方", "随单元格移动和缩放", "嵌入单元格（Excel）",
                                       "嵌入单元格（WPS）", "显示在批注中"};

// What one mode's settings form should show. The rows stand in display order; an empty advanced
// list means that the form must have neither that box nor its fields.
struct Form {
    Mode mode;
    QString title;
    std::vector<Row> rows;
    QString description;
    std::vector<Row> advanced = {};
};

// Built on the first call, after the lists above that it copies from, and then shared by
// reference. Adding, moving or pairing a field in a form means changing its entry here, and the
// count in the widget count test when the number of inputs or browse buttons changes.
const std::vector<Form>& forms() {
    static const std::vector<Form> all{
        {Mode::link_export,
         "链接转图片导出 - 参数设置",
         {{"链接所在列:", "url_col", Input::line, false, "B", ""},
          {"链接来源:", "links", Input::combo, false, "仅单元格文字", "", kSources, true},
          {"命名列 (可选):", "naming_col", Input::line, false, "A", "留空则用行号命名"},
          {"导出目录:", "output_dir", Input::line, true, "", "选择图片保存目录..."},
          {"图片格式:", "format", Input::combo, false, "png", "", kFormats},
          {"失败重试次数:", "retries", Input::spin, false, "2", "", {}, false, true}},
         "将 Excel 指定列中的图片链接(URL)下载并保存为本地图片文件\n支持自定义命名列、导出格式 (PNG/JPG)",
         kAdvanced},
        {Mode::link_insert,
         "链接图片插入表格 - 参数设置",
         {{"链接所在列:", "url_col", Input::line, false, "B", ""},
          {"链接来源:", "links", Input::combo, false, "仅单元格文字", "", kSources, true},
          {"图片插入列:", "insert_col", Input::line, false, "A", ""},
          {"图片宽度 (px):", "width", Input::spin, false, "100", ""},
          {"图片高度 (px):", "height", Input::spin, false, "80", ""},
          {"保存目录:", "save_path", Input::line, true, "", "选择保存目录（自动拼接文件名）..."},
          {"压缩图片:", "compress", Input::check, false, "", ""},
          {"保持比例:", "keep_aspect", Input::check, false, "", ""},
          {"保留原图格式:", "keep_original", Input::check, false, "", ""},
          {"失败重试次数:", "retries", Input::spin, false, "2", ""},
          {"图片放置方式:", "placement", Input::combo, false, "浮于单元格上方", "", kPlacements},
          {"替换链接单元格:", "replace_link_cell", Input::check, false, "", ""}},
         "下载 Excel 链接列中的图片，插入到指定列\n自动调整单元格列宽和行高，可单独设置图片宽高",
         kAdvanced},
        {Mode::image_export,
         "Tabrova - 参数设置",
         {{"图片所在列:", "image_col", Input::line, false, "C", ""},
          {"命名列 (可选):", "naming_col", Input::line, false, "A", "留空则用行列号命名"},
          {"导出目录:", "output_dir", Input::line, true, "", "选择图片保存目录..."},
          {"图片格式:", "format", Input::combo, false, "png", "", kFormats}},
         "导出 Excel 中嵌入的图片到本地\n仅支持单列图片导出，多列图片可能导致命名混乱"},
        {Mode::local_insert,
         "本地图片插入表格 - 参数设置",
         {{"图片文件夹:", "image_dir", Input::line, true, "", "选择图片所在文件夹..."},
          {"包含子文件夹:", "recursive", Input::check, false, "", ""},
          {"插入列:", "insert_col", Input::line, false, "B", ""},
          {"匹配方式:", "match", Input::combo, false, "按序号匹配", "", {"按序号匹配", "按名称匹配"}},
          {"序号匹配列:", "seq_col", Input::line, false, "A", ""},
          {"图片宽度 (px):", "width", Input::spin, false, "100", ""},
          {"图片高度 (px):", "height", Input::spin, false, "80", ""},
          {"保存目录:", "save_path", Input::line, true, "", "选择保存目录（自动拼接文件名）..."},
          {"压缩图片:", "compress", Input::check, false, "", ""},
          {"保持比例:", "keep_aspect", Input::check, false, "", ""},
          {"保留原图格式:", "keep_original", Input::check, false, "", ""},
          {"图片放置方式:", "placement", Input::combo, false, "浮于单元格上方", "", kPlacements}},
         "将本地图片按文件名序号自动匹配 Excel 序号列，插入到指定位置\n支持自定义插入列和图片尺寸"},
    };
    return all;
}

// An operation for the window that only keeps the parameters its run was given.
template <class Params>
auto recording_into(std::shared_ptr<std::optional<Params>> into) {
    // The lambda holds its own share of the record, so the test can read it however long the
    // window keeps the operation. The optional stays empty until the operation is called, which
    // lets a test tell a run that got this far from one that did not.
    return [into](const std::string&, const Params& p, const excel_handler::ProgressCallback&) {
        *into = p;
        return excel_handler::OperationResult{};
    };
}

// Each test starts from a fresh window with no operations set. Tests that need a run build a
// second window with a recording operation in place of the first and hand it the same dialogs, so
// answers and recorded calls stay within reach.
class FormsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dialogs = std::make_shared<FakeDialogs>();
        window = std::make_unique<MainWindow>(tabrova::Operations{}, dialogs);
    }
    void choose_mode(Mode mode) { guitest::choose_mode(*window, mode); }
    QWidget* container() const { return find<QWidget>(*window, "settingsContainer"); }
    QLayout* settings_layout() const { return container()->layout(); }
    // Reads the form from the layout's first item, so a form already taken out of the layout is
    // not returned even if it still exists. Null when the layout is empty or the first item is not
    // a group box.
    QGroupBox* form_group() const {
        if (settings_layout()->count() < 1) return nullptr;
        return qobject_cast<QGroupBox*>(settings_layout()->itemAt(0)->widget());
    }
    // Looks in the window's current map of form widgets, not among all child objects. Null when
    // the key is missing or names another kind of input, so callers that use the result directly
    // must pass the key of a line edit in the current form.
    QLineEdit* line(const QString& key) const {
        const auto widgets = guitest::form_widgets(*window);
        const auto it = widgets.find(key);
        return it == widgets.end() ? nullptr : qobject_cast<QLineEdit*>(it->second);
    }
    QPushButton* browse_button(const QString& key) const {
        return find<QPushButton>(*window, key + "_browse_btn");
    }
    // The layout holds the form's group box, then a stretch, and nothing else.
    void expect_layout_holds_one_form() const {
        // A failed assertion returns from this helper only and the calling test goes on; here it
        // keeps the lines below from asking for items that are not there.
        ASSERT_EQ(settings_layout()->count(), 2);
        EXPECT_NE(form_group(), nullptr);
        EXPECT_NE(settings_layout()->itemAt(1)->spacerItem(), nullptr);
        // Counts the container's own children rather than the layout's items, so an old form that
        // left the layout but kept its parent fails here. Only direct children count, because a
        // group box nested in the form would be no second form.
        EXPECT_EQ(container()->findChildren<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    }

    // A workbook in the file list, for a run whose operation never reads it.
    void add_stand_in_workbook(const testsupport::TempDir& tmp) {
        const auto book = tmp.path() / "a.xlsx";
        testsupport::write_file(book, "not read by the injected operation");
        // The answer has to be in place before the click, since the click is what opens the file
        // picker.
        dialogs->file_answers = {{QString::fromStdString(book.string())}};
        guitest::click(*window, "addBtn");
    }

    std::shared_ptr<FakeDialogs> dialogs;
    std::unique_ptr<MainWindow> window;
};

// Walks the modes in one window, so each form after the first is also a rebuilt one. Every form is
// compared with its table in both directions: each row must be found in the grid, and at the end
// the window's map may hold no key that the rows did not ask for.
TEST_F(FormsTest, EachModeShowsItsFormWithDefaultsPlaceholdersAndDescription) {
    for (const Form& form : forms()) {
        SCOPED_TRACE(guitest::mode_name(form.mode));
        if (form.mode != guitest::checked_mode(*window)) choose_mode(form.mode);
        ASSERT_EQ(guitest::checked_mode(*window), form.mode);
        expect_layout_holds_one_form();

        QGroupBox* group = form_group();
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->title(), form.title);
        auto* grid = qobject_cast<QGridLayout*>(group->layout());
        ASSERT_NE(grid, nullptr);

        // Filled by check_rows from the main grid and from the advanced one, then compared with
        // the keys of the window's map. It gets the browse buttons too, as they are in that map
        // under their own keys.
        std::set<QString> want_keys;
        // The rows of a grid: label, input, and a browse button, the 高级 button or nothing.
        const auto check_rows = [&](QGridLayout* grid, const std::vector<Row>& rows) {
        // Starts at -1 because a field that opens a row steps it first. In the link export form
        // url_col to output_dir take rows 0 to 3, format takes row 4, and retries, which sits
        // beside it, leaves the number at 4.
        int r = -1;  // the grid row
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            SCOPED_TRACE(row.key.toStdString());
            want_keys.insert(row.key);
            // The first field of a pair has to look ahead: its input is wrapped in the shared
            // widget as well, though its own row data does not say so. The size test keeps the
            // last row from reading past the end.
            const bool paired = i + 1 < rows.size() && rows[i + 1].beside_previous;
            if (!row.beside_previous) ++r;

            // A field beside another: its label and input after the other's input, in one widget
            // in the grid's input column.
            QWidget* cell = grid->itemAtPosition(r, 1)->widget();
            QLabel* label = nullptr;
            QWidget* input = cell;
            if (row.beside_previous || paired) {
                // The shared widget is named after the first field of the pair, so format and
                // retries are both looked for in "format_row".
                const QString first = row.beside_previous ? rows[i - 1].key : row.key;
                ASSERT_EQ(cell->objectName(), first + "_row");
                auto* line = qobject_cast<QHBoxLayout*>(cell->layout());
                ASSERT_NE(line, nullptr);
                // The three items are the first input, the second field's label and the second
                // input, which is why the input is taken from index 0 or 2 and the second label
                // from index 1. The first field's label stays in grid column 0.
                ASSERT_EQ(line->count(), 3);
                input = line->itemAt(row.beside_previous ? 2 : 0)->widget();
                if (row.beside_previous) label = qobject_cast<QLabel*>(line->itemAt(1)->widget());
            }
            if (!row.beside_previous) label = qobject_cast<QLabel*>(grid->itemAtPosition(r, 0)->widget());
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), row.label);
            ASSERT_NE(input, nullptr);
            ASSERT_EQ(guitest::form_widgets(*window).count(row.key), 1u);
            // The map must hold the very widget that stands in the grid, not another one of the
            // same name.
            EXPECT_EQ(guitest::form_widgets(*window).at(row.key), input);
            // Each input is found by its key.
            EXPECT_EQ(input->objectName(), row.key);
            EXPECT_EQ(group->findChild<QWidget*>(row.key), input);
            if (row.input == Input::check) {
                auto* box = qobject_cast<QCheckBox*>(input);
                ASSERT_NE(box, nullptr);
                EXPECT_FALSE(box->isChecked());
            } else if (row.input == Input::combo) {
                auto* combo = qobject_cast<QComboBox*>(input);
                ASSERT_NE(combo, nullptr);
                EXPECT_FALSE(combo->isEditable());
                std::vector<QString> items;
                for (int i = 0; i < combo->count(); ++i) items.push_back(combo->itemText(i));
                EXPECT_EQ(items, row.items);
                EXPECT_EQ(combo->currentText(), row.default_text);
            } else if (row.input == Input::spin) {
                auto* spin = qobject_cast<QSpinBox*>(input);
                ASSERT_NE(spin, nullptr);
                // The text of a spin box includes any prefix or suffix, so this also checks that
                // the number stands alone.
                EXPECT_EQ(spin->text(), row.default_text);
                // Stops here for a spin box that has no entry in the table, because at() below
                // would throw.
                ASSERT_EQ(kRanges.count(row.key), 1u);
                EXPECT_EQ(std::make_pair(spin->minimum(), spin->maximum()), kRanges.at(row.key));
            } else if (row.input == Input::lines) {
                auto* edit = qobject_cast<QPlainTextEdit*>(input);
                ASSERT_NE(edit, nullptr);
                EXPECT_EQ(edit->toPlainText(), row.default_text);
                EXPECT_EQ(edit->placeholderText(), row.placeholder);
            } else {
                auto* edit = qobject_cast<QLineEdit*>(input);
                ASSERT_NE(edit, nullptr);
                EXPECT_EQ(edit->text(), row.default_text);
                EXPECT_EQ(edit->placeholderText(), row.placeholder);
            }

            QLayoutItem* third = grid->itemAtPosition(r, 2);
            // Column 2 of a shared row is checked on the first field's turn. For the second field
            // only the table is checked: it must not ask for a browse button, which would have no
            // place to go.
            if (row.beside_previous) {
                EXPECT_FALSE(row.browse);
            } else if (row.browse) {
                ASSERT_NE(third, nullptr);
                auto* button = qobject_cast<QPushButton*>(third->widget());
                ASSERT_NE(button, nullptr);
                EXPECT_EQ(button->text(), QStringLiteral("浏览"));
                EXPECT_EQ(guitest::form_widgets(*window).at(row.key + "_browse_btn"), button);
                EXPECT_EQ(button->objectName(), row.key + "_browse_btn");
                want_keys.insert(row.key + "_browse_btn");
            } else if (row.advanced_toggle) {
                ASSERT_NE(third, nullptr);
                auto* button = qobject_cast<QToolButton*>(third->widget());
                ASSERT_NE(button, nullptr);
                EXPECT_EQ(button->text(), QStringLiteral("高级"));
                // This button's name is not added to want_keys, so the final comparison also
                // proves that it stays out of the window's map of form widgets.
                EXPECT_EQ(button->objectName(), QStringLiteral("advancedToggle"));
                EXPECT_FALSE(button->isChecked());
            } else {
                EXPECT_EQ(third, nullptr);
            }
        }
        };
        check_rows(grid, form.rows);
        // Counts grid rows, not fields. Link export has six fields with one beside another, which
        // gives 5: the advanced box is in row 5 and, after the increment below, the description in
        // row 6. Image export has four rows and no box, so its description is in row 4.
        int desc_row = int(std::count_if(form.rows.begin(), form.rows.end(),
                                         [](const Row& row) { return !row.beside_previous; }));
        // The 高级 part: its own grid in the row under the fields, closed at first; the button
        // opens and closes it.
        auto* box = group->findChild<QWidget*>("advancedBox");
        if (form.advanced.empty()) {
            EXPECT_EQ(box, nullptr);
        } else {
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(grid->itemAtPosition(desc_row++, 0)->widget(), box);
            // The fixture does not show the window, so isVisible() would be false either way.
            // isHidden() tells whether the box itself was hidden, which is what the button
            // changes.
            EXPECT_TRUE(box->isHidden());
            auto* advanced = qobject_cast<QGridLayout*>(box->layout());
            ASSERT_NE(advanced, nullptr);
            check_rows(advanced, form.advanced);
            auto* toggle = group->findChild<QToolButton*>("advancedToggle");
            toggle->click();
            EXPECT_FALSE(box->isHidden());
            toggle->click();
            EXPECT_TRUE(box->isHidden());
        }

        // The description sits in the row after the last field, across all three columns.
        auto* desc = qobject_cast<QLabel*>(grid->itemAtPosition(desc_row, 0)->widget());
        ASSERT_NE(desc, nullptr);
        EXPECT_EQ(desc->objectName(), QStringLiteral("descLabel"));
        EXPECT_EQ(desc->text(), form.description);
        EXPECT_TRUE(desc->wordWrap());
        int row = -1, col = -1, row_span = 0, col_span = 0;
        grid->getItemPosition(grid->indexOf(desc), &row, &col, &row_span, &col_span);
        // Row and column of the description, then its spans: one row high and three columns wide,
        // over label, input and button.
        EXPECT_EQ(std::make_tuple(row, col, row_span, col_span), std::make_tuple(desc_row, 0, 1, 3));

        std::set<QString> got_keys;
        for (const auto& [key, widget] : guitest::form_widgets(*window)) got_keys.insert(key);
        EXPECT_EQ(got_keys, want_keys);
    }
}

TEST_F(FormsTest, SettingWidgetsHoldsInputsAndBrowseButtonsOnly) {
    // The link modes have "失败重试次数", "链接来源" and the five fields of 高级, the insertion
    // modes "压缩图片", "保持比例", "保留原图格式" and "图片放置方式", link insertion
    // "替换链接单元格", local insertion "包含子文件夹" and "匹配方式", besides the fields of the first
    // version.
    const std::vector<std::size_t> sizes{12, 18, 5, 14};
    // Local insertion comes first and last, so its count is checked again after the other forms
    // have come and gone; a widget left over in the map would make it grow.
    for (const Mode mode : {Mode::local_insert, Mode::link_insert, Mode::link_export, Mode::image_export, Mode::local_insert}) {
        choose_mode(mode);
        EXPECT_EQ(guitest::form_widgets(*window).size(), sizes[static_cast<std::size_t>(mode)]) << guitest::mode_name(mode);
        expect_layout_holds_one_form();
    }
}

TEST_F(FormsTest, OldFormIsDeletedAfterARebuild) {
    // A QPointer turns null when its object is destroyed, so it can be asked about the old form
    // after the deletion, where a plain pointer would dangle.
    QPointer<QGroupBox> old = form_group();
    ASSERT_FALSE(old.isNull());
    guitest::click(*window, "mode_image_export");
    // The new form is already in place before the deferred deletes are run; the old one has to be
    // gone only after them.
    EXPECT_EQ(form_group()->title(), QStringLiteral("Tabrova - 参数设置"));
    guitest::flush_deferred_deletes();
    EXPECT_TRUE(old.isNull());
    expect_layout_holds_one_form();
}

TEST_F(FormsTest, SameModeKeepsTypedValuesOtherModeAndBackRestoresDefaults) {
    line("url_col")->setText("D");
    line("output_dir")->setText("/tmp/out");
    // The address is kept because equal texts alone would not rule out a form that was rebuilt and
    // filled in again.
    QGroupBox* before = form_group();

    choose_mode(Mode::link_export);  // already current: nothing rebuilt
    EXPECT_EQ(form_group(), before);
    EXPECT_EQ(line("url_col")->text(), QStringLiteral("D"));
    EXPECT_EQ(line("output_dir")->text(), QStringLiteral("/tmp/out"));

    // Keys shared by two forms do not carry values over either.
    choose_mode(Mode::image_export);
    EXPECT_EQ(line("output_dir")->text(), QString());
    // A value typed in the second form under the shared key, so that going back would show it if
    // values were carried over by key.
    line("output_dir")->setText("/tmp/elsewhere");
    choose_mode(Mode::link_export);
    EXPECT_EQ(guitest::checked_mode(*window), Mode::link_export);
    EXPECT_EQ(line("url_col")->text(), QStringLiteral("B"));
    EXPECT_EQ(line("output_dir")->text(), QString());
}

TEST_F(FormsTest, FolderPickerReplacesTheFieldAndCancelKeepsIt) {
    struct Case {
        Mode mode;
        QString key;
        QString title;
    };
    const std::vector<Case> cases{{Mode::link_export, "output_dir", "选择导出目录"},
                                  {Mode::link_insert, "save_path", "选择保存目录"},
                                  {Mode::image_export, "output_dir", "选择导出目录"},
                                  {Mode::local_insert, "image_dir", "选择图片文件夹"},
                                  {Mode::local_insert, "save_path", "选择保存目录"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        choose_mode(c.mode);
        dialogs->calls.clear();
        // Text that is neither the default nor an answer, so a cancel that clears the field shows
        // up just as clearly as one that replaces it.
        line(c.key)->setText("/typed/by/hand.xlsx");

        dialogs->directory_answers = {""};  // cancelled
        browse_button(c.key)->click();
        EXPECT_EQ(line(c.key)->text(), QStringLiteral("/typed/by/hand.xlsx"));

        dialogs->directory_answers = {"/picked/文件夹"};
        browse_button(c.key)->click();
        EXPECT_EQ(line(c.key)->text(), guitest::shown_path(QStringLiteral("/picked/文件夹")));

        // The cancelled and the accepted click must both be recorded, and alike: the last member
        // stays empty although the field holds a typed path.
        const DialogCall call{"directory", c.title, ""};
        EXPECT_EQ(dialogs->calls, (std::vector<DialogCall>{call, call}));
    }
    // A key without a picker opens nothing.
    dialogs->calls.clear();
    // The slot is called by name, and invokeMethod returns false when no such method takes a
    // QString. Without the assertion a renamed slot would pass as one that opens nothing. The loop
    // ended in local insertion, whose insert_col field has no browse button.
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "_browse", Q_ARG(QString, QStringLiteral("insert_col"))));
    EXPECT_TRUE(dialogs->calls.empty());
}

// 匹配方式 names the key column's field: 序号匹配列 by number, 名称所在列 by name, back and forth;
// the form's values carry the choice and the box of 包含子文件夹.
TEST_F(FormsTest, MatchingByNameRenamesTheKeyColumnsField) {
    // The window's local insertion only records what the run gives it.
    auto recorded = std::make_shared<std::optional<excel_handler::LocalInsertParams>>();
    tabrova::Operations ops;
    ops.insert_local_images = recording_into(recorded);
    // The operations are set before the window is built from them. This window replaces the one
    // from SetUp, so widgets must be looked up after this line.
    window = std::make_unique<MainWindow>(ops, dialogs);
    testsupport::TempDir tmp;
    const auto run_local_insertion = [&]() -> std::optional<excel_handler::LocalInsertParams> {
        add_stand_in_workbook(tmp);
        line("image_dir")->setText(QString::fromStdString(tmp.str()));
        line("save_path")->setText(QString::fromStdString(tmp.str()));
        guitest::click(*window, "startBtn");
        // An ASSERT macro cannot be used in a lambda that returns a value, so a run that does not
        // finish gives back nothing and the caller asserts on that.
        if (!guitest::wait_idle(*window)) return std::nullopt;
        EXPECT_EQ(dialogs->boxes(), std::vector<DialogCall>{});
        return *recorded;
    };

    choose_mode(Mode::local_insert);
    auto* label = find<QLabel>(*window, "seq_col_label");
    auto* match = find<QComboBox>(*window, "match");
    ASSERT_NE(label, nullptr);
    ASSERT_NE(match, nullptr);
    // The second round shows that the label follows every change and not just the first. The last
    // step leaves the choice on matching by name, which the run below is expected to pass on.
    const std::vector<std::pair<int, QString>> steps{
        {0, "序号匹配列:"}, {1, "名称所在列:"}, {0, "序号匹配列:"}, {1, "名称所在列:"}};
    for (const auto& [index, text] : steps) {
        match->setCurrentIndex(index);
        EXPECT_EQ(label->text(), text) << index;
    }
    find<QCheckBox>(*window, "recursive")->setChecked(true);
    const auto got = run_local_insertion();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->match, excel_handler::MatchBy::name);
    EXPECT_TRUE(got->recursive);
    // The untouched default "A" reaches the operation as the 0-based column 0.
    EXPECT_EQ(got->seq_col, 0);

    // A new form of the mode starts by number again, with its own label.
    choose_mode(Mode::link_export);
    // Going to another mode and back is what builds a new form, since choosing the current mode
    // again rebuilds nothing. The label and match pointers above belong to the old form, so both
    // are looked up again.
    choose_mode(Mode::local_insert);
    EXPECT_EQ(find<QLabel>(*window, "seq_col_label")->text(), QStringLiteral("序号匹配列:"));
    EXPECT_EQ(find<QComboBox>(*window, "match")->currentText(), QStringLiteral("按序号匹配"));
}

// 替换链接单元格 greys the insert column out while it is ticked (its label too), and the run is
// given the box with the placement.
TEST_F(FormsTest, ReplacingTheLinkCellsGreysTheInsertColumnOut) {
    auto recorded = std::make_shared<std::optional<excel_handler::LinkInsertParams>>();
    tabrova::Operations ops;
    ops.insert_link_images = recording_into(recorded);
    window = std::make_unique<MainWindow>(ops, dialogs);
    choose_mode(Mode::link_insert);
    auto* box = find<QCheckBox>(*window, "replace_link_cell");
    QLineEdit* insert_col = line("insert_col");
    auto* label = find<QLabel>(*window, "insert_col_label");
    ASSERT_NE(box, nullptr);
    ASSERT_NE(insert_col, nullptr);
    ASSERT_NE(label, nullptr);
    // Goes through both changes, on and off, and checks the field and its label each time, as they
    // are enabled separately from the box's own state.
    for (const bool ticked : {false, true, false, true}) {
        box->setChecked(ticked);
        EXPECT_EQ(insert_col->isEnabled(), !ticked) << ticked;
        EXPECT_EQ(label->isEnabled(), !ticked) << ticked;
    }
    // A new form of the mode starts with the box clear and the column open.
    choose_mode(Mode::link_export);
    choose_mode(Mode::link_insert);
    // Looked up again because box, insert_col and label point into the form that was just
    // replaced.
    EXPECT_FALSE(find<QCheckBox>(*window, "replace_link_cell")->isChecked());
    EXPECT_TRUE(line("insert_col")->isEnabled());

    testsupport::TempDir tmp;
    add_stand_in_workbook(tmp);
    find<QCheckBox>(*window, "replace_link_cell")->setChecked(true);
    // On a combo box that cannot be edited, setCurrentText selects the item with exactly this text
    // and changes nothing when there is none; the placement check at the end would then fail.
    find<QComboBox>(*window, "placement")->setCurrentText(QStringLiteral("嵌入单元格（WPS）"));
    line("save_path")->setText(QString::fromStdString(tmp.str()));
    guitest::click(*window, "startBtn");
    ASSERT_TRUE(guitest::wait_idle(*window));
    EXPECT_EQ(dialogs->boxes(), std::vector<DialogCall>{});
    ASSERT_TRUE(recorded->has_value());
    EXPECT_TRUE((*recorded)->replace_link_cell);
    EXPECT_EQ((*recorded)->options.placement, excel_handler::Placement::wps_in_cell);
}

// What the run is given: the form's texts trimmed (the ideographic space too) and collected.
TEST_F(FormsTest, FieldsAreReadTrimmedIncludingTheIdeographicSpace) {
    auto got = std::make_shared<std::optional<excel_handler::LinkExportParams>>();
    tabrova::Operations ops;
    ops.export_link_images = recording_into(got);
    window = std::make_unique<MainWindow>(ops, dialogs);
    testsupport::TempDir tmp;
    add_stand_in_workbook(tmp);

    // Leading ideographic space and blank, trailing blank and tab: trimmed, this leaves "b", which
    // is read as column 1, so a small letter is taken too.
    line("url_col")->setText(QStringLiteral("\u3000 b \t"));
    line("output_dir")->setText(QStringLiteral("\u3000") + QString::fromStdString(tmp.str()) + QStringLiteral(" "));
    EXPECT_EQ(find<QComboBox>(*window, "format")->currentText(), QStringLiteral("png"));
    find<QComboBox>(*window, "format")->setCurrentIndex(1);
    guitest::click(*window, "startBtn");
    ASSERT_TRUE(guitest::wait_idle(*window));

    EXPECT_EQ(dialogs->boxes(), std::vector<DialogCall>{});
    ASSERT_TRUE(got->has_value());
    // Compares the whole struct. Column "A" gives 0 and the spin box 2, both untouched defaults,
    // and the members not named here must equal their own defaults, so a stray value from a field
    // left alone fails as well.
    EXPECT_EQ(**got, (excel_handler::LinkExportParams{
                         .url_col = 1, .output_dir = tmp.str(), .fmt = "jpg", .naming_col = 0, .retries = 2}));
}

}  // namespace
