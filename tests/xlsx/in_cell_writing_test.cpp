// Writing in-cell pictures, Excel's (rich values) and WPS Office's (DISPIMG cells): each read
// back by the layer's own reader at its cell; the parts compared with the ones Excel wrote
// (../shared/corpus) and with the WPS-style fixture; appending to workbooks that hold such pictures
// already; cells that hold a value, merged cells, rows as the sheet has them; damaged chains.
#include <gtest/gtest.h>

#include <sstream>

#include "placement_test_util.h"

namespace {

using namespace xlsxtest;
using namespace placementtest;
using testsupport::TempDir;
using AK = xlsx::Anchor::Kind;
using P = xlsx::Placement;
using Added = xlsx::Worksheet::Added;

const std::string RED = png_bytes(8, 6, {220, 20, 20});
const std::string GREEN = png_bytes(5, 9, {20, 200, 20});
const std::string BLUE = png_bytes(3, 3, {20, 20, 220});

const std::vector<std::string> RICH_PARTS = {
    "xl/metadata.xml",
    "xl/richData/rdrichvalue.xml",
    "xl/richData/rdrichvaluestructure.xml",
    "xl/richData/rdRichValueTypes.xml",
    "xl/richData/richValueRel.xml",
    "xl/richData/_rels/richValueRel.xml.rels",
};

// The cell element of `ref` in a sheet's XML, as written.
std::string cell_xml(const std::string& sheet_xml, const std::string& ref) {
    pugi::xml_document doc;
    xlsx::parse_xml(doc, sheet_xml);
    const pugi::xpath_node n = doc.select_node(("//*[local-name()='c'][@r='" + ref + "']").c_str());
    if (!n) return {};
    std::ostringstream s;
    n.node().print(s, "", pugi::format_raw);
    return s.str();
}

// The child elements of a part's root (or of the elements found by `xpath`), as written.
std::vector<std::string> children_xml(const std::string& xml, const std::string& xpath = "/*") {
    pugi::xml_document doc;
    xlsx::parse_xml(doc, xml);
    std::vector<std::string> out;
    for (const auto& holder : doc.select_nodes(xpath.c_str())) {
        for (const auto& c : holder.node().children()) {
            if (c.type() != pugi::node_element) continue;
            std::ostringstream s;
            c.print(s, "", pugi::format_raw);
            out.push_back(s.str());
        }
    }
    return out;
}

Shape attributes_only(const std::string& element_xml) { return shape(element_xml); }

// ---- every placement ----------------------------------------------------------------------------

// Each placement of a PNG and of a JPEG, written and read back by the layer's own reader at its
// cell (C3), beside the floating picture the workbook has.
TEST(Placements, EachIsReadBackAtItsCell) {
    TempDir dir;
    const std::string jpeg_path = (testsupport::fixtures_dir() / "link_modes" / "pictures" / "photo.jpg").string();
    const std::string jpeg = testsupport::read_file(jpeg_path);
    testsupport::write_file(dir / "red.png", RED);
    const struct {
        P placement;
        AK kind;
    } placements[] = {{P::OneCell, AK::OneCell}, {P::TwoCell, AK::TwoCell}, {P::ExcelInCell, AK::CellRef},
                      {P::WpsInCell, AK::CellRef}};
    int k = 0;
    for (const auto& pl : placements) {
        for (const auto& [file, bytes] : {std::pair{(dir / "red.png").string(), RED}, std::pair{jpeg_path, jpeg}}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(pl.placement)) + " " + file);
            auto wb = load(corpus("excel-image01.xlsx"));
            auto* ws = wb->worksheets().front();
            auto pic = xlsx::NewPicture::from_file(file);
            pic.placement = pl.placement;
            pic.from = xlsx::Marker{2, 1000, 2, 2000};
            pic.cx = 40 * xlsx::EMU_PER_PIXEL;
            pic.cy = 30 * xlsx::EMU_PER_PIXEL;
            ASSERT_EQ(ws->add_picture(std::move(pic)), Added::placed);
            const fs::path out = dir / ("p" + std::to_string(k++) + ".xlsx");
            wb->save(out.string());
            auto again = load(out);
            const auto& pics = again->worksheets().front()->pictures();
            ASSERT_EQ(pics.size(), 2u);
            EXPECT_EQ(pics[0].anchor()->kind, AK::TwoCell);  // the workbook's own
            const auto* a = pics[1].anchor();
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->kind, pl.kind);
            if (pl.kind == AK::CellRef) {
                EXPECT_EQ(a->cell_ref, "C3");
            } else {
                EXPECT_EQ(a->from->col, 2);
                EXPECT_EQ(a->from->row, 2);
                EXPECT_EQ(a->from->col_off, 1000);
                EXPECT_EQ(a->cx, 40 * 9525);
            }
            EXPECT_EQ(std::string(pics[1].data()), bytes);
            const bool is_jpeg = bytes == jpeg;
            EXPECT_EQ(pics[1].part_name(), is_jpeg ? "/xl/media/image1.jpeg" : "/xl/media/image2.png");
            EXPECT_NE(entry_text(out, "[Content_Types].xml")
                          .find(is_jpeg ? "Extension=\"jpeg\" ContentType=\"image/jpeg\""
                                        : "Extension=\"png\" ContentType=\"image/png\""),
                      std::string::npos);
        }
    }
}

