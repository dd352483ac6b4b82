// Unicode-aware reading of UTF-8 text (see unicode_text.h).
#include "operations/common/unicode_text.h"

#include <QChar>

namespace excel_handler::common {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at s[i]; returns its length (at least 1) and the value.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& out) {
    // Reads s[i] unchecked, so callers must keep i below s.size(). The cast keeps bytes from 0x80
    // up from turning negative where char is signed.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t need = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // C0 and C1 could only start overlong forms, so they fall to the last branch along with stray
    // continuation bytes and F5..FF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1; cp = b0 & 0x1F; min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2; cp = b0 & 0x0F; min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3; cp = b0 & 0x07; min = 0x10000;
    } else {
        out = kReplacement;
        return 1;
    }
    if (i + need >= s.size()) {  // not enough bytes left
        out = kReplacement;
        return 1;
    }
    // A bad continuation byte consumes only the lead, so what follows is decoded afresh: E4 41 42
    // gives U+FFFD, A, B.
    for (std::size_t k = 1; k <= need; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            out = kReplacement;
            return 1;
        }
        // Each continuation byte adds six bits: E4 B8 AD goes 0x4, 0x138, 0x4E2D.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Catches what the lead byte alone can't rule out: E0 80 80 is overlong, ED A0 80 gives
    // surrogate D800, F4 90 80 80 gives 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        out = kReplacement;
        return 1;
    }
    out = cp;
    return need + 1;
}
}  // namespace

std::vector<CodePoint> decode_utf8(std::string_view s) {
    std::vector<CodePoint> cps;
    // Each character takes at least one byte, so the byte count is an upper bound and the vector
    // never regrows.
    cps.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        CodePoint cp;
        cp.pos = i;
        cp.len = decode_one(s, i, cp.value);
        i += cp.len;
        cps.push_back(cp);
    }
    return cps;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = 0;
        const std::size_t len = decode_one(s, i, c);
        // A U+FFFD really present in the text is three bytes long (EF BF BD), so the length tells
        // it from a decoding failure.
        if (c == kReplacement && len == 1 && static_cast<unsigned char>(s[i]) >= 0x80) return false;
        i += len;
    }
    return true;
}

bool is_space(char32_t c) {
    if (c >= 0x1C && c <= 0x1F) return true;  // the information separators count, as in Python
    return QChar::isSpace(static_cast<uint>(c));
}

bool is_digit(char32_t c) {
    if (c < 0x80) return c >= U'0' && c <= U'9';
    return QChar::isDigit(static_cast<uint>(c));
}

int digit_value(char32_t c) {
    if (!is_digit(c)) return -1;
    return QChar::digitValue(static_cast<uint>(c));
}

// The result is a view into the caller's bytes, valid only as long as they are.
std::string_view trim(std::string_view s) {
    const auto cps = decode_utf8(s);
    std::size_t first = 0;
    while (first < cps.size() && is_space(cps[first].value)) ++first;
    // Also taken for empty text; without it cps[first] below would read past the end.
    if (first == cps.size()) return s.substr(s.size());
    std::size_t last = cps.size();
    while (last > first && is_space(cps[last - 1].value)) --last;
    const std::size_t begin = cps[first].pos;
    const std::size_t end = cps[last - 1].pos + cps[last - 1].len;
    return s.substr(begin, end - begin);
}

bool ends_with_ascii_nocase(std::string_view s, std::string_view suffix) {
    // The size test must come first, or the unsigned subtraction would wrap for a short `s`.
    return s.size() >= suffix.size() && lower_ascii(s.substr(s.size() - suffix.size())) == lower_ascii(suffix);
}

}  // namespace excel_handler::common
