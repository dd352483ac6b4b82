// Where the link modes find a cell's links: its text, several links in one text, its hyperlink
// (Excel-made workbooks and ranges), HYPERLINK and IMAGE formulas, de-duplication, the notice of
// the links `text` leaves, and both operations fetching what `all` finds.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <algorithm>

#include <filesystem>
#include <string>
#include <vector>

#include "operations/link/link_test_support.h"
#include "operations/excel_handler.h"
#include "operations/link/link_common.h"
#include "operations/link/link_sources.h"
#include "xlsx/workbook.h"

namespace {

namespace fs = std::filesystem;
using excel_handler::ExcelHandler;
using excel_handler::LinkSources;
using excel_handler::LogEvent;
using excel_handler::OperationResult;
using excel_handler::link::cell_links;
using excel_handler::link::FormulaLink;
using excel_handler::link::formula_link;
using excel_handler::link::text_links;

// The environment variable wins over the build's LINK_CORPUS_DIR, so the same test binary can run
// against a corpus kept elsewhere.
fs::path corpus(const std::string& name) {
    return testsupport::env_path("TABROVA_CORPUS", LINK_CORPUS_DIR) / name;
}

// The caller owns the workbook and has to keep it in a variable while it uses a sheet. The tests
// hold plain references to sheets, and a temporary workbook would be destroyed at the end of its
// statement.
std::unique_ptr<xlsx::Workbook> load(const fs::path& path) { return xlsx::Workbook::load(path.string()); }

// True when the two picture files show the same pixels.
bool same_pixels(const fs::path& a, const fs::path& b) {
    // Both pictures are brought to one pixel format first, because QImage's == also tells formats
    // apart: a palette BMP and an RGB PNG with equal colours would otherwise differ. The path goes
    // over as UTF-8, which fromStdString expects, so CJK file names work.
    const QImage x = QImage(QString::fromStdString(xlsx::path_to_utf8(a))).convertToFormat(QImage::Format_ARGB32);
    const QImage y = QImage(QString::fromStdString(xlsx::path_to_utf8(b))).convertToFormat(QImage::Format_ARGB32);
    // Two files that cannot be read both give null images, and those compare equal. Testing one
    // side is enough, since a null image never equals a loaded one.
    return !x.isNull() && x == y;
}

// ---- several links in one text ---------------------------------------------------------------

struct TextCase {
    std::string text;
    // The expected links in order. The whole vector is compared, so an extra, dropped or swapped
    // link fails the case.
    std::vector<std::string> links;
};

class TextLinksTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextLinksTest, SplitsOnlyWhereEveryPieceIsALink) {
    EXPECT_EQ(text_links(GetParam().text), GetParam().links);
}

const std::string A = "http://h.example/a.jpg";
const std::string B = "https://h.example/b.png";
const std::string C = "http://h.example/c.gif";

// Neighbouring separators and one at the end make no empty pieces: A + ", " + B + " ," gives just
// A and B, and the blank line between B and C adds nothing. Blanks around a link are dropped only
// when the text is split, while a lone link keeps them.
INSTANTIATE_TEST_SUITE_P(
    Separators, TextLinksTest,
    ::testing::Values(
        TextCase{A, {A}},
        TextCase{"  " + A + "\n", {"  " + A + "\n"}},  // one link: kept as the cell holds it
        TextCase{A + "\n" + B, {A, B}},                // two lines
        TextCase{A + "\r\n" + B + "\n\n" + C, {A, B, C}},
        TextCase{A + " " + B, {A, B}},
        TextCase{A + "\t" + B, {A, B}},
        TextCase{A + "\u3000" + B, {A, B}},  // ideographic space
        TextCase{A + "," + B, {A, B}},
        TextCase{A + ", " + B + " ,", {A, B}},
        TextCase{A + "，" + B, {A, B}},  // full-width comma
        TextCase{A + ";" + B, {A, B}},
        TextCase{A + "；" + B, {A, B}},  // full-width semicolon
        TextCase{A + "|" + B + "|" + C, {A, B, C}},
        TextCase{A + " | " + B + "；" + C, {A, B, C}},
        // A piece that is no link: the text is taken whole or not at all.
        TextCase{"图片 " + A, {}},
        TextCase{A + " 主图", {}},
        TextCase{"http://img.example/w_100,h_80/x.jpg", {"http://img.example/w_100,h_80/x.jpg"}},
        TextCase{A + ",ftp://h.example/b.png", {A + ",ftp://h.example/b.png"}},
        TextCase{"", {}},
        TextCase{"查看图片", {}}));

