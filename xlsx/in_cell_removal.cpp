// The parts of in-cell pictures that no cell uses any more, taken out of the package before a save:
// WPS's cell images part once no cell names a picture of it, Excel's rich values and metadata once
// no cell has a value of them (WorkbookImpl, workbook_impl.h).
#include <algorithm>
#include <string>
#include <string_view>

#include "xlsx/ascii.h"
#include "xlsx/cell_image_writer.h"
#include "xlsx/relationships.h"
#include "xlsx/rich_value_writer.h"
#include "xlsx/workbook_impl.h"
#include "xlsx/xml_scan.h"

namespace xlsx::detail {

namespace {

// The part whose relationships part this is: "xl/_rels/cellimages.xml.rels" -> "xl/cellimages.xml";
// empty for a name that is none.
std::string source_of_rels(std::string_view rels) {
    const std::size_t slash = rels.rfind("_rels/");
    if (slash == std::string_view::npos || rels.size() < slash + 6 + 5 || rels.substr(rels.size() - 5) != ".rels") {
        return {};
    }
    return std::string(rels.substr(0, slash)) + std::string(rels.substr(slash + 6, rels.size() - slash - 6 - 5));
}

// Takes out of `part` each element `local` (of any prefix) whose attribute `attribute`, through
// `value_of`, equals `value` (ASCII case ignored); gives how many.
template <class ValueOf>
int remove_elements(TextPart& part, std::string_view local, std::string_view attribute, const std::string& value,
                    ValueOf value_of) {
    const std::string_view text(part.text);
    int removed = 0;
    std::size_t pos = 0;
    Tag t;
    while (next_tag(text, pos, t)) {
        if ((t.kind != Tag::Empty && t.kind != Tag::Start) || local_part(t.name) != local) continue;
        std::string_view v;
        if (!find_attr(text, t, attribute, v) || lower_ascii(value_of(std::string(v))) != lower_ascii(value)) continue;
        std::size_t end = t.end;
        if (t.kind == Tag::Start) {
            end = skip_element(text, pos);
            pos = end;
        }
        part.replace(t.begin, end - t.begin, std::string());
        ++removed;
    }
    return removed;
}

}  // namespace

void WorkbookImpl::drop_unused_cell_images() {
    const std::string rels = emptied_wps_rels_;
    emptied_wps_rels_.clear();
    if (cell_images_ && cell_images_->added()) return;
    const std::string part = source_of_rels(rels);
    if (part.empty() || !part_exists(part)) return;
    for (const auto& sheet : sheets_) {
        if (sheet->mentions("DISPIMG")) return;
    }
    drop_part(part);
}

void WorkbookImpl::drop_part(const std::string& part) {
    release_rels_targets(part);
    const std::string workbook_rels = rels_part_for(workbook_part_);
    if (part_exists(workbook_rels)) {
        const std::string source = workbook_part_;
        remove_elements(edit_part(workbook_rels), "Relationship", "Target", part,
                        [&](const std::string& target) { return resolve_target(source, decoded(target)); });
    }
    remove_elements(edit_part("[Content_Types].xml"), "Override", "PartName", "/" + part, [](const std::string& name) {
        return name.empty() || name.front() == '/' ? decoded(name) : "/" + decoded(name);
    });
    ct_overrides_.erase(lower_ascii("/" + part));
    for (const std::string& gone : {part, rels_part_for(part)}) {
        const std::string key = lower_ascii(gone);
        order_.erase(std::remove_if(order_.begin(), order_.end(), [&](const std::string& n) { return lower_ascii(n) == key; }),
                     order_.end());
        names_lower_.erase(key);
    }
}

void WorkbookImpl::drop_unused_rich_values() {
    emptied_excel_cells_ = false;
    if (rich_values_ && rich_values_->added()) return;
    for (const auto& sheet : sheets_) {
        if (sheet->uses_value_metadata()) return;
    }
    const std::string workbook_rels = rels_part_for(workbook_part_);
    if (!part_exists(workbook_rels)) return;
    // The parts of the workbook's relationships that only rich values of pictures (in-cell pictures
    // and IMAGE() results) use; any other rich data (arrays, property bags, styles) keeps them all.
    static constexpr std::string_view KINDS[] = {"/sheetMetadata",     "/rdRichValue",  "/rdRichValueStructure",
                                                 "/rdRichValueTypes",  "/richValueRel", "/rdRichValueWebImage"};
    std::vector<std::string> parts;
    std::string metadata;
    for (const Relationship& r : parse_relationships(edit_part(workbook_rels).text, workbook_rels)) {
        if (r.external) continue;
        const std::string type = lower_ascii(r.type);
        bool ours = false;
        for (std::string_view kind : KINDS) {
            const std::string k = lower_ascii(kind);
            ours = ours || (type.size() >= k.size() && type.compare(type.size() - k.size(), k.size(), k) == 0);
        }
        const bool rich = type.find("schemas.microsoft.com/office/") != std::string::npos &&
                          (type.find("/rd") != std::string::npos || type.find("richvalue") != std::string::npos ||
                           type.find("richstyle") != std::string::npos || type.find("richdata") != std::string::npos);
        if (!ours && rich) return;
        if (!ours) continue;
        const std::string part = resolve_target(workbook_part_, r.target);
        if (type.size() >= 14 && type.compare(type.size() - 14, 14, "/sheetmetadata") == 0) metadata = part;
        parts.push_back(part);
    }
    if (metadata.empty() || !part_exists(metadata)) return;
    if (read_part(metadata).find("cellMetadata") != std::string::npos) return;
    for (const std::string& part : parts) {
        if (part_exists(part)) drop_part(part);
    }
}

}  // namespace xlsx::detail
