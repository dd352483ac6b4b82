// In-cell pictures on the workbook's side: the writers of their kind checked and asked for the
// entries, the cell written (WorkbookImpl, workbook_impl.h).
#include "xlsx/ascii.h"
#include "xlsx/cellref.h"
#include "xlsx/relationships.h"
#include "xlsx/xml_scan.h"
#include "xlsx/workbook_impl.h"

namespace xlsx::detail {

// Puts a picture into a cell and takes out workbook parts that the change makes stale.
// prepare_in_cell_pictures creates the writer for the placement when first needed and has it check
// the existing parts, so a damaged package throws before the cell is touched. add_in_cell_picture
// then settles what the cell holds, gets a media part, has the writer add its entry, and writes
// the cell with the vm index or ID that came back. Replacing a formula also drops the calculation
// chain, through drop_related_part, which edits the workbook's relationships and the content types
// together.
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
    // Cell keys are 1-based with the row first, while pic.from is 0-based: row 4, col 2 becomes
    // {5, 3}, which is C5. Inside a merged range the top-left cell is used, as it is the one that
    // shows a value.
    const WorksheetImpl::CellKey cell = sheet.merge_top_left(
        {static_cast<std::uint32_t>(pic.from.row + 1), static_cast<std::uint16_t>(pic.from.col + 1)});
    if (pic.replace_value) {
        // The calculation chain lists the cells with formulas, so it must not go on naming this
        // one; Excel builds the chain anew when it is absent.
        if (sheet.release_formula(cell)) drop_calc_chain();
    } else if (sheet.occupied(cell)) {
        // Returns before a media part or a writer's entry is made, so an occupied cell leaves
        // nothing behind.
        return Worksheet::Added::occupied;
    }
    const bool excel = pic.placement == Placement::ExcelInCell;
    const std::string media = media_part_for(pic, excel ? rich_values_->media() : cell_images_->media());
    Picture p;
    if (excel) {
        // The IMAGE() result a replaced cell showed, its own alone, becomes the picture in its
        // place: the cell keeps its vm, and the web image goes at the save.
        const std::uint32_t old_vm = pic.replace_value ? sheet.cell_vm(cell) : 0;
        // The use count includes this cell, so 1 means it is alone. With 2, replacing the value in
        // place would change the picture of the other cell too, and a new value is added instead.
        const bool in_place = old_vm > 0 && value_metadata_uses(old_vm) == 1 && rich_values_->shows_web_image(old_vm);
        std::uint32_t vm = 0;
        if (in_place) {
            rich_values_->replace_web_image(old_vm, media, p.rel_id_);
            vm = old_vm;
        } else {
            vm = rich_values_->add(media, p.rel_id_);
        }
        // The cell itself holds the error #VALUE!, and its vm attribute leads to the picture.
        sheet.set_cell(cell, " t=\"e\" vm=\"" + std::to_string(vm) + "\"", {{"v", "#VALUE!"}});
        p.drawing_rels_part_ = rich_values_->rels_part();
    } else {
        // A replaced cell that showed a rich value (an IMAGE() result) shows it no more: the
        // rich values go at the save when no cell is left with one.
        if (pic.replace_value && sheet.cell_vm(cell) > 0) emptied_excel_cells_ = true;
        p.name_ = cell_images_->add(media, cx, cy, p.rel_id_);
        // One string serves both the formula and the cached text, so the two name the same picture
        // ID.
        const std::string call = "DISPIMG(\"" + p.name_ + "\",1)";
        sheet.set_cell(cell, " t=\"str\"", {{"f", "_xlfn." + call}, {"v", "=" + call}});
        p.drawing_rels_part_ = cell_images_->rels_part();
    }
    Anchor a;
    a.kind = Anchor::Kind::CellRef;
    a.cell_ref = column_letters(cell.second) + std::to_string(cell.first);
    p.anchor_ = a;
    // Media added since loading is looked up in new_media_ first; other media comes from
    // media_source.
    const auto added = new_media_.find(media);
    p.source_ = added != new_media_.end() ? added->second : media_source(media);
    p.part_name_ = "/" + media;
    sheet.pictures_.push_back(std::move(p));
    return Worksheet::Added::placed;
}

// An empty `wanted` matches by relationship type alone, whatever the part is called.
void WorkbookImpl::drop_calc_chain() { drop_related_part("calcChain", {}); }

// An empty type matches by part name alone, whatever the relationship's type.
void WorkbookImpl::drop_workbook_part(const std::string& part) { drop_related_part({}, part); }

void WorkbookImpl::drop_related_part(std::string_view type_suffix, const std::string& wanted) {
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
        if (!find_attr(text, t, "Type", type)) continue;
        if (!type_suffix.empty() && !rel_type_is(decoded(type), type_suffix)) continue;
        // An external target is not a part of the package and must not be resolved as a part name.
        if (find_attr(text, t, "TargetMode", mode) && iequals_ascii(decoded(mode), "External")) continue;
        if (!find_attr(text, t, "Target", target)) continue;
        const std::string part = resolve_target(workbook_part_, decoded(target));
        if (!wanted.empty() && !iequals_ascii(part, wanted)) continue;
        std::size_t end = t.end;
        if (t.kind == Tag::Start) {
            std::size_t p = t.end;
            end = skip_element(text, p);
        }
        // The set remembers dropped parts in lower case, so a repeated call, as when a second
        // formula is replaced, does not queue the same cut again.
        if (dropped_.insert(lower_ascii(part)).second) {
            rels.replace(t.begin, end - t.begin, {});
            remove_content_type_override(part);
        }
        pos = end;
    }
    // A wanted part that the loop did not drop still loses its content type entry.
    if (!wanted.empty() && dropped_.insert(lower_ascii(wanted)).second) remove_content_type_override(wanted);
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
        // PartName begins with a slash and `part` does not: "/xl/calcChain.xml" is compared as
        // "xl/calcChain.xml".
        if (!pn.empty() && pn.front() == '/') pn.erase(0, 1);
        if (!iequals_ascii(pn, part)) continue;
        std::size_t end = t.end;
        if (t.kind == Tag::Start) {
            std::size_t p = t.end;
            end = skip_element(text, p);
        }
        types.replace(t.begin, end - t.begin, {});
        // The lookup of overrides is keyed by the lower-case name with its slash, and has to
        // follow the text.
        ct_overrides_.erase(lower_ascii("/" + part));
        return;
    }
}

std::uint32_t WorkbookImpl::value_metadata_uses(std::uint32_t vm) {
    // The first call counts over all the sheets; later calls reuse the result, so replacing many
    // cells does not scan every sheet each time.
    if (!vm_uses_) {
        vm_uses_.emplace();
        for (const auto& s : sheets_) s->count_value_metadata(*vm_uses_);
    }
    const auto it = vm_uses_->find(vm);
    return it == vm_uses_->end() ? 0 : it->second;
}

}  // namespace xlsx::detail