// ---- HYPERLINK and IMAGE formulas --------------------------------------------------------------

struct FormulaCase {
    // The formula may start with "=" or not, and both spellings must give the same result.
    std::string formula;
    // Keeps three outcomes without a link apart: evaluated but no web address, a call that cannot
    // be evaluated, and no such call at all.
    FormulaLink::Kind kind;
    std::string link;
};

// One workbook serves the whole suite, because the cases only read from it. A case that changed a
// cell would affect the ones after it.
class FormulaLinkTest : public ::testing::TestWithParam<FormulaCase> {
protected:
    static void SetUpTestSuite() {
        testsupport::TempDir dir;
        testsupport::WorkbookWriter book;
        // Each cell stands for one kind of reference: A2 a text, C2 a number, D2 the start of an
        // address, E2 a formula, F2 a text that is no link. B2 is never written, and a reference
        // to it adds nothing to the joined address.
        book.sheet("S")
            .text("A2", "sku-12")
            .number("C2", 4711)
            .text("D2", "https://img.example.com/")
            .formula("E2", "\"https://img.example.com/x.jpg\"")
            .text("F2", "图 1");
        // A second sheet with its own A2, so that T!A2 names a cell that exists and is still
        // refused for being on another sheet.
        book.sheet("T").text("A2", "other");
        book.save(dir / "f.xlsx");
        // The static pointer takes over ownership here, and TearDownTestSuite gives it back. The
        // workbook outlives `dir`, which is local to this function.
        workbook_ = load(dir / "f.xlsx").release();
    }
    static void TearDownTestSuite() {
        // Balances the release() in SetUpTestSuite. Resetting the pointer leaves none dangling if
        // the suite is set up again in the same process, as with repeated runs.
        delete workbook_;
        workbook_ = nullptr;
    }
    static xlsx::Workbook* workbook_;
};
// A static data member that is not inline needs this one definition outside its class.
xlsx::Workbook* FormulaLinkTest::workbook_ = nullptr;

TEST_P(FormulaLinkTest, EvaluatesTheFirstArgumentOrRefuses) {
    // The sheet passed in is the one that references without a sheet name are looked up on. "S"
    // was written first, so it is at index 0.
    const FormulaLink f = formula_link(GetParam().formula, *workbook_->worksheets()[0]);
    EXPECT_EQ(f.kind, GetParam().kind);
    EXPECT_EQ(f.link, GetParam().link);
}

