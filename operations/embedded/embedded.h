// The mode 导出工作簿中嵌入的图片 (embedded_export.cpp): a sheet's pictures by cell and their bytes
// (image_positions.cpp), and the pictures read straight from the package when the workbook
// layer finds none (zip_extract.cpp).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "operations/common/common.h"

namespace excel_handler {

// Columns are 0-based indexes. The shell builds these from the texts of a form or of the command
// line (core/mode_params.cpp), whose fields are the table in core/modes.h.
struct ImageExportParams {
    std::optional<int> image_col;
    std::string output_dir;
    std::string fmt = "png";
    std::optional<int> naming_col;
    friend bool operator==(const ImageExportParams&, const ImageExportParams&) = default;
};

// Cell position -> pictures there, positions in order of first occurrence.
using PositionMap = std::vector<std::pair<CellPosition, std::vector<const xlsx::Picture*>>>;
// Cell position -> picture bytes found straight in the package. A later picture at the same cell
// replaces the earlier one's bytes and keeps the place where the cell first occurred.
using ZipImageMap = std::vector<std::pair<CellPosition, std::string>>;

}  // namespace excel_handler
