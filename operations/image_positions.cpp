// Locating a sheet's pictures by cell, and reading their bytes.
#include "operations/excel_handler.h"

namespace excel_handler {

PositionMap ExcelHandler::get_image_positions(const xlsx::Worksheet&) { return {}; }

std::optional<std::string> ExcelHandler::extract_image_data(const xlsx::Picture&,
                                                            const xlsx::Workbook*) {
    return std::nullopt;
}

}  // namespace excel_handler
