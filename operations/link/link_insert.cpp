// Link picture insertion: the picture behind each link anchored, centred, in a column of its row.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "operations/excel_handler.h"
#include "operations/link/link.h"
#include "operations/insertion/inserted_picture.h"
#include "operations/link/link_common.h"
#include "operations/picture/picture_codec.h"
#include "operations/link/link_prefetch.h"
#include "operations/link/link_sources.h"
#include "operations/common/output_files.h"
#include "operations/common/run_control.h"
#include "operations/insertion/temp_folder.h"
#include "operations/common/unicode_text.h"

namespace excel_handler {

OperationResult ExcelHandler::insert_link_images(const std::string& filepath,
                                                 const LinkInsertParams& params,
                                                 const ProgressCallback& progress_cb) {
    const int url_col = params.url_col;
    const InsertOptions& options = params.options;
    // Replacing the link cells, the pictures go into the link column itself.
    const bool replace = params.replace_link_cell;
    const int insert_col = replace ? params.url_col : params.insert_col;
    const DisplayBox box{params.width, params.height};
    const std::string& save_path = params.save_path;
    const link::DownloadScope downloads(params.jobs, params.retries);
    if (replace && !replaces_in_cell(options.placement)) throw OperationError(std::string(REPLACE_NEEDS_IN_CELL));
    const std::unique_ptr<xlsx::Workbook> wb = ExcelHandler::load_workbook(filepath, xlsx::LoadFor::changing);
    // A workbook that cannot take the pictures as asked is refused before anything is fetched.
    insertion::prepare_placement(*wb, options.placement);
    OperationResult result;

    // Removed with everything in it when this call ends, however it ends. Every PNG file in it
    // stays until the workbook has been saved.
    insertion::TempFolder temp("excel_link_insert_");

    // The pictures go straight into the file of the save when the save folder is there.
    const bool ahead = write_media_ahead(*wb, save_path);

    const std::string letter = column_name(insert_col);
    const std::string size_text = std::to_string(box.width) + "x" + std::to_string(box.height);

    // The downloads run ahead of the rows, in link order; each link below takes its own.
    const RunControl& control = run_control();
    link::LinkRows rows(*wb, url_col, params.links, params.request, result);
    // The placements that hold one picture a cell: in the cell, or in its note.
    const bool one_a_cell = options.placement == Placement::in_cell || options.placement == Placement::wps_in_cell ||
                            options.placement == Placement::note;

    std::size_t sheet_index = 0;
    for (xlsx::Worksheet* ws : wb->worksheets()) {
        const std::string& sheet = ws->title();
        const std::vector<link::LinkCell>& cells = rows.cells(sheet_index);
        // Widened once, for the widest group of the sheet.
        std::size_t widest = 1;
        for (const link::LinkCell& cell : cells) widest = std::max(widest, cell.links.size());
        ExcelHandler::ensure_column_width(*ws, insert_col, box.width, one_a_cell ? 1 : static_cast<int>(widest),
                                          options.placement);
        for (const link::LinkCell& cell : cells) {
            const int row = cell.row;
            const std::string row_text = std::to_string(row);
            const std::string where = sheet + " 行" + row_text;

            // Each link of the cell fetched and made ready in turn; the pictures that came go
            // into the cell together, in the order of their links.
            InsertionRequest request{{insert_col, row_index(row)}, box, options, {}};
            std::string notes;
            std::vector<const std::string*> picture_links;  // the link of each picture
            for (const std::string& link : cell.links) {
                if (control.stop_requested()) return stopped_without_saving();
                report_progress(progress_cb, "下载并插入: [" + sheet + "] 行" + row_text + " - " +
                                                 link::first_chars(link, 60) + "...");

                const link::Fetched fetched = rows.take(link);
                if (fetched.stopped) return stopped_without_saving();
                const std::string note = retry_note(fetched.retries);
                const std::optional<std::string>& data = fetched.data;
                if (!data) {
                    rows.fail(sheet, row, link, "下载失败" + link::failure_note(fetched) + note);
                    continue;
                }
                std::string error;
                try {
                    // By default the full-size picture; only its displayed size is set in the sheet.
                    insertion::StoredPicture picture = insertion::encode_for_insertion(*data, box.width, box.height, options);
                    if (ahead) {
                        request.pictures.push_back(
                            xlsx::NewPicture::from_bytes(std::make_shared<const std::string>(std::move(picture.bytes))));
                    } else {
                        const std::string path = temp.next_picture_path("img", picture.extension);
                        picture::write_file(path, picture.bytes);
                        request.pictures.push_back(xlsx::NewPicture::from_file(path));
                    }
                    request.pictures.back().replace_value = replace;
                    notes += note;
                    picture_links.push_back(&link);
                    continue;
                } catch (const std::exception& e) {
                    error = e.what();
                } catch (...) {
                    error = "未知错误";
                }
                rows.fail(sheet, row, link, "插入失败 - " + error + note);
            }
            if (request.pictures.empty()) continue;

            const int count = static_cast<int>(request.pictures.size());
            std::string error;
            try {
                const PlacedCell placed = ExcelHandler::place_image_in_cell(*ws, std::move(request));
                result.success += count - placed.not_placed;
                std::string line = where + ": 原图已插入到 " + letter + row_text + "，显示尺寸 " + size_text + notes +
                                   std::string(insertion::placed_note(placed.placed));
                if (placed.not_placed > 0) {
                    line += "（另有 " + std::to_string(placed.not_placed) + " 个链接未插入：" +
                            (options.placement == Placement::note ? "批注只容一张图片）" : "嵌入单元格只容一张图片）");
                }
                result.messages.push_back(LogEvent::success(line));
                continue;
            } catch (const std::exception& e) {
                error = e.what();
            } catch (...) {
                error = "未知错误";
            }
            // The placement of the cell failed: each of its pictures is a failed link.
            for (const std::string* link : picture_links) rows.fail(sheet, row, *link, "插入失败 - " + error);
        }
        rows.end_sheet(sheet_index++, sheet);
    }

    if (control.stop_requested()) return stopped_without_saving();
    report_progress(progress_cb, "保存Excel文件...");
    common::create_save_folder(save_path);
    ExcelHandler::save_workbook(*wb, save_path);
    result.messages.push_back(LogEvent::complete("文件已保存: " + save_path));
    return result;
}

}  // namespace excel_handler
