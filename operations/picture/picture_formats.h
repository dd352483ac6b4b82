// TIFF and WebP for the picture codec, read through libtiff and libwebp directly, so that these two
// formats decode alike on every platform (no Qt image plugin involved).
//
// The pictures come out in the QImage layouts Qt's own TIFF and WebP readers give:
// - TIFF, first page, upright as its orientation tag says (all eight values): 1-bit grey as
//   Mono; 8-bit grey as Grayscale8 (white-is-zero grey and palettes as Indexed8); 16-bit grey as
//   Grayscale16; 16-bit RGB as RGBX64, or RGBA64 (premultiplied when the alpha is associated);
//   everything else (CMYK, YCbCr, Lab, 2 and 4 bit, JPEG inside TIFF, ...) through libtiff's RGBA
//   reader as RGB32, or ARGB32 with an alpha sample (premultiplied when the alpha is declared).
//   JPEG inside TIFF, where libtiff has no JPEG codec (Windows), through tiff_jpeg.h, in the same
//   layouts.
// - WebP: RGB32, or ARGB32 when the picture has alpha; of an animation the first frame as shown,
//   on a transparent canvas of the animation's size, as ARGB32.
// The resolution (TIFF) and an embedded colour profile (both) are carried into the QImage.
#pragma once

#include <QImage>

#include <string_view>

namespace excel_handler::picture {

// True when the bytes begin as a TIFF file (classic or BigTIFF, either byte order).
bool is_tiff(std::string_view bytes);
// True when the bytes begin as a WebP file (RIFF container of the WEBP form).
bool is_webp(std::string_view bytes);

// Decoders. `check_size(width, height)` is called with the declared size before any pixel memory
// is taken and throws when the picture is too large. Every failure is an OperationError
// "cannot decode TIFF picture: ..." / "cannot decode WebP picture: ...".
using SizeCheck = void (*)(long long width, long long height);
QImage decode_tiff(std::string_view bytes, SizeCheck check_size);
QImage decode_webp(std::string_view bytes, SizeCheck check_size);

// The pixel size and the layout a TIFF or WebP picture decodes to, read from its header alone
// (the first directory of a TIFF; the features or the canvas of a WebP), without Qt's image
// plugins, which not every build has. An invalid size when the header cannot be read.
struct HeaderInfo {
    QSize size;
    QImage::Format format = QImage::Format_Invalid;
};
HeaderInfo tiff_header(std::string_view bytes);
HeaderInfo webp_header(std::string_view bytes);

// True when PNG or JPEG bytes ("png", "jpeg") carry an embedded colour profile (an iCCP chunk, an
// APP2 ICC_PROFILE segment).
bool has_embedded_profile(std::string_view bytes, std::string_view format);

// The picture as a browser shows it on an sRGB screen: the colours of a picture whose colour
// space (from an embedded profile) is not sRGB are converted to sRGB, in the same layout (palette
// pictures through their colour table). Grey pictures and pictures without a colour space are
// returned unchanged.
QImage to_srgb(QImage image);

}  // namespace excel_handler::picture
