/*
 * Works on names as text: it turns part names into relationship part names and back, folds targets
 * into package names, and reads relationship parts into vectors. No function checks that a part
 * exists. To follow a target, resolve_target cuts it, join_target puts it on the folder from
 * folder_of and folds it; relative_target goes the other way. There is no shared state and no
 * order of calls. What last_segment and find_relationship return points into the caller's
 * argument, which must outlive it.
 */
#include "xlsx/relationships.h"

#include "xlsx/opc.h"
#include "xlsx/xml.h"

namespace xlsx {

std::string rels_part_for(std::string_view part) {
    while (!part.empty() && part.front() == '/') part.remove_prefix(1);
    const std::size_t slash = part.rfind('/');
    if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
    // The slash stays with the folder, so "xl/workbook.xml" splits into "xl/" and "workbook.xml"
    // and gives "xl/_rels/workbook.xml.rels".
    return std::string(part.substr(0, slash + 1)) + "_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

std::string folder_of(std::string_view part) {
    while (!part.empty() && part.front() == '/') part.remove_prefix(1);
    const std::size_t slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

std::string_view last_segment(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::string part_for_rels(std::string_view rels_part) {
    while (!rels_part.empty() && rels_part.front() == '/') rels_part.remove_prefix(1);
    const std::size_t slash = rels_part.rfind('/');
    std::string_view dir = slash == std::string_view::npos ? std::string_view() : rels_part.substr(0, slash);
    std::string_view base = slash == std::string_view::npos ? rels_part : rels_part.substr(slash + 1);
    if (detail::ends_with(base, ".rels")) base.remove_suffix(5);
    // At the package root "_rels" has no slash before it, so it needs its own test; deeper down
    // the six characters of "/_rels" go, and "xl/drawings/_rels" becomes "xl/drawings".
    if (dir == "_rels") {
        dir = {};
    } else if (dir.size() > 6 && detail::ends_with(dir, "/_rels")) {
        dir.remove_suffix(6);
    }
    return dir.empty() ? std::string(base) : std::string(dir) + "/" + std::string(base);
}

std::string resolve_target(std::string_view source_part, std::string_view target) {
    // Cut before joining, or a "/" or ".." inside a fragment would be folded as path segments. A
    // target of only "#x" becomes empty and resolves to the source's folder: "xl" for "xl/a.xml".
    const std::size_t cut = target.find_first_of("#?");
    return join_target(source_part, cut == std::string_view::npos ? target : target.substr(0, cut));
}

std::string join_target(std::string_view source_part, std::string_view target) {
    std::string path;
    if (!target.empty() && target.front() == '/') {
        path = std::string(target);
    } else {
        path = folder_of(source_part) + std::string(target);
    }
    // The segments are views into `path`, which must stay unchanged until `out` is built.
    std::vector<std::string_view> segs;
    std::string_view p(path);
    std::size_t start = 0;
    while (start <= p.size()) {
        std::size_t end = p.find('/', start);
        if (end == std::string_view::npos) end = p.size();
        const std::string_view seg = p.substr(start, end - start);
        if (seg == "..") {
            // From "xl/worksheets/../media/image1.png", ".." drops "worksheets" and leaves
            // "xl/media/image1.png".
            if (!segs.empty()) segs.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segs.push_back(seg);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& s : segs) {
        if (!out.empty()) out.push_back('/');
        out.append(s);
    }
    return out;
}

std::string relative_target(std::string_view source_part, std::string_view target_part) {
    const std::string from = folder_of(source_part);
    while (!target_part.empty() && target_part.front() == '/') target_part.remove_prefix(1);
    // Common folder prefix.
    std::size_t common = 0;
    for (std::size_t i = 0; i < from.size() && i < target_part.size(); ++i) {
        if (from[i] != target_part[i]) break;
        // Moves only past a slash, so "xl/work/" and "xl/worksheets/a.xml" share "xl/" and not
        // "xl/work".
        if (from[i] == '/') common = i + 1;
    }
    std::string out;
    // Each slash left in `from` is one folder to climb. From "xl/worksheets/" to
    // "xl/media/image1.png", `common` is 3 and one slash remains, which gives
    // "../media/image1.png".
    for (std::size_t i = common; i < from.size(); ++i) {
        if (from[i] == '/') out += "../";
    }
    out.append(target_part.substr(common));
    return out;
}

std::vector<Relationship> parse_relationships(std::string_view xml, std::string_view what,
                                              RelationshipElements elements) {
    pugi::xml_document doc;
    parse_xml(doc, xml, what);
    std::vector<Relationship> out;
    for (const pugi::xml_node& n : doc.document_element().children()) {
        // Text and comment nodes are dropped here, because `any` makes no name test that would
        // stop them.
        if (n.type() != pugi::node_element) continue;
        if (elements == RelationshipElements::named && local_name(n) != "Relationship") continue;
        Relationship r;
        r.id = n.attribute("Id").value();
        r.type = n.attribute("Type").value();
        r.target = n.attribute("Target").value();
        r.target_mode = n.attribute("TargetMode").value();
        r.external = detail::iequals(r.target_mode, "External");
        out.push_back(std::move(r));
    }
    return out;
}

// The pointer goes into `rels` and dies when that vector is changed or destroyed.
const Relationship* find_relationship(const std::vector<Relationship>& rels, std::string_view id) {
    for (const auto& r : rels) {
        if (r.id == id) return &r;
    }
    return nullptr;
}

bool rel_type_is(std::string_view type, std::string_view suffix) {
    // The strict size test keeps the index of the slash from wrapping below zero; a type equal to
    // `suffix` has no slash before it and is refused.
    return type.size() > suffix.size() && type[type.size() - suffix.size() - 1] == '/' && detail::ends_with(type, suffix);
}

}  // namespace xlsx
