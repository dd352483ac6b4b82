// 图片放置方式 in both insertion operations: each placement writes its own kind of picture while the
// log, the column width and the row heights stay those of a picture over the cell; the two
// insertion options combine with each; appending to workbooks that Excel wrote with in-cell and
// floating pictures and to the WPS-style one; cells that hold a value; merged cells; workbooks
// damaged in their in-cell parts; and embedded picture export finding every inserted picture at
// its cell. Inputs are the committed fixtures and the corpus, changed entry by entry; the
// pictures are served from 127.0.0.1.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "operations/excel_handler.h"
#include "operations/picture/picture_codec.h"
#include "support/http_server.h"
#include "support/second_readers.h"
#include "support/test_support.h"
#include "support/zip_files.h"
#include "xlsx/placement_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace picture = excel_handler::picture;
using excel_handler::ExcelHandler;
using excel_handler::InsertOptions;
using excel_handler::OperationError;
using excel_handler::OperationResult;
using excel_handler::Placement;
using placementtest::Edit;
using placementtest::remove;
using placementtest::replace;
using placementtest::rewrite;

// The placements that show the picture in the cell (the note's has tests of its own below).
constexpr Placement kPlacements[] = {Placement::over_cell, Placement::move_and_size, Placement::in_cell,
                                     Placement::wps_in_cell};
const char* name_of(Placement p) { return excel_handler::PLACEMENT_NAMES[static_cast<std::size_t>(p)].data(); }

const std::string kOccupied = "（单元格非空，已浮于单元格上方）";

fs::path fixture(const std::string& name) { return testsupport::fixtures_dir() / "insertion" / name; }
std::string u8(const fs::path& p) { return xlsx::path_to_utf8(p); }

// A picture of a sheet as read back: how it is tied ("oneCell", "twoCell" with the cell and
// offsets of both markers, "cell" for an in-cell picture), its cell, and the stored picture's
// format and pixel size.
std::string describe(const xlsx::Picture& p) {
    const xlsx::Anchor* a = p.anchor();
    if (a == nullptr) return "unreadable";
    const auto marker = [](const xlsx::Marker& m) {
        return xlsx::column_letters(m.col + 1) + std::to_string(m.row + 1) + "+" + std::to_string(m.col_off) + "," +
               std::to_string(m.row_off);
    };
    std::string out;
    switch (a->kind) {
        case xlsx::Anchor::Kind::OneCell:
            out = "oneCell " + marker(*a->from) + " " + std::to_string(a->cx) + "x" + std::to_string(a->cy);
            break;
        case xlsx::Anchor::Kind::TwoCell: out = "twoCell " + marker(*a->from) + " to " + marker(*a->to); break;
        case xlsx::Anchor::Kind::CellRef: out = "cell " + a->cell_ref; break;
        case xlsx::Anchor::Kind::Absolute: out = "absolute"; break;
    }
    const std::string_view bytes = p.data();
    const QImage image = picture::decode(bytes);
    const bool jpeg = bytes.size() > 2 && bytes[0] == '\xFF' && bytes[1] == '\xD8';
    return out + " " + (jpeg ? "JPEG " : "PNG ") + std::to_string(image.width()) + "x" + std::to_string(image.height());
}

std::vector<std::string> pictures_of(const xlsx::Worksheet& ws) {
    std::vector<std::string> out;
    for (const xlsx::Picture& p : ws.pictures()) out.push_back(describe(p));
    std::sort(out.begin(), out.end());
    return out;
}

// The text of every cell of a column in rows 1 to `rows`, "" for an empty one.
std::vector<std::string> column_texts(const xlsx::Worksheet& ws, int col, int rows) {
    std::vector<std::string> out;
    for (int r = 1; r <= rows; ++r) out.push_back(xlsx::to_text(ws.cell(r, col + 1)));
    return out;
}

// The display extents ("cx x cy") of the cell images of a package, in the part's order.
std::vector<std::string> cell_image_extents(const fs::path& workbook) {
    const std::string part = xlsxtest::entry_text(workbook, "xl/cellimages.xml");
    std::vector<std::string> out;
    for (std::size_t at = part.find("<a:ext "); at != std::string::npos; at = part.find("<a:ext ", at + 1)) {
        const std::size_t cx = part.find("cx=\"", at) + 4, cy = part.find("cy=\"", at) + 4;
        out.push_back(part.substr(cx, part.find('"', cx) - cx) + "x" + part.substr(cy, part.find('"', cy) - cy));
    }
    return out;
}

// How the saved package holds the pictures of its first sheet, counted in its parts: the anchors
// of the drawing by kind (a two-cell one with its editAs), the cells pointing to rich values, the
// rich values and their picture relationships, the entries only Excel's in-cell pictures bring,
// the WPS cell images and the cells naming them.
std::vector<std::string> package_shape(const fs::path& workbook) {
    const std::vector<std::string> names = xlsxtest::entry_order(workbook);
    const auto has = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    const auto text = [&](const std::string& name) { return has(name) ? xlsxtest::entry_text(workbook, name) : ""; };
    const auto count = [](const std::string& part, const std::string& what) {
        return std::to_string(xlsxtest::count_of(part, what));
    };
    const std::string drawing = text("xl/drawings/drawing1.xml");
    const std::string sheet = text("xl/worksheets/sheet1.xml");
    std::string rich_parts;
    for (const char* name : {"xl/metadata.xml", "xl/richData/rdrichvalue.xml", "xl/richData/rdrichvaluestructure.xml",
                             "xl/richData/rdRichValueTypes.xml", "xl/richData/richValueRel.xml",
                             "xl/richData/_rels/richValueRel.xml.rels"}) {
        rich_parts += has(name) ? "1" : "0";
    }
    return {"oneCell " + count(drawing, "<xdr:oneCellAnchor>"),
            "twoCell editAs=twoCell " + count(drawing, "<xdr:twoCellAnchor editAs=\"twoCell\">") + " of " +
                count(drawing, "<xdr:twoCellAnchor"),
            "vm cells " + count(sheet, " t=\"e\" vm=\""),
            "rich values " + count(text("xl/richData/rdrichvalue.xml"), "<rv s=\"0\">"),
            "rich value rels " + count(text("xl/richData/richValueRel.xml"), "<rel r:id="),
            "rich data parts " + rich_parts,
            "cell images " + count(text("xl/cellimages.xml"), "<etc:cellImage>"),
            "DISPIMG cells " + count(sheet, "t=\"str\"><f>_xlfn.DISPIMG(&quot;ID_")};
}

