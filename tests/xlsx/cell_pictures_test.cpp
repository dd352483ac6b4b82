// In-cell pictures: Excel 365 "Place in Cell" (rich values) and WPS Office DISPIMG cells.
#include <gtest/gtest.h>

#include "xlsx_test_util.h"

namespace {

using namespace xlsxtest;
using testsupport::TempDir;
using AK = xlsx::Anchor::Kind;

// Keeps the order of pictures(), so comparing the result with a literal vector checks both which
// cells carry a picture and the order in which they are listed. Pictures without an anchor, or
// anchored in another way, are skipped.
std::vector<std::string> cell_refs(const xlsx::Worksheet& ws) {
    std::vector<std::string> out;
    for (const auto& p : ws.pictures()) {
        if (p.anchor() && p.anchor()->kind == AK::CellRef) out.push_back(p.anchor()->cell_ref);
    }
    return out;
}

// An in-cell picture has the kind CellRef and a cell name, but no from marker, which belongs to
// pictures placed by a drawing. The cell is an error value as far as its text goes; finding the
// picture must not alter that.
TEST(CellPictures, ExcelRichValue) {
    auto wb = load(corpus("excel-embed_image01.xlsx"));
    const auto& pics = wb->worksheets().front()->pictures();
    ASSERT_EQ(pics.size(), 1u);
    ASSERT_NE(pics[0].anchor(), nullptr);
    EXPECT_EQ(pics[0].anchor()->kind, AK::CellRef);
    EXPECT_EQ(pics[0].anchor()->cell_ref, "A1");
    EXPECT_FALSE(pics[0].anchor()->from.has_value());
    EXPECT_EQ(pics[0].part_name(), "/xl/media/image1.png");
    EXPECT_EQ(pics[0].rel_id(), "rId1");
    // A relationship id means something only within one rels part. For this picture that part
    // belongs to the rich value list, not to a drawing, so rel_id() has to be looked up there.
    EXPECT_EQ(pics[0].drawing_rels_part(), "xl/richData/_rels/richValueRel.xml.rels");
    EXPECT_EQ(std::string(pics[0].data()), wb->read_entry("xl/media/image1.png").value());
    // The cell itself still reads as stored.
    EXPECT_EQ(xlsx::to_text(wb->worksheets().front()->cell(1, 1)), "#VALUE!");
}

// In-cell pictures come after the anchored ones in pictures(), so code that indexes the list finds
// the drawing's pictures at the front.
TEST(CellPictures, AfterTheAnchoredOnesAndWithAltText) {
    auto wb = load(corpus("excel-embed_image06.xlsx"));
    const auto& pics = wb->worksheets().front()->pictures();
    ASSERT_EQ(pics.size(), 2u);
    EXPECT_EQ(pics[0].anchor()->kind, AK::TwoCell);
    EXPECT_EQ(pics[1].anchor()->kind, AK::CellRef);
    EXPECT_EQ(pics[1].anchor()->cell_ref, "A1");
    auto alt = load(corpus("excel-embed_image08.xlsx"));
    ASSERT_EQ(alt->worksheets().front()->pictures().size(), 1u);
    EXPECT_EQ(alt->worksheets().front()->pictures()[0].description(), "Some alt text");
}

// Each cell yields a Picture of its own, even where cells share one image: B2 and D2 give two
// entries with the same part name. Sheet2's picture must resolve to another part, which shows that
// the lookup is made per cell.
TEST(CellPictures, CellsSharingOneValueMetadata) {
    auto wb = load(corpus("excel-drawing-in-cell.xlsx"));
    auto* s1 = sheet(*wb, "Sheet1");
    auto* s2 = sheet(*wb, "Sheet2");
    EXPECT_EQ(cell_refs(*s1), (std::vector<std::string>{"B2", "D2"}));
    EXPECT_EQ(s1->pictures()[0].part_name(), s1->pictures()[1].part_name());
    EXPECT_EQ(cell_refs(*s2), (std::vector<std::string>{"D7"}));
    EXPECT_NE(s2->pictures()[0].part_name(), s1->pictures()[0].part_name());
}

// The picture's name is the ID from the cell images part, and its relationship is looked up in
// that part's own rels. B2 and D4 share image1.png, C3 and B6 share image2.png, so one image may
// serve several cells.
TEST(CellPictures, WpsDispimg) {
    auto wb = load(fixture("hand_wps_cellimages.xlsx"));
    auto* ws = wb->worksheets().front();
    // Row-then-column order; E5's ID is not in cellimages.xml; A1 only mentions DISPIMG.
    EXPECT_EQ(cell_refs(*ws), (std::vector<std::string>{"B2", "C3", "D4", "B6"}));
    const auto& pics = ws->pictures();
    ASSERT_EQ(pics.size(), 4u);
    EXPECT_EQ(pics[0].name(), "ID_0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(pics[0].description(), "picture A");
    EXPECT_EQ(pics[0].part_name(), "/xl/media/image1.png");
    EXPECT_EQ(pics[1].part_name(), "/xl/media/image2.png");
    EXPECT_EQ(pics[2].part_name(), "/xl/media/image1.png");
    EXPECT_EQ(pics[3].part_name(), "/xl/media/image2.png");
    EXPECT_EQ(pics[0].rel_id(), "rId1");
    EXPECT_EQ(pics[0].drawing_rels_part(), "xl/_rels/cellimages.xml.rels");
    EXPECT_EQ(pics[0].data().substr(1, 3), "PNG");
}

// Parts of the chain damaged: their pictures are left out, nothing fails.
TEST(CellPictures, DamagedChains) {
    TempDir dir;
    using testsupport::replace;
    // Each case edits one part in a fresh copy of the same good package, so an empty picture list
    // can be put down to that one break. Together the cases cover the links from the metadata
    // through the rich value, its structure and the relationship list to the image.
    const struct {
        const char* part;
        const char* what;
        testsupport::EntryChange change;
    } cases[] = {
        {"xl/metadata.xml", "cut in half", [](auto& e) { e->data.resize(e->data.size() / 2); }},
        {"xl/metadata.xml", "no XLRICHVALUE type",
         replace("name=\"XLRICHVALUE\" minSupported", "name=\"OTHER\" minSupported")},
        {"xl/metadata.xml", "rc pointing past the future metadata", replace("<rc t=\"1\" v=\"0\"/>", "<rc t=\"1\" v=\"7\"/>")},
        {"xl/richData/rdrichvalue.xml", "relationship index past the list", replace("<v>0</v>", "<v>9</v>")},
        {"xl/richData/rdrichvalue.xml", "unknown structure", replace("s=\"0\"", "s=\"3\"")},
        {"xl/richData/rdrichvaluestructure.xml", "no LocalImageIdentifier key", replace("LocalImageIdentifier", "Other")},
        {"xl/richData/richValueRel.xml", "unreadable", testsupport::set_data("<richValueRels")},
        {"xl/richData/_rels/richValueRel.xml.rels", "relationship id not the one named", replace("rId1", "rId5")},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.part) + ": " + c.what);
        const fs::path p = dir / ("damaged" + std::to_string(k++) + ".xlsx");
        testsupport::copy_package(corpus("excel-embed_image01.xlsx"), p, {{c.part, c.change}});
        // An exception from load would fail the test, so this also checks that the damage does not
        // stop the workbook from opening.
        auto wb = load(p);
        EXPECT_TRUE(wb->worksheets().front()->pictures().empty());
    }
}