// ---- Excel ----------------------------------------------------------------------------------------

// The first in-cell pictures of a workbook: the parts, their content types and relationships as
// Excel writes them (excel-embed_image01.xlsx), element by element.
TEST(ExcelInCell, FirstPicturesAsExcelWritesThem) {
    TempDir dir;
    const fs::path out = dir / "out.xlsx", reference = corpus("excel-embed_image01.xlsx");
    auto wb = load(corpus("excel-image01.xlsx"));
    auto* ws = wb->worksheets().front();
    EXPECT_EQ(ws->add_picture(picture(RED, P::ExcelInCell, 1, 2)), Added::placed);    // B3
    EXPECT_EQ(ws->add_picture(picture(GREEN, P::ExcelInCell, 2, 4)), Added::placed);  // C5
    EXPECT_EQ(ws->add_picture(picture(RED, P::ExcelInCell, 1, 6)), Added::placed);    // B7, the same bytes
    wb->save(out.string());

    auto again = load(out);
    const auto* s = again->worksheets().front();
    EXPECT_EQ(cell_pictures(*s), (std::map<std::string, std::string>{{"B3", RED}, {"B7", RED}, {"C5", GREEN}}));
    EXPECT_EQ(s->pictures().front().anchor()->kind, AK::TwoCell);  // the floating one stays
    EXPECT_EQ(xlsx::to_text(s->cell(3, 2)), "#VALUE!");
    for (const auto& part : RICH_PARTS) {
        SCOPED_TRACE(part);
        EXPECT_EQ(shape(entry_text(out, part)), shape(entry_text(reference, part)));
    }
    EXPECT_EQ(entry_text(out, "xl/richData/rdRichValueTypes.xml"), entry_text(reference, "xl/richData/rdRichValueTypes.xml"));
    // The cell: r, t="e", vm, and #VALUE! as its value, like Excel's A1.
    const std::string ours = cell_xml(entry_text(out, "xl/worksheets/sheet1.xml"), "B3");
    EXPECT_EQ(attributes_only(ours), attributes_only(cell_xml(entry_text(reference, "xl/worksheets/sheet1.xml"), "A1")));
    EXPECT_EQ(ours, "<c r=\"B3\" t=\"e\" vm=\"1\"><v>#VALUE!</v></c>");
    // Content types and the workbook's relationships of the rich value parts.
    const auto ours_ct = overrides(out), excel_ct = overrides(reference);
    for (const auto& part : RICH_PARTS) {
        if (part.find("_rels") != std::string::npos) continue;
        EXPECT_EQ(ours_ct.at("/" + part), excel_ct.at("/" + part)) << part;
    }
    const auto rich_rels = [](const std::multimap<std::string, std::string>& rels) {
        std::multimap<std::string, std::string> out;
        for (const auto& [type, target] : rels) {
            if (type.find("richValue") != std::string::npos || type.find("RichValue") != std::string::npos ||
                type.find("sheetMetadata") != std::string::npos) {
                out.emplace(type, target);
            }
        }
        return out;
    };
    EXPECT_EQ(rich_rels(relationships(out, "xl/_rels/workbook.xml.rels")),
              rich_rels(relationships(reference, "xl/_rels/workbook.xml.rels")));
    EXPECT_EQ(rich_rels(relationships(out, "xl/_rels/workbook.xml.rels")).size(), 5u);
    // Two media for three pictures: equal bytes share one picture of richValueRel.xml.
    const auto media = relationships(out, "xl/richData/_rels/richValueRel.xml.rels");
    ASSERT_EQ(media.size(), 2u);
    for (const auto& [type, target] : media) {
        EXPECT_EQ(type, relationships(reference, "xl/richData/_rels/richValueRel.xml.rels").begin()->first);
    }
    EXPECT_EQ(children_xml(entry_text(out, "xl/richData/rdrichvalue.xml")),
              (std::vector<std::string>{"<rv s=\"0\"><v>0</v><v>5</v></rv>", "<rv s=\"0\"><v>1</v><v>5</v></rv>",
                                        "<rv s=\"0\"><v>0</v><v>5</v></rv>"}));
}

