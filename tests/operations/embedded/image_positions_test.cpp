// Pictures of a sheet by cell, and the sources of a picture's bytes in their order.
#include <gtest/gtest.h>

#include "operations/embedded/embedded_support.h"
#include "support/zip_files.h"

using excel_handler::CellPosition;
using excel_handler::ExcelHandler;
using excel_handler::PositionMap;
using namespace embedded_test;

namespace {

// The reference points into the workbook, so wb has to outlive it. The first sheet with this title
// wins, and a missing one throws, which ends the test instead of handing back a null pointer.
const xlsx::Worksheet& sheet_named(const xlsx::Workbook& wb, const std::string& title) {
    for (const xlsx::Worksheet* ws : wb.worksheets()) {
        if (ws->title() == title) return *ws;
    }
    throw std::runtime_error("no sheet " + title);
}

// Keeps the order of the map's entries, so comparing the result with a literal list checks the
// order of the cells as well as which ones are there.
std::vector<CellPosition> cells_of(const PositionMap& map) {
    std::vector<CellPosition> cells;
    for (const auto& e : map) cells.push_back(e.first);
    return cells;
}

// A sheet holding nothing but the pictures given to it, for anchor kinds that the producers at
// hand do not write (cell references, anchors that cannot be read).
class PictureSheet : public xlsx::Worksheet {
public:
    // The vector is moved in and not changed afterwards, so addresses taken through pictures()
    // stay good for the life of the sheet. Tests rely on this when they compare picture pointers.
    explicit PictureSheet(std::vector<xlsx::Picture> pictures) : pictures_(std::move(pictures)) {}
    const std::string& title() const override { return title_; }
    // AnchorKinds expects pictures at D5 and AA10 although this sheet claims a single row, so
    // positions must come from the anchors and not be limited by max_row.
    int max_row() const override { return 1; }
    xlsx::CellValue cell(int, int) const override { return {}; }
    std::optional<double> column_width(std::string_view) const override { return std::nullopt; }
    void set_column_width(std::string_view, double) override {}
    std::optional<double> row_height(int) const override { return std::nullopt; }
    void set_row_height(int, double) override {}
    std::optional<double> default_column_width() const override { return std::nullopt; }
    std::optional<double> default_row_height() const override { return std::nullopt; }
    const std::vector<xlsx::Picture>& pictures() const override { return pictures_; }
    const std::vector<xlsx::Note>& notes() const override { return notes_; }
    // Reports success but stores nothing; the sheet keeps exactly the pictures passed to the
    // constructor.
    Added add_picture(xlsx::NewPicture) override { return Added::placed; }
    bool anchor_to_cells(const xlsx::Picture&) override { return false; }
    bool anchor_over_cell(const xlsx::Picture&) override { return false; }
    bool remove_picture(const xlsx::Picture&) override { return false; }

private:
    std::string title_ = "Sheet1";
    std::vector<xlsx::Picture> pictures_;
    std::vector<xlsx::Note> notes_;
};

// Kind, marker and reference are stored as given, with no check that they fit together. The
// picture gets no bytes or part name, since the positions are expected to come from the anchor
// alone.
xlsx::Picture anchored(xlsx::Anchor::Kind kind, std::optional<xlsx::Marker> from, std::string ref = {}) {
    xlsx::Picture p;
    xlsx::Anchor a;
    a.kind = kind;
    a.from = from;
    a.cell_ref = std::move(ref);
    p.anchor_ = a;
    return p;
}

}  // namespace

