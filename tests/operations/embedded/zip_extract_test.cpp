// Pictures read straight from the .xlsx package: selection of the sheet's drawing parts, anchors,
// media names, progress lines and the failures that must never escape.
#include <gtest/gtest.h>

#include "operations/embedded/embedded_support.h"
#include "support/zip_files.h"

using excel_handler::CellPosition;
using excel_handler::ExcelHandler;
using excel_handler::ZipImageMap;
using namespace embedded_test;

namespace {

// Keeps the order in which the map holds its entries. The tests compare this list with ==, so they
// check the storage order of the pictures as well as the set of cells.
std::vector<CellPosition> cells_of(const ZipImageMap& map) {
    std::vector<CellPosition> cells;
    for (const auto& e : map) cells.push_back(e.first);
    return cells;
}

// Expected progress line for one picture. `col` is 0-based like CellPosition, but `row` is
// 1-based: a picture stored under {1, 1} is reported as 列1行2. Callers therefore pass the cell's
// row plus one, and the size is the byte count of the media entry.
std::string info_line(int col, int row, size_t size) {
    return "  从ZIP提取图片: 列" + std::to_string(col) + "行" + std::to_string(row) + ", " +
           std::to_string(size) + "字节";
}

// Puts the title before the column filter, the reverse of the handler's own order, so that most
// tests can leave the filter out. Without `image_col` pictures of every column are taken.
ZipImageMap extract(const std::string& path, Recorder& rec, const std::string& sheet,
                    std::optional<int> image_col = std::nullopt) {
    return ExcelHandler::extract_images_from_zip(path, image_col, rec.callback(), sheet);
}

}  // namespace

