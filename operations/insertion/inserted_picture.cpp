// The picture stored for one insertion (see inserted_picture.h).
#include "operations/insertion/inserted_picture.h"

#include <algorithm>

#include "operations/picture/picture_codec.h"

namespace excel_handler::insertion {

StoredPicture encode_for_insertion(std::string_view source, int width, int height,
                                   const InsertOptions& options) {
    StoredPicture out;
    if (!options.compress) {
        out.bytes = codec::encode_png(codec::decode(source));
        return out;
    }
    const long long box_w = static_cast<long long>(width) * COMPRESS_BOX_FACTOR;
    const long long box_h = static_cast<long long>(height) * COMPRESS_BOX_FACTOR;
    const codec::Decoded decoded = codec::decode_within(
        source, static_cast<int>(std::min<long long>(box_w, 1 << 30)),
        static_cast<int>(std::min<long long>(box_h, 1 << 30)));
    out.jpeg = decoded.format == "jpeg";
    out.bytes = out.jpeg ? codec::encode_jpeg(decoded.image, COMPRESS_JPEG_QUALITY)
                         : codec::encode_png(decoded.image);
    return out;
}

}  // namespace excel_handler::insertion
