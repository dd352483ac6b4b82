// Reading anchored pictures straight from the .xlsx package, without the workbook layer's model:
// the sheet's drawing parts, the anchors in them and the media entries they point at.
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "operations/excel_handler.h"
#include "operations/embedded/embedded.h"
#include "operations/common/unicode_text.h"
#include "xlsx/package.h"
#include "xlsx/relationships.h"
#include "xlsx/xml.h"

namespace excel_handler {

namespace {

// The transitional namespaces, as ordinary packages use them.
constexpr std::string_view NS_MAIN = xlsx::ns::main;
// Qualifies the r:id attribute of a sheet and the r:embed attribute of a blip; the elements inside
// a .rels part are read without it.
constexpr std::string_view NS_REL = xlsx::ns::rel;
constexpr std::string_view NS_XDR = xlsx::ns::xdr;
constexpr std::string_view NS_A = xlsx::ns::a;

// ---- the package ------------------------------------------------------------------------------

// Entries are looked up by their exact names, letter case included.
std::string read_entry(const xlsx::ZipReader& zip, std::string_view name) {
    const std::optional<std::size_t> index = zip.find_exact(name);
    // A missing entry is an exception here, so code for which a part is optional asks has_entry
    // first and reads afterwards.
    if (!index) throw xlsx::Error("no entry named '" + std::string(name) + "' in the archive");
    return zip.read(*index);
}

bool has_entry(const xlsx::ZipReader& zip, std::string_view name) { return zip.find_exact(name).has_value(); }

// ---- namespace-aware XML --------------------------------------------------------------------

bool is_element(pugi::xml_node node, std::string_view ns, std::string_view local) {
    // Compares the namespace URI rather than the prefix, because a package may bind any prefix to
    // the same namespace.
    return node.type() == pugi::node_element && xlsx::local_name(node) == local &&
           xlsx::namespace_uri(node) == ns;
}

// First element below `root` (in document order) with that name.
pugi::xml_node descendant_element(pugi::xml_node root, std::string_view ns, std::string_view local) {
    // Depth first: a child is tested before its own subtree, and that subtree before the next
    // sibling. The root itself is not tested.
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        if (is_element(c, ns, local)) return c;
        if (pugi::xml_node d = descendant_element(c, ns, local)) return d;
    }
    // A null node, which tests false, so callers can check the result directly.
    return {};
}

// All elements named (ns, local) anywhere in the document, in document order.
void collect_elements(pugi::xml_node root, std::string_view ns, std::string_view local,
                      std::vector<pugi::xml_node>& out) {
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        if (is_element(c, ns, local)) out.push_back(c);
        // Descends into matching elements too, so a match nested in another match is also
        // collected, after its parent.
        collect_elements(c, ns, local, out);
    }
}

// Every child element of the root is a relationship, whatever its name.
// `named`: whether a parse error names the part (the caller's message may name it already).
std::vector<xlsx::Relationship> read_relationships(const xlsx::ZipReader& zip, const std::string& part,
                                                   bool named) {
    // A missing part throws from read_entry with its name in the message, whatever `named` says;
    // the flag affects parse errors alone.
    return xlsx::parse_relationships(read_entry(zip, part), named ? std::string_view(part) : std::string_view(),
                                     xlsx::RelationshipElements::any);
}

// A whole decimal number with white space (the one white-space rule) around it; empty text is 0. Absent for anything else,
// and for numbers that cannot be a column or row index.
std::optional<int> read_index(std::string_view text) {
    text = common::trim(text);
    if (text.empty()) return 0;
    // std::from_chars does not accept a leading plus sign, so it is removed first; a lone "+" is
    // then rejected.
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    if (text.front() == '-') {
        // "-0" is still zero; other negative numbers point before the first row or column.
        if (text.find_first_not_of('0', 1) == std::string_view::npos && text.size() > 1) return 0;
        return std::nullopt;
    }
    long long value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end pointer must reach the end of the text: "3.5" stops at the point and is rejected. A
    // number too large for long long sets ec and is rejected too.
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    // Parsing into the wider type lets 2147483648 be recognised and refused here instead of being
    // cut down to a wrong int.
    if (value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
}

// One picture anchor: the 0-based column and row of its top-left cell, and the relationship id of
// its image. The id means something only within the relationships of the drawing part it came
// from, so triples stay paired with that part.
struct Triple {
    int col = 0;
    int row = 0;
    std::string rel_id;
};

// Keeps one picture per cell. A later picture for the same cell replaces the bytes but keeps the
// entry's place, so the map stays in order of first appearance.
void store(ZipImageMap& map, CellPosition cell, std::string bytes) {
    auto it = std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.first == cell; });
    if (it == map.end()) {
        map.emplace_back(cell, std::move(bytes));
    } else {
        it->second = std::move(bytes);
    }
}

