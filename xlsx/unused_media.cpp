// Media that a run leaves unnamed, taken out of the package at the save: the picture of a drawing
// whose anchor was taken out (a floating picture moved into its cell, or shown by a new media
// part), and the pictures named by in-cell parts that went (WPS's cell images, Excel's rich value
// relationships). Only media the run itself un-referenced are looked at, and only those that no
// relationship of any part (another drawing, a note's VML, a chart, a header's VML, rich values)
// still names leave (WorkbookImpl, workbook_impl.h).
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xlsx/ascii.h"
#include "xlsx/error.h"
#include "xlsx/relationships.h"
#include "xlsx/workbook_impl.h"
#include "xlsx/xml_scan.h"

namespace xlsx::detail {

namespace {

bool ends_with_ascii(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && iequals_ascii(s.substr(s.size() - suffix.size()), suffix);
}

// Every attribute value of `text` short enough to be a relationship id, for telling whether an id
// is still used (any attribute naming it keeps it).
std::set<std::string> short_attribute_values(std::string_view text) {
    std::set<std::string> out;
    for (std::size_t at = text.find('='); at != std::string_view::npos; at = text.find('=', at + 1)) {
        std::size_t q = at + 1;
        while (q < text.size() && (text[q] == ' ' || text[q] == '\t' || text[q] == '\r' || text[q] == '\n')) ++q;
        if (q >= text.size() || (text[q] != '"' && text[q] != '\'')) continue;
        const std::size_t close = text.find(text[q], q + 1);
        if (close == std::string_view::npos) break;
        if (close - q - 1 <= 64) out.insert(decoded(text.substr(q + 1, close - q - 1)));
        at = close;
    }
    return out;
}

}  // namespace

std::string WorkbookImpl::current_text(const std::string& part) const {
    if (auto it = parts_.find(lower_ascii(part)); it != parts_.end()) {
        std::vector<std::string_view> pieces;
        it->second->pieces(pieces);
        std::string out;
        for (std::string_view p : pieces) out += p;
        return out;
    }
    return zip_.read(part);
}

void WorkbookImpl::release_picture(const std::string& drawing, const std::string& rels, const std::string& rel_id) {
    if (drawing.empty() || rels.empty() || rel_id.empty()) return;
    released_pictures_.insert({drawing, rels, rel_id});
}

void WorkbookImpl::release_rels_targets(const std::string& part) {
    const std::string rels = rels_part_for(part);
    if (!part_exists(rels)) return;
    try {
        for (const Relationship& r : parse_relationships(current_text(rels), rels)) {
            if (!r.external && ends_with_ascii(r.type, "/image")) {
                released_media_.insert(lower_ascii(resolve_target(part, r.target)));
            }
        }
    } catch (const Error&) {
        // Relationships that cannot be read release nothing: their media stay.
    }
}

void WorkbookImpl::drop_unnamed_media() {
    // The relationships of pictures taken out of drawings that nothing of the drawing uses any
    // more: per relationships part, the ids to take out and the drawing they resolve against.
    std::map<std::string, std::pair<std::string, std::set<std::string>>> unused;  // rels -> drawing, ids
    std::map<std::string, std::set<std::string>> used_of_drawing;
    for (const ReleasedPicture& r : released_pictures_) {
        if (dropped_.count(lower_ascii(r.drawing)) || !part_exists(r.drawing) || !part_exists(r.rels)) continue;
        auto used = used_of_drawing.find(r.drawing);
        if (used == used_of_drawing.end()) {
            try {
                used = used_of_drawing.emplace(r.drawing, short_attribute_values(current_text(r.drawing))).first;
            } catch (const Error&) {
                continue;
            }
        }
        if (used->second.count(r.rel_id)) continue;
        auto& entry = unused[r.rels];
        entry.first = r.drawing;
        entry.second.insert(r.rel_id);
    }
    for (const auto& [rels_name, what] : unused) {
        const auto& [drawing, ids] = what;
        TextPart& rels = edit_part(rels_name);
        const std::string_view text(rels.text);
        std::size_t pos = 0;
        Tag t;
        while (next_tag(text, pos, t)) {
            if ((t.kind != Tag::Empty && t.kind != Tag::Start) || local_part(t.name) != "Relationship") continue;
            std::string_view id, type, target, mode;
            if (!find_attr(text, t, "Id", id) || !ids.count(decoded(id))) continue;
            if (!find_attr(text, t, "Type", type) || !ends_with_ascii(decoded(type), "/image")) continue;
            if (find_attr(text, t, "TargetMode", mode) && iequals_ascii(decoded(mode), "External")) continue;
            if (!find_attr(text, t, "Target", target)) continue;
            std::size_t end = t.end;
            if (t.kind == Tag::Start) {
                std::size_t p = t.end;
                end = skip_element(text, p);
                pos = end;
            }
            rels.replace(t.begin, end - t.begin, {});
            released_media_.insert(lower_ascii(resolve_target(drawing, decoded(target))));
        }
    }
    released_pictures_.clear();
    if (released_media_.empty()) return;
    // What every relationships part of the package, as it will be saved, names.
    std::set<std::string> named;
    for (const std::string& name : order_) {
        const std::string key = lower_ascii(name);
        if (dropped_.count(key) || !ends_with_ascii(name, ".rels")) continue;
        try {
            for (const Relationship& r : parse_relationships(current_text(name), name)) {
                if (!r.external) named.insert(lower_ascii(resolve_target(part_for_rels(name), r.target)));
            }
        } catch (const Error&) {
            released_media_.clear();  // a part that cannot be read may name them: they all stay
            return;
        }
    }
    for (const std::string& media : released_media_) {
        if (named.count(media) || dropped_.count(media) || !part_exists(media)) continue;
        dropped_.insert(media);
        remove_content_type_override(media);
    }
    released_media_.clear();
}

}  // namespace xlsx::detail
