// The picture path as the operations use it: bytes (from a web server, a folder or a workbook)
// -> format detection -> decoding (PNG, JPEG, BMP, GIF, ICO through Qt; TIFF and WebP through
// libtiff and libwebp) under a pixel limit -> the plain RGB layout for JPEG -> PNG and
// JPEG encoding. A picture that decodes must be recognised, stay within the limit, and encode to
// a PNG that decodes again to the same size; saved as PNG straight from its bytes (transcode_png,
// which reads plain JPEGs row by row through libjpeg) it must give that same PNG.
#include <QImage>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "operations/excel_handler.h"
#include "operations/picture/picture_codec.h"

namespace picture = excel_handler::picture;

namespace {
// The pixel limit while fuzzing. A few bytes can declare a picture up to the program's limit (a GIF
// screen, an RLE bitmap), which Qt's readers then allocate and fill: hundreds of megabytes per
// input, past the per-input time-out under the sanitizers, and nothing the smaller ones miss. The
// limit's check itself is the same.
constexpr long long kFuzzPixels = 16'000'000;
// Pictures up to this size are encoded too; larger ones are only decoded.
constexpr long long kEncodePixels = 4'000'000;

// The readers' warnings about damaged data ("Corrupt JPEG data", "libpng error") would fill the
// log at every input.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string format = picture::detect_format(bytes);
    const picture::PixelLimitOverride limit(kFuzzPixels);
    QImage image;
    try {
        image = picture::decode(bytes);
    } catch (const excel_handler::OperationError&) {
        return 0;  // refused with a message: what the operations report for the row
    }
    if (format.empty() || image.isNull()) std::abort();  // success for data no reader claimed
    const long long pixels = static_cast<long long>(image.width()) * image.height();
    if (pixels > kFuzzPixels) std::abort();
    if (pixels > kEncodePixels) return 0;

    const QImage rgb = picture::to_jpeg_layout(image);
    if (rgb.isNull() || rgb.hasAlphaChannel() || rgb.size() != image.size()) std::abort();
    const std::string png = picture::encode_png(image);
    if (picture::decode(png).size() != image.size()) std::abort();
    // Saved as PNG straight from the bytes (a plain JPEG row by row through libjpeg): the same file.
    if (picture::transcode_png(bytes) != png) std::abort();
    if (image.width() > picture::MAX_JPEG_SIDE || image.height() > picture::MAX_JPEG_SIDE) {
        try {
            (void)picture::encode_jpeg(image, excel_handler::JPEG_QUALITY);
        } catch (const excel_handler::OperationError&) {
            return 0;  // past JPEG's size: refused with a message
        }
        std::abort();
    }
    const std::string jpeg = picture::encode_jpeg(image, excel_handler::JPEG_QUALITY);
    if (jpeg.size() < 4) std::abort();
    return 0;
}
