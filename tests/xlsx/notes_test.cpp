// Notes (legacy comments) with a picture as the fill of their box: read back by the layer's own
// reader; the comments part, the VML drawing and their relationships compared with the ones Excel
// wrote (../shared/corpus: excel-comment01.xlsx, poi-pictures-comments.xlsx); notes a workbook has
// already kept, a cell's own note keeping its text; several notes and sheets; damaged parts.
#include <gtest/gtest.h>

#include <regex>

#include "placement_test_util.h"
#include "support/second_readers.h"
#include "support/workbook_writer.h"

namespace {

using namespace xlsxtest;
using namespace placementtest;
using testsupport::TempDir;
using P = xlsx::Placement;
using Added = xlsx::Worksheet::Added;

const std::string RED = png_bytes(8, 6, {220, 20, 20});
const std::string GREEN = png_bytes(5, 9, {20, 200, 20});

xlsx::NewPicture note_picture(const std::string& png, int col, int row, int w = 100, int h = 80) {
    auto p = picture(png, P::Note, col, row);
    p.cx = std::int64_t(w) * xlsx::EMU_PER_PIXEL;
    p.cy = std::int64_t(h) * xlsx::EMU_PER_PIXEL;
    p.note_author = "Tabrova";
    return p;
}

const xlsx::Note* note_at(const xlsx::Worksheet& ws, const std::string& ref) {
    for (const auto& n : ws.notes()) {
        if (n.ref == ref) return &n;
    }
    return nullptr;
}

// ---- a note of its own ------------------------------------------------------------------------

// A cell without a note gets one without text, by the author given, whose box is the picture at
// the display size; the cell keeps its value. The parts are made as Excel makes a sheet's first
// note (excel-comment01.xlsx): the same elements and attributes in the comments part and in the
// box, the fill aside.
TEST(Notes, ANewNoteIsMadeAsExcelMakesOne) {
    TempDir dir;
    testsupport::WorkbookWriter w;
    w.sheet("表").text("B2", "苹果").number("A1", 3);
    w.save(dir / "in.xlsx");
    auto wb = load(dir / "in.xlsx");
    xlsx::Worksheet& ws = *wb->worksheets().front();
    ASSERT_TRUE(ws.notes().empty());
    EXPECT_EQ(ws.add_picture(note_picture(RED, 1, 1)), Added::placed);
    ASSERT_EQ(ws.notes().size(), 1u);
    EXPECT_EQ(ws.notes()[0].fill_part, "/xl/media/image1.png");
    wb->save((dir / "out.xlsx").string());

    const fs::path out = dir / "out.xlsx";
    auto back = load(out);
    const xlsx::Worksheet& bs = *back->worksheets().front();
    EXPECT_EQ(xlsx::to_text(bs.cell(2, 2)), "苹果");
    EXPECT_EQ(xlsx::to_text(bs.cell(1, 1)), "3");
    ASSERT_EQ(bs.notes().size(), 1u);
    const xlsx::Note& n = bs.notes()[0];
    EXPECT_EQ(n.ref, "B2");
    EXPECT_EQ(n.text, "");
    EXPECT_EQ(n.author, "Tabrova");
    EXPECT_TRUE(n.has_box);
    EXPECT_EQ(n.box_width_pt, 75);
    EXPECT_EQ(n.box_height_pt, 60);
    EXPECT_EQ(n.fill_part, "/xl/media/image1.png");
    EXPECT_TRUE(bs.pictures().empty());  // a note's picture is no picture of the sheet's drawing
    expect_picture_note(out, "xl/worksheets/sheet1.xml", "B2", RED, 100, 80);
    EXPECT_EQ(target_of(out, "xl/worksheets/sheet1.xml", "comments"), "xl/comments1.xml");
    EXPECT_EQ(target_of(out, "xl/worksheets/sheet1.xml", "vmlDrawing"), "xl/drawings/vmlDrawing1.vml");

    // Excel's own: the same elements with the same attributes, but for the fill.
    const fs::path excel = corpus("excel-comment01.xlsx");
    auto without_fill = [](Shape s) {
        for (auto it = s.begin(); it != s.end();) it = it->first.find("}fill") != std::string::npos ? s.erase(it) : ++it;
        return s;
    };
    EXPECT_EQ(without_fill(shape(entry_text(out, "xl/drawings/vmlDrawing1.vml"))),
              without_fill(shape(entry_text(excel, "xl/drawings/vmlDrawing1.vml"))));
    Shape ours = shape(entry_text(out, "xl/comments1.xml")), theirs = shape(entry_text(excel, "xl/comments1.xml"));
    // Excel's text has a run with its font; a note without text has none.
    for (auto it = theirs.begin(); it != theirs.end();) it = it->first.find("}r") != std::string::npos ? theirs.erase(it) : ++it;
    theirs["/{http://schemas.openxmlformats.org/spreadsheetml/2006/main}comments/"
           "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}commentList/"
           "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}comment/"
           "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}text/"
           "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}t"];
    EXPECT_EQ(ours, theirs);
    // The box where Excel puts a new note's: 15 pixels right of the cell, 10 above its top edge
    // (by the column widths the layer's anchors use, 7 pixels a character).
    pugi::xml_document doc;
    xlsx::parse_xml(doc, entry_text(out, "xl/drawings/vmlDrawing1.vml"));
    ASSERT_EQ(boxes(doc).size(), 1u);
    EXPECT_EQ(child_text(boxes(doc)[0], "Anchor"), "2, 15, 0, 10, 3, 56, 4, 10");
    EXPECT_STREQ(boxes(doc)[0].attribute("style").value(),
                 "position:absolute;margin-left:99.75pt;margin-top:7.5pt;width:75pt;height:60pt;z-index:1;"
                 "visibility:hidden");
    EXPECT_STREQ(boxes(doc)[0].attribute("id").value(), "_x0000_s1025");
    EXPECT_STREQ(doc.select_node("//*[local-name()='idmap']").node().attribute("data").value(), "1");

    testsupport::WorkbookReaders readers;
    readers.openpyxl.sheet("表").has("note B2 ").only("note").has("cell B2 苹果");
    readers.libreoffice.sheet("表").has("cell B2 苹果").count("note", 1);
    testsupport::keep_for_second_readers(out, readers);
}

// ---- notes a workbook has already ------------------------------------------------------------

// A cell's own note keeps its text and author and gets the picture as the fill of its box, at the
// display size, where the box was; every other part is copied as it was stored.
TEST(Notes, ACellsOwnNoteKeepsItsText) {
    TempDir dir;
    const fs::path in = corpus("excel-comment01.xlsx");
    auto wb = load(in);
    xlsx::Worksheet& ws = *wb->worksheets().front();
    ASSERT_EQ(ws.notes().size(), 1u);
    EXPECT_EQ(ws.notes()[0].text, "Some text");
    EXPECT_EQ(ws.notes()[0].author, "John");
    EXPECT_TRUE(ws.notes()[0].has_box);
    EXPECT_EQ(ws.notes()[0].box_width_pt, 96);
    EXPECT_EQ(ws.notes()[0].box_height_pt, 55.5);
    EXPECT_EQ(ws.notes()[0].fill_part, "");
    EXPECT_EQ(ws.add_picture(note_picture(RED, 1, 1, 60, 40)), Added::placed);
    const fs::path out = dir / "out.xlsx";
    wb->save(out.string());

    auto back = load(out);
    const xlsx::Worksheet& bs = *back->worksheets().front();
    ASSERT_EQ(bs.notes().size(), 1u);
    EXPECT_EQ(bs.notes()[0].text, "Some text");
    EXPECT_EQ(bs.notes()[0].author, "John");
    EXPECT_EQ(bs.notes()[0].box_width_pt, 45);
    EXPECT_EQ(bs.notes()[0].box_height_pt, 30);
    EXPECT_EQ(bs.notes()[0].fill_part, "/xl/media/image1.png");
    expect_picture_note(out, "xl/worksheets/sheet1.xml", "B2", RED, 60, 40);

    // The box is Excel's with its fill and size changed: same id, same place.
    const std::string before = entry_text(in, "xl/drawings/vmlDrawing1.vml");
    std::string expected = replaced(before, "<v:fill color2=\"#ffffe1\"/>",
                                    "<v:fill o:relid=\"rId1\" o:title=\"\" recolor=\"t\" rotate=\"t\" type=\"frame\"/>");
    expected = replaced(expected, "style='position:absolute;\r\n  margin-left:107.25pt;margin-top:7.5pt;width:96pt;height:55.5pt;z-index:1;\r\n  visibility:hidden'",
                        "style='position:absolute;margin-left:107.25pt;margin-top:7.5pt;width:45pt;height:30pt;z-index:1;visibility:hidden'");
    expected = replaced(expected, "\r\n    2, 15, 0, 10, 4, 15, 4, 4", "2, 15, 0, 10, 3, 16, 2, 10");
    EXPECT_EQ(entry_text(out, "xl/drawings/vmlDrawing1.vml"), expected);
    // The comments part, the sheet and everything else as stored.
    const auto a = stored_entries(in), b = stored_entries(out);
    for (const auto& [name, e] : a) {
        if (name == "xl/drawings/vmlDrawing1.vml" || name == "[Content_Types].xml") continue;
        ASSERT_TRUE(b.count(name)) << name;
        EXPECT_EQ(b.at(name).stored, e.stored) << name;
    }
    EXPECT_EQ(b.size(), a.size() + 2);  // the medium and the drawing's relationships

    testsupport::WorkbookReaders readers;
    readers.openpyxl.sheet("Sheet1").has("note B2 Some text").only("note");
    readers.libreoffice.sheet("Sheet1").has("note B2 Some text").only("note");
    testsupport::keep_for_second_readers(out, readers);
}

// A sheet with many notes (poi-pictures-comments.xlsx, eleven of them, from Excel) keeps them all,
// with their boxes and texts; the new note takes the next shape id of the drawing's block and the
// new author joins the authors; the other sheet's drawing stays.
TEST(Notes, ASheetWithNotesKeepsThem) {
    TempDir dir;
    const fs::path in = corpus("poi-pictures-comments.xlsx");
    auto wb = load(in);
    xlsx::Worksheet& ws = *wb->worksheets().front();
    ASSERT_EQ(ws.notes().size(), 11u);
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& n : ws.notes()) {
        EXPECT_TRUE(n.has_box) << n.ref;
        texts.emplace_back(n.ref, n.text);
    }
    EXPECT_EQ(texts[4], (std::pair<std::string, std::string>{
                            "E21", "Select a sample type from the drop down menu or from the lists tab e.g. sample, "
                                   "standard or blank (bl)."}));
    const std::size_t drawn = wb->worksheets()[1]->pictures().size();
    EXPECT_EQ(ws.add_picture(note_picture(GREEN, 1, 1)), Added::placed);
    EXPECT_EQ(ws.add_picture(note_picture(RED, 2, 20)), Added::placed);  // C21 has a note of its own
    const fs::path out = dir / "out.xlsx";
    wb->save(out.string());