// The shape package_shape reads for `n` pictures placed as `placement` into a sheet that had none.
std::vector<std::string> shape_of(Placement placement, int n) {
    const std::string k = std::to_string(n);
    const auto pick = [&](bool yes) { return yes ? k : std::string("0"); };
    const bool excel = placement == Placement::in_cell;
    return {"oneCell " + pick(placement == Placement::over_cell),
            "twoCell editAs=twoCell " + pick(placement == Placement::move_and_size) + " of " +
                pick(placement == Placement::move_and_size),
            "vm cells " + pick(excel),
            "rich values " + pick(excel),
            "rich value rels " + pick(excel),
            std::string("rich data parts ") + (excel ? "111111" : "000000"),
            "cell images " + pick(placement == Placement::wps_in_cell),
            "DISPIMG cells " + pick(placement == Placement::wps_in_cell)};
}

// The result messages of embedded picture export of column `image_col` (files named after their
// cells), the files written checked to hold pictures of the sizes given by name.
std::vector<std::string> export_column(const fs::path& workbook, int image_col, const fs::path& out,
                                       const std::map<std::string, std::string>& sizes = {}) {
    const OperationResult r = ExcelHandler::export_embedded_images(
        u8(workbook), {.image_col = image_col, .output_dir = u8(out), .fmt = "png", .naming_col = std::nullopt}, nullptr);
    EXPECT_EQ(r.fail, 0);
    std::vector<std::string> texts;
    for (const excel_handler::LogEvent& m : r.messages) texts.push_back(m.text);
    for (const auto& [file, size] : sizes) {
        const QImage image = picture::decode_file(u8(out / file));
        EXPECT_EQ(std::to_string(image.width()) + "x" + std::to_string(image.height()), size) << file;
    }
    return texts;
}

// Both insertion modes over the same sheet: insert.xlsx ("商品": sequence numbers 1 to 3 in A2:A4,
// names in C2:C4), whose names become links to the pictures for link insertion. The pictures go
// into column B: 1.jpg (400 x 300), 2.png (300 x 400, with alpha), 3.jpg (50 x 40).
class Placements : public ::testing::Test {
protected:
    enum class Mode { local, link };

    Placements() {
        fs::create_directories(pics_);
        for (const char* name : {"1.jpg", "2.png", "3.jpg"}) {
            fs::copy_file(fixture(std::string("pictures/") + name), pics_ / name);
            server_.serve(std::string("/") + name, 200, testsupport::read_file(fixture(std::string("pictures/") + name)),
                          "image/jpeg");
        }
    }

    // insert.xlsx with its names turned into links (link mode), and `edits` applied.
    fs::path book(Mode mode, const std::string& name, std::map<std::string, Edit> edits = {}) {
        if (mode == Mode::link) {
            edits.emplace("xl/sharedStrings.xml", [this](std::string text) {
                for (const char* n : {"1.jpg", "2.png", "3.jpg"}) {
                    text = placementtest::replaced(std::move(text), std::string("商品") + n[0], server_.url(std::string("/") + n));
                }
                return std::optional<std::string>(std::move(text));
            });
        }
        if (edits.empty()) return fixture("insert.xlsx");
        return rewrite(fixture("insert.xlsx"), work_ / (name + "_in.xlsx"), edits);
    }

    // Inserts into column B of `in`, saving to `out`; progress lines, then result messages.
    std::vector<std::string> insert(Mode mode, const fs::path& in, const fs::path& out, InsertOptions options) {
        std::vector<std::string> lines;
        const excel_handler::ProgressCallback progress = [&](const excel_handler::LogEvent& m) {
            lines.push_back(m.text);
        };
        const OperationResult r =
            mode == Mode::local
                ? ExcelHandler::insert_local_images(u8(in),
                                                    {.image_dir = u8(pics_), .insert_col = 1, .seq_col = 0,
                                                     .width = 100, .height = 80, .save_path = u8(out),
                                                     .options = options},
                                                    progress)
                : ExcelHandler::insert_link_images(u8(in),
                                                   {.url_col = 2, .insert_col = 1, .width = 100, .height = 80,
                                                    .save_path = u8(out), .jobs = std::nullopt, .retries = 0,
                                                    .options = options},
                                                   progress);
        EXPECT_EQ(r.fail, 0);
        for (const excel_handler::LogEvent& m : r.messages) lines.push_back(m.text);
        return lines;
    }

    // What both modes log for the three pictures of insert.xlsx saved to `out`; `notes` ends the
    // success line of each row.
    std::vector<std::string> log_of(Mode mode, const fs::path& out, std::vector<std::string> notes = {"", "", ""}) const {
        const char* files[] = {"1.jpg", "2.png", "3.jpg"};
        std::vector<std::string> lines;
        for (int r = 2; r <= 4; ++r) {
            lines.push_back(mode == Mode::local ? "插入: [商品] 行" + std::to_string(r) + " - " + files[r - 2]
                                                : "下载并插入: [商品] 行" + std::to_string(r) + " - " +
                                                      server_.url(std::string("/") + files[r - 2]) + "...");
        }
        lines.push_back("保存Excel文件...");
        for (int r = 2; r <= 4; ++r) {
            const std::string row = std::to_string(r);
            lines.push_back(mode == Mode::local
                                ? "[成功] 商品 行" + row + ": 原图 " + files[r - 2] + " 已插入，显示尺寸 100x80" + notes[r - 2]
                                : "[成功] 商品 行" + row + ": 原图已插入到 B" + row + "，显示尺寸 100x80" + notes[r - 2]);
        }
        lines.push_back("[完成] 文件已保存: " + u8(out));
        return lines;
    }

    testsupport::TempDir work_;
    fs::path pics_ = work_ / "pics";
    testsupport::HttpServer server_;
};

// One picture as placed: its anchor start (cell B{row} and the centring offsets), its display
// extent, and the picture stored.
struct Shown {
    int row;
    long long col_off, row_off, cx, cy;
    std::string stored;
};