// B2, C3, B2 again: the later picture replaces the earlier one in B2, which keeps its place.
// Both XlsxWriter (two-cell anchors) and openpyxl (one-cell anchors) packages, and packages that
// use other namespace prefixes, give the same result.
TEST(ZipExtract, SameCellTwiceKeepsFirstPlaceWithLaterBytes) {
    // `red`, `green` and `blue` are the media names of the first, second and third picture, in the
    // order in which the progress lines report them.
    struct Case {
        std::string file, sheet, media_dir;
        std::string red, green, blue;
    };
    // The second picture is a JPEG in the first four packages but a PNG in the last, and the sheet
    // title differs too, so each row carries its own names.
    const std::vector<Case> cases{
        {"xw_positions.xlsx", "图片", "xl/media/", "image1.png", "image2.jpeg", "image3.png"},
        {"prefixes.xlsx", "图片", "xl/media/", "image1.png", "image2.jpeg", "image3.png"},
        {"prefixed_workbook.xlsx", "图片", "xl/media/", "image1.png", "image2.jpeg", "image3.png"},
        {"rooted_targets.xlsx", "图片", "xl/media/", "image1.png", "image2.jpeg", "image3.png"},
        {"opx_positions.xlsx", "Sheet1", "xl/media/", "image1.png", "image2.png", "image3.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = fixture(c.file);
        // The expected bytes come from the package itself, so the sizes in the progress lines
        // follow the fixture and need no fixed numbers.
        const std::string red = zip_entry(path, c.media_dir + c.red);
        const std::string green = zip_entry(path, c.media_dir + c.green);
        const std::string blue = zip_entry(path, c.media_dir + c.blue);
        Recorder rec;
        const ZipImageMap map = extract(path, rec, c.sheet);
        // ASSERT, because map[0] and map[1] are indexed right below. {1, 1} is B2 and {2, 2} is
        // C3.
        ASSERT_EQ(cells_of(map), (std::vector<CellPosition>{{1, 1}, {2, 2}}));
        EXPECT_EQ(map[0].second, blue);
        // Ties the bytes to a known picture independently of the entry name.
        EXPECT_EQ(png_width(map[0].second), 13);
        EXPECT_EQ(map[1].second, green);
        // Three lines for two stored pictures: the one that is later replaced has already been
        // reported. B2 appears twice, with the size of the red and then of the blue picture.
        EXPECT_EQ(rec.lines, (std::vector<Line>{{info_line(1, 2, red.size()), "info"},
                                                {info_line(2, 3, green.size()), "info"},
                                                {info_line(1, 2, blue.size()), "info"}}));
    }
}

// The filter is 0-based: 2 means column C, so only the JPEG at {2, 2} remains and neither picture
// of B2 leaves a line.
TEST(ZipExtract, ColumnFilterLeavesOtherColumnsUnstoredAndUnreported) {
    const std::string path = fixture("xw_positions.xlsx");
    Recorder rec;
    const ZipImageMap map = extract(path, rec, "图片", 2);
    ASSERT_EQ(cells_of(map), (std::vector<CellPosition>{{2, 2}}));
    EXPECT_TRUE(is_jpeg(map[0].second));
    EXPECT_EQ(rec.lines,
              (std::vector<Line>{{info_line(2, 3, zip_entry(path, "xl/media/image2.jpeg").size()), "info"}}));

    Recorder none;
    // No picture is anchored in column 5, so the result is empty without any warning.
    EXPECT_TRUE(extract(path, none, "图片", 5).empty());
    EXPECT_TRUE(none.lines.empty());
}

// A sheet without drawing, or a title the workbook does not know, selects nothing even though
// another sheet of the package holds pictures; without a title every drawing part is read.
TEST(ZipExtract, SheetSelection) {
    const std::string path = fixture("two_sheets.xlsx");
    // "second" differs from the real title "Second" only in case: titles are matched exactly.
    for (const std::string sheet : {"First", "Nowhere", "second"}) {
        SCOPED_TRACE(sheet);
        Recorder rec;
        EXPECT_TRUE(extract(path, rec, sheet).empty());
        EXPECT_TRUE(rec.lines.empty());
    }
    // Only one sheet here has a picture, so naming it and naming none must give the same single
    // entry.
    for (const std::string sheet : {"Second", ""}) {
        SCOPED_TRACE(sheet);
        Recorder rec;
        const ZipImageMap map = extract(path, rec, sheet);
        // {4, 6} is cell E7, hence column 4 and row 7 in the line below.
        ASSERT_EQ(cells_of(map), (std::vector<CellPosition>{{4, 6}}));
        EXPECT_EQ(png_width(map[0].second), 12);
        EXPECT_EQ(rec.lines, (std::vector<Line>{{info_line(4, 7, map[0].second.size()), "info"}}));
    }
    // Without a title, pictures of every drawing part of the package.
    Recorder rec;
    const ZipImageMap all = extract(fixture("xw_positions.xlsx"), rec, "");
    EXPECT_EQ(cells_of(all), (std::vector<CellPosition>{{1, 1}, {2, 2}}));
}

TEST(ZipExtract, NoPackageGivesNothingAndSaysNothing) {
    testsupport::TempDir tmp;
    testsupport::write_file(tmp / "text.xlsx", "just some text, not a zip archive\n");
    testsupport::write_file(tmp / "empty.xlsx", "");
    std::string truncated = testsupport::read_file(fixture("xw_positions.xlsx"));
    // A zip archive keeps its central directory at the end, so the first third of the file has
    // lost it and cannot be opened as a package.
    truncated.resize(truncated.size() / 3);
    testsupport::write_file(tmp / "truncated.xlsx", truncated);
    // Besides the three files written above, a path that was never created and the temporary
    // directory itself.
    for (const std::string& path : {(tmp / "text.xlsx").string(), (tmp / "empty.xlsx").string(),
                                   (tmp / "truncated.xlsx").string(), (tmp / "missing.xlsx").string(),
                                   tmp.str()}) {
        SCOPED_TRACE(path);
        // Both ways in are tried: with a title the workbook part has to be consulted first,
        // without one the drawing parts are read directly.
        for (const std::string sheet : {"图片", ""}) {
            Recorder rec;
            EXPECT_TRUE(extract(path, rec, sheet).empty());
            EXPECT_TRUE(rec.lines.empty());
        }
    }
}

TEST(ZipExtract, MissingWorkbookPartIsReportedOnce) {
    Recorder rec;
    EXPECT_TRUE(extract(fixture("no_workbook_part.xlsx"), rec, "图片").empty());
    // The two leading spaces belong to the message, and the part after the colon is the archive
    // layer's own wording. A change of either text shows up here.
    EXPECT_EQ(rec.lines,
              (std::vector<Line>{{"  解析工作表关系失败: no entry named 'xl/workbook.xml' in the archive", "warn"}}));
    // Without a sheet title the workbook part is never needed.
    Recorder all;
    EXPECT_EQ(extract(fixture("no_workbook_part.xlsx"), all, "").size(), 2u);
}

TEST(ZipExtract, DamagedDrawingPartIsReportedAndSkipped) {
    Recorder rec;
    EXPECT_TRUE(extract(fixture("damaged_drawing.xlsx"), rec, "图片").empty());
    // The error text is the XML parser's.
    EXPECT_EQ(rec.lines, (std::vector<Line>{{"  解析绘图文件 xl/drawings/drawing1.xml 失败: malformed XML: "
                                             "Could not determine tag type at offset 1275",
                                             "warn"}}));
}

// The relationships link an anchor to its media entry, so without readable ones no picture of the
// drawing can be found, although the drawing part itself is intact.
TEST(ZipExtract, DamagedDrawingRelationshipsAreReported) {
    Recorder rec;
    EXPECT_TRUE(extract(fixture("damaged_drawing_rels.xlsx"), rec, "图片").empty());
    EXPECT_EQ(rec.lines, (std::vector<Line>{{"  解析关系文件 xl/drawings/_rels/drawing1.xml.rels 失败: malformed XML: "
                                             "Error parsing start element tag at offset 27",
                                             "warn"}}));
}

// An absent relationships part is treated differently from a damaged one: no warning at all.
TEST(ZipExtract, DrawingWithoutRelationshipsContributesNothingSilently) {
    Recorder rec;
    EXPECT_TRUE(extract(fixture("no_drawing_rels.xlsx"), rec, "图片").empty());
    EXPECT_TRUE(rec.lines.empty());
}

// The first picture's media is gone: it is skipped silently, so C3 is stored before B2.
TEST(ZipExtract, MissingMediaEntryIsSkipped) {
    const std::string path = fixture("missing_media.xlsx");
    Recorder rec;
    const ZipImageMap map = extract(path, rec, "图片");
    // B2 gets its place only when the third picture arrives, after C3. With the first picture
    // present the order would be B2, C3.
    ASSERT_EQ(cells_of(map), (std::vector<CellPosition>{{2, 2}, {1, 1}}));
    EXPECT_EQ(png_width(map[1].second), 13);
    // One line for each picture that was read, none for the missing one.
    EXPECT_EQ(rec.lines.size(), 2u);
}

// Linked picture skipped; empty xdr:col counts as column 0; a letter as row skips the anchor.
TEST(ZipExtract, OddAnchors) {
    Recorder rec;
    const ZipImageMap map = extract(fixture("odd_anchors.xlsx"), rec, "图片");
    ASSERT_EQ(cells_of(map), (std::vector<CellPosition>{{0, 2}}));
    EXPECT_TRUE(is_jpeg(map[0].second));
    EXPECT_EQ(rec.lines, (std::vector<Line>{{info_line(0, 3, map[0].second.size()), "info"}}));
}

// An anchor's column and row numbers may stand between any white space, the ideographic and other
// Unicode spaces as well as the ASCII ones: the same cells as without it.
TEST(ZipExtract, AnchorNumbersBetweenUnicodeWhiteSpace) {
    testsupport::TempDir tmp;
    const fs::path spaced = tmp / "spaced.xlsx";
    // Only the drawing part is edited; the media stay the same, so the reported sizes can be
    // compared too.
    testsupport::copy_package(fixture("xw_positions.xlsx"), spaced,
                              {{"xl/drawings/drawing1.xml",
                                [](std::optional<testsupport::ZipEntry>& e) {
                                    for (const auto& [from, to] :
                                         {std::pair<std::string, std::string>{"<xdr:col>2</xdr:col>", "<xdr:col>\u3000 2\u2003</xdr:col>"},
                                          {"<xdr:row>2</xdr:row>", "<xdr:row>\n\u30002\u00a0</xdr:row>"}}) {
                                        testsupport::replace(from, to)(e);
                                    }
                                }}});
    Recorder plain_rec, spaced_rec;
    const ZipImageMap plain = extract(fixture("xw_positions.xlsx"), plain_rec, "图片");
    const ZipImageMap read = extract(spaced.string(), spaced_rec, "图片");
    // Pins the plain result first; otherwise two equally empty results would pass the comparison.
    ASSERT_EQ(cells_of(plain), (std::vector<CellPosition>{{1, 1}, {2, 2}}));
    EXPECT_EQ(cells_of(read), cells_of(plain));
    EXPECT_EQ(spaced_rec.lines, plain_rec.lines);
}

TEST(ZipExtract, ChartsAndCommentDrawingsAreNoPictures) {
    // `width` selects the check of the first picture: a positive value is its PNG width, -2 asks
    // only for a PNG, 0 means that there is no picture to look at.
    struct Case {
        std::string path, sheet;
        std::vector<CellPosition> cells;
        int width;
    };
    const std::vector<Case> cases{
        {fixture("chart_and_picture.xlsx"), "Sheet1", {{1, 4}}, 14},
        {fixture("comment_and_picture.xlsx"), "Sheet1", {{2, 1}}, 15},
        {corpus("excel-image06.xlsx"), "Sheet1", {{5, 1}}, -2},
        {corpus("excel-comment01.xlsx"), "Sheet1", {}, 0},
        {corpus("excel-chart_bar01.xlsx"), "Sheet1", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Recorder rec;
        const ZipImageMap map = extract(c.path, rec, c.sheet);
        EXPECT_EQ(cells_of(map), c.cells);
        // One line per cell holds because no case here puts two pictures in the same cell.
        EXPECT_EQ(rec.lines.size(), c.cells.size());
        for (const Line& l : rec.lines) EXPECT_EQ(l.tag, "info");
        if (c.width > 0) {
            // The cell check above does not stop the test, so the map may be empty here; at()
            // checks the index where [] would not.
            EXPECT_EQ(png_width(map.at(0).second), c.width);
        } else if (c.width == -2) {
            EXPECT_TRUE(is_png(map.at(0).second));
        }
    }
}

// A comment drawing that does not parse as XML is reported as a drawing part; the picture of the
// sheet's real drawing part is still read.
TEST(ZipExtract, UnparsableCommentDrawingIsReportedPicturesStillRead) {
    Recorder rec;
    const ZipImageMap map = extract(fixture("comment_unclosed_vml.xlsx"), rec, "Sheet1");
    ASSERT_EQ(cells_of(map), (std::vector<CellPosition>{{2, 1}}));
    // The warning comes before the picture's line: the comment drawing is tried first and its
    // failure does not end the loop over the parts.
    EXPECT_EQ(rec.lines, (std::vector<Line>{{"  解析绘图文件 xl/drawings/vmlDrawing1.vml 失败: malformed XML: "
                                             "Start-end tags mismatch at offset 992",
                                             "warn"},
                                            {info_line(2, 2, map[0].second.size()), "info"}}));
}

// Real workbooks from other producers.
TEST(ZipExtract, CorpusWorkbooks) {
    // `pictures` lists the entries in the order in which the map must hold them. An empty list
    // means that the sheet yields nothing and reports nothing.
    struct Case {
        std::string file, sheet;
        std::vector<std::pair<CellPosition, std::string>> pictures;  // cell, media entry
    };
    const std::vector<Case> cases{
        {"excel-image01.xlsx", "Sheet1", {{{4, 8}, "xl/media/image1.png"}}},
        {"excel-image05.xlsx",
         "Sheet1",
         {{{0, 0}, "xl/media/image1.png"},
          {{1, 2}, "xl/media/image2.jpeg"},
          {{3, 4}, "xl/media/image3.jpeg"},
          {{5, 8}, "xl/media/image4.png"}}},
        {"drawing-one-cell-anchor.xlsx", "Лист1", {{{0, 1}, "xl/media/php1.png"}}},
        {"drawing-one-cell-anchor.xlsx", "Лист2", {}},
        {"poi-with-drawing.xlsx",
         "Sheet1",
         {{{0, 0}, "xl/media/image1.jpeg"},
          {{4, 1}, "xl/media/image2.emf"},
          {{8, 1}, "xl/media/image3.png"},
          {{0, 10}, "xl/media/image4.emf"},
          {{8, 9}, "xl/media/image5.wmf"}}},
        // Pictures inside groups of shapes are not read.
        {"libreoffice-grouped-images.xlsx", "LMNP_page garde", {}},
        {"poi-pictures-comments.xlsx", "samplelist", {}},
        {"poi-pictures-comments.xlsx", "lists", {{{1, 0}, "xl/media/image1.png"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + c.sheet);
        const std::string path = corpus(c.file);
        Recorder rec;
        const ZipImageMap map = extract(path, rec, c.sheet);
        // Stops on a size mismatch, since the loop uses one index for both lists.
        ASSERT_EQ(map.size(), c.pictures.size());
        std::vector<Line> expected;
        for (size_t i = 0; i < map.size(); ++i) {
            EXPECT_EQ(map[i].first, c.pictures[i].first);
            const std::string media = zip_entry(path, c.pictures[i].second);
            EXPECT_EQ(map[i].second, media);
            // Anchor rows are 0-based and reported rows 1-based: {4, 8} gives 列4行9.
            expected.push_back({info_line(c.pictures[i].first.col, c.pictures[i].first.row + 1, media.size()), "info"});
        }
        // Comparing the whole list also rules out extra warnings and a different order.
        EXPECT_EQ(rec.lines, expected);
    }
}

// The three files cover a run with pictures, a damaged part and a missing part, so a null callback
// meets both info and warn messages.
TEST(ZipExtract, WithoutCallbackTheResultIsTheSame) {
    for (const std::string file : {"xw_positions.xlsx", "damaged_drawing.xlsx", "no_workbook_part.xlsx"}) {
        SCOPED_TRACE(file);
        Recorder rec;
        const ZipImageMap with = extract(fixture(file), rec, "图片");
        // Calls the handler directly, because extract() always passes a recorder's callback.
        const ZipImageMap without =
            ExcelHandler::extract_images_from_zip(fixture(file), std::nullopt, nullptr, "图片");
        // Compares cells, picture bytes and order at once.
        EXPECT_EQ(with, without);
    }
}
