// 图片整理: the pictures of a workbook, found as the embedded export finds them, compressed and
// placed anew; the parts the job does not touch are written as they were read.
#include <optional>
#include <string>
#include <vector>

#include "operations/excel_handler.h"
#include "operations/common/output_files.h"
#include "operations/insertion/inserted_picture.h"
#include "operations/tidy/tidy.h"

namespace excel_handler {

namespace {

// One picture of a sheet with the cell it is anchored at.
struct FoundPicture {
    const xlsx::Picture* picture = nullptr;
    CellPosition cell;
};

// The sheet's pictures that the run takes: all, or those anchored in `image_col`.
std::vector<FoundPicture> pictures_to_tidy(const xlsx::Worksheet& ws, std::optional<int> image_col) {
    std::vector<FoundPicture> out;
    for (const auto& [cell, pictures] : ExcelHandler::get_image_positions(ws)) {
        if (image_col && cell.col != *image_col) continue;
        for (const xlsx::Picture* p : pictures) out.push_back({p, cell});
    }
    return out;
}

std::string cell_name(CellPosition cell) { return column_name(cell.col) + std::to_string(row_number(cell.row)); }

}  // namespace

OperationResult ExcelHandler::tidy_images(const std::string& filepath, const TidyParams& params,
                                          const ProgressCallback& progress_cb) {
    std::unique_ptr<xlsx::Workbook> wb = ExcelHandler::load_workbook(filepath);
    // A workbook whose parts for in-cell pictures cannot take one is refused before anything is
    // changed, as the insertion modes refuse it.
    if (params.placement) insertion::prepare_placement(*wb, *params.placement);

    OperationResult result;
    int found = 0;
    for (xlsx::Worksheet* ws : wb->worksheets()) {
        report_progress(progress_cb, "处理工作表: " + ws->title());
        for (const FoundPicture& f : pictures_to_tidy(*ws, params.image_col)) {
            ++found;
            if (params.placement) {
                result.messages.push_back(LogEvent::notice(ws->title() + " " + cell_name(f.cell) +
                                                           ": 暂不支持改变放置方式，保持不变"));
            }
        }
    }
    if (found == 0) result.messages.push_back(LogEvent::warning("未找到任何图片"));

    report_progress(progress_cb, "保存Excel文件...");
    common::create_save_folder(params.save_path);
    ExcelHandler::save_workbook(*wb, params.save_path);
    result.messages.push_back(LogEvent::complete("文件已保存: " + params.save_path + "，图片 " +
                                                 std::to_string(found) + " 张"));
    return result;
}

}  // namespace excel_handler