    auto back = load(out);
    const xlsx::Worksheet& bs = *back->worksheets().front();
    ASSERT_EQ(bs.notes().size(), 12u);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(bs.notes()[i].ref, texts[i].first);
        EXPECT_EQ(bs.notes()[i].text, texts[i].second);
        EXPECT_EQ(bs.notes()[i].author, "Author");
        EXPECT_EQ(bs.notes()[i].fill_part, bs.notes()[i].ref == "C21" ? "/xl/media/image3.png" : "") << texts[i].first;
    }
    ASSERT_NE(note_at(bs, "B2"), nullptr);
    EXPECT_EQ(note_at(bs, "B2")->author, "Tabrova");
    EXPECT_EQ(note_at(bs, "B2")->fill_part, "/xl/media/image2.png");
    EXPECT_EQ(back->worksheets()[1]->pictures().size(), drawn);
    expect_picture_note(out, "xl/worksheets/sheet1.xml", "B2", GREEN, 100, 80);
    expect_picture_note(out, "xl/worksheets/sheet1.xml", "C21", RED, 100, 80);

    pugi::xml_document doc;
    xlsx::parse_xml(doc, entry_text(out, "xl/drawings/vmlDrawing1.vml"));
    std::set<std::string> ids;
    for (const auto& b : boxes(doc)) EXPECT_TRUE(ids.insert(b.attribute("id").value()).second);
    EXPECT_EQ(ids.size(), 12u);
    EXPECT_STREQ(doc.select_node("//*[local-name()='idmap']").node().attribute("data").value(), "2");
    EXPECT_STREQ(boxes(doc).back().attribute("id").value(), "_x0000_s2068");  // after _x0000_s2067, Excel's last
    // The authors: Excel's and the new one.
    pugi::xml_document comments;
    xlsx::parse_xml(comments, entry_text(out, "xl/comments1.xml"));
    std::vector<std::string> authors;
    for (const auto& a : comments.select_nodes("//*[local-name()='author']")) authors.push_back(a.node().child_value());
    EXPECT_EQ(authors, (std::vector<std::string>{"Author", "Tabrova"}));
    // The other sheet's parts as stored.
    const auto a = stored_entries(in), b = stored_entries(out);
    for (const char* name : {"xl/worksheets/sheet2.xml", "xl/drawings/drawing1.xml", "xl/media/image1.png",
                             "xl/worksheets/_rels/sheet1.xml.rels", "xl/worksheets/sheet1.xml"}) {
        EXPECT_EQ(b.at(name).stored, a.at(name).stored) << name;
    }

    testsupport::WorkbookReaders readers;
    readers.openpyxl.sheet(bs.title()).count("note", 12).has("note B2 ").has("note E21 " + texts[4].second);
    readers.libreoffice.sheet(bs.title()).count("note", 12).has("note E21 " + texts[4].second);
    testsupport::keep_for_second_readers(out, readers);
}

