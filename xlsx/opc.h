// Open Packaging Conventions for the layer's own use: part names, relationships, content types.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace xlsx::detail {

// ASCII lower case (OPC part names compare case-insensitively).
std::string lower_ascii(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
bool ends_with(std::string_view s, std::string_view suffix);

// "xl/worksheets/sheet1.xml" -> "xl/worksheets/_rels/sheet1.xml.rels"; "" -> "_rels/.rels".
std::string rels_part_for(std::string_view part);
// Folder of a part, with a trailing "/" ("xl/worksheets/"); "" at the root.
std::string folder_of(std::string_view part);
// Resolves a relationship target against the part that holds the relationship; folds "." and
// ".."; a target starting with "/" is taken from the package root. No leading "/" in the result.
std::string resolve_target(std::string_view source_part, std::string_view target);
// A relative target from `source_part` to `target_part` ("../media/image1.png").
std::string relative_target(std::string_view source_part, std::string_view target_part);

struct Relationship {
    std::string id;
    std::string type;
    std::string target;  // as written (decoded)
    bool external = false;
};

// Parses a relationships part; throws Error on malformed XML.
std::vector<Relationship> parse_relationships(std::string_view xml, std::string_view what);
const Relationship* find_relationship(const std::vector<Relationship>& rels, std::string_view id);
// True when a relationship type ends with "/<suffix>" (transitional and strict namespaces alike).
bool rel_type_is(std::string_view type, std::string_view suffix);

inline constexpr std::string_view REL_DRAWING =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing";
inline constexpr std::string_view REL_IMAGE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
inline constexpr std::string_view CT_DRAWING = "application/vnd.openxmlformats-officedocument.drawing+xml";
inline constexpr std::string_view CT_RELS = "application/vnd.openxmlformats-package.relationships+xml";
inline constexpr std::string_view CT_PNG = "image/png";
inline constexpr std::string_view CT_JPEG = "image/jpeg";

}  // namespace xlsx::detail
