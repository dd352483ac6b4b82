// 替换链接单元格: the pictures of link insertion put into the link cells themselves, in place of
// their text, HYPERLINK formula or IMAGE() result, under both in-cell placements; and the copies
// Excel keeps of IMAGE() results, found by the embedded export without any server.
// The workbook is tests/fixtures/link_modes/image_formulas.xlsx (make_image_formulas.py), its
// links pointed at the local server.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "operations/excel_handler.h"
#include "operations/link/link_common.h"
#include "operations/link/link_test_support.h"
#include "operations/tidy/tidy.h"
#include "support/second_readers.h"
#include "support/zip_files.h"
#include "xlsx/workbook.h"

namespace {

namespace fs = std::filesystem;
using excel_handler::ExcelHandler;
using excel_handler::LinkSources;
using excel_handler::LogEvent;
using excel_handler::OperationResult;
using excel_handler::Placement;

constexpr const char* FIXTURE_HOST = "http://img.example.test";

std::unique_ptr<xlsx::Workbook> load(const fs::path& path) { return xlsx::Workbook::load(path.string()); }

QImage pixels(const std::string& bytes) {
    return QImage::fromData(QByteArray::fromStdString(bytes)).convertToFormat(QImage::Format_ARGB32);
}

std::map<std::string, std::string> entries_of(const fs::path& package) {
    std::map<std::string, std::string> out;
    for (testsupport::ZipEntry& e : testsupport::zip_entries(package)) out[e.name] = std::move(e.data);
    return out;
}

class ReplaceLinkCellTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string base = server.base();
        testsupport::copy_package(linktest::fixture("image_formulas.xlsx"), book,
                                  {{"xl/worksheets/sheet1.xml", testsupport::replace(FIXTURE_HOST, base)},
                                   {"xl/sharedStrings.xml", testsupport::replace(FIXTURE_HOST, base)},
                                   {"xl/richData/_rels/rdRichValueWebImage.xml.rels",
                                    testsupport::replace(FIXTURE_HOST, base)}});
    }

    OperationResult insert(Placement placement, const fs::path& out, bool replace = true) {
        return ExcelHandler::insert_link_images(
            book.string(),
            {.url_col = 1, .insert_col = 3, .width = 100, .height = 80, .save_path = out.string(),
             .options = {.placement = placement}, .links = LinkSources::all, .replace_link_cell = replace},
            progress.callback());
    }

    linktest::PictureServer server;
    testsupport::TempDir dir;
    fs::path book = dir / "image_formulas.xlsx";
    excel_handler::link::DownloadTimeoutOverride timeout{5.0};
    linktest::Progress progress;
};

