// Unicode-aware reading of UTF-8 text: white space, decimal digits, trimming.
//
// White space is Unicode's White_Space property (blank, tab, line breaks, no-break space,
// ideographic space, ...); a digit is any character of the decimal-digit class Nd (full-width
// digits and digits outside the Basic Multilingual Plane included). Bytes that are not valid UTF-8
// are read one by one as characters that are neither white space nor digits.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace excel_handler::text {

struct CodePoint {
    char32_t value = 0;    // U+FFFD for a byte that is not valid UTF-8
    std::size_t pos = 0;   // byte offset in the text
    std::size_t len = 0;   // length in bytes
};

std::vector<CodePoint> decode_utf8(std::string_view s);

bool is_space(char32_t c);
bool is_digit(char32_t c);
// Value 0..9 of a decimal digit, -1 for anything else.
int digit_value(char32_t c);

// The text without white space at both ends.
std::string_view trim(std::string_view s);

}  // namespace excel_handler::text
