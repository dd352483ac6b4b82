// Cell values of a worksheet, decoded from the sheet's text when asked for: two binary searches
// over the index, then the <c> element is read.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "xlsx/cellref.h"
#include "xlsx/formula.h"
#include "xlsx/shared_strings.h"
#include "xlsx/workbook_impl.h"
#include "xlsx/worksheet_text.h"

namespace xlsx::detail {

namespace {

// A number as stored: whole (digits only) keeps its exact digits.
bool number_value(std::string_view raw, CellValue& v) {
    // Sets v only on success, so after false the caller can still fill the same v as text.
    const std::string_view s = trim(raw);
    if (s.empty()) return false;
    std::size_t i = 0;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    // A lone sign leaves no digits, so it is not a whole number and falls through to parse_double.
    bool digits_only = i < s.size();
    for (std::size_t k = i; k < s.size(); ++k) {
        if (s[k] < '0' || s[k] > '9') {
            digits_only = false;
            break;
        }
    }
    double d = 0;
    if (digits_only) {
        // Leading zeros go, but the last digit stays: "007" gives "7" and "000" gives "0".
        std::size_t k = i;
        while (k + 1 < s.size() && s[k] == '0') ++k;
        std::string digits(s.substr(k));
        // "-0" is stored as plain "0"; the sign is dropped before the text is built.
        if (digits == "0") negative = false;
        v.kind = CellValue::Kind::Number;
        v.whole = true;
        // The text keeps digits that a double can't: "12345678901234567891" stays exact here,
        // while v.number holds only the nearest double.
        v.text = negative ? "-" + digits : digits;
        parse_double(v.text, d);
        v.number = d;
        return true;
    }
    if (!parse_double(s, d)) return false;
    v.kind = CellValue::Kind::Number;
    v.whole = false;
    v.number = d;
    return true;
}

// ISO 8601 date, date-time or time of t="d" cells.
bool iso_date_value(std::string_view s, CellValue& v) {
    s = trim(s);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    double sec = 0;
    // Reads exactly len digits at the given offset; false if the text is too short or has a
    // non-digit there. The callers below rely on this to reject fields such as "2024-1a-05".
    auto num = [&](std::size_t at, std::size_t len, int& out) {
        if (at + len > s.size()) return false;
        out = 0;
        for (std::size_t k = at; k < at + len; ++k) {
            if (s[k] < '0' || s[k] > '9') return false;
            out = out * 10 + (s[k] - '0');
        }
        return true;
    };
    bool has_date = false, has_time = false;
    std::size_t p = 0;
    // The length test comes first so that s[4] and s[7] exist. Without a date, p stays 0 and the
    // text is tried as a bare time.
    if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
        if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d)) return false;
        has_date = true;
        p = 10;
        if (p < s.size() && (s[p] == 'T' || s[p] == ' ')) ++p;
    }
    // p + 5 covers "hh:mm"; seconds are optional and may have a fraction, which parse_double
    // reads.
    if (p + 5 <= s.size() && s[p + 2] == ':') {
        if (!num(p, 2, h) || !num(p + 3, 2, mi)) return false;
        has_time = true;
        p += 5;
        if (p < s.size() && s[p] == ':') {
            std::size_t e = p + 1;
            while (e < s.size() && ((s[e] >= '0' && s[e] <= '9') || s[e] == '.')) ++e;
            if (!parse_double(s.substr(p + 1, e - p - 1), sec)) return false;
            p = e;
        }
    }
    if (!has_date && !has_time) return false;
    // Time-zone designators are ignored (as the cell shows local wall time).
    const long total = std::lround(h * 3600 + mi * 60 + sec);
    char buf[40];
    // A date with a time of exactly midnight counts as a plain date: "2024-01-05T00:00:00" gives
    // Date "2024-01-05".
    if (has_date && (!has_time || total == 0)) {
        v.kind = CellValue::Kind::Date;
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
    } else if (has_date) {
        v.kind = CellValue::Kind::DateTime;
        // total is in whole seconds: 13:45:30.4 rounds to 49530, and 49530 / 3600 = 13, 49530 / 60
        // % 60 = 45, 49530 % 60 = 30.
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02ld:%02ld:%02ld", y, mo, d, total / 3600 % 24,
                      total / 60 % 60, total % 60);
    } else {
        v.kind = CellValue::Kind::Time;
        std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", total / 3600 % 24, total / 60 % 60, total % 60);
    }
    v.text = buf;
    return true;
}

}  // namespace

// Relies on row_cells_ being sorted by row, as cell() does; a sheet without indexed rows reports
// 1.
int WorksheetImpl::max_row() const { return row_cells_.empty() ? 1 : static_cast<int>(row_cells_.back().row); }

