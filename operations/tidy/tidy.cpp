// 图片整理: the pictures of a workbook, found as the embedded export finds them, compressed and
// placed anew; the parts the job does not touch are written as they were read.
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "operations/common/output_files.h"
#include "operations/common/run_control.h"
#include "operations/excel_handler.h"
#include "operations/insertion/inserted_picture.h"
#include "operations/picture/picture_codec.h"
#include "operations/picture/png_writer.h"
#include "operations/tidy/tidy.h"
#include "operations/tidy/tidy_compress.h"
#include "operations/tidy/tidy_placement.h"
#include "xlsx/ascii.h"

namespace excel_handler {

namespace {

// One picture of a sheet with the cell it is anchored at.
struct FoundPicture {
    xlsx::Worksheet* sheet = nullptr;
    const xlsx::Picture* picture = nullptr;
    CellPosition cell;
};

// Every picture of the workbook, in sheet order and, within a sheet, in the order of its cells.
std::vector<FoundPicture> all_pictures(xlsx::Workbook& wb) {
    std::vector<FoundPicture> out;
    for (xlsx::Worksheet* ws : wb.worksheets()) {
        for (const auto& [cell, pictures] : ExcelHandler::get_image_positions(*ws)) {
            for (const xlsx::Picture* p : pictures) out.push_back({ws, p, cell});
        }
    }
    return out;
}

std::string cell_name(CellPosition cell) { return column_name(cell.col) + std::to_string(row_number(cell.row)); }

std::string where(const FoundPicture& f) { return f.sheet->title() + " " + cell_name(f.cell); }

// The box between the two cells of a two-cell anchor that states no extent of its own (openpyxl
// writes none), in pixels, by the sheet's column widths and row heights; absent when it is empty
// or spans more cells than any picture does.
std::optional<std::pair<double, double>> span_px(const xlsx::Worksheet& sheet, const xlsx::Marker& from,
                                                 const xlsx::Marker& to) {
    constexpr int MOST_CELLS = 100000;
    if (to.col < from.col || to.row < from.row || to.col - from.col > MOST_CELLS || to.row - from.row > MOST_CELLS) {
        return std::nullopt;
    }
    double width = (double(to.col_off) - double(from.col_off)) / xlsx::EMU_PER_PIXEL;
    double height = (double(to.row_off) - double(from.row_off)) / xlsx::EMU_PER_PIXEL;
    for (int col = from.col; col < to.col; ++col) width += insertion::cell_size_px(sheet, {col, from.row}).first;
    for (int row = from.row; row < to.row; ++row) height += insertion::cell_size_px(sheet, {from.col, row}).second;
    if (!(width >= 1 && height >= 1)) return std::nullopt;
    return std::pair<double, double>(width, height);
}

// The size a picture's whole stored pixels are shown at, in pixels: its anchor's extent (the
// picture's own, which a rotation leaves as it is; else the box between a two-cell anchor's cells;
// the cell for a picture in a cell) over the part
// of the picture a crop keeps, so that the whole picture, scaled, still shows its cropped part at
// twice the extent. Absent when the anchor gives none.
std::optional<std::pair<double, double>> shown_size(const FoundPicture& f) {
    const xlsx::Anchor* anchor = f.picture->anchor();
    if (!anchor) return std::nullopt;
    std::pair<double, double> extent;
    if (anchor->kind == xlsx::Anchor::Kind::CellRef) {
        extent = insertion::cell_size_px(*f.sheet, f.cell);
    } else if (anchor->cx > 0 && anchor->cy > 0) {
        extent = {double(anchor->cx) / xlsx::EMU_PER_PIXEL, double(anchor->cy) / xlsx::EMU_PER_PIXEL};
    } else if (const auto between = anchor->from && anchor->to ? span_px(*f.sheet, *anchor->from, *anchor->to)
                                                               : std::nullopt) {
        extent = *between;
    } else {
        return std::nullopt;
    }
    // The share of each side that is shown: 1 less what is cut off (100000 is the whole side); a
    // crop of all but a sliver counts as a thousandth, more than any picture is scaled up for.
    const xlsx::Crop& crop = f.picture->crop();
    const double kept_w = std::max(0.001, 1.0 - double(crop.l + crop.r) / 100000.0);
    const double kept_h = std::max(0.001, 1.0 - double(crop.t + crop.b) / 100000.0);
    return std::pair<double, double>(extent.first / kept_w, extent.second / kept_h);
}

// A size in bytes as the log gives it: "812 B", "45.3 KB", "2.41 MB" (1 KB = 1024 B).
std::string size_text(std::uint64_t bytes) {
    char text[32];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    } else if (bytes < 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f KB", bytes / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.2f MB", bytes / (1024.0 * 1024.0));
    }
    return text;
}

std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", bytes / (1024.0 * 1024.0));
    return text;
}

// "PNG", "JPEG", ...: a format's short name as the log gives it.
std::string format_text(std::string format) {
    if (format.empty()) return "?";
    for (char& c : format) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    return format;
}


// One media part of the workbook, with its largest showing and where it first shows.
struct Medium {
    const FoundPicture* first = nullptr;  // first showing among the pictures the run takes
    std::optional<std::pair<double, double>> shown;
};

}  // namespace

