// Cell picture placement: column widening, row raising, centring offsets and extents, read back
// from the saved workbook.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "operations/link/link_test_support.h"
#include "operations/excel_handler.h"
#include "xlsx/xlsx.h"

namespace {

using excel_handler::ExcelHandler;
using testsupport::TempDir;

struct PlacementCase {
    const char* name;
    const char* sheet;  // sheet of placement.xlsx
    int insert_col;
    int width, height;
    std::optional<double> column_width;  // the width set; absent: the column keeps its width
    std::optional<double> row_height;    // the height set; absent: the row keeps its height
    bool keep_aspect = false;
    int shown_width = 0, shown_height = 0;  // with keep_aspect: the fitted size shown
};

// The centring rule: the picture shown `shown` pixels wide (or high) sits in the middle of a cell
// `cell` pixels wide (or high): half the free room, in EMU (9525 a pixel), truncated toward zero,
// never negative. In double precision and in this order: the free room is halved first.
std::int64_t centred_offset(double cell, int shown) {
    const double emu = (cell - shown) / 2 * 9525;
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(std::trunc(emu)));
}
// Cell sizes in pixels: a character of column width is 1/7 of a pixel's inverse (the double
// 0.14285714285714285 characters a pixel), a point of row height 0.75 of a pixel.
double cell_width_px(double characters) { return characters / 0.14285714285714285; }
double cell_height_px(double points) { return points / 0.75; }

// A size the sheet stores counts when positive; otherwise the sheet's default, else 8.43
// characters or 15 points.
double own_or_default(std::optional<double> own, std::optional<double> sheet_default, double fallback) {
    if (own && *own > 0) return *own;
    if (sheet_default && *sheet_default > 0) return *sheet_default;
    return fallback;
}

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

// The picture file at `path` placed in 0-based column `col` of 1-based row `row`, shown in a box
// of width x height pixels.
void place_file(xlsx::Worksheet& ws, const std::string& path, int col, int row, int width, int height,
                bool keep_aspect = false) {
    excel_handler::InsertionRequest request{{col, row - 1}, {width, height}, {.keep_aspect = keep_aspect}, {}};
    request.pictures.push_back(xlsx::NewPicture::from_file(path));
    ExcelHandler::place_image_in_cell(ws, std::move(request));
}

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};

xlsx::Worksheet* sheet_named(xlsx::Workbook& wb, const std::string& title) {
    for (xlsx::Worksheet* ws : wb.worksheets()) {
        if (ws->title() == title) return ws;
    }
    return nullptr;
}