// Appending to workbooks Excel made with in-cell pictures: what is there stays, element for element
// and at its index; new entries follow; the _localImage structure of the two keys is reused.
TEST(ExcelInCell, AppendingToExcelsWorkbooks) {
    const struct {
        const char* workbook;
        std::vector<std::tuple<std::string, int, int, std::string>> added;  // sheet, col, row, bytes
        std::map<std::string, std::map<std::string, std::string>> before;  // sheet -> cell -> media part
        std::size_t structures_after;
    } cases[] = {
        {"excel-embed_image01.xlsx", {{"Sheet1", 1, 1, RED}, {"Sheet1", 2, 2, GREEN}},
         {{"Sheet1", {{"A1", "xl/media/image1.png"}}}}, 1},
        {"excel-embed_image06.xlsx", {{"Sheet1", 0, 1, RED}}, {{"Sheet1", {{"A1", "xl/media/image1.png"}}}}, 1},
        // Its structure has a third key (Text, the alt text): ours, of the two keys, is added beside it.
        {"excel-embed_image08.xlsx", {{"Sheet1", 0, 2, BLUE}}, {{"Sheet1", {{"A1", "xl/media/image1.png"}}}}, 2},
        {"excel-drawing-in-cell.xlsx", {{"Sheet2", 4, 7, RED}, {"Sheet1", 2, 2, GREEN}, {"Sheet2", 5, 7, RED}},
         {{"Sheet1", {{"B2", "xl/media/image1.png"}, {"D2", "xl/media/image1.png"}}},
          {"Sheet2", {{"D7", "xl/media/image2.png"}}}},
         1},
    };
    TempDir dir;
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.workbook);
        const fs::path in = corpus(c.workbook), out = dir / ("a" + std::to_string(k++) + ".xlsx");
        auto wb = load(in);
        std::size_t anchored_before = 0;
        for (const auto* ws : wb->worksheets()) {
            for (const auto& p : ws->pictures()) anchored_before += p.anchor()->kind != AK::CellRef;
        }
        for (const auto& [title, col, row, bytes] : c.added) {
            EXPECT_EQ(sheet(*wb, title)->add_picture(picture(bytes, P::ExcelInCell, col, row)), Added::placed);
        }
        wb->save(out.string());

        auto again = load(out);
        std::map<std::string, std::map<std::string, std::string>> expected;
        for (const auto& [title, cells] : c.before) {
            for (const auto& [ref, media] : cells) expected[title][ref] = entry_text(in, media);
        }
        for (const auto& [title, col, row, bytes] : c.added) {
            expected[title][xlsx::column_letters(col + 1) + std::to_string(row + 1)] = bytes;
        }
        std::size_t anchored_after = 0;
        for (const auto* ws : again->worksheets()) {
            EXPECT_EQ(cell_pictures(*ws), expected[ws->title()]) << ws->title();
            for (const auto& p : ws->pictures()) anchored_after += p.anchor()->kind != AK::CellRef;
        }
        EXPECT_EQ(anchored_after, anchored_before);
        // Nothing renumbered: the children there come first, as they were.
        const std::vector<std::pair<std::string, std::string>> lists = {
            {"xl/metadata.xml", "/*/*[local-name()='futureMetadata']"},
            {"xl/metadata.xml", "/*/*[local-name()='valueMetadata']"},
            {"xl/richData/rdrichvalue.xml", "/*"},
            {"xl/richData/rdrichvaluestructure.xml", "/*"},
            {"xl/richData/richValueRel.xml", "/*"},
            {"xl/richData/_rels/richValueRel.xml.rels", "/*"},
        };
        for (const auto& [part, xpath] : lists) {
            const auto old_children = children_xml(entry_text(in, part), xpath);
            const auto new_children = children_xml(entry_text(out, part), xpath);
            ASSERT_GE(new_children.size(), old_children.size()) << part;
            EXPECT_TRUE(std::equal(old_children.begin(), old_children.end(), new_children.begin())) << part;
            EXPECT_EQ(shape(entry_text(out, part)), shape(entry_text(in, part))) << part;
        }
        EXPECT_EQ(children_xml(entry_text(out, "xl/richData/rdrichvaluestructure.xml")).size(), c.structures_after);
        // Counts follow the children.
        const std::string values = entry_text(out, "xl/richData/rdrichvalue.xml");
        EXPECT_NE(values.find("count=\"" + std::to_string(children_xml(values).size()) + "\""), std::string::npos);
        // The parts were there: no second relationship or content type for them.
        EXPECT_EQ(relationships(out, "xl/_rels/workbook.xml.rels").size(),
                  relationships(in, "xl/_rels/workbook.xml.rels").size());
    }
}

