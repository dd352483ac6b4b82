// Link picture insertion: the picture behind each link anchored, centred, in a column of its row.
#include <filesystem>
#include <string>
#include <system_error>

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

OperationResult insert_link_images(const std::string& filepath,
                                   const LinkInsertParams& params,
                                   const ProgressCallback& progress_cb) {
    const int url_col = params.url_col;
    const int insert_col = params.insert_col;
    const int width = params.width;
    const int height = params.height;
    const std::string& save_path = params.save_path;
    const InsertOptions& options = params.options;
    const link::DownloadScope downloads(params.jobs, params.retries);
    const std::unique_ptr<xlsx::Workbook> wb = load_workbook(filepath);
    // A workbook that cannot take the pictures as asked is refused before anything is fetched.
    insertion::prepare_placement(*wb, options.placement);
    OperationResult result;

    // Removed with everything in it when this call ends, however it ends. Every PNG file in it
    // stays until the workbook has been saved.
    TempFolder temp("excel_link_insert_");

    // The pictures go straight into the file of the save when the save folder is there.
    const bool ahead = write_media_ahead(*wb, save_path);

    const std::string letter = xlsx::column_letters(insert_col + 1);
    const std::string size_text = std::to_string(width) + "x" + std::to_string(height);

    // The downloads run ahead of the rows, in row order; each row below takes its own.
    const RunControl& control = run_control();
    link::LinkRows rows(*wb, url_col, params.links, params.request, result);

    std::size_t sheet_index = 0;
    for (xlsx::Worksheet* ws : wb->worksheets()) {
        const std::string& sheet = ws->title();
        ensure_column_width(*ws, insert_col, width);
        for (const link::LinkCell& cell : rows.cells(sheet_index)) {
            const int row = cell.row;
            const std::string row_text = std::to_string(row);
            const std::string where = sheet + " 行" + row_text;
            bool placed_one = false;
            for (std::size_t i = 0; i < cell.links.size(); ++i) {
                const std::string& link = cell.links[i];
                if (control.stop_requested()) return stopped_without_saving();
                report_progress(progress_cb, "下载并插入: [" + sheet + "] 行" + row_text + "...");

                const link::Fetched fetched = rows.take(link);
                if (fetched.stopped) return stopped_without_saving();
                // One picture a cell: the first link whose picture could be placed.
                if (placed_one) continue;
                const std::string note = retry_note(fetched.retries);
                const std::optional<std::string>& data = fetched.data;
                if (!data) {
                    rows.fail(sheet, row, link, "下载失败" + link::failure_note(fetched) + note);
                    continue;
                }

                std::string error;
                try {
                    // By default the full-size picture; only its displayed size is set in the sheet.
                    insertion::StoredPicture picture = insertion::encode_for_insertion(*data, width, height, options);
                    xlsx::NewPicture added;
                    if (ahead) {
                        added = xlsx::NewPicture::from_bytes(std::make_shared<const std::string>(std::move(picture.bytes)));
                    } else {
                        const std::string path = temp.next_picture_path("img", picture.jpeg);
                        codec::write_file(path, picture.bytes);
                        added = xlsx::NewPicture::from_file(path);
                    }
                    const Placed placed = place_image_in_cell(*ws, std::move(added), insert_col, row, width, height,
                                                              options.keep_aspect, options.placement);
                    ++result.success;
                    placed_one = true;
                    const std::size_t others = cell.links.size() - i - 1;
                    const std::string rest =
                        others > 0 ? "（另有 " + std::to_string(others) + " 个链接未插入）" : std::string();
                    result.messages.push_back(LogEvent::success(where + ": 原图已插入到 " + letter + row_text + "，显示尺寸 " +
                                                                size_text + note + std::string(insertion::placed_note(placed)) + rest));
                    continue;
                } catch (const std::exception& e) {
                    error = e.what();
                } catch (...) {
                    error = "未知错误";
                }
                rows.fail(sheet, row, link, "插入失败 - " + error + note);
            }
        }
        rows.end_sheet(sheet_index++, sheet);
    }

    if (control.stop_requested()) return stopped_without_saving();
    report_progress(progress_cb, "保存Excel文件...");
    files::create_save_folder(save_path);
    save_workbook(*wb, save_path);
    result.messages.push_back(LogEvent::complete("文件已保存: " + save_path));
    return result;
}

}  // namespace excel_handler