using K = FormulaLink::Kind;
INSTANTIATE_TEST_SUITE_P(
    Forms, FormulaLinkTest,
    ::testing::Values(
        FormulaCase{"=HYPERLINK(\"https://img.example.com/1.jpg\",\"图\")", K::link, "https://img.example.com/1.jpg"},
        FormulaCase{"HYPERLINK(\"https://img.example.com/1.jpg\")", K::link, "https://img.example.com/1.jpg"},
        FormulaCase{"=hyperlink( \"http://a.example/1.png\" , \"x\")", K::link, "http://a.example/1.png"},
        FormulaCase{"=IMAGE(\"https://img.example.com/2.jpg\")", K::link, "https://img.example.com/2.jpg"},
        FormulaCase{"=_xlfn.IMAGE(\"https://img.example.com/2.jpg\",\"alt\",1)", K::link, "https://img.example.com/2.jpg"},
        FormulaCase{"=IMAGE(\"https://img.example.com/\"&A2&\".jpg\")", K::link, "https://img.example.com/sku-12.jpg"},
        FormulaCase{"=IMAGE(\"https://img.example.com/\"&$A$2&\".jpg\")", K::link, "https://img.example.com/sku-12.jpg"},
        FormulaCase{"=IMAGE(\"https://img.example.com/\" & $A2 & \"_\" & C$2 & \".jpg\")", K::link,
                    "https://img.example.com/sku-12_4711.jpg"},
        FormulaCase{"=HYPERLINK(D2&C2&\".png\",\"看\")", K::link, "https://img.example.com/4711.png"},
        FormulaCase{"=IMAGE(\"https://img.example.com/say\"\"hi\"\".jpg\")", K::link,
                    "https://img.example.com/say\"hi\".jpg"},
        FormulaCase{"=HYPERLINK(\"https://img.example.com/\"&B2&\"x.jpg\")", K::link, "https://img.example.com/x.jpg"},
        // Evaluated, but no web link.
        FormulaCase{"=HYPERLINK(\"#T!A1\",\"跳转\")", K::not_a_link, ""},
        FormulaCase{"=HYPERLINK(F2)", K::not_a_link, ""},
        FormulaCase{"=HYPERLINK(\"mailto:a@b.example\")", K::not_a_link, ""},
        // Beyond text literals, same-sheet references and "&": never guessed.
        FormulaCase{"=IMAGE(T!A2)", K::not_evaluated, ""},
        FormulaCase{"=IMAGE('T'!A2)", K::not_evaluated, ""},
        FormulaCase{"=IMAGE(CONCAT(\"https://img.example.com/\",A2))", K::not_evaluated, ""},
        FormulaCase{"=IMAGE(E2)", K::not_evaluated, ""},  // a formula's result is not known
        FormulaCase{"=IMAGE(A2:A3)", K::not_evaluated, ""},
        FormulaCase{"=IMAGE(\"https://img.example.com/\"&LOWER(A2))", K::not_evaluated, ""},
        FormulaCase{"=IMAGE(\"https://img.example.com/\"+A2)", K::not_evaluated, ""},
        FormulaCase{"=IMAGE(\"https://img.example.com/", K::not_evaluated, ""},
        FormulaCase{"=IFERROR(IMAGE(\"https://img.example.com/1.jpg\"),\"\")", K::not_evaluated, ""},
        // No such call.
        FormulaCase{"=\"https://img.example.com/1.jpg\"", K::none, ""},
        FormulaCase{"=A2&\".jpg\"", K::none, ""},
        FormulaCase{"=IMAGES(\"https://img.example.com/1.jpg\")", K::none, ""}));

// ---- hyperlinks of Excel-made workbooks -----------------------------------------------------------

struct CorpusCell {
    std::string file;
    int row, col;  // 1-based row, 0-based column
    std::vector<std::string> all;   // links under `all`
    std::vector<std::string> text;  // links under `text`
    // True when the cell has a link that `text` does not take. It stays false for a cell with no
    // web link at all, even if it has a hyperlink to a file.
    bool left_by_text;
};

class CorpusHyperlinkTest : public ::testing::TestWithParam<CorpusCell> {};

TEST_P(CorpusHyperlinkTest, TakesTheExternalWebAddressesOnce) {
    const CorpusCell& c = GetParam();
    const auto wb = load(corpus(c.file));
    const xlsx::Worksheet& sheet = *wb->worksheets()[0];
    // The row is 1-based and the column 0-based in this call, so {7, 0} is cell A7.
    const auto all = cell_links(sheet, c.row, c.col, LinkSources::all);
    EXPECT_EQ(all.links, c.all);
    // Taking hyperlinks as well leaves nothing behind in these cells. Under `all`, a remainder
    // comes from a formula that cannot be evaluated, as row 11 of the CellLinksTest below shows.
    EXPECT_FALSE(all.left);
    const auto text = cell_links(sheet, c.row, c.col, LinkSources::text);
    EXPECT_EQ(text.links, c.text);
    EXPECT_EQ(text.left, c.left_by_text);
}

