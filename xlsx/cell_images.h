// In-cell pictures: Excel 365's "Place in Cell" (rich values) and WPS Office's DISPIMG cells.
// Internal header.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/opc.h"
#include "xlsx/package.h"
#include "xlsx/xml.h"

namespace xlsx::detail {

// Where an in-cell picture's bytes are.
struct CellImage {
    std::string media;      // media part, no leading "/"
    std::string rel_id;     // the relationship id naming it
    std::string rels_part;  // the relationships part that holds rel_id
    std::string name;       // WPS: the picture's ID; Excel: empty
    std::string description;  // alt text where the workbook gives one
};

class CellImages {
public:
    // Reads the rich value parts (Excel) and the cell image part (WPS) of a package, found through
    // the workbook's relationships or by their usual names. Never throws: a part that cannot be
    // read leaves its pictures out.
    void load(const ZipReader& zip, const std::string& workbook_part, const std::vector<Relationship>& wbrels);

    bool has_rich_values() const { return !by_vm_.empty(); }
    bool has_wps() const { return !by_id_.empty(); }
    // Excel: the picture of a cell's vm attribute (1-based), if its whole chain can be followed.
    const CellImage* by_vm(std::uint32_t vm) const;
    // WPS: the picture with this ID.
    const CellImage* by_id(std::string_view id) const;

private:
    void load_rich_values(const ZipReader& zip, const std::string& workbook_part,
                          const std::vector<Relationship>& wbrels);
    void load_wps(const ZipReader& zip, const std::string& workbook_part, const std::vector<Relationship>& wbrels);

    std::vector<std::optional<CellImage>> by_vm_;  // index vm - 1
    std::map<std::string, CellImage, std::less<>> by_id_;
};

// Small readers of parsed parts, shared with the writers (in_cell_parts.h).
// A 0-based index written as decimal digits only.
bool index_of(const char* s, std::size_t& out);
// The value of the attribute of the relationships namespace with this local name (r:id, r:embed).
std::string rel_attr(const pugi::xml_node& n, std::string_view local);

// The ID of a DISPIMG formula or cached text: `_xlfn.DISPIMG("ID_..",1)`, `=DISPIMG("ID_..",1)`,
// `DISPIMG("ID_..",1)`; empty when the text is none (a text that merely mentions DISPIMG is none).
std::string dispimg_id(std::string_view text);

}  // namespace xlsx::detail
