// The settings check (rule order and messages per mode), the whole-number reading, the
// parameter sets, and the resolution of the output workbooks of a run.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/modes.h"
#include "core/settings_check.h"
#include "support/test_support.h"
#include "xlsx/paths.h"

namespace {

namespace fs = std::filesystem;
using tabrova::Mode;
using tabrova::ModeParams;
using tabrova::SettingsInput;

// Width and height share this one text, so the message can't tell which field failed; the size
// cases print the field's key instead.
const std::string SIZE_MESSAGE = "图片宽度和高度必须为 1~2000 之间的正整数";
// The same text is expected for a number out of range ("11", "-1") and for a field that is left
// empty.
const std::string RETRIES_MESSAGE = "失败重试次数必须为 0~10 之间的整数";
// The adjacent literals join into one string with nothing between them. The tests compare whole
// messages, so a change of wording in the check has to be repeated here.
const std::string REPLACE_MESSAGE =
    "替换链接单元格只能与图片放置方式“嵌入单元格（Excel）”或“嵌入单元格（WPS）”一起使用"
    "（--placement in-cell 或 wps-in-cell）";

// A folder with workbooks (their content does not matter to the check), a picture folder and a
// plain file.
class CoreSettingsCheck : public ::testing::Test {
protected:
    // gtest builds a new fixture object and calls this before each test, so files that one test
    // adds under `tmp` are not there for the next.
    void SetUp() override {
        // One letter is enough content: cases such as report.XLSX pass although the file is no
        // real workbook, so the check judges by existence and extension alone.
        for (const char* name : {"book.xlsx", "report.XLSX", "report.xls", "report.xlsm", "plain.txt"}) {
            testsupport::write_file(tmp / name, "x");
        }
        // Has to exist as a folder, because local insertion refuses an `image_dir` that is missing
        // or is a plain file.
        fs::create_directories(tmp / "pics");
        // Has to exist before a save path is resolved: an existing folder receives a name made
        // from the workbook, while a path that does not exist is taken as the file name itself.
        fs::create_directories(tmp / "out");
    }
    // A path under the folder from its UTF-8 text, and back as the UTF-8 text the forms carry (a
    // narrow path on Windows is in the ANSI code page, and its separator is `\`).
    fs::path at(const std::string& rel) const { return (tmp.path() / xlsx::path_from_utf8(rel)).make_preferred(); }
    // Inputs and expected paths are both built here, so they agree in separators and encoding.
    // That matters because the tests compare paths as exact strings.
    std::string p(const std::string& rel) const { return xlsx::path_to_utf8(at(rel)); }

    // The form of `mode` with its defaults, the given overrides, and book.xlsx in the list.
    SettingsInput form(Mode mode, const std::map<std::string, std::string>& overrides = {},
                       std::vector<std::string> files = {}) const {
        // Built in layers: the mode and list first, then the mode's defaults, then the overrides,
        // so a case has to name only the fields it is about.
        SettingsInput in;
        in.mode = mode;
        // An empty `files` stands for the default list with book.xlsx, so this helper can't
        // produce an empty list. A test that needs one clears `in.files` afterwards.
        in.files = files.empty() ? std::vector<std::string>{p("book.xlsx")} : files;
        // Has to run before the overrides, since each assignment replaces the earlier value of its
        // key. In the other order the defaults would undo the case.
        for (const auto& [key, value] : tabrova::form_defaults(mode)) in.fields[key] = value;
        // A key outside the mode's defaults is stored too. The tests use this to give `image_dir`
        // to both insertion modes with one override list.
        for (const auto& [key, value] : overrides) in.fields[key] = value;
        return in;
    }

