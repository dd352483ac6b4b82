// The picture path as the operations use it: bytes (from a web server, a folder or a workbook)
// -> format detection -> decoding (PNG, JPEG, BMP, GIF, ICO through Qt; TIFF and WebP through
// libtiff and libwebp) under the codec's pixel limit -> the plain RGB layout for JPEG -> PNG and
// JPEG encoding. A picture that decodes must be recognised, stay within the limit, and encode to
// a PNG that decodes again to the same size.
#include <QImage>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "operations/excel_handler.h"
#include "operations/picture_codec.h"

namespace codec = excel_handler::codec;

namespace {
// Pictures up to this size are encoded too. Larger ones (a few bytes can declare a picture at the
// pixel limit, e.g. an RLE bitmap) are only decoded: encoding hundreds of megapixels under the
// sanitizers costs more than the per-input time-out and finds nothing the smaller ones miss.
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
    const std::string format = codec::detect_format(bytes);
    QImage image;
    try {
        image = codec::decode(bytes);
    } catch (const excel_handler::OperationError&) {
        return 0;  // refused with a message: what the operations report for the row
    }
    if (format.empty() || image.isNull()) std::abort();  // success for data no reader claimed
    const long long pixels = static_cast<long long>(image.width()) * image.height();
    if (pixels > codec::MAX_DECODE_PIXELS) std::abort();
    if (pixels > kEncodePixels) return 0;

    const QImage rgb = codec::to_jpeg_layout(image);
    if (rgb.isNull() || rgb.hasAlphaChannel() || rgb.size() != image.size()) std::abort();
    const std::string png = codec::encode_png(image);
    if (codec::decode(png).size() != image.size()) std::abort();
    const std::string jpeg = codec::encode_jpeg(image, excel_handler::JPEG_QUALITY);
    if (jpeg.size() < 4) std::abort();
    return 0;
}