const std::string PERL = "http://www.perl.org/";
INSTANTIATE_TEST_SUITE_P(
    ExcelMade, CorpusHyperlinkTest,
    ::testing::Values(
        // The typed link Excel made into a hyperlink of the same address: one link.
        CorpusCell{"excel-hyperlink01.xlsx", 1, 0, {PERL}, {PERL}, false},
        CorpusCell{"excel-hyperlink05.xlsx", 1, 0, {PERL}, {PERL}, false},
        // Text that is no link ("Perl home", "CPAN") with a hyperlink behind it.
        CorpusCell{"excel-hyperlink05.xlsx", 3, 0, {PERL}, {}, true},
        CorpusCell{"excel-hyperlink05.xlsx", 5, 0, {PERL}, {}, true},
        CorpusCell{"excel-hyperlink05.xlsx", 7, 0, {"http://www.cpan.org/"}, {}, true},
        CorpusCell{"excel-hyperlink05.xlsx", 2, 0, {}, {}, false},
        // Links to files and to places inside a workbook are no web links.
        CorpusCell{"excel-hyperlink09.xlsx", 1, 0, {}, {}, false},
        CorpusCell{"excel-hyperlink09.xlsx", 3, 0, {}, {}, false},
        CorpusCell{"excel-hyperlink09.xlsx", 5, 0, {}, {}, false},
        // A hyperlink of the top-left cell of a merged range; the other cells have none.
        CorpusCell{"excel-hyperlink13.xlsx", 4, 2, {PERL}, {PERL}, false},
        CorpusCell{"excel-hyperlink13.xlsx", 4, 3, {}, {}, false},
        CorpusCell{"excel-hyperlink13.xlsx", 5, 2, {}, {}, false}));

TEST(SheetHyperlinksTest, ReadsRefsRangesAndTargetsOfExcelWorkbooks) {
    const auto five = load(corpus("excel-hyperlink05.xlsx"));
    const auto& links = five->worksheets()[0]->hyperlinks();
    // An ASSERT rather than an EXPECT: it ends the test before links[3] could read past the end of
    // a shorter list.
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(links[3].first_row, 7);
    EXPECT_EQ(links[3].last_row, 7);
    // Columns of a hyperlink's range count from 1, unlike the column argument of cell_links: A7
    // has first_column 1 here but is column 0 there.
    EXPECT_EQ(links[3].first_column, 1);
    EXPECT_EQ(links[3].target, "http://www.cpan.org/");
    // An external relationship with a location: the location after "#".
    const auto nine = load(corpus("excel-hyperlink09.xlsx"));
    const auto& file_links = nine->worksheets()[0]->hyperlinks();
    ASSERT_EQ(file_links.size(), 3u);
    // The target is kept as the workbook stores it, backslashes included, and "#" joins the
    // location to it.
    EXPECT_EQ(file_links[1].target, "..\\foo.xlsx#Sheet1!A1");
}

// ---- the sources of one cell together ---------------------------------------------------------

