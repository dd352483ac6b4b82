// HEIF (HEIC) and AVIF bytes through the codec as the operations use it: recognised by their
// `ftyp` box, decoded through libheif under a pixel limit, then encoded as PNG. Inputs that are no
// HEIF or AVIF are passed over, so that the time goes to the boxes, grids and coded images of
// these two formats (fuzz_picture_decode takes every format). A picture that decodes must have the
// size its headers declared (the size the memory budget was told before decoding), and encode to
// a PNG that decodes again to that size.
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "operations/excel_handler.h"
#include "operations/picture/picture_codec.h"

namespace picture = excel_handler::picture;

namespace {
// A few bytes can declare a grid of thousands of tiles; each input's time and memory stay small
// under this limit, and the limit's check itself is the same as at the program's.
constexpr long long kFuzzPixels = 4'000'000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string format = picture::detect_format(bytes);
    if (format != "heif" && format != "avif") return 0;
    const picture::PixelLimitOverride limit(kFuzzPixels);
    const std::uint64_t declared = picture::decoded_size(bytes);
    QImage image;
    try {
        image = picture::decode(bytes);
    } catch (const excel_handler::OperationError&) {
        return 0;  // refused with a message: what the operations report for the row
    }
    if (image.isNull()) std::abort();
    const long long pixels = static_cast<long long>(image.width()) * image.height();
    if (pixels > kFuzzPixels) std::abort();
    // The budget's figure (4 bytes a pixel at least) is that of the picture decoded.
    if (declared != static_cast<std::uint64_t>(pixels) * 4) std::abort();
    const std::string png = picture::encode_png(image);
    if (picture::decode(png).size() != image.size()) std::abort();
    return 0;
}