// Text, HYPERLINK and IMAGE cells under both in-cell placements: each cell whose picture came
// holds it in place of its value, a cell whose link failed keeps its formula (also a cell of the
// shared formula whose leading cell was replaced), the insert column is left alone, the
// calculation chain is gone, and the package is whole.
TEST_F(ReplaceLinkCellTest, PicturesTakeThePlaceOfTheLinkCellsValues) {
    const std::string b = server.base();
    struct Case {
        Placement placement;
        std::string replaced_value;  // the text form of a replaced cell
    };
    for (const Case& c : {Case{Placement::in_cell, "#VALUE!"}, Case{Placement::wps_in_cell, ""}}) {
        SCOPED_TRACE(std::string(excel_handler::PLACEMENT_NAMES[static_cast<std::size_t>(c.placement)]));
        progress.lines.clear();
        const fs::path out = dir / ("out_" + std::to_string(static_cast<int>(c.placement)) + ".xlsx");
        const OperationResult r = insert(c.placement, out);
        const auto ok = [](int row) {
            return LogEvent("[成功] 商品 行" + std::to_string(row) + ": 原图已插入到 B" + std::to_string(row) +
                            "，显示尺寸 100x80");
        };
        EXPECT_EQ(r.success, 6);
        EXPECT_EQ(r.fail, 2);
        EXPECT_EQ(r.messages, (std::vector<LogEvent>{ok(2), ok(3), ok(4), ok(5), "[失败] 商品 行6: 下载失败", ok(7),
                                                     "[失败] 商品 行8: 下载失败", ok(9),
                                                     "[完成] 文件已保存: " + out.string()}));
        // The progress line names the link being fetched.
        EXPECT_EQ(progress.lines.front(),
                  (std::pair<std::string, std::string>("下载并插入: [商品] 行2 - " + b + "/alpha.png...", "info")));

        const auto saved = load(out);
        const xlsx::Worksheet& ws = *saved->worksheets().front();
        // The pictures are in the link cells, each the one its link names.
        std::map<std::string, std::string> in_cells;
        for (const xlsx::Picture& p : ws.pictures()) {
            ASSERT_NE(p.anchor(), nullptr);
            EXPECT_EQ(p.anchor()->kind, xlsx::Anchor::Kind::CellRef);
            in_cells[p.anchor()->cell_ref] = p.read_data();
        }
        const std::map<std::string, std::string> served{{"B2", "alpha.png"}, {"B3", "blue.png"}, {"B4", "photo.jpg"},
                                                        {"B5", "pic.gif"},   {"B7", "blue.png"}, {"B9", "alpha.png"}};
        ASSERT_EQ(in_cells.size(), served.size());
        for (const auto& [cell, picture] : served) {
            SCOPED_TRACE(cell);
            ASSERT_TRUE(in_cells.count(cell));
            EXPECT_TRUE(pixels(in_cells[cell]) == pixels(linktest::picture_bytes(picture)));
        }
        // Replaced cells hold the picture's value only; the failed ones keep their formulas, B8
        // its own now that B7 no longer leads the shared formula; D2, in the unused insert column,
        // and the names stay.
        const auto text = [&](int row, int col) { return xlsx::to_text(ws.cell(row, col)); };
        for (const int row : {2, 3, 5}) {
            const std::string v = text(row, 2);
            if (c.placement == Placement::in_cell) {
                EXPECT_EQ(v, c.replaced_value) << row;
            } else {
                EXPECT_EQ(v.rfind("=_xlfn.DISPIMG(\"", 0), 0u) << row << " " << v;
            }
        }
        EXPECT_EQ(text(6, 2), "=_xlfn.IMAGE(\"" + b + "/missing\")");
        EXPECT_EQ(text(8, 2), "=HYPERLINK(\"" + b + "/\"&C8&\".png\",\"图\")");
        EXPECT_EQ(text(2, 4), "=LEN(B5)");
        EXPECT_EQ(text(8, 1), "庚");

        const std::map<std::string, std::string> entries = entries_of(out);
        EXPECT_FALSE(entries.count("xl/calcChain.xml"));
        EXPECT_EQ(entries.at("xl/_rels/workbook.xml.rels").find("calcChain"), std::string::npos);
        EXPECT_EQ(entries.at("[Content_Types].xml").find("calcChain"), std::string::npos);
        // B8's formula is its own, with its cached value; no cell refers to the shared formula.
        const std::string& sheet = entries.at("xl/worksheets/sheet1.xml");
        EXPECT_EQ(sheet.find("t=\"shared\""), std::string::npos);
        EXPECT_NE(sheet.find("<c r=\"B8\" t=\"str\"><f>HYPERLINK(&quot;" + b + "/&quot;&amp;C8&amp;&quot;.png&quot;,&quot;图&quot;)</f><v>图</v></c>"),
                  std::string::npos)
            << sheet;
        EXPECT_EQ(testsupport::package_problems(out), std::vector<std::string>{});
        EXPECT_EQ(testsupport::zip_problems(out), "");
        if (c.placement == Placement::in_cell) {
            // The IMAGE() results of B2 and B3 became their pictures in place (the cells keep vm 1
            // and 2); their web images, with the address and picture relationships and the
            // pictures Excel had kept, are gone; B6's, which stays, is now the first.
            EXPECT_NE(sheet.find("<c r=\"B2\" t=\"e\" vm=\"1\"><v>#VALUE!</v></c>"), std::string::npos) << sheet;
            EXPECT_NE(sheet.find("<c r=\"B3\" t=\"e\" vm=\"2\"><v>#VALUE!</v></c>"), std::string::npos) << sheet;
            const std::string& web = entries.at("xl/richData/rdRichValueWebImage.xml");
            EXPECT_NE(web.find("<webImageSrd><address r:id=\"rId5\"/></webImageSrd></webImagesSrd>"), std::string::npos)
                << web;
            EXPECT_EQ(web.find("rId1"), std::string::npos) << web;
            const std::string& web_rels = entries.at("xl/richData/_rels/rdRichValueWebImage.xml.rels");
            EXPECT_EQ(web_rels.find("rId1"), std::string::npos) << web_rels;
            EXPECT_EQ(web_rels.find("rId4"), std::string::npos) << web_rels;
            EXPECT_NE(web_rels.find(b + "/missing"), std::string::npos) << web_rels;
            EXPECT_FALSE(entries.count("xl/media/image1.png"));
            EXPECT_FALSE(entries.count("xl/media/image2.png"));
            const std::string& values = entries.at("xl/richData/rdrichvalue.xml");
            EXPECT_NE(values.find("<rv s=\"0\"><v>0</v><v>1</v><v>0</v><v>0</v><v></v></rv>"), std::string::npos)
                << values;
            EXPECT_EQ(values.find("<v>alpha</v>"), std::string::npos) << values;
        }

        // Read back by the embedded export as in-cell pictures of their cells.
        const fs::path exported = dir / ("exported_" + std::to_string(static_cast<int>(c.placement)));
        const OperationResult e = ExcelHandler::export_embedded_images(
            out.string(), {.image_col = 1, .output_dir = exported.string(), .naming_col = 0}, nullptr);
        EXPECT_EQ(e.success, 6);
        EXPECT_EQ(linktest::names_in(exported),
                  (std::vector<std::string>{"丁.png", "丙.png", "乙.png", "己.png", "甲.png", "辛.png"}));
        testsupport::keep_for_second_readers(out, testsupport::WorkbookReaders{});  // they open it
    }
}