// ---- several notes ----------------------------------------------------------------------------

// Notes on two sheets: each sheet its own comments part and drawing, the drawings their own
// blocks of shape ids; one picture in two notes is one medium; a second picture for a note that
// has one already is refused (the note keeps the first); a merged range's note is its top-left
// cell's.
TEST(Notes, SeveralNotesAndSheets) {
    TempDir dir;
    testsupport::WorkbookWriter w;
    w.sheet("一").text("A1", "x").text("A2", "y");
    w.sheet("二").number("C3", 7);
    w.save(dir / "in.xlsx");
    const fs::path in = rewrite(dir / "in.xlsx", dir / "merged.xlsx",
                                {{"xl/worksheets/sheet2.xml",
                                  replace("</sheetData>", "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"C3:D4\"/></mergeCells>")}});
    auto wb = load(in);
    auto sheets = wb->worksheets();
    EXPECT_EQ(sheets[0]->add_picture(note_picture(RED, 0, 0)), Added::placed);
    EXPECT_EQ(sheets[0]->add_picture(note_picture(GREEN, 0, 1, 40, 30)), Added::placed);
    EXPECT_EQ(sheets[0]->add_picture(note_picture(RED, 4, 9)), Added::placed);
    EXPECT_EQ(sheets[0]->add_picture(note_picture(GREEN, 0, 0)), Added::occupied);
    EXPECT_EQ(sheets[1]->add_picture(note_picture(GREEN, 3, 3)), Added::placed);  // D4, in C3:D4
    const fs::path out = dir / "out.xlsx";
    wb->save(out.string());

    auto back = load(out);
    auto bs = back->worksheets();
    ASSERT_EQ(bs[0]->notes().size(), 3u);
    EXPECT_EQ(note_at(*bs[0], "A1")->fill_part, "/xl/media/image1.png");
    EXPECT_EQ(note_at(*bs[0], "A2")->fill_part, "/xl/media/image2.png");
    EXPECT_EQ(note_at(*bs[0], "E10")->fill_part, "/xl/media/image1.png");
    EXPECT_EQ(note_at(*bs[0], "A2")->box_width_pt, 30);
    ASSERT_EQ(bs[1]->notes().size(), 1u);
    EXPECT_EQ(bs[1]->notes()[0].ref, "C3");
    EXPECT_EQ(xlsx::to_text(bs[1]->cell(3, 3)), "7");
    expect_picture_note(out, "xl/worksheets/sheet1.xml", "A1", RED, 100, 80);
    expect_picture_note(out, "xl/worksheets/sheet1.xml", "E10", RED, 100, 80);
    expect_picture_note(out, "xl/worksheets/sheet2.xml", "C3", GREEN, 100, 80);
    // One medium and one relationship for the picture used twice.
    EXPECT_EQ(relationships(out, "xl/drawings/_rels/vmlDrawing1.vml.rels").size(), 2u);
    int media = 0;
    for (const auto& name : entry_order(out)) media += name.rfind("xl/media/", 0) == 0;
    EXPECT_EQ(media, 2);
    // Blocks of shape ids of their own.
    std::set<std::string> data, ids;
    for (const char* vml : {"xl/drawings/vmlDrawing1.vml", "xl/drawings/vmlDrawing2.vml"}) {
        pugi::xml_document doc;
        xlsx::parse_xml(doc, entry_text(out, vml));
        data.insert(doc.select_node("//*[local-name()='idmap']").node().attribute("data").value());
        for (const auto& b : boxes(doc)) ids.insert(b.attribute("id").value());
    }
    EXPECT_EQ(data, (std::set<std::string>{"1", "2"}));
    EXPECT_EQ(ids, (std::set<std::string>{"_x0000_s1025", "_x0000_s1026", "_x0000_s1027", "_x0000_s2049"}));

    testsupport::WorkbookReaders readers;
    readers.openpyxl.sheet("一").count("note", 3).has("note A1 ").has("note A2 ").has("note E10 ");
    readers.openpyxl.sheet("二").has("note C3 ").only("note");
    readers.libreoffice.sheet("一").count("note", 3);
    readers.libreoffice.sheet("二").count("note", 1);
    testsupport::keep_for_second_readers(out, readers);
}

