// Several pictures in one cell (ExcelHandler::place_image_in_cell with a request of more than one
// picture): side by side in their order, 6 pixels apart, the group centred in the column that
// ensure_column_width widened for it; each placement read back from the saved workbook with our
// own reader. The in-cell placements and a cell's note hold the first picture and count the others.
#include <gtest/gtest.h>

#include <QColor>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "operations/excel_handler.h"
#include "operations/insertion/inserted_picture.h"
#include "support/picture_files.h"
#include "support/test_support.h"
#include "support/workbook_writer.h"

namespace {

namespace fs = std::filesystem;
using excel_handler::ExcelHandler;
using excel_handler::InsertionRequest;
using excel_handler::Placed;
using excel_handler::PlacedCell;
using excel_handler::Placement;
using testsupport::TempDir;

// placement.xlsx, sheet "none": no column widths or row heights of its own (8.43 characters,
// 15 points).
fs::path placement_book() { return testsupport::fixtures_dir() / "link_modes" / "placement.xlsx"; }

xlsx::Worksheet& sheet_none(xlsx::Workbook& wb) {
    for (xlsx::Worksheet* ws : wb.worksheets()) {
        if (ws->title() == "none") return *ws;
    }
    throw std::runtime_error("placement.xlsx has no sheet \"none\"");
}

// Pictures of distinct colours, so that the order read back shows the order placed.
const QColor kColours[] = {QColor(200, 30, 30), QColor(30, 200, 30), QColor(30, 30, 200)};

std::vector<std::string> picture_bytes(const std::vector<std::pair<int, int>>& sizes) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        out.push_back(testsupport::picture_bytes(sizes[i].first, sizes[i].second, kColours[i % 3]));
    }
    return out;
}

InsertionRequest request_of(const std::vector<std::string>& pictures, int col, int row, int width, int height,
                            excel_handler::InsertOptions options = {}) {
    InsertionRequest request{{col, row}, {width, height}, options, {}};
    for (const std::string& bytes : pictures) {
        request.pictures.push_back(xlsx::NewPicture::from_bytes(std::make_shared<const std::string>(bytes)));
    }
    return request;
}

// The saved copy of `wb`, loaded again.
std::unique_ptr<xlsx::Workbook> saved_and_loaded(xlsx::Workbook& wb, const TempDir& dir, const std::string& name) {
    const std::string path = xlsx::path_to_utf8(dir / name);
    wb.save(path);
    return xlsx::Workbook::load(path);
}

// ---- the group arithmetic --------------------------------------------------------------------

struct GroupCase {
    const char* what;
    int count;
    int width, height;
    std::optional<double> own_width;  // the column's width before, absent: none of its own
    double column_width;              // after ensure_column_width
    std::vector<std::int64_t> col_offs;
    std::int64_t row_off;
};

// Widths: W = n x width + (n - 1) x 6 pixels, widened to W / 7 + 2 characters (never beyond 255);
// the group is centred, so each widened cell leaves 7 pixels (66675 EMU) left of the first
// picture, and each next one starts (width + 6) x 9525 EMU later. The row is raised to 65 points
// (86.67 pixels) for a box 80 high: 31750 EMU above each picture.
const GroupCase kGroupCases[] = {
    {"one picture, as always", 1, 100, 80, std::nullopt, 16.285714285714285, {66675}, 31750},
    {"two pictures", 2, 100, 80, std::nullopt, 31.428571428571427, {66675, 1076325}, 31750},
    {"three pictures", 3, 100, 80, std::nullopt, 46.57142857142857, {66675, 1076325, 2085975}, 31750},
    // A column of its own 60 characters (420 pixels) is wide enough for two: (420 - 206) / 2.
    {"two in a wide column of its own", 2, 100, 80, 60.0, 60.0, {1019175, 2028825}, 31750},
    // 3 x 700 + 12 = 2112 pixels would need 303.7 characters: the column is clamped to 255
    // (1785 pixels), narrower than the group, which then starts at the cell's left edge.
    {"three in a clamped column", 3, 700, 80, std::nullopt, 255.0, {0, 6724650, 13449300}, 31750},
};

