// JPEG inside TIFF (compression 7, as scanners write it) where libtiff cannot decode it itself: a
// libtiff built without its JPEG codec (the Windows build's) still reads the directory and the
// raw strips or tiles. Each strip or tile is a JPEG stream that leaves out the tables it shares
// with the others (the JPEGTables tag); put together again, it is decoded by Qt's JPEG reader.
//
// Read: 8-bit RGB and YCbCr (any chroma subsampling) with three interleaved samples, 8-bit grey
// (black or white is zero), in strips or tiles. Anything else JPEG-compressed fails as damaged,
// as it did before.
#pragma once

#include <QImage>

#include <string_view>

#include "operations/picture/picture_formats.h"

struct tiff;  // libtiff's TIFF

namespace excel_handler::picture {

// True when the current directory of `t` is JPEG-compressed and libtiff has no JPEG codec (or the
// tests ask for our reader, see below).
bool tiff_jpeg_needs_own_reader(tiff* t);

// Reads the pixels of the current directory of `t`, opened on the bytes `file`, into `image`, in the order they are stored (the
// orientation is left to the caller). `image` has the picture's size and the layout the TIFF
// decoder chose for it: Grayscale8 or Indexed8 (grey in strips) or RGB32. `check_size` is called
// with the declared size of each strip's or tile's JPEG before it is decoded. Every failure is
// the TIFF decoder's "cannot decode TIFF picture: the data is truncated or damaged".
void read_tiff_jpeg(tiff* t, std::string_view file, QImage& image, SizeCheck check_size);

// For the tests: with `on`, JPEG-compressed TIFF is read by read_tiff_jpeg even where libtiff has
// its own JPEG codec, so that both can be compared on one machine.
void use_own_tiff_jpeg_reader(bool on);

// Names the program's folder to Qt as a place of picture plugins (once; on Windows only), as the
// picture codec does before it first needs one.
void find_plugins_beside_program();

}  // namespace excel_handler::picture
