// Numbers and blanks in a worksheet's text.
#include "xlsx/worksheet_text.h"

#include <charconv>
#include <cstring>

#include "xlsx/values.h"

namespace xlsx::detail {

// Leading and trailing blanks and one '+' are stripped first because std::from_chars accepts
// neither.
bool parse_double(std::string_view s, double& out) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole text must be consumed: "12abc" stops at 'a' and yields false, although out already
    // holds 12. Callers must therefore use out only after a true result.
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool parse_uint(std::string_view s, std::uint32_t& out) {
    if (s.empty()) return false;
    // For an unsigned type from_chars takes no sign and skips no blanks, so callers trim first
    // where blanks may occur.
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::strchr(" \t\r\n", s.front())) s.remove_prefix(1);
    while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.remove_suffix(1);
    return s;
}

std::string number_text(double d) {
    // Shortest round-trip form; whole numbers without ".0" (as Excel writes them).
    std::string s = format_double(d);
    // "12.0" becomes "12", while "12.5" stays as it is.
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s;
}

}  // namespace xlsx::detail
