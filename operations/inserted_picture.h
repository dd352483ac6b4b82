// The picture stored for one insertion, shared by link and local picture insertion.
#pragma once

#include <string>
#include <string_view>

#include "operations/excel_handler.h"

namespace excel_handler::insertion {

// The encoded picture to store in the workbook.
struct StoredPicture {
    std::string bytes;
    bool jpeg = false;  // JPEG bytes; PNG otherwise
};

// Decodes the picture (upright, as its orientation tag says) and encodes what the workbook
// stores for a display box of width x height pixels: by default the full-size picture as PNG;
// with options.compress, the picture scaled down to fit inside COMPRESS_BOX_FACTOR times the box
// (never up), as a JPEG of COMPRESS_JPEG_QUALITY when the source is a JPEG, else as PNG.
// Throws OperationError when the bytes are no picture or cannot be decoded.
StoredPicture encode_for_insertion(std::string_view source, int width, int height,
                                   const InsertOptions& options);

}  // namespace excel_handler::insertion
