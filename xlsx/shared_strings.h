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

// All texts of the table in one buffer (one allocation rather than one per string).
class StringTable {
public:
    std::size_t size() const { return ends_.size(); }
    std::string_view operator[](std::size_t i) const {
        const std::size_t b = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(data_).substr(b, ends_[i] - b);
    }
    void push_back(std::string_view s) {
        data_.append(s);
        ends_.push_back(data_.size());
    }
    void reserve(std::size_t n, std::size_t bytes);

private:
    std::string data_;
    std::vector<std::size_t> ends_;
};

// Parses the whole table. Throws Error on malformed XML.
StringTable parse_shared_strings(std::string_view xml, std::string_view what);

}  // namespace xlsx::detail