    // Belongs to the fixture object, so each test works in a folder of its own and may create,
    // number or overwrite files without regard to the others.
    testsupport::TempDir tmp;
};

// The form also holds bad fields, so the expected message shows that the list is looked at before
// the fields in each mode of `ALL_MODES`.
TEST_F(CoreSettingsCheck, EmptyListComesFirstInEveryMode) {
    for (const Mode mode : tabrova::ALL_MODES) {
        // A digit is no column and 0 is below the smallest size, so a mode that reads either field
        // would report it if the list were not checked first.
        SettingsInput in = form(mode, {{"url_col", "1"}, {"width", "0"}});
        // Cleared after the form is built, because `form` would replace an empty list with
        // book.xlsx.
        in.files.clear();
        EXPECT_EQ(tabrova::validate_inputs(in), "请先添加Excel文件") << static_cast<int>(mode);
    }
}

// The check goes file by file and asks for existence before format. missing.xls breaks both rules
// and is reported as missing; with report.xls before missing.xlsx the format message wins, so
// existence is not tested for the whole list first. The messages carry the bare file name although
// the list holds full paths.
TEST_F(CoreSettingsCheck, FileRulesInListOrderMissingBeforeFormat) {
    const struct {
        std::vector<std::string> files;
        // Absent when the whole form is expected to pass, which is how `validate_inputs` reports
        // success.
        std::optional<std::string> message;
    } cases[] = {
        {{"missing.xls"}, "文件不存在: missing.xls"},
        {{"missing.xlsx", "report.xls"}, "文件不存在: missing.xlsx"},
        {{"report.xls", "missing.xlsx"}, "仅支持 .xlsx 格式: report.xls"},
        {{"book.xlsx", "report.xlsm"}, "仅支持 .xlsx 格式: report.xlsm"},
        {{"plain.txt"}, "仅支持 .xlsx 格式: plain.txt"},
        {{"report.XLSX"}, std::nullopt},
        {{"book.xlsx", "report.XLSX"}, std::nullopt},
    };
    // The table holds names relative to the fixture folder; they become full paths here, in
    // unchanged order, because the order decides which file is reported.
    for (const auto& c : cases) {
        std::vector<std::string> files;
        for (const auto& f : c.files) files.push_back(p(f));
        // The mode's own rules would fail too (no export folder): file rules come first.
        SettingsInput in = form(tabrova::MODE_LINK_EXPORT, {{"output_dir", c.message ? "" : "o"}}, files);
        // A passing case gets the output folder "o", so that no later rule can fail. This test
        // never creates that folder, so the check does not ask for its existence.
        EXPECT_EQ(tabrova::validate_inputs(in), c.message) << c.files.front();
    }
}

// `fields` holds only the overrides on top of the mode's defaults, and `message` the complete
// expected text, or nothing when the form passes.
struct RuleCase {
    Mode mode;
    std::map<std::string, std::string> fields;
    std::optional<std::string> message;
};

// Where a case breaks several rules, the expected message is that of the rule checked first, so
// the table fixes the order of the rules as well as their texts. Moving a rule in the check
// changes what such a case reports.
TEST_F(CoreSettingsCheck, ModeRulesInOrderWithTheirMessages) {
    const std::string pics = p("pics");
    // An existing folder, so the save path rule passes and the case reaches the rules after it.
    const std::string out = p("out");
    // Exists but is no folder. Given as the picture folder it gets the same message as a path that
    // does not exist, so the rule has to test for a folder and not just for existence.
    const std::string file = p("plain.txt");
    // How the order shows, for link export: "A1", "1" and an empty folder report the link column;
    // "$A" with an empty folder reports the naming column; an empty folder with retries "x"
    // reports the folder. The order is therefore link column, naming column, folder, retries.
    // Blanks around a value, the ideographic space included, are dropped before a rule looks at
    // it, so " b " is a column and a folder made of blanks counts as empty.
    const std::vector<RuleCase> cases = {
        // link picture export
        {Mode::link_export, {{"output_dir", "o"}}, std::nullopt},
        {Mode::link_export, {{"url_col", " b "}, {"naming_col", "\u3000"}, {"output_dir", "o"}}, std::nullopt},
        {Mode::link_export, {{"url_col", "A1"}, {"naming_col", "1"}, {"output_dir", ""}},
         "链接所在列格式无效，请输入如 A, B, AA 等列标识"},
        {Mode::link_export, {{"url_col", ""}, {"output_dir", "o"}}, "链接所在列格式无效，请输入如 A, B, AA 等列标识"},
        {Mode::link_export, {{"url_col", "1"}, {"output_dir", "o"}}, "链接所在列格式无效，请输入如 A, B, AA 等列标识"},
        {Mode::link_export, {{"naming_col", "$A"}, {"output_dir", ""}}, "命名列格式无效"},
        {Mode::link_export, {{"output_dir", " \t\u3000"}}, "请选择导出目录"},
        // "失败重试次数" (0 to 10) is checked after the fields above it
        {Mode::link_export, {{"output_dir", "o"}, {"retries", "10"}}, std::nullopt},
        {Mode::link_export, {{"output_dir", "o"}, {"retries", "11"}}, RETRIES_MESSAGE},
        {Mode::link_export, {{"output_dir", ""}, {"retries", "x"}}, "请选择导出目录"},
        {Mode::link_insert, {{"save_path", out}, {"retries", "-1"}}, RETRIES_MESSAGE},
        {Mode::link_insert, {{"save_path", out}, {"retries", ""}}, RETRIES_MESSAGE},
        {Mode::link_insert, {{"save_path", out}, {"retries", "0"}}, std::nullopt},
        // link picture insertion
        {Mode::link_insert, {{"save_path", out}}, std::nullopt},
        {Mode::link_insert, {{"url_col", "A1"}, {"width", "0"}, {"save_path", ""}}, "链接所在列格式无效"},
        {Mode::link_insert, {{"insert_col", "A-B"}, {"width", "0"}}, "图片插入列格式无效"},
        {Mode::link_insert, {{"height", "2001"}, {"save_path", ""}}, SIZE_MESSAGE},
        {Mode::link_insert, {{"save_path", "\u3000"}}, "请选择保存路径"},
        // 替换链接单元格 only with a placement that makes the picture the cell's value; the
        // fields' own messages come first
        {Mode::link_insert, {{"save_path", out}, {"replace_link_cell", "1"}}, REPLACE_MESSAGE},
        {Mode::link_insert, {{"save_path", out}, {"replace_link_cell", "1"}, {"placement", "move-and-size"}},
         REPLACE_MESSAGE},
        {Mode::link_insert, {{"save_path", out}, {"replace_link_cell", "1"}, {"placement", "显示在批注中"}},
         REPLACE_MESSAGE},
        {Mode::link_insert, {{"save_path", out}, {"replace_link_cell", "1"}, {"placement", "in-cell"}}, std::nullopt},
        {Mode::link_insert, {{"save_path", out}, {"replace_link_cell", "1"}, {"placement", "嵌入单元格（WPS）"}},
         std::nullopt},
        {Mode::link_insert, {{"save_path", out}, {"replace_link_cell", "0"}, {"placement", "note"}}, std::nullopt},
        {Mode::link_insert, {{"save_path", ""}, {"replace_link_cell", "1"}}, "请选择保存路径"},
        // embedded picture export
        {Mode::image_export, {{"image_col", ""}, {"naming_col", ""}, {"output_dir", "o"}}, std::nullopt},
        {Mode::image_export, {{"image_col", "A B"}, {"naming_col", "1"}, {"output_dir", ""}}, "图片所在列格式无效"},
        {Mode::image_export, {{"naming_col", "A1"}, {"output_dir", ""}}, "命名列格式无效"},
        {Mode::image_export, {{"output_dir", ""}}, "请选择导出目录"},
        // local picture insertion
        {Mode::local_insert, {{"image_dir", pics}, {"save_path", out}}, std::nullopt},
        {Mode::local_insert, {{"image_dir", "  "}, {"insert_col", "1"}}, "请选择图片文件夹"},
        {Mode::local_insert, {{"image_dir", file}, {"insert_col", "1"}}, "图片文件夹路径无效或不存在"},
        {Mode::local_insert, {{"image_dir", p("nowhere")}, {"insert_col", "1"}}, "图片文件夹路径无效或不存在"},
        {Mode::local_insert, {{"image_dir", " " + pics + "\u3000"}, {"insert_col", "1"}, {"seq_col", "1"}}, "插入列格式无效"},
        {Mode::local_insert, {{"image_dir", pics}, {"seq_col", "A1"}, {"width", "0"}}, "序号匹配列格式无效"},
        {Mode::local_insert, {{"image_dir", pics}, {"width", "abc"}, {"save_path", ""}}, SIZE_MESSAGE},
        {Mode::local_insert, {{"image_dir", pics}, {"save_path", ""}}, "请选择保存路径"},
        // tidying: the fields, then a form that would change nothing
        {Mode::tidy, {{"save_path", out}, {"compress", "1"}}, std::nullopt},
        {Mode::tidy, {{"save_path", out}, {"tidy_placement", "嵌入单元格（WPS）"}}, std::nullopt},
        {Mode::tidy, {{"image_col", " c "}, {"save_path", out}, {"tidy_placement", "move-and-size"}}, std::nullopt},
        {Mode::tidy, {{"save_path", out}}, "请至少选择一项整理操作"},
        {Mode::tidy, {{"save_path", out}, {"compress", "0"}, {"tidy_placement", " KEEP "}}, "请至少选择一项整理操作"},
        {Mode::tidy, {{"image_col", "C1"}, {"save_path", ""}}, "图片所在列格式无效"},
        {Mode::tidy, {{"save_path", " "}, {"compress", "1"}}, "请选择保存路径"},
        {Mode::tidy, {{"save_path", ""}}, "请选择保存路径"},
        {Mode::tidy, {{"save_path", out}, {"compress", "1"}, {"tidy_placement", "over cell"}},
         "放置方式无效: over cell，仅支持 keep、over-cell、move-and-size、in-cell、wps-in-cell 或 note"},
    };
    // Counting by index lets a failure print the position in the table, from 0, since many cases
    // share one mode and can't be told apart by it.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The list is left to `form`, so book.xlsx passes the file rules and the mode's own rules
        // are reached.
        EXPECT_EQ(tabrova::validate_inputs(form(cases[i].mode, cases[i].fields)), cases[i].message)
            << "case " << i << " (mode " << static_cast<int>(cases[i].mode) << ")";
    }
}

