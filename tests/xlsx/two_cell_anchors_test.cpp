// Pictures that move and size with their cells: a two-cell anchor whose `to` marker lies where the
// picture's box ends, by the widths and heights the sheet shows (own sizes, the sheet's defaults,
// the usual 8.43 characters and 15 points, hidden columns and rows as nothing).
#include <gtest/gtest.h>

#include <sstream>

#include "placement_test_util.h"

namespace {

using namespace xlsxtest;
using namespace placementtest;
using testsupport::TempDir;
using AK = xlsx::Anchor::Kind;

std::string marker_text(const xlsx::Marker& m) {
    return std::to_string(m.col) + "," + std::to_string(m.col_off) + " " + std::to_string(m.row) + "," +
           std::to_string(m.row_off);
}

// 1 character = 7 px = 66675 EMU, 1 point = 12700 EMU. xw_cols.xlsx: B:D 20.7109375 characters
// (1380901.76 EMU), E and G without a width (8.43: 562070.25), F 5.7109375 (380776.76), H:J hidden;
// rows 20 points (254000) by the sheet's default, row 3 30 points (381000), row 6 hidden.
TEST(TwoCellAnchors, EndWhereTheBoxEnds) {
    const struct {
        const char* what;
        const char* workbook;
        std::function<void(xlsx::Worksheet&)> prepare;
        xlsx::Marker from;
        std::int64_t cx, cy;
        const char* to;  // "col,colOff row,rowOff"
    } cases[] = {
        {"fits in its own cell", "xw_cols.xlsx", nullptr, {1, 100, 0, 200}, 1000000, 200000, "1,1000100 0,200200"},
        {"ends on the cell's far edge", "xw_cols.xlsx", nullptr, {1, 0, 0, 0}, 1380901, 254000, "1,1380901 0,254000"},
        {"a little beyond it: the next column", "xw_cols.xlsx", nullptr, {1, 0, 0, 0}, 1380902, 10, "2,0 0,10"},
        {"one EMU further: the next row", "xw_cols.xlsx", nullptr, {1, 0, 0, 0}, 10, 254001, "1,10 1,1"},
        // 662070 - 562070.25 = 99999.75 into F, truncated.
        {"wider than its column (no width of its own)", "xw_cols.xlsx", nullptr, {4, 0, 0, 0}, 662070, 10,
         "5,99999 0,10"},
        // G takes 562070.25, H:J nothing, the rest lies in K.
        {"across hidden columns", "xw_cols.xlsx", nullptr, {6, 0, 0, 0}, 600000, 10, "10,37929 0,10"},
        {"taller than a row of its own height", "xw_cols.xlsx", nullptr, {0, 0, 1, 0}, 10, 354000, "0,10 2,100000"},
        {"across a hidden row", "xw_cols.xlsx", nullptr, {0, 0, 4, 0}, 10, 304000, "0,10 6,50000"},
        {"a row raised before", "xw_cols.xlsx", [](xlsx::Worksheet& ws) { ws.set_row_height(10, 100); },
         {0, 0, 9, 0}, 10, 1270001, "0,10 10,1"},
        {"a column widened before", "xw_cols.xlsx",
         [](xlsx::Worksheet& ws) { ws.set_column_width("E", 16.285714285714285); }, {4, 66675, 0, 0}, 952500, 10,
         "4,1019175 0,10"},
        // A clamped column (255 characters, 17002125 EMU) and a picture 2000 px wide: the rest of
        // 19050000 passes F (380776.76), G (562070.25), the hidden H:J and K (562070.25), and
        // 542957.74 lie in L.
        {"larger than a clamped column", "xw_cols.xlsx", [](xlsx::Worksheet& ws) { ws.set_column_width("E", 255); },
         {4, 0, 0, 0}, 19050000, 10, "11,542957 0,10"},
        {"the sheet's last column takes the rest", "xw_cols.xlsx", nullptr, {16383, 0, 0, 0}, 99999999, 10,
         "16383,562070 0,10"},
        // opx_values.xlsx: defaultColWidth 12.5 (833437.5 EMU), defaultRowHeight 15 (190500).
        {"the sheet's default width", "opx_values.xlsx", nullptr, {25, 0, 0, 0}, 833437, 190500,
         "25,833437 0,190500"},
        {"past the sheet's default width", "opx_values.xlsx", nullptr, {25, 0, 0, 0}, 833438, 190501,
         "26,0 1,1"},
    };
    TempDir dir;
    const std::string png = png_bytes(4, 3, {10, 200, 10});
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto wb = load(fixture(c.workbook));
        auto* ws = wb->worksheets().front();
        if (c.prepare) c.prepare(*ws);
        auto pic = picture(png, xlsx::Placement::TwoCell, 0, 0);
        pic.from = c.from;
        pic.cx = c.cx;
        pic.cy = c.cy;
        EXPECT_EQ(ws->add_picture(std::move(pic)), xlsx::Worksheet::Added::placed);
        ASSERT_EQ(ws->pictures().back().anchor()->kind, AK::TwoCell);
        EXPECT_EQ(marker_text(*ws->pictures().back().anchor()->to), c.to);
        // What the save writes reads back the same.
        const fs::path out = dir / ("two" + std::to_string(k++) + ".xlsx");
        wb->save(out.string());
        auto again = load(out);
        const auto& pics = again->worksheets().front()->pictures();
        ASSERT_FALSE(pics.empty());
        const auto* a = pics.back().anchor();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->kind, AK::TwoCell);
        EXPECT_EQ(marker_text(*a->from), marker_text(c.from));
        EXPECT_EQ(marker_text(*a->to), c.to);
        EXPECT_EQ(a->cx, c.cx);
        EXPECT_EQ(a->cy, c.cy);
        EXPECT_EQ(std::string(pics.back().data()), png);
    }
}

