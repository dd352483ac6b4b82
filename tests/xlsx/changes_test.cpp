// Changing a workbook: column widths, row heights, new pictures; what the save writes, and that
// everything it did not need to touch stays as it was, byte for byte.
#include <gtest/gtest.h>

#include "xlsx_test_util.h"

namespace {

using namespace xlsxtest;
using testsupport::TempDir;

// Saves, checks that every entry outside `changed` (and not new) is stored byte-identical, that
// every cell value is as before, and gives the reloaded workbook.
std::unique_ptr<xlsx::Workbook> save_and_check(xlsx::Workbook& wb, const fs::path& original, const fs::path& out,
                                               const std::set<std::string>& changed) {
    // The cells to compare with are read from the original file again, not taken from wb, so a
    // change that wrongly altered cells in memory is found too.
    const auto before_cells = all_cells(*load(original));
    wb.save(out.string());
    const auto a = stored_entries(original);
    const auto b = stored_entries(out);
    for (const auto& [name, e] : a) {
        const auto it = b.find(name);
        EXPECT_NE(it, b.end()) << name << " lost";
        // EXPECT_NE does not end the function, so a lost entry must be skipped here before the
        // iterator is dereferenced.
        if (it == b.end()) continue;
        // Listed entries must differ, not merely may. A test that names a part which the save left
        // alone fails, so the set has to be exact for entries of the original. Entries that are
        // new in the output are not looked at by this loop; tests check those themselves.
        if (changed.count(name)) {
            EXPECT_NE(it->second.stored, e.stored) << name << " should have changed";
            continue;
        }
        EXPECT_EQ(it->second.stored, e.stored) << name;
        EXPECT_EQ(it->second.crc, e.crc) << name;
        EXPECT_EQ(it->second.method, e.method) << name;
    }
    // Entries keep their order; new ones follow.
    const auto oa = entry_order(original), ob = entry_order(out);
    // The size is compared first because std::equal reads as many names from ob as oa has, and
    // would run past the end of a shorter list.
    EXPECT_TRUE(ob.size() >= oa.size() && std::equal(oa.begin(), oa.end(), ob.begin()));
    auto again = load(out);
    EXPECT_EQ(all_cells(*again), before_cells);
    return again;
}

// ---- column widths ---------------------------------------------------------------------------

TEST(ColumnWidths, ReadRangesAndDefaults) {
    auto wb = load(fixture("xw_cols.xlsx"));
    auto* ws = wb->worksheets().front();
    // A column without a width of its own gives an empty optional, not the sheet's default, so
    // callers can tell the two apart.
    EXPECT_FALSE(ws->column_width("A").has_value());
    for (const char* c : {"B", "C", "D"}) EXPECT_EQ(ws->column_width(c), 20.7109375) << c;
    EXPECT_EQ(ws->column_width("F"), 5.7109375);
    EXPECT_EQ(ws->column_width("I"), 0.0);  // hidden: width 0, "no width of its own" for placement
    EXPECT_FALSE(ws->column_width("K").has_value());
    // Column letters are accepted in either case.
    EXPECT_EQ(ws->column_width("b"), 20.7109375);
    EXPECT_THROW(ws->column_width("1"), xlsx::Error);
    // XFD, column 16384, is the last one in the format, so XFE is the first name past the limit.
    EXPECT_THROW(ws->column_width("XFE"), xlsx::Error);
    EXPECT_EQ(ws->default_row_height(), 20.0);
    // The two defaults are independent: this sheet states a row height but no column width, and
    // the missing one stays empty.
    EXPECT_FALSE(ws->default_column_width().has_value());
    auto opx = load(fixture("opx_values.xlsx"));
    EXPECT_EQ(opx->worksheets().front()->default_column_width(), 12.5);
    EXPECT_EQ(opx->worksheets().front()->default_row_height(), 15.0);
}

// One col element can cover several columns, so changing a column in the middle has to split the
// element. The columns chosen cover a split of B:D, a split of the hidden H:J, a column with no
// element yet, and an element of one column.
TEST(ColumnWidths, SplittingARangeKeepsItsAttributes) {
    TempDir dir;
    const fs::path in = fixture("xw_cols.xlsx"), out = dir / "out.xlsx";
    auto wb = load(in);
    auto* ws = wb->worksheets().front();
    ws->set_column_width("C", 30);
    ws->set_column_width("I", 12.25);  // inside the hidden H:J
    ws->set_column_width("A", 16.285714285714285);
    ws->set_column_width("F", 9);      // a one-column range: changed in place
    // The new width, and the old one of its neighbour in the split range, can be read before any
    // save.
    EXPECT_EQ(ws->column_width("C"), 30.0);
    EXPECT_EQ(ws->column_width("B"), 20.7109375);
    auto again = save_and_check(*wb, in, out, {"xl/worksheets/sheet1.xml"});
    auto* w2 = again->worksheets().front();
    EXPECT_EQ(w2->column_width("A"), 16.285714285714285);
    EXPECT_EQ(w2->column_width("B"), 20.7109375);
    EXPECT_EQ(w2->column_width("C"), 30.0);
    EXPECT_EQ(w2->column_width("D"), 20.7109375);
    EXPECT_EQ(w2->column_width("F"), 9.0);
    EXPECT_EQ(w2->column_width("H"), 0.0);
    EXPECT_EQ(w2->column_width("I"), 12.25);
    const std::string xml = entry_text(out, "xl/worksheets/sheet1.xml");
    EXPECT_NE(xml.find("<cols>"
                       "<col min=\"1\" max=\"1\" width=\"16.285714285714285\" customWidth=\"1\"/>"
                       "<col min=\"2\" max=\"2\" width=\"20.7109375\" style=\"1\" customWidth=\"1\" outlineLevel=\"1\"/>"
                       "<col min=\"3\" max=\"3\" width=\"30\" style=\"1\" customWidth=\"1\" outlineLevel=\"1\"/>"
                       "<col min=\"4\" max=\"4\" width=\"20.7109375\" style=\"1\" customWidth=\"1\" outlineLevel=\"1\"/>"
                       "<col min=\"6\" max=\"6\" width=\"9\" customWidth=\"1\"/>"
                       "<col min=\"8\" max=\"8\" width=\"0\" hidden=\"1\" customWidth=\"1\"/>"
                       "<col min=\"9\" max=\"9\" width=\"12.25\" hidden=\"1\" customWidth=\"1\"/>"
                       "<col min=\"10\" max=\"10\" width=\"0\" hidden=\"1\" customWidth=\"1\"/>"
                       "</cols>"),
              std::string::npos)
        << xml;
    // Everything around <cols> is as it was.
    const std::string orig = entry_text(in, "xl/worksheets/sheet1.xml");
    // This sheet has a cols element before the change, so both strings can be cut at its start and
    // end tags. The two comparisons cover all the text outside it.
    EXPECT_EQ(orig.substr(0, orig.find("<cols>")), xml.substr(0, xml.find("<cols>")));
    EXPECT_EQ(orig.substr(orig.find("</cols>")), xml.substr(xml.find("</cols>")));
}

// This sheet has no cols element, so setting a width has to create one.
TEST(ColumnWidths, CreatesColsBeforeSheetData) {
    TempDir dir;
    const fs::path in = fixture("hand_cells.xlsx"), out = dir / "out.xlsx";
    auto wb = load(in);
    wb->worksheets().front()->set_column_width("B", 14.5);
    // The rejected calls come after a valid one on purpose: B must still be 14.5 after the save,
    // so a refused value or name leaves the earlier setting alone. -1 and 256 fall outside the
    // widths accepted, and an empty string names no column.
    EXPECT_THROW(wb->worksheets().front()->set_column_width("B", -1), xlsx::Error);
    EXPECT_THROW(wb->worksheets().front()->set_column_width("B", 256), xlsx::Error);
    EXPECT_THROW(wb->worksheets().front()->set_column_width("", 5), xlsx::Error);
    auto again = save_and_check(*wb, in, out, {"xl/worksheets/sheet1.xml"});
    EXPECT_EQ(again->worksheets().front()->column_width("B"), 14.5);
    const std::string orig = entry_text(in, "xl/worksheets/sheet1.xml");
    const std::string xml = entry_text(out, "xl/worksheets/sheet1.xml");
    const std::string cols = "<cols><col min=\"2\" max=\"2\" width=\"14.5\" customWidth=\"1\"/></cols>";
    std::string expected = orig;
    // The schema wants cols before sheetData. Comparing the whole text shows that this insertion
    // is the only difference in the part.
    expected.insert(orig.find("<sheetData>"), cols);
    EXPECT_EQ(xml, expected);
}

// ---- row heights -------------------------------------------------------------------------------

TEST(RowHeights, ExistingRowsChangedNewRowsInOrder) {
    // The heights are set out of row order on purpose; the saved rows must come out ascending all
    // the same. The fixture mixes rows with and without an r attribute, and a row without one
    // takes the number after the row before it, so inserting a row could shift the numbers of
    // those that follow.
    TempDir dir;
    const fs::path in = fixture("hand_cells.xlsx"), out = dir / "out.xlsx";
    auto wb = load(in);
    auto* ws = wb->worksheets().front();
    ws->set_row_height(1, 65);        // an existing row
    ws->set_row_height(14, 42.5);     // between <row/> (13) and row 15
    ws->set_row_height(7, 20);        // before the rows without r
    ws->set_row_height(30, 18.75);    // after the last row
    ws->set_row_height(15, 31);       // has ht and customHeight already
    ws->set_row_height(11, 12);       // before row 12, so before <row/> which has no r
    EXPECT_EQ(ws->row_height(14), 42.5);
    // Rows count from 1 to 1048576, unlike the 0-based row of a picture's marker. A height of 410
    // is refused as too large, and row 1 must still have 65 after the save.
    EXPECT_THROW(ws->set_row_height(0, 10), xlsx::Error);
    EXPECT_THROW(ws->set_row_height(1048577, 10), xlsx::Error);
    EXPECT_THROW(ws->set_row_height(1, 410), xlsx::Error);
    auto again = save_and_check(*wb, in, out, {"xl/worksheets/sheet1.xml"});
    auto* w2 = sheet(*again, "cells");
    EXPECT_EQ(w2->row_height(1), 65.0);
    EXPECT_EQ(w2->row_height(7), 20.0);
    EXPECT_EQ(w2->row_height(14), 42.5);
    EXPECT_EQ(w2->row_height(15), 31.0);
    EXPECT_EQ(w2->row_height(30), 18.75);
    EXPECT_FALSE(w2->row_height(2).has_value());
    EXPECT_EQ(w2->max_row(), 20);  // rows without cells do not count
    const std::string xml = entry_text(out, "xl/worksheets/sheet1.xml");
    // An existing row gets the attributes in its own start tag, and its cells stay inside it.
    EXPECT_NE(xml.find("<row r=\"1\" ht=\"65\" customHeight=\"1\">"), std::string::npos);
    // Row 13 had no r and took its number from following row 12. Its number is now written out.
    // Row 15 already had ht and customHeight: their values are replaced, since repeating an
    // attribute would make the XML malformed.
    EXPECT_NE(xml.find("<row r=\"13\"/><row r=\"14\" ht=\"42.5\" customHeight=\"1\"/><row r=\"15\" ht=\"31\" "
                       "customHeight=\"1\"/>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<row r=\"11\" ht=\"12\" customHeight=\"1\"/><row r=\"12\">"), std::string::npos);
    // Rows without r before the first inserted row stay as they were; those after it get their
    // number written, so that they keep it.
    EXPECT_NE(xml.find("</row><row><c><v>81</v></c>"), std::string::npos);
    EXPECT_NE(xml.find("</row><row><c t=\"s\">"), std::string::npos);
    EXPECT_EQ(w2->row_height(11), 12.0);
    // Writing a number on row 13 must not give it a height as well.
    EXPECT_FALSE(w2->row_height(13).has_value());
    // Row 30 lies past the last row, so it goes straight before the end tag of sheetData, and row
    // 20 keeps its spans attribute.
    EXPECT_NE(xml.find("<row r=\"20\" spans=\"1:1\"><c r=\"A20\"><v>20</v></c></row><row r=\"30\" ht=\"18.75\" "
                       "customHeight=\"1\"/></sheetData>"),
              std::string::npos);
}

// Two edge cases for finding the place of a new row: a sheet with no rows to go by, and one whose
// rows are not in ascending order.
TEST(RowHeights, EmptySheetDataAndUnsortedRows) {
    TempDir dir;
    {
        const fs::path in = fixture("hand_preserve.xlsx"), out = dir / "a.xlsx";
        auto wb = load(in);
        sheet(*wb, "empty")->set_row_height(3, 40);
        save_and_check(*wb, in, out, {"xl/worksheets/sheet2.xml"});
        // The text of the whole part is compared, so the new row must be the only content of
        // sheetData and nothing else may be added.
        EXPECT_EQ(entry_text(out, "xl/worksheets/sheet2.xml"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet xmlns=\"http://schemas.openxmlformats.org/"
                  "spreadsheetml/2006/main\"><sheetData><row r=\"3\" ht=\"40\" customHeight=\"1\"/></sheetData>"
                  "</worksheet>");
        EXPECT_EQ(sheet(*load(out), "empty")->row_height(3), 40.0);
    }
    {
        const fs::path in = fixture("hand_unsorted.xlsx"), out = dir / "b.xlsx";
        auto wb = load(in);
        auto* ws = wb->worksheets().front();
        // For unsorted rows the test does not fix where the elements go. It checks that both
        // heights are read back, and save_and_check compares the cell values.
        ws->set_row_height(2, 33);
        ws->set_row_height(7, 44);
        auto again = save_and_check(*wb, in, out, {"xl/worksheets/sheet1.xml"});
        EXPECT_EQ(again->worksheets().front()->row_height(2), 33.0);
        EXPECT_EQ(again->worksheets().front()->row_height(7), 44.0);
    }
}

// ---- adding pictures -------------------------------------------------------------------------

std::string rels_of(const std::string& part) {
    // Gives the rels part that belongs to a part: "xl/worksheets/sheet1.xml" has its last slash at
    // 13 and becomes "xl/worksheets/_rels/sheet1.xml.rels". For a name without a slash, npos + 1
    // wraps to 0 and the result is "_rels/" + name + ".rels".
    const std::size_t slash = part.rfind('/');
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// Column and row count from 0, so (1, 1) is B2. The parameters come as col, row, dx, dy, while
// Marker takes each offset right after its index. The size is set explicitly and does not follow
// the PNG's pixels: cx and cy are in EMU, so 952500 / 9525 = 100 and 762000 / 9525 = 80 pixels at
// 96 dpi.
xlsx::NewPicture picture_at(const std::string& png_path, int col, int row, std::int64_t dx = 0, std::int64_t dy = 0) {
    auto p = xlsx::NewPicture::from_png_file(png_path);
    p.from = xlsx::Marker{col, dx, row, dy};
    p.cx = 952500;
    p.cy = 762000;
    return p;
}

TEST(AddPicture, NewDrawingForASheetWithout) {
    TempDir dir;
    const fs::path in = fixture("hand_cells.xlsx"), out = dir / "out.xlsx";
    const auto png = make_png(dir / "p.png", 20, 16);
    auto wb = load(in);
    auto* ws = sheet(*wb, "cells");
    ws->add_picture(picture_at(png, 1, 1, 66675, 31750));
    ws->add_picture(picture_at(png, 2, 4));
    ASSERT_EQ(ws->pictures().size(), 2u);
    // Part names are settled when a picture is added, so they can be read before the save.
    EXPECT_EQ(ws->pictures()[0].part_name(), "/xl/media/image1.png");
    EXPECT_EQ(ws->pictures()[1].part_name(), "/xl/media/image1.png");  // the same bytes: one media entry
    // Only parts that already existed are listed. The drawing, the media entry and both rels parts
    // are new, so save_and_check has nothing to compare them with.
    auto again = save_and_check(*wb, in, out, {"xl/worksheets/sheet1.xml", "[Content_Types].xml"});
    const auto& pics = sheet(*again, "cells")->pictures();
    ASSERT_EQ(pics.size(), 2u);
    EXPECT_EQ(pics[0].anchor()->kind, xlsx::Anchor::Kind::OneCell);
    EXPECT_EQ(pics[0].anchor()->from->col, 1);
    EXPECT_EQ(pics[0].anchor()->from->col_off, 66675);
    EXPECT_EQ(pics[0].anchor()->from->row, 1);
    EXPECT_EQ(pics[0].anchor()->from->row_off, 31750);
    EXPECT_EQ(pics[0].anchor()->cx, 952500);
    EXPECT_EQ(pics[0].anchor()->cy, 762000);
    EXPECT_EQ(pics[0].data(), testsupport::read_file(png));
    const std::string ct = entry_text(out, "[Content_Types].xml");
    // Two pictures of the same type must not declare the extension twice, since a content type may
    // be given once per extension.
    EXPECT_EQ(count_of(ct, "Extension=\"png\""), 1u);
    EXPECT_EQ(count_of(ct, "/xl/drawings/drawing1.xml"), 1u);
    const std::string rels = entry_text(out, "xl/worksheets/_rels/sheet1.xml.rels");
    EXPECT_NE(rels.find("Target=\"../drawings/drawing1.xml\""), std::string::npos);
    const std::string drels = entry_text(out, "xl/drawings/_rels/drawing1.xml.rels");
    // Both pictures show the same media entry, so they share one relationship in the drawing as
    // well.
    EXPECT_EQ(count_of(drels, "<Relationship "), 1u);
    EXPECT_NE(drels.find("Target=\"../media/image1.png\""), std::string::npos);
    const std::string xml = entry_text(out, "xl/worksheets/sheet1.xml");
    // The sheet had no relationships, so numbering starts at rId1.
    EXPECT_NE(xml.find("</sheetData><drawing r:id=\"rId1\"/></worksheet>"), std::string::npos) << xml;
    const std::string drawing = entry_text(out, "xl/drawings/drawing1.xml");
    // Ids count up from 2 within the drawing, and the default name carries the same number.
    EXPECT_NE(drawing.find("<xdr:cNvPr id=\"2\" name=\"Picture 2\"/>"), std::string::npos);
    EXPECT_NE(drawing.find("<xdr:cNvPr id=\"3\" name=\"Picture 3\"/>"), std::string::npos);
    // The media entry is stored as it is, without compression.
    const auto zip = xlsx::ZipReader::open(out.string());
    // Method 0 is the ZIP code for stored data; PNG data is compressed already.
    EXPECT_EQ(zip.entries()[*zip.find("xl/media/image1.png")].method, 0);
}

// The sheet already refers to a drawing, so the picture is added to that one. Neither the sheet
// part nor the content types may change, which is why only the drawing and its rels are listed as
// changed.
TEST(AddPicture, IntoAnExistingDrawingWithAChart) {
    TempDir dir;
    const fs::path in = fixture("xw_pictures.xlsx"), out = dir / "out.xlsx";
    const auto png = make_png(dir / "p.png", 20, 16, QColor(1, 2, 3));
    auto wb = load(in);
    auto* ws = wb->worksheets().front();
    ws->add_picture(picture_at(png, 0, 10));
    auto again = save_and_check(*wb, in, out,
                                {"xl/drawings/drawing1.xml", "xl/drawings/_rels/drawing1.xml.rels"});
    const auto& pics = again->worksheets().front()->pictures();
    ASSERT_EQ(pics.size(), 5u);
    // The new anchor goes after the existing ones, so pictures already in the sheet keep their
    // index.
    EXPECT_EQ(pics[4].anchor()->from->row, 10);
    EXPECT_EQ(pics[4].part_name(), "/xl/media/image4.png");
    const std::string drawing = entry_text(out, "xl/drawings/drawing1.xml");
    EXPECT_EQ(count_of(drawing, "<xdr:graphicFrame"), 1u);  // the chart stays
    // cNvPr ids unique.
    std::set<std::string> ids;
    for (std::size_t p = drawing.find("<xdr:cNvPr id=\""); p != std::string::npos;
         p = drawing.find("<xdr:cNvPr id=\"", p + 1)) {
        // 15 is the length of the search text, so b is the first character of the id, which runs
        // up to the next quote. insert() gives false in second when the id was seen before.
        const std::size_t b = p + 15;
        EXPECT_TRUE(ids.insert(drawing.substr(b, drawing.find('"', b) - b)).second);
    }
    // Five pictures and the chart's frame share one range of ids, which makes six.
    EXPECT_EQ(ids.size(), 6u);
    // Relationship ids unique.
    const std::string drels = entry_text(out, "xl/drawings/_rels/drawing1.xml.rels");
    std::set<std::string> rids;
    for (std::size_t p = drels.find("Id=\""); p != std::string::npos; p = drels.find("Id=\"", p + 1)) {
        const std::size_t b = p + 4;
        EXPECT_TRUE(rids.insert(drels.substr(b, drels.find('"', b) - b)).second);
    }
    // png Default already declared: the content types are untouched.
    EXPECT_EQ(entry_text(out, "[Content_Types].xml"), entry_text(in, "[Content_Types].xml"));
}

// In the worksheet schema drawing comes before legacyDrawing, so the new element cannot simply go
// at the end of the sheet. Both sheets already have relationships, so their rels part is among the
// changed entries here, unlike in the tests with sheets that had none.
TEST(AddPicture, DrawingElementGoesBeforeLegacyDrawing) {
    TempDir dir;
    const auto png = make_png(dir / "p.png", 10, 10);
    for (const auto& [path, sheet_part] :
         std::vector<std::pair<fs::path, std::string>>{{corpus("excel-comment01.xlsx"), "xl/worksheets/sheet1.xml"},
                                                       {fixture("hand_prefixed.xlsx"), "xl/worksheets/sheet1.xml"}}) {
        SCOPED_TRACE(path.filename().string());
        const fs::path out = dir / ("out-" + path.filename().string());
        auto wb = load(path);
        wb->worksheets().front()->add_picture(picture_at(png, 3, 3));
        auto again = save_and_check(*wb, path, out, {sheet_part, "[Content_Types].xml", rels_of(sheet_part)});
        ASSERT_EQ(again->worksheets().front()->pictures().size(), 1u);
        const std::string xml = entry_text(out, sheet_part);
        // The search text has no prefix, so it matches both drawing and x:drawing. It is also
        // case-sensitive: the capital D in legacyDrawing keeps that element from being taken for
        // the new one.
        const std::size_t d = xml.find("drawing r:id=");
        const std::size_t l = xml.find("legacyDrawing ");
        ASSERT_NE(d, std::string::npos) << xml;
        ASSERT_NE(l, std::string::npos);
        EXPECT_LT(d, l);
    }
    // The prefixed sheet gets a prefixed element.
    EXPECT_NE(entry_text(dir / "out-hand_prefixed.xlsx", "xl/worksheets/sheet1.xml").find("<x:drawing r:id=\"rId2\"/>"),
              std::string::npos);
}

TEST(AddPicture, SheetWithoutRelationshipsNamespace) {
    // openpyxl's sheet root declares no r: prefix; the new element declares it itself.
    TempDir dir;
    const fs::path in = fixture("opx_values.xlsx"), out = dir / "out.xlsx";
    const auto png = make_png(dir / "p.png", 10, 10);
    auto wb = load(in);
    wb->worksheets().front()->add_picture(picture_at(png, 0, 0));
    // The sheet's rels part is new here, so it is not listed as changed.
    save_and_check(*wb, in, out, {"xl/worksheets/sheet1.xml", "[Content_Types].xml"});
    const std::string xml = entry_text(out, "xl/worksheets/sheet1.xml");
    // Declaring the prefix on the new element leaves the root's start tag as it was, so the change
    // stays in one place.
    EXPECT_NE(xml.find("<drawing xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                       "r:id=\"rId1\"/>"),
              std::string::npos)
        << xml;
}

// The package already has xl/media/IMAGE1.PNG, and part names that differ only in case count as
// equal, so image1.png is taken. The bytes of a become image2.png and those of b image3.png.
// Adding a again on the other sheet finds the same bytes and reuses image2.png, so sharing works
// across the whole workbook, not per sheet.
TEST(AddPicture, MediaNamesAreUniqueIgnoringCase) {
    TempDir dir;
    const fs::path in = fixture("hand_preserve.xlsx"), out = dir / "out.xlsx";
    const auto a = make_png(dir / "a.png", 10, 10, QColor(1, 1, 1));
    const auto b = make_png(dir / "b.png", 10, 10, QColor(2, 2, 2));
    auto wb = load(in);
    sheet(*wb, "keep")->add_picture(picture_at(a, 0, 0));
    sheet(*wb, "empty")->add_picture(picture_at(b, 0, 0));
    sheet(*wb, "empty")->add_picture(picture_at(a, 1, 1));
    wb->save(out.string());
    const auto names = entry_order(out);
    const std::set<std::string> set(names.begin(), names.end());
    EXPECT_TRUE(set.count("xl/media/IMAGE1.PNG"));
    EXPECT_TRUE(set.count("xl/media/image2.png"));
    EXPECT_TRUE(set.count("xl/media/image3.png"));
    EXPECT_FALSE(set.count("xl/media/image1.png"));
    EXPECT_FALSE(set.count("xl/media/image4.png"));  // a's bytes once, shared by both sheets
    // Media may be shared, but each of the two sheets gets a drawing of its own.
    EXPECT_TRUE(set.count("xl/drawings/drawing1.xml"));
    EXPECT_TRUE(set.count("xl/drawings/drawing2.xml"));
    auto again = load(out);
    EXPECT_EQ(sheet(*again, "keep")->pictures().size(), 1u);
    EXPECT_EQ(sheet(*again, "empty")->pictures().size(), 2u);
    EXPECT_EQ(sheet(*again, "empty")->pictures()[1].part_name(), "/xl/media/image2.png");
}

TEST(AddPicture, Rejected) {
    TempDir dir;
    const auto png = make_png(dir / "p.png", 10, 10);
    auto wb = load(fixture("hand_cells.xlsx"));
    auto* ws = wb->worksheets().front();
    EXPECT_THROW(ws->add_picture(picture_at(png, -1, 0)), xlsx::Error);
    // Rows count from 0 here, so 1048575 is the last valid one and 1048576 the first past the end.
    EXPECT_THROW(ws->add_picture(picture_at(png, 0, 1048576)), xlsx::Error);
    EXPECT_THROW(ws->add_picture(picture_at(png, 0, 0, -5)), xlsx::Error);
    // A NewPicture made without a file has no image to store.
    xlsx::NewPicture empty;
    EXPECT_THROW(ws->add_picture(empty), xlsx::Error);
    // A refused picture must not stay behind in the list, so the check runs after all four
    // attempts.
    EXPECT_TRUE(ws->pictures().empty());
}

// The bytes a change must keep: only the spliced places differ.
TEST(Preserve, EverythingOutsideTheChangedPlaces) {
    TempDir dir;
    const fs::path in = fixture("hand_preserve.xlsx"), out = dir / "out.xlsx";
    const auto png = make_png(dir / "p.png", 10, 10);
    auto wb = load(in);
    auto* ws = sheet(*wb, "keep");
    // Both defaults are read before the changes; setting one column and one row must leave the
    // text that states them as it is, which the comparison at the end covers.
    EXPECT_EQ(ws->default_column_width(), 11.5);
    EXPECT_EQ(ws->default_row_height(), 16.0);
    ws->set_column_width("B", 20);
    ws->set_row_height(2, 30);
    ws->add_picture(picture_at(png, 1, 1));
    save_and_check(*wb, in, out, {"xl/worksheets/sheet1.xml", "[Content_Types].xml"});
    const std::string orig = entry_text(in, "xl/worksheets/sheet1.xml");
    // The expected text is the original with three edits, one for each change, so an extra or
    // misplaced byte anywhere in the part fails. Each find runs on the text as edited so far, so
    // earlier edits do not upset the positions. If the fixture lost one of these tags, find would
    // give npos, and replace or insert would throw.
    std::string expected = orig;
    const std::string row2 = "<row r=\"2\">";
    expected.replace(expected.find(row2), row2.size(), "<row r=\"2\" ht=\"30\" customHeight=\"1\">");
    expected.insert(expected.find("</worksheet>"), "<drawing r:id=\"rId1\"/>");
    expected.insert(expected.find("<sheetData>"), "<cols><col min=\"2\" max=\"2\" width=\"20\" customWidth=\"1\"/></cols>");
    EXPECT_EQ(entry_text(out, "xl/worksheets/sheet1.xml"), expected);
}

}  // namespace
