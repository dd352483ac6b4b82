// Pictures in the operations: every decode and encode goes through the codec (picture_codec.h,
// TIFF and WebP in picture_formats.h), the memory of pictures in flight is budgeted
// (picture_budget.h); here, writing a picture file as the export modes do.
#pragma once

#include <string>
#include <string_view>

class QImage;

namespace excel_handler {

inline constexpr int JPEG_QUALITY = 95;

// ---- saving: pictures_io.cpp ----------------------------------------------------------------
// Both give true when the file is written; every failure (data that is no picture, a path that cannot
// be written) is an error that reaches the caller, never a false result. In the original format
// (common::means_original) save_image_bytes writes the bytes as they are, checked as
// picture::checked_original checks them, without decoding them.
bool save_image_bytes(std::string_view img_data, const std::string& save_path,
                      std::string_view fmt = "png");
// The extension (without the dot) of the file an export in format `fmt` writes of these bytes:
// common::export_extension(fmt), or in the original format that of the bytes' own format
// (picture::format_of; "jpg", "png", "emf", ...), "" when they are in none.
std::string export_extension_of(std::string_view img_data, std::string_view fmt);
bool save_decoded_image(const QImage& image, const std::string& save_path,
                        std::string_view fmt = "png");

}  // namespace excel_handler