// A VML drawing of another producer, without o:shapelayout and without the note shapetype (its
// one box of its own type), with other prefixes: the new box gets both, its id after the highest
// in a block that holds it, and is written with the drawing's prefixes.
TEST(Notes, ADrawingWithoutLayoutOrNoteType) {
    TempDir dir;
    const fs::path in = corpus("excel-comment01.xlsx");
    const std::string vml =
        "<xml xmlns:vv=\"urn:schemas-microsoft-com:vml\" xmlns:oo=\"urn:schemas-microsoft-com:office:office\""
        " xmlns:xx=\"urn:schemas-microsoft-com:office:excel\"><vv:shapetype id=\"t1\"/><vv:shape id=\"_x0000_s3000\""
        " type=\"#t1\" style=\"width:10pt;height:10pt\"><xx:ClientData ObjectType=\"Note\"><xx:Anchor>1, 0, 0, 0, 2, 0,"
        " 2, 0</xx:Anchor><xx:Row>1</xx:Row><xx:Column>1</xx:Column></xx:ClientData></vv:shape></xml>";
    const fs::path other = rewrite(in, dir / "other.xlsx", {{"xl/drawings/vmlDrawing1.vml", [&](std::string) { return vml; }}});
    auto wb = load(other);
    xlsx::Worksheet& ws = *wb->worksheets().front();
    ASSERT_EQ(ws.notes().size(), 1u);
    EXPECT_EQ(ws.notes()[0].box_width_pt, 10);
    EXPECT_EQ(ws.add_picture(note_picture(RED, 2, 4)), Added::placed);  // C5
    const fs::path out = dir / "out.xlsx";
    wb->save(out.string());

    const std::string written = entry_text(out, "xl/drawings/vmlDrawing1.vml");
    // The old text stays as it was, with the layout first and the new type and box last.
    EXPECT_EQ(written.substr(0, written.find("<oo:shapelayout")), vml.substr(0, vml.find("<vv:shapetype")));
    EXPECT_NE(written.find("<oo:shapelayout vv:ext=\"edit\"><oo:idmap vv:ext=\"edit\" data=\"2\"/></oo:shapelayout><vv:shapetype id=\"t1\"/>"),
              std::string::npos) << written;
    EXPECT_NE(written.find("</vv:shape><vv:shapetype id=\"_x0000_t202\""), std::string::npos) << written;
    EXPECT_NE(written.find("<vv:shape id=\"_x0000_s3001\""), std::string::npos) << written;  // after 3000, in a block of its own
    auto back = load(out);
    const xlsx::Worksheet& bs = *back->worksheets().front();
    ASSERT_EQ(bs.notes().size(), 2u);
    EXPECT_EQ(bs.notes()[0].text, "Some text");
    EXPECT_EQ(bs.notes()[0].fill_part, "");
    EXPECT_EQ(bs.notes()[1].ref, "C5");
    EXPECT_EQ(bs.notes()[1].fill_part, "/xl/media/image1.png");
    expect_picture_note(out, "xl/worksheets/sheet1.xml", "C5", RED, 100, 80);
}