// Drawing parts that the sheet's relationships name, in the order they are added.
std::vector<std::string> sheet_drawing_parts(const xlsx::ZipReader& zip, const std::string& sheet_title) {
    std::vector<std::string> selected;
    std::map<std::string, std::string> sheet_ids;
    {
        // The nodes are handles into this document, so what is needed from them is copied into
        // strings before the block ends and frees it.
        pugi::xml_document doc;
        xlsx::parse_xml(doc, read_entry(zip, "xl/workbook.xml"), "xl/workbook.xml");
        std::vector<pugi::xml_node> sheets;
        collect_elements(doc, NS_MAIN, "sheet", sheets);
        for (const pugi::xml_node& s : sheets) {
            const std::string name = s.attribute("name").value();
            if (name.empty()) continue;
            sheet_ids[name] = xlsx::attribute_ns(s, NS_REL, "id").value();
        }
    }
    std::map<std::string, std::string> targets;
    for (const xlsx::Relationship& rel : read_relationships(zip, "xl/_rels/workbook.xml.rels", true)) {
        // Worksheets are recognised by the target's text, in any letter case, which leaves out
        // styles, themes and shared strings.
        if (common::lower_ascii(rel.target).find("worksheet") == std::string::npos) continue;
        std::string target = rel.target;
        // A target from the package root ("/xl/worksheets/sheet1.xml") names the part directly.
        if (target.starts_with("/")) target.erase(0, target.find_first_not_of('/'));
        // Workbook targets are normally relative to xl/: "worksheets/sheet1.xml" becomes
        // "xl/worksheets/sheet1.xml".
        if (!target.starts_with("xl/")) target = "xl/" + target;
        targets[rel.id] = target;
    }
    const auto id = sheet_ids.find(sheet_title);
    // The title must match exactly. An unknown title, an unresolved id or a sheet without
    // relationships gives an empty list, which the caller takes as no pictures.
    if (id == sheet_ids.end()) return selected;
    const auto target = targets.find(id->second);
    if (target == targets.end()) return selected;
    const std::string sheet_rels = xlsx::rels_part_for(target->second);
    if (!has_entry(zip, sheet_rels)) return selected;
    for (const xlsx::Relationship& rel : read_relationships(zip, sheet_rels, true)) {
        // The lower-cased test also passes vmlDrawing types. That does no harm to the result,
        // since read_anchors skips elements without a spreadsheet drawing "from" marker.
        if (common::lower_ascii(rel.type).find("drawing") == std::string::npos || rel.target.empty()) continue;
        const std::string_view segment = xlsx::last_segment(rel.target);
        for (const auto& entry : zip.entries()) {
            const std::string& name = entry.name;
            // Matching on the last segment avoids resolving the relative path:
            // "../drawings/drawing1.xml" is looked up as "drawing1.xml" under xl/drawings/. The
            // search in `selected` keeps a part from being listed twice.
            if (name.starts_with("xl/drawings/") && name.ends_with(segment) &&
                std::find(selected.begin(), selected.end(), name) == selected.end()) {
                selected.push_back(name);
            }
        }
    }
    return selected;
}

// The anchored, embedded pictures of one drawing part.
std::vector<Triple> read_anchors(const xlsx::ZipReader& zip, const std::string& part) {
    pugi::xml_document doc;
    // No part name is passed, because the caller's warning already names the part.
    xlsx::parse_xml(doc, read_entry(zip, part));
    std::vector<Triple> triples;
    // Children of the root are taken as anchors whatever their name, so one-cell and two-cell
    // anchors are handled alike. An absolute anchor has no "from" and is dropped below.
    for (pugi::xml_node anchor = doc.document_element().first_child(); anchor;
         anchor = anchor.next_sibling()) {
        if (anchor.type() != pugi::node_element) continue;
        const pugi::xml_node from = xlsx::child_ns(anchor, NS_XDR, "from");
        if (!from) continue;
        const pugi::xml_node col_node = xlsx::child_ns(from, NS_XDR, "col");
        const pugi::xml_node row_node = xlsx::child_ns(from, NS_XDR, "row");
        if (!col_node || !row_node) continue;
        // The marker counts from 0: a picture whose top-left corner lies in cell C5 has column 2
        // and row 4.
        const std::optional<int> col = read_index(col_node.text().get());
        const std::optional<int> row = read_index(row_node.text().get());
        if (!col || !row) continue;
        const pugi::xml_node pic = xlsx::child_ns(anchor, NS_XDR, "pic");
        if (!pic) continue;  // a chart frame, a shape or a group of shapes
        // The blip sits deeper, inside the picture's fill, so a search of direct children would
        // miss it.
        const pugi::xml_node blip = descendant_element(pic, NS_A, "blip");
        if (!blip) continue;
        const std::string embed = xlsx::attribute_ns(blip, NS_REL, "embed").value();
        if (embed.empty()) continue;  // a linked picture has none
        triples.push_back({*col, *row, embed});
    }
    return triples;
}

