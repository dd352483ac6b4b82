// Replacing the bytes of a media part, renamed when its format's extension changes.
#include <algorithm>
#include <string>

#include "xlsx/ascii.h"
#include "xlsx/error.h"
#include "xlsx/relationships.h"
#include "xlsx/workbook_impl.h"
#include "xlsx/xml.h"

namespace xlsx::detail {

namespace {

// Swaps the bytes of a media part already in the package. If the extension stays the same, the
// part keeps its name and gets a new source. If it changes, the part gets a fresh name, and the
// relationship files, cached relationships, drawings and part order that mention the old one are
// moved over before the new bytes are stored. Pictures on the sheets that show the part are
// pointed at the new source last. Part names are compared without leading slashes and in lower
// case.
std::string without_slash(std::string_view name) {
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    return std::string(name);
}

std::string extension_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.rfind('/');
    // A dot in a folder name is no extension: in "xl/a.b/image" the dot at 4 lies before the slash
    // at 6, so the result is empty.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return std::string(name.substr(dot + 1));
}

std::string file_name_of(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

}  // namespace

std::string WorkbookImpl::replace_media(std::string_view part, std::shared_ptr<const std::string> bytes,
                                        std::string_view ext, std::string_view content_type) {
    const std::string wanted = lower_ascii(without_slash(part));
    const auto in_order = std::find_if(order_.begin(), order_.end(),
                                       [&](const std::string& n) { return lower_ascii(n) == wanted; });
    if (in_order == order_.end()) throw Error("no media part " + std::string(part) + " in the package");
    // Copied, because the entry in order_ is overwritten further down while the old name is still
    // needed as a key.
    const std::string old_name = *in_order;
    std::string name = old_name;
    if (lower_ascii(extension_of(old_name)) != lower_ascii(ext)) {
        name = unique_part_name("xl/media/", "image", "." + std::string(ext));
        ensure_content_type_default(ext, content_type);
        // Every relationship that targets the part follows it: its Target keeps its folder and
        // gets the new file name.
        const std::string new_file = file_name_of(name);
        for (const std::string& rels_name : zip_.names()) {
            if (lower_ascii(extension_of(rels_name)) != "rels") continue;
            const std::string source = part_for_rels(rels_name);
            const bool open = parts_.count(lower_ascii(rels_name)) != 0;
            // An open part may hold changes the package does not have yet, so its text is
            // preferred. It is copied because edit_part() below works on the same part.
            const std::string text = open ? parts_.at(lower_ascii(rels_name))->text : zip_.read(rels_name);
            for (const Relationship& rel : parse_relationships(text, rels_name, RelationshipElements::any)) {
                // External targets are addresses outside the package and stay as they are, even if
                // they would resolve to this name.
                if (rel.target_mode == "External" || lower_ascii(resolve_target(source, rel.target)) != wanted) continue;
                const std::string old_target = rel.target;
                const std::size_t slash = old_target.rfind('/');
                const std::string new_target =
                    (slash == std::string::npos ? std::string() : old_target.substr(0, slash + 1)) + new_file;
                TextPart& p = edit_part(rels_name);
                // XML allows either quote character around a value, so both spellings are
                // searched, with the target escaped as it stands in the text.
                for (const std::string& quoted : {"\"" + xml_escape(old_target) + "\"", "'" + xml_escape(old_target) + "'"}) {
                    for (std::size_t at = p.text.find(quoted); at != std::string::npos; at = p.text.find(quoted, at + 1)) {
                        // Only the value of a Target attribute.
                        const std::size_t eq = p.text.find_last_not_of(" \t\r\n", at - 1);
                        // The character before the value, blanks skipped, must be an equals sign;
                        // otherwise the match is not an attribute value.
                        if (eq == std::string::npos || p.text[eq] != '=') continue;
                        const std::size_t attr_end = p.text.find_last_not_of(" \t\r\n", eq - 1);
                        // attr_end is the last letter of the attribute name, so the six characters
                        // ending there are compared. An Id with the same value is left alone.
                        if (attr_end == std::string::npos || attr_end < 5 || p.text.compare(attr_end - 5, 6, "Target") != 0) {
                            continue;
                        }
                        // Leaves the quotes in place: the range starts after the first and is two
                        // shorter than the quoted text.
                        p.replace(at + 1, quoted.size() - 2, xml_escape(new_target));
                    }
                }
                // Relationships already parsed would still lead to the old name, so they are
                // changed along with the text.
                if (auto r = rels_.find(lower_ascii(rels_name)); r != rels_.end()) {
                    for (Relationship& cached : r->second->rels) {
                        if (cached.target == old_target) cached.target = new_target;
                    }
                }
            }
        }
        for (auto& [key, d] : drawings_) {
            if (auto m = d->media_rel.find(old_name); m != d->media_rel.end()) {
                // Copied before the erase destroys the entry. The id itself stays valid, since
                // only the target behind it changed.
                std::string rid = m->second;
                d->media_rel.erase(m);
                d->media_rel[name] = rid;
            }
        }
        *in_order = name;
        new_media_.erase(old_name);
    }
    std::shared_ptr<const MediaSource> source = MediaSource::from_bytes(bytes);
    new_media_[name] = source;
    media_sources_.erase(old_name);
    for (auto& sheet : sheets_) {
        for (Picture& pic : sheet->pictures_) {
            if (lower_ascii(without_slash(pic.part_name_)) != wanted) continue;
            pic.part_name_ = "/" + name;
            // All pictures showing the part share one source, and dropping data_ makes the next
            // data() read the new bytes.
            pic.source_ = source;
            pic.data_.reset();
        }
    }
    return name;
}

}  // namespace xlsx::detail