TEST_P(PlacementTest, WidensRaisesAndCentresThePicture) {
    const PlacementCase& c = GetParam();
    TempDir dir;
    const std::string png = linktest::fixture("pictures/alpha.png").string();  // 40 x 30 pixels
    const int row = 2;

    auto wb = xlsx::Workbook::load(linktest::fixture("placement.xlsx").string());
    xlsx::Worksheet* ws = sheet_named(*wb, c.sheet);
    ASSERT_NE(ws, nullptr);
    const std::string letters = xlsx::column_letters(c.insert_col + 1);
    const std::optional<double> width_before = ws->column_width(letters);
    const std::optional<double> height_before = ws->row_height(row);
    // The cell after the rule, and the picture centred in it.
    const double cell_w = cell_width_px(
        c.column_width ? *c.column_width : own_or_default(width_before, ws->default_column_width(), 8.43));
    const double cell_h = cell_height_px(
        c.row_height ? *c.row_height : own_or_default(height_before, ws->default_row_height(), 15.0));
    const int shown_w = c.keep_aspect ? c.shown_width : c.width;
    const int shown_h = c.keep_aspect ? c.shown_height : c.height;

    ExcelHandler::ensure_column_width(*ws, c.insert_col, c.width);
    EXPECT_EQ(ws->column_width(letters), c.column_width ? c.column_width : width_before);
    place_file(*ws, png, c.insert_col, row, c.width, c.height, c.keep_aspect);
    EXPECT_EQ(ws->row_height(row), c.row_height ? c.row_height : height_before);

    const std::string saved = (dir / "placed.xlsx").string();
    wb->save(saved);

    auto back = xlsx::Workbook::load(saved);
    const xlsx::Worksheet* bs = sheet_named(*back, c.sheet);
    ASSERT_NE(bs, nullptr);
    EXPECT_EQ(bs->column_width(letters), c.column_width ? c.column_width : width_before);
    EXPECT_EQ(bs->row_height(row), c.row_height ? c.row_height : height_before);
    ASSERT_EQ(bs->pictures().size(), 1u);
    const xlsx::Picture& pic = bs->pictures().front();
    ASSERT_NE(pic.anchor(), nullptr);
    const xlsx::Anchor& a = *pic.anchor();
    EXPECT_EQ(a.kind, xlsx::Anchor::Kind::OneCell);
    ASSERT_TRUE(a.from.has_value());
    EXPECT_EQ(a.from->col, c.insert_col);
    EXPECT_EQ(a.from->row, row - 1);
    EXPECT_EQ(a.from->col_off, centred_offset(cell_w, shown_w));
    EXPECT_EQ(a.from->row_off, centred_offset(cell_h, shown_h));
    // Shown at the requested size (or, keeping proportions, at the fitted size); the stored
    // picture is the PNG file, every pixel of it.
    EXPECT_EQ(a.cx, std::int64_t{shown_w} * 9525);
    EXPECT_EQ(a.cy, std::int64_t{shown_h} * 9525);
    EXPECT_EQ(std::string(pic.data()), testsupport::read_file(png));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlacementTest,
    ::testing::Values(
        // The worked examples: a column and row without sizes of their own.
        PlacementCase{"widened_100x80", "none", 0, 100, 80, 16.285714285714285, 65.0},
        PlacementCase{"widened_50x50_truncated", "none", 0, 50, 50, 9.142857142857142, 42.5},
        PlacementCase{"unchanged_30x10", "none", 0, 30, 10, std::nullopt, std::nullopt},
        // A column of its own 30 characters is never narrowed: the cell is 210 pixels wide.
        PlacementCase{"own_width_30", "own30", 0, 100, 80, std::nullopt, 65.0},
        // The thresholds: 45/7 + 2 is not more than 8.43, 13 * 0.75 + 5 is not more than 15.
        PlacementCase{"threshold_45x13_unchanged", "none", 0, 45, 13, std::nullopt, std::nullopt},
        PlacementCase{"threshold_46x14_changed", "none", 0, 46, 14, 8.571428571428571, 15.5},
        // Stored sizes of 0 count as no size of their own.
        PlacementCase{"stored_zero_kept", "zero", 0, 30, 10, std::nullopt, std::nullopt},
        PlacementCase{"stored_zero_replaced", "zero", 0, 100, 80, 16.285714285714285, 65.0},
        // Sheet defaults (20 characters, 70 points) stand in for 8.43 and 15.
        PlacementCase{"sheet_defaults_kept", "defaults", 0, 100, 80, std::nullopt, std::nullopt},
        PlacementCase{"sheet_defaults_exceeded", "defaults", 0, 200, 100, 30.57142857142857, 80.0},
        // A column past Z.
        PlacementCase{"column_AA", "none", 26, 100, 80, 16.285714285714285, 65.0},
        // Excel's limits, 255 characters and 409.5 points: 1771 x 539 fit within them, 1772 x 540
        // are clamped (the picture keeps its size, centred in the largest cell), and a picture
        // larger than the largest cell sits at offset 0.
        PlacementCase{"limits_1771x539_fit", "none", 0, 1771, 539, 255.0, 409.25},
        PlacementCase{"limits_1772x540_clamped", "none", 0, 1772, 540, 255.0, 409.5},
        PlacementCase{"limits_2000x2000_larger_than_cell", "none", 0, 2000, 2000, 255.0, 409.5},
        // Keeping proportions: the 40 x 30 picture fitted inside the box and centred; the column
        // and the row follow the box.
        PlacementCase{"keep_aspect_wide_box", "none", 0, 100, 80, 16.285714285714285, 65.0,
                      true, 100, 75},
        PlacementCase{"keep_aspect_tall_box_rounded", "none", 0, 50, 80, 9.142857142857142, 65.0,
                      true, 50, 38},
        PlacementCase{"keep_aspect_2000x2000", "none", 0, 2000, 2000, 255.0, 409.5, true, 2000, 1500}),
    [](const auto& info) { return std::string(info.param.name); });

// The media of a workbook take PNG, JPEG, GIF and BMP files as they are; a WebP or a TIFF file is
// refused (the insertions encode those as PNG first).
TEST(PlacementFailure, AFileInAFormatTheMediaDoNotTakeFailsAndAddsNoPicture) {
    auto wb = xlsx::Workbook::load(linktest::fixture("placement.xlsx").string());
    xlsx::Worksheet* ws = sheet_named(*wb, "none");
    ASSERT_NE(ws, nullptr);
    ExcelHandler::ensure_column_width(*ws, 0, 100);
    for (const char* name : {"pictures/pic.webp", "pictures/pic.tiff"}) {
        const std::string path = linktest::fixture(name).string();
        EXPECT_THROW(place_file(*ws, path, 0, 2, 100, 80), std::exception) << name;
    }
    TempDir dir;
    EXPECT_THROW(place_file(*ws, (dir / "gone.png").string(), 0, 3, 100, 80), std::exception);
    EXPECT_TRUE(ws->pictures().empty());
}

// A JPEG file is stored as it is, as a JPEG part, shown at the requested size.
TEST(PlacementJpeg, AJpegFileIsStoredAsItsOwnBytes) {
    TempDir dir;
    auto wb = xlsx::Workbook::load(linktest::fixture("placement.xlsx").string());
    xlsx::Worksheet* ws = sheet_named(*wb, "none");
    ASSERT_NE(ws, nullptr);
    ExcelHandler::ensure_column_width(*ws, 0, 100);
    const std::string jpeg = linktest::fixture("pictures/photo.jpg").string();
    place_file(*ws, jpeg, 0, 2, 100, 80);
    const std::string saved = (dir / "placed.xlsx").string();
    wb->save(saved);
    auto back = xlsx::Workbook::load(saved);
    const xlsx::Worksheet* bs = sheet_named(*back, "none");
    ASSERT_NE(bs, nullptr);
    ASSERT_EQ(bs->pictures().size(), 1u);
    const xlsx::Picture& pic = bs->pictures().front();
    EXPECT_EQ(std::string(pic.data()), testsupport::read_file(jpeg));
    EXPECT_TRUE(pic.part_name().ends_with(".jpeg")) << pic.part_name();
    ASSERT_NE(pic.anchor(), nullptr);
    EXPECT_EQ(pic.anchor()->cx, 100 * 9525);  // the requested 100 x 80, 9525 EMU a pixel
    EXPECT_EQ(pic.anchor()->cy, 80 * 9525);
}

}  // namespace