// A picture whose bytes a rich value shows already shares its media and its relationship.
TEST(ExcelInCell, EqualMediaAreShared) {
    TempDir dir;
    const fs::path in = corpus("excel-embed_image01.xlsx"), out = dir / "out.xlsx";
    testsupport::write_file(dir / "same.png", entry_text(in, "xl/media/image1.png"));
    auto wb = load(in);
    auto* ws = wb->worksheets().front();
    for (int row : {1, 2}) {
        auto pic = xlsx::NewPicture::from_png_file((dir / "same.png").string());
        pic.placement = P::ExcelInCell;
        pic.from.row = row;
        EXPECT_EQ(ws->add_picture(std::move(pic)), Added::placed);
    }
    wb->save(out.string());
    std::set<std::string> media;
    for (const auto& name : entry_order(out)) {
        if (name.rfind("xl/media/", 0) == 0) media.insert(name);
    }
    EXPECT_EQ(media, std::set<std::string>{"xl/media/image1.png"});
    EXPECT_EQ(children_xml(entry_text(out, "xl/richData/richValueRel.xml")).size(), 1u);
    EXPECT_EQ(children_xml(entry_text(out, "xl/richData/rdrichvalue.xml")),
              std::vector<std::string>(3, "<rv s=\"0\"><v>0</v><v>5</v></rv>"));
    EXPECT_EQ(cell_pictures(*load(out)->worksheets().front()).size(), 3u);
}

// A workbook with metadata of another kind (dynamic arrays) but no rich values: the XLRICHVALUE
// type, its future metadata and the value metadata join it where the schema has them.
TEST(ExcelInCell, BesideOtherMetadata) {
    TempDir dir;
    const std::string metadata =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<metadata xmlns=\"" + std::string(xlsx::ns::main) +
        "\" xmlns:xda=\"http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray\"><metadataTypes "
        "count=\"1\"><metadataType name=\"XLDAPR\" minSupportedVersion=\"120000\" copy=\"1\" pasteAll=\"1\" "
        "pasteValues=\"1\" merge=\"1\" splitFirst=\"1\" rowColShift=\"1\" clearFormats=\"1\" clearComments=\"1\" "
        "assign=\"1\" coerce=\"1\" cellMeta=\"1\"/></metadataTypes><futureMetadata name=\"XLDAPR\" count=\"1\"><bk>"
        "<extLst><ext uri=\"{bdbb8cdc-fa1e-496e-a857-3c3f30c029c3}\"><xda:dynamicArrayProperties fDynamic=\"1\" "
        "fCollapsed=\"0\"/></ext></extLst></bk></futureMetadata><cellMetadata count=\"1\"><bk><rc t=\"1\" v=\"0\"/>"
        "</bk></cellMetadata></metadata>";
    const fs::path in = rewrite(
        corpus("excel-image01.xlsx"), dir / "in.xlsx",
        {{"[Content_Types].xml",
          replace("</Types>", "<Override PartName=\"/xl/metadata.xml\" ContentType=\"application/"
                              "vnd.openxmlformats-officedocument.spreadsheetml.sheetMetadata+xml\"/></Types>")},
         {"xl/_rels/workbook.xml.rels",
          replace("</Relationships>", "<Relationship Id=\"rId99\" Type=\"http://schemas.openxmlformats.org/"
                                      "officeDocument/2006/relationships/sheetMetadata\" Target=\"metadata.xml\"/>"
                                      "</Relationships>")}},
        {{"xl/metadata.xml", metadata}});
    const fs::path out = dir / "out.xlsx";
    auto wb = load(in);
    wb->worksheets().front()->add_picture(picture(RED, P::ExcelInCell, 3, 3));
    wb->save(out.string());
    EXPECT_EQ(cell_pictures(*load(out)->worksheets().front()), (std::map<std::string, std::string>{{"D4", RED}}));
    const std::string md = entry_text(out, "xl/metadata.xml");
    std::vector<std::string> top;
    for (const auto& child : children_xml(md)) top.push_back(child.substr(0, child.find_first_of(" >")));
    EXPECT_EQ(top, (std::vector<std::string>{"<metadataTypes", "<futureMetadata", "<futureMetadata", "<cellMetadata",
                                             "<valueMetadata"}));
    EXPECT_NE(md.find("<metadataTypes count=\"2\">"), std::string::npos);
    EXPECT_NE(md.find("<valueMetadata count=\"1\"><bk><rc t=\"2\" v=\"0\"/></bk></valueMetadata>"), std::string::npos);
    EXPECT_NE(md.find("<cellMetadata count=\"1\"><bk><rc t=\"1\" v=\"0\"/></bk></cellMetadata>"), std::string::npos);
    // One relationship and one content type for the metadata, as before.
    EXPECT_EQ(relationships(out, "xl/_rels/workbook.xml.rels").count(
                  "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sheetMetadata"),
              1u);
}

// Many pictures: each at its cell, with its own bytes.
TEST(InCellPictures, ManyPictures) {
    TempDir dir;
    for (P placement : {P::ExcelInCell, P::WpsInCell}) {
        SCOPED_TRACE(static_cast<int>(placement));
        auto wb = load(fixture("xw_cols.xlsx"));
        auto* ws = wb->worksheets().front();
        std::map<std::string, std::string> expected;
        for (int k = 0; k < 300; ++k) {
            const std::string png = png_bytes(1 + k % 17, 1 + k / 17, {static_cast<unsigned char>(k), 9, 9});
            ASSERT_EQ(ws->add_picture(picture(png, placement, 1 + k % 3, k / 3)), Added::placed);
            expected[xlsx::column_letters(2 + k % 3) + std::to_string(1 + k / 3)] = png;
        }
        const fs::path out = dir / "many.xlsx";
        wb->save(out.string());
        EXPECT_EQ(cell_pictures(*load(out)->worksheets().front()), expected);
    }
}

