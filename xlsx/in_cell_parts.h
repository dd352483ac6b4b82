// The XML side of writing in-cell pictures, shared by the Excel and the WPS writers
// (rich_value_writer.h, cell_image_writer.h): lists of child elements open for appending, the
// parts the workbook names, and small readers of a part's text. Internal header.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/error.h"
#include "xlsx/package.h"
#include "xlsx/relationships.h"
#include "xlsx/xml_scan.h"

namespace xlsx::detail {

class TextPart;

inline constexpr std::string_view XML_DECLARATION =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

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

// "damaged workbook: <part>: <what>", of kind damaged.
Error damaged(std::string_view part, std::string_view what);
// The prefix of a qualified name with its colon; empty when it has none.
std::string prefix_of(std::string_view qname);
// How many of the elements have this local name.
std::size_t count_named(const std::vector<ScannedElement>& elements, std::string_view local);
// The first element of this local name (and, when given, of this name attribute); null when none.
const ScannedElement* find_named(std::string_view text, const std::vector<ScannedElement>& elements,
                                 std::string_view local, std::string_view name_attribute = {});
// A prefix bound (not as the default namespace) to `uri` on the root: "p:"; else empty.
std::string bound_prefix(std::string_view text, const Tag& root, std::string_view uri);
// Parses a part of the package (its text as loaded); a part that does not parse, or whose root is
// not `root_local`, is damage.
void parse_part(const std::string& text, const std::string& part, pugi::xml_document& doc,
                std::string_view root_local);

// The parts of the package that the workbook part names by its relationships.
class WorkbookParts {
public:
    WorkbookParts(const ZipReader& zip, const std::string& workbook_part);

    const std::string& folder() const { return folder_; }

    // The part named by a relationship of this type, as the package spells its name; empty when
    // there is none. A relationship to a part that is missing, and a part of the usual name (under
    // the workbook's folder) that no relationship names, are damage.
    std::string related(std::string_view type, const std::string& usual) const;

private:
    const ZipReader& zip_;
    std::string part_, folder_;
    std::vector<Relationship> rels_;
};

}  // namespace xlsx::detail