// Every IMAGE() result replaced: the web images part goes with its relationships, its content type
// and the workbook's relationship to it; the rich values are all pictures placed in their cells.
TEST_F(ReplaceLinkCellTest, WhenNoImageResultIsLeftTheirPartGoes) {
    server.serve("/missing", 200, linktest::picture_bytes("pic.bmp"), "image/bmp");
    const fs::path out = dir / "all.xlsx";
    const OperationResult r = insert(Placement::in_cell, out);
    EXPECT_EQ(r.success, 7);
    EXPECT_EQ(r.fail, 1);  // B8's link, /missing.png
    const std::map<std::string, std::string> entries = entries_of(out);
    EXPECT_FALSE(entries.count("xl/richData/rdRichValueWebImage.xml"));
    EXPECT_FALSE(entries.count("xl/richData/_rels/rdRichValueWebImage.xml.rels"));
    EXPECT_EQ(entries.at("xl/_rels/workbook.xml.rels").find("rdRichValueWebImage"), std::string::npos);
    EXPECT_EQ(entries.at("[Content_Types].xml").find("rdrichvaluewebimage"), std::string::npos);
    EXPECT_EQ(entries.at("xl/richData/rdrichvalue.xml").find("<v>1</v><v>0</v><v>0</v>"), std::string::npos);
    EXPECT_EQ(testsupport::package_problems(out), std::vector<std::string>{});
    const auto saved = load(out);
    EXPECT_EQ(saved->worksheets().front()->pictures().size(), 7u);
    testsupport::keep_for_second_readers(out, testsupport::WorkbookReaders{});
}