// The one-cell anchor of a picture that floats over its cell is what it always was, byte for byte.
TEST(TwoCellAnchors, OneCellAnchorsStayAsTheyWere) {
    TempDir dir;
    const fs::path out = dir / "out.xlsx";
    auto wb = load(fixture("hand_cells.xlsx"));
    auto pic = picture(png_bytes(4, 3, {1, 1, 1}), xlsx::Placement::OneCell, 1, 1);
    pic.from.col_off = 66675;
    pic.from.row_off = 31750;
    pic.cx = 952500;
    pic.cy = 762000;
    sheet(*wb, "cells")->add_picture(std::move(pic));
    wb->save(out.string());
    EXPECT_EQ(entry_text(out, "xl/drawings/drawing1.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<xdr:wsDr xmlns:xdr=\"" +
                  std::string(xlsx::ns::xdr) + "\" xmlns:a=\"" + std::string(xlsx::ns::a) + "\" xmlns:r=\"" +
                  std::string(xlsx::ns::rel) +
                  "\"><xdr:oneCellAnchor><xdr:from><xdr:col>1</xdr:col><xdr:colOff>66675</xdr:colOff><xdr:row>1"
                  "</xdr:row><xdr:rowOff>31750</xdr:rowOff></xdr:from><xdr:ext cx=\"952500\" cy=\"762000\"/>"
                  "<xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"2\" name=\"Picture 2\"/><xdr:cNvPicPr><a:picLocks "
                  "noChangeAspect=\"1\"/></xdr:cNvPicPr></xdr:nvPicPr><xdr:blipFill><a:blip r:embed=\"rId1\"/>"
                  "<a:stretch><a:fillRect/></a:stretch></xdr:blipFill><xdr:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
                  "<a:ext cx=\"952500\" cy=\"762000\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom>"
                  "</xdr:spPr></xdr:pic><xdr:clientData/></xdr:oneCellAnchor></xdr:wsDr>");
}

// The anchor as Excel writes a picture's two-cell anchor (excel-embed_image06.xlsx): the same
// elements, attributes that Excel's carry too, and editAs="twoCell" so that the picture moves and
// sizes with its cells.
TEST(TwoCellAnchors, WrittenAsExcelWritesThem) {
    TempDir dir;
    const fs::path out = dir / "out.xlsx";
    auto wb = load(corpus("excel-image01.xlsx"));
    auto* ws = wb->worksheets().front();
    ws->add_picture(picture(png_bytes(5, 5, {1, 2, 3}), xlsx::Placement::TwoCell, 3, 4));
    wb->save(out.string());

    const auto anchor_of = [](const std::string& xml, const char* edit_as) {
        pugi::xml_document doc;
        xlsx::parse_xml(doc, xml);
        pugi::xml_node found;
        for (const auto& n : doc.document_element().children()) {
            if (xlsx::local_name(n) == "twoCellAnchor" && std::string_view(n.attribute("editAs").value()) == edit_as) {
                found = n;
            }
        }
        EXPECT_TRUE(found) << "no twoCellAnchor editAs=" << edit_as;
        std::ostringstream s;
        found.print(s, "", pugi::format_raw);
        return s.str();
    };
    const std::string ours = anchor_of(entry_text(out, "xl/drawings/drawing1.xml"), "twoCell");
    const std::string excels = anchor_of(entry_text(corpus("excel-embed_image06.xlsx"), "xl/drawings/drawing1.xml"), "oneCell");
    // The anchor element needs the namespace declarations of its drawing to have a shape.
    const auto with_namespaces = [](std::string x) {
        const std::size_t end = x.find_first_of(" >");
        return x.insert(end, " xmlns:xdr=\"" + std::string(xlsx::ns::xdr) + "\" xmlns:a=\"" + std::string(xlsx::ns::a) +
                                 "\" xmlns:r=\"" + std::string(xlsx::ns::rel) + "\"");
    };
    const Shape a = shape(with_namespaces(ours)), b = shape(with_namespaces(excels));
    std::set<std::string> paths_a, paths_b;
    for (const auto& [path, attrs] : a) paths_a.insert(path);
    for (const auto& [path, attrs] : b) paths_b.insert(path);
    EXPECT_EQ(paths_a, paths_b);
    for (const auto& [path, attrs] : a) {
        for (const auto& name : attrs) EXPECT_TRUE(b.count(path) && b.at(path).count(name)) << path << " @" << name;
    }
    EXPECT_NE(ours.find("editAs=\"twoCell\""), std::string::npos);
}

}  // namespace