TEST(CellLinksTest, OrderDeDuplicationRangesAndLocations) {
    testsupport::TempDir dir;
    testsupport::WorkbookWriter book;
    const std::string h = "http://shop.example";
    // A cell's own links come first, then those of its hyperlinks in the order they were added,
    // each address once. B4 has 4a and 4b in its text and 4b and 4c as hyperlinks, which gives 4a,
    // 4b, 4c. In B2 the case of scheme and host and the lone "/" at the end make no difference,
    // and the first spelling is the one kept.
    book.sheet("S")
        .text("B1", h + "/1.jpg")
        .hyperlink("B1", h + "/1.jpg")  // Excel's hyperlink of a typed link
        .text("B2", "HTTP://SHOP.EXAMPLE")
        .hyperlink("B2", h + "/")  // the same address, spelt otherwise
        .text("B3", "查看图片")
        .hyperlink("B3", h + "/3.jpg")
        .text("B4", h + "/4a.jpg\n" + h + "/4b.jpg")
        .hyperlink("B4", h + "/4b.jpg")
        .hyperlink("B4", h + "/4c.jpg")
        .formula("B5", "HYPERLINK(\"" + h + "/5.jpg\",\"图\")")
        .hyperlink("B5", h + "/5.jpg")
        .hyperlink("B6:B7", h + "/67.jpg")  // a range: both cells
        .hyperlink("A6:C6", h + "/row6.jpg")
        .text("B8", "目录")
        .hyperlink("B8", "", "S!A1")  // inside the workbook
        .hyperlink("B9", "file:///C:/a.jpg")
        .formula("B10", "IMAGE(\"" + h + "/\"&A10&\".jpg\")")
        .text("A10", "p10")
        .formula("B11", "IMAGE(OFFSET(A11,0,0))")
        .hyperlink("C12", h + "/other-column.jpg");
    book.save(dir / "c.xlsx");
    const auto wb = load(dir / "c.xlsx");
    const xlsx::Worksheet& s = *wb->worksheets()[0];

    // One row of column B with what it must give: the links and the "something was left" flag,
    // once for each mode.
    struct Row {
        int row;
        std::vector<std::string> all;
        bool all_left;
        std::vector<std::string> text;
        bool text_left;
    };
    // Row 4 gives nothing under `text`, because two links on two lines are not one link without
    // blanks, and its flag is set. Rows 8 and 9 have hyperlinks, but none to a web address, so no
    // flag is set. In row 11 OFFSET cannot be evaluated, which leaves a link behind in both modes.
    // Row 12 has its hyperlink in column C, outside the column asked for.
    const std::vector<Row> rows{
        {1, {h + "/1.jpg"}, false, {h + "/1.jpg"}, false},
        {2, {"HTTP://SHOP.EXAMPLE"}, false, {"HTTP://SHOP.EXAMPLE"}, false},
        {3, {h + "/3.jpg"}, false, {}, true},
        {4, {h + "/4a.jpg", h + "/4b.jpg", h + "/4c.jpg"}, false, {}, true},
        {5, {h + "/5.jpg"}, false, {}, true},
        {6, {h + "/67.jpg", h + "/row6.jpg"}, false, {}, true},
        {7, {h + "/67.jpg"}, false, {}, true},
        {8, {}, false, {}, false},
        {9, {}, false, {}, false},
        {10, {h + "/p10.jpg"}, false, {}, true},
        {11, {}, true, {}, true},
        {12, {}, false, {}, false},
    };
    for (const Row& r : rows) {
        // Adds the row to every failure message inside the loop, since the checks themselves are
        // the same lines for all rows.
        SCOPED_TRACE("row " + std::to_string(r.row));
        const auto all = cell_links(s, r.row, 1, LinkSources::all);
        EXPECT_EQ(all.links, r.all);
        EXPECT_EQ(all.left, r.all_left);
        const auto text = cell_links(s, r.row, 1, LinkSources::text);
        EXPECT_EQ(text.links, r.text);
        EXPECT_EQ(text.left, r.text_left);
        // The column's index gives the same.
        EXPECT_EQ(excel_handler::link::SheetLinks(s, 1, LinkSources::all).at(r.row).links, r.all);
    }
}

// ---- the operations --------------------------------------------------------------------------

class LinkSourcesRunTest : public ::testing::Test {
protected:
    // Runs before each test, so each gets a fresh server, folder and workbook, and the recorded
    // requests are its own.
    void SetUp() override {
        // The two paths are registered in decoded form, with the blank and the CJK character as
        // they are, and the percent-encoded request still has to find them.
        server.serve("/dir/a b.png", 200, linktest::picture_bytes("alpha.png"), "image/png");
        server.serve("/dir/图 1.png", 200, linktest::picture_bytes("blue.png"), "image/png");
        // The address contains the server's port, so the workbook can only be written once the
        // server exists.
        const std::string b = server.base();
        testsupport::WorkbookWriter writer;
        // Each data row holds its link in another way: 2 plain text, 3 and 8 a hyperlink, 4
        // HYPERLINK, 5 IMAGE with a cell reference (C5 = photo gives /photo.jpg), 6 two lines, 7
        // two links joined by a full-width comma, 9 a formula that cannot be evaluated. The
        // message lists and counts of the tests below depend on this layout.
        writer.sheet("商品")
            .text("A1", "名称").text("B1", "图片")
            .text("A2", "甲").text("B2", b + "/alpha.png")
            .text("A3", "乙").text("B3", "查看图片").hyperlink("B3", b + "/dir/a b.png")
            .text("A4", "丙").formula("B4", "HYPERLINK(\"" + b + "/blue.png\",\"图\")")
            .text("A5", "丁").formula("B5", "_xlfn.IMAGE(\"" + b + "/\"&C5&\".jpg\")").text("C5", "photo")
            .text("A6", "戊").text("B6", b + "/pic.gif\n" + b + "/pic.bmp")
            .text("A7", "己").text("B7", b + "/blue.png，" + b + "/missing")
            .text("A8", "庚").text("B8", "图").hyperlink("B8", b + "/dir/图 1.png")
            .text("A9", "辛").formula("B9", "IMAGE(INDIRECT(\"C9\"))");
        // A sheet without links must add no line to the messages, so the expected lists name only
        // 商品.
        writer.sheet("空").text("A1", "无");
        writer.save(book);
    }