// B2, C3, B2 again: B2 with the first and third picture, then C3 with the second.
TEST(ImagePositions, SameCellTwiceFromOtherProducers) {
    for (const std::string file : {"xw_positions.xlsx", "opx_positions.xlsx"}) {
        SCOPED_TRACE(file);
        // wb stays alive for the whole pass because ws refers to one of its sheets, and the map
        // holds pointers to that sheet's pictures.
        const auto wb = ExcelHandler::load_workbook(fixture(file));
        const xlsx::Worksheet& ws = *wb->worksheets().front();
        // Fatal on a mismatch, since the checks below index pictures 0 to 2.
        ASSERT_EQ(ws.pictures().size(), 3u);
        const PositionMap map = ExcelHandler::get_image_positions(ws);
        // Positions are zero-based, column first: {1, 1} is B2 and {2, 2} is C3. A wrong count
        // stops here, before map[0] and map[1] are read.
        ASSERT_EQ(cells_of(map), (std::vector<CellPosition>{{1, 1}, {2, 2}}));
        // Pointers are compared, not contents: the map must refer to the sheet's own picture
        // objects, in the sheet's order within a cell.
        EXPECT_EQ(map[0].second, (std::vector<const xlsx::Picture*>{&ws.pictures()[0], &ws.pictures()[2]}));
        EXPECT_EQ(map[1].second, (std::vector<const xlsx::Picture*>{&ws.pictures()[1]}));
        // Widths 11 and 13 tell the two B2 pictures apart by their bytes, so a mix-up in loading
        // shows even when the pointers are right. Bytes that are no PNG would give -1.
        EXPECT_EQ(png_width(std::string(map[0].second[0]->data())), 11);
        EXPECT_EQ(png_width(std::string(map[0].second[1]->data())), 13);
    }
}

TEST(ImagePositions, AnchorKinds) {
    // A marker reads column, column offset, row, row offset, so {3, 0, 4, 0} is column D, row 5.
    // The D5 pictures are spread over places 0, 5 and 6 to show that they are gathered under one
    // cell across the entries between them.
    const PictureSheet ws({
        anchored(xlsx::Anchor::Kind::OneCell, xlsx::Marker{3, 0, 4, 0}),     // D5
        anchored(xlsx::Anchor::Kind::Absolute, std::nullopt),                // no cell
        anchored(xlsx::Anchor::Kind::CellRef, std::nullopt, "AA10"),         // in-cell picture
        anchored(xlsx::Anchor::Kind::CellRef, std::nullopt, "not a cell"),   // skipped
        xlsx::Picture{},                                                     // unreadable anchor
        anchored(xlsx::Anchor::Kind::TwoCell, xlsx::Marker{3, 9525, 4, 0}),  // D5 again
        anchored(xlsx::Anchor::Kind::CellRef, std::nullopt, "$D$5"),         // D5 once more
    });
    const PositionMap map = ExcelHandler::get_image_positions(ws);
    // AA follows the 26 columns A to Z, which are 0 to 25, so AA10 becomes {26, 9}. The absolute,
    // malformed and anchorless pictures must add no entry at all.
    ASSERT_EQ(cells_of(map), (std::vector<CellPosition>{{3, 4}, {26, 9}}));
    const auto& p = ws.pictures();
    // The offset of 9525 in p[5] and the dollar signs in p[6] must not lead to another cell than
    // the plain marker of p[0].
    EXPECT_EQ(map[0].second, (std::vector<const xlsx::Picture*>{&p[0], &p[5], &p[6]}));
    EXPECT_EQ(map[1].second, (std::vector<const xlsx::Picture*>{&p[2]}));
}

TEST(ImagePositions, AbsoluteAnchorsAreLeftOut) {
    const auto wb = ExcelHandler::load_workbook(fixture("absolute_anchor.xlsx"));
    const xlsx::Worksheet& ws = sheet_named(*wb, "图片");
    // Checked first so that an empty map means the pictures were left out of the positions, not
    // that the sheet loaded without them.
    EXPECT_EQ(ws.pictures().size(), 3u);
    EXPECT_TRUE(ExcelHandler::get_image_positions(ws).empty());
}