// Each text is tried in width and in height under both insertion modes: 20 texts give 80 checks.
// The field that is not under test keeps its default.
TEST_F(CoreSettingsCheck, SizeTextsInBothInsertionModesAndBothFields) {
    // A text is accepted if, after trimming, it is an optional ASCII sign and digits of one value
    // from 1 to 2000. The full-width plus sign is refused although full-width digits are accepted.
    // The 23-digit number is larger than 64 bits can hold and has to be refused as too large, not
    // wrapped round to some value inside the range.
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"1", true},        {"2000", true},     {"+80", true},       {"080", true},
        {" 80\u3000", true}, {"\uff18\uff10", true} /* full-width 80 */,
        {"\u0668\u0660", true} /* Arabic-Indic 80 */,
        {"0", false},       {"2001", false},    {"-5", false},       {"12.5", false},
        {"abc", false},     {"", false},        {"1 0", false},      {"1e3", false},
        {"+", false},       {"-0", false},      {"1_000", false},    {"\uff0b80", false},
        {"99999999999999999999999", false},
    };
    // Both modes have the same two size fields and the same message, so one table serves them.
    for (const Mode mode : {tabrova::MODE_LINK_INSERT, tabrova::MODE_LOCAL_INSERT}) {
        for (const char* key : {"width", "height"}) {
            for (const auto& c : cases) {
                // The other fields are filled with good values, which leaves the size as the one
                // rule that can fail. Link insertion is given `image_dir` as well and still
                // passes.
                const SettingsInput in =
                    form(mode, {{key, c.text}, {"image_dir", p("pics")}, {"save_path", p("out")}});
                const auto message = tabrova::validate_inputs(in);
                const int m = static_cast<int>(mode);
                if (c.ok) {
                    EXPECT_EQ(message, std::nullopt) << m << " " << key << " '" << c.text << "'";
                } else {
                    EXPECT_EQ(message, SIZE_MESSAGE) << m << " " << key << " '" << c.text << "'";
                }
            }
        }
    }
}

