/*
 * Works out for each cell format whether its numbers are shown as dates, as elapsed time or as
 * neither. Parsing first gathers the custom number formats by id, then walks the cell formats and
 * stores one result per entry, so that a cell's style index can be looked up directly. Custom
 * codes are judged by scanning their first section, other ids by fixed ranges.
 */
#include "xlsx/styles.h"

#include <charconv>
#include <string>
#include <unordered_map>

#include "xlsx/xml.h"

namespace xlsx::detail {

namespace {

// Quotes, brackets and backslashes are kept in the result because the callers scan them again.
// "[Red]0;yyyy" gives "[Red]0", and "\;0;d" gives "\;0".
std::string first_section(std::string_view code) {
    // Sections split at ';' outside quotes and brackets.
    std::string out;
    bool quoted = false;
    int bracket = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '\\' && !quoted && i + 1 < code.size()) {
            out.push_back(c);
            out.push_back(code[++i]);
            continue;
        }
        // Inside quotes a backslash, bracket or semicolon is plain text; only the closing quote
        // ends that state.
        if (c == '"') quoted = !quoted;
        else if (!quoted && c == '[') ++bracket;
        else if (!quoted && c == ']' && bracket > 0) --bracket;
        else if (!quoted && bracket == 0 && c == ';') break;
        out.push_back(c);
    }
    return out;
}

// `l` must be a lower-case ASCII letter, as its capital is found by subtracting 32.
bool lower_is(char c, char l) { return c == l || c == l - 32; }

// The inside of a bracket that counts elapsed time: [h] [hh] [m] [mm] [s] [ss].
bool is_elapsed_bracket(std::string_view inner) {
    // One or two characters, both the same: "hh" passes, while "hm", "mmm" and "Red" do not.
    return !inner.empty() && inner.size() <= 2 && inner.find_first_not_of(inner[0]) == std::string_view::npos &&
           (lower_is(inner[0], 'h') || lower_is(inner[0], 'm') || lower_is(inner[0], 's'));
}

}  // namespace

// Scans from left to right and stops at the first date letter or elapsed bracket. An unclosed
// quote or bracket gives false, but only if nothing before it has already decided.
bool is_date_format_code(std::string_view code_in) {
    const std::string code = first_section(code_in);
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') {
            const std::size_t e = code.find('"', i + 1);
            if (e == std::string::npos) return false;
            i = e;
        } else if (c == '\\' || c == '_' || c == '*') {
            // Skipping the next character keeps a literal letter from counting: "0\d" is no date
            // format.
            ++i;  // escaped, padding or fill character
        } else if (c == '[') {
            const std::size_t e = code.find(']', i + 1);
            if (e == std::string::npos) return false;
            const std::string_view inner(code.data() + i + 1, e - i - 1);
            if (is_elapsed_bracket(inner)) return true;
            // Colours, conditions and locale groups are passed over whole, so the d of "[Red]0"
            // does not count.
            i = e;
        } else if (lower_is(c, 'd') || lower_is(c, 'm') || lower_is(c, 'y') || lower_is(c, 'h') ||
                   lower_is(c, 's')) {
            return true;
        } else if (lower_is(c, 'g') && code.compare(i, 7, "General") == 0) {
            i += 6;
        } else if (lower_is(c, 'e')) {
            // Exponent "E+" / "e-" and the era code 'e' are not dates on their own.
        }
    }
    return false;
}

bool is_elapsed_format_code(std::string_view code_in) {
    const std::string code = first_section(code_in);
    // "[h]" is the shortest match, so a bracket needs two more characters after it. Adding to i
    // instead of subtracting from the size avoids wrapping below zero on codes shorter than that.
    for (std::size_t i = 0; i + 2 < code.size(); ++i) {
        if (code[i] == '"') {
            const std::size_t e = code.find('"', i + 1);
            if (e == std::string::npos) return false;
            i = e;
            continue;
        }
        if (code[i] != '[') continue;
        const std::size_t e = code.find(']', i + 1);
        if (e == std::string::npos) return false;
        const std::string_view inner(code.data() + i + 1, e - i - 1);
        if (is_elapsed_bracket(inner)) return true;
        i = e;
    }
    return false;
}

bool is_builtin_date_format(int id) {
    return (id >= 14 && id <= 22) || (id >= 45 && id <= 47) || (id >= 27 && id <= 36) || (id >= 50 && id <= 58);
}

Styles Styles::parse(std::string_view xml, std::string_view what) {
    pugi::xml_document doc;
    parse_xml(doc, xml, what);
    const pugi::xml_node root = doc.document_element();
    // Collected in a pass of their own, so the order of the sections does not matter; when an id
    // occurs twice, the later code wins.
    std::unordered_map<int, std::string> custom;
    for (const pugi::xml_node& sect : root.children()) {
        if (local_name(sect) != "numFmts") continue;
        for (const pugi::xml_node& f : sect.children()) {
            if (local_name(f) != "numFmt") continue;
            custom[f.attribute("numFmtId").as_int(-1)] = f.attribute("formatCode").value();
        }
    }
    Styles s;
    for (const pugi::xml_node& sect : root.children()) {
        if (local_name(sect) != "cellXfs") continue;
        for (const pugi::xml_node& xf : sect.children()) {
            if (local_name(xf) != "xf") continue;
            const int id = xf.attribute("numFmtId").as_int(0);
            DateStyle d = DateStyle::None;
            // A custom code takes precedence over the built-in meaning of its id: if id 14 is
            // defined as "0.00", the result is None and the built-in ranges are not asked.
            if (auto it = custom.find(id); it != custom.end()) {
                if (is_date_format_code(it->second)) {
                    // The elapsed test only refines a code already found to be a date: "[h]:mm"
                    // gives Elapsed, "yyyy-mm-dd" gives Date.
                    d = is_elapsed_format_code(it->second) ? DateStyle::Elapsed : DateStyle::Date;
                }
            } else if (is_builtin_date_format(id)) {
                d = id == 46 ? DateStyle::Elapsed : DateStyle::Date;
            }
            // Formats that are no dates are stored as well, since the position in this list is the
            // index that date_style looks up.
            s.xf_.push_back(d);
        }
        break;
    }
    return s;
}

}  // namespace xlsx::detail
