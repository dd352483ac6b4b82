// Picture saving: decode the bytes, then write PNG or JPEG as the format name says.
#include <QImage>

#include <string>

#include "operations/common/common.h"
#include "operations/picture/picture.h"
#include "operations/common/output_files.h"
#include "operations/picture/picture_codec.h"

namespace excel_handler {

bool save_decoded_image(const QImage& image, const std::string& save_path, std::string_view fmt) {
    // The extension of save_path plays no part: the format name alone decides.
    const std::string bytes =
        common::means_jpeg(fmt) ? picture::encode_jpeg(image, JPEG_QUALITY) : picture::encode_png(image);
    picture::write_file(save_path, bytes);
    return true;
}

bool save_image_bytes(std::string_view img_data, const std::string& save_path, std::string_view fmt) {
    // Decoded before anything is written: data that is no picture leaves no file behind.
    if (!common::means_jpeg(fmt)) {
        picture::write_file(save_path, picture::transcode_png(img_data));
        return true;
    }
    const QImage image = picture::decode(img_data);
    return save_decoded_image(image, save_path, fmt);
}

}  // namespace excel_handler
