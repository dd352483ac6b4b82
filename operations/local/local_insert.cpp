// Local picture insertion: the picture files of a folder (and of its sub-folders when asked),
// matched by the number in their names against a sequence-number column, or by their names
// against the text of a key column, placed in every matching row of every worksheet.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "operations/excel_handler.h"
#include "operations/local/local.h"
#include "operations/insertion/inserted_picture.h"
#include "operations/link/link_common.h"
#include "operations/local/local_insert_pipeline.h"
#include "operations/local/local_insert_plan.h"
#include "operations/local/local_match.h"
#include "operations/common/output_files.h"
#include "operations/common/unicode_text.h"
#include "operations/picture/picture_codec.h"
#include "operations/common/run_control.h"
#include "operations/insertion/temp_folder.h"

namespace excel_handler {

namespace {

namespace fs = std::filesystem;
using local::PngPipeline;

// One row that receives pictures: its 1-based number, the indexes of the picture files it
// takes, and how many more it has that are not placed.
struct Match {
    int row = 0;
    std::vector<std::size_t> files;
    std::size_t left_out = 0;
};

// A row of name matching that found no picture: its number and its key cell's text.
struct RowWithout {
    int row = 0;
    std::string key;
};

// At most this many names or row numbers in one notice, then "等".
constexpr std::size_t NOTICE_LIST_LIMIT = 20;

// The first NOTICE_LIST_LIMIT of `items` joined by ", ", then "等" when there are more.
std::string short_list(const std::vector<std::string>& items) {
    std::string list;
    for (std::size_t k = 0; k < items.size() && k < NOTICE_LIST_LIMIT; ++k) {
        if (k > 0) list += ", ";
        list += items[k];
    }
    if (items.size() > NOTICE_LIST_LIMIT) list += "等";
    return list;
}

// The notices of what the listing passed over: files of a picture format the program does not
// read, sub-folders reached through a link, sub-folders that could not be read.
void passed_over_notices(const local::PictureListing& listing, std::vector<LogEvent>& messages) {
    if (!listing.unreadable.empty()) {
        messages.push_back(LogEvent::notice("以下文件不是支持的图片格式，已跳过: " + short_list(listing.unreadable)));
    }
    if (!listing.linked_folders.empty()) {
        messages.push_back(
            LogEvent::notice("以下子文件夹是符号链接或连接点，未进入: " + short_list(listing.linked_folders)));
    }
    for (const std::string& folder : listing.unlisted_folders) {
        messages.push_back(LogEvent::warning("无法读取子文件夹: " + folder));
    }
}

// The placements that hold one picture a cell: in the cell, or in its note.
bool one_picture_a_cell(Placement p) {
    return p == Placement::in_cell || p == Placement::wps_in_cell || p == Placement::note;
}

// The end of a row's last success line when `k` more of its pictures were not placed: a cell
// placed in-cell, or a note, holds one.
std::string left_out_note(std::size_t k, Placement p) {
    return "（另有 " + std::to_string(k) + " 张图片未插入：" +
           (p == Placement::note ? "批注只容一张图片）" : "嵌入单元格只容一张图片）");
}

// What the row loop knows of one picture file while it still has rows to serve.
struct FileState {
    std::size_t job = 0;           // its place in the pipeline (order of first use)
    std::size_t uses_left = 0;     // rows still to come
    bool taken = false;            // its pipeline result has been taken
    std::shared_ptr<const std::string> png;  // its encoded bytes, until a temporary file holds them
    std::string_view extension;    // of their format: "png", or "jpg" (compressed), "gif", "bmp" (kept)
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

// The extension of encoded bytes as they are stored: that of their format, "png" when unknown.
std::string_view extension_of(std::string_view bytes) {
    const picture::PictureFormat* format = picture::format_of(bytes);
    return format ? format->extension : std::string_view("png");
}

// The extension of a file the pipeline stored ("encoded_3.jpg" gives "jpg").
std::string_view extension_of_file(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    return dot == std::string::npos ? std::string_view("png") : std::string_view(path).substr(dot + 1);
}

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
        temp.path() / ("encoded_" + std::to_string(job + 1) + "." + std::string(extension_of(bytes))));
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
    const std::string png_path = temp.next_picture_path("insert", f.extension);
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

// Which rows of each sheet take which pictures, and, matching by name, the rows of each sheet
// that found none and the pictures no row took.
struct Plan {
    std::vector<std::vector<Match>> matches;
    std::vector<std::vector<RowWithout>> rows_without;
    std::vector<std::size_t> unmatched;
};

// Matching by the number in a file's name: the first file of each number, in name order, for the
// rows whose sequence cell holds it. False when no file gives a number (the messages say so).
bool plan_by_number(const std::vector<xlsx::Worksheet*>& sheets, const std::vector<std::string>& names,
                    int seq_col, Plan& plan, std::vector<LogEvent>& messages) {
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
            messages.push_back(LogEvent::warning("序号 " + std::to_string(*number) + " 重复: " + names[it->second] +
                                                 " 和 " + names[i]));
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
        return false;
    }
    plan.matches.resize(sheets.size());
    plan.rows_without.resize(sheets.size());
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        const xlsx::Worksheet& ws = *sheets[s];
        const int last_row = ws.max_row();
        for (int row = 1; row <= last_row; ++row) {
            const auto number = local::sequence_number(ws.cell(row, seq_col + 1));
            if (!number) continue;
            const auto it = seq_map.find(*number);
            if (it == seq_map.end()) continue;
            plan.matches[s].push_back({row, {it->second}, 0});
        }
    }
    return true;
}

