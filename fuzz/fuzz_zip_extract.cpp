// Package-level picture extraction (the path the embedded export falls back to): every column
// and the "whole sheet" case, with the first sheet's title and one that names no sheet.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "fuzz_common.h"
#include "operations/excel_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using excel_handler::ExcelHandler;
    const std::string& path = fuzzsupport::write_input(data, size);
    std::size_t sink = 0;
    const excel_handler::ProgressCallback progress = [&](const excel_handler::LogEvent& line) {
        sink += line.text.size() + static_cast<std::size_t>(line.tag);
    };
    const std::optional<int> col = size ? std::optional<int>(data[size - 1] % 8) : std::nullopt;
    for (const char* title : {"Sheet1", "Sheet", "工作表1"}) {
        for (std::optional<int> c : {std::optional<int>(), col}) {
            try {
                for (const auto& [pos, bytes] : ExcelHandler::extract_images_from_zip(path, c, progress, title))
                    sink += pos.col + pos.row + bytes.size();
            } catch (const std::exception&) {
            }
        }
    }
    volatile std::size_t keep = sink;
    (void)keep;
    return 0;
}
