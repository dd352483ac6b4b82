/*
 * Refuses link picture insertion: every call throws OperationError, with no workbook opened or
 * changed.
 */
#include "operations/excel_handler.h"

namespace excel_handler {
OperationResult ExcelHandler::insert_link_images(const std::string&, int, int, int, int, const std::string&, const ProgressCallback&) {
    throw OperationError("该模式尚未实现: 链接图片插入");
}
}  // namespace excel_handler
