// Numbers and blanks in a worksheet's text, shared by the worksheet's files (internal header):
// attribute values and cell values as the sheet stores them, and numbers as the layer writes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xlsx::detail {

// A number as std::from_chars reads it, with XML blanks around it and an optional '+'; false for
// anything else.
bool parse_double(std::string_view s, double& out);
// Digits only; false for anything else or a number beyond 32 bits.
bool parse_uint(std::string_view s, std::uint32_t& out);
// Without the XML blanks (space, tab, CR, LF) at both ends.
std::string_view trim(std::string_view s);
// A width or height as written into the sheet.
std::string number_text(double d);

}  // namespace xlsx::detail
