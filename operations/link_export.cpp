#include "operations/excel_handler.h"

namespace excel_handler {
OperationResult ExcelHandler::export_link_images(const std::string&, int, const std::string&, const std::string&, std::optional<int>, const ProgressCallback&) {
    throw OperationError("该模式尚未实现: 链接图片导出");
}
}  // namespace excel_handler
