// 放置方式 of 图片整理: floating pictures tied to their cells or untied, moved into the cell under
// their top-left corner or into its note; in-cell pictures taken out over their cells, into their
// notes, or from Excel's structures into WPS's and back. A picture that cannot go stays, with a
// line saying why.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "operations/insertion/inserted_picture.h"
#include "operations/picture/picture_codec.h"
#include "operations/tidy/tidy_placement.h"
#include "operations/tidy/tidy_compress.h"
#include "xlsx/ascii.h"

namespace excel_handler::tidy {

namespace {

// The largest box of a note's picture in tidy, in pixels: the picture's own size, scaled down to fit.
constexpr int NOTE_BOX = 400;

constexpr std::string_view GROUPED_LINE = "图片在组合图形或兼容结构中，或锚点无法读取，无法转换，保持不变";

std::string where(const SheetPicture& f) {
    return f.sheet->title() + " " + column_name(f.cell.col) + std::to_string(row_number(f.cell.row));
}


// Whether an in-cell picture is Excel's (a rich value) rather than WPS's (a cell image).
bool excel_in_cell(const xlsx::Picture& p) {
    return xlsx::lower_ascii(p.drawing_rels_part()).find("richvaluerel") != std::string::npos;
}

std::string_view in_cell_text(bool excel) { return excel ? "嵌入单元格（Excel）" : "嵌入单元格（WPS）"; }

// The picture's bytes, read once; empty when they cannot be read.
std::string bytes_of(const SheetPicture& f) { return f.picture->read_data(); }

bool is_vector(const SheetPicture& f, const std::string& bytes) {
    return tidy::is_vector(f.picture->part_name(), bytes);
}

// The bytes as a new picture takes them (PNG or JPEG kept, any other raster picture as PNG).
// Throws when they are none or cannot be decoded.
xlsx::NewPicture new_picture(std::string bytes, const std::string& part) {
    if (bytes.empty()) throw std::runtime_error("图片数据无法读取");
    const std::string format = picture::detect_format(bytes);
    if (format != "png" && format != "jpeg") bytes = picture::transcode_png(std::move(bytes));
    xlsx::NewPicture made = xlsx::NewPicture::from_bytes(std::make_shared<const std::string>(std::move(bytes)));
    made.same_media_as = part;  // shown from the part it was stored in, when the bytes are kept
    return made;
}

// The size of the cell in pixels, of the whole merged range when the cell is the top left of one.
std::pair<double, double> cell_box_px(const xlsx::Worksheet& sheet, CellPosition cell) {
    const xlsx::MergedRange r = sheet.merged_range(row_number(cell.row), cell.col + 1);
    if (r.first_row != row_number(cell.row) || r.first_column != cell.col + 1) return insertion::cell_size_px(sheet, cell);
    double w = 0, h = 0;
    for (int c = r.first_column; c <= r.last_column; ++c) w += insertion::cell_size_px(sheet, {c - 1, cell.row}).first;
    for (int row = r.first_row; row <= r.last_row; ++row) {
        h += insertion::cell_size_px(sheet, {cell.col, row_index(row)}).second;
    }
    return {w, h};
}

// The picture as it floats now, for putting it back.
xlsx::NewPicture as_it_was(const xlsx::NewPicture& made, const xlsx::Anchor& anchor, CellPosition cell) {
    xlsx::NewPicture p = made;
    p.from = anchor.from.value_or(xlsx::Marker{cell.col, 0, cell.row, 0});
    if (anchor.cx > 0 && anchor.cy > 0) {
        p.cx = anchor.cx;
        p.cy = anchor.cy;
    }
    p.placement = anchor.kind == xlsx::Anchor::Kind::TwoCell ? xlsx::Placement::TwoCell : xlsx::Placement::OneCell;
    return p;
}

}  // namespace

void Placer::notice(const SheetPicture& f, const std::string& what) {
    result_.messages.push_back(LogEvent::notice(where(f) + ": " + what));
}

void Placer::fail(const SheetPicture& f, const std::string& what) {
    result_.messages.push_back(LogEvent::fail(where(f) + ": " + what));
    result_.failures.push_back({f.sheet->title(), row_number(f.cell.row), f.picture->part_name(), what});
    ++result_.fail;
}

void Placer::place(const SheetPicture& f) {
    const xlsx::Anchor* anchor = f.picture->anchor();
    if (!anchor) {
        notice(f, std::string(GROUPED_LINE));
        return;
    }
    try {
        if (anchor->kind == xlsx::Anchor::Kind::CellRef) {
            place_in_cell(f);
        } else {
            place_floating(f, *anchor);
        }
    } catch (const std::exception& e) {
        const bool in_cell = placement_ == Placement::in_cell || placement_ == Placement::wps_in_cell;
        fail(f, std::string(placement_ == Placement::note ? "显示在批注中失败" : in_cell ? "嵌入单元格失败" : "改为浮动图片失败") +
                    " - " + e.what());
    }
}

void Placer::place_floating(const SheetPicture& f, const xlsx::Anchor& anchor) {
    switch (placement_) {
        case Placement::in_cell:
        case Placement::wps_in_cell: into_cell(f, anchor); return;
        case Placement::note: into_note(f, anchor); return;
        case Placement::over_cell:
            if (anchor.kind != xlsx::Anchor::Kind::TwoCell) {
                notice(f, "已是浮于单元格上方的图片，保持不变");
            } else if (f.sheet->anchor_over_cell(*f.picture)) {
                result_.messages.push_back(LogEvent::success(where(f) + ": 已改为浮于单元格上方"));
                ++result_.success;
            } else {
                notice(f, std::string(GROUPED_LINE));
            }
            return;
        case Placement::move_and_size:
            if (anchor.kind == xlsx::Anchor::Kind::TwoCell) {
                notice(f, "已是随单元格移动和缩放的图片，保持不变");
            } else if (f.sheet->anchor_to_cells(*f.picture)) {
                result_.messages.push_back(LogEvent::success(where(f) + ": 已改为随单元格移动和缩放"));
                ++result_.success;
            } else {
                notice(f, std::string(GROUPED_LINE));
            }
            return;
    }
}

void Placer::place_in_cell(const SheetPicture& f) {
    const bool excel = excel_in_cell(*f.picture);
    switch (placement_) {
        case Placement::over_cell:
        case Placement::move_and_size: out_of_cell(f); return;
        case Placement::note: into_note(f, *f.picture->anchor()); return;
        case Placement::in_cell:
        case Placement::wps_in_cell: break;
    }
    const bool to_excel = placement_ == Placement::in_cell;
    if (to_excel == excel) {
        notice(f, "已是" + std::string(in_cell_text(excel)) + "的图片，保持不变");
        return;
    }
    // Into the same cell, in the other program's structures; the fitted size as it shows there.
    xlsx::NewPicture made = new_picture(bytes_of(f), f.picture->part_name());
    const auto [cell_w, cell_h] = cell_box_px(*f.sheet, f.cell);
    const double scale = std::min(cell_w / made.width_px, cell_h / made.height_px);
    made.from = {f.cell.col, 0, f.cell.row, 0};
    made.cx = std::max<std::int64_t>(1, std::llround(made.width_px * scale)) * xlsx::EMU_PER_PIXEL;
    made.cy = std::max<std::int64_t>(1, std::llround(made.height_px * scale)) * xlsx::EMU_PER_PIXEL;
    Move m{f.sheet, where(f), made, made, "已由" + std::string(in_cell_text(excel)) + "改为" + std::string(in_cell_text(to_excel)),
           "单元格非空，保持不变"};
    m.target.placement = to_excel ? xlsx::Placement::ExcelInCell : xlsx::Placement::WpsInCell;
    m.fallback.placement = excel ? xlsx::Placement::ExcelInCell : xlsx::Placement::WpsInCell;
    if (!f.sheet->remove_picture(*f.picture)) {
        notice(f, "单元格无法改写，保持不变");
        return;
    }
    filled_.insert({f.sheet, f.cell});
    moves_.push_back(std::move(m));
}

void Placer::out_of_cell(const SheetPicture& f) {
    // The largest box of the picture's proportions that fits the cell (its merged range), centred in it.
    xlsx::NewPicture made = new_picture(bytes_of(f), f.picture->part_name());
    const auto [cell_w, cell_h] = cell_box_px(*f.sheet, f.cell);
    const double scale = std::min(cell_w / made.width_px, cell_h / made.height_px);
    const double w = std::max(1.0, std::floor(made.width_px * scale));
    const double h = std::max(1.0, std::floor(made.height_px * scale));
    made.from = {f.cell.col, std::llround((cell_w - w) / 2 * xlsx::EMU_PER_PIXEL), f.cell.row,
                 std::llround((cell_h - h) / 2 * xlsx::EMU_PER_PIXEL)};
    made.from.col_off = std::max<std::int64_t>(0, made.from.col_off);
    made.from.row_off = std::max<std::int64_t>(0, made.from.row_off);
    made.cx = std::llround(w) * xlsx::EMU_PER_PIXEL;
    made.cy = std::llround(h) * xlsx::EMU_PER_PIXEL;
    const bool two_cell = placement_ == Placement::move_and_size;
    made.placement = two_cell ? xlsx::Placement::TwoCell : xlsx::Placement::OneCell;
    if (!f.sheet->remove_picture(*f.picture)) {
        notice(f, "单元格无法改写，保持不变");
        return;
    }
    moves_.push_back({f.sheet, where(f), made, made,
                      two_cell ? "已移出单元格，随单元格移动和缩放" : "已移出单元格，浮于单元格上方", ""});
}

void Placer::into_note(const SheetPicture& f, const xlsx::Anchor& anchor) {
    const bool in_cell = anchor.kind == xlsx::Anchor::Kind::CellRef;
    if (!in_cell && !f.picture->top_level()) {
        notice(f, std::string(GROUPED_LINE));
        return;
    }
    if (filled_.count({f.sheet, f.cell})) {
        notice(f, "该单元格的批注已有另一张图片，保持不变");
        return;
    }
    std::string bytes = bytes_of(f);
    if (is_vector(f, bytes)) {
        notice(f, "矢量图片无法显示在批注中，保持不变");
        return;
    }
    xlsx::NewPicture made = new_picture(std::move(bytes), f.picture->part_name());
    // The picture's own size, scaled down to fit the box.
    const double scale = std::min({1.0, double(NOTE_BOX) / made.width_px, double(NOTE_BOX) / made.height_px});
    made.from = {f.cell.col, 0, f.cell.row, 0};
    made.cx = std::max<std::int64_t>(1, std::llround(made.width_px * scale)) * xlsx::EMU_PER_PIXEL;
    made.cy = std::max<std::int64_t>(1, std::llround(made.height_px * scale)) * xlsx::EMU_PER_PIXEL;
    made.placement = xlsx::Placement::Note;
    made.note_author = std::string(NOTE_AUTHOR);
    xlsx::NewPicture back = in_cell ? made : as_it_was(made, anchor, f.cell);
    if (in_cell) {
        back.placement = excel_in_cell(*f.picture) ? xlsx::Placement::ExcelInCell : xlsx::Placement::WpsInCell;
    }
    if (!f.sheet->remove_picture(*f.picture)) {
        notice(f, in_cell ? "单元格无法改写，保持不变" : "锚点无法改写，保持不变");
        return;
    }
    filled_.insert({f.sheet, f.cell});
    moves_.push_back({f.sheet, where(f), made, back, in_cell ? "已移出单元格，显示在批注中" : "已显示在批注中",
                      "批注中已有图片，保持不变"});
}

// Readies the move of a floating picture into its cell, when that cell is empty and no picture of
// this run goes into it before; else the picture stays and the line says why.
void Placer::into_cell(const SheetPicture& f, const xlsx::Anchor& anchor) {
    if (!f.picture->top_level()) {
        notice(f, std::string(GROUPED_LINE));
        return;
    }
    if (filled_.count({f.sheet, f.cell})) {
        notice(f, "该单元格已嵌入另一张图片，保持浮动");
        return;
    }
    if (!f.sheet->cell(row_number(f.cell.row), f.cell.col + 1).empty()) {
        notice(f, "单元格非空，保持浮动");
        return;
    }
    std::string bytes = bytes_of(f);
    if (is_vector(f, bytes)) {
        notice(f, "矢量图片无法嵌入单元格，保持不变");
        return;
    }
    const bool excel = placement_ == Placement::in_cell;
    Move m{f.sheet, where(f), new_picture(std::move(bytes), f.picture->part_name()), {}, "已" + std::string(in_cell_text(excel)), "单元格非空，保持浮动"};
    m.target.cx = anchor.cx;
    m.target.cy = anchor.cy;
    m.fallback = m.target;
    m.fallback.from = anchor.from.value_or(xlsx::Marker{f.cell.col, 0, f.cell.row, 0});
    m.target.from = {f.cell.col, 0, f.cell.row, 0};
    m.target.placement = excel ? xlsx::Placement::ExcelInCell : xlsx::Placement::WpsInCell;
    if (!f.sheet->remove_picture(*f.picture)) {
        notice(f, "锚点无法改写，保持不变");
        return;
    }
    filled_.insert({f.sheet, f.cell});
    moves_.push_back(std::move(m));
}

void Placer::finish() {
    for (Move& m : moves_) {
        if (m.sheet->add_picture(std::move(m.target)) == xlsx::Worksheet::Added::placed) {
            result_.messages.push_back(LogEvent::success(m.where + ": " + m.done));
            ++result_.success;
        } else {
            m.sheet->add_picture(std::move(m.fallback));
            result_.messages.push_back(LogEvent::notice(m.where + ": " + m.taken));
        }
    }
    moves_.clear();
}

}  // namespace excel_handler::tidy