// Only text that is no whole number gives no value. A number too large for `long long` gives the
// limit on its side, so a range check by the caller still sees a number and refuses it: LLONG_MAX
// is above 2000.
TEST(CoreReadWholeNumber, SignsDigitsOfAnyScriptAndSaturation) {
    // Leading zeros do not mean octal ("080" is 80) and a hexadecimal prefix is not read. The
    // full-width digits 0100 give 100. Blanks around the number are dropped, here a tab and a
    // no-break space, but a blank between digits makes the text unreadable.
    const struct {
        const char* text;
        std::optional<long long> value;
    } cases[] = {
        {"+80", 80},
        {"080", 80},
        {"-5", -5},
        {"\uff10\uff11\uff10\uff10", 100},
        {"\t42\u00a0", 42},
        {"12.5", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"4 2", std::nullopt},
        {"0x10", std::nullopt},
        {"99999999999999999999999", LLONG_MAX},
        {"-99999999999999999999999", LLONG_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tabrova::read_whole_number(c.text), c.value) << c.text;
    }
}

// Trimming needs no files, so this test stands apart from the fixture. Other tests call the same
// function to build the messages they expect.
TEST(CoreTrimText, UnicodeWhiteSpaceAtBothEndsOnly) {
    // Wide, no-break and em spaces go along with the ASCII ones and the line end, while the blank
    // between the two letters stays.
    EXPECT_EQ(tabrova::trim_text("\u3000\u00a0 \t b c\r\n\u2003"), "b c");
    EXPECT_EQ(tabrova::trim_text("\u3000"), "");
    EXPECT_EQ(tabrova::trim_text("订单"), "订单");
    // The control characters U+001C and U+001F count as blanks at the ends too.
    EXPECT_EQ(tabrova::trim_text("\x1f" "x" "\x1c"), "x");
    EXPECT_EQ(tabrova::trim_text(" \xff "), " \xff ");  // not UTF-8: left alone
}