    linktest::PictureServer server;
    testsupport::TempDir dir;
    // Has to be declared after `dir`: members are initialised in the order of their declaration,
    // and this one reads `dir`.
    fs::path book = dir / "links.xlsx";
    // Being a member, the override exists from before SetUp until the fixture is destroyed, and so
    // covers every download of a test.
    excel_handler::link::DownloadTimeoutOverride timeout{5.0};
    linktest::Progress progress;
};

TEST_F(LinkSourcesRunTest, TextTakesTheTextAndSaysWhatItLeft) {
    const fs::path out = dir / "out";
    // Columns count from 0 here: links from B, names from A. `links` is not set, so this also
    // checks that `text` is the default.
    const OperationResult r = ExcelHandler::export_link_images(
        book.string(), {.url_col = 1, .output_dir = out.string(), .naming_col = 0}, progress.callback());
    // Today's rule: a text without blanks is one link, also when a comma joins two.
    const std::string b = server.base();
    // Only B2 is fetched with success. B7 is tried as a single address with the comma inside it,
    // which fails.
    EXPECT_EQ(r.success, 1);
    EXPECT_EQ(r.fail, 1);
    // The six cells of the notice are rows 3, 4, 5, 6, 8 and 9. The notice comes after the lines
    // of the rows, and the header text 图片 is not counted.
    EXPECT_EQ(r.messages, (std::vector<LogEvent>{
                              "[成功] 商品 行2: 甲.png",
                              "[失败] 商品 行7: 下载失败 - " + b + "/blue.png，" + b + "/missing",
                              "[提示] 商品: 6 个单元格的链接在超链接或公式中，未下载"
                              "（链接来源选“文字、超链接和公式”即可一并下载，命令行为 --links all）",
                          }));
    // Links left behind are a warning and do not raise the failure count, which stays at 1 above.
    EXPECT_EQ(r.messages[2].tag, excel_handler::LogTag::warn);
}

