// Part names and relationships of an Open Packaging Conventions package (.xlsx): where a part's
// relationships are, what a relationship's target names, and the relationships themselves.
// Part names here are package names without a leading "/" ("xl/worksheets/sheet1.xml").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace xlsx {

// "xl/worksheets/sheet1.xml" -> "xl/worksheets/_rels/sheet1.xml.rels"; "" -> "_rels/.rels".
// Leading slashes are dropped.
std::string rels_part_for(std::string_view part);
// The inverse: "xl/drawings/_rels/drawing1.xml.rels" -> "xl/drawings/drawing1.xml",
// "_rels/.rels" -> "". Leading slashes are dropped; a name outside a "_rels" folder keeps its
// folder, a name not ending in ".rels" its ending.
std::string part_for_rels(std::string_view rels_part);
// Folder of a part, with a trailing "/" ("xl/worksheets/"); "" at the root.
std::string folder_of(std::string_view part);
// The text after the last "/" of a name; the whole name when it has none.
std::string_view last_segment(std::string_view name);

// Joins a relationship target to the folder of the part that holds the relationship and folds "."
// and ".." segments (".." at the root stays at the root); a target starting with "/" is taken
// from the package root. The target is taken as written, "#" and "?" included. No leading "/" in
// the result.
std::string join_target(std::string_view source_part, std::string_view target);
// The part a relationship target names: join_target without a fragment or query ("#...", "?..."),
// which never name a part.
std::string resolve_target(std::string_view source_part, std::string_view target);
// A relative target from `source_part` to `target_part` ("../media/image1.png").
std::string relative_target(std::string_view source_part, std::string_view target_part);

struct Relationship {
    std::string id;
    std::string type;
    std::string target;       // as written (decoded)
    std::string target_mode;  // as written; empty when absent
    bool external = false;    // TargetMode "External", in any letter case
};

// Which child elements of a relationships part's root are relationships.
enum class RelationshipElements {
    named,  // elements whose local name is "Relationship"
    any,    // every child element, whatever its name
};

// Parses a relationships part through parse_xml (DOCTYPE refused); `what` names the part in error
// texts. Missing attributes read as empty texts. Throws Error on malformed XML.
std::vector<Relationship> parse_relationships(std::string_view xml, std::string_view what,
                                              RelationshipElements elements = RelationshipElements::named);
// The first relationship with that Id; null when there is none.
const Relationship* find_relationship(const std::vector<Relationship>& rels, std::string_view id);
// True when a relationship type is a URI whose last segment is exactly `suffix`
// (".../relationships/image" is "image" in transitional and strict packages alike; ".../myimage"
// and ".../image/x" are not).
bool rel_type_is(std::string_view type, std::string_view suffix);

inline constexpr std::string_view REL_DRAWING =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing";
inline constexpr std::string_view REL_IMAGE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

}  // namespace xlsx
