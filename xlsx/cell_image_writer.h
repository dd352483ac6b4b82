// Writing WPS Office's in-cell pictures: cell images (xl/cellimages.xml). Internal header.
//
// As the rich value writer (rich_value_writer.h): check() first, changing nothing; the part opened
// for additions or created on the first picture; new entries after the old ones.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "xlsx/in_cell_parts.h"

namespace xlsx::detail {

class WorkbookImpl;

// WPS Office's in-cell pictures: cell DISPIMG("ID_...",1) -> xl/cellimages.xml etc:cellImage whose
// xdr:pic is named by the ID -> its r:embed -> the media.
class CellImageWriter {
public:
    explicit CellImageWriter(WorkbookImpl& wb) : wb_(wb) {}
    void check();
    const std::vector<std::string>& media() const { return package_media_; }
    // Adds a cell image showing `media` at cx x cy EMU; gives its ID and the relationship id.
    std::string add(const std::string& media, std::int64_t cx, std::int64_t cy, std::string& rel_id);
    std::string rels_part() const;
    // Whether a cell image was added.
    bool added() const { return opened_; }

private:
    void open_for_additions();
    std::string new_id();

    WorkbookImpl& wb_;
    bool checked_ = false, opened_ = false;
    std::string part_;  // as found, or as created
    std::set<std::string> ids_;           // picture IDs in use
    std::set<std::string> referenced_;    // relationship ids the part names (some may be missing)
    std::map<std::string, std::string> rel_of_media_;  // lower-case media part -> relationship id
    std::vector<std::string> package_media_;
    std::uint64_t next_shape_id_ = 1;
    ChildList images_;
    std::string xdr_, a_, r_, etc_;  // prefixes with their colon
    std::string declarations_;       // namespace declarations the root lacks, for each cellImage
    std::mt19937_64 random_{std::random_device{}()};
};

}  // namespace xlsx::detail
