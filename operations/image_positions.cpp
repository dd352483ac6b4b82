// Locating a sheet's pictures by cell, and reading their bytes.
#include <pugixml.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "operations/excel_handler.h"

namespace excel_handler {

namespace {

// Cell of a picture's anchor, or absent when the anchor places it on no cell.
std::optional<CellPosition> anchor_cell(const xlsx::Picture& pic) {
    const xlsx::Anchor* anchor = pic.anchor();
    if (!anchor) return std::nullopt;
    switch (anchor->kind) {
        case xlsx::Anchor::Kind::OneCell:
        case xlsx::Anchor::Kind::TwoCell:
            if (anchor->from) return CellPosition{anchor->from->col, anchor->from->row};
            return std::nullopt;
        case xlsx::Anchor::Kind::CellRef: {
            const xlsx::CellReference ref = xlsx::split_cell_reference(anchor->cell_ref);
            const int col = xlsx::column_number(ref.column) - 1;
            const int row = ref.row - 1;
            if (col < 0 || row < 0) return std::nullopt;
            return CellPosition{col, row};
        }
        case xlsx::Anchor::Kind::Absolute:
        default:
            if (anchor->from) return CellPosition{anchor->from->col, anchor->from->row};
            return std::nullopt;
    }
}

// The part that a relationships part describes: "xl/drawings/_rels/drawing1.xml.rels" ->
// "xl/drawings/drawing1.xml".
std::string source_part_of_rels(const std::string& rels_part) {
    std::string name = rels_part;
    while (!name.empty() && name.front() == '/') name.erase(0, 1);
    const auto slash = name.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : name.substr(0, slash);
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.size() > 5 && base.compare(base.size() - 5, 5, ".rels") == 0) {
        base.resize(base.size() - 5);
    }
    if (dir == "_rels") dir.clear();
    else if (dir.size() > 6 && dir.compare(dir.size() - 6, 6, "/_rels") == 0) dir.resize(dir.size() - 6);
    return dir.empty() ? base : dir + "/" + base;
}

// Resolves a relationship target against the folder of the part that holds the relationship,
// folding "." and ".." segments; a target beginning with "/" is taken from the package root.
std::string resolve_target(const std::string& source_part, const std::string& target) {
    std::vector<std::string> segments;
    std::string path;
    if (!target.empty() && target.front() == '/') {
        path = target;
    } else {
        const auto slash = source_part.rfind('/');
        path = (slash == std::string::npos ? std::string() : source_part.substr(0, slash + 1)) + target;
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        const std::string seg =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (seg == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segments.push_back(seg);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::string out;
    for (const auto& s : segments) {
        if (!out.empty()) out += '/';
        out += s;
    }
    return out;
}

// The older naming of a media entry from a relationship target: "xl/..." unchanged, anything
// else without its "../" and with "xl/" in front.
std::string legacy_media_name(std::string target) {
    if (target.rfind("xl/", 0) == 0) return target;
    for (auto pos = target.find("../"); pos != std::string::npos; pos = target.find("../")) {
        target.erase(pos, 3);
    }
    return "xl/" + target;
}

// Reads the picture's media through the relationships part of its own drawing. Empty when
// nothing readable was found; throws when a part is missing or does not parse.
std::optional<std::string> read_through_drawing_rels(const xlsx::Picture& img,
                                                     const xlsx::Workbook& wb) {
    const std::string& rels_part = img.drawing_rels_part();
    if (rels_part.empty()) return std::nullopt;
    std::string rels_name = rels_part;
    while (!rels_name.empty() && rels_name.front() == '/') rels_name.erase(0, 1);
    const std::optional<std::string> rels_xml = wb.read_entry(rels_name);
    if (!rels_xml) return std::nullopt;
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(rels_xml->data(), rels_xml->size(), pugi::parse_default);
    if (!parsed) return std::nullopt;
    const std::string source = source_part_of_rels(rels_name);
    for (pugi::xml_node rel = doc.document_element().first_child(); rel; rel = rel.next_sibling()) {
        if (rel.type() != pugi::node_element) continue;
        if (rel.attribute("Id").as_string() != img.rel_id()) continue;
        const std::string target = rel.attribute("Target").as_string();
        if (target.empty()) continue;
        // A linked picture names a file outside the package; there is nothing to read here.
        if (std::string_view(rel.attribute("TargetMode").as_string()) == "External") continue;
        std::vector<std::string> names{resolve_target(source, target)};
        if (const std::string legacy = legacy_media_name(target); legacy != names.front()) {
            names.push_back(legacy);
        }
        bool found = false;
        for (const auto& name : names) {
            const std::optional<std::string> bytes = wb.read_entry(name);
            if (!bytes) continue;
            found = true;
            if (!bytes->empty()) return bytes;
            break;
        }
        if (!found) return std::nullopt;  // the entry is not there: this source is spent
    }
    return std::nullopt;
}

}  // namespace

PositionMap ExcelHandler::get_image_positions(const xlsx::Worksheet& ws) {
    PositionMap positions;
    try {
        for (const xlsx::Picture& pic : ws.pictures()) {
            std::optional<CellPosition> cell;
            try {
                cell = anchor_cell(pic);
            } catch (...) {
                continue;  // an anchor that cannot be read places the picture nowhere
            }
            if (!cell) continue;
            auto it = std::find_if(positions.begin(), positions.end(),
                                   [&](const auto& entry) { return entry.first == *cell; });
            if (it == positions.end()) {
                positions.emplace_back(*cell, std::vector<const xlsx::Picture*>{&pic});
            } else {
                it->second.push_back(&pic);
            }
        }
    } catch (...) {
        // never fails: whatever was placed so far is the answer
    }
    return positions;
}

std::optional<std::string> ExcelHandler::extract_image_data(const xlsx::Picture& img,
                                                            const xlsx::Workbook* wb) {
    // 1. the media bytes as loaded with the workbook
    try {
        // read without being kept by the picture: an export holds only the pictures in flight
        if (std::string data = img.read_data(); !data.empty()) return data;
    } catch (...) {
    }
    // 2. the layer keeps no separate source bytes beside the media bytes.
    if (wb) {
        // 3.1 the media entry under the picture's part name
        try {
            std::string name = img.part_name();
            while (!name.empty() && name.front() == '/') name.erase(0, 1);
            if (!name.empty()) {
                if (std::optional<std::string> bytes = wb->read_entry(name); bytes && !bytes->empty()) {
                    return bytes;
                }
            }
        } catch (...) {
        }
        // 3.2 the media entry named by the drawing's relationship
        try {
            if (!img.rel_id().empty()) {
                if (std::optional<std::string> bytes = read_through_drawing_rels(img, *wb)) return bytes;
            }
        } catch (...) {
        }
    }
    // 4. the layer keeps no decoded form of a loaded picture.
    return std::nullopt;
}

}  // namespace excel_handler
