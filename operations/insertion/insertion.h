// Placing pictures in cells, shared by the two insertion modes: the placements, the options of the
// forms, the sizes, and the request that ExcelHandler::place_image_in_cell places (placement.cpp).
// The picture stored for an insertion is inserted_picture.h, the call's temporary files
// temp_folder.h.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "operations/common/common.h"

namespace excel_handler {

inline constexpr int DEFAULT_IMG_WIDTH = 100;
inline constexpr int DEFAULT_IMG_HEIGHT = 80;
inline constexpr double PX_TO_CHAR_RATIO = 0.14285714285714285;
inline constexpr double PX_TO_PT_RATIO = 0.75;
// The room between two pictures of one cell, side by side, in pixels.
inline constexpr int PICTURE_GAP = 6;
// Excel's largest column width (characters) and row height (points).
inline constexpr double MAX_COLUMN_WIDTH = 255.0;
inline constexpr double MAX_ROW_HEIGHT = 409.5;
// Compressed insertion: pictures are stored at most this many times their display box, and a JPEG
// source is stored as a JPEG of this quality.
inline constexpr int COMPRESS_BOX_FACTOR = 2;
inline constexpr int COMPRESS_JPEG_QUALITY = 90;

// How an inserted picture is tied to its cell (图片放置方式).
enum class Placement {
    over_cell,      // floats over the cell (a one-cell anchor); sorting and filtering leave it
    move_and_size,  // moves and sizes with its cells (a two-cell anchor)
    in_cell,        // the value of its cell, as Excel's "Place in Cell" writes it
    wps_in_cell,    // the value of its cell, as WPS Office writes it (a DISPIMG formula)
};
// The name of each placement as the command line takes it, in the order of Placement.
inline constexpr std::array<std::string_view, 4> PLACEMENT_NAMES{"over-cell", "move-and-size", "in-cell",
                                                                 "wps-in-cell"};
// The placement named `name` (exactly as in PLACEMENT_NAMES); absent for any other text.
std::optional<Placement> placement_of(std::string_view name);

// The options of the two insertion modes: both boxes off and the picture over the cell by
// default.
struct InsertOptions {
    // 压缩图片: each picture is scaled down, keeping its aspect ratio, to fit inside twice its
    // display box (never up); a JPEG source is stored as a JPEG, everything else as PNG.
    bool compress = false;
    // 保持比例: the picture is fitted inside its display box keeping its aspect ratio, centred.
    bool keep_aspect = false;
    // 图片放置方式. The column is widened and the row raised alike for every placement.
    Placement placement = Placement::over_cell;
    friend bool operator==(const InsertOptions&, const InsertOptions&) = default;
};

// The display box of a picture, in pixels.
struct DisplayBox {
    int width = DEFAULT_IMG_WIDTH;
    int height = DEFAULT_IMG_HEIGHT;
    friend bool operator==(const DisplayBox&, const DisplayBox&) = default;
};

// One insertion, as the caller fills it for ExcelHandler::place_image_in_cell: the cell, the
// display box, the options (the placement among them) and the pictures of the cell.
struct InsertionRequest {
    CellPosition cell;                       // 0-based column and row, as in a drawing's anchor
    DisplayBox box;                          // each picture's display box
    InsertOptions options;                   // 压缩图片 (used when encoding), 保持比例, 图片放置方式
    std::vector<xlsx::NewPicture> pictures;  // side by side in the cell, in this order
};

// What place_image_in_cell did.
enum class Placed {
    as_asked,
    // An in-cell placement found a value or a formula in the cell: the picture floats over
    // the cell instead, as with Placement::over_cell, and the cell keeps its value.
    over_occupied_cell,
};
struct PlacedCell {
    Placed placed = Placed::as_asked;
    // Pictures of the request left out: a cell placed in-cell holds its first picture only.
    int not_placed = 0;
    friend bool operator==(const PlacedCell&, const PlacedCell&) = default;
};

// The width in pixels of `count` pictures `width` pixels wide side by side, PICTURE_GAP apart.
int group_width(int count, int width);

}  // namespace excel_handler
