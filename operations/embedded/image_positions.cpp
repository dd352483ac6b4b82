// Locating a sheet's pictures by cell, and reading their bytes.
#include <algorithm>
#include <string>
#include <vector>

#include "operations/excel_handler.h"
#include "operations/embedded/embedded.h"
#include "xlsx/relationships.h"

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
    // Every child element counts, whatever its name; a target is taken as written, "#" included.
    const std::string source = xlsx::part_for_rels(rels_name);
    for (const xlsx::Relationship& rel :
         xlsx::parse_relationships(*rels_xml, rels_name, xlsx::RelationshipElements::any)) {
        if (rel.id != img.rel_id() || rel.target.empty()) continue;
        // A linked picture names a file outside the package; there is nothing to read here.
        if (rel.target_mode == "External") continue;
        std::vector<std::string> names{xlsx::join_target(source, rel.target)};
        if (const std::string legacy = legacy_media_name(rel.target); legacy != names.front()) {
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
