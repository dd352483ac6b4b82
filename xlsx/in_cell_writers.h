// Writing in-cell pictures: Excel's rich values (xl/metadata.xml and xl/richData/) and WPS Office's
// cell images (xl/cellimages.xml). Internal header.
//
// Each writer first reads and checks the parts that are there (check(): a damaged chain is an
// Error of kind damaged, and nothing has been changed), then, on its first picture, opens the parts
// for additions or creates them. New entries continue the indices of the old ones; nothing that
// is there is renumbered or rewritten, only counts are raised and children appended.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/xml_scan.h"

namespace xlsx::detail {

class WorkbookImpl;
class TextPart;

// The children of one element of a part, open for appending. The element's count attribute
// follows the number of children; new children go before its end tag. An element written as an
// empty-element tag, and an element that is not there yet, become a start and an end tag.
class ChildList {
public:
    ChildList() = default;
    // An element of `part` with `children` children: its start (or empty-element) tag and, for a
    // start tag, the offset of its end tag.
    static ChildList existing(TextPart& part, const Tag& start, std::size_t end_tag, std::uint64_t children);
    // A new element at offset `at`: `open_before_count` + count + `open_after_count` ... `close`.
    static ChildList inserted(TextPart& part, std::size_t at, std::string open_before_count,
                              std::string open_after_count, std::string close);

    bool is_open() const { return part_ != nullptr; }
    std::uint64_t size() const { return count_; }
    // Appends a child; gives its 0-based index.
    std::uint64_t append(std::string_view markup);

private:
    TextPart* part_ = nullptr;
    std::size_t count_splice_ = static_cast<std::size_t>(-1);  // its text holds the count
    std::string before_count_, after_count_;
    std::size_t items_splice_ = 0;
    std::uint64_t count_ = 0;
};

// An element of a part's text, found by scanning.
struct ScannedElement {
    Tag start;
    std::size_t end_tag = 0;  // '<' of its end tag; start.end for an empty-element tag
    std::size_t after = 0;    // one past the element
};
// The child elements of the element whose start tag is `parent`, in document order.
std::vector<ScannedElement> child_elements(std::string_view text, const Tag& parent);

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

private:
    void open_for_additions();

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
    // Open for additions.
    ChildList types_list_, future_, value_md_, values_list_, structures_list_, rels_list_;
    std::string xlrd_open_;  // "<xlrd:rvb", with the namespace declared where the root does not
    std::string rel_open_;   // "<rel r:id=\"", likewise
    std::string values_prefix_, metadata_prefix_;  // of the roots, with their colon
};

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
