// The module excel_handler, whole: every concern's header, and ExcelHandler, the class of static
// operations the shell calls. Each operation lives in the folder of its concern:
//   common/common.h        results, errors, helpers, opening and saving a workbook
//   picture/picture.h      writing picture files (the codec: picture/picture_codec.h)
//   insertion/insertion.h  placements, insert options, placing a picture in a cell
//   link/link.h            链接转图片导出, 链接图片插入表格, downloads
//   embedded/embedded.h    导出工作簿中嵌入的图片, pictures by cell
//   local/local.h          本地图片插入表格
// A file that needs one concern includes its header only. No widget is used anywhere in this
// module.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "operations/common/common.h"
#include "operations/common/log_event.h"
#include "operations/embedded/embedded.h"
#include "operations/insertion/insertion.h"
#include "operations/link/link.h"
#include "operations/local/local.h"
#include "operations/picture/picture.h"
#include "xlsx/xlsx.h"

namespace excel_handler {

// The operations by their one name, each the function of its concern.
class ExcelHandler {
public:
    ExcelHandler() = delete;

    static std::unique_ptr<xlsx::Workbook> load_workbook(const std::string& filepath) {
        return excel_handler::load_workbook(filepath);
    }
    static void save_workbook(xlsx::Workbook& wb, const std::string& save_path) {
        excel_handler::save_workbook(wb, save_path);
    }
    static PositionMap get_image_positions(const xlsx::Worksheet& ws) {
        return excel_handler::get_image_positions(ws);
    }
    static std::optional<std::string> extract_image_data(const xlsx::Picture& img,
                                                         const xlsx::Workbook* wb = nullptr) {
        return excel_handler::extract_image_data(img, wb);
    }
    static ZipImageMap extract_images_from_zip(const std::string& filepath, std::optional<int> image_col,
                                               const ProgressCallback& progress_cb,
                                               const std::string& sheet_title) {
        return excel_handler::extract_images_from_zip(filepath, image_col, progress_cb, sheet_title);
    }

    static void ensure_column_width(xlsx::Worksheet& sheet, int insert_col, int width) {
        excel_handler::ensure_column_width(sheet, insert_col, width);
    }
    using Placed = excel_handler::Placed;
    static Placed place_image_in_cell(xlsx::Worksheet& sheet, const std::string& picture_path, int insert_col,
                                      int row, int width, int height, bool keep_aspect = false,
                                      Placement placement = Placement::over_cell) {
        return excel_handler::place_image_in_cell(sheet, picture_path, insert_col, row, width, height, keep_aspect,
                                                  placement);
    }

    // The four operations, one parameter struct each.
    static OperationResult export_link_images(const std::string& filepath, const LinkExportParams& params,
                                              const ProgressCallback& progress_cb) {
        return excel_handler::export_link_images(filepath, params, progress_cb);
    }
    static OperationResult insert_link_images(const std::string& filepath, const LinkInsertParams& params,
                                              const ProgressCallback& progress_cb) {
        return excel_handler::insert_link_images(filepath, params, progress_cb);
    }
    static OperationResult export_embedded_images(const std::string& filepath, const ImageExportParams& params,
                                                  const ProgressCallback& progress_cb) {
        return excel_handler::export_embedded_images(filepath, params, progress_cb);
    }
    static OperationResult insert_local_images(const std::string& filepath, const LocalInsertParams& params,
                                               const ProgressCallback& progress_cb) {
        return excel_handler::insert_local_images(filepath, params, progress_cb);
    }
};

}  // namespace excel_handler
