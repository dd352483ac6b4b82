// A small, fast scanner over XML text for the layer's own use: it walks the markup of large parts
// (worksheets) without building a tree, and locates places in small parts where the layer splices
// in new markup. Not a validating parser: it checks what it reads and throws Error on markup it
// cannot make sense of. DOCTYPE declarations are refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace xlsx::detail {

struct Tag {
    enum Kind { Start, End, Empty, Other };  // Other: comment, processing instruction, CDATA
    Kind kind = Other;
    std::size_t begin = 0;  // offset of '<'
    std::size_t end = 0;    // offset one past '>'
    std::string_view name;  // qualified name (Start, End, Empty)
    std::size_t attrs = 0;  // offset where the attributes start (Start, Empty)
};

struct Attr {
    std::string_view name;   // qualified name
    std::string_view value;  // raw value, entities not decoded
    std::size_t begin = 0;   // offset of the name
    std::size_t end = 0;     // offset one past the closing quote
};

// The next markup at or after `pos`; false when there is none. Sets pos past it.
bool next_tag(std::string_view text, std::size_t& pos, Tag& tag);

// Attributes of a Start/Empty tag, one after another: start with pos = tag.attrs.
bool next_attr(std::string_view text, const Tag& tag, std::size_t& pos, Attr& attr);

// Raw value of the attribute with this exact qualified name; npos-empty view when absent.
bool find_attr(std::string_view text, const Tag& tag, std::string_view qname, std::string_view& value);

inline std::string_view local_part(std::string_view qname) {
    const std::size_t c = qname.find(':');
    return c == std::string_view::npos ? qname : qname.substr(c + 1);
}
inline std::string_view prefix_part(std::string_view qname) {
    const std::size_t c = qname.find(':');
    return c == std::string_view::npos ? std::string_view() : qname.substr(0, c);
}

// Skips the rest of an element whose Start tag was just read (pos after it); returns the offset
// one past its end tag.
std::size_t skip_element(std::string_view text, std::size_t& pos);

// Decodes character data / attribute values: entity and character references, CDATA sections
// (in element content). Appends to `out`. Throws Error on an unknown entity.
void append_decoded(std::string_view raw, std::string& out);
std::string decoded(std::string_view raw);

// The text content of an element whose Start tag ends at `pos` (child elements' text included),
// decoded; pos is left after the element's end tag.
std::string element_text(std::string_view text, std::size_t& pos);

// Where the root element of a document starts and ends.
struct RootInfo {
    Tag start;                   // the root's start (or empty-element) tag
    std::size_t end_tag = 0;     // offset of the root's end tag '<' (Start roots)
    std::size_t after_end = 0;   // offset one past the root's end tag
};
// Finds the root element; throws Error for a document without one or with a DOCTYPE.
RootInfo find_root(std::string_view text, std::string_view what);
// Only the root's start tag, for a caller that walks the root's content itself: end_tag and
// after_end are left 0 for a Start root. Throws Error as find_root does for what comes before it.
RootInfo find_root_start(std::string_view text, std::string_view what);

// Prefix bound to namespace `uri` by the xmlns declarations of a start tag: true and the prefix
// ("" for the default namespace) when bound.
bool prefix_for_namespace(std::string_view text, const Tag& tag, std::string_view uri, std::string& prefix);

// Appends code point `cp` to `out` as UTF-8.
void append_utf8(std::string& out, unsigned long cp);

}  // namespace xlsx::detail