// Matching by name: the key of every row first, then the pictures of every key in one pass over
// the listing, then each row's pictures from that map, at most `per_cell` of them; the row's line
// names how many more there were.
Plan plan_by_name(const std::vector<xlsx::Worksheet*>& sheets, const local::PictureListing& listing,
                  int seq_col, std::size_t per_cell) {
    struct KeyedRow {
        int row = 0;
        std::string key;
    };
    std::vector<std::vector<KeyedRow>> keyed(sheets.size());
    std::unordered_set<std::string> keys;
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        const xlsx::Worksheet& ws = *sheets[s];
        const int last_row = ws.max_row();
        for (int row = 1; row <= last_row; ++row) {
            std::string key = local::cell_key(ws.cell(row, seq_col + 1));
            if (key.empty()) continue;
            keys.insert(key);
            keyed[s].push_back({row, std::move(key)});
        }
    }
    Plan plan;
    plan.matches.resize(sheets.size());
    plan.rows_without.resize(sheets.size());
    const auto by_key = local::pictures_by_key(listing.pictures, keys, plan.unmatched);
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        for (const KeyedRow& k : keyed[s]) {
            const auto it = by_key.find(k.key);
            if (it == by_key.end()) {
                plan.rows_without[s].push_back(
                    {k.row, std::string(common::trim(xlsx::to_text(sheets[s]->cell(k.row, seq_col + 1))))});
                continue;
            }
            const std::vector<std::size_t>& all = it->second;
            const std::size_t placed = std::min(all.size(), per_cell);
            plan.matches[s].push_back(
                {k.row, {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(placed)}, all.size() - placed});
        }
    }
    return plan;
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
    std::unique_ptr<xlsx::Workbook> wb = ExcelHandler::load_workbook(filepath, xlsx::LoadFor::changing);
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

    const local::PictureListing listing = local::list_pictures(image_dir, params.recursive);
    passed_over_notices(listing, messages);
    if (listing.pictures.empty()) {
        messages.push_back(LogEvent::warning("图片文件夹中没有找到图片文件"));
        return result;
    }
    const fs::path dir = xlsx::path_from_utf8(image_dir);
    std::vector<std::string> names;
    std::vector<std::string> paths;
    names.reserve(listing.pictures.size());
    paths.reserve(listing.pictures.size());
    for (const auto& picture : listing.pictures) {
        names.push_back(picture.name);
        paths.push_back(xlsx::path_to_utf8(dir / xlsx::path_from_utf8(picture.name)));
    }

    // Which rows of which sheets receive which files. Reading the cells first lets the pictures
    // be decoded and encoded ahead of the loop, on every core, each file once however many rows
    // it serves.
    const std::vector<xlsx::Worksheet*> sheets = wb->worksheets();
    const bool by_name = params.match == MatchBy::name;
    Plan plan;
    if (by_name) {
        // A cell placed in-cell holds one picture: the others are not read at all.
        plan = plan_by_name(sheets, listing, seq_col, one_picture_a_cell(options.placement) ? 1 : SIZE_MAX);
    } else if (!plan_by_number(sheets, names, seq_col, plan, messages)) {
        return result;
    }
    const auto& matches = plan.matches;
    const auto& rows_without = plan.rows_without;
    const auto& unmatched = plan.unmatched;

    // The accounting of name matching: the rows of a sheet without a picture, after the sheet;
    // the files no row took, after the workbook. The same go to the list of failures.
    const std::string key_letter = column_name(seq_col);
    const auto account_sheet = [&](std::size_t s) {
        const std::vector<RowWithout>& without = rows_without[s];
        if (without.empty()) return;
        const std::string& title = sheets[s]->title();
        std::vector<std::string> rows;
        rows.reserve(std::min(without.size(), NOTICE_LIST_LIMIT + 1));
        for (const RowWithout& r : without) {
            if (rows.size() > NOTICE_LIST_LIMIT) break;
            rows.push_back(std::to_string(r.row));
        }
        messages.push_back(LogEvent::notice(title + ": " + std::to_string(without.size()) + " 行没有找到图片: " +
                                            short_list(rows)));
        for (const RowWithout& r : without) {
            result.failures.push_back({title, r.row, r.key, "没有找到名称为 " + r.key + " 的图片"});
        }
    };
    const auto account_files = [&] {
        if (unmatched.empty()) return;
        std::vector<std::string> list;
        for (std::size_t i : unmatched) {
            if (list.size() > NOTICE_LIST_LIMIT) break;
            list.push_back(names[i]);
        }
        messages.push_back(LogEvent::notice("以下图片没有匹配的行: " + short_list(list)));
        for (std::size_t i : unmatched) {
            result.failures.push_back({"", 0, names[i], key_letter + "列中没有与文件名匹配的名称"});
        }
    };
    if (by_name) {
        bool any = false;
        for (const auto& m : matches) any = any || !m.empty();
        if (!any) {
            for (std::size_t s = 0; s < sheets.size(); ++s) account_sheet(s);
            account_files();
            messages.push_back(LogEvent::warning("未找到任何与" + key_letter + "列名称匹配的图片"));
            return result;
        }
    }

    // Removed with everything in it when this call ends, however it ends.
    insertion::TempFolder temp("excel_local_insert_");

    std::vector<FileState> files(names.size());
    std::vector<std::string> jobs;
    for (const auto& sheet_matches : matches) {
        for (const Match& m : sheet_matches) {
            for (const std::size_t file : m.files) {
                FileState& f = files[file];
                if (f.uses_left++ == 0) {
                    f.job = jobs.size();
                    jobs.push_back(paths[file]);
                }
            }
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
    for (const auto& sheet_matches : matches) {
        for (const Match& m : sheet_matches) total += m.files.size();
    }
    std::size_t done = 0;
    control.report_items(0, total);

    const std::string size_text = std::to_string(box.width) + "x" + std::to_string(box.height);

    for (std::size_t s = 0; s < sheets.size(); ++s) {
        xlsx::Worksheet& ws = *sheets[s];
        const std::string& title = ws.title();
        // One widening for the sheet's widest group of pictures.
        std::size_t widest = 1;
        for (const Match& m : matches[s]) widest = std::max(widest, m.files.size());
        ExcelHandler::ensure_column_width(ws, insert_col, box.width, static_cast<int>(widest), options.placement);
        int matched = 0;
        for (const Match& m : matches[s]) {
            if (control.stop_requested()) return stopped_without_saving();
            const std::string row_text = std::to_string(m.row);
            const auto fail_picture = [&](std::size_t file, const std::string& error) {
                FileState& f = files[file];
                if (--f.uses_left == 0) f.png.reset();
                ++result.fail;
                messages.push_back(LogEvent::fail(title + " 行" + row_text + ": 插入失败 - " + error));
                result.failures.push_back({title, m.row, names[file], "插入失败 - " + error});
                control.report_items(++done, total);
            };
            // The row's pictures in their order, side by side in its cell; one that cannot be
            // read fails alone.
            InsertionRequest request{{insert_col, row_index(m.row)}, box, options, {}};
            std::vector<std::size_t> requested;
            for (const std::size_t file : m.files) {
                report_progress(progress_cb, "插入: [" + title + "] 行" + row_text + " - " + names[file]);
                FileState& f = files[file];
                try {
                    if (!f.taken) {
                        f.taken = true;
                        PngPipeline::Result r = pipeline.take(f.job);
                        f.png = std::move(r.png);
                        f.stored = std::move(r.file);
                        f.extension = f.png ? extension_of(*f.png) : extension_of_file(f.stored);
                        f.error = std::move(r.error);
                    }
                    if (!f.png && f.stored.empty() && f.written.empty()) throw OperationError(f.error);
                    if (ahead && f.png && f.uses_left == 1) {
                        // Its last row: its bytes go into the workbook's file now.
                        request.pictures.push_back(xlsx::NewPicture::from_bytes(std::move(f.png)));
                    } else {
                        request.pictures.push_back(xlsx::NewPicture::from_file(temporary_picture_file(temp, f)));
                    }
                    requested.push_back(file);
                } catch (const std::exception& e) {
                    fail_picture(file, e.what());
                }
            }
            if (requested.empty()) continue;
            PlacedCell placed;
            try {
                placed = ExcelHandler::place_image_in_cell(ws, std::move(request));
            } catch (const std::exception& e) {
                for (const std::size_t file : requested) fail_picture(file, e.what());
                continue;
            }
            const std::size_t left_out = m.left_out + static_cast<std::size_t>(placed.not_placed);
            for (std::size_t k = 0; k < requested.size(); ++k) {
                --files[requested[k]].uses_left;
                ++result.success;
                ++matched;
                std::string line = title + " 行" + row_text + ": 原图 " + names[requested[k]] + " 已插入，显示尺寸 " +
                                   size_text + std::string(insertion::placed_note(placed.placed));
                if (k + 1 == requested.size() && left_out > 0) line += left_out_note(left_out, options.placement);
                messages.push_back(LogEvent::success(line));
                control.report_items(++done, total);
            }
        }
        if (by_name) account_sheet(s);
        if (matched == 0) {
            messages.push_back(LogEvent::notice(title + ": " + key_letter +
                                                (by_name ? "列中未找到与图片名称匹配的值" : "列中未找到与图片序号匹配的值")));
        }
    }
    if (by_name) account_files();

    if (control.stop_requested()) return stopped_without_saving();
    report_progress(progress_cb, "保存Excel文件...");
    common::create_save_folder(save_path);
    ExcelHandler::save_workbook(*wb, save_path);
    messages.push_back(LogEvent::complete("文件已保存: " + save_path));
    return result;
}

}  // namespace excel_handler
