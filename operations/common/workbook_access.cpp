// Opening a workbook for the operations, and locating its anchored pictures.
#include <filesystem>
#include <system_error>

#include "operations/excel_handler.h"
#include "operations/common/common.h"
#include "operations/common/output_files.h"
#include "operations/common/unicode_text.h"

namespace excel_handler {

namespace {

// The user's message for a workbook the layer could not load, by what went wrong.
OperationError load_failure(const xlsx::Error& e) {
    switch (e.kind()) {
        case xlsx::ErrorKind::encrypted:
            return OperationError("文件已加密，无法处理加密文件");
        case xlsx::ErrorKind::not_zip:
        case xlsx::ErrorKind::damaged:
            return OperationError("文件已损坏，无法处理损坏文件");
        case xlsx::ErrorKind::not_workbook:
        case xlsx::ErrorKind::io:
            break;
    }
    // Shared by the kinds that break out above; a kind without a case of its own would land here
    // too, with the reader's own text appended.
    return OperationError("无法打开文件: " + std::string(e.what()));
}

}  // namespace

// Only the file-in-use error is reworded for the user; any other exception from save reaches the
// caller unchanged.
void ExcelHandler::save_workbook(xlsx::Workbook& wb, const std::string& save_path) {
    try {
        wb.save(save_path);
    } catch (const xlsx::FileInUse&) {
        throw OperationError("保存失败: 文件正被其他程序占用（可能已在 Excel 中打开），请关闭后重试: " +
                             save_path);
    }
}

bool write_media_ahead(xlsx::Workbook& wb, const std::string& save_path) {
    const std::filesystem::path folder = xlsx::path_from_utf8(save_path).parent_path();
    // An empty parent means a bare file name, which has no folder to check. A missing folder gives
    // false here and is not created.
    if (!folder.empty() && !xlsx::is_folder(folder)) return false;
    try {
        wb.write_media_ahead(save_path);
        return true;
    } catch (const xlsx::Error&) {
        // An xlsx::Error is reported only as false, its reason dropped; exceptions of other types
        // still propagate.
        return false;
    }
}

std::unique_ptr<xlsx::Workbook> ExcelHandler::load_workbook(const std::string& filepath, xlsx::LoadFor purpose) {
    // Existence is tested before the extension, so a missing .xls file is reported as missing, not
    // as an unsupported format.
    if (!xlsx::path_exists(xlsx::path_from_utf8(filepath))) {
        throw OperationError("文件不存在: " + filepath);
    }
    if (!common::ends_with_ascii_nocase(filepath, ".xlsx")) {
        throw OperationError("仅支持 .xlsx 格式的Excel文件");
    }
    try {
        return xlsx::Workbook::load(filepath, purpose);
    } catch (const xlsx::Error& e) {
        // Every std::exception from the load leaves as an OperationError, so callers need to
        // handle just that type for a workbook that won't open.
        throw load_failure(e);
    } catch (const std::exception& e) {
        throw OperationError("无法打开文件: " + std::string(e.what()));
    }
}

std::unique_ptr<xlsx::Workbook> open_for_export(const std::string& filepath, const std::string& output_dir) {
    std::unique_ptr<xlsx::Workbook> wb = ExcelHandler::load_workbook(filepath);
    // Comes after the load so that a workbook that can't be opened leaves no new output folder
    // behind.
    common::create_output_folder(output_dir);
    return wb;
}

}  // namespace excel_handler