TEST_F(LinkSourcesRunTest, AllExportsEveryLinkOfEverySource) {
    const fs::path out = dir / "out";
    const std::string b = server.base();
    const OperationResult r = ExcelHandler::export_link_images(
        book.string(),
        {.url_col = 1, .output_dir = out.string(), .naming_col = 0, .links = LinkSources::all},
        progress.callback());
    // Rows 2, 3, 4, 5 and 8 give one picture each, row 6 gives two and row 7 one of its two: 5 + 2
    // + 1 = 8. Row 9 has no address to try, so it counts as neither a success nor a failure.
    EXPECT_EQ(r.success, 8);
    EXPECT_EQ(r.fail, 1);
    // Names come from column A, and a second picture of the same row gets "_1". The files end in
    // .png also where the link was a JPEG, GIF or BMP.
    EXPECT_EQ(r.messages, (std::vector<LogEvent>{
                              "[成功] 商品 行2: 甲.png",
                              "[成功] 商品 行3: 乙.png",
                              "[成功] 商品 行4: 丙.png",
                              "[成功] 商品 行5: 丁.png",
                              "[成功] 商品 行6: 戊.png",
                              "[成功] 商品 行6: 戊_1.png",
                              "[成功] 商品 行7: 己.png",
                              "[失败] 商品 行7: 下载失败 - " + b + "/missing",
                              "[成功] 商品 行8: 庚.png",
                              "[提示] 商品: 1 个单元格的链接在超链接或公式中，未下载"
                              "（公式中的链接无法求值：仅支持文字、本表单元格引用和 & 组成的链接）",
                          }));
    // One progress line a link, showing the link.
    EXPECT_EQ(progress.lines, linktest::info_lines({
                                  "下载: [商品] 行2 - " + b + "/alpha.png...",
                                  "下载: [商品] 行3 - " + b + "/dir/a b.png...",
                                  "下载: [商品] 行4 - " + b + "/blue.png...",
                                  "下载: [商品] 行5 - " + b + "/photo.jpg...",
                                  "下载: [商品] 行6 - " + b + "/pic.gif...",
                                  "下载: [商品] 行6 - " + b + "/pic.bmp...",
                                  "下载: [商品] 行7 - " + b + "/blue.png...",
                                  "下载: [商品] 行7 - " + b + "/missing...",
                                  "下载: [商品] 行8 - " + b + "/dir/图 1.png...",
                              }));
    // Each picture is the one its link names.
    EXPECT_TRUE(same_pixels(out / xlsx::path_from_utf8("乙.png"), linktest::fixture("pictures/alpha.png")));
    EXPECT_EQ(linktest::picture_info(out / xlsx::path_from_utf8("乙.png")), "PNG 40x30 RGBA");  // and for Pillow
    // The "_1" file has to be the BMP, the second link of the cell, so the order of the links
    // carries over to the file names. Equal pixels also show that the conversion to PNG changed no
    // colour.
    EXPECT_TRUE(same_pixels(out / xlsx::path_from_utf8("戊_1.png"), linktest::fixture("pictures/pic.bmp")));
    // The server answers /dir/图 1.png with the bytes of blue.png, so that fixture is the one to
    // compare with.
    EXPECT_TRUE(same_pixels(out / xlsx::path_from_utf8("庚.png"), linktest::fixture("pictures/blue.png")));
    // A blank and CJK characters of a hyperlink's address go out percent-encoded, as a browser
    // sends them.
    std::vector<std::string> targets;
    // `path` is the decoded form and `target` what was sent. Choosing by the first and keeping the
    // second lets the check see the encoding itself.
    for (const auto& q : server.requests()) {
        // rfind with position 0 only matches at the start, which makes it a prefix test. Just the
        // two hyperlink addresses lie under /dir/.
        if (q.path.rfind("/dir/", 0) == 0) targets.push_back(q.target);
    }
    // Sorting keeps the check independent of the order in which the requests arrived. "%" sorts
    // before "a", so the CJK name comes first.
    std::sort(targets.begin(), targets.end());
    // 图 is three bytes in UTF-8, E5 9B BE, and each becomes its own %XX; the blank becomes %20.
    // The exact list also proves that each address was asked for once.
    EXPECT_EQ(targets, (std::vector<std::string>{"/dir/%E5%9B%BE%201.png", "/dir/a%20b.png"}));
}

