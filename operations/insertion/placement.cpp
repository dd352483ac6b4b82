// Placing a picture in a cell: widen the column, raise the row, anchor the picture centred or
// make it the cell's value.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "operations/insertion/insertion.h"
#include "operations/insertion/inserted_picture.h"

namespace excel_handler {

namespace {

// Size of a column or row that has none of its own, when the sheet declares no default either.
constexpr double DEFAULT_COLUMN_WIDTH = 8.43;  // characters
constexpr double DEFAULT_ROW_HEIGHT = 15.0;    // points
constexpr double COLUMN_MARGIN = 2.0;          // characters
constexpr double ROW_MARGIN = 5.0;             // points
constexpr double EMU_PER_PIXEL = 9525.0;

// A stored size counts only when it is positive; absent, 0 (and anything not a number) mean
// "none of its own".
std::optional<double> positive(std::optional<double> v) {
    if (v && *v > 0.0 && std::isfinite(*v)) return v;
    return std::nullopt;
}

// Width of a column without a width of its own: the sheet's declared default, else 8.43.
double fallback_column_width(const xlsx::Worksheet& sheet) {
    return positive(sheet.default_column_width()).value_or(DEFAULT_COLUMN_WIDTH);
}

// Height of a row without a height of its own: the sheet's declared default, else 15.
double fallback_row_height(const xlsx::Worksheet& sheet) {
    return positive(sheet.default_row_height()).value_or(DEFAULT_ROW_HEIGHT);
}

double current_column_width(const xlsx::Worksheet& sheet, const std::string& letters) {
    return positive(sheet.column_width(letters)).value_or(fallback_column_width(sheet));
}

// Half the free room, in EMU, truncated toward zero; never negative (0 where the picture is
// larger than the cell).
std::int64_t centring_offset(double cell_px, int picture_px) {
    const double emu = (cell_px - picture_px) / 2 * EMU_PER_PIXEL;
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(std::trunc(emu)));
}

// The largest size of the picture's own proportions that fits inside the box, in whole pixels
// (rounded to the nearest, at least 1).
std::pair<int, int> fit_inside(int box_w, int box_h, int picture_w, int picture_h) {
    if (picture_w <= 0 || picture_h <= 0) return {box_w, box_h};
    const double scale = std::min(double(box_w) / picture_w, double(box_h) / picture_h);
    return {std::max(1, int(std::lround(picture_w * scale))), std::max(1, int(std::lround(picture_h * scale)))};
}

xlsx::Placement layer_placement(Placement placement) {
    switch (placement) {
        case Placement::over_cell: return xlsx::Placement::OneCell;
        case Placement::move_and_size: return xlsx::Placement::TwoCell;
        case Placement::in_cell: return xlsx::Placement::ExcelInCell;
        case Placement::wps_in_cell: return xlsx::Placement::WpsInCell;
    }
    return xlsx::Placement::OneCell;
}

bool in_cell(Placement placement) {
    return placement == Placement::in_cell || placement == Placement::wps_in_cell;
}

}  // namespace

std::optional<Placement> placement_of(std::string_view name) {
    for (std::size_t i = 0; i < PLACEMENT_NAMES.size(); ++i) {
        if (PLACEMENT_NAMES[i] == name) return static_cast<Placement>(i);
    }
    return std::nullopt;
}

namespace insertion {

void prepare_placement(xlsx::Workbook& wb, Placement placement) {
    if (!in_cell(placement)) return;
    try {
        wb.prepare_in_cell_pictures(layer_placement(placement));
    } catch (const xlsx::Error& e) {
        if (e.kind() != xlsx::ErrorKind::damaged) throw;
        throw OperationError("工作簿中单元格图片的数据已损坏，无法嵌入单元格，文件未作修改 (" +
                             std::string(e.what()) + ")");
    }
}

std::string_view placed_note(Placed placed) {
    return placed == Placed::over_occupied_cell ? "（单元格非空，已浮于单元格上方）" : "";
}

}  // namespace insertion

void ensure_column_width(xlsx::Worksheet& sheet, int insert_col, int width) {
    const std::string letters = xlsx::column_letters(insert_col + 1);
    // Never beyond Excel's largest width: a wider picture then overlaps the cell's right edge.
    const double needed = std::min(width * PX_TO_CHAR_RATIO + COLUMN_MARGIN, MAX_COLUMN_WIDTH);
    const double current = current_column_width(sheet, letters);
    if (needed > current) sheet.set_column_width(letters, needed);
}

Placed place_image_in_cell(xlsx::Worksheet& sheet,
                           const std::string& picture_path,
                           int insert_col, int row, int width,
                           int height, bool keep_aspect,
                           Placement placement) {
    return place_image_in_cell(sheet, xlsx::NewPicture::from_file(picture_path), insert_col, row, width, height,
                               keep_aspect, placement);
}

Placed place_image_in_cell(xlsx::Worksheet& sheet, xlsx::NewPicture picture, int insert_col, int row, int width,
                           int height, bool keep_aspect, Placement placement) {
    // The row and the column follow the display box; the picture itself may be smaller.
    const auto [shown_w, shown_h] =
        keep_aspect ? fit_inside(width, height, picture.width_px, picture.height_px)
                    : std::pair<int, int>(width, height);
    picture.display_width = shown_w;
    picture.display_height = shown_h;

    // Raise the row so the picture fits with a margin, up to Excel's largest height; never lower
    // it.
    double row_height = positive(sheet.row_height(row)).value_or(fallback_row_height(sheet));
    const double needed_height = std::min(height * PX_TO_PT_RATIO + ROW_MARGIN, MAX_ROW_HEIGHT);
    if (needed_height > row_height) {
        sheet.set_row_height(row, needed_height);
        row_height = needed_height;
    }

    // The column width is read again: it is the one left by ensure_column_width.
    const std::string letters = xlsx::column_letters(insert_col + 1);
    const double cell_width = current_column_width(sheet, letters) / PX_TO_CHAR_RATIO;
    const double cell_height = row_height / PX_TO_PT_RATIO;

    picture.from.col = insert_col;
    picture.from.col_off = centring_offset(cell_width, shown_w);
    picture.from.row = row - 1;
    picture.from.row_off = centring_offset(cell_height, shown_h);
    picture.cx = static_cast<std::int64_t>(shown_w) * 9525;
    picture.cy = static_cast<std::int64_t>(shown_h) * 9525;

    picture.placement = layer_placement(placement);
    if (!in_cell(placement)) {
        sheet.add_picture(std::move(picture));
        return Placed::as_asked;
    }
    // A cell that holds a value keeps it: the picture then floats over the cell, centred as above.
    xlsx::NewPicture over_cell = picture;
    over_cell.placement = xlsx::Placement::OneCell;
    if (sheet.add_picture(std::move(picture)) == xlsx::Worksheet::Added::placed) return Placed::as_asked;
    sheet.add_picture(std::move(over_cell));
    return Placed::over_occupied_cell;
}

}  // namespace excel_handler