// With every link served, no cell is left showing an IMAGE() result: under Excel's placement the
// web images go and the rich values show the pictures; under WPS's no cell has a rich value any
// more, so the metadata, every rich data part and the cached pictures leave the package, which
// stays whole.
TEST_F(ReplaceLinkCellTest, RichValuesNoCellUsesLeaveThePackage) {
    server.serve("/missing", 200, linktest::picture_bytes("pic.bmp"), "image/bmp");
    const struct {
        Placement placement;
        const char* name;
        std::vector<std::string> rich_parts;  // the metadata and rich data parts kept
        const char* workbook_rels_without;    // a relationship type the workbook has no more
    } cases[] = {
        {Placement::in_cell, "in-cell",
         {"xl/metadata.xml", "xl/richData/_rels/richValueRel.xml.rels", "xl/richData/rdRichValueTypes.xml",
          "xl/richData/rdrichvalue.xml", "xl/richData/rdrichvaluestructure.xml", "xl/richData/richValueRel.xml"},
         "rdRichValueWebImage"},
        {Placement::wps_in_cell, "wps-in-cell", {}, "sheetMetadata"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / (std::string(c.name) + ".xlsx");
        const OperationResult r = insert(c.placement, out);
        EXPECT_EQ(r.success, 7);
        EXPECT_EQ(r.fail, 1);  // B8's link, /missing.png, a text cell that keeps its text
        const std::map<std::string, std::string> entries = entries_of(out);
        std::vector<std::string> rich;
        for (const auto& [name, data] : entries) {
            if (name == "xl/metadata.xml" || name.rfind("xl/richData/", 0) == 0) rich.push_back(name);
        }
        EXPECT_EQ(rich, c.rich_parts);
        EXPECT_EQ(entries.at("xl/_rels/workbook.xml.rels").find(c.workbook_rels_without), std::string::npos);
        // Cells name rich values only while there are any.
        EXPECT_EQ(entries.at("xl/worksheets/sheet1.xml").find(" vm=") != std::string::npos, !c.rich_parts.empty());
        EXPECT_EQ(testsupport::package_problems(out), std::vector<std::string>{});
        const auto saved = load(out);
        std::size_t media = 0;
        for (const auto& [name, data] : entries) media += name.rfind("xl/media/", 0) == 0;
        EXPECT_EQ(saved->worksheets().front()->pictures().size(), 7u);
        EXPECT_LE(media, 7u);  // no cached copy of an IMAGE() result beside the pictures placed
        testsupport::keep_for_second_readers(out, testsupport::WorkbookReaders{});
    }
}

// A part of web images that cannot be read: the IMAGE() cells are replaced all the same, Excel's
// entries of their results left as they were found; the pictures placed are read back.
TEST_F(ReplaceLinkCellTest, AnUnreadableWebImagesPartIsLeftAsItWas) {
    const fs::path damaged = dir / "damaged.xlsx";
    testsupport::copy_package(book, damaged,
                              {{"xl/richData/rdRichValueWebImage.xml", testsupport::replace("</webImagesSrd>", "")}});
    const fs::path out = dir / "from_damaged.xlsx";
    const OperationResult r = ExcelHandler::insert_link_images(
        damaged.string(),
        {.url_col = 1, .insert_col = 3, .save_path = out.string(), .options = {.placement = Placement::in_cell},
         .links = LinkSources::all, .replace_link_cell = true},
        nullptr);
    EXPECT_EQ(r.success, 6);
    EXPECT_EQ(r.fail, 2);
    EXPECT_EQ(entries_of(out).at("xl/richData/rdRichValueWebImage.xml"),
              entries_of(damaged).at("xl/richData/rdRichValueWebImage.xml"));
    EXPECT_EQ(load(out)->worksheets().front()->pictures().size(), 6u);
    // Before the run, the cells of the results Excel kept are what the damage leaves out.
    EXPECT_EQ(load(damaged)->worksheets().front()->pictures().size(), 0u);
}

// A cell whose picture fails keeps everything it held; without the box the link cells are left
// and the pictures float over the cells of the insert column as before.
TEST_F(ReplaceLinkCellTest, WithoutTheBoxTheLinkCellsStay) {
    const fs::path out = dir / "kept.xlsx";
    const OperationResult r = insert(Placement::in_cell, out, false);
    EXPECT_EQ(r.success, 6);
    const auto saved = load(out);
    const xlsx::Worksheet& ws = *saved->worksheets().front();
    EXPECT_EQ(xlsx::to_text(ws.cell(7, 2)), "=HYPERLINK(\"" + server.base() + "/\"&C7&\".png\",\"图\")");
    EXPECT_EQ(xlsx::to_text(ws.cell(4, 2)), "=HYPERLINK(\"" + server.base() + "/photo.jpg\",\"图\")");
    // The calculation chain stays when no formula cell was given other content.
    EXPECT_TRUE(entries_of(out).count("xl/calcChain.xml"));
    EXPECT_EQ(testsupport::package_problems(out), std::vector<std::string>{});
}

// Asked of the operation itself with a placement that cannot hold the picture as the cell's value:
// refused before anything is fetched, the workbook not written.
TEST_F(ReplaceLinkCellTest, RefusedWithoutAnInCellPlacement) {
    for (const Placement placement : {Placement::over_cell, Placement::move_and_size, Placement::note}) {
        const fs::path out = dir / "refused.xlsx";
        try {
            insert(placement, out);
            ADD_FAILURE() << "not refused";
        } catch (const excel_handler::OperationError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "替换链接单元格只能与图片放置方式“嵌入单元格（Excel）”或“嵌入单元格（WPS）”一起使用"
                      "（--placement in-cell 或 wps-in-cell）");
        }
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_TRUE(server.requests().empty());
}

// The copies of the IMAGE() results are exported as the pictures of their cells, with no server
// at all (the fixture's host does not exist); the IMAGE() cell whose result Excel kept no copy of
// has none.
TEST(ImageFormulaExport, CachedImageResultsAreInCellPictures) {
    testsupport::TempDir dir;
    const fs::path book = linktest::fixture("image_formulas.xlsx");
    const fs::path out = dir / "out";
    const OperationResult r = ExcelHandler::export_embedded_images(
        book.string(), {.image_col = 1, .output_dir = out.string(), .naming_col = 0}, nullptr);
    EXPECT_EQ(r.success, 2);
    EXPECT_EQ(r.fail, 0);
    EXPECT_EQ(linktest::names_in(out), (std::vector<std::string>{"乙.png", "甲.png"}));
    EXPECT_TRUE(pixels(testsupport::read_file(out / xlsx::path_from_utf8("甲.png"))) ==
                pixels(linktest::picture_bytes("alpha.png")));
    EXPECT_TRUE(pixels(testsupport::read_file(out / xlsx::path_from_utf8("乙.png"))) ==
                pixels(linktest::picture_bytes("blue.png")));

    // Our reader sees them in their cells.
    const auto wb = load(book);
    std::vector<std::string> cells;
    for (const xlsx::Picture& p : wb->worksheets().front()->pictures()) {
        ASSERT_NE(p.anchor(), nullptr);
        cells.push_back(p.anchor()->cell_ref);
    }
    EXPECT_EQ(cells, (std::vector<std::string>{"B2", "B3"}));

    // Tidying finds them as the export does: each is weighed for compression by its cell.
    const fs::path tidied = dir / "tidied.xlsx";
    const OperationResult t =
        ExcelHandler::tidy_images(book.string(), {.compress = true, .save_path = tidied.string()}, nullptr);
    std::vector<std::string> lines;
    for (const LogEvent& m : t.messages) lines.push_back(m.text);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[提示] 商品 B2: 压缩后未小于原图的 90%，保持不变 (PNG 123 B)",
                         "[提示] 商品 B3: 压缩后未小于原图的 90%，保持不变 (PNG 87 B)",
                         "[完成] 文件已保存: " + tidied.string() + "，图片 2 张，0.00 MB → 0.00 MB",
                     }));
}

}  // namespace
