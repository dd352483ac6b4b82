// Link picture export: every link of a column fetched and written as a PNG or JPG file.
#include <filesystem>
#include <string>
#include <system_error>

#include "operations/excel_handler.h"
#include "operations/link_common.h"
#include "operations/link_prefetch.h"
#include "operations/output_files.h"
#include "operations/unicode_text.h"

namespace excel_handler {

// Column indexes come in 0-based, hence the + 1 at each cell access. A row that fails to download,
// check or save is counted and reported, and the loop goes on.
OperationResult ExcelHandler::export_link_images(const std::string& filepath, int url_col,
                                                 const std::string& output_dir,
                                                 const std::string& fmt,
                                                 std::optional<int> naming_col,
                                                 const ProgressCallback& progress_cb) {
    const std::unique_ptr<xlsx::Workbook> wb = load_workbook(filepath);
    OperationResult result;
    files::create_output_folder(output_dir);

    std::string ext = text::lower_ascii(fmt);
    // Changes the file extension only; save_image_bytes still gets fmt as it was passed.
    if (ext == "jpeg") ext = "jpg";

    // The downloads run ahead of the rows, in row order; each row below takes its own.
    link::Prefetcher fetcher(link::collect_links(*wb, url_col), link::download_timeout());
    // Runs on across the sheets: with three links on the first sheet, the first link of the second
    // takes number 3.
    std::size_t next_link = 0;

    for (const xlsx::Worksheet* ws : std::as_const(*wb).worksheets()) {
        const std::string& sheet = ws->title();
        const int last_row = ws->max_row();
        for (int row = 1; row <= last_row; ++row) {
            const std::string link = xlsx::to_text(ws->cell(row, url_col + 1));
            // Rows without a link use up no number and count as neither success nor failure. This
            // test has to pick the same rows as collect_links, or the numbers drift apart.
            if (!is_url(link)) continue;
            const std::string where = sheet + " 行" + std::to_string(row);

            std::string stem;
            if (naming_col) {
                const xlsx::CellValue name = ws->cell(row, *naming_col + 1);
                if (!name.empty()) {
                    stem = sanitize_filename(text::trim(xlsx::to_text(name)));
                }
            }
            // Covers a missing naming column, an empty cell and a name of which nothing is left;
            // row 7 then gives "row_7", on whichever sheet it is.
            if (stem.empty()) stem = "row_" + std::to_string(row);
            stem = avoid_device_name(std::move(stem));

            if (progress_cb) {
                progress_cb("下载: [" + sheet + "] 行" + std::to_string(row) + " - " +
                                link::first_chars(link, 60) + "...",
                            "info");
            }

            // The number advances even when the download fails, which keeps later rows on their
            // own links. The link is trimmed because the collected ones are.
            const std::optional<std::string> data = fetcher.take(next_link++, text::trim(link));
            if (!data) {
                ++result.fail;
                result.messages.push_back("[失败] " + where + ": 下载失败 - " +
                                          link::first_chars(link, 80));
                continue;
            }
            // Looks at the header only, so a picture damaged further on passes here; whatever
            // saving it throws is caught below.
            if (!link::is_picture(*data)) {
                ++result.fail;
                result.messages.push_back("[失败] " + where + ": URL内容非有效图片");
                continue;
            }

            // Chosen only once there is a picture to save, so failed downloads claim no file name.
            const std::string target = get_unique_filepath(output_dir, stem + "." + ext);
            std::string error;
            try {
                save_image_bytes(*data, target, fmt);
                ++result.success;
                result.messages.push_back("[成功] " + where + ": " + files::file_name_of(target));
                // Skips the failure count below, which both catch branches fall through to.
                continue;
            } catch (const std::exception& e) {
                error = e.what();
            } catch (...) {
                error = "未知错误";
            }
            ++result.fail;
            result.messages.push_back("[失败] " + where + ": 保存失败 - " + error);
        }
    }
    return result;
}

}  // namespace excel_handler
