// The picture codec: every decoding and encoding of pictures in the operations goes through here.
//
// Decoding recognises the format from the bytes alone (never from a name) and accepts PNG, JPEG,
// BMP, GIF, TIFF, WebP and ICO; of an animated GIF or WebP or a multi-page TIFF the first frame is
// read. PNG, JPEG, BMP, GIF and ICO go through Qt's readers, TIFF and WebP through libtiff and
// libwebp (picture_formats.h), alike on every platform. The picture comes out upright: the EXIF
// orientation tag of a JPEG and the orientation tag of a TIFF (values 1 to 8) are applied to the
// pixels. Every failure is an OperationError with a plain English text: empty data, data in no
// picture format, truncated or damaged data, a picture too large to decode.
//
// Pixel layouts are those of QImage: Grayscale8/16 (grey), Indexed8 (palette, alpha in the colour
// table), RGB32/RGB888/RGBX64 (colour), ARGB32/RGBA64 (colour with alpha), and so on.
//
// All functions are thread-safe: they share no state (Qt's plugins load once, under Qt's lock).
#pragma once

#include <QImage>

#include <cstdint>
#include <string>
#include <string_view>

// PNG encoding (encode_png) is the PNG writer's, included here for every user of the codec.
#include "operations/picture/png_writer.h"

namespace excel_handler::picture {

// Largest picture decoded, in pixels (width x height). A picture that declares more is refused
// before any pixel memory is taken.
inline constexpr long long MAX_DECODE_PIXELS = 178956970;  // about 179 megapixels (13400 x 13400)

// Lowers the pixel limit for the calling thread while it lives (the fuzz target keeps each input's
// memory and time small with it). The limit never rises above MAX_DECODE_PIXELS.
class PixelLimitOverride {
public:
    explicit PixelLimitOverride(long long max_pixels);
    ~PixelLimitOverride();
    PixelLimitOverride(const PixelLimitOverride&) = delete;
    PixelLimitOverride& operator=(const PixelLimitOverride&) = delete;

private:
    long long previous_;
};

// Decodes encoded picture bytes. Throws OperationError.
QImage decode(std::string_view bytes);
// A picture decoded and the short name of its format ("png", "jpeg", ...).
struct Decoded {
    QImage image;
    std::string format;
};
// Decodes like decode, scaled down (keeping its aspect ratio, smooth) to fit inside
// max_width x max_height when it is larger; never scaled up. A JPEG is decoded at a reduced scale
// directly, so a large photo costs a fraction of its full decoding. Throws OperationError.
Decoded decode_within(std::string_view bytes, int max_width, int max_height);
// A picture as PNG: encode_png(decode(bytes)), the same file, with less memory for a JPEG photo (8-bit,
// stored upright, no colour profile), which is decoded row by row into the PNG's filtered rows
// and never held whole. Throws OperationError as decode and encode_png do.
std::string transcode_png(std::string_view bytes);
// The same for bytes handed over: they are let go once decoded.
std::string transcode_png(std::string&& bytes);
// At one DEFLATE level with no second pass: encode_png(decode(bytes), deflate_level).
std::string transcode_png(std::string&& bytes, int deflate_level);
// The bytes of a picture file (UTF-8 path). Throws OperationError.
std::string read_file(const std::string& path);
// Reads and decodes a picture file (UTF-8 path). Throws OperationError.
QImage decode_file(const std::string& path);

// Bytes the decoded picture will take, read from its header alone (width x height x the bytes of a
// pixel of the layout it decodes to); 0 when the header cannot be read or declares a picture
// larger than MAX_DECODE_PIXELS (which decoding refuses before taking any memory).
std::uint64_t decoded_size(std::string_view bytes);
std::uint64_t decoded_file_size(const std::string& path);

// Short name of the format recognised in the bytes ("png", "jpeg", ...), "" when none.
std::string detect_format(std::string_view bytes);

// The largest width or height a JPEG file can hold (its header allows 65535; libjpeg stops at 65500).
inline constexpr int MAX_JPEG_SIDE = 65500;
// The picture converted for JPEG: alpha dropped without compositing (each pixel keeps its stored
// colour), palette expanded through the colour table, 16-bit reduced to 8 bit; grey stays grey.
QImage to_jpeg_layout(const QImage& image);
// JPEG at `quality` (1..100) of to_jpeg_layout(image). Throws OperationError.
std::string encode_jpeg(const QImage& image, int quality);

// Writes bytes to a file (UTF-8 path), replacing it; the file appears only complete (written to a
// temporary file in the same folder and renamed). Throws OperationError naming the path and the
// reason given by the system.
void write_file(const std::string& path, std::string_view bytes);

}  // namespace excel_handler::picture
