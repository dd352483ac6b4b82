// In-cell pictures on the workbook's side: the writers of their kind checked and asked for the
// entries, the cell written (WorkbookImpl, workbook_impl.h).
#include "xlsx/ascii.h"
#include "xlsx/cellref.h"
#include "xlsx/relationships.h"
#include "xlsx/xml_scan.h"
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
    if (pic.replace_value) {
        if (sheet.release_formula(cell)) drop_calc_chain();
    } else if (sheet.occupied(cell)) {
        return Worksheet::Added::occupied;
    }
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

void WorkbookImpl::drop_calc_chain() {
    const std::string rels_name = rels_part_for(workbook_part_);
    if (!part_exists(rels_name)) return;
    TextPart& rels = edit_part(rels_name);
    const std::string_view text(rels.text);
    std::size_t pos = 0;
    Tag t;
    while (next_tag(text, pos, t)) {
        if (t.kind != Tag::Empty && t.kind != Tag::Start) continue;
        if (local_part(t.name) != "Relationship") continue;
        std::string_view type, target, mode;
        if (!find_attr(text, t, "Type", type) || !rel_type_is(decoded(type), "calcChain")) continue;
        if (find_attr(text, t, "TargetMode", mode) && iequals_ascii(decoded(mode), "External")) continue;
        if (!find_attr(text, t, "Target", target)) continue;
        const std::string part = resolve_target(workbook_part_, decoded(target));
        std::size_t end = t.end;
        if (t.kind == Tag::Start) {
            std::size_t p = t.end;
            end = skip_element(text, p);
        }
        if (dropped_.insert(lower_ascii(part)).second) {
            rels.replace(t.begin, end - t.begin, {});
            remove_content_type_override(part);
        }
        pos = end;
    }
}

void WorkbookImpl::remove_content_type_override(const std::string& part) {
    TextPart& types = edit_part("[Content_Types].xml");
    const std::string_view text(types.text);
    std::size_t pos = 0;
    Tag t;
    while (next_tag(text, pos, t)) {
        if ((t.kind != Tag::Empty && t.kind != Tag::Start) || local_part(t.name) != "Override") continue;
        std::string_view name;
        if (!find_attr(text, t, "PartName", name)) continue;
        std::string pn = decoded(name);
        if (!pn.empty() && pn.front() == '/') pn.erase(0, 1);
        if (!iequals_ascii(pn, part)) continue;
        std::size_t end = t.end;
        if (t.kind == Tag::Start) {
            std::size_t p = t.end;
            end = skip_element(text, p);
        }
        types.replace(t.begin, end - t.begin, {});
        ct_overrides_.erase(lower_ascii("/" + part));
        return;
    }
}

}  // namespace xlsx::detail