// Follows a form through the check and then through `collect_params`, and compares the complete
// parameter set, which also covers the defaults of the fields a case does not name.
TEST_F(CoreSettingsCheck, ParameterSetsPerMode) {
    using excel_handler::ImageExportParams;
    using excel_handler::LinkExportParams;
    using excel_handler::LinkInsertParams;
    using excel_handler::LocalInsertParams;
    using excel_handler::Placement;
    using excel_handler::TidyParams;
    const std::string out = p("out");
    const std::string pics = p("pics");
    // Made from the stem of book.xlsx because `out` is an existing folder. This is the name for
    // both insertion modes.
    const std::string first_out = p("out/book_已插入图片.xlsx");
    // Tidying adds another suffix to the stem than insertion does, so it has an expected name of
    // its own.
    const std::string tidied = p("out/book_已整理图片.xlsx");
    // Column letters become indexes from 0: A is 0, B is 1, and "aa" is 1 * 26 + 1 - 1 = 26.
    // Members that an expected value leaves out keep the default of their struct, so an optional
    // column field left blank has to leave its member as it was. Width 100, height 80 and 2
    // retries come from the form's defaults wherever a case does not set them. Format words are
    // compared in any letter case and stored in lower case.
    const struct {
        Mode mode;
        std::map<std::string, std::string> fields;
        ModeParams params;
    } cases[] = {
        {Mode::link_export, {{"output_dir", " exports "}},
         LinkExportParams{
             .url_col = 1, .output_dir = "exports", .fmt = "png", .naming_col = 0, .retries = 2}},
        {Mode::link_export,
         {{"url_col", " aa "}, {"naming_col", ""}, {"output_dir", "e"}, {"format", " JPG "}, {"retries", "０"}},
         LinkExportParams{.url_col = 26, .output_dir = "e", .fmt = "jpg", .retries = 0}},
        {Mode::link_insert,
         {{"url_col", "b"}, {"insert_col", "a"}, {"width", "\uff11\uff12\uff10"}, {"height", "+080"},
          {"save_path", out}, {"retries", " 10 "}},
         LinkInsertParams{.url_col = 1, .insert_col = 0, .width = 120, .height = 80,
                          .save_path = first_out, .retries = 10,
                          .options = {.compress = false, .keep_aspect = false}}},
        {Mode::link_insert, {{"save_path", out}, {"compress", "1"}},
         LinkInsertParams{.url_col = 1, .insert_col = 0, .width = 100, .height = 80,
                          .save_path = first_out, .retries = 2,
                          .options = {.compress = true, .keep_aspect = false}}},
        {Mode::image_export, {{"image_col", ""}, {"naming_col", "\u3000"}, {"output_dir", "e"}},
         ImageExportParams{.output_dir = "e", .fmt = "png"}},
        {Mode::image_export, {{"output_dir", "e"}},
         ImageExportParams{.image_col = 2, .output_dir = "e", .fmt = "png", .naming_col = 0}},
        // 原格式: the window's item and the command line's word, in any letter case.
        {Mode::image_export, {{"output_dir", "e"}, {"format", "原格式"}},
         ImageExportParams{.image_col = 2, .output_dir = "e", .fmt = "original", .naming_col = 0}},
        {Mode::link_export, {{"output_dir", "e"}, {"format", " Original "}},
         LinkExportParams{.url_col = 1, .output_dir = "e", .fmt = "original", .naming_col = 0, .retries = 2}},
        {Mode::local_insert, {{"image_dir", pics + " "}, {"save_path", out}},
         LocalInsertParams{.image_dir = pics, .insert_col = 1, .seq_col = 0, .width = 100,
                           .height = 80, .save_path = first_out,
                           .options = {.compress = false, .keep_aspect = false}}},
        {Mode::local_insert, {{"image_dir", pics}, {"save_path", out}, {"compress", "1"}, {"keep_aspect", "1"}},
         LocalInsertParams{.image_dir = pics, .insert_col = 1, .seq_col = 0, .width = 100,
                           .height = 80, .save_path = first_out,
                           .options = {.compress = true, .keep_aspect = true}}},
        {Mode::local_insert, {{"image_dir", pics}, {"save_path", out}, {"keep_original", "1"}},
         LocalInsertParams{.image_dir = pics, .insert_col = 1, .seq_col = 0, .width = 100,
                           .height = 80, .save_path = first_out,
                           .options = {.keep_original = true}}},
        {Mode::link_insert, {{"save_path", out}, {"keep_original", "1"}, {"compress", "1"}},
         LinkInsertParams{.url_col = 1, .insert_col = 0, .width = 100, .height = 80,
                          .save_path = first_out, .retries = 2,
                          .options = {.compress = true, .keep_original = true}}},
        // 替换链接单元格 with the placement it goes with; the insert column is collected as typed
        {Mode::link_insert, {{"save_path", out}, {"replace_link_cell", "1"}, {"placement", "嵌入单元格（Excel）"}},
         LinkInsertParams{.url_col = 1, .insert_col = 0, .width = 100, .height = 80,
                          .save_path = first_out, .retries = 2,
                          .options = {.placement = Placement::in_cell}, .replace_link_cell = true}},
        {Mode::tidy, {{"save_path", out}, {"compress", "1"}},
         TidyParams{.compress = true, .save_path = tidied}},
        {Mode::tidy, {{"image_col", "d"}, {"save_path", p("t.xlsx")}, {"tidy_placement", "随单元格移动和缩放"}},
         TidyParams{.image_col = 3, .placement = Placement::move_and_size, .save_path = p("t.xlsx")}},
        {Mode::tidy, {{"save_path", out}, {"compress", "1"}, {"tidy_placement", "In-Cell"}},
         TidyParams{.compress = true, .placement = Placement::in_cell, .save_path = tidied}},
        {Mode::tidy, {{"save_path", out}, {"tidy_placement", "嵌入单元格（WPS）"}},
         TidyParams{.placement = Placement::wps_in_cell, .save_path = tidied}},
        {Mode::tidy, {{"save_path", out}, {"compress", "1"}, {"tidy_placement", "保持不变"}},
         TidyParams{.compress = true, .save_path = tidied}},
    };
    for (const auto& c : cases) {
        const int mode = static_cast<int>(c.mode);
        const SettingsInput in = form(c.mode, c.fields);
        // ASSERT ends the test here if the form is refused, so parameters are collected only from
        // a form that has passed the check.
        ASSERT_EQ(tabrova::validate_inputs(in), std::nullopt) << mode;
        const tabrova::RunPlan plan = tabrova::collect_params(in);
        EXPECT_EQ(plan.mode(), c.mode);
        // The workbooks have to reach the plan unchanged and in the same order.
        EXPECT_EQ(plan.files, in.files);
        // Comparing the variants also compares which parameter struct they hold. A failure prints
        // only the mode number, so look through the cases of that mode for the one that differs.
        EXPECT_TRUE(plan.params == c.params) << "mode " << mode;
    }
}

