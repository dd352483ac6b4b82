// Picture saving: decode the bytes, then write PNG or JPEG as the format name says; or write them
// as they are in the original format.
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
        files::means_jpeg(fmt) ? codec::encode_jpeg(image, JPEG_QUALITY) : codec::encode_png(image);
    codec::write_file(save_path, bytes);
    return true;
}

bool save_image_bytes(std::string_view img_data, const std::string& save_path, std::string_view fmt) {
    if (files::means_original(fmt)) {
        codec::checked_original(img_data);
        codec::write_file(save_path, img_data);
        return true;
    }
    // Decoded before anything is written: data that is no picture leaves no file behind.
    if (!files::means_jpeg(fmt)) {
        codec::write_file(save_path, codec::transcode_png(img_data));
        return true;
    }
    const QImage image = codec::decode(img_data);
    return save_decoded_image(image, save_path, fmt);
}

std::string export_extension_of(std::string_view img_data, std::string_view fmt) {
    if (!files::means_original(fmt)) return files::export_extension(fmt);
    const codec::PictureFormat* format = codec::format_of(img_data);
    return format ? std::string(format->extension) : std::string();
}

}  // namespace excel_handler
