// JPEG photos decoded row by row through libjpeg straight into a PNG row writer: the common case of
// a photo saved as PNG, where nothing but the stored rows is needed, without ever holding its
// pixels whole (a 12-megapixel photo is 48 MB as a 32-bit picture, 36 MB as filtered rows).
//
// The pixels are those Qt's JPEG reader gives (libjpeg's defaults: accurate integer DCT, smooth
// chroma upsampling). Everything else about a JPEG (its orientation, colour profile, CMYK, 12-bit
// samples, damage) is left to the picture codec's decode(), which the caller falls back on.
#pragma once

#include <memory>
#include <string_view>

#include "operations/picture/png_writer.h"

namespace excel_handler::picture {

// The writer holding every row of the JPEG, or null when this reader does not take the JPEG: its
// samples are not 8-bit grey or 8-bit colour in three components (YCbCr or RGB), it has more than
// `max_pixels`, or libjpeg finds any fault with it, a warning included. The caller has checked
// that the picture needs no turning and no colour conversion.
std::unique_ptr<PngRowWriter> jpeg_rows(std::string_view bytes, long long max_pixels);

// The rows of a JPEG photo that needs nothing but its rows: 8-bit, complete, no colour profile,
// stored upright (no EXIF orientation that Qt's reader would apply), within the pixel limit of
// the calling thread, and taken by jpeg_rows; null for any other picture, which decode() reads.
// (In picture_codec.cpp, beside the format checks it shares with decode().)
std::unique_ptr<PngRowWriter> rows_of_plain_jpeg(std::string_view bytes);

}  // namespace excel_handler::picture