TEST(SeveralPictures, GroupWidthsAndOffsets) {
    TempDir dir;
    int k = 0;
    for (const GroupCase& c : kGroupCases) {
        SCOPED_TRACE(c.what);
        auto wb = xlsx::Workbook::load(xlsx::path_to_utf8(placement_book()));
        xlsx::Worksheet& ws = sheet_none(*wb);
        if (c.own_width) ws.set_column_width("B", *c.own_width);
        ExcelHandler::ensure_column_width(ws, 1, c.width, c.count);
        std::vector<std::pair<int, int>> sizes(static_cast<std::size_t>(c.count), {40, 30});
        const PlacedCell placed =
            ExcelHandler::place_image_in_cell(ws, request_of(picture_bytes(sizes), 1, 1, c.width, c.height));
        EXPECT_EQ(placed, (PlacedCell{Placed::as_asked, 0}));

        auto back = saved_and_loaded(*wb, dir, "group" + std::to_string(k++) + ".xlsx");
        const xlsx::Worksheet& bs = sheet_none(*back);
        EXPECT_EQ(bs.column_width("B"), c.column_width);
        EXPECT_EQ(bs.row_height(2), 65.0);
        ASSERT_EQ(bs.pictures().size(), c.col_offs.size());
        for (std::size_t i = 0; i < c.col_offs.size(); ++i) {
            SCOPED_TRACE(i);
            const xlsx::Anchor& a = *bs.pictures()[i].anchor();
            EXPECT_EQ(a.kind, xlsx::Anchor::Kind::OneCell);
            EXPECT_EQ(a.from->col, 1);
            EXPECT_EQ(a.from->row, 1);
            EXPECT_EQ(a.from->col_off, c.col_offs[i]);
            EXPECT_EQ(a.from->row_off, c.row_off);
            EXPECT_EQ(a.cx, std::int64_t{c.width} * 9525);
            EXPECT_EQ(a.cy, std::int64_t{c.height} * 9525);
        }
    }
}

// Keeping proportions, each picture is fitted into its own box (40 x 30 into 100 x 80 is
// 100 x 75, 30 x 40 is 60 x 80) and they stand 6 pixels apart: the group is 166 pixels of the
// 220 the column was widened to for two boxes, so 27 pixels are left of it.
TEST(SeveralPictures, KeepingProportionsEachFitsItsOwnBox) {
    TempDir dir;
    auto wb = xlsx::Workbook::load(xlsx::path_to_utf8(placement_book()));
    xlsx::Worksheet& ws = sheet_none(*wb);
    ExcelHandler::ensure_column_width(ws, 1, 100, 2);
    ExcelHandler::place_image_in_cell(ws, request_of(picture_bytes({{40, 30}, {30, 40}}), 1, 1, 100, 80,
                                                     {.keep_aspect = true}));
    auto back = saved_and_loaded(*wb, dir, "aspect.xlsx");
    const auto& pics = sheet_none(*back).pictures();
    ASSERT_EQ(pics.size(), 2u);
    const xlsx::Anchor& a = *pics[0].anchor();
    const xlsx::Anchor& b = *pics[1].anchor();
    EXPECT_EQ(std::vector<std::int64_t>({a.from->col_off, a.from->row_off, a.cx, a.cy}),
              std::vector<std::int64_t>({257175, 55562, 952500, 714375}));
    EXPECT_EQ(std::vector<std::int64_t>({b.from->col_off, b.from->row_off, b.cx, b.cy}),
              std::vector<std::int64_t>({1266825, 31750, 571500, 762000}));
}

// ---- each placement --------------------------------------------------------------------------

