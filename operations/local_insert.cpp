/*
 * Defines the eight-parameter insert_local_images, which reads none of its arguments and throws on
 * every call.
 */
#include "operations/excel_handler.h"

namespace excel_handler {
OperationResult ExcelHandler::insert_local_images(const std::string&, const std::string&, int, int, int, int, const std::string&, const ProgressCallback&) {
    throw OperationError("该模式尚未实现: 本地图片插入");
}
}  // namespace excel_handler