// ---- WPS ------------------------------------------------------------------------------------------

// The first cell images of a workbook as the WPS-style fixture has them: the part, its content
// type, the workbook's relationship, the cells' DISPIMG formulas.
TEST(WpsInCell, FirstPicturesAsWpsWritesThem) {
    TempDir dir;
    const fs::path out = dir / "out.xlsx", reference = fixture("hand_wps_cellimages.xlsx");
    auto wb = load(corpus("excel-image01.xlsx"));
    auto* ws = wb->worksheets().front();
    for (const auto& [col, row, bytes] : {std::tuple{1, 1, RED}, std::tuple{2, 2, GREEN}, std::tuple{3, 3, RED}}) {
        EXPECT_EQ(ws->add_picture(picture(bytes, P::WpsInCell, col, row)), Added::placed);
    }
    wb->save(out.string());

    auto again = load(out);
    const auto* s = again->worksheets().front();
    EXPECT_EQ(cell_pictures(*s), (std::map<std::string, std::string>{{"B2", RED}, {"C3", GREEN}, {"D4", RED}}));
    std::set<std::string> ids;
    for (const auto& p : s->pictures()) {
        if (p.anchor()->kind != AK::CellRef) continue;
        EXPECT_EQ(p.name().size(), 35u);
        EXPECT_EQ(p.name().rfind("ID_", 0), 0u);
        EXPECT_EQ(p.name().find_first_not_of("0123456789ABCDEF", 3), std::string::npos) << p.name();
        ids.insert(p.name());
        const auto v = s->cell(std::stoi(p.anchor()->cell_ref.substr(1)), p.anchor()->cell_ref[0] - 'A' + 1);
        EXPECT_EQ(v.kind, xlsx::CellValue::Kind::Formula);
        EXPECT_EQ(v.text, "=_xlfn.DISPIMG(\"" + p.name() + "\",1)");
    }
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(shape(entry_text(out, "xl/cellimages.xml")), shape(entry_text(reference, "xl/cellimages.xml")));
    const std::string cell = cell_xml(entry_text(out, "xl/worksheets/sheet1.xml"), "B2");
    EXPECT_EQ(shape(cell), shape(cell_xml(entry_text(reference, "xl/worksheets/sheet1.xml"), "B2")));
    const std::string id = cell.substr(cell.find("ID_"), 35);
    EXPECT_EQ(cell, "<c r=\"B2\" t=\"str\"><f>_xlfn.DISPIMG(\"" + id + "\",1)</f><v>=DISPIMG(\"" + id + "\",1)</v></c>");
    EXPECT_EQ(overrides(out).at("/xl/cellimages.xml"), overrides(reference).at("/xl/cellimages.xml"));
    const auto wps_type = [](const fs::path& p) {
        for (const auto& [type, target] : relationships(p, "xl/_rels/workbook.xml.rels")) {
            if (target == "cellimages.xml") return type;
        }
        return std::string();
    };
    EXPECT_EQ(wps_type(out), wps_type(reference));
    EXPECT_EQ(wps_type(out), "http://www.wps.cn/officeDocument/2020/cellImage");
    EXPECT_EQ(relationships(out, "xl/_rels/cellimages.xml.rels").size(), 2u);  // equal bytes share a medium
}

// Appending to a WPS-style workbook: its pictures stay; new IDs and relationship ids are new, even
// where its part names a relationship that is missing (rId7).
TEST(WpsInCell, AppendingToAWpsWorkbook) {
    TempDir dir;
    const fs::path in = fixture("hand_wps_cellimages.xlsx"), out = dir / "out.xlsx";
    auto wb = load(in);
    auto* ws = wb->worksheets().front();
    const auto before = cell_pictures(*ws);
    EXPECT_EQ(ws->add_picture(picture(BLUE, P::WpsInCell, 4, 6)), Added::placed);   // E7
    EXPECT_EQ(ws->add_picture(picture(GREEN, P::WpsInCell, 5, 1)), Added::placed);  // F2
    EXPECT_EQ(ws->add_picture(picture(RED, P::WpsInCell, 4, 4)), Added::occupied);  // E5: a formula
    wb->save(out.string());

    auto expected = before;
    expected["E7"] = BLUE;
    expected["F2"] = GREEN;
    EXPECT_EQ(cell_pictures(*load(out)->worksheets().front()), expected);
    const auto old_images = children_xml(entry_text(in, "xl/cellimages.xml"));
    const auto new_images = children_xml(entry_text(out, "xl/cellimages.xml"));
    ASSERT_EQ(new_images.size(), old_images.size() + 2);
    EXPECT_TRUE(std::equal(old_images.begin(), old_images.end(), new_images.begin()));
    EXPECT_EQ(shape(entry_text(out, "xl/cellimages.xml")), shape(entry_text(in, "xl/cellimages.xml")));
    std::set<std::string> ids;
    for (const auto& r : children_xml(entry_text(out, "xl/_rels/cellimages.xml.rels"))) {
        ids.insert(r.substr(r.find("Id=\"") + 4, r.find('"', r.find("Id=\"") + 4) - r.find("Id=\"") - 4));
    }
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_FALSE(ids.count("rId7"));
    EXPECT_EQ(relationships(out, "xl/_rels/workbook.xml.rels").size(), relationships(in, "xl/_rels/workbook.xml.rels").size());
}