// Three pictures of 100 x 80 into B2 of a column widened for three, by each placement.
struct PlacementRun {
    PlacedCell placed;
    std::vector<std::string> data;  // the pictures read back, in the sheet's order
    std::vector<xlsx::Anchor> anchors;
};

PlacementRun place_three(Placement placement, const TempDir& dir, const fs::path& book = placement_book()) {
    auto wb = xlsx::Workbook::load(xlsx::path_to_utf8(book));
    excel_handler::insertion::prepare_placement(*wb, placement);
    xlsx::Worksheet& ws = sheet_none(*wb);
    ExcelHandler::ensure_column_width(ws, 1, 100, 3);
    PlacementRun run;
    run.placed = ExcelHandler::place_image_in_cell(
        ws, request_of(picture_bytes({{40, 30}, {41, 30}, {42, 30}}), 1, 1, 100, 80, {.placement = placement}));
    auto back = saved_and_loaded(*wb, dir, std::string(excel_handler::PLACEMENT_NAMES[int(placement)]) + ".xlsx");
    for (const xlsx::Picture& p : sheet_none(*back).pictures()) {
        run.data.emplace_back(p.data());
        run.anchors.push_back(*p.anchor());
    }
    return run;
}

// Anchored, all three are placed side by side in their order (the column widened for three is
// 326 pixels: 7 left of the group, each next one 106 pixels on); a two-cell anchor ends where its
// own picture ends: the same cell, its offset plus 100 x 80 pixels (952500 x 762000 EMU) on.
TEST(SeveralPictures, AnchoredSideBySideInTheirOrder) {
    for (const auto& [placement, kind] : {std::pair{Placement::over_cell, xlsx::Anchor::Kind::OneCell},
                                          std::pair{Placement::move_and_size, xlsx::Anchor::Kind::TwoCell}}) {
        SCOPED_TRACE(excel_handler::PLACEMENT_NAMES[int(placement)]);
        TempDir dir;
        const PlacementRun run = place_three(placement, dir);
        EXPECT_EQ(run.placed, (PlacedCell{Placed::as_asked, 0}));
        EXPECT_EQ(run.data, picture_bytes({{40, 30}, {41, 30}, {42, 30}}));
        ASSERT_EQ(run.anchors.size(), 3u);
        const std::int64_t offs[] = {66675, 1076325, 2085975};
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const xlsx::Anchor& a = run.anchors[i];
            EXPECT_EQ(a.kind, kind);
            EXPECT_EQ(std::vector<std::int64_t>({a.from->col, a.from->col_off, a.from->row, a.from->row_off}),
                      std::vector<std::int64_t>({1, offs[i], 1, 31750}));
            if (kind == xlsx::Anchor::Kind::TwoCell) {
                EXPECT_EQ(std::vector<std::int64_t>({a.to->col, a.to->col_off, a.to->row, a.to->row_off}),
                          std::vector<std::int64_t>({1, offs[i] + 952500, 1, 31750 + 762000}));
            } else {
                EXPECT_EQ(std::vector<std::int64_t>({a.cx, a.cy}), std::vector<std::int64_t>({952500, 762000}));
            }
        }
    }
}

// The in-cell placements hold one picture: the first, in the cell; the other two are counted.
TEST(SeveralPictures, InCellHoldsTheFirstAndCountsTheRest) {
    for (const Placement placement : {Placement::in_cell, Placement::wps_in_cell}) {
        SCOPED_TRACE(excel_handler::PLACEMENT_NAMES[int(placement)]);
        TempDir dir;
        const PlacementRun run = place_three(placement, dir);
        EXPECT_EQ(run.placed, (PlacedCell{Placed::as_asked, 2}));
        EXPECT_EQ(run.data, picture_bytes({{40, 30}}));
        ASSERT_EQ(run.anchors.size(), 1u);
        EXPECT_EQ(run.anchors[0].kind, xlsx::Anchor::Kind::CellRef);
        EXPECT_EQ(run.anchors[0].cell_ref, "B2");
    }
}

