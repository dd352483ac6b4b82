// Where the link operations find the links of a cell (see link_sources.h).
#include "operations/link/link_sources.h"

#include <algorithm>
#include <optional>

#include "operations/common/unicode_text.h"
#include "operations/link/link_prefetch.h"
#include "xlsx/cellref.h"
#include "xlsx/values.h"
#include "xlsx/worksheet.h"

namespace excel_handler {

// Matches the name exactly, case included. Index 0 of LINK_SOURCE_NAMES has to stay the name of
// text and index 1 that of all: swapping the two would still compile and would reverse the choice.
std::optional<LinkSources> link_sources_of(std::string_view name) {
    if (name == LINK_SOURCE_NAMES[0]) return LinkSources::text;
    if (name == LINK_SOURCE_NAMES[1]) return LinkSources::all;
    return std::nullopt;
}

namespace link {

namespace {

// Tests whole code points, not bytes, because U+FF0C and U+FF1B take several bytes in UTF-8;
// text_links therefore decodes the text first.
bool is_separator(char32_t c) {
    return common::is_space(c) || c == U',' || c == U'\uFF0C' || c == U';' || c == U'\uFF1B' || c == U'|';
}

bool starts_with_nocase(std::string_view s, std::size_t at, std::string_view word) {
    // std::min keeps the subtraction from wrapping around when `at` lies past the end. Such a
    // position counts as zero characters left, so the loop below never reads outside `s`.
    if (s.size() - std::min(at, s.size()) < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (xlsx::ascii_lower(s[at + i]) != xlsx::ascii_lower(word[i])) return false;
    }
    return true;
}

bool contains_nocase(std::string_view s, std::string_view word) {
    for (std::size_t i = 0; i + word.size() <= s.size(); ++i) {
        if (starts_with_nocase(s, i, word)) return true;
    }
    return false;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first argument of the call whose "(" is just before `pos`, evaluated; absent when it is
// beyond text literals, same-sheet references and "&".
std::optional<std::string> first_argument(std::string_view f, std::size_t pos, const xlsx::Worksheet& sheet) {
    std::string out;
    auto skip_blanks = [&] {
        while (pos < f.size() && is_blank(f[pos])) ++pos;
    };
    for (;;) {
        skip_blanks();
        if (pos >= f.size()) return std::nullopt;
        if (f[pos] == '"') {
            ++pos;
            for (;;) {
                if (pos >= f.size()) return std::nullopt;
                if (f[pos] == '"') {
                    // Inside a literal a doubled quote stands for one quote character, so "a""b"
                    // yields a"b; a quote on its own closes the literal.
                    if (pos + 1 < f.size() && f[pos + 1] == '"') {
                        out += '"';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                out += f[pos++];
            }
        } else {
            // A reference: [$]letters[$]digits, not followed by what would make it something else
            // (another sheet's name, a range, a function's name).
            const std::size_t start = pos;
            if (f[pos] == '$') ++pos;
            const std::size_t letters = pos;
            while (pos < f.size() && is_letter(f[pos])) ++pos;
            // The "$" signs are left out, so $B$12 becomes B12. No letters at all, as with a
            // number or an opening bracket, or more than three of them cannot be a column.
            std::string ref(f.substr(letters, pos - letters));
            if (ref.empty() || ref.size() > 3) return std::nullopt;
            if (pos < f.size() && f[pos] == '$') ++pos;
            const std::size_t digits = pos;
            while (pos < f.size() && is_ascii_digit(f[pos])) ++pos;
            if (pos == digits) return std::nullopt;
            // Turns away LOG10(, AB1!C2 and A1:B2 before any cell is read, although each begins
            // like a plain reference.
            if (pos < f.size() && (is_letter(f[pos]) || f[pos] == '_' || f[pos] == '.' || f[pos] == '!' ||
                                   f[pos] == ':' || f[pos] == '(')) {
                return std::nullopt;
            }
            ref += f.substr(digits, pos - digits);
            int column = 0, row = 0;
            if (start > 0 && (is_letter(f[start - 1]) || f[start - 1] == '!')) return std::nullopt;
            if (!xlsx::parse_cell_reference(ref, column, row)) return std::nullopt;
            // The order changes here: parse_cell_reference takes the column first, cell takes the
            // row first.
            const xlsx::CellValue v = sheet.cell(row, column);
            // A formula's result is not known here; an error is no text.
            if (v.kind == xlsx::CellValue::Kind::Formula || v.kind == xlsx::CellValue::Kind::Error) {
                return std::nullopt;
            }
            out += xlsx::to_text(v);
        }
        skip_blanks();
        if (pos >= f.size()) return std::nullopt;
        if (f[pos] == '&') {
            ++pos;
            continue;
        }
        // Reading stops at the end of the first argument, so a display text or other later
        // arguments can hold anything without making the link unusable.
        if (f[pos] == ',' || f[pos] == ')') return out;
        return std::nullopt;
    }
}

// The form a link is sent in, for telling two spellings of one address apart: scheme and host in
// lower case, "/" for an empty path.
std::string comparable(std::string_view link) {
    // The result serves only as a key for spotting duplicates; the link that is kept retains its
    // own spelling.
    std::string sent = request_link(link);
    const std::size_t scheme_end = sent.find("://");
    if (scheme_end == std::string::npos) return sent;
    std::size_t host_end = sent.find_first_of("/?#", scheme_end + 3);
    if (host_end == std::string::npos) host_end = sent.size();
    std::string out = common::lower_ascii(sent.substr(0, host_end));
    if (host_end == sent.size() || sent[host_end] != '/') out += '/';
    out += sent.substr(host_end);
    return out;
}

bool is_web_link(std::string_view target) {
    return starts_with_nocase(target, 0, "http://") || starts_with_nocase(target, 0, "https://");
}

}  // namespace

std::vector<std::string> text_links(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t piece_start = std::string_view::npos;
    for (const common::CodePoint& cp : common::decode_utf8(text)) {
        if (is_separator(cp.value)) {
            // piece_start is npos between pieces, so a run of separators such as ", " produces no
            // empty piece. cp.pos is a byte offset into `text`, as substr needs.
            if (piece_start != std::string_view::npos) pieces.emplace_back(text.substr(piece_start, cp.pos - piece_start));
            piece_start = std::string_view::npos;
        } else if (piece_start == std::string_view::npos) {
            piece_start = cp.pos;
        }
    }
    if (piece_start != std::string_view::npos) pieces.emplace_back(text.substr(piece_start));
    if (pieces.size() >= 2 && std::all_of(pieces.begin(), pieces.end(), [](const std::string& p) { return is_url(p); })) {
        return pieces;
    }
    if (is_url(text)) return {std::string(text)};
    return {};
}

FormulaLink formula_link(std::string_view formula, const xlsx::Worksheet& sheet) {
    std::size_t pos = 0;
    while (pos < formula.size() && is_blank(formula[pos])) ++pos;
    if (pos < formula.size() && formula[pos] == '=') ++pos;
    while (pos < formula.size() && is_blank(formula[pos])) ++pos;
    if (starts_with_nocase(formula, pos, "_xlfn.")) pos += 6;
    FormulaLink out;
    std::size_t name_end = std::string_view::npos;
    // The name has to be followed by "(", blanks allowed, to count as the outer call. Otherwise
    // control drops to the search further down.
    for (std::string_view name : {std::string_view("HYPERLINK"), std::string_view("IMAGE")}) {
        if (starts_with_nocase(formula, pos, name)) {
            name_end = pos + name.size();
            break;
        }
    }
    if (name_end != std::string_view::npos) {
        pos = name_end;
        while (pos < formula.size() && is_blank(formula[pos])) ++pos;
        if (pos < formula.size() && formula[pos] == '(') {
            const std::optional<std::string> argument = first_argument(formula, pos + 1, sheet);
            if (!argument) {
                out.kind = FormulaLink::Kind::not_evaluated;
            } else if (is_url(*argument)) {
                out.kind = FormulaLink::Kind::link;
                out.link = std::string(common::trim(*argument));
            } else {
                out.kind = FormulaLink::Kind::not_a_link;
            }
            return out;
        }
    }
    // A call inside another formula (=IFERROR(IMAGE(...), ...)) is not evaluated.
    if (contains_nocase(formula, "HYPERLINK(") || contains_nocase(formula, "IMAGE(")) {
        out.kind = FormulaLink::Kind::not_evaluated;
    }
    return out;
}

CellLinks cell_links(const xlsx::Worksheet& sheet, int row, int col, LinkSources sources) {
    std::vector<const xlsx::Hyperlink*> hyperlinks;
    // Goes through every hyperlink of the sheet for a single cell. For a whole column SheetLinks
    // builds this lookup once.
    for (const xlsx::Hyperlink& h : sheet.hyperlinks()) {
        if (h.holds(row, col + 1)) hyperlinks.push_back(&h);
    }
    return cell_links(sheet, row, col, sources, hyperlinks);
}

CellLinks cell_links(const xlsx::Worksheet& sheet, int row, int col, LinkSources sources,
                     const std::vector<const xlsx::Hyperlink*>& hyperlinks) {
    const xlsx::CellValue value = sheet.cell(row, col + 1);
    const std::string text = xlsx::to_text(value);
    // Both results are worked out whatever `sources` says, because under text the `left` flag
    // depends on what all would have found.
    CellLinks own;  // what the text alone gives
    if (is_url(text)) own.links.push_back(text);

    // What every source gives.
    CellLinks all;
    std::vector<std::string> seen;
    // The first spelling of an address wins, so the order of the calls below decides both which
    // spelling is kept and the order of the links.
    auto take = [&](std::string link) {
        std::string key = comparable(link);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) return;
        seen.push_back(std::move(key));
        all.links.push_back(std::move(link));
    };
    // A formula cell is not split as text; its link comes from formula_link further down.
    if (value.kind != xlsx::CellValue::Kind::Formula) {
        for (std::string& link : text_links(text)) take(std::move(link));
    }
    for (const xlsx::Hyperlink* h : hyperlinks) {
        // Targets without an http or https prefix, such as mailto: ones, are dropped here and do
        // not set `left`.
        if (is_web_link(common::trim(h->target))) take(std::string(common::trim(h->target)));
    }
    if (value.kind == xlsx::CellValue::Kind::Formula) {
        const FormulaLink f = formula_link(value.text, sheet);
        if (f.kind == FormulaLink::Kind::link) take(f.link);
        if (f.kind == FormulaLink::Kind::not_evaluated) all.left = true;
    }
    if (sources == LinkSources::all) return all;
    own.left = own.links.empty() && (all.left || !all.links.empty());
    return own;
}

// Keeps a reference to the sheet and pointers to its hyperlinks, so the sheet must outlive this
// object and its hyperlink list must not change meanwhile.
SheetLinks::SheetLinks(const xlsx::Worksheet& sheet, int col, LinkSources sources)
    : sheet_(sheet), col_(col), sources_(sources) {
    const int last_row = sheet.max_row();
    for (const xlsx::Hyperlink& h : sheet.hyperlinks()) {
        if (col + 1 < h.first_column || col + 1 > h.last_column) continue;
        // Cutting the range to the used rows keeps the map small: a hyperlink over rows 1 to
        // 1048576 on a sheet whose last row is 50 adds 50 entries. Pushing in sheet order gives
        // cell_links the order it relies on.
        for (int row = std::max(h.first_row, 1); row <= std::min(h.last_row, last_row); ++row) {
            by_row_[row].push_back(&h);
        }
    }
}

CellLinks SheetLinks::at(int row) const {
    // One shared empty list lets the expression below pass a reference in both cases, without
    // copying a vector for each row.
    static const std::vector<const xlsx::Hyperlink*> none;
    const auto it = by_row_.find(row);
    return cell_links(sheet_, row, col_, sources_, it == by_row_.end() ? none : it->second);
}

// `sources` selects the advice: under text the user can switch to all, while under all the
// remaining cells are formulas that could not be evaluated.
std::string left_links_notice(const std::string& sheet, std::size_t cells, LinkSources sources) {
    std::string line = sheet + ": " + std::to_string(cells) + " 个单元格的链接在超链接或公式中，未下载";
    if (sources == LinkSources::text) {
        line += "（链接来源选“文字、超链接和公式”即可一并下载，命令行为 --links all）";
    } else {
        line += "（公式中的链接无法求值：仅支持文字、本表单元格引用和 & 组成的链接）";
    }
    return line;
}

}  // namespace link

}  // namespace excel_handler
