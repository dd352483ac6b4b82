// Local picture insertion: the picture files of a folder, matched by the number in their names
// against a sequence-number column, anchored in every matching row of every worksheet.
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "operations/excel_handler.h"
#include "operations/local/local.h"
#include "operations/insertion/inserted_picture.h"
#include "operations/link/link_common.h"
#include "operations/local/local_insert_pipeline.h"
#include "operations/local/local_insert_plan.h"
#include "operations/common/output_files.h"
#include "operations/picture/picture_codec.h"
#include "operations/common/run_control.h"
#include "operations/insertion/temp_folder.h"

namespace excel_handler {

namespace {

namespace fs = std::filesystem;
using local::PngPipeline;

// One row that receives a picture: its 1-based number and the picture file's index.
struct Match {
    int row = 0;
    std::size_t file = 0;
};

// What the row loop knows of one picture file while it still has rows to serve.
struct FileState {
    std::size_t job = 0;           // its place in the pipeline (order of first use)
    std::size_t uses_left = 0;     // rows still to come
    bool taken = false;            // its pipeline result has been taken
    std::shared_ptr<const std::string> png;  // its encoded bytes, until a temporary file holds them
    bool jpeg = false;             // they are JPEG bytes (compressed insertion), PNG otherwise
    std::string stored;            // the file the pipeline put them into, not yet named for a row
    std::string written;           // a temporary file of a row that holds its encoded bytes
    std::string error;             // why it cannot be decoded or encoded
};

// The picture file decoded and encoded for the workbook (by default a PNG at its full pixel
// size); runs on the pipeline's workers.
std::string encode_picture_file(const std::string& path, int width, int height,
                                const InsertOptions& options) {
    return insertion::encode_for_insertion(picture::read_file(path), width, height, options).bytes;
}

bool is_jpeg(const std::string& bytes) { return bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xD8'; }

constexpr std::string_view JPEG_EXTENSION = ".jpg";

// Writes a temporary PNG file. Plain writing: the file lives only until the workbook is saved, so
// neither the replace-when-complete nor the flush to disk of lasting output is wanted here.
void write_temp_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(xlsx::long_path(xlsx::path_from_utf8(path)), std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (out) out.close();
    if (!out) {
        const std::error_code ec(errno, std::generic_category());
        throw OperationError("无法写入临时图片文件: " + path + ": " + link::error_text(ec));
    }
}

// Puts the encoded bytes of pipeline job `job` into a file of the temporary folder, on the worker
// that made them, so that they leave memory at once; "" when it cannot (nothing is left of the
// file then, and the row loop writes the bytes itself, failing with its own message).
std::string store_encoded(const insertion::TempFolder& temp, std::size_t job, const std::string& bytes) {
    const std::string path = xlsx::path_to_utf8(
        temp.path() / ("encoded_" + std::to_string(job + 1) + std::string(is_jpeg(bytes) ? JPEG_EXTENSION : ".png")));
    try {
        write_temp_file(path, bytes);
        return path;
    } catch (const std::exception&) {
        std::error_code ec;
        xlsx::remove_file(xlsx::path_from_utf8(path), ec);
        return {};
    }
}

// A file of its own in the temporary folder that holds the encoded bytes of `f` for one more
// row: a file served before is copied, so that its bytes need not stay in memory for the rows
// still to come; the pipeline's file is renamed; bytes in memory are written out.
std::string temporary_picture_file(insertion::TempFolder& temp, FileState& f) {
    const std::string png_path = temp.next_picture_path("insert", f.jpeg);
    if (!f.written.empty()) {
        std::error_code ec;
        xlsx::copy_new_file(xlsx::path_from_utf8(f.written), xlsx::path_from_utf8(png_path), ec);
        if (ec) throw OperationError("无法写入临时图片文件: " + png_path + ": " + link::error_text(ec));
    } else if (!f.stored.empty()) {
        std::error_code ec;
        xlsx::replace_file(xlsx::path_from_utf8(f.stored), xlsx::path_from_utf8(png_path), ec);
        if (ec) throw OperationError("无法写入临时图片文件: " + png_path + ": " + link::error_text(ec));
        f.written = png_path;
        f.stored.clear();
    } else {
        write_temp_file(png_path, *f.png);
        f.written = png_path;
        f.png.reset();
    }
    return png_path;
}

}  // namespace

OperationResult ExcelHandler::insert_local_images(const std::string& filepath,
                                                  const LocalInsertParams& params,
                                                  const ProgressCallback& progress_cb) {
    const std::string& image_dir = params.image_dir;
    const int insert_col = params.insert_col;
    const int seq_col = params.seq_col;
    const DisplayBox box{params.width, params.height};
    const std::string& save_path = params.save_path;
    const InsertOptions& options = params.options;
    // The workbook first: a missing workbook is reported as such even when the folder is
    // missing too.
    std::unique_ptr<xlsx::Workbook> wb = ExcelHandler::load_workbook(filepath);
    // A workbook that cannot take the pictures as asked is refused with it, before the folder
    // is looked at and any picture decoded.
    insertion::prepare_placement(*wb, options.placement);

    OperationResult result;
    auto& messages = result.messages;

    {
        if (!xlsx::is_folder(xlsx::path_from_utf8(image_dir))) {
            messages.push_back(LogEvent::error("图片文件夹不存在: " + image_dir));
            return result;
        }
    }

    const std::vector<std::string> names = local::list_picture_names(image_dir);
    if (names.empty()) {
        messages.push_back(LogEvent::warning("图片文件夹中没有找到图片文件"));
        return result;
    }
    const fs::path dir = xlsx::path_from_utf8(image_dir);
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const auto& name : names) paths.push_back(xlsx::path_to_utf8(dir / xlsx::path_from_utf8(name)));

