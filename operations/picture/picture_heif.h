// HEIF (HEVC, as phones write .heic) and AVIF (AV1) for the picture codec, read through libheif
// (with libde265 and dav1d), alike on every platform.
//
// Both are told by their first box, `ftyp`: its major brand or one of its compatible brands names
// an image of the HEIF family. The primary image of the file is read (of a collection, the one
// the file marks as primary; of an AVIF image sequence, the still image stored beside it, its
// first frame), grids of tiles put together, upright as the `irot` and `imir` boxes say. The EXIF
// orientation a HEIF file may carry as well describes the same turn and is not applied again.
// Pictures of 10 and 12 bits come out as 8 bits: RGB888, or RGBA8888 (premultiplied when the
// file says its alpha is) with an alpha plane. An embedded ICC profile, or the colour primaries
// of Display P3 given as an nclx box, is carried into the QImage.
#pragma once

#include <QImage>

#include <string_view>

#include "operations/picture/picture_formats.h"

namespace excel_handler::picture {

// "heif" or "avif" when the bytes begin with the `ftyp` box of a HEIF or AVIF picture, "" otherwise.
std::string_view heif_kind(std::string_view bytes);

// The primary image, decoded. `check_size(width, height)` is called with the size the headers
// declare (after turning) before any pixel memory is taken. Every failure is an OperationError
// "cannot decode HEIF picture: ..." / "cannot decode AVIF picture: ..." with libheif's reason.
QImage decode_heif(std::string_view bytes, SizeCheck check_size);

// The pixel size (upright) and layout the primary image decodes to, from the headers alone; an
// invalid size when they cannot be read.
HeaderInfo heif_header(std::string_view bytes);

}  // namespace excel_handler::picture
