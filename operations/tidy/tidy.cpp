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

// The size a picture is shown at, in pixels: its anchor's extent; the cell for a picture in a
// cell. Absent when the anchor gives none.
std::optional<std::pair<double, double>> shown_size(const FoundPicture& f) {
    const xlsx::Anchor* anchor = f.picture->anchor();
    if (!anchor) return std::nullopt;
    if (anchor->kind == xlsx::Anchor::Kind::CellRef) return insertion::cell_size_px(*f.sheet, f.cell);
    if (anchor->cx <= 0 || anchor->cy <= 0) return std::nullopt;
    return std::pair<double, double>(double(anchor->cx) / xlsx::EMU_PER_PIXEL, double(anchor->cy) / xlsx::EMU_PER_PIXEL);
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

bool is_vector(const std::string& part, std::string_view head) {
    const std::string name = xlsx::lower_ascii(part);
    for (const char* ext : {".emf", ".wmf", ".svg", ".emz", ".wmz", ".svgz"}) {
        if (name.size() >= std::strlen(ext) && name.compare(name.size() - std::strlen(ext), std::string::npos, ext) == 0) {
            return true;
        }
    }
    return head.find("<svg") != std::string_view::npos || head.rfind("<?xml", 0) == 0;
}

// Whether any pixel lets what lies under it show through.
bool has_transparency(const QImage& image) {
    if (!image.hasAlphaChannel()) return false;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) != 255) return true;
        }
    }
    return false;
}

// A picture compressed: its new bytes and what they are, or nothing when it is to stay.
struct Compressed {
    std::string bytes;
    bool jpeg = false;
    int width = 0, height = 0;
};

// The picture scaled down (never up) to fit twice `shown`, upright; a JPEG when it lets nothing
// show through and is smaller than the PNG of the same pixels, else that PNG.
Compressed compress(std::string_view bytes, std::pair<double, double> shown) {
    const int box_w = std::max(1, int(std::ceil(shown.first * TIDY_BOX_FACTOR)));
    const int box_h = std::max(1, int(std::ceil(shown.second * TIDY_BOX_FACTOR)));
    picture::Decoded decoded = picture::decode_within(bytes, box_w, box_h);
    Compressed out;
    out.width = decoded.image.width();
    out.height = decoded.image.height();
    const bool opaque = !has_transparency(decoded.image);
    std::string jpeg = opaque ? picture::encode_jpeg(decoded.image, TIDY_JPEG_QUALITY) : std::string();
    std::string png = picture::encode_png(std::move(decoded.image));
    out.jpeg = opaque && jpeg.size() < png.size();
    out.bytes = out.jpeg ? std::move(jpeg) : std::move(png);
    return out;
}

// One media part of the workbook, with its largest showing and where it first shows.
struct Medium {
    const FoundPicture* first = nullptr;  // first showing among the pictures the run takes
    std::optional<std::pair<double, double>> shown;
};

// A floating picture on its way into the cell under its top-left corner: taken out of the drawing
// while the sheet's pictures are walked, added into its cell afterwards (adding moves the sheet's
// pictures in memory), or back where it was when the cell turns out to hold a value.
struct IntoCell {
    xlsx::Worksheet* sheet = nullptr;
    std::string where;
    xlsx::NewPicture in_cell, floating;
};

// Readies the move of a floating picture into its cell, when that cell is empty and no picture of
// this run goes into it before (`filled`); else the picture stays and the line says why.
void into_cell(const FoundPicture& f, Placement placement, std::set<std::pair<const void*, CellPosition>>& filled,
               std::vector<IntoCell>& moves, OperationResult& result) {
    if (!f.picture->top_level()) {
        result.messages.push_back(
            LogEvent::notice(where(f) + ": 图片在组合图形或兼容结构中，或锚点无法读取，无法转换，保持不变"));
        return;
    }
    if (filled.count({f.sheet, f.cell})) {
        result.messages.push_back(LogEvent::notice(where(f) + ": 该单元格已嵌入另一张图片，保持浮动"));
        return;
    }
    if (!f.sheet->cell(row_number(f.cell.row), f.cell.col + 1).empty()) {
        result.messages.push_back(LogEvent::notice(where(f) + ": 单元格非空，保持浮动"));
        return;
    }
    std::string bytes = f.picture->read_data();
    if (is_vector(f.picture->part_name(), std::string_view(bytes).substr(0, 256))) {
        result.messages.push_back(LogEvent::notice(where(f) + ": 矢量图片无法嵌入单元格，保持不变"));
        return;
    }
    const std::string format = picture::detect_format(bytes);
    if (format != "png" && format != "jpeg") bytes = picture::transcode_png(std::move(bytes));
    const xlsx::Anchor& anchor = *f.picture->anchor();
    IntoCell move{f.sheet, where(f), xlsx::NewPicture::from_bytes(std::make_shared<const std::string>(std::move(bytes))), {}};
    move.in_cell.cx = anchor.cx;
    move.in_cell.cy = anchor.cy;
    move.floating = move.in_cell;
    move.floating.from = anchor.from.value_or(xlsx::Marker{f.cell.col, 0, f.cell.row, 0});
    move.in_cell.from = {f.cell.col, 0, f.cell.row, 0};
    move.in_cell.placement = placement == Placement::in_cell ? xlsx::Placement::ExcelInCell : xlsx::Placement::WpsInCell;
    if (!f.sheet->remove_picture(*f.picture)) {
        result.messages.push_back(LogEvent::notice(where(f) + ": 锚点无法改写，保持不变"));
        return;
    }
    filled.insert({f.sheet, f.cell});
    moves.push_back(std::move(move));
}

