// Opening a workbook for the operations, and locating its anchored pictures.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "operations/excel_handler.h"

namespace excel_handler {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which the
// bytes of Chinese UTF-8 text are where char is signed.
std::string lower_ascii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return text.find(w) != std::string::npos; });
}

}  // namespace

// Only FileInUse is turned into an OperationError; other exceptions from the save reach the caller
// unchanged.
void ExcelHandler::save_workbook(xlsx::Workbook& wb, const std::string& save_path) {
    try {
        wb.save(save_path);
    } catch (const xlsx::FileInUse&) {
        throw OperationError("保存失败: 文件正被其他程序占用（可能已在 Excel 中打开），请关闭后重试: " +
                             save_path);
    }
}

std::unique_ptr<xlsx::Workbook> ExcelHandler::load_workbook(const std::string& filepath) {
    std::error_code ec;
    // With the error_code overload a path that cannot be examined counts as missing instead of
    // raising a filesystem_error.
    if (!std::filesystem::exists(xlsx::path_from_utf8(filepath), ec)) {
        throw OperationError("文件不存在: " + filepath);
    }
    const std::string lower = lower_ascii(filepath);
    // The length test comes first, since size() - 5 would wrap round for shorter paths. Lowering
    // the path lets "A.XLSX" through.
    if (lower.size() < 5 || lower.compare(lower.size() - 5, 5, ".xlsx") != 0) {
        throw OperationError("仅支持 .xlsx 格式的Excel文件");
    }
    try {
        return xlsx::Workbook::load(filepath);
    } catch (const std::exception& e) {
        const std::string text = e.what();
        const std::string low = lower_ascii(text);
        // Encryption is tested before damage, so a message holding both "password" and "zip" is
        // reported as encrypted.
        if (contains_any(low, {"encrypt", "password", "protected"})) {
            throw OperationError("文件已加密，无法处理加密文件");
        }
        if (contains_any(low, {"corrupt", "damaged", "zip", "bad zip"})) {
            throw OperationError("文件已损坏，无法处理损坏文件");
        }
        throw OperationError("无法打开文件: " + text);
    }
}

}  // namespace excel_handler
