/*
 * Leaves column widths as they are and refuses to place an image by throwing OperationError.
 */
#include "operations/excel_handler.h"

namespace excel_handler {
void ExcelHandler::ensure_column_width(xlsx::Worksheet&, int, int) {}
void ExcelHandler::place_image_in_cell(xlsx::Worksheet&, const std::string&, int, int, int, int) {
    throw OperationError("not available yet");
}
}  // namespace excel_handler