// A position out of range or missing from the index gives a default CellValue. Nothing is cached:
// each call reads the <c> element in text_ again, so the offsets in cells_ must match that text.
CellValue WorksheetImpl::cell(int row, int column) const {
    CellValue v;
    // Checked before the casts to unsigned types below, so that a negative row or column can't
    // wrap round to a valid one.
    if (row < 1 || column < 1 || column > MAX_COLUMN) return v;
    const auto r = static_cast<std::uint32_t>(row);
    const auto it = std::lower_bound(row_cells_.begin(), row_cells_.end(), r,
                                     [](const RowCells& rc, std::uint32_t x) { return rc.row < x; });
    if (it == row_cells_.end() || it->row != r) return v;
    // The slots of one row lie side by side in cells_, from first on, and must be sorted by column
    // for the second search.
    const CellSlot* first = cells_.data() + it->first;
    const CellSlot* last = first + it->count;
    const auto col = static_cast<std::uint16_t>(column);
    const CellSlot* c =
        std::lower_bound(first, last, col, [](const CellSlot& s, std::uint16_t x) { return s.col < x; });
    if (c == last || c->col != col) return v;

    const std::string_view text(text_);
    std::size_t pos = c->offset;
    Tag t;
    next_tag(text, pos, t);
    // find_attr leaves its output alone when the attribute is absent, so a cell without t is read
    // as a number.
    std::string_view type = "n";
    std::string_view style;
    find_attr(text, t, "t", type);
    find_attr(text, t, "s", style);
    if (t.kind == Tag::Empty) return v;

    bool has_v = false, has_f = false, has_is = false;
    std::string vtext, ftext, istext;
    std::string_view ftype, fsi;
    // Each child is consumed up to its own end tag by the branch that handles it, so an End seen
    // by this loop is the one that closes <c>. A new branch must also move pos past its element.
    for (;;) {
        if (!next_tag(text, pos, t) || t.kind == Tag::End) break;
        if (t.kind == Tag::Other) continue;
        const std::string_view local = local_part(t.name);
        // Tested before the empty-element case, because <f t="shared" si="0"/> has no text but its
        // attributes still matter.
        if (local == "f") {
            has_f = true;
            find_attr(text, t, "t", ftype);
            find_attr(text, t, "si", fsi);
            if (t.kind == Tag::Start) ftext = element_text(text, pos);
        } else if (t.kind == Tag::Empty) {
            continue;
        } else if (local == "v") {
            has_v = true;
            vtext = element_text(text, pos);
        } else if (local == "is") {
            has_is = true;
            istext = string_item_text(text, pos);
        } else {
            skip_element(text, pos);
        }
    }

    // A formula takes precedence over the cached result in <v>, whatever the cell's type.
    if (has_f) {
        v.kind = CellValue::Kind::Formula;
        // A dependent cell of a shared formula has only the index si. Its text is the master's,
        // moved by the distance between the cells: with the master in row 2, column 3 and this
        // cell in row 5, column 3, the shift is 3 rows and 0 columns.
        if (ftype == "shared" && ftext.empty()) {
            const auto m = shared_.find(std::string(fsi));
            if (m != shared_.end()) {
                v.text = "=" + shift_formula(m->second.text, static_cast<int>(c->row) - static_cast<int>(m->second.row),
                                             static_cast<int>(c->col) - static_cast<int>(m->second.col));
                return v;
            }
        }
        v.text = "=" + ftext;
        return v;
    }
    if (type == "inlineStr") {
        if (has_is) {
            v.kind = CellValue::Kind::Text;
            v.text = std::move(istext);
        }
        return v;
    }
    // An empty <v> counts as no value for all the types below.
    if (!has_v || vtext.empty()) return v;
    if (type == "n") {
        // Text that isn't a number is kept as text rather than lost.
        if (!number_value(vtext, v)) {
            v.kind = CellValue::Kind::Text;
            v.text = vtext;
            return v;
        }
        std::uint32_t xf = 0;
        // A missing or unreadable style index leaves the cell a plain number.
        if (!style.empty() && parse_uint(trim(style), xf)) {
            const DateStyle ds = wb_.styles().date_style(xf);
            if (ds == DateStyle::Date) {
                CellValue d;
                // If the serial number can't be turned into a date, the cell falls through and is
                // returned as a number. The fresh CellValue keeps the text and whole flag of v out
                // of the result.
                if (serial_to_date_text(v.number, wb_.date1904(), d.kind, d.text)) {
                    d.number = v.number;
                    return d;
                }
            } else if (ds == DateStyle::Elapsed && std::isfinite(v.number) && std::fabs(v.number) < 1e9) {
                // from_chars also accepts "inf" and "nan", hence the finite test; the bound keeps
                // the product well inside long long. Hours aren't wrapped at 24: 1.5 days are
                // 129600 seconds and give "36:00:00", and -0.25 gives "-06:00:00".
                const long long secs = std::llround(v.number * 86400.0);
                const long long a = secs < 0 ? -secs : secs;
                char buf[48];
                std::snprintf(buf, sizeof buf, "%s%02lld:%02lld:%02lld", secs < 0 ? "-" : "", a / 3600, a / 60 % 60,
                              a % 60);
                CellValue d;
                d.kind = CellValue::Kind::Time;
                d.number = v.number;
                d.text = buf;
                return d;
            }
        }
        return v;
    }
    if (type == "s") {
        std::uint32_t idx = 0;
        const auto& sst = wb_.shared_strings();
        // An index that can't be parsed or lies past the table gives an empty value, not an error.
        if (parse_uint(trim(vtext), idx) && idx < sst.size()) {
            v.kind = CellValue::Kind::Text;
            v.text = std::string(sst[idx]);
        }
        return v;
    }
    if (type == "b") {
        const std::string_view b = trim(vtext);
        v.kind = CellValue::Kind::Boolean;
        // Only these three spellings are false; other text counts as true.
        v.boolean = !(b == "0" || b == "false" || b == "FALSE");
        return v;
    }
    if (type == "e") {
        v.kind = CellValue::Kind::Error;
        v.text = vtext;
        return v;
    }
    if (type == "d") {
        // A value that isn't in a recognised ISO form is shown as its stored text.
        if (!iso_date_value(vtext, v)) {
            v.kind = CellValue::Kind::Text;
            v.text = vtext;
        }
        return v;
    }
    // "str" (a formula's text result) and anything unknown: the text.
    v.kind = CellValue::Kind::Text;
    v.text = decode_ooxml_escapes(vtext);
    return v;
}

}  // namespace xlsx::detail