// ---- cells ----------------------------------------------------------------------------------------

// A cell that holds a value or a formula (or a picture already) is never overwritten: nothing is
// added, and the workbook saves as it was.
TEST(InCellPictures, OccupiedCellsAreLeftAlone) {
    TempDir dir;
    const struct {
        const char* workbook;
        int col, row;
        const char* what;
    } cells[] = {
        {"opx_values.xlsx", 0, 0, "an error value"}, {"opx_values.xlsx", 1, 0, "a truth value"},
        {"opx_values.xlsx", 2, 0, "a number"},       {"opx_values.xlsx", 3, 0, "a formula without a result"},
        {"opx_values.xlsx", 4, 0, "an inline text"}, {"xw_values.xlsx", 0, 0, "a shared text"},
    };
    for (P placement : {P::ExcelInCell, P::WpsInCell}) {
        for (const auto& c : cells) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(static_cast<int>(placement)));
            const fs::path in = fixture(c.workbook), out = dir / "out.xlsx";
            auto wb = load(in);
            auto* ws = wb->worksheets().front();
            ASSERT_FALSE(ws->cell(c.row + 1, c.col + 1).empty());
            EXPECT_EQ(ws->add_picture(picture(RED, placement, c.col, c.row)), Added::occupied);
            EXPECT_TRUE(ws->pictures().empty());
            wb->save(out.string());
            const auto a = stored_entries(in), b = stored_entries(out);
            ASSERT_EQ(a.size(), b.size());
            for (const auto& [name, e] : a) EXPECT_EQ(b.at(name).stored, e.stored) << name;
        }
    }
    // A cell that shows a picture already, and one filled a moment ago.
    auto wb = load(corpus("excel-embed_image01.xlsx"));
    auto* ws = wb->worksheets().front();
    EXPECT_EQ(ws->add_picture(picture(RED, P::ExcelInCell, 0, 0)), Added::occupied);
    EXPECT_EQ(ws->add_picture(picture(RED, P::WpsInCell, 1, 1)), Added::placed);
    EXPECT_EQ(ws->add_picture(picture(RED, P::ExcelInCell, 1, 1)), Added::occupied);
}

