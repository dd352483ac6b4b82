// The picture stored for one insertion (see inserted_picture.h).
#include "operations/insertion/inserted_picture.h"

#include <algorithm>
#include <utility>

#include "operations/picture/picture_codec.h"

namespace excel_handler::insertion {

namespace {

// Decodes the source (let go after decoding when `owned` holds it) and encodes the picture stored.
StoredPicture encode_stored(std::string_view source, std::string* owned, int width, int height,
                            const InsertOptions& options) {
    // Swapping with an empty temporary releases the buffer, which clear() need not do. When
    // `owned` is set, `source` views that same string, so nothing may read `source` after this
    // runs.
    const auto let_go = [owned] {
        if (owned) std::string().swap(*owned);
    };
    StoredPicture out;
    if (!options.compress) {
        out.bytes = owned ? picture::transcode_png(std::move(*owned)) : picture::transcode_png(source);
        return out;
    }
    // Multiplied as long long because a side above 1073741823 would overflow int when doubled,
    // then capped at 2^30 to fit int again. A 100 x 80 box gives a limit of 200 x 160.
    const long long box_w = static_cast<long long>(width) * COMPRESS_BOX_FACTOR;
    const long long box_h = static_cast<long long>(height) * COMPRESS_BOX_FACTOR;
    picture::Decoded decoded = picture::decode_within(
        source, static_cast<int>(std::min<long long>(box_w, 1 << 30)),
        static_cast<int>(std::min<long long>(box_h, 1 << 30)));
    // The decoded pixels no longer need the source, so its memory goes before the encoder
    // allocates its output.
    let_go();
    out.jpeg = decoded.format == "jpeg";
    out.bytes = out.jpeg ? picture::encode_jpeg(decoded.image, COMPRESS_JPEG_QUALITY)
                         : picture::encode_png(std::move(decoded.image));
    return out;
}

}  // namespace

StoredPicture encode_for_insertion(std::string_view source, int width, int height,
                                   const InsertOptions& options) {
    return encode_stored(source, nullptr, width, height, options);
}

StoredPicture encode_for_insertion(std::string&& source, int width, int height, const InsertOptions& options) {
    // The view and the pointer name the same string, which is what lets the helper empty the
    // caller's bytes.
    return encode_stored(source, &source, width, height, options);
}

}  // namespace excel_handler::insertion