    // Sequence number -> the first file, in name order, whose name gives it.
    std::unordered_map<std::uint64_t, std::size_t> seq_map;
    std::vector<std::size_t> no_number;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto number = extract_number_from_filename(names[i]);
        if (!number) {
            no_number.push_back(i);
            continue;
        }
        const auto [it, inserted] = seq_map.emplace(*number, i);
        if (!inserted) {
            messages.push_back(LogEvent::warning("序号 " + std::to_string(*number) + " 重复: " +
                                                 names[it->second] + " 和 " + names[i]));
        }
    }
    if (!no_number.empty()) {
        std::string list;
        for (std::size_t k = 0; k < no_number.size(); ++k) {
            if (k > 0) list += ", ";
            list += names[no_number[k]];
        }
        messages.push_back(LogEvent::notice("以下图片无法提取序号，将跳过: " + list));
    }
    if (seq_map.empty()) {
        messages.push_back(LogEvent::warning("未找到任何可匹配序号的图片"));
        return result;
    }

    // Removed with everything in it when this call ends, however it ends.
    insertion::TempFolder temp("excel_local_insert_");

    // Which rows of which sheets receive which file. Reading the cells first lets the pictures
    // be decoded and encoded ahead of the loop, on every core, each file once however many rows
    // it serves.
    const std::vector<xlsx::Worksheet*> sheets = wb->worksheets();
    std::vector<std::vector<Match>> matches(sheets.size());
    std::vector<FileState> files(names.size());
    std::vector<std::string> jobs;
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        const xlsx::Worksheet& ws = *sheets[s];
        const int last_row = ws.max_row();
        for (int row = 1; row <= last_row; ++row) {
            const auto number = local::sequence_number(ws.cell(row, seq_col + 1));
            if (!number) continue;
            const auto it = seq_map.find(*number);
            if (it == seq_map.end()) continue;
            FileState& f = files[it->second];
            if (f.uses_left++ == 0) {
                f.job = jobs.size();
                jobs.push_back(paths[it->second]);
            }
            matches[s].push_back({row, it->second});
        }
    }
    // A picture of one row goes from memory straight into the saved workbook's file when the
    // workbook takes media ahead; one of several rows waits in a temporary file, copied for each.
    const bool ahead = write_media_ahead(*wb, save_path);
    std::vector<bool> one_row(jobs.size(), false);
    for (const FileState& f : files) {
        if (f.uses_left == 1) one_row[f.job] = true;
    }
    PngPipeline pipeline(
        std::move(jobs),
        [box, options](const std::string& path) { return encode_picture_file(path, box.width, box.height, options); },
        0, 0, nullptr, 0,
        [&temp, &one_row, ahead](std::size_t job, const std::string& bytes) {
            return ahead && one_row[job] ? std::string() : store_encoded(temp, job, bytes);
        });

    const RunControl& control = run_control();
    std::size_t total = 0;
    for (const auto& sheet_matches : matches) total += sheet_matches.size();
    std::size_t done = 0;
    control.report_items(0, total);

    const std::string seq_letter = column_name(seq_col);
    const std::string size_text = std::to_string(box.width) + "x" + std::to_string(box.height);

    for (std::size_t s = 0; s < sheets.size(); ++s) {
        xlsx::Worksheet& ws = *sheets[s];
        const std::string& title = ws.title();
        ExcelHandler::ensure_column_width(ws, insert_col, box.width);
        int matched = 0;
        for (const Match& m : matches[s]) {
            if (control.stop_requested()) return stopped_without_saving();
            const std::string& file = names[m.file];
            const std::string row_text = std::to_string(m.row);
            report_progress(progress_cb, "插入: [" + title + "] 行" + row_text + " - " + file);
            FileState& f = files[m.file];
            try {
                if (!f.taken) {
                    f.taken = true;
                    PngPipeline::Result r = pipeline.take(f.job);
                    f.png = std::move(r.png);
                    f.stored = std::move(r.file);
                    f.jpeg = f.png ? is_jpeg(*f.png) : f.stored.ends_with(JPEG_EXTENSION);
                    f.error = std::move(r.error);
                }
                if (!f.png && f.stored.empty() && f.written.empty()) throw OperationError(f.error);

                xlsx::NewPicture picture;
                if (ahead && f.png && f.uses_left == 1) {
                    // Its last row: its bytes go into the workbook's file now.
                    picture = xlsx::NewPicture::from_bytes(std::move(f.png));
                } else {
                    picture = xlsx::NewPicture::from_file(temporary_picture_file(temp, f));
                }
                InsertionRequest request{{insert_col, row_index(m.row)}, box, options, {}};
                request.pictures.push_back(std::move(picture));
                const Placed placed = ExcelHandler::place_image_in_cell(ws, std::move(request)).placed;
                --f.uses_left;
                ++result.success;
                ++matched;
                messages.push_back(LogEvent::success(title + " 行" + row_text + ": 原图 " + file + " 已插入，显示尺寸 " +
                                                     size_text + std::string(insertion::placed_note(placed))));
            } catch (const std::exception& e) {
                if (--f.uses_left == 0) f.png.reset();
                ++result.fail;
                messages.push_back(
                    LogEvent::fail(title + " 行" + row_text + ": 插入失败 - " + e.what()));
                result.failures.push_back({title, m.row, file, std::string("插入失败 - ") + e.what()});
            }
            control.report_items(++done, total);
        }
        if (matched == 0) {
            messages.push_back(LogEvent::notice(title + ": " + seq_letter + "列中未找到与图片序号匹配的值"));
        }
    }

    if (control.stop_requested()) return stopped_without_saving();
    report_progress(progress_cb, "保存Excel文件...");
    common::create_save_folder(save_path);
    ExcelHandler::save_workbook(*wb, save_path);
    messages.push_back(LogEvent::complete("文件已保存: " + save_path));
    return result;
}

}  // namespace excel_handler
