/*
 * Turns the shared string XML into a table in which a text's position is the position of its item,
 * and holds the text rules for string items. The table parser walks the root's children and takes
 * plain items straight from the XML; other items go through string_item_text, which joins their
 * texts and then decodes the escapes. Both move the same read position, which must stand just
 * after the item's start tag when string_item_text is called.
 */
#include "xlsx/shared_strings.h"

#include "xlsx/error.h"
#include "xlsx/xml_scan.h"

namespace xlsx::detail {

namespace {

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "_xHHHH_" at i: the code unit, or -1.
long escape_at(std::string_view s, std::size_t i) {
    // The length test comes first because it keeps the fixed offsets in range, also when a caller
    // asks past the end of s.
    if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return -1;
    long v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int h = hexval(s[k]);
        if (h < 0) return -1;
        // For "_x0041_" v runs 0, 0, 4, then 4 * 16 + 1 = 65, the letter A.
        v = v * 16 + h;
    }
    return v;
}

}  // namespace

void StringTable::reserve(std::size_t n, std::size_t bytes) {
    ends_.reserve(n);
    data_.reserve(bytes);
}

std::string decode_ooxml_escapes(std::string_view s) {
    std::size_t i = s.find("_x");
    if (i == std::string_view::npos) return std::string(s);
    std::string out(s.substr(0, i));
    while (i < s.size()) {
        const long u = escape_at(s, i);
        if (u < 0) {
            out.push_back(s[i++]);
            continue;
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            const long lo = escape_at(s, i + 7);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // "_xD83D__xDE00_" gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and both
                // escapes, 14 characters, are consumed.
                append_utf8(out, 0x10000 + ((static_cast<unsigned long>(u) - 0xD800) << 10) +
                                  (static_cast<unsigned long>(lo) - 0xDC00));
                i += 14;
                continue;
            }
            // Only the high half is replaced here; whatever follows it is read afresh in the next
            // round.
            append_utf8(out, 0xFFFD);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, static_cast<unsigned long>(u));
        }
        i += 7;
    }
    return out;
}

std::string string_item_text(std::string_view xml, std::size_t& pos) {
    std::string out;
    Tag t;
    // <t> and the skipped elements are consumed together with their end tags, so they leave the
    // depth alone; it reaches 0 only at the item's own end tag.
    int depth = 1;  // inside the item
    while (next_tag(xml, pos, t)) {
        if (t.kind == Tag::Start) {
            const std::string_view local = local_part(t.name);
            if (local == "t") {
                out += element_text(xml, pos);
            } else if (local == "rPh" || local == "phoneticPr" || local == "rPr") {
                skip_element(xml, pos);
            } else {
                ++depth;  // <r>
            }
        } else if (t.kind == Tag::End) {
            if (--depth == 0) break;
        }
    }
    if (depth != 0) throw Error("malformed XML: string item not closed");
    // Decoding waits until the runs are joined, so a surrogate pair split over two runs still
    // becomes one character.
    return decode_ooxml_escapes(out);
}

StringTable parse_shared_strings(std::string_view xml, std::string_view what) {
    StringTable out;
    try {
        const RootInfo root = find_root(xml, what);
        if (root.start.kind == Tag::Empty) return out;
        std::string_view count;
        if (find_attr(xml, root.start, "uniqueCount", count) || find_attr(xml, root.start, "count", count)) {
            std::size_t n = 0;
            for (const char c : count) {
                if (c < '0' || c > '9') break;
                n = n * 10 + static_cast<std::size_t>(c - '0');
                if (n > 50000000) break;
            }
            // The declared count is only a hint. Capping it by the XML's size keeps a huge number
            // in a small part from reserving much memory: 800 bytes allow at most 101 entries.
            out.reserve(std::min<std::size_t>(n, xml.size() / 8 + 1), xml.size() / 2);
        }
        std::size_t pos = root.start.end;
        const std::string p(prefix_part(root.start.name));
        // With the root prefix x the patterns are "<x:t>" and "</x:t></x:si>". A <t> with
        // attributes, such as xml:space, does not match and takes the slower path.
        const std::string t_open = "<" + (p.empty() ? p : p + ":") + "t>";
        const std::string t_si_close = "</" + (p.empty() ? p : p + ":") + "t></" + (p.empty() ? p : p + ":") + "si>";
        Tag t;
        while (pos < root.end_tag && next_tag(xml, pos, t)) {
            if (t.begin >= root.end_tag) break;
            if (t.kind == Tag::Start) {
                if (local_part(t.name) == "si") {
                    // The common item <si><t>plain text</t></si>, taken without copies.
                    const std::size_t lt = xml.find('<', pos);
                    if (lt != std::string_view::npos && xml.compare(lt, t_open.size(), t_open) == 0) {
                        const std::size_t b = lt + t_open.size();
                        const std::size_t e = xml.find('<', b);
                        if (e != std::string_view::npos && xml.compare(e, t_si_close.size(), t_si_close) == 0) {
                            const std::string_view body = xml.substr(b, e - b);
                            // Text that needs decoding is left to string_item_text; pos has not
                            // moved yet, so that call still starts right after <si>.
                            if (body.find('&') == std::string_view::npos && body.find("_x") == std::string_view::npos &&
                                body.find('\r') == std::string_view::npos) {
                                out.push_back(body);
                                pos = e + t_si_close.size();
                                continue;
                            }
                        }
                    }
                    out.push_back(string_item_text(xml, pos));
                } else {
                    skip_element(xml, pos);
                }
            } else if (t.kind == Tag::Empty && local_part(t.name) == "si") {
                // An empty item must take its place too, or the indexes of all later strings would
                // shift.
                out.push_back({});
            }
        }
    } catch (const Error& e) {
        const std::string text = e.what();
        // A message that already starts with the part's name is passed on as it is, so the name
        // does not appear twice.
        if (text.rfind(std::string(what), 0) == 0) throw;
        throw Error(std::string(what) + ": " + text, e.kind());
    }
    return out;
}

}  // namespace xlsx::detail
