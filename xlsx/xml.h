// Safe XML parsing (pugixml) and small namespace helpers for Office Open XML parts.
//
// No DTD and no entity is ever resolved: pugixml knows only the five predefined entities and
// character references, never fetches anything, and parse_xml refuses any document with a
// DOCTYPE outright, so no entity definitions can even be declared.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace xlsx {

// pugixml's defaults (CDATA, escapes, attribute whitespace, end-of-line normalisation) plus
// whitespace-only text kept where it is an element's only child (<t xml:space="preserve"> </t>).
inline constexpr unsigned xml_parse_options = pugi::parse_default | pugi::parse_ws_pcdata_single;

// Parses `text` into `doc` (pugixml copies the text). `what` names the part in error texts.
// Throws Error ("malformed XML in xl/workbook.xml: ...") on a parse error, a DOCTYPE or a document
// without a root element.
void parse_xml(pugi::xml_document& doc, std::string_view text, std::string_view what = {},
               unsigned options = xml_parse_options);

// True when the text has a <!DOCTYPE before its root element.
bool has_doctype(std::string_view text);

// Local part of a qualified name: "xdr:pic" -> "pic".
std::string_view local_name(std::string_view qname);
inline std::string_view local_name(const pugi::xml_node& n) { return local_name(n.name()); }
// Prefix of a qualified name: "xdr:pic" -> "xdr", "pic" -> "".
std::string_view name_prefix(std::string_view qname);
// Namespace URI that a prefix ("" for the default namespace) has at `node`, by the xmlns
// declarations of the node and its ancestors; empty when unbound.
std::string_view namespace_uri_of_prefix(const pugi::xml_node& node, std::string_view prefix);
// Namespace URI of an element.
std::string_view namespace_uri(const pugi::xml_node& element);
// Namespace URI of an attribute (empty for an unprefixed attribute) found on `element`.
std::string_view attribute_namespace(const pugi::xml_node& element, const pugi::xml_attribute& attr);
// An attribute by namespace URI and local name (e.g. r:embed whatever the prefix); null if none.
pugi::xml_attribute attribute_ns(const pugi::xml_node& element, std::string_view ns, std::string_view local);
// First child element with the given local name and namespace; null if none.
pugi::xml_node child_ns(const pugi::xml_node& parent, std::string_view ns, std::string_view local);
// The child elements with this local name, whatever their namespace, in order; the first of them
// (null when none).
std::vector<pugi::xml_node> children_local(const pugi::xml_node& parent, std::string_view local);
pugi::xml_node child_local(const pugi::xml_node& parent, std::string_view local);

// Escapes text for XML: &, <, >, ", ' and CR always; TAB and LF too when `attribute` (so that
// attribute value normalisation keeps them).
std::string xml_escape(std::string_view text, bool attribute = true);

// Namespaces of Office Open XML.
namespace ns {
inline constexpr std::string_view main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view pkg_rel = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view content_types = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view xdr = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";
inline constexpr std::string_view a = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view mc = "http://schemas.openxmlformats.org/markup-compatibility/2006";
// Strict OOXML variants.
inline constexpr std::string_view main_strict = "http://purl.oclc.org/ooxml/spreadsheetml/main";
inline constexpr std::string_view rel_strict = "http://purl.oclc.org/ooxml/officeDocument/relationships";
inline constexpr std::string_view xdr_strict = "http://purl.oclc.org/ooxml/drawingml/spreadsheetDrawing";
inline constexpr std::string_view a_strict = "http://purl.oclc.org/ooxml/drawingml/main";
}  // namespace ns

}  // namespace xlsx