// The moves readied by into_cell, in their order, each with its line.
void finish_moves(std::vector<IntoCell>& moves, Placement placement, OperationResult& result) {
    const std::string how = placement == Placement::in_cell ? "已嵌入单元格（Excel）" : "已嵌入单元格（WPS）";
    for (IntoCell& m : moves) {
        if (m.sheet->add_picture(std::move(m.in_cell)) == xlsx::Worksheet::Added::placed) {
            result.messages.push_back(LogEvent::success(m.where + ": " + how));
            ++result.success;
        } else {
            m.sheet->add_picture(std::move(m.floating));
            result.messages.push_back(LogEvent::notice(m.where + ": 单元格非空，保持浮动"));
        }
    }
}

// Places one picture as asked, with its line.
void place(const FoundPicture& f, Placement placement, std::set<std::pair<const void*, CellPosition>>& filled,
           std::vector<IntoCell>& moves, OperationResult& result) {
    const xlsx::Anchor* anchor = f.picture->anchor();
    const bool in_cell = anchor && anchor->kind == xlsx::Anchor::Kind::CellRef;
    if ((placement == Placement::in_cell || placement == Placement::wps_in_cell) && anchor && !in_cell) {
        try {
            into_cell(f, placement, filled, moves, result);
        } catch (const std::exception& e) {
            result.messages.push_back(LogEvent::fail(where(f) + ": 嵌入单元格失败 - " + e.what()));
            result.failures.push_back({f.sheet->title(), row_number(f.cell.row), f.picture->part_name(), e.what()});
            ++result.fail;
        }
        return;
    }
    if (placement != Placement::move_and_size) {
        result.messages.push_back(LogEvent::notice(where(f) + ": 暂不支持改为该放置方式，保持不变"));
        return;
    }
    if (anchor && anchor->kind == xlsx::Anchor::Kind::TwoCell) {
        result.messages.push_back(LogEvent::notice(where(f) + ": 已是随单元格移动和缩放的图片，保持不变"));
    } else if (in_cell) {
        result.messages.push_back(LogEvent::notice(where(f) + ": 嵌入单元格的图片暂不支持改为浮动图片，保持不变"));
    } else if (f.sheet->anchor_to_cells(*f.picture)) {
        result.messages.push_back(LogEvent::success(where(f) + ": 已改为随单元格移动和缩放"));
        ++result.success;
    } else {
        result.messages.push_back(
            LogEvent::notice(where(f) + ": 图片在组合图形或兼容结构中，或锚点无法读取，无法转换，保持不变"));
    }
}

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
        int done = 0;
        control.report_items(0, static_cast<int>(order.size()));
        for (const std::string& key : order) {
            if (control.stop_requested()) return stopped_without_saving();
            const Medium& m = media.at(key);
            const FoundPicture& f = *m.first;
            const std::string part = f.picture->part_name();
            std::string bytes;
            try {
                bytes = f.picture->read_data();
            } catch (const std::exception&) {
            }
            before_total += bytes.size();
            std::uint64_t after = bytes.size();
            try {
                if (bytes.empty()) {
                    messages.push_back(LogEvent::warning(where(f) + ": 图片数据无法读取，保持不变"));
                } else if (is_vector(part, std::string_view(bytes).substr(0, 256))) {
                    messages.push_back(LogEvent::notice(where(f) + ": 矢量图片，保持不变"));
                } else if (!m.shown) {
                    messages.push_back(LogEvent::notice(where(f) + ": 无法确定显示尺寸，保持不变"));
                } else {
                    const std::string before = format_text(picture::detect_format(bytes)) + " " + size_text(bytes.size());
                    Compressed c = compress(bytes, *m.shown);
                    // Kept unless at least 10 % smaller.
                    if (c.bytes.size() * 10 > bytes.size() * 9) {
                        messages.push_back(LogEvent::notice(where(f) + ": 压缩后未小于原图的 90%，保持不变 (" +
                                                            before + ")"));
                    } else {
                        after = c.bytes.size();
                        const std::string now = std::string(c.jpeg ? "JPEG " : "PNG ") + std::to_string(c.width) +
                                                "×" + std::to_string(c.height) + " " + size_text(after);
                        auto stored = std::make_shared<const std::string>(std::move(c.bytes));
                        wb->replace_media(part, stored, c.jpeg ? "jpeg" : "png", c.jpeg ? "image/jpeg" : "image/png");
                        messages.push_back(LogEvent::success(where(f) + ": " + before + " → " + now));
                        ++result.success;
                    }
                }
            } catch (const std::exception& e) {
                messages.push_back(LogEvent::fail(where(f) + ": 压缩失败 - " + e.what()));
                result.failures.push_back({f.sheet->title(), row_number(f.cell.row), part, e.what()});
                ++result.fail;
            }
            after_total += after;
            control.report_items(++done, static_cast<int>(order.size()));
        }
    }
    if (params.placement) {
        std::set<std::pair<const void*, CellPosition>> filled;  // cells given a picture by this run
        std::vector<IntoCell> moves;
        for (const FoundPicture& f : found) {
            if (params.image_col && f.cell.col != *params.image_col) continue;
            if (control.stop_requested()) return stopped_without_saving();
            place(f, *params.placement, filled, moves, result);
        }
        finish_moves(moves, *params.placement, result);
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