// More notes than one block of shape ids holds: the drawing takes a second block.
TEST(Notes, ManyNotesTakeMoreBlocks) {
    TempDir dir;
    testsupport::WorkbookWriter w;
    w.sheet("S").text("A1", "a");
    w.save(dir / "in.xlsx");
    auto wb = load(dir / "in.xlsx");
    xlsx::Worksheet& ws = *wb->worksheets().front();
    for (int row = 0; row < 1100; ++row) ASSERT_EQ(ws.add_picture(note_picture(RED, 1, row, 20, 20)), Added::placed);
    const fs::path out = dir / "out.xlsx";
    wb->save(out.string());
    pugi::xml_document doc;
    xlsx::parse_xml(doc, entry_text(out, "xl/drawings/vmlDrawing1.vml"));
    EXPECT_STREQ(doc.select_node("//*[local-name()='idmap']").node().attribute("data").value(), "1,2");
    std::set<std::string> ids;
    for (const auto& b : boxes(doc)) ids.insert(b.attribute("id").value());
    EXPECT_EQ(ids.size(), 1100u);
    EXPECT_TRUE(ids.count("_x0000_s2047"));  // block 1: 1025..2047
    EXPECT_FALSE(ids.count("_x0000_s2048"));
    EXPECT_TRUE(ids.count("_x0000_s2049"));
    EXPECT_EQ(load(out)->worksheets().front()->notes().size(), 1100u);
}