// A cell that holds a value keeps it: the first picture floats over it, centred alone, and the
// other two are still counted as not placed.
TEST(SeveralPictures, InCellOverAValueFloatsTheFirstOnly) {
    TempDir dir;
    testsupport::WorkbookWriter book;
    book.sheet("none").text("B2", "x");
    book.save(dir / "occupied.xlsx");
    const PlacementRun run = place_three(Placement::in_cell, dir, dir / "occupied.xlsx");
    EXPECT_EQ(run.placed, (PlacedCell{Placed::over_occupied_cell, 2}));
    EXPECT_EQ(run.data, picture_bytes({{40, 30}}));
    ASSERT_EQ(run.anchors.size(), 1u);
    EXPECT_EQ(run.anchors[0].kind, xlsx::Anchor::Kind::OneCell);
    // The column was widened for three (326 pixels): one picture of 100 leaves 113 on its left.
    EXPECT_EQ(run.anchors[0].from->col_off, 1076325);
}

// A cell's note holds one picture, the first of the request; the other two are counted. A later
// request for the same note (another row of a merged range) floats its first picture over its
// own cell instead. The note's placement leaves the row and the column as they were.
TEST(SeveralPictures, NoteHoldsTheFirstAndCountsTheRest) {
    TempDir dir;
    auto wb = xlsx::Workbook::load(xlsx::path_to_utf8(placement_book()));
    excel_handler::insertion::prepare_placement(*wb, Placement::note);
    xlsx::Worksheet& ws = sheet_none(*wb);
    const std::optional<double> width = ws.column_width("B"), height = ws.row_height(2);
    ExcelHandler::ensure_column_width(ws, 1, 100, 3, Placement::note);
    const auto bytes = picture_bytes({{40, 30}, {41, 30}, {42, 30}});
    EXPECT_EQ(ExcelHandler::place_image_in_cell(ws, request_of(bytes, 1, 1, 100, 80, {.placement = Placement::note})),
              (PlacedCell{Placed::as_asked, 2}));
    EXPECT_EQ(ExcelHandler::place_image_in_cell(
                  ws, request_of({bytes[1]}, 1, 1, 100, 80, {.placement = Placement::note})),
              (PlacedCell{Placed::over_cell_with_note, 0}));
    EXPECT_EQ(excel_handler::insertion::placed_note(Placed::over_cell_with_note), "（批注中已有图片，已浮于单元格上方）");
    auto back = saved_and_loaded(*wb, dir, "note.xlsx");
    const xlsx::Worksheet& bs = sheet_none(*back);
    ASSERT_EQ(bs.notes().size(), 1u);
    EXPECT_EQ(bs.notes()[0].ref, "B2");
    EXPECT_EQ(back->read_entry(bs.notes()[0].fill_part), bytes[0]);
    ASSERT_EQ(bs.pictures().size(), 1u);
    EXPECT_EQ(bs.pictures()[0].data(), bytes[1]);
    EXPECT_EQ(bs.pictures()[0].anchor()->kind, xlsx::Anchor::Kind::OneCell);
    EXPECT_EQ(bs.column_width("B"), width);
    EXPECT_EQ(bs.row_height(2), height);
}

// A request without pictures changes nothing: no picture, the row as it was.
TEST(SeveralPictures, NoPicturesNoChange) {
    auto wb = xlsx::Workbook::load(xlsx::path_to_utf8(placement_book()));
    xlsx::Worksheet& ws = sheet_none(*wb);
    const std::optional<double> before = ws.row_height(2);
    EXPECT_EQ(ExcelHandler::place_image_in_cell(ws, request_of({}, 1, 1, 100, 80)), (PlacedCell{Placed::as_asked, 0}));
    EXPECT_TRUE(ws.pictures().empty());
    EXPECT_EQ(ws.row_height(2), before);
}

}  // namespace
