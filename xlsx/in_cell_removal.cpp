// The parts of in-cell pictures that no cell uses any more, taken out of the package before a save:
// WPS's cell images part once no cell names a picture of it (WorkbookImpl, workbook_impl.h).
#include <algorithm>
#include <string>
#include <string_view>

#include "xlsx/ascii.h"
#include "xlsx/cell_image_writer.h"
#include "xlsx/relationships.h"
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
    // The workbook's relationship to the part, and its content type.
    const std::string workbook_rels = rels_part_for(workbook_part_);
    if (part_exists(workbook_rels)) {
        const std::string source = workbook_part_;
        if (remove_elements(edit_part(workbook_rels), "Relationship", "Target", part, [&](const std::string& target) {
                return resolve_target(source, decoded(target));
            }) == 0) {
            return;  // named otherwise: left as it is
        }
    }
    remove_elements(edit_part("[Content_Types].xml"), "Override", "PartName", "/" + part,
                    [](const std::string& name) { return name.empty() || name.front() == '/' ? decoded(name) : "/" + decoded(name); });
    ct_overrides_.erase(lower_ascii("/" + part));
    for (const std::string& gone : {part, rels}) {
        const std::string key = lower_ascii(gone);
        order_.erase(std::remove_if(order_.begin(), order_.end(), [&](const std::string& n) { return lower_ascii(n) == key; }),
                     order_.end());
        names_lower_.erase(key);
    }
}

}  // namespace xlsx::detail