// Cells go where the sheet has them: into rows that are there (before, between and after their
// cells, in place of an empty cell element that keeps its style), into rows written as empty
// elements, into new rows between and after the others; with new row heights beside them; and in
// a sheet whose elements carry a prefix.
TEST(InCellPictures, CellsGoWhereTheSheetHasThem) {
    TempDir dir;
    const fs::path in = rewrite(
        fixture("opx_values.xlsx"), dir / "in.xlsx",
        {{"xl/worksheets/sheet1.xml",
          replace("</row></sheetData>",
                  "</row><row r=\"4\" ht=\"30\" customHeight=\"1\"/><row r=\"6\"><c r=\"B6\" s=\"0\"/><c r=\"D6\">"
                  "<v>4</v></c></row><row r=\"8\"></row></sheetData><mergeCells count=\"2\"><mergeCell "
                  "ref=\"G3:H5\"/><mergeCell ref=\"A9:A10\"/></mergeCells>")}});
    const struct {
        int col, row;  // where the picture is asked for (0-based)
        const char* cell;  // where it goes
        Added added;
    } targets[] = {
        {3, 1, "D2", Added::placed},     // after the row's last cell
        {1, 2, "B3", Added::placed},     // a row that is not there, between two
        {2, 3, "C4", Added::placed},     // a row written as an empty element
        {1, 5, "B6", Added::placed},     // an empty cell element (with a style)
        {2, 5, "C6", Added::placed},     // between two cells
        {0, 5, "A6", Added::placed},     // before the first cell
        {5, 5, "F6", Added::placed},     // after the last cell
        {0, 7, "A8", Added::placed},     // a row without cells
        {2, 11, "C12", Added::placed},   // after the last row
        {7, 4, "G3", Added::placed},     // in a merged range: its top-left cell
        {6, 2, "G3", Added::occupied},   // the top-left cell, taken now
        {0, 9, "A9", Added::placed},
    };
    for (P placement : {P::ExcelInCell, P::WpsInCell}) {
        SCOPED_TRACE(static_cast<int>(placement));
        auto wb = load(in);
        auto* ws = wb->worksheets().front();
        const auto values_before = all_cells(*wb);
        ws->set_row_height(3, 40);  // the new row B3 goes into
        ws->set_row_height(4, 50);  // the empty-element row
        std::map<std::string, std::string> expected;
        int k = 0;
        for (const auto& t : targets) {
            SCOPED_TRACE(t.cell);
            const std::string png = png_bytes(2 + k++, 2, {50, 50, 50});
            EXPECT_EQ(ws->add_picture(picture(png, placement, t.col, t.row)), t.added);
            if (t.added == Added::placed) expected[t.cell] = png;
        }
        const fs::path out = dir / "out.xlsx";
        wb->save(out.string());
        auto again = load(out);
        const auto* s = again->worksheets().front();
        EXPECT_EQ(cell_pictures(*s), expected);
        EXPECT_EQ(s->row_height(3), 40.0);
        EXPECT_EQ(s->row_height(4), 50.0);
        auto values_after = all_cells(*again);
        for (const auto& [key, value] : values_before) EXPECT_EQ(values_after[key], value) << key;
        // Cells of a row in column order; rows in row order.
        pugi::xml_document doc;
        xlsx::parse_xml(doc, entry_text(out, "xl/worksheets/sheet1.xml"));
        int last_row = 0;
        for (const auto& row : doc.select_nodes("//*[local-name()='row']")) {
            const int r = row.node().attribute("r").as_int();
            EXPECT_GT(r, last_row);
            last_row = r;
            int last_col = 0;
            for (const auto& c : row.node().children()) {
                int col = 0, rr = 0;
                ASSERT_TRUE(xlsx::parse_cell_reference(c.attribute("r").value(), col, rr)) << c.attribute("r").value();
                EXPECT_EQ(rr, r);
                EXPECT_GT(col, last_col) << c.attribute("r").value();
                last_col = col;
            }
        }
        EXPECT_EQ(std::string(doc.select_node("//*[@r='B6']").node().attribute("s").value()), "0");
    }
    // A sheet whose elements carry a prefix: the new cell does too.
    auto wb = load(fixture("hand_prefixed.xlsx"));
    wb->worksheets().front()->add_picture(picture(RED, P::ExcelInCell, 2, 0));
    const fs::path out = dir / "prefixed.xlsx";
    wb->save(out.string());
    EXPECT_NE(entry_text(out, "xl/worksheets/sheet1.xml").find("<x:c r=\"C1\" t=\"e\" vm=\"1\"><x:v>#VALUE!</x:v></x:c>"),
              std::string::npos);
    EXPECT_EQ(cell_pictures(*load(out)->worksheets().front()), (std::map<std::string, std::string>{{"C1", RED}}));
}

// ---- damaged chains -------------------------------------------------------------------------------

