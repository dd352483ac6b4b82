/*
 * Rewrites the text of a formula as if its cell had moved by some rows and columns. shift_formula
 * scans the text once from left to right and copies what cannot be a reference: quoted text,
 * bracket groups, operators, and names before '(' or '!'. The rest is cut into tokens; parse_parts
 * decides whether a token is a reference, and emit writes it back shifted or reports that it left
 * the sheet, in which case #REF! takes its place. No state is kept between calls.
 */
#include "xlsx/formula.h"

#include "xlsx/cellref.h"

namespace xlsx::detail {

namespace {

// Name characters are taken together, so Tax_A1 stays one token and its tail is not mistaken for a
// reference. The cast matters where char is signed: bytes of non-ASCII names would otherwise
// compare as negative.
bool token_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '$' || c == '\\' || c == '?' || static_cast<unsigned char>(c) >= 0x80;
}
bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct Parts {
    bool col_abs = false, row_abs = false;
    int col = 0, row = 0;  // 0 when absent
};

// "$A$1", "A1", "$A", "A", "$1", "1" forms.
bool parse_parts(std::string_view t, Parts& p, bool want_col, bool want_row) {
    std::size_t i = 0;
    p = Parts{};
    if (want_col) {
        if (i < t.size() && t[i] == '$') {
            p.col_abs = true;
            ++i;
        }
        const std::size_t s = i;
        while (i < t.size() && is_alpha(t[i])) ++i;
        if (i == s || i - s > 3) return false;
        p.col = column_number_or_zero(t.substr(s, i - s));
        if (p.col == 0) return false;
    }
    if (want_row) {
        if (i < t.size() && t[i] == '$') {
            p.row_abs = true;
            ++i;
        }
        const std::size_t s = i;
        long r = 0;
        while (i < t.size() && is_digit(t[i])) {
            r = r * 10 + (t[i] - '0');
            // Tested after each digit, so a long run of digits is rejected before r can overflow.
            if (r > MAX_ROW) return false;
            ++i;
        }
        if (i == s || r < 1) return false;
        p.row = static_cast<int>(r);
    }
    // Leftover characters disqualify the token: A1B is a name, not A1 with a tail.
    return i == t.size();
}

// Writes the shifted reference; false when it falls off the sheet.
bool emit(const Parts& p, bool has_col, bool has_row, int rows, int cols, std::string& out) {
    std::string s;
    if (has_col) {
        const int c = p.col_abs ? p.col : p.col + cols;
        if (c < 1 || c > MAX_COLUMN) return false;
        if (p.col_abs) s.push_back('$');
        s += column_letters(c);
    }
    if (has_row) {
        const int r = p.row_abs ? p.row : p.row + rows;
        if (r < 1 || r > MAX_ROW) return false;
        if (p.row_abs) s.push_back('$');
        s += std::to_string(r);
    }
    // out is untouched until the parts have passed their range checks, so a caller can append
    // #REF! after a failure without removing half a reference.
    out += s;
    return true;
}

}  // namespace

std::string shift_formula(std::string_view f, int rows, int cols) {
    std::string out;
    out.reserve(f.size() + 8);
    std::size_t i = 0;
    const std::size_t n = f.size();
    while (i < n) {
        const char c = f[i];
        if (c == '"' || c == '\'') {
            // Text literal or quoted sheet name; a doubled quote stands for itself.
            std::size_t j = i + 1;
            while (j < n) {
                if (f[j] == c) {
                    if (j + 1 < n && f[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // Without a closing quote the rest of the formula is copied unchanged.
            j = j < n ? j + 1 : n;
            out.append(f.substr(i, j - i));
            i = j;
            continue;
        }
        if (c == '[') {
            int depth = 0;
            std::size_t j = i;
            for (; j < n; ++j) {
                if (f[j] == '[') ++depth;
                else if (f[j] == ']' && --depth == 0) break;
            }
            j = j < n ? j + 1 : n;
            out.append(f.substr(i, j - i));
            i = j;
            continue;
        }
        if (!token_char(c)) {
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && token_char(f[j])) ++j;
        const std::string_view tok = f.substr(i, j - i);
        // A token right after a letter-less context: function names, sheet names stay.
        if (j < n && (f[j] == '(' || f[j] == '!')) {
            // LOG10 and Q1 have the shape of a cell reference; the '(' or '!' that follows is what
            // tells LOG10(2) and Q1!A1 apart from one.
            out.append(tok);
            i = j;
            continue;
        }
        Parts p;
        // Whole-column or whole-row ranges: A:C, $A:$A, 3:5.
        if (j < n && f[j] == ':') {
            std::size_t k = j + 1;
            while (k < n && token_char(f[k])) ++k;
            const std::string_view tok2 = f.substr(j + 1, k - j - 1);
            Parts p2;
            const bool cols_range = parse_parts(tok, p, true, false) && parse_parts(tok2, p2, true, false);
            const bool rows_range =
                !cols_range && parse_parts(tok, p, false, true) && parse_parts(tok2, p2, false, true);
            if (cols_range || rows_range) {
                std::string a;
                // The range is built in a, because the first end may fit while the second does
                // not; then one #REF! replaces both. $A:C moved right by one column gives $A:D.
                if (emit(p, cols_range, rows_range, rows, cols, a) && (a += ':', true) &&
                    emit(p2, cols_range, rows_range, rows, cols, a)) {
                    out += a;
                } else {
                    out += "#REF!";
                }
                i = k;
                continue;
            }
        }
        if (parse_parts(tok, p, true, true)) {
            // The ends of A1:B2 arrive here one at a time, since neither is a bare column or row.
            // Moved up one row, the range becomes #REF!:B1.
            if (!emit(p, true, true, rows, cols, out)) out += "#REF!";
        } else {
            out.append(tok);
        }
        i = j;
    }
    return out;
}

}  // namespace xlsx::detail
