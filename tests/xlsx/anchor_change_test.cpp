// Tying a loaded floating picture to its cells (Worksheet::anchor_to_cells): the one-cell anchor
// becomes a two-cell anchor from the same place to where the picture ends, and back
// (Worksheet::anchor_over_cell); pictures anchored otherwise are left, and so is every other part.
// Pictures taken out of the drawing or out of their cells (Worksheet::remove_picture).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "xlsx_test_util.h"

namespace {

using namespace xlsxtest;

TEST(AnchorChange, AOneCellAnchorBecomesTwoCellWithinItsWideCell) {
    testsupport::TempDir tmp;
    const fs::path source = corpus("drawing-one-cell-anchor.xlsx");
    auto wb = load(source);
    xlsx::Worksheet& ws = *wb->worksheets().front();
    ASSERT_EQ(ws.pictures().size(), 1u);
    const xlsx::Picture& pic = ws.pictures().front();
    ASSERT_EQ(pic.anchor()->kind, xlsx::Anchor::Kind::OneCell);
    const xlsx::Marker from = *pic.anchor()->from;
    const std::int64_t cx = pic.anchor()->cx, cy = pic.anchor()->cy;
    EXPECT_TRUE(ws.anchor_to_cells(pic));
    EXPECT_FALSE(ws.anchor_to_cells(pic));  // once only
    const fs::path out = tmp / "out.xlsx";
    wb->save(out.string());

    auto back = load(out);
    const xlsx::Picture& again = back->worksheets().front()->pictures().front();
    ASSERT_EQ(again.anchor()->kind, xlsx::Anchor::Kind::TwoCell);
    EXPECT_EQ(again.anchor()->from->col, from.col);
    EXPECT_EQ(again.anchor()->from->col_off, from.col_off);
    EXPECT_EQ(again.anchor()->from->row, from.row);
    EXPECT_EQ(again.anchor()->from->row_off, from.row_off);
    // Column A is 27.57 characters wide and row 2 135 points high: the picture ends in its own cell.
    EXPECT_EQ(again.anchor()->to->col, from.col);
    EXPECT_EQ(again.anchor()->to->col_off, from.col_off + cx);
    EXPECT_EQ(again.anchor()->to->row, from.row);
    EXPECT_EQ(again.anchor()->to->row_off, from.row_off + cy);
    EXPECT_EQ(again.data(), pic.data());
    const std::string drawing = back->read_entry("xl/drawings/drawing1.xml").value_or("");
    EXPECT_NE(drawing.find("<xdr:twoCellAnchor editAs=\"twoCell\">"), std::string::npos);
    EXPECT_EQ(drawing.find("oneCellAnchor"), std::string::npos);
    EXPECT_EQ(entries_not_kept(source, out, {"xl/drawings/drawing1.xml"}), std::vector<std::string>{});
}

// Every picture of each corpus workbook is refused by `change`, and the workbook saved after
// it is as it was, part for part.
void expect_every_picture_refused(const std::vector<const char*>& names,
                                  bool (xlsx::Worksheet::*change)(const xlsx::Picture&)) {
    for (const char* name : names) {
        SCOPED_TRACE(name);
        testsupport::TempDir tmp;
        auto wb = load(corpus(name));
        int asked = 0;
        for (xlsx::Worksheet* ws : wb->worksheets()) {
            for (const xlsx::Picture& p : ws->pictures()) {
                EXPECT_FALSE((ws->*change)(p));
                ++asked;
            }
        }
        EXPECT_GT(asked, 0);
        const fs::path out = tmp / "out.xlsx";
        wb->save(out.string());
        EXPECT_EQ(entries_not_kept(corpus(name), out), std::vector<std::string>{});
    }
}

// A picture of a two-cell anchor, one in a group shape and one in its cell are not changed.
TEST(AnchorChange, PicturesAnchoredOtherwiseAreLeft) {
    expect_every_picture_refused({"excel-image01.xlsx", "libreoffice-grouped-images.xlsx", "excel-drawing-in-cell.xlsx"},
                                 &xlsx::Worksheet::anchor_to_cells);
}

// A floating picture taken out: its anchor leaves the drawing, its relationship and its media,
// which nothing names any more, leave the package; every other part is as it was; a picture in a
// group shape cannot be taken out.
TEST(AnchorChange, RemovingAPictureTakesOutItsAnchorOnly) {
    testsupport::TempDir tmp;
    const fs::path source = corpus("drawing-one-cell-anchor.xlsx");
    auto wb = load(source);
    xlsx::Worksheet& ws = *wb->worksheets().front();
    const xlsx::Picture& pic = ws.pictures().front();
    ASSERT_TRUE(pic.top_level());
    EXPECT_TRUE(ws.remove_picture(pic));
    EXPECT_FALSE(pic.top_level());
    EXPECT_FALSE(ws.remove_picture(pic));
    const fs::path out = tmp / "out.xlsx";
    wb->save(out.string());
    auto back = load(out);
    int anchored = 0;
    for (const xlsx::Picture& p : back->worksheets().front()->pictures()) anchored += p.anchor() ? 1 : 0;
    EXPECT_EQ(anchored, 0);
    const std::string drawing = back->read_entry("xl/drawings/drawing1.xml").value_or("");
    EXPECT_EQ(drawing.find("Anchor"), std::string::npos) << drawing;
    EXPECT_FALSE(back->read_entry("xl/media/php1.png"));
    const std::string rels = back->read_entry("xl/drawings/_rels/drawing1.xml.rels").value_or("");
    EXPECT_EQ(rels.find("php1.png"), std::string::npos) << rels;
    EXPECT_EQ(entries_not_kept(source, out,
                               {"xl/drawings/drawing1.xml", "xl/drawings/_rels/drawing1.xml.rels", "xl/media/php1.png"}),
              std::vector<std::string>{});

    auto grouped = load(corpus("libreoffice-grouped-images.xlsx"));
    for (xlsx::Worksheet* s : grouped->worksheets()) {
        for (const xlsx::Picture& p : s->pictures()) {
            EXPECT_FALSE(p.top_level());
            EXPECT_FALSE(s->remove_picture(p));
        }
    }
}

// A two-cell anchor of the corpus becomes a one-cell anchor at the same place, of the size of its
// box; the anchor's other attributes, the picture and every other part stay.
TEST(AnchorChange, ATwoCellAnchorBecomesOneCellOfItsBox) {
    testsupport::TempDir tmp;
    const fs::path source = corpus("excel-image01.xlsx");
    auto wb = load(source);
    xlsx::Worksheet& ws = *wb->worksheets().front();
    ASSERT_EQ(ws.pictures().size(), 1u);
    const xlsx::Picture& pic = ws.pictures().front();
    ASSERT_EQ(pic.anchor()->kind, xlsx::Anchor::Kind::TwoCell);
    const xlsx::Marker from = *pic.anchor()->from;
    // The picture's own extent, as its writer gave it: the box it is shown in.
    const std::int64_t cx = pic.anchor()->cx, cy = pic.anchor()->cy;
    ASSERT_GT(cx, 0);
    EXPECT_TRUE(ws.anchor_over_cell(pic));
    EXPECT_FALSE(ws.anchor_over_cell(pic));  // once only
    EXPECT_FALSE(ws.anchor_to_cells(pic));
    const fs::path out = tmp / "out.xlsx";
    wb->save(out.string());

    auto back = load(out);
    const xlsx::Picture& again = back->worksheets().front()->pictures().front();
    ASSERT_EQ(again.anchor()->kind, xlsx::Anchor::Kind::OneCell);
    EXPECT_EQ(again.anchor()->from->col, from.col);
    EXPECT_EQ(again.anchor()->from->col_off, from.col_off);
    EXPECT_EQ(again.anchor()->from->row, from.row);
    EXPECT_EQ(again.anchor()->from->row_off, from.row_off);
    EXPECT_NEAR(double(again.anchor()->cx), double(cx), double(xlsx::EMU_PER_PIXEL));
    EXPECT_NEAR(double(again.anchor()->cy), double(cy), double(xlsx::EMU_PER_PIXEL));
    EXPECT_EQ(again.data(), pic.data());
    const std::string drawing = back->read_entry("xl/drawings/drawing1.xml").value_or("");
    EXPECT_NE(drawing.find("<xdr:oneCellAnchor>"), std::string::npos) << drawing;
    EXPECT_EQ(drawing.find("twoCellAnchor"), std::string::npos);
    EXPECT_EQ(drawing.find("editAs"), std::string::npos);
    EXPECT_EQ(entries_not_kept(source, out, {"xl/drawings/drawing1.xml"}), std::vector<std::string>{});
}

// One-cell anchors, pictures in group shapes and in cells are not untied; nothing is changed.
TEST(AnchorChange, OnlyTwoCellAnchorsAreUntied) {
    expect_every_picture_refused(
        {"drawing-one-cell-anchor.xlsx", "libreoffice-grouped-images.xlsx", "excel-embed_image01.xlsx"},
        &xlsx::Worksheet::anchor_over_cell);
}

// A picture taken out of its cell: the cell is emptied; the rich values and the metadata that no
// cell uses any more leave the package, named no more by the workbook's relationships and content
// types; every other part stays as it was.
TEST(AnchorChange, RemovingAnInCellPictureEmptiesItsCell) {
    testsupport::TempDir tmp;
    const fs::path source = corpus("excel-embed_image01.xlsx");
    auto wb = load(source);
    xlsx::Worksheet& ws = *wb->worksheets().front();
    ASSERT_EQ(ws.pictures().size(), 1u);
    const xlsx::Picture& pic = ws.pictures().front();
    ASSERT_EQ(pic.anchor()->kind, xlsx::Anchor::Kind::CellRef);
    ASSERT_FALSE(ws.cell(1, 1).empty());
    EXPECT_TRUE(ws.remove_picture(pic));
    EXPECT_EQ(pic.anchor(), nullptr);
    EXPECT_FALSE(ws.remove_picture(pic));
    const fs::path out = tmp / "out.xlsx";
    wb->save(out.string());
    auto back = load(out);
    const xlsx::Worksheet& again = *back->worksheets().front();
    EXPECT_TRUE(again.cell(1, 1).empty());
    EXPECT_EQ(again.pictures().size(), 0u);
    const std::string sheet = back->read_entry("xl/worksheets/sheet1.xml").value_or("");
    EXPECT_NE(sheet.find("<c r=\"A1\"></c>"), std::string::npos) << sheet;
    const std::vector<std::string> gone{"xl/metadata.xml", "xl/richData/_rels/richValueRel.xml.rels",
                                        "xl/richData/rdRichValueTypes.xml", "xl/richData/rdrichvalue.xml",
                                        "xl/richData/rdrichvaluestructure.xml", "xl/richData/richValueRel.xml",
                                        "xl/media/image1.png"};
    for (const std::string& name : gone) EXPECT_FALSE(back->read_entry(name)) << name;
    for (const char* part : {"xl/_rels/workbook.xml.rels", "[Content_Types].xml"}) {
        const std::string text = back->read_entry(part).value_or("");
        EXPECT_EQ(text.find("richData"), std::string::npos) << text;
        EXPECT_EQ(text.find("metadata"), std::string::npos) << text;
        EXPECT_NE(text.find("worksheets/sheet1.xml"), std::string::npos) << text;
    }
    std::set<std::string> changed(gone.begin(), gone.end());
    changed.insert({"xl/worksheets/sheet1.xml", "xl/_rels/workbook.xml.rels", "[Content_Types].xml"});
    EXPECT_EQ(entries_not_kept(source, out, changed), std::vector<std::string>{});
}

}  // namespace