// A package damaged in its in-cell parts is refused before anything is changed: the error names
// the part and the fault, and the workbook saves as it was.
TEST(InCellPictures, DamagedChainsAreRefused) {
    const std::string wbrels = "xl/_rels/workbook.xml.rels";
    const struct {
        P placement;
        const char* workbook;
        std::map<std::string, Edit> edits;
        std::string error;
    } cases[] = {
        {P::ExcelInCell, "excel-embed_image01.xlsx", {{"xl/metadata.xml", replace("<rc t=\"1\" v=\"0\"/>", "<rc t=\"1\" v=\"7\"/>")}},
         "xl/metadata.xml: value metadata 1 names rich value block '7', which is not there"},
        {P::ExcelInCell, "excel-embed_image01.xlsx", {{"xl/metadata.xml", replace("<rc t=\"1\"", "<rc t=\"2\"")}},
         "xl/metadata.xml: value metadata 1 names metadata type '2', which is not there"},
        {P::ExcelInCell, "excel-embed_image01.xlsx", {{"xl/metadata.xml", replace("<xlrd:rvb i=\"0\"/>", "<xlrd:rvb i=\"1\"/>")}},
         "xl/metadata.xml: rich value block 0 names no rich value of xl/richData/rdrichvalue.xml"},
        {P::ExcelInCell, "excel-embed_image01.xlsx", {{"xl/richData/rdrichvalue.xml", replace("s=\"0\"", "s=\"3\"")}},
         "xl/richData/rdrichvalue.xml: rich value 0 names structure '3', which xl/richData/rdrichvaluestructure.xml lacks"},
        {P::ExcelInCell, "excel-embed_image01.xlsx", {{"xl/richData/rdrichvalue.xml", replace("<v>0</v>", "<v>9</v>")}},
         "xl/richData/rdrichvalue.xml: rich value 0 names picture '9', which xl/richData/richValueRel.xml lacks"},
        {P::ExcelInCell, "excel-embed_image01.xlsx",
         {{"xl/richData/_rels/richValueRel.xml.rels", replace("Id=\"rId1\"", "Id=\"rId5\"")}},
         "xl/richData/richValueRel.xml: picture 0 names relationship 'rId1', which "
         "xl/richData/_rels/richValueRel.xml.rels lacks"},
        {P::ExcelInCell, "excel-embed_image01.xlsx", {{"xl/media/image1.png", remove()}},
         "xl/richData/richValueRel.xml: picture 0 shows xl/media/image1.png, which is missing"},
        {P::ExcelInCell, "excel-embed_image01.xlsx", {{"xl/richData/rdrichvaluestructure.xml", remove()}},
         "xl/richData/rdrichvaluestructure.xml: the part is missing (the workbook's relationship rId7 names it)"},
        {P::ExcelInCell, "excel-embed_image01.xlsx",
         {{"xl/richData/rdRichValueTypes.xml", remove()},
          {wbrels, replace("<Relationship Id=\"rId8\" Type=\"http://schemas.microsoft.com/office/2017/06/relationships/"
                           "rdRichValueTypes\" Target=\"richData/rdRichValueTypes.xml\"/>", "")}},
         "xl/richData/rdRichValueTypes.xml: the part is missing beside the other rich value parts"},
        {P::ExcelInCell, "excel-embed_image01.xlsx",
         {{wbrels, replace("<Relationship Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                           "relationships/sheetMetadata\" Target=\"metadata.xml\"/>", "")}},
         "xl/metadata.xml: no relationship of the workbook names the part"},
        {P::ExcelInCell, "excel-embed_image01.xlsx", {{"xl/worksheets/sheet1.xml", replace("vm=\"1\"", "vm=\"2\"")}},
         "xl/worksheets/sheet1.xml: a cell names value metadata 2, but xl/metadata.xml holds 1"},
        {P::ExcelInCell, "excel-embed_image01.xlsx",
         {{"xl/richData/rdrichvalue.xml", [](std::string t) { return t.substr(0, t.size() / 2); }}},
         ""},  // malformed: the parser's words follow the part's name
        {P::WpsInCell, "hand_wps_cellimages.xlsx",
         {{"xl/cellimages.xml", [](std::string t) { return t.substr(0, t.size() / 2); }}}, ""},
        {P::WpsInCell, "hand_wps_cellimages.xlsx",
         {{wbrels, replace("<Relationship Id=\"rIdW\" Type=\"http://www.wps.cn/officeDocument/2020/cellImage\" "
                           "Target=\"cellimages.xml\"/>", "")}},
         "xl/cellimages.xml: no relationship of the workbook names the part"},
        {P::WpsInCell, "hand_wps_cellimages.xlsx", {{"xl/cellimages.xml", remove()}},
         "xl/cellimages.xml: the part is missing (the workbook's relationship rIdW names it)"},
        {P::WpsInCell, "hand_wps_cellimages.xlsx",
         {{"xl/_rels/cellimages.xml.rels", replace("<Relationships", "<Relationships><broken")}}, ""},
    };
    TempDir dir;
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.empty() ? c.edits.begin()->first : c.error);
        const bool ours = std::string(c.workbook).rfind("hand_", 0) == 0;
        const fs::path in = rewrite(ours ? fixture(c.workbook) : corpus(c.workbook),
                                    dir / ("d" + std::to_string(k++) + ".xlsx"), c.edits);
        auto wb = load(in);
        auto* ws = wb->worksheets().front();
        const std::size_t pictures = ws->pictures().size();
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                if (attempt == 0) {
                    wb->prepare_in_cell_pictures(c.placement);
                } else {
                    ws->add_picture(picture(RED, c.placement, 7, 7));
                }
                ADD_FAILURE() << "not refused";
            } catch (const xlsx::Error& e) {
                EXPECT_EQ(e.kind(), xlsx::ErrorKind::damaged);
                const std::string text = e.what();
                if (!c.error.empty()) {
                    EXPECT_EQ(text, "damaged workbook: " + c.error);
                } else {
                    EXPECT_EQ(text.rfind("damaged workbook: " + c.edits.begin()->first + ": ", 0), 0u) << text;
                }
            }
        }
        EXPECT_EQ(ws->pictures().size(), pictures);
        const fs::path out = dir / "out.xlsx";
        wb->save(out.string());
        const auto a = stored_entries(in), b = stored_entries(out);
        ASSERT_EQ(a.size(), b.size());
        for (const auto& [name, e] : a) EXPECT_EQ(b.at(name).stored, e.stored) << name;
        // The other kind, and anchored pictures, are not held up by it.
        const P other = c.placement == P::ExcelInCell ? P::WpsInCell : P::ExcelInCell;
        EXPECT_NO_THROW(wb->prepare_in_cell_pictures(other));
        EXPECT_EQ(ws->add_picture(picture(RED, P::TwoCell, 7, 7)), Added::placed);
    }
}

}  // namespace
