/*
 * Converts between column letters and 1-based column numbers and takes cell references apart.
 * Column letters are base 26 with digits 1 to 26 and no zero, which is why the arithmetic shifts
 * by one. Both reference parsers share split for the syntax and column_number_or_zero for the
 * column limit; they differ in whether "$" is accepted and in how they report a bad text.
 */
#include "xlsx/cellref.h"

#include "xlsx/error.h"

namespace xlsx {

std::string column_letters(int n) {
    if (n < 1 || n > MAX_COLUMN) {
        throw Error("column number out of range (1..16384): " + std::to_string(n));
    }
    // Three letters are enough, since MAX_COLUMN is XFD.
    char buf[4];
    int len = 0;
    while (n > 0) {
        // Letters come out last first and are reversed below. For 28, rem is 1 (B) and n becomes
        // 1, then rem is 0 (A) and n becomes 0, which gives "AB".
        const int rem = (n - 1) % 26;
        buf[len++] = static_cast<char>('A' + rem);
        n = (n - 1) / 26;
    }
    std::string s;
    while (len > 0) s.push_back(buf[--len]);
    return s;
}

int column_number_or_zero(std::string_view letters) noexcept {
    // At most three letters keeps n small: ZZZ is 18278, so it cannot overflow before the limit is
    // checked.
    if (letters.empty() || letters.size() > 3) return 0;
    int n = 0;
    for (const char ch : letters) {
        int v;
        if (ch >= 'A' && ch <= 'Z') {
            v = ch - 'A' + 1;
        } else if (ch >= 'a' && ch <= 'z') {
            v = ch - 'a' + 1;
        } else {
            return 0;
        }
        // XFD: 24, then 24 * 26 + 6 = 630, then 630 * 26 + 4 = 16384.
        n = n * 26 + v;
    }
    return n <= MAX_COLUMN ? n : 0;
}

int column_number(std::string_view letters) {
    const int n = column_number_or_zero(letters);
    if (n == 0) {
        throw Error("invalid column letters: '" + std::string(letters) + "'");
    }
    return n;
}

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Splits letters+digits; `allow_dollar` permits "$B$3".
bool split(std::string_view ref, bool allow_dollar, std::string_view& letters, int& row) {
    // Checks the form and the row but not the column: "ZZZ1" passes here, so callers have to test
    // the letters themselves. `letters` is a view into `ref` and may be set even when the result
    // is false.
    std::size_t i = 0;
    if (allow_dollar && i < ref.size() && ref[i] == '$') ++i;
    const std::size_t l0 = i;
    while (i < ref.size() && is_letter(ref[i])) ++i;
    letters = ref.substr(l0, i - l0);
    if (letters.empty() || letters.size() > 3) return false;
    if (allow_dollar && i < ref.size() && ref[i] == '$') ++i;
    const std::size_t d0 = i;
    long long r = 0;
    while (i < ref.size() && is_digit(ref[i])) {
        r = r * 10 + (ref[i] - '0');
        // Leaving inside the loop keeps a long run of digits from overflowing r.
        if (r > MAX_ROW) return false;
        ++i;
    }
    if (i == d0 || i != ref.size() || r < 1) return false;
    row = static_cast<int>(r);
    return true;
}

}  // namespace

bool parse_cell_reference(std::string_view ref, int& column, int& row) noexcept {
    std::string_view letters;
    int r = 0;
    if (!split(ref, false, letters, r)) return false;
    const int c = column_number_or_zero(letters);
    if (c == 0) return false;
    // The outputs are written after the last check, so a false result leaves the caller's
    // variables as they were.
    column = c;
    row = r;
    return true;
}

CellReference split_cell_reference(std::string_view ref) {
    std::string_view letters;
    int r = 0;
    if (!split(ref, true, letters, r) || column_number_or_zero(letters) == 0) {
        throw Error("invalid cell reference: '" + std::string(ref) + "'");
    }
    CellReference out;
    out.column.reserve(letters.size());
    for (const char c : letters) out.column.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
    out.row = r;
    return out;
}

}  // namespace xlsx