// The cell's vm attribute as XML allows it to be written: blanks around the equals sign, single
// quotes.
TEST(CellPictures, VmAttributeSpellings) {
    TempDir dir;
    int k = 0;
    for (const char* spelling : {"vm = \"1\"", "vm\n=\t\"1\"", "vm='1'", "vm =\r\n'1'"}) {
        SCOPED_TRACE(spelling);
        const fs::path p = dir / ("vm" + std::to_string(k++) + ".xlsx");
        // Only the spelling of the attribute changes, its value stays 1, so each variant must lead
        // to the same picture in A1. A reader that searched for the literal text vm=" would miss
        // all four.
        testsupport::copy_package(corpus("excel-embed_image01.xlsx"), p,
                                  {{"xl/worksheets/sheet1.xml", testsupport::replace("vm=\"1\"", spelling)}});
        auto wb = load(p);
        EXPECT_EQ(cell_refs(*wb->worksheets().front()), std::vector<std::string>{"A1"});
    }
}

// Changing a workbook with in-cell pictures keeps their parts byte for byte; they are still there.
TEST(CellPictures, RoundTripKeepsThem) {
    // The width, the height and the new picture all force the sheet part to be rewritten, which is
    // when the cell's link to its rich value could get lost.
    TempDir dir;
    const fs::path in = corpus("excel-embed_image01.xlsx"), out = dir / "out.xlsx";
    const auto png = make_png(dir / "p.png", 20, 16);
    auto wb = load(in);
    auto* ws = wb->worksheets().front();
    ws->set_column_width("B", 16.285714285714285);
    ws->set_row_height(2, 65);
    auto pic = xlsx::NewPicture::from_png_file(png);
    // The marker holds column, column offset, row and row offset, with column and row counted from
    // 0: this is cell B2.
    pic.from = xlsx::Marker{1, 66675, 1, 31750};
    ws->add_picture(std::move(pic));
    wb->save(out.string());
    auto again = load(out);
    const auto& pics = again->worksheets().front()->pictures();
    // The new picture was added last but comes first after reloading, because anchored pictures
    // are listed before in-cell ones.
    ASSERT_EQ(pics.size(), 2u);
    EXPECT_EQ(pics[0].anchor()->kind, AK::OneCell);
    EXPECT_EQ(pics[1].anchor()->kind, AK::CellRef);
    EXPECT_EQ(pics[1].anchor()->cell_ref, "A1");
    EXPECT_EQ(pics[1].part_name(), "/xl/media/image1.png");
    EXPECT_EQ(pics[0].part_name(), "/xl/media/image2.png");  // the new media avoids the in-cell one's name
    const auto a = stored_entries(in), b = stored_entries(out);
    for (const char* name : {"xl/metadata.xml", "xl/richData/rdrichvalue.xml", "xl/richData/rdrichvaluestructure.xml",
                             "xl/richData/richValueRel.xml", "xl/richData/_rels/richValueRel.xml.rels",
                             "xl/richData/rdRichValueTypes.xml", "xl/media/image1.png"}) {
        // The bytes are compared as stored in the archive, so an entry that was unpacked and
        // compressed again could fail here even with equal content.
        EXPECT_EQ(b.at(name).stored, a.at(name).stored) << name;
    }
    // The sheet part did change, so its stored bytes cannot be compared. The cell is checked as
    // text instead: without vm="1" nothing would tie A1 to its picture.
    const std::string sheet_xml = entry_text(out, "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet_xml.find("<c r=\"A1\" t=\"e\" vm=\"1\"><v>#VALUE!</v></c>"), std::string::npos);
}

}  // namespace
