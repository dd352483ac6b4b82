// Writing Excel's in-cell pictures: rich values (xl/metadata.xml and xl/richData/). Internal
// header.
//
// The writer first reads and checks the parts that are there (check(): a damaged chain is an
// Error of kind damaged, and nothing has been changed), then, on its first picture, opens the parts
// for additions or creates them. New entries continue the indices of the old ones; nothing that
// is there is renumbered or rewritten, only counts are raised and children appended.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "xlsx/in_cell_parts.h"

namespace xlsx::detail {

class WorkbookImpl;

// Excel's in-cell pictures: cell vm -> metadata valueMetadata -> futureMetadata XLRICHVALUE
// (xlrd:rvb) -> rdrichvalue rv of the _localImage structure -> richValueRel rel -> the media.
class RichValueWriter {
public:
    explicit RichValueWriter(WorkbookImpl& wb) : wb_(wb) {}
    // Reads and checks the parts; throws Error (damaged). Changes nothing. Done once.
    void check();
    // Media parts of the package that the rich values show (for sharing equal bytes).
    const std::vector<std::string>& media() const { return package_media_; }
    // Adds a rich value showing `media` (a part of the package or one being added); gives the vm
    // index for the cell (1-based) and the relationship id that names the media.
    std::uint32_t add(const std::string& media, std::string& rel_id);
    // The relationships part in which add's relationship ids mean something.
    std::string rels_part() const;
    // Whether a rich value was added.
    bool added() const { return opened_; }
    // Whether value metadata `vm` (1-based) shows an IMAGE() result: a rich value of the _webimage
    // structure, whose WebImageIdentifier names an entry of the web images part.
    bool shows_web_image(std::uint32_t vm);
    // Turns the rich value of `vm` (shows_web_image) into one showing `media`, in its place, so
    // that a cell keeps its vm; gives the relationship id that names the media. The web image it
    // showed is removed by finish().
    void replace_web_image(std::uint32_t vm, const std::string& media, std::string& rel_id);
    // Before the save: the web images that no rich value shows any more are removed with their
    // relationships (address, picture), the identifiers of the others follow; the web images part
    // goes when none is left. Done once.
    void finish();

private:
    void open_for_additions();
    std::uint64_t relationship_for(const std::string& media, std::string& rel_id);

    WorkbookImpl& wb_;
    bool checked_ = false, opened_ = false;
    // Parts as found (empty when absent) or as created.
    std::string metadata_, values_, structures_, types_, rel_part_;
    // What check() learnt.
    std::uint32_t rich_type_ = 0;    // 1-based index of XLRICHVALUE among metadataTypes; 0 when none
    std::int64_t image_structure_ = -1;  // a _localImage structure of exactly the two keys
    bool identifier_first_ = true;      // its key order
    std::vector<std::string> rel_ids_;  // per rel index
    std::map<std::string, std::uint64_t> rel_of_media_;  // lower-case media part -> rel index
    std::vector<std::string> package_media_;
    std::string web_part_;                   // the web images of IMAGE() results; empty when none
    std::vector<std::int64_t> rv_of_vm_;     // per vm - 1: its rich value, -1 when none
    std::vector<std::int64_t> web_of_rv_;    // per rich value: the web image it shows, -1 when none
    std::vector<std::size_t> web_key_of_rv_;  // per rich value: the place of its WebImageIdentifier
    std::set<std::int64_t> released_web_;    // web images no rich value shows any more
    bool finished_ = false;
    // Open for additions.
    ChildList types_list_, future_, value_md_, values_list_, structures_list_, rels_list_;
    std::string xlrd_open_;  // "<xlrd:rvb", with the namespace declared where the root does not
    std::string rel_open_;   // "<rel r:id=\"", likewise
    std::string values_prefix_, metadata_prefix_;  // of the roots, with their colon
};

}  // namespace xlsx::detail