TEST(ImagePositions, CorpusWorkbooks) {
    struct Case {
        std::string file, sheet;
        std::vector<CellPosition> cells;
    };
    // The cells of the last case are sorted neither by column (8 comes before 0) nor by row (10
    // comes before 9), so a map ordered by its keys would fail here.
    const std::vector<Case> cases{
        {"excel-image05.xlsx", "Sheet1", {{0, 0}, {1, 2}, {3, 4}, {5, 8}}},
        {"excel-image06.xlsx", "Sheet1", {{5, 1}}},
        {"drawing-one-cell-anchor.xlsx", "Лист1", {{0, 1}}},
        {"poi-with-drawing.xlsx", "Sheet1", {{0, 0}, {4, 1}, {8, 1}, {0, 10}, {8, 9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto wb = ExcelHandler::load_workbook(corpus(c.file));
        EXPECT_EQ(cells_of(ExcelHandler::get_image_positions(sheet_named(*wb, c.sheet))), c.cells);
    }
}

// ---- extract_image_data ------------------------------------------------------------------------

class ImageData : public ::testing::Test {
protected:
    // Runs anew before each test of the fixture. The three images are the expected bytes; they
    // differ, so a result shows which source it came from.
    void SetUp() override {
        path_ = fixture("xw_positions.xlsx");
        wb_ = ExcelHandler::load_workbook(path_);
        red_ = zip_entry(path_, "xl/media/image1.png");
        green_ = zip_entry(path_, "xl/media/image2.jpeg");
        blue_ = zip_entry(path_, "xl/media/image3.png");
    }
    // Leaves data_ unset, so extract_image_data has to fall back on the part name or the
    // relationship unless the test adds bytes itself.
    xlsx::Picture bare(std::string part, std::string rel, std::string rels_part) const {
        xlsx::Picture p;
        p.part_name_ = std::move(part);
        p.rel_id_ = std::move(rel);
        p.drawing_rels_part_ = std::move(rels_part);
        return p;
    }
    std::string path_;
    std::unique_ptr<xlsx::Workbook> wb_;
    std::string red_, green_, blue_;
};

TEST_F(ImageData, SourcesInOrder) {
    const std::string rels = "xl/drawings/_rels/drawing1.xml.rels";
    struct Case {
        std::string what;
        std::string data, part, rel, rels_part;
        bool with_workbook;
        std::optional<std::string> expected;
    };
    // Where several sources are filled in, they point to different images, which makes the order
    // visible. In the second case the part name leads to green_ and rId3 to blue_, and green_ must
    // win; in the third the part name finds nothing, so blue_ comes back.
    const std::vector<Case> cases{
        {"loaded bytes first", "bytes", "/xl/media/image1.png", "rId3", rels, true, "bytes"},
        {"empty bytes: part name, slashes removed", "", "//xl/media/image2.jpeg", "rId3", rels, true, green_},
        {"part name not in the package: the drawing's relationship", "", "/xl/media/none.png", "rId3", rels, true, blue_},
        {"no part name: the drawing's relationship", "", "", "rId1", rels, true, red_},
        {"unknown relationship id", "", "", "rId9", rels, true, std::nullopt},
        {"relationships part missing", "", "", "rId1", "xl/drawings/_rels/drawing7.xml.rels", true, std::nullopt},
        {"without workbook only the loaded bytes", "", "/xl/media/image1.png", "rId1", rels, false, std::nullopt},
        {"nothing at all", "", "", "", "", true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        xlsx::Picture p = bare(c.part, c.rel, c.rels_part);
        // With an empty data column data_ stays null, so those cases cover a picture without
        // loaded bytes, not one that holds an empty string.
        if (!c.data.empty()) p.data_ = std::make_shared<const std::string>(c.data);
        // With a null workbook the answer must be nullopt and not an exception, even though the
        // part name and rId1 in that case would both lead to red_ in the package.
        EXPECT_EQ(ExcelHandler::extract_image_data(p, c.with_workbook ? wb_.get() : nullptr), c.expected);
    }
}

// The drawing's relationships part is read as the workbook layer reads XML: every child element
// of the root is a relationship, a target is taken as written, TargetMode "External" (that very
// spelling) is passed over, and a part with a DOCTYPE is refused.
TEST(ImageDataRelationships, HowTheRelationshipsPartIsRead) {
    // Targets are resolved from the folder above _rels: "../media/image2.jpeg" starts at
    // xl/drawings and ends at xl/media/image2.jpeg.
    const std::string rels = "xl/drawings/_rels/extra.xml.rels";
    const std::string head = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    const std::string tail = "</Relationships>";
    struct Case {
        std::string what, xml;
        std::optional<std::string> expected;  // the entry whose bytes come back
    };
    // The two External cases repeat the id rId7 on purpose. With "External" the first entry is
    // skipped and image3 is found; with "external" the first entry counts and image1 is returned,
    // so the first usable match wins.
    const std::vector<Case> cases{
        {"plain", head + "<Relationship Id=\"rId7\" Target=\"../media/image2.jpeg\"/>" + tail, "xl/media/image2.jpeg"},
        {"any element name", head + "<Rel Id=\"rId7\" Target=\"../media/image2.jpeg\"/>" + tail, "xl/media/image2.jpeg"},
        {"fragment kept: no such entry", head + "<Relationship Id=\"rId7\" Target=\"../media/image2.jpeg#x\"/>" + tail,
         std::nullopt},
        {"External passed over", head + "<Relationship Id=\"rId7\" Target=\"../media/image1.png\" TargetMode=\"External\"/>" +
             "<Relationship Id=\"rId7\" Target=\"../media/image3.png\"/>" + tail, "xl/media/image3.png"},
        {"other spellings of External read", head + "<Relationship Id=\"rId7\" Target=\"../media/image1.png\" TargetMode=\"external\"/>" +
             "<Relationship Id=\"rId7\" Target=\"../media/image3.png\"/>" + tail, "xl/media/image1.png"},
        {"DOCTYPE refused", "<!DOCTYPE Relationships>" + head + "<Relationship Id=\"rId7\" Target=\"../media/image2.jpeg\"/>" + tail,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before wb and therefore destroyed after it, so the workbook is gone before its
        // folder object is.
        const testsupport::TempDir dir;
        const std::string path = (dir / "extra.xlsx").string();
        testsupport::copy_package(fixture("xw_positions.xlsx"), path, {{rels, testsupport::set_data(c.xml)}});
        const auto wb = ExcelHandler::load_workbook(path);
        // Has neither bytes nor a part name, which leaves the relationship as the only way to an
        // image.
        xlsx::Picture p;
        p.rel_id_ = "rId7";
        p.drawing_rels_part_ = rels;
        // Read from the copied package, so it has to follow copy_package. Cases expecting nothing
        // skip zip_entry, which throws for a missing entry.
        const std::optional<std::string> expected =
            c.expected ? std::optional<std::string>(zip_entry(path, *c.expected)) : std::nullopt;
        EXPECT_EQ(ExcelHandler::extract_image_data(p, wb.get()), expected);
    }
}

// The picture's own drawing relationships are read, whatever sheet the picture is on: here the
// picture sits on the second sheet, whose drawing is the only one of the package.
TEST(ImageDataOtherSheet, ReadsThroughThePicturesOwnDrawing) {
    const std::string path = fixture("two_sheets.xlsx");
    const auto wb = ExcelHandler::load_workbook(path);
    const xlsx::Worksheet& ws = sheet_named(*wb, "Second");
    ASSERT_EQ(ws.pictures().size(), 1u);
    // A copy, because the sheet is const and the fields are cleared below; the workbook's own
    // picture keeps its data.
    xlsx::Picture p = ws.pictures().front();
    // Both values are needed for the relationship lookup. Stopping here separates a loader that
    // did not fill them from a failed lookup.
    ASSERT_FALSE(p.rel_id().empty());
    ASSERT_FALSE(p.drawing_rels_part().empty());
    // The bytes and the part name are both tried before the relationship, so both must go or the
    // drawing would not be consulted.
    p.data_.reset();
    p.part_name_.clear();
    EXPECT_EQ(ExcelHandler::extract_image_data(p, wb.get()), zip_entry(path, "xl/media/image1.png"));
}

TEST(ImageDataOtherSheet, DataOfEveryLoadedPicture) {
    const std::string path = corpus("excel-image05.xlsx");
    const auto wb = ExcelHandler::load_workbook(path);
    const xlsx::Worksheet& ws = sheet_named(*wb, "Sheet1");
    // Listed in the order of the sheet's pictures: entry i holds the bytes expected for picture i.
    // The size check below keeps the shared index valid for both lists.
    const std::vector<std::string> media{"xl/media/image1.png", "xl/media/image2.jpeg", "xl/media/image3.jpeg",
                                         "xl/media/image4.png"};
    ASSERT_EQ(ws.pictures().size(), media.size());
    for (size_t i = 0; i < media.size(); ++i) {
        EXPECT_EQ(ExcelHandler::extract_image_data(ws.pictures()[i], wb.get()), zip_entry(path, media[i]));
    }
}
