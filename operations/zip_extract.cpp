/*
 * Gives back an empty map for every input, without throwing or calling the progress callback.
 */
#include "operations/excel_handler.h"

namespace excel_handler {
ZipImageMap ExcelHandler::extract_images_from_zip(const std::string&, std::optional<int>,
                                                  const ProgressCallback&, const std::string&) {
    return {};
}
}  // namespace excel_handler
