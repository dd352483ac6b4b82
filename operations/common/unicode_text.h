// The one home of text reading for every layer above the workbook layer: UTF-8 decoding, white
// space, decimal digits, trimming and ASCII letter case.
//
// White space is one rule everywhere: Unicode's white-space characters (blank, tab, line breaks, NEL,
// no-break space, ideographic space, ...) and the information separators U+001C..U+001F, the
// characters Python's str.isspace() accepts; a digit is any character of the decimal-digit class Nd (full-width
// digits and digits outside the Basic Multilingual Plane included). Bytes that are not valid UTF-8
// are read one by one as characters that are neither white space nor digits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/ascii.h"

namespace excel_handler::common {

struct CodePoint {
    char32_t value = 0;    // U+FFFD for a byte that is not valid UTF-8
    std::size_t pos = 0;   // byte offset in the text
    std::size_t len = 0;   // length in bytes
};

std::vector<CodePoint> decode_utf8(std::string_view s);
// True when the bytes are well-formed UTF-8 (no overlong form, surrogate or value past U+10FFFF).
bool is_valid_utf8(std::string_view s);

bool is_space(char32_t c);
bool is_digit(char32_t c);
// Value 0..9 of a decimal digit, -1 for anything else.
int digit_value(char32_t c);

// The text without white space at both ends.
std::string_view trim(std::string_view s);

// ASCII letters lower-cased, every other byte as it is (whatever the locale).
using xlsx::lower_ascii;
// True when `s` ends with `suffix`, ASCII letters compared without regard to case.
bool ends_with_ascii_nocase(std::string_view s, std::string_view suffix);

}  // namespace excel_handler::common
