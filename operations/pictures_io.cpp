// Picture download (libcurl) and saving (Qt's codecs).
#include <QImage>

#include "operations/excel_handler.h"

namespace excel_handler {
// Both arguments are ignored and the result is empty, so a caller has to handle nullopt; unlike
// the two savers below, nothing is thrown.
std::optional<std::string> download_image(std::string_view, double) { return std::nullopt; }
bool save_image_bytes(std::string_view, const std::string&, std::string_view) {
    throw OperationError("not available yet");
}
bool save_decoded_image(const QImage&, const std::string&, std::string_view) {
    throw OperationError("not available yet");
}
}  // namespace excel_handler