// Resolves each triple's relationship id to a media entry and stores the bytes under its cell. A
// failure ends this drawing part with a warning; pictures already stored stay in `result`.
void read_media(const xlsx::ZipReader& zip, const std::string& part, const std::vector<Triple>& triples,
                std::optional<int> image_col, const ProgressCallback& cb, ZipImageMap& result) {
    const std::string rels_part = xlsx::rels_part_for(part);
    // Without a relationships part no id can be resolved, so the part is passed over without a
    // message.
    if (!has_entry(zip, rels_part)) return;
    try {
        std::map<std::string, std::string> targets;
        for (const xlsx::Relationship& rel : read_relationships(zip, rels_part, false)) {
            // Either sign is enough: a type that mentions "image", or a target in the media
            // folder.
            if (common::lower_ascii(rel.type).find("image") != std::string::npos ||
                rel.target.starts_with("../media/")) {
                targets[rel.id] = rel.target;
            }
        }
        for (const Triple& t : triples) {
            const auto target = targets.find(t.rel_id);
            if (target == targets.end() || target->second.empty()) continue;
            std::string name =
                target->second.starts_with("../") ? xlsx::folder_of(part) + target->second : target->second;
            for (auto pos = name.find("../"); pos != std::string::npos; pos = name.find("../")) {
                name.erase(pos, 3);
            }
            if (!name.starts_with("xl/")) name = "xl/" + name;
            if (!has_entry(zip, name)) {
                const std::string_view segment = xlsx::last_segment(target->second);
                const auto& entries = zip.entries();
                const auto it = std::find_if(entries.begin(), entries.end(),
                                             [&](const auto& e) { return e.name.ends_with(segment); });
                // No entry ends with the target's file name either, so this picture is left out
                // silently and the next one is tried.
                if (it == entries.end()) continue;
                name = it->name;
            }
            std::string bytes = read_entry(zip, name);
            // Without image_col every column is accepted; otherwise it is compared with the
            // anchor's 0-based column.
            if (image_col && t.col != *image_col) continue;
            // Taken before the bytes are moved into the map, as the message below still needs the
            // size.
            const std::size_t size = bytes.size();
            store(result, CellPosition{t.col, t.row}, std::move(bytes));
            // The row is shown counting from 1 and the column as stored, so column 2, row 4 is
            // reported as 列2行5.
            report_progress(cb, "  从ZIP提取图片: 列" + std::to_string(t.col) + "行" +
                                    std::to_string(t.row + 1) + ", " + std::to_string(size) + "字节");
        }
    } catch (const std::exception& e) {
        report_progress(cb, "  解析关系文件 " + rels_part + " 失败: " + e.what(), LogTag::warn);
    }
}

}  // namespace

// Works in three passes: choose the drawing parts, read the anchors of all of them, then read the
// media. Failures do not reach the caller; a bad part costs its own pictures and a warning, and a
// file that cannot be opened gives an empty map.
ZipImageMap ExcelHandler::extract_images_from_zip(const std::string& filepath,
                                                  std::optional<int> image_col,
                                                  const ProgressCallback& progress_cb,
                                                  const std::string& sheet_title) {
    ZipImageMap result;
    try {
        const xlsx::ZipReader zip = xlsx::ZipReader::open(filepath);

        std::vector<std::string> parts;
        if (!sheet_title.empty()) {
            try {
                parts = sheet_drawing_parts(zip, sheet_title);
            } catch (const std::exception& e) {
                parts.clear();
                // A failed lookup leaves no parts, so the result is empty; it does not fall back
                // to scanning every drawing, which could return pictures of other sheets.
                report_progress(progress_cb, std::string("  解析工作表关系失败: ") + e.what(),
                                LogTag::warn);
            }
        } else {
            for (const auto& entry : zip.entries()) {
                // The ".xml" ending keeps out the relationship parts in the same folder, such as
                // xl/drawings/_rels/drawing1.xml.rels.
                if (entry.name.starts_with("xl/drawings/") && entry.name.ends_with(".xml")) parts.push_back(entry.name);
            }
        }
        if (parts.empty()) return result;

        std::vector<std::pair<std::string, std::vector<Triple>>> anchored;
        for (const std::string& part : parts) {
            try {
                std::vector<Triple> triples = read_anchors(zip, part);
                // Parts without embedded pictures are dropped here, so their relationships are
                // never read.
                if (!triples.empty()) anchored.emplace_back(part, std::move(triples));
            } catch (const std::exception& e) {
                report_progress(progress_cb, "  解析绘图文件 " + part + " 失败: " + e.what(),
                                LogTag::warn);
            }
        }

        // Parts are handled in the order they were chosen. When two of them place a picture in the
        // same cell, the later part's picture remains.
        for (const auto& [part, triples] : anchored) {
            read_media(zip, part, triples, image_col, progress_cb, result);
        }
    } catch (...) {
        // not a package, or an unforeseen failure: what was stored so far is the answer
    }
    return result;
}

}  // namespace excel_handler
