// Link picture export: every link of a column fetched and written as a PNG or JPG file, or as the
// bytes that came.
#include <filesystem>
#include <string>
#include <system_error>

#include "operations/excel_handler.h"
#include "operations/link/link.h"
#include "operations/picture/picture.h"
#include "operations/picture/picture_codec.h"
#include "operations/link/link_common.h"
#include "operations/link/link_prefetch.h"
#include "operations/link/link_sources.h"
#include "operations/common/output_files.h"
#include "operations/common/run_control.h"
#include "operations/common/unicode_text.h"

namespace excel_handler {

OperationResult ExcelHandler::export_link_images(const std::string& filepath,
                                                 const LinkExportParams& params,
                                                 const ProgressCallback& progress_cb) {
    const int url_col = params.url_col;
    const std::string& output_dir = params.output_dir;
    const std::string& fmt = params.fmt;
    const std::optional<int> naming_col = params.naming_col;
    const link::DownloadScope downloads(params.jobs, params.retries);
    const std::unique_ptr<xlsx::Workbook> wb = open_for_export(filepath, output_dir);
    // In the original format each file takes the extension of its picture's own format.
    const bool original = common::means_original(fmt);
    OperationResult result;

    // The downloads run ahead of the rows, in row order; each row below takes its own.
    const RunControl& control = run_control();
    link::LinkRows rows(*wb, url_col, params.links, params.request, result);

    std::size_t sheet_index = 0;
    for (const xlsx::Worksheet* ws : std::as_const(*wb).worksheets()) {
        const std::string& sheet = ws->title();
        for (const link::LinkCell& cell : rows.cells(sheet_index)) {
            const int row = cell.row;
            const std::string where = sheet + " 行" + std::to_string(row);

            std::string stem;
            if (naming_col) {
                const xlsx::CellValue name = ws->cell(row, *naming_col + 1);
                if (!name.empty()) {
                    stem = sanitize_filename(common::trim(xlsx::to_text(name)));
                }
            }
            if (stem.empty()) stem = "row_" + std::to_string(row);
            stem = avoid_device_name(std::move(stem));

            // One cell may hold several links: each is one item, its picture named by the same
            // stem (the second and later take the next free names).
            for (const std::string& link : cell.links) {
                if (control.stop_requested()) {
                    result.stopped = true;
                    return result;
                }
                report_progress(progress_cb, "下载: [" + sheet + "] 行" + std::to_string(row) + " - " +
                                                 link::first_chars(link, 60) + "...");

                const link::Fetched fetched = rows.take(link);
                if (fetched.stopped) {  // the download in flight was aborted: the link is not done
                    result.stopped = true;
                    return result;
                }
                const std::string note = retry_note(fetched.retries);
                const std::optional<std::string>& data = fetched.data;
                if (!data) {
                    rows.fail(sheet, row, link,
                              "下载失败 - " + link::first_chars(link, 80) + link::failure_note(fetched) + note);
                    continue;
                }
                // Told by the header alone; the original format knows Office's vector pictures too.
                if (original ? picture::format_of(*data) == nullptr : !link::is_picture(*data)) {
                    rows.fail(sheet, row, link, "URL内容非有效图片" + note);
                    continue;
                }

                const std::string target = get_unique_filepath(output_dir, stem + "." + export_extension_of(*data, fmt));
                std::string error;
                try {
                    save_image_bytes(*data, target, fmt);
                    ++result.success;
                    result.messages.push_back(LogEvent::success(where + ": " + common::file_name_of(target) + note));
                    continue;
                } catch (const std::exception& e) {
                    error = e.what();
                } catch (...) {
                    error = "未知错误";
                }
                rows.fail(sheet, row, link, "保存失败 - " + error + note);
            }
        }
        rows.end_sheet(sheet_index++, sheet);
    }
    return result;
}

}  // namespace excel_handler