// 图片放置方式 of both insertion modes: each item of the window's combo box and each word of the
// command line (in any letter case, blanks around it) gives its placement; any other text gives
// the message naming it, after the rules of the fields above it.
TEST_F(CoreSettingsCheck, PlacementItemsAndWordsGiveTheirPlacement) {
    using excel_handler::Placement;
    // The end of the refusal. For the text "2" the whole message is "图片放置方式无效: 2" followed by
    // this.
    const std::string refused = "，仅支持 over-cell、move-and-size、in-cell、wps-in-cell 或 note";
    // The refused texts are near misses: a blank for the hyphen, an item without its bracket, an
    // item with "excel" in lower case, and an index. Letter case is therefore ignored for the
    // command line's words but not for the window's items.
    const struct {
        std::string text;
        std::optional<Placement> placement;  // absent: refused
    } cases[] = {
        {"浮于单元格上方", Placement::over_cell},
        {"随单元格移动和缩放", Placement::move_and_size},
        {"嵌入单元格（Excel）", Placement::in_cell},
        {"嵌入单元格（WPS）", Placement::wps_in_cell},
        {"显示在批注中", Placement::note},
        {"over-cell", Placement::over_cell},
        {" Move-And-Size\u3000", Placement::move_and_size},
        {"IN-CELL", Placement::in_cell},
        {"wps-in-cell", Placement::wps_in_cell},
        {"Note", Placement::note},
        {"批注", std::nullopt},
        {"in cell", std::nullopt},
        {"", std::nullopt},
        {"嵌入单元格", std::nullopt},
        {"嵌入单元格（excel）", std::nullopt},
        {"2", std::nullopt},
    };
    // Both modes read the field `placement` by the same rules, so the table is run for each.
    for (const Mode mode : {tabrova::MODE_LINK_INSERT, tabrova::MODE_LOCAL_INSERT}) {
        for (const auto& c : cases) {
            // Names the mode and the text in each failure below, since the expectations themselves
            // don't show which case they belong to.
            SCOPED_TRACE(std::to_string(static_cast<int>(mode)) + " '" + c.text + "'");
            const SettingsInput in = form(mode, {{"placement", c.text}, {"image_dir", p("pics")}, {"save_path", p("out")}});
            if (!c.placement) {
                // The message quotes the text after trimming, so for an empty text nothing stands
                // between the colon's blank and the tail.
                const std::string message = "图片放置方式无效: " + tabrova::trim_text(c.text) + refused;
                EXPECT_EQ(tabrova::validate_inputs(in), message);
                // `check_choice` looks at this one field alone and has to give the very text that
                // the full check gives.
                EXPECT_EQ(tabrova::check_choice(in, tabrova::field::placement), message);
                // The fields above it are checked first.
                EXPECT_EQ(tabrova::validate_inputs(form(mode, {{"placement", c.text}, {"width", "0"}, {"image_dir", p("pics")}})), SIZE_MESSAGE);
                // A refused form has no parameters to collect, so the rest of the loop is for
                // accepted texts only.
                continue;
            }
            EXPECT_EQ(tabrova::validate_inputs(in), std::nullopt);
            EXPECT_EQ(tabrova::check_choice(in, tabrova::field::placement), std::nullopt);
            const tabrova::RunPlan plan = tabrova::collect_params(in);
            // `std::get` throws if the variant holds another struct, so the mode decides which one
            // to ask for. Both branches yield the same options type.
            const excel_handler::InsertOptions options =
                mode == tabrova::MODE_LINK_INSERT ? std::get<excel_handler::LinkInsertParams>(plan.params).options
                                                  : std::get<excel_handler::LocalInsertParams>(plan.params).options;
            // Compares the whole options struct, so a placement that also changed compression or
            // another option would fail here.
            EXPECT_EQ(options, (excel_handler::InsertOptions{.placement = *c.placement}));
        }
    }
    // The forms start with the picture over the cell.
    for (const Mode mode : {tabrova::MODE_LINK_INSERT, tabrova::MODE_LOCAL_INSERT}) {
        // No placement is given, so the value comes from `form_defaults`.
        const tabrova::RunPlan plan = tabrova::collect_params(form(mode, {{"image_dir", p("pics")}, {"save_path", p("out")}}));
        const auto& params = plan.params;
        const Placement placement = mode == tabrova::MODE_LINK_INSERT
                                        ? std::get<excel_handler::LinkInsertParams>(params).options.placement
                                        : std::get<excel_handler::LocalInsertParams>(params).options.placement;
        EXPECT_EQ(placement, Placement::over_cell);
    }
}

