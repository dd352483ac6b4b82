// The picture stored for one insertion, shared by link and local picture insertion.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "operations/insertion/insertion.h"

namespace excel_handler::insertion {

// The encoded picture to store in the workbook.
struct StoredPicture {
    std::string bytes;
    std::string_view extension = "png";  // of their format: "png", "jpg", "gif" or "bmp"
};

// Decodes the picture (upright, as its orientation tag says) and encodes what the workbook
// stores for a display box of width x height pixels: by default the full-size picture as PNG;
// with options.compress, the picture scaled down to fit inside COMPRESS_BOX_FACTOR times the box
// (never up), as a JPEG of COMPRESS_JPEG_QUALITY when the source is a JPEG, else as PNG. With
// options.keep_original, a picture shown right as it is (picture::shown_as_stored) is stored with its
// own bytes, read only as far as its header, unless compress must scale it down.
// Throws OperationError when the bytes are no picture or cannot be decoded.
StoredPicture encode_for_insertion(std::string_view source, int width, int height,
                                   const InsertOptions& options);
// The same for source bytes of its own, let go as soon as they are decoded, so that they are not
// held beside the new encoding.
StoredPicture encode_for_insertion(std::string&& source, int width, int height, const InsertOptions& options);

// Readies the workbook for pictures placed as `placement`, before any picture is fetched or
// decoded: for the in-cell placements its parts for such pictures are read and checked. Throws
// OperationError in the user's words when they are damaged (an index that points nowhere, a
// missing part); nothing has been changed then, and the caller saves nothing.
void prepare_placement(xlsx::Workbook& wb, Placement placement);

// The size in pixels that 0-based `cell` shows at: its column's width (or the sheet's default,
// else 8.43 characters) and its row's height (or the default, else 15 points).
std::pair<double, double> cell_size_px(const xlsx::Worksheet& sheet, CellPosition cell);

// The end of the success line of a picture placed `placed`: empty, or the note that the picture
// floats over a cell that held a value.
std::string_view placed_note(Placed placed);

}  // namespace excel_handler::insertion