// What each placement makes of the pictures: the anchors of the floating ones; for a picture
// that moves and sizes with its cells, `to` where its box ends — inside its own cell, since every
// box fits; in-cell pictures at their cells.
std::vector<std::string> expected_pictures(Placement placement, const std::vector<Shown>& shown) {
    std::vector<std::string> out;
    for (const Shown& s : shown) {
        const std::string cell = "B" + std::to_string(s.row);
        const std::string from = cell + "+" + std::to_string(s.col_off) + "," + std::to_string(s.row_off);
        switch (placement) {
            case Placement::over_cell:
                out.push_back("oneCell " + from + " " + std::to_string(s.cx) + "x" + std::to_string(s.cy) + " " + s.stored);
                break;
            case Placement::move_and_size:
                out.push_back("twoCell " + from + " to " + cell + "+" + std::to_string(s.col_off + s.cx) + "," +
                              std::to_string(s.row_off + s.cy) + " " + s.stored);
                break;
            case Placement::in_cell:
            case Placement::wps_in_cell: out.push_back("cell " + cell + " " + s.stored); break;
            case Placement::note: break;  // in the cell's note, not in the drawing
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Every placement through both modes, with the insertion options off and on: the log, the width
// of column B and the heights of the rows are those of a picture over the cell; the pictures are
// tied to their cells as the placement says, stored as the options say; the cells of in-cell
// pictures hold the error value or formula that points to them; and embedded picture export
// writes each picture under the name of its cell.
TEST_F(Placements, EachPlacementInBothModesWithAndWithoutTheOptions) {
    const struct {
        const char* name;
        InsertOptions options;
        std::vector<Shown> shown;
        std::vector<std::string> extents;  // of the WPS cell images
    } option_cases[] = {
        // The full-size pictures as PNG.
        {"plain",
         {},
         {{2, 66675, 31750, 952500, 762000, "PNG 400x300"},
          {3, 66675, 31750, 952500, 762000, "PNG 300x400"},
          {4, 66675, 31750, 952500, 762000, "PNG 50x40"}},
         {"952500x762000", "952500x762000", "952500x762000"}},
        // Compressed: at most twice the box, never up, a JPEG as JPEG; fitted: 100 x 75, 60 x 80,
        // 100 x 80, centred.
        {"both",
         {.compress = true, .keep_aspect = true},
         {{2, 66675, 55562, 952500, 714375, "JPEG 200x150"},
          {3, 257175, 31750, 571500, 762000, "PNG 120x160"},
          {4, 66675, 31750, 952500, 762000, "JPEG 50x40"}},
         {"952500x714375", "571500x762000", "952500x762000"}},
    };
    for (const Mode mode : {Mode::local, Mode::link}) {
        const fs::path in = book(mode, mode == Mode::local ? "local" : "link");
        for (const auto& oc : option_cases) {
            for (const Placement placement : kPlacements) {
                const std::string tag = std::string(mode == Mode::local ? "local " : "link ") + oc.name + " " +
                                        name_of(placement);
                SCOPED_TRACE(tag);
                const fs::path out = work_ / (tag + ".xlsx");
                InsertOptions options = oc.options;
                options.placement = placement;
                EXPECT_EQ(insert(mode, in, out, options), log_of(mode, out));

                const auto wb = xlsx::Workbook::load(u8(out));
                const xlsx::Worksheet& ws = *wb->worksheets().front();
                EXPECT_EQ(ws.column_width("B"), 16.285714285714285);
                for (int row = 2; row <= 4; ++row) EXPECT_EQ(ws.row_height(row), 65.0) << row;
                EXPECT_EQ(ws.row_height(1), std::nullopt);

                const std::vector<Shown>& shown = oc.shown;
                EXPECT_EQ(pictures_of(ws), expected_pictures(placement, shown));

                const std::vector<std::string> cells = column_texts(ws, 1, 4);
                for (int row = 2; row <= 4; ++row) {
                    const std::string& text = cells[std::size_t(row - 1)];
                    switch (placement) {
                        case Placement::over_cell:
                        case Placement::move_and_size:
                        case Placement::note: EXPECT_EQ(text, "") << row; break;
                        case Placement::in_cell: EXPECT_EQ(text, "#VALUE!") << row; break;
                        case Placement::wps_in_cell:
                            EXPECT_EQ(text.rfind("=_xlfn.DISPIMG(\"ID_", 0), 0u) << text;
                            EXPECT_EQ(text.size(), std::string("=_xlfn.DISPIMG(\"ID_\",1)").size() + 32) << text;
                            break;
                    }
                }
                if (placement == Placement::wps_in_cell) {
                    EXPECT_EQ(cell_image_extents(out), oc.extents);
                }
                EXPECT_EQ(package_shape(out), shape_of(placement, 3));

                // openpyxl sees the floating pictures where ours are and the cells as ours reads
                // them; LibreOffice keeps the floating pictures at their cells on its re-save.
                // Both open every placement's workbook.
                testsupport::WorkbookReaders readers;
                testsupport::SheetExpectation& openpyxl = readers.openpyxl.sheet("商品");
                testsupport::SheetExpectation& libreoffice = readers.libreoffice.sheet("商品");
                openpyxl.has("col B 16.285714285714285");
                for (const Shown& s : shown) {
                    const std::string row = std::to_string(s.row), row0 = std::to_string(s.row - 1);
                    const std::string stored = s.stored + (s.row == 3 ? " RGBA" : " RGB");  // 2.png has alpha
                    openpyxl.has("row " + row + " 65.0");
                    if (placement == Placement::over_cell) {
                        openpyxl.has("image oneCell 1 " + std::to_string(s.col_off) + " " + row0 + " " +
                                     std::to_string(s.row_off) + " ext " + std::to_string(s.cx) + " " +
                                     std::to_string(s.cy) + " " + stored);
                    } else if (placement == Placement::move_and_size) {
                        openpyxl.has("image twoCell 1 " + std::to_string(s.col_off) + " " + row0 + " " +
                                     std::to_string(s.row_off) + " to 1 " + std::to_string(s.col_off + s.cx) + " " +
                                     row0 + " " + std::to_string(s.row_off + s.cy) + " " + stored);
                    }
                    if (placement == Placement::over_cell || placement == Placement::move_and_size) {
                        libreoffice.has("picture B" + row + " " + s.stored);
                    }
                    if (const std::string& text = cells[std::size_t(s.row - 1)]; !text.empty()) {
                        openpyxl.has("cell B" + row + " " + text);
                    }
                }
                openpyxl.only("image");
                if (placement == Placement::over_cell || placement == Placement::move_and_size) {
                    libreoffice.count("picture", 3);
                }
                testsupport::keep_for_second_readers(out, readers);

                // Named after their cells (the sequence column holds the row's number as well).
                const fs::path exported = work_ / (tag + " export");
                const std::string sizes[] = {shown[0].stored.substr(shown[0].stored.find(' ') + 1),
                                             shown[1].stored.substr(shown[1].stored.find(' ') + 1),
                                             shown[2].stored.substr(shown[2].stored.find(' ') + 1)};
                EXPECT_EQ(export_column(out, 1, exported,
                                        {{"img_B2.png", sizes[0]}, {"img_B3.png", sizes[1]}, {"img_B4.png", sizes[2]}}),
                          (std::vector<std::string>{"[成功] 商品: img_B2.png", "[成功] 商品: img_B3.png",
                                                    "[成功] 商品: img_B4.png"}));
            }
        }
    }
}

// A target cell that holds a value or a formula keeps it: an in-cell picture floats over it
// instead, as over the cell, and its success line says so. A cell inside a merged range takes
// the picture in the range's top-left cell. The anchored placements ignore what the cells hold.
TEST_F(Placements, OccupiedAndMergedCells) {
    const std::string sheet = "xl/worksheets/sheet1.xml";
    // B3 a text ("名称"), B4 a formula; B1:B2 merged, B1 empty.
    const std::map<std::string, Edit> edits = {
        {sheet, [](std::string text) {
             text = placementtest::replaced(std::move(text), "<c r=\"C3\"", "<c r=\"B3\" t=\"s\"><v>1</v></c><c r=\"C3\"");
             text = placementtest::replaced(std::move(text), "<c r=\"C4\"", "<c r=\"B4\"><f>1+1</f><v>2</v></c><c r=\"C4\"");
             return std::optional<std::string>(
                 placementtest::replaced(std::move(text), "</sheetData>", "</sheetData><mergeCells count=\"1\"><mergeCell "
                                                                          "ref=\"B1:B2\"/></mergeCells>"));
         }}};
    for (const Mode mode : {Mode::local, Mode::link}) {
        const std::string m = mode == Mode::local ? "local" : "link";
        const fs::path in = book(mode, m + "_occupied", edits);
        for (const Placement placement : kPlacements) {
            const std::string tag = m + " " + name_of(placement);
            SCOPED_TRACE(tag);
            const fs::path out = work_ / (tag + " occupied.xlsx");
            const bool in_cell = placement == Placement::in_cell || placement == Placement::wps_in_cell;
            const std::vector<std::string> notes = in_cell ? std::vector<std::string>{"", kOccupied, kOccupied}
                                                           : std::vector<std::string>{"", "", ""};
            EXPECT_EQ(insert(mode, in, out, {.placement = placement}), log_of(mode, out, notes));

            const auto wb = xlsx::Workbook::load(u8(out));
            const xlsx::Worksheet& ws = *wb->worksheets().front();
            const std::vector<std::string> cells = column_texts(ws, 1, 4);
            EXPECT_EQ(cells[2], "名称");
            EXPECT_EQ(cells[3], "=1+1");
            // Rows 3 and 4 float over their cells, centred, whatever the placement asked for.
            std::vector<std::string> expected;
            const std::string over3 = "oneCell B3+66675,31750 952500x762000 PNG 300x400";
            const std::string over4 = "oneCell B4+66675,31750 952500x762000 PNG 50x40";
            switch (placement) {
                case Placement::over_cell:
                    expected = {"oneCell B2+66675,31750 952500x762000 PNG 400x300", over3, over4};
                    break;
                case Placement::move_and_size:
                    expected = {"twoCell B2+66675,31750 to B2+1019175,793750 PNG 400x300",
                                "twoCell B3+66675,31750 to B3+1019175,793750 PNG 300x400",
                                "twoCell B4+66675,31750 to B4+1019175,793750 PNG 50x40"};
                    break;
                case Placement::in_cell:
                case Placement::wps_in_cell: expected = {"cell B1 PNG 400x300", over3, over4}; break;
                case Placement::note: break;
            }
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(pictures_of(ws), expected);
            // The row of the picture is raised, not the row of the merged range's top-left cell.
            EXPECT_EQ(ws.row_height(1), std::nullopt);
            EXPECT_EQ(ws.row_height(2), 65.0);
        }
    }
}

// A workbook damaged in its in-cell parts is refused by the in-cell placements of both modes
// before any picture is fetched: one error with the user's message, no output, the input as it
// was. Placements over the cell are not held up by it.
TEST_F(Placements, DamagedInCellPartsRefuseTheWorkbook) {
    const struct {
        Placement placement;
        fs::path source;
        std::map<std::string, Edit> edits;
        std::string detail;
    } cases[] = {
        {Placement::in_cell,
         xlsxtest::corpus("excel-embed_image01.xlsx"),
         {{"xl/metadata.xml", replace("<rc t=\"1\" v=\"0\"/>", "<rc t=\"1\" v=\"7\"/>")}},
         "xl/metadata.xml: value metadata 1 names rich value block '7', which is not there"},
        {Placement::in_cell,
         xlsxtest::corpus("excel-embed_image06.xlsx"),
         {{"xl/richData/rdrichvaluestructure.xml", remove()}},
         "xl/richData/rdrichvaluestructure.xml: the part is missing (the workbook's relationship rId7 names it)"},
        {Placement::wps_in_cell,
         xlsxtest::fixture("hand_wps_cellimages.xlsx"),
         {{"xl/cellimages.xml", remove()}},
         "xl/cellimages.xml: the part is missing (the workbook's relationship rIdW names it)"},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        // Links in column C of the sheet's rows 7 and 8 (no sheet here has cells there), the
        // sequence numbers beside them in F.
        const std::string rows = "<row r=\"7\"><c r=\"C7\" t=\"inlineStr\"><is><t>" + server_.url("/1.jpg") +
                                 "</t></is></c><c r=\"F7\"><v>1</v></c></row><row r=\"8\"><c r=\"C8\" "
                                 "t=\"inlineStr\"><is><t>" + server_.url("/2.png") +
                                 "</t></is></c><c r=\"F8\"><v>2</v></c></row></sheetData>";
        std::map<std::string, Edit> edits = c.edits;
        edits.emplace("xl/worksheets/sheet1.xml", replace("</sheetData>", rows));
        const fs::path in = rewrite(c.source, work_ / ("damaged" + std::to_string(k++) + ".xlsx"), edits);
        const std::string before = testsupport::read_file(in);
        const std::string message =
            "工作簿中单元格图片的数据已损坏，无法嵌入单元格，文件未作修改 (damaged workbook: " + c.detail + ")";
        for (const Mode mode : {Mode::local, Mode::link}) {
            const fs::path out = work_ / "refused.xlsx";
            const InsertOptions options{.placement = c.placement};
            try {
                if (mode == Mode::local) {
                    ExcelHandler::insert_local_images(u8(in),
                                                      {.image_dir = u8(pics_), .insert_col = 1, .seq_col = 5,
                                                       .save_path = u8(out), .options = options},
                                                      nullptr);
                } else {
                    ExcelHandler::insert_link_images(
                        u8(in),
                        {.url_col = 2, .insert_col = 1, .save_path = u8(out), .jobs = std::nullopt, .retries = 0,
                         .options = options},
                        nullptr);
                }
                ADD_FAILURE() << "not refused";
            } catch (const OperationError& e) {
                EXPECT_EQ(std::string(e.what()), message);
            }
            EXPECT_FALSE(fs::exists(out));
            EXPECT_EQ(testsupport::read_file(in), before);
            EXPECT_EQ(server_.request_count("/1.jpg") + server_.request_count("/2.png"), 0u);
        }
        // Over the cell, and moving with it, the same workbook takes its pictures.
        for (const Placement placement : {Placement::over_cell, Placement::move_and_size}) {
            const fs::path out = work_ / ("anchored " + std::string(name_of(placement)) + ".xlsx");
            const OperationResult r = ExcelHandler::insert_local_images(
                u8(in), {.image_dir = u8(pics_), .insert_col = 1, .seq_col = 5, .save_path = u8(out),
                         .options = {.placement = placement}},
                nullptr);
            EXPECT_EQ(r.success, 2);
            EXPECT_TRUE(fs::exists(out));
        }
    }
}

// Appending to workbooks that hold in-cell and floating pictures already, as Excel writes them
// (the corpus) and as WPS Office does (the WPS-style fixture): every picture that was there is
// read back at its cell with its bytes, the new ones join them at theirs (a cell holding a
// picture already gets the new one floating over it), and embedded picture export finds old and
// new alike.
TEST_F(Placements, AppendingToWorkbooksWithPictures) {
    const std::string sheet = "xl/worksheets/sheet1.xml";
    // 1.jpg (400 x 300) for sequence number 1, 2.png (300 x 400) for 2, in column F.
    const struct {
        const char* name;
        fs::path source;
        Placement placement;
        int insert_col;
        std::map<std::string, Edit> edits;
        std::vector<std::string> added;    // the new pictures, as read back
        std::vector<std::string> results;  // success lines
        std::vector<std::string> exported;
    } cases[] = {
        {"excel-embed_image01 in-cell",
         xlsxtest::corpus("excel-embed_image01.xlsx"),
         Placement::in_cell,
         0,
         // A1 holds Excel's in-cell picture: number 1 lands on it.
         {{sheet, replace("<row r=\"1\" spans=\"1:1\"><c r=\"A1\" t=\"e\" vm=\"1\"><v>#VALUE!</v></c></row>",
                          "<row r=\"1\" spans=\"1:6\"><c r=\"A1\" t=\"e\" vm=\"1\"><v>#VALUE!</v></c><c r=\"F1\"><v>1</v>"
                          "</c></row><row r=\"3\"><c r=\"F3\"><v>2</v></c></row>")}},
         {"oneCell A1+66675,31750 952500x762000 PNG 400x300", "cell A3 PNG 300x400"},
         {"[成功] Sheet1 行1: 原图 1.jpg 已插入，显示尺寸 100x80" + kOccupied,
          "[成功] Sheet1 行3: 原图 2.png 已插入，显示尺寸 100x80"},
         {"[成功] Sheet1: img_A1_1.png", "[成功] Sheet1: img_A1_2.png", "[成功] Sheet1: img_A3.png"}},
        {"excel-embed_image06 in-cell",
         xlsxtest::corpus("excel-embed_image06.xlsx"),
         Placement::in_cell,
         1,
         {{sheet, replace("</sheetData>", "<row r=\"3\"><c r=\"F3\"><v>1</v></c></row><row r=\"4\"><c r=\"F4\"><v>2</v>"
                                          "</c></row></sheetData>")}},
         {"cell B3 PNG 400x300", "cell B4 PNG 300x400"},
         {"[成功] Sheet1 行3: 原图 1.jpg 已插入，显示尺寸 100x80", "[成功] Sheet1 行4: 原图 2.png 已插入，显示尺寸 100x80"},
         {"[成功] Sheet1: img_B3.png", "[成功] Sheet1: img_B4.png"}},
        {"excel-embed_image06 move-and-size",
         xlsxtest::corpus("excel-embed_image06.xlsx"),
         Placement::move_and_size,
         1,
         {{sheet, replace("</sheetData>", "<row r=\"3\"><c r=\"F3\"><v>1</v></c></row><row r=\"4\"><c r=\"F4\"><v>2</v>"
                                          "</c></row></sheetData>")}},
         {"twoCell B3+66675,31750 to B3+1019175,793750 PNG 400x300",
          "twoCell B4+66675,31750 to B4+1019175,793750 PNG 300x400"},
         {"[成功] Sheet1 行3: 原图 1.jpg 已插入，显示尺寸 100x80", "[成功] Sheet1 行4: 原图 2.png 已插入，显示尺寸 100x80"},
         {"[成功] Sheet1: img_B3.png", "[成功] Sheet1: img_B4.png"}},
        {"excel-embed_image08 in-cell",
         xlsxtest::corpus("excel-embed_image08.xlsx"),
         Placement::in_cell,
         1,
         {{sheet, replace("</sheetData>", "<row r=\"2\"><c r=\"F2\"><v>2</v></c></row></sheetData>")}},
         {"cell B2 PNG 300x400"},
         {"[成功] Sheet1 行2: 原图 2.png 已插入，显示尺寸 100x80"},
         {"[成功] Sheet1: img_B2.png"}},
        {"excel-drawing-in-cell in-cell",
         xlsxtest::corpus("excel-drawing-in-cell.xlsx"),
         Placement::in_cell,
         1,
         // B2 and D2 share one in-cell picture: number 1 lands on B2.
         {{sheet, [](std::string text) {
               text = placementtest::replaced(std::move(text), "<c r=\"D2\" t=\"e\" vm=\"1\"><v>#VALUE!</v></c>",
                                              "<c r=\"D2\" t=\"e\" vm=\"1\"><v>#VALUE!</v></c><c r=\"F2\"><v>1</v></c>");
               return std::optional<std::string>(
                   placementtest::replaced(std::move(text), "<c r=\"C3\" s=\"1\"/>", "<c r=\"C3\" s=\"1\"/><c r=\"F3\"><v>2</v></c>"));
           }}},
         {"cell B3 PNG 300x400", "oneCell B2+66675,31750 952500x762000 PNG 400x300"},
         {"[成功] Sheet1 行2: 原图 1.jpg 已插入，显示尺寸 100x80" + kOccupied,
          "[成功] Sheet1 行3: 原图 2.png 已插入，显示尺寸 100x80", "[提示] Sheet2: F列中未找到与图片序号匹配的值"},
         {"[成功] Sheet1: img_B2_1.png", "[成功] Sheet1: img_B2_2.png", "[成功] Sheet1: img_B3.png",
          "[警告] Sheet2: B列中未找到图片"}},
        {"WPS wps-in-cell",
         xlsxtest::fixture("hand_wps_cellimages.xlsx"),
         Placement::wps_in_cell,
         1,
         // B2 shows a cell image: number 1 lands on it.
         {{sheet, [](std::string text) {
               text = placementtest::replaced(std::move(text), "</c></row><row r=\"3\">",
                                              "</c><c r=\"F2\"><v>1</v></c></row><row r=\"3\">");
               return std::optional<std::string>(placementtest::replaced(
                   std::move(text), "</sheetData>", "<row r=\"7\"><c r=\"F7\"><v>2</v></c></row></sheetData>"));
           }}},
         {"cell B7 PNG 300x400", "oneCell B2+66675,31750 952500x762000 PNG 400x300"},
         {"[成功] WPS 行2: 原图 1.jpg 已插入，显示尺寸 100x80" + kOccupied,
          "[成功] WPS 行7: 原图 2.png 已插入，显示尺寸 100x80"},
         {"[成功] WPS: img_B2_1.png", "[成功] WPS: img_B2_2.png", "[成功] WPS: img_B6.png",
          "[成功] WPS: img_B7.png"}},
        {"WPS in-cell",
         xlsxtest::fixture("hand_wps_cellimages.xlsx"),
         Placement::in_cell,
         1,
         {{sheet, replace("</sheetData>", "<row r=\"7\"><c r=\"F7\"><v>2</v></c></row></sheetData>")}},
         {"cell B7 PNG 300x400"},
         {"[成功] WPS 行7: 原图 2.png 已插入，显示尺寸 100x80"},
         {"[成功] WPS: img_B2.png", "[成功] WPS: img_B6.png", "[成功] WPS: img_B7.png"}},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path in = rewrite(c.source, work_ / ("append" + std::to_string(k) + ".xlsx"), c.edits);
        const fs::path out = work_ / ("appended" + std::to_string(k++) + ".xlsx");
        const OperationResult r = ExcelHandler::insert_local_images(
            u8(in), {.image_dir = u8(pics_), .insert_col = c.insert_col, .seq_col = 5, .save_path = u8(out),
                     .options = {.placement = c.placement}},
            nullptr);
        std::vector<excel_handler::LogEvent> results(c.results.begin(), c.results.end());
        results.push_back("[完成] 文件已保存: " + u8(out));
        EXPECT_EQ(r.messages, results);

        // What was there, then what was added: every sheet of the workbook.
        const auto before = xlsx::Workbook::load(u8(in));
        const auto after = xlsx::Workbook::load(u8(out));
        ASSERT_EQ(before->worksheets().size(), after->worksheets().size());
        for (std::size_t s = 0; s < before->worksheets().size(); ++s) {
            const xlsx::Worksheet& old_ws = *before->worksheets()[s];
            const xlsx::Worksheet& new_ws = *after->worksheets()[s];
            std::vector<std::string> expected = pictures_of(old_ws);
            if (s == 0) expected.insert(expected.end(), c.added.begin(), c.added.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(pictures_of(new_ws), expected) << old_ws.title();
            // Old pictures keep their bytes.
            std::multiset<std::string> old_bytes, new_bytes;
            for (const auto& p : old_ws.pictures()) old_bytes.insert(std::string(p.data()));
            for (const auto& p : new_ws.pictures()) new_bytes.insert(std::string(p.data()));
            for (const auto& b : old_bytes) EXPECT_GE(new_bytes.count(b), old_bytes.count(b));
        }
        EXPECT_EQ(export_column(out, c.insert_col, work_ / (std::string(c.name) + " export")), c.exported);
    }
}

// Without a placement asked for, both modes write the pictures over the cells: entry for entry and
// byte for byte the workbook that over_cell gives (the two saves may be seconds apart, so the times
// of the new entries may differ), with nothing of the other placements in it.
TEST_F(Placements, TheDefaultIsOverTheCellByteForByte) {
    EXPECT_EQ(InsertOptions{}.placement, Placement::over_cell);
    for (const Mode mode : {Mode::local, Mode::link}) {
        const std::string m = mode == Mode::local ? "local" : "link";
        SCOPED_TRACE(m);
        const fs::path in = book(mode, m + "_default");
        const fs::path by_default = work_ / (m + " default.xlsx"), over = work_ / (m + " over-cell.xlsx");
        insert(mode, in, by_default, {.compress = true});
        insert(mode, in, over, {.compress = true, .placement = Placement::over_cell});
        EXPECT_EQ(testsupport::zip_entries(by_default), testsupport::zip_entries(over));
        EXPECT_EQ(package_shape(by_default), shape_of(Placement::over_cell, 3));
    }
}

// ---- 显示在批注中 ------------------------------------------------------------------------------

// The parts of Excel's note (excel-comment01.xlsx: "Some text" by John) for cell `ref` of
// insert.xlsx's sheet, with the edits that tie them to the sheet.
std::pair<std::map<std::string, Edit>, std::vector<std::pair<std::string, std::string>>> excel_note_at(
    const std::string& ref, int row0, int col0) {
    const fs::path excel = xlsxtest::corpus("excel-comment01.xlsx");
    std::string vml = xlsxtest::entry_text(excel, "xl/drawings/vmlDrawing1.vml");
    vml = placementtest::replaced(vml, "<x:Row>1</x:Row>", "<x:Row>" + std::to_string(row0) + "</x:Row>");
    vml = placementtest::replaced(vml, "<x:Column>1</x:Column>", "<x:Column>" + std::to_string(col0) + "</x:Column>");
    const std::string comments =
        placementtest::replaced(xlsxtest::entry_text(excel, "xl/comments1.xml"), "ref=\"B2\"", "ref=\"" + ref + "\"");
    std::map<std::string, Edit> edits = {
        {"[Content_Types].xml",
         replace("</Types>", "<Default Extension=\"vml\" ContentType=\"application/vnd.openxmlformats-officedocument."
                             "vmlDrawing\"/><Override PartName=\"/xl/comments1.xml\" ContentType=\"application/vnd."
                             "openxmlformats-officedocument.spreadsheetml.comments+xml\"/></Types>")}};
    return {edits,
            {{"xl/worksheets/_rels/sheet1.xml.rels", xlsxtest::entry_text(excel, "xl/worksheets/_rels/sheet1.xml.rels")},
             {"xl/comments1.xml", comments},
             {"xl/drawings/vmlDrawing1.vml", vml}}};
}

// 显示在批注中 through both modes, with the options off and on: the log of any placement; each
// picture the fill of a new note of its cell, its box at the display size (fitted with 保持比例),
// the picture stored as the options say; the column and the rows as they were, the cells empty as
// they were, no picture in the sheet's drawing; the comments part, the VML drawing and their
// relationships and content types as the workbook layer writes Excel's.
TEST_F(Placements, NoteInBothModesWithAndWithoutTheOptions) {
    const struct {
        const char* name;
        InsertOptions options;
        std::vector<std::pair<std::string, std::string>> boxes;  // display size, stored picture
    } option_cases[] = {
        {"plain", {.placement = Placement::note}, {{"100x80", "PNG 400x300"}, {"100x80", "PNG 300x400"}, {"100x80", "PNG 50x40"}}},
        {"both",
         {.compress = true, .keep_aspect = true, .placement = Placement::note},
         {{"100x75", "JPEG 200x150"}, {"60x80", "PNG 120x160"}, {"100x80", "JPEG 50x40"}}},
    };
    for (const Mode mode : {Mode::local, Mode::link}) {
        const fs::path in = book(mode, mode == Mode::local ? "local" : "link");
        for (const auto& oc : option_cases) {
            const std::string tag = std::string(mode == Mode::local ? "local " : "link ") + oc.name + " note";
            SCOPED_TRACE(tag);
            const fs::path out = work_ / (tag + ".xlsx");
            EXPECT_EQ(insert(mode, in, out, oc.options), log_of(mode, out));

            const auto wb = xlsx::Workbook::load(u8(out));
            const xlsx::Worksheet& ws = *wb->worksheets().front();
            EXPECT_EQ(ws.column_width("B"), std::nullopt);
            for (int row = 1; row <= 4; ++row) EXPECT_EQ(ws.row_height(row), std::nullopt) << row;
            EXPECT_TRUE(ws.pictures().empty());
            EXPECT_EQ(column_texts(ws, 1, 4), (std::vector<std::string>{"", "", "", ""}));
            EXPECT_EQ(column_texts(ws, 2, 4)[1], mode == Mode::local ? "商品1" : server_.url("/1.jpg"));
            ASSERT_EQ(ws.notes().size(), 3u);
            testsupport::WorkbookReaders readers;
            testsupport::SheetExpectation& openpyxl = readers.openpyxl.sheet("商品");
            for (int i = 0; i < 3; ++i) {
                const xlsx::Note& n = ws.notes()[std::size_t(i)];
                const std::string ref = "B" + std::to_string(i + 2);
                EXPECT_EQ(n.ref, ref);
                EXPECT_EQ(n.text, "");
                EXPECT_EQ(n.author, "Tabrova");
                const auto& [size, stored] = oc.boxes[std::size_t(i)];
                const int w = std::stoi(size), h = std::stoi(size.substr(size.find('x') + 1));
                EXPECT_EQ(n.box_width_pt, w * 0.75) << ref;
                EXPECT_EQ(n.box_height_pt, h * 0.75) << ref;
                const std::string media = wb->read_entry(n.fill_part).value_or("");
                const QImage image = picture::decode(media);
                const bool jpeg = media.size() > 2 && media[0] == '\xFF' && media[1] == '\xD8';
                EXPECT_EQ(std::string(jpeg ? "JPEG " : "PNG ") + std::to_string(image.width()) + "x" +
                              std::to_string(image.height()),
                          stored)
                    << ref;
                placementtest::expect_picture_note(out, "xl/worksheets/sheet1.xml", ref, media, w, h);
                openpyxl.has("note " + ref + " ");
            }
            openpyxl.only("note").only("image").only("row").only("col");
            readers.libreoffice.sheet("商品").count("note", 3).count("picture", 0);
            testsupport::keep_for_second_readers(out, readers);
        }
    }
}

// 显示在批注中 over cells as they are: a cell's value or formula stays; a cell with a note of its
// own (Excel's) keeps its text and author and gets the picture as the fill; the rows of a merged
// range share its top-left cell's note, which holds the first picture, the next one floating over
// its own cell with the line saying so.
TEST_F(Placements, NoteKeepsValuesAndTheCellsOwnNotes) {
    // B2 a text ("名称"), B2:B3 merged, B4 a formula with Excel's note.
    auto [edits, added] = excel_note_at("B4", 3, 1);
    edits.emplace("xl/worksheets/sheet1.xml", [](std::string text) {
        text = placementtest::replaced(std::move(text), "<c r=\"C2\"", "<c r=\"B2\" t=\"s\"><v>1</v></c><c r=\"C2\"");
        text = placementtest::replaced(std::move(text), "<c r=\"C4\"", "<c r=\"B4\"><f>1+1</f><v>2</v></c><c r=\"C4\"");
        text = placementtest::replaced(std::move(text), "</sheetData>",
                                       "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"B2:B3\"/></mergeCells>");
        return std::optional<std::string>(
            placementtest::replaced(std::move(text), "</worksheet>", "<legacyDrawing r:id=\"rId1\"/></worksheet>"));
    });
    for (const Mode mode : {Mode::local, Mode::link}) {
        const std::string m = mode == Mode::local ? "local" : "link";
        SCOPED_TRACE(m);
        std::map<std::string, Edit> all = edits;
        if (mode == Mode::link) {
            all.emplace("xl/sharedStrings.xml", [this](std::string text) {
                for (const char* n : {"1.jpg", "2.png", "3.jpg"}) {
                    text = placementtest::replaced(std::move(text), std::string("商品") + n[0], server_.url(std::string("/") + n));
                }
                return std::optional<std::string>(std::move(text));
            });
        }
        const fs::path in = rewrite(fixture("insert.xlsx"), work_ / (m + "_notes_in.xlsx"), all, added);
        const fs::path out = work_ / (m + " notes.xlsx");
        EXPECT_EQ(insert(mode, in, out, {.placement = Placement::note}),
                  log_of(mode, out, {"", "（批注中已有图片，已浮于单元格上方）", ""}));

        const auto wb = xlsx::Workbook::load(u8(out));
        const xlsx::Worksheet& ws = *wb->worksheets().front();
        const std::vector<std::string> cells = column_texts(ws, 1, 4);
        EXPECT_EQ(cells[1], "名称");
        EXPECT_EQ(cells[3], "=1+1");
        ASSERT_EQ(ws.notes().size(), 2u);
        EXPECT_EQ(ws.notes()[0].ref, "B4");
        EXPECT_EQ(ws.notes()[0].text, "Some text");
        EXPECT_EQ(ws.notes()[0].author, "John");
        EXPECT_EQ(ws.notes()[1].ref, "B2");
        EXPECT_EQ(ws.notes()[1].text, "");
        EXPECT_EQ(ws.notes()[1].author, "Tabrova");
        EXPECT_EQ(picture::decode(wb->read_entry(ws.notes()[1].fill_part).value_or("")).size(), QSize(400, 300));
        EXPECT_EQ(picture::decode(wb->read_entry(ws.notes()[0].fill_part).value_or("")).size(), QSize(50, 40));
        placementtest::expect_picture_note(out, "xl/worksheets/sheet1.xml", "B2",
                                           wb->read_entry(ws.notes()[1].fill_part).value_or(""), 100, 80);
        placementtest::expect_picture_note(out, "xl/worksheets/sheet1.xml", "B4",
                                           wb->read_entry(ws.notes()[0].fill_part).value_or(""), 100, 80);
        // The second picture of B2:B3 floats over B3, centred in the cell as it is.
        EXPECT_EQ(pictures_of(ws), (std::vector<std::string>{"oneCell B3+0,0 952500x762000 PNG 300x400"}));
        // Excel's comments part keeps what it had, the new author and comment after it; its box
        // keeps its id.
        std::string comments = xlsxtest::entry_text(in, "xl/comments1.xml");
        comments = placementtest::replaced(comments, "</authors>", "<author>Tabrova</author></authors>");
        comments = placementtest::replaced(comments, "</commentList>",
                                           "<comment ref=\"B2\" authorId=\"1\"><text><t></t></text></comment></commentList>");
        EXPECT_EQ(xlsxtest::entry_text(out, "xl/comments1.xml"), comments);
        EXPECT_NE(xlsxtest::entry_text(out, "xl/drawings/vmlDrawing1.vml").find("<v:shape id=\"_x0000_s1025\""),
                  std::string::npos);

        testsupport::WorkbookReaders readers;
        readers.openpyxl.sheet("商品").has("note B4 Some text").has("note B2 ").only("note").has("cell B2 名称").has(
            "cell B4 =1+1");
        readers.libreoffice.sheet("商品").has("note B4 Some text").count("note", 2).count("picture", 1);
        testsupport::keep_for_second_readers(out, readers);
    }
}

// A workbook whose notes cannot be read is refused by 显示在批注中 before any picture is fetched:
// one error with the user's message, no output, the input as it was.
TEST_F(Placements, DamagedNotesRefuseTheWorkbook) {
    auto [edits, added] = excel_note_at("B4", 3, 1);
    edits.emplace("xl/worksheets/sheet1.xml", replace("</worksheet>", "<legacyDrawing r:id=\"rId9\"/></worksheet>"));
    const fs::path in = rewrite(book(Mode::link, "damaged_notes"), work_ / "damaged_notes.xlsx", edits, added);
    const std::string before = testsupport::read_file(in);
    for (const Mode mode : {Mode::local, Mode::link}) {
        const fs::path out = work_ / "refused.xlsx";
        try {
            if (mode == Mode::local) {
                ExcelHandler::insert_local_images(u8(in),
                                                  {.image_dir = u8(pics_), .insert_col = 1, .seq_col = 0,
                                                   .save_path = u8(out), .options = {.placement = Placement::note}},
                                                  nullptr);
            } else {
                ExcelHandler::insert_link_images(u8(in),
                                                 {.url_col = 2, .insert_col = 1, .save_path = u8(out),
                                                  .jobs = std::nullopt, .retries = 0,
                                                  .options = {.placement = Placement::note}},
                                                 nullptr);
            }
            ADD_FAILURE() << "not refused";
        } catch (const OperationError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "工作簿中批注的数据已损坏，无法显示在批注中，文件未作修改 (damaged workbook: "
                      "xl/worksheets/sheet1.xml: the legacyDrawing rId9 has no relationship in "
                      "xl/worksheets/_rels/sheet1.xml.rels)");
        }
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(testsupport::read_file(in), before);
    }
    EXPECT_EQ(server_.request_count("/1.jpg") + server_.request_count("/2.png") + server_.request_count("/3.jpg"), 0u);
}

}  // namespace
