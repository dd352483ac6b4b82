// The shared string table (xl/sharedStrings.xml) and the text rules of string items.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace xlsx::detail {

// Decodes the _xHHHH_ escapes of OOXML strings (UTF-16 code units, surrogate pairs joined; a
// lone surrogate becomes U+FFFD). "_x005F_" stands for "_", so "_x005F_x0041_" gives "_x0041_".
std::string decode_ooxml_escapes(std::string_view s);

// Text of a string item (<si> or <is>) whose start tag ends at `pos`: <t> directly or the <t> of
// its rich text runs joined, phonetic runs (<rPh>) left out, entities and _xHHHH_ escapes decoded.
// Leaves pos after the item's end tag.
std::string string_item_text(std::string_view xml, std::size_t& pos);

// Parses the whole table. Throws Error on malformed XML.
std::vector<std::string> parse_shared_strings(std::string_view xml, std::string_view what);

}  // namespace xlsx::detail