// A sheet with a drawing (a floating picture) gets its notes' drawing after it, where the schema
// wants <legacyDrawing>; the picture and a new one stay in the drawing.
TEST(Notes, BesideTheSheetsDrawing) {
    TempDir dir;
    auto wb = load(corpus("excel-image01.xlsx"));
    xlsx::Worksheet& ws = *wb->worksheets().front();
    const std::size_t pictures = ws.pictures().size();
    EXPECT_EQ(ws.add_picture(note_picture(RED, 3, 2)), Added::placed);
    EXPECT_EQ(ws.add_picture(picture(GREEN, P::OneCell, 6, 6)), Added::placed);
    const fs::path out = dir / "out.xlsx";
    wb->save(out.string());
    const std::string sheet_xml = entry_text(out, "xl/worksheets/sheet1.xml");
    EXPECT_TRUE(std::regex_search(sheet_xml, std::regex("<drawing r:id=\"rId[0-9]+\"/><legacyDrawing r:id=\"rId[0-9]+\"/></worksheet>")))
        << sheet_xml;
    auto back = load(out);
    EXPECT_EQ(back->worksheets().front()->pictures().size(), pictures + 1);
    EXPECT_EQ(back->worksheets().front()->notes().size(), 1u);
    expect_picture_note(out, "xl/worksheets/sheet1.xml", "D3", RED, 100, 80);

    testsupport::WorkbookReaders readers;
    readers.openpyxl.sheet(back->worksheets().front()->title()).has("note D3 ").only("note").count("image", int(pictures) + 1);
    readers.libreoffice.sheet(back->worksheets().front()->title()).count("note", 1).count("picture", int(pictures) + 1);
    testsupport::keep_for_second_readers(out, readers);
}

// A comments part or a VML drawing that cannot be read refuses a note's picture before anything
// changes (the workbook still loads, and its other notes read as far as they can be read); other
// placements go on.
TEST(Notes, DamagedPartsAreRefused) {
    TempDir dir;
    const fs::path in = corpus("excel-comment01.xlsx");
    const struct {
        const char* name;
        std::map<std::string, Edit> edits;
        std::string what;
    } cases[] = {
        {"VML not closed", {{"xl/drawings/vmlDrawing1.vml", replace("</xml>", "")}}, "xl/drawings/vmlDrawing1.vml"},
        {"comments malformed", {{"xl/comments1.xml", replace("</comments>", "</comment>")}}, "xl/comments1.xml"},
        {"drawing missing", {{"xl/drawings/vmlDrawing1.vml", remove()}}, "xl/drawings/vmlDrawing1.vml: the part is missing"},
        {"legacyDrawing without relationship",
         {{"xl/worksheets/_rels/sheet1.xml.rels", replace("Id=\"rId1\"", "Id=\"rId9\"")}},
         "the legacyDrawing rId1 has no relationship"},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path damaged = rewrite(in, dir / ("d" + std::to_string(k++) + ".xlsx"), c.edits);
        auto wb = load(damaged);
        xlsx::Worksheet& ws = *wb->worksheets().front();
        try {
            ws.add_picture(note_picture(RED, 1, 1));
            ADD_FAILURE() << "not refused";
        } catch (const xlsx::Error& e) {
            EXPECT_EQ(e.kind(), xlsx::ErrorKind::damaged);
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("damaged workbook: ", 0), 0u) << e.what();
        }
        EXPECT_EQ(ws.add_picture(picture(RED, P::OneCell, 3, 3)), Added::placed);
        const fs::path out = dir / ("o" + std::to_string(k) + ".xlsx");
        wb->save(out.string());
        for (const auto& [name, e] : stored_entries(damaged)) {
            if (name.find("vmlDrawing") != std::string::npos || name.find("comments") != std::string::npos) {
                EXPECT_EQ(stored_entries(out).at(name).stored, e.stored) << name;
            }
        }
    }
}

}  // namespace