OperationResult ExcelHandler::tidy_images(const std::string& filepath, const TidyParams& params,
                                          const ProgressCallback& progress_cb) {
    std::unique_ptr<xlsx::Workbook> wb = ExcelHandler::load_workbook(filepath, xlsx::LoadFor::changing);
    // A workbook whose parts for in-cell pictures cannot take one is refused before anything is
    // changed, as the insertion modes refuse it.
    if (params.placement) insertion::prepare_placement(*wb, *params.placement);

    OperationResult result;
    auto& messages = result.messages;
    const RunControl& control = run_control();
    const std::vector<FoundPicture> found = all_pictures(*wb);

    // Each medium once, with its largest showing anywhere in the workbook (also outside the
    // column asked for: the stored picture serves every showing).
    std::vector<std::string> order;
    std::map<std::string, Medium> media;
    int taken = 0;
    for (const FoundPicture& f : found) {
        const std::string part = f.picture->part_name();
        const bool takes = !params.image_col || f.cell.col == *params.image_col;
        taken += takes ? 1 : 0;
        if (part.empty()) continue;
        Medium& m = media[xlsx::lower_ascii(part)];
        if (takes && !m.first) {
            m.first = &f;
            order.push_back(xlsx::lower_ascii(part));
        }
        if (const auto s = shown_size(f)) {
            m.shown = m.shown ? std::pair<double, double>(std::max(m.shown->first, s->first),
                                                          std::max(m.shown->second, s->second))
                              : *s;
        }
    }
    if (taken == 0) messages.push_back(LogEvent::warning("未找到任何图片"));

    std::uint64_t before_total = 0, after_total = 0;
    if (params.compress) {
        // Each medium at most twice its largest showing, worked on in parallel within the picture
        // budget; its line and its new bytes in the order of the media.
        std::vector<tidy::MediumJob> jobs;
        jobs.reserve(order.size());
        for (const std::string& key : order) {
            const Medium& m = media.at(key);
            const xlsx::Picture* picture = m.first->picture;
            tidy::MediumJob job;
            job.read = [picture] { return picture->read_data(); };
            job.size = picture->data_size();
            job.part = picture->part_name();
            if (m.shown) {
                // In whole pixels, and no larger than any picture is (an extent may say anything).
                const auto side = [](double shown) {
                    return int(std::clamp(std::ceil(shown * TIDY_BOX_FACTOR), 1.0, double(picture::MAX_JPEG_SIDE)));
                };
                job.box = {side(m.shown->first), side(m.shown->second)};
            }
            jobs.push_back(std::move(job));
        }
        control.report_items(0, static_cast<int>(order.size()));
        const auto done = [&](std::size_t i, tidy::Compressed c) {
            const FoundPicture& f = *media.at(order[i]).first;
            const std::string part = f.picture->part_name();
            const std::string before = format_text(c.format) + " " + size_text(c.size);
            before_total += c.size;
            std::uint64_t after = c.size;
            switch (c.kind) {
            case tidy::Compressed::Kind::smaller:
                try {
                    const std::string now = std::string(c.jpeg ? "JPEG " : "PNG ") + std::to_string(c.width) + "×" +
                                            std::to_string(c.height) + " " + size_text(c.bytes.size());
                    const std::uint64_t size = c.bytes.size();
                    wb->replace_media(part, std::make_shared<const std::string>(std::move(c.bytes)),
                                      c.jpeg ? "jpeg" : "png", c.jpeg ? "image/jpeg" : "image/png");
                    after = size;
                    messages.push_back(LogEvent::success(where(f) + ": " + before + " → " + now));
                    ++result.success;
                } catch (const std::exception& e) {
                    messages.push_back(LogEvent::fail(where(f) + ": 压缩失败 - " + e.what()));
                    result.failures.push_back({f.sheet->title(), row_number(f.cell.row), part, e.what()});
                    ++result.fail;
                }
                break;
            case tidy::Compressed::Kind::not_smaller:
                messages.push_back(LogEvent::notice(where(f) + ": 压缩后未小于原图的 90%，保持不变 (" + before + ")"));
                break;
            case tidy::Compressed::Kind::vector:
                messages.push_back(LogEvent::notice(where(f) + ": 矢量图片，保持不变"));
                break;
            case tidy::Compressed::Kind::animated:
                messages.push_back(LogEvent::notice(where(f) + ": GIF 动画，压缩会只留下第一帧，保持不变 (" + before + ")"));
                break;
            case tidy::Compressed::Kind::unsized:
                messages.push_back(LogEvent::notice(where(f) + ": 无法确定显示尺寸，保持不变"));
                break;
            case tidy::Compressed::Kind::unreadable:
                messages.push_back(LogEvent::warning(where(f) + ": 图片数据无法读取，保持不变"));
                break;
            case tidy::Compressed::Kind::failed:
                messages.push_back(LogEvent::fail(where(f) + ": 压缩失败 - " + c.error));
                result.failures.push_back({f.sheet->title(), row_number(f.cell.row), part, c.error});
                ++result.fail;
                break;
            }
            after_total += after;
            control.report_items(static_cast<int>(i) + 1, static_cast<int>(order.size()));
        };
        if (!tidy::compress_media(jobs, done, [&] { return control.stop_requested(); })) {
            return stopped_without_saving();
        }
    }
    if (params.placement) {
        tidy::Placer placer(*params.placement, result);
        for (const FoundPicture& f : found) {
            if (params.image_col && f.cell.col != *params.image_col) continue;
            if (control.stop_requested()) return stopped_without_saving();
            placer.place({f.sheet, f.picture, f.cell});
        }
        placer.finish();
    }

    if (control.stop_requested()) return stopped_without_saving();
    report_progress(progress_cb, "保存Excel文件...");
    common::create_save_folder(params.save_path);
    ExcelHandler::save_workbook(*wb, params.save_path);
    std::string done = "文件已保存: " + params.save_path;
    if (params.compress) {
        done += "，图片 " + std::to_string(order.size()) + " 张，" + megabytes(before_total) + " MB → " +
                megabytes(after_total) + " MB";
    }
    messages.push_back(LogEvent::complete(done));
    return result;
}

}  // namespace excel_handler