// 匹配方式 of local insertion: the window's items and the command line's words give the way of
// matching; another text is refused with its message; by name the key column's message is that
// of 名称所在列. 包含子文件夹 reaches the parameters as well.
TEST_F(CoreSettingsCheck, MatchingItemsAndWordsGiveTheirWay) {
    using excel_handler::MatchBy;
    // An item cut short and the word "key" are refused, so a text has to match as a whole. The
    // command line's words are read in any letter case with blanks around them.
    const struct {
        std::string text;
        std::optional<MatchBy> match;  // absent: refused
    } cases[] = {
        {"按序号匹配", MatchBy::number}, {"按名称匹配", MatchBy::name}, {"number", MatchBy::number},
        {" Name ", MatchBy::name},       {"NAME", MatchBy::name},        {"key", std::nullopt},
        {"", std::nullopt},              {"按名称", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const SettingsInput in = form(Mode::local_insert, {{"match", c.text}, {"image_dir", p("pics")}, {"save_path", p("out")}});
        if (!c.match) {
            const std::string message = "匹配方式无效: " + tabrova::trim_text(c.text) + "，仅支持 number 或 name";
            EXPECT_EQ(tabrova::validate_inputs(in), message);
            // The check of the single field gives the same text as the full check.
            EXPECT_EQ(tabrova::check_choice(in, tabrova::field::match), message);
            continue;
        }
        EXPECT_EQ(tabrova::validate_inputs(in), std::nullopt);
        // Has to be a copy: the plan is a temporary that ends with this statement, and a reference
        // into its parameters would dangle.
        const auto params = std::get<excel_handler::LocalInsertParams>(tabrova::collect_params(in).params);
        EXPECT_EQ(params.match, *c.match);
        // Subfolders are left out unless the form asks for them.
        EXPECT_FALSE(params.recursive);
        // A key column that is no column: the message of the field as it is named.
        const SettingsInput bad = form(Mode::local_insert, {{"match", c.text}, {"image_dir", p("pics")}, {"seq_col", "1A"}});
        // The key column is the field `seq_col` under both ways of matching, but the message calls
        // it by the label that goes with the chosen way.
        EXPECT_EQ(tabrova::validate_inputs(bad), *c.match == MatchBy::name ? "名称所在列格式无效" : "序号匹配列格式无效");
    }
    const auto params = std::get<excel_handler::LocalInsertParams>(
        tabrova::collect_params(form(Mode::local_insert, {{"recursive", "1"}, {"image_dir", p("pics")}, {"save_path", p("out")}}))
            .params);
    // This form sets no `match`, so it also shows that matching by number is the default.
    EXPECT_TRUE(params.recursive);
    EXPECT_EQ(params.match, MatchBy::number);
}

// Only an existing folder leads to a made name. Any other text is the output file itself, with or
// without an extension and whether or not a file is already there.
TEST_F(CoreSettingsCheck, SavePathOfOneWorkbook) {
    // The set-up makes no "data" folder, so this relies on `write_file` creating it. The
    // upper-case extension shows that the output gets a lower-case one regardless.
    testsupport::write_file(at("data/订单.XLSX"), "x");
    const std::string order = p("data/订单.XLSX");
    const std::string out = p("out");
    EXPECT_EQ(tabrova::resolve_save_path(out, order), p("out/订单_已插入图片.xlsx"));
    // A separator at the end of the folder neither doubles in the result nor changes the name.
    EXPECT_EQ(tabrova::resolve_save_path(out + "/", order), p("out/订单_已插入图片.xlsx"));
    EXPECT_EQ(tabrova::resolve_save_path(p("result.xlsx"), order), p("result.xlsx"));
    // Nothing exists at this path, so it is a file name without an extension and not a folder to
    // put a made name into.
    EXPECT_EQ(tabrova::resolve_save_path(p("new/folder"), order), p("new/folder"));
    // The typed path is kept even though it is the existing book.xlsx.
    EXPECT_EQ(tabrova::resolve_save_path(p("book.xlsx"), order), p("book.xlsx"));
}

// Outputs are given out in list order, and each choice has to avoid the names already given in the
// same run.
TEST_F(CoreSettingsCheck, SavePathsOfSeveralWorkbooksNeverCoincide) {
    // Written to disk because the resolution looks at what exists; the last one has just the name
    // that would be made for c.xlsx.
    for (const char* f : {"d1/a.xlsx", "d2/a.xlsx", "d3/a.xlsx", "d1/b.xlsx", "out/c.xlsx",
                          "out/c_已插入图片.xlsx"}) {
        testsupport::write_file(at(f), "x");
    }
    // Occupies the first numbered name that a typed taken.xlsx would lead to, so the numbering has
    // to move on to 2.
    testsupport::write_file(tmp / "taken_1.xlsx", "old");
    const std::string out = p("out");
    const auto in_out = [&](const std::string& name) { return p("out/" + name); };
    // `outputs` runs parallel to `files`: the path at an index belongs to the workbook at the same
    // index. Numbers are counted per name. For a, a, b, a the results are the plain name, _1, the
    // plain name of b, and _2, so b in between neither takes a number nor restarts the count.
    const struct {
        std::string raw;
        std::vector<std::string> files;
        std::vector<std::string> outputs;
    } cases[] = {
        // a folder: each workbook its own stem
        {out, {p("d1/a.xlsx"), p("d1/b.xlsx")},
         {in_out("a_已插入图片.xlsx"), in_out("b_已插入图片.xlsx")}},
        // same stem from different folders: the later ones numbered
        {out, {p("d1/a.xlsx"), p("d2/a.xlsx"), p("d1/b.xlsx"), p("d3/a.xlsx")},
         {in_out("a_已插入图片.xlsx"), in_out("a_已插入图片_1.xlsx"), in_out("b_已插入图片.xlsx"),
          in_out("a_已插入图片_2.xlsx")}},
        // a file name: the first gets it, the others numbered beside it
        {p("result.xlsx"), {p("d1/a.xlsx"), p("d1/b.xlsx"), p("d2/a.xlsx")},
         {p("result.xlsx"), p("result_1.xlsx"), p("result_2.xlsx")}},
        // a numbered name that exists on disk is skipped
        {p("taken.xlsx"), {p("d1/a.xlsx"), p("d1/b.xlsx")}, {p("taken.xlsx"), p("taken_2.xlsx")}},
        // no extension: the number goes at the end
        {p("new/result"), {p("d1/a.xlsx"), p("d1/b.xlsx")}, {p("new/result"), p("new/result_1")}},
        // a made name that is another input workbook of the run is not used
        {out, {p("out/c.xlsx"), p("out/c_已插入图片.xlsx")},
         {in_out("c_已插入图片_1.xlsx"), in_out("c_已插入图片_已插入图片.xlsx")}},
        // a typed name may be an input workbook (the user chose to overwrite it)
        {p("d1/a.xlsx"), {p("d1/a.xlsx")}, {p("d1/a.xlsx")}},
        // the same workbook twice
        {out, {p("d1/a.xlsx"), p("d1/a.xlsx")}, {in_out("a_已插入图片.xlsx"), in_out("a_已插入图片_1.xlsx")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tabrova::resolve_save_paths(c.raw, c.files), c.outputs) << c.raw;
    }
}

// Windows ignores letter case in file names: names that differ only in case are one file there
// and must not be given to two workbooks; elsewhere they are two files.
TEST_F(CoreSettingsCheck, SavePathsThatDifferOnlyInLetterCase) {
    // The two books lie in different folders, so both can exist even where letter case is ignored.
    for (const char* f : {"d1/Book.xlsx", "d2/book.xlsx", "out/c.xlsx", "out/C_已插入图片.xlsx"}) {
        testsupport::write_file(at(f), "x");
    }
    const std::string out = p("out");
    const auto in_out = [&](const std::string& name) { return p("out/" + name); };
#ifdef _WIN32
    // Here "Book" and "book" are one output name, so the second workbook has to get a number.
    const bool folded = true;
#else
    // The choice is made by platform when compiling, not by trying the disk.
    const bool folded = false;
#endif
    // The first workbook gets its name as spelled in both worlds. The second keeps its own
    // lower-case spelling too and differs only by the _1 where case is ignored.
    EXPECT_EQ(tabrova::resolve_save_paths(out, {p("d1/Book.xlsx"), p("d2/book.xlsx")}),
              (std::vector<std::string>{in_out("Book_已插入图片.xlsx"),
                                        in_out(folded ? "book_已插入图片_1.xlsx" : "book_已插入图片.xlsx")}));
    // A made name that is another input workbook but for its letter case is not used.
    EXPECT_EQ(tabrova::resolve_save_paths(out, {p("out/c.xlsx"), p("out/C_已插入图片.xlsx")}),
              (std::vector<std::string>{in_out(folded ? "c_已插入图片_1.xlsx" : "c_已插入图片.xlsx"),
                                        in_out("C_已插入图片_已插入图片.xlsx")}));
}

TEST_F(CoreSettingsCheck, InsertionPlansCarryOneOutputPerWorkbook) {
    testsupport::write_file(tmp / "d2" / "book.xlsx", "x");
    // Two workbooks share the stem "book", so the plan can be right only if the names are resolved
    // together, not one by one.
    const std::vector<std::string> files{p("book.xlsx"), p("d2/book.xlsx"), p("report.XLSX")};
    // In the order of `files`: the second "book" is numbered, and report.XLSX gets its plain name
    // with a lower-case extension.
    const std::vector<std::string> expected{
        p("out/book_已插入图片.xlsx"),
        p("out/book_已插入图片_1.xlsx"),
        p("out/report_已插入图片.xlsx"),
    };
    for (const Mode mode : {tabrova::MODE_LINK_INSERT, tabrova::MODE_LOCAL_INSERT}) {
        // The folder is wrapped in an ideographic and an ordinary blank. It is recognised as
        // existing only if it is trimmed before it is resolved.
        const SettingsInput in =
            form(mode, {{"save_path", "\u3000" + p("out") + " "}, {"image_dir", p("pics")}}, files);
        ASSERT_EQ(tabrova::validate_inputs(in), std::nullopt);
        const tabrova::RunPlan plan = tabrova::collect_params(in);
        EXPECT_EQ(plan.save_paths, expected) << static_cast<int>(mode);
        // The lambda is instantiated for each parameter struct the variant can hold, so it has to
        // compile for those without a save path as well.
        const std::string save_path =
            std::visit([](const auto& params) -> std::string {
                // The `requires` test drops this return for a struct that has no such member; the
                // empty string after it is the result then.
                if constexpr (requires { params.save_path; }) return params.save_path;
                return {};
            }, plan.params);
        // The parameters carry the path of the first workbook, the same as the first entry of the
        // plan's list.
        EXPECT_EQ(save_path, expected[0]) << static_cast<int>(mode);
    }
    // Export modes write no workbook.
    const tabrova::RunPlan plan =
        tabrova::collect_params(form(tabrova::MODE_IMAGE_EXPORT, {{"output_dir", "e"}}, files));
    // Three workbooks were listed, so the emptiness comes from the mode and not from an empty run.
    EXPECT_TRUE(plan.save_paths.empty());
}

}  // namespace
