// In-cell pictures on the workbook's side: the writers of their kind checked and asked for the
// entries, the cell written (WorkbookImpl, workbook_impl.h).
#include "xlsx/cellref.h"
#include "xlsx/workbook_impl.h"

namespace xlsx::detail {

void WorkbookImpl::prepare_in_cell_pictures(Placement placement) {
    if (placement == Placement::ExcelInCell) {
        if (!rich_values_) rich_values_ = std::make_unique<RichValueWriter>(*this);
        rich_values_->check();
    } else if (placement == Placement::WpsInCell) {
        if (!cell_images_) cell_images_ = std::make_unique<CellImageWriter>(*this);
        cell_images_->check();
    } else if (placement == Placement::Note) {
        for (const auto& sheet : sheets_) {
            if (!sheet->notes_damage_.empty()) {
                throw Error("damaged workbook: " + sheet->notes_damage_, ErrorKind::damaged);
            }
        }
    }
}

Worksheet::Added WorkbookImpl::add_in_cell_picture(WorksheetImpl& sheet, const NewPicture& pic, std::int64_t cx,
                                                   std::int64_t cy) {
    prepare_in_cell_pictures(pic.placement);
    const WorksheetImpl::CellKey cell = sheet.merge_top_left(
        {static_cast<std::uint32_t>(pic.from.row + 1), static_cast<std::uint16_t>(pic.from.col + 1)});
    if (sheet.occupied(cell)) return Worksheet::Added::occupied;
    const bool excel = pic.placement == Placement::ExcelInCell;
    const std::string media = media_part_for(pic, excel ? rich_values_->media() : cell_images_->media());
    Picture p;
    if (excel) {
        const std::uint32_t vm = rich_values_->add(media, p.rel_id_);
        sheet.set_cell(cell, " t=\"e\" vm=\"" + std::to_string(vm) + "\"", {{"v", "#VALUE!"}});
        p.drawing_rels_part_ = rich_values_->rels_part();
    } else {
        p.name_ = cell_images_->add(media, cx, cy, p.rel_id_);
        const std::string call = "DISPIMG(\"" + p.name_ + "\",1)";
        sheet.set_cell(cell, " t=\"str\"", {{"f", "_xlfn." + call}, {"v", "=" + call}});
        p.drawing_rels_part_ = cell_images_->rels_part();
    }
    Anchor a;
    a.kind = Anchor::Kind::CellRef;
    a.cell_ref = column_letters(cell.second) + std::to_string(cell.first);
    p.anchor_ = a;
    const auto added = new_media_.find(media);
    p.source_ = added != new_media_.end() ? added->second : media_source(media);
    p.part_name_ = "/" + media;
    sheet.pictures_.push_back(std::move(p));
    return Worksheet::Added::placed;
}

}  // namespace xlsx::detail