// Insertion: every link one item, the pictures of a cell side by side, or, in-cell, the first one.
TEST_F(LinkSourcesRunTest, AllInsertsThePicturesOfEachCell) {
    using excel_handler::Placement;
    struct Case {
        Placement placement;
        // Eight links load. Placements over the cells show all of them, while a picture in a cell
        // leaves no room for row 6's second one, which makes seven.
        int pictures;            // in the saved sheet
        std::string row6_note;   // after the line of the cell with two links
    };
    for (const Case& c : {Case{Placement::over_cell, 8, ""}, Case{Placement::move_and_size, 8, ""},
                          Case{Placement::in_cell, 7, "（另有 1 个链接未插入：嵌入单元格只容一张图片）"},
                          Case{Placement::wps_in_cell, 7, "（另有 1 个链接未插入：嵌入单元格只容一张图片）"}}) {
        // Names the placement in failure messages, as all four run through the same checks.
        SCOPED_TRACE(std::string(excel_handler::PLACEMENT_NAMES[static_cast<std::size_t>(c.placement)]));
        // Every placement saves to this same path, so each round has to check its file before the
        // next one replaces it.
        const fs::path out = dir / "out.xlsx";
        // Column 3 counted from 0 is D, the column the expected messages name.
        const OperationResult r = ExcelHandler::insert_link_images(
            book.string(),
            {.url_col = 1, .insert_col = 3, .save_path = out.string(), .options = {.placement = c.placement},
             .links = LinkSources::all},
            {});
        // Builds the success line of one cell. A cell has one such line however many pictures it
        // received, so row 6 has one line for two pictures.
        const auto ok = [](int row, const std::string& note = "") {
            return LogEvent("[成功] 商品 行" + std::to_string(row) + ": 原图已插入到 D" + std::to_string(row) +
                            "，显示尺寸 100x80" + note);
        };
        // Successes count inserted pictures, not links: with the in-cell placements row 6's second
        // link is mentioned in the note but is neither a success nor a failure.
        EXPECT_EQ(r.success, c.pictures);
        EXPECT_EQ(r.fail, 1);
        // Row 7's failed link is reported before the line of its inserted picture, although it is
        // the second link in the cell. Having failed, it is not counted in a note about links that
        // were not inserted.
        EXPECT_EQ(r.messages, (std::vector<LogEvent>{
                                  ok(2), ok(3), ok(4), ok(5), ok(6, c.row6_note),
                                  "[失败] 商品 行7: 下载失败", ok(7), ok(8),
                                  "[提示] 商品: 1 个单元格的链接在超链接或公式中，未下载"
                                  "（公式中的链接无法求值：仅支持文字、本表单元格引用和 & 组成的链接）",
                                  "[完成] 文件已保存: " + out.string(),
                              }));
        if (c.placement == Placement::over_cell || c.placement == Placement::move_and_size) {
            linktest::saved_workbook(out);  // openpyxl and LibreOffice see the same pictures
        } else {
            // The expectations are left empty here, so no sheets or pictures are listed for the
            // second readers to find.
            testsupport::keep_for_second_readers(out, testsupport::WorkbookReaders{});  // they open it
        }
        const auto saved = load(out);
        const auto& pictures = saved->worksheets()[0]->pictures();
        // Counts the pictures in the file read back from disk, so a picture reported as inserted
        // but not saved would be noticed.
        EXPECT_EQ(pictures.size(), std::size_t(c.pictures));
        if (c.placement == Placement::over_cell) {
            // Row 6's two pictures side by side, 100 px and 6 px apart.
            std::vector<std::int64_t> row6;
            for (const auto& p : pictures) {
                // Anchor rows count from 0, so 5 is row 6. The anchor and its start are both
                // tested first, because either can be absent.
                if (p.anchor() && p.anchor()->from && p.anchor()->from->row == 5) row6.push_back(p.anchor()->from->col_off);
            }
            // Stops here unless there are exactly two offsets, since the next line reads both.
            ASSERT_EQ(row6.size(), 2u);
            // A pixel at 96 dpi is 9525 EMU, so 100 px of picture and 6 px of gap are 106 * 9525 =
            // 1009650. An offset counts from the left edge of its anchor's column, so the
            // difference is the distance only while both pictures start in the same column.
            EXPECT_EQ(row6[1] - row6[0], 106 * 9525);
        }
    }
}

TEST(LinkSourcesNamesTest, NamesOfTheSources) {
    // The names are matched exactly, letter case included. An unknown name gives nullopt rather
    // than a default mode, which leaves the decision to the caller.
    EXPECT_EQ(excel_handler::link_sources_of("text"), LinkSources::text);
    EXPECT_EQ(excel_handler::link_sources_of("all"), LinkSources::all);
    EXPECT_EQ(excel_handler::link_sources_of("ALL"), std::nullopt);
    EXPECT_EQ(excel_handler::link_sources_of(""), std::nullopt);
}

}  // namespace
