// Placing pictures in a cell: widen the column, raise the row, anchor the pictures side by side,
// the group centred, or make the first the cell's value.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "operations/excel_handler.h"
#include "operations/insertion/inserted_picture.h"

namespace excel_handler {

namespace {

// Size of a column or row that has none of its own, when the sheet declares no default either.
constexpr double DEFAULT_COLUMN_WIDTH = 8.43;  // characters
constexpr double DEFAULT_ROW_HEIGHT = 15.0;    // points
constexpr double COLUMN_MARGIN = 2.0;          // characters
constexpr double ROW_MARGIN = 5.0;             // points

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
    const double emu = (cell_px - picture_px) / 2 * xlsx::EMU_PER_PIXEL;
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
        case Placement::note: return xlsx::Placement::Note;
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
    if (!in_cell(placement) && placement != Placement::note) return;
    try {
        wb.prepare_in_cell_pictures(layer_placement(placement));
    } catch (const xlsx::Error& e) {
        if (e.kind() != xlsx::ErrorKind::damaged) throw;
        if (placement == Placement::note) {
            throw OperationError("工作簿中批注的数据已损坏，无法显示在批注中，文件未作修改 (" + std::string(e.what()) +
                                 ")");
        }
        throw OperationError("工作簿中单元格图片的数据已损坏，无法嵌入单元格，文件未作修改 (" +
                             std::string(e.what()) + ")");
    }
}

std::pair<double, double> cell_size_px(const xlsx::Worksheet& sheet, CellPosition cell) {
    const double row_height = positive(sheet.row_height(row_number(cell.row))).value_or(fallback_row_height(sheet));
    return {current_column_width(sheet, column_name(cell.col)) / PX_TO_CHAR_RATIO, row_height / PX_TO_PT_RATIO};
}

std::string_view placed_note(Placed placed) {
    switch (placed) {
        case Placed::as_asked: return "";
        case Placed::over_occupied_cell: return "（单元格非空，已浮于单元格上方）";
        case Placed::over_cell_with_note: return "（批注中已有图片，已浮于单元格上方）";
    }
    return "";
}

}  // namespace insertion

int group_width(int count, int width) { return count * width + (count - 1) * PICTURE_GAP; }

void ExcelHandler::ensure_column_width(xlsx::Worksheet& sheet, int insert_col, int width, int pictures,
                                       Placement placement) {
    if (placement == Placement::note) return;  // the pictures show in the notes, not in the cells
    const std::string letters = column_name(insert_col);
    // Never beyond Excel's largest width: a wider group then overlaps the cell's right edge.
    const double needed =
        std::min(group_width(std::max(1, pictures), width) * PX_TO_CHAR_RATIO + COLUMN_MARGIN, MAX_COLUMN_WIDTH);
    const double current = current_column_width(sheet, letters);
    if (needed > current) sheet.set_column_width(letters, needed);
}

PlacedCell ExcelHandler::place_image_in_cell(xlsx::Worksheet& sheet, InsertionRequest request) {
    std::vector<xlsx::NewPicture>& pictures = request.pictures;
    if (pictures.empty()) return {};
    const DisplayBox box = request.box;
    const CellPosition cell = request.cell;
    const Placement placement = request.options.placement;
    // An in-cell placement, and a note, hold the first picture only.
    const bool one = in_cell(placement) || placement == Placement::note;
    const int not_placed = one ? static_cast<int>(pictures.size()) - 1 : 0;
    if (not_placed > 0) pictures.resize(1);

    // Each picture's size as shown; the row and the column follow the display box, the pictures
    // themselves may be smaller.
    std::vector<std::pair<int, int>> shown;
    int group = -PICTURE_GAP;
    for (const xlsx::NewPicture& picture : pictures) {
        shown.push_back(request.options.keep_aspect
                            ? fit_inside(box.width, box.height, picture.width_px, picture.height_px)
                            : std::pair<int, int>(box.width, box.height));
        group += shown.back().first + PICTURE_GAP;
    }

    // Raise the row so the pictures fit with a margin, up to Excel's largest height; never lower
    // it. A note's picture shows in the note: the row stays.
    const int row = row_number(cell.row);
    double row_height = positive(sheet.row_height(row)).value_or(fallback_row_height(sheet));
    const double needed_height = std::min(box.height * PX_TO_PT_RATIO + ROW_MARGIN, MAX_ROW_HEIGHT);
    if (needed_height > row_height && placement != Placement::note) {
        sheet.set_row_height(row, needed_height);
        row_height = needed_height;
    }

    // The column width is read again: it is the one left by ensure_column_width.
    const double cell_width = current_column_width(sheet, column_name(cell.col)) / PX_TO_CHAR_RATIO;
    const double cell_height = row_height / PX_TO_PT_RATIO;

    // The group centred (from the cell's left edge when it is wider), each picture after the one
    // before it and the gap, each centred in the row.
    std::int64_t x = centring_offset(cell_width, group);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        xlsx::NewPicture& picture = pictures[i];
        const auto [w, h] = shown[i];
        picture.from.col = cell.col;
        picture.from.col_off = x;
        picture.from.row = cell.row;
        picture.from.row_off = centring_offset(cell_height, h);
        picture.cx = w * xlsx::EMU_PER_PIXEL;
        picture.cy = h * xlsx::EMU_PER_PIXEL;
        picture.placement = layer_placement(placement);
        x += (w + PICTURE_GAP) * xlsx::EMU_PER_PIXEL;
    }

    if (placement == Placement::note) {
        // The cell's note takes the first picture of the cell; when an earlier request gave it one
        // (another row of a merged range), this one floats over its own cell, centred as above.
        xlsx::NewPicture& first = pictures.front();
        first.note_author = std::string(NOTE_AUTHOR);
        xlsx::NewPicture over_cell = first;
        over_cell.placement = xlsx::Placement::OneCell;
        if (sheet.add_picture(std::move(first)) == xlsx::Worksheet::Added::placed) return {Placed::as_asked, not_placed};
        sheet.add_picture(std::move(over_cell));
        return {Placed::over_cell_with_note, not_placed};
    }
    if (!in_cell(placement)) {
        for (xlsx::NewPicture& picture : pictures) sheet.add_picture(std::move(picture));
        return {Placed::as_asked, 0};
    }
    // A cell that holds a value keeps it: the picture then floats over the cell, centred as above.
    xlsx::NewPicture over_cell = pictures.front();
    over_cell.placement = xlsx::Placement::OneCell;
    if (sheet.add_picture(std::move(pictures.front())) == xlsx::Worksheet::Added::placed) {
        return {Placed::as_asked, not_placed};
    }
    sheet.add_picture(std::move(over_cell));
    return {Placed::over_occupied_cell, not_placed};
}

}  // namespace excel_handler
