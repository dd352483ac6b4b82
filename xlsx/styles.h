// The part of the styles the layer needs: which cell formats show numbers as dates or times.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace xlsx::detail {

enum class DateStyle : std::uint8_t { None, Date, Elapsed };

// True when a number format code shows dates or times: its first section, without quoted
// literals, [..] groups other than elapsed time, escaped and padding characters, holds one of
// d m y h s (as openpyxl judges it, a little stricter about escapes).
bool is_date_format_code(std::string_view code);
// True for elapsed-time codes such as [h]:mm:ss.
bool is_elapsed_format_code(std::string_view code);
// Built-in number formats that show dates or times: 14-22 and 45-47, and the East Asian
// built-ins 27-36 and 50-58 (dates in Chinese, Japanese and Korean Excel).
bool is_builtin_date_format(int id);

class Styles {
public:
    // Parses xl/styles.xml; throws Error on malformed XML.
    static Styles parse(std::string_view xml, std::string_view what);
    // Date style of a cell's s attribute (index into cellXfs); None for unknown indexes.
    DateStyle date_style(std::uint32_t xf) const { return xf < xf_.size() ? xf_[xf] : DateStyle::None; }

private:
    std::vector<DateStyle> xf_;
};

}  // namespace xlsx::detail
