/*
 * Walks XML markup in one forward pass over a string view, without building a tree. next_tag finds
 * one piece of markup at a time and checks its attribute quoting; next_attr then splits the
 * attributes of a tag it accepted, leaning on that check. The element and root helpers loop over
 * next_tag and count depth, while append_decoded turns raw text into characters. The caller holds
 * the position between calls, and the names and values in Tag and Attr are views into the scanned
 * text, so that text must outlive them.
 */
#include "xlsx/xml_scan.h"

#include <cstring>

#include "xlsx/error.h"

namespace xlsx::detail {

namespace {

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// '=' ends a name too, so attribute names stop at the right place when no space precedes the sign.
inline bool is_name_end(char c) { return is_space(c) || c == '>' || c == '/' || c == '='; }

[[noreturn]] void malformed(std::size_t at, const char* what) {
    // The offset counts from the start of the view being read. For append_decoded that is the
    // fragment handed to it, not the whole document.
    throw Error(std::string("malformed XML at offset ") + std::to_string(at) + ": " + what);
}

std::size_t find_from(std::string_view text, std::string_view needle, std::size_t from) {
    const std::size_t r = text.find(needle, from);
    return r;
}

}  // namespace

// The lead byte carries the sequence length and the top bits, each following byte six more bits
// under 0x80. U+20AC takes the three-byte branch and gives E2 82 AC. There is no range check here;
// append_decoded refuses values above 0x10FFFF before it calls.
void append_utf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Jumps to the next '<' with memchr, so text between tags is passed over unread. pos moves past
// the markup only on success; when no '<' is left it is set to the end, and when an Error is
// thrown it stays where it was.
bool next_tag(std::string_view text, std::size_t& pos, Tag& tag) {
    const char* base = text.data();
    const std::size_t n = text.size();
    if (pos >= n) return false;
    const void* lt = std::memchr(base + pos, '<', n - pos);
    if (!lt) {
        pos = n;
        return false;
    }
    const std::size_t b = static_cast<std::size_t>(static_cast<const char*>(lt) - base);
    tag.begin = b;
    // A '<' as the very last character has no byte after it to classify.
    if (b + 1 >= n) malformed(b, "unterminated markup");
    const char c1 = base[b + 1];
    if (c1 == '!') {
        tag.kind = Tag::Other;
        tag.name = {};
        if (text.compare(b, 4, "<!--") == 0) {
            // The search starts after the opening four characters, so the dashes of "<!-->" cannot
            // serve as the closing ones as well.
            const std::size_t e = find_from(text, "-->", b + 4);
            if (e == std::string_view::npos) malformed(b, "unterminated comment");
            tag.end = e + 3;
        } else if (text.compare(b, 9, "<![CDATA[") == 0) {
            const std::size_t e = find_from(text, "]]>", b + 9);
            if (e == std::string_view::npos) malformed(b, "unterminated CDATA section");
            tag.end = e + 3;
        } else {
            throw Error("refused XML: DOCTYPE or other declaration at offset " + std::to_string(b) +
                        " (DTDs and entities are never processed)");
        }
        pos = tag.end;
        return true;
    }
    if (c1 == '?') {
        const std::size_t e = find_from(text, "?>", b + 2);
        if (e == std::string_view::npos) malformed(b, "unterminated processing instruction");
        tag.kind = Tag::Other;
        // The name is cleared because callers reuse one Tag over many calls and would otherwise
        // see the previous tag's name. attrs is not reset, so it has meaning only for Start and
        // Empty.
        tag.name = {};
        tag.end = e + 2;
        pos = tag.end;
        return true;
    }
    if (c1 == '/') {
        std::size_t i = b + 2;
        const std::size_t s = i;
        while (i < n && !is_name_end(base[i])) ++i;
        tag.name = text.substr(s, i - s);
        while (i < n && is_space(base[i])) ++i;
        // After the name only whitespace may come before '>': "</a >" passes, while "</>" and "</a
        // b>" throw.
        if (i >= n || base[i] != '>' || tag.name.empty()) malformed(b, "bad end tag");
        tag.kind = Tag::End;
        tag.end = i + 1;
        pos = tag.end;
        return true;
    }
    std::size_t i = b + 1;
    const std::size_t s = i;
    while (i < n && !is_name_end(base[i])) ++i;
    if (i == s) malformed(b, "bad start tag");
    tag.name = text.substr(s, i - s);
    // attrs is the offset right after the name, possibly on whitespace or on the closing '>';
    // next_attr copes with both.
    tag.attrs = i;
    // Attributes: name = "value" / 'value'; a '>' may stand inside a value.
    for (;;) {
        while (i < n && is_space(base[i])) ++i;
        if (i >= n) malformed(b, "unterminated start tag");
        const char c = base[i];
        if (c == '>') {
            tag.kind = Tag::Start;
            tag.end = i + 1;
            break;
        }
        if (c == '/') {
            if (i + 1 >= n || base[i + 1] != '>') malformed(i, "bad empty-element tag");
            tag.kind = Tag::Empty;
            tag.end = i + 2;
            break;
        }
        const void* eq = std::memchr(base + i, '=', n - i);
        if (!eq) malformed(i, "attribute without value");
        i = static_cast<std::size_t>(static_cast<const char*>(eq) - base) + 1;
        while (i < n && is_space(base[i])) ++i;
        if (i >= n || (base[i] != '"' && base[i] != '\'')) malformed(i, "unquoted attribute value");
        // Looks for the same quote character that opened the value, so the other kind of quote,
        // and any '>' or '/', may stand inside it. This is why the tag's end cannot be found by
        // simply searching for '>'.
        const void* close = std::memchr(base + i + 1, base[i], n - i - 1);
        if (!close) malformed(i, "unterminated attribute value");
        i = static_cast<std::size_t>(static_cast<const char*>(close) - base) + 1;
    }
    pos = tag.end;
    return true;
}

// Needs a Start or Empty tag filled by next_tag on this same text: the '=' and both quotes are
// taken as present, since next_tag has already stepped over them. For <a b="1"> the first call
// gives name b and value 1, and the second stops at '>' and returns false.
bool next_attr(std::string_view text, const Tag& tag, std::size_t& pos, Attr& attr) {
    const char* base = text.data();
    std::size_t i = pos;
    const std::size_t limit = tag.end;
    while (i < limit && is_space(base[i])) ++i;
    if (i >= limit || base[i] == '>' || base[i] == '/') {
        pos = i;
        return false;
    }
    const std::size_t s = i;
    while (i < limit && !is_name_end(base[i])) ++i;
    attr.name = text.substr(s, i - s);
    attr.begin = s;
    while (i < limit && base[i] != '=') ++i;
    ++i;
    while (i < limit && is_space(base[i])) ++i;
    const char q = base[i];
    const std::size_t vs = i + 1;
    // q is the opening quote, so the search pairs it with its own kind, as next_tag did.
    const void* close = std::memchr(base + vs, q, limit - vs);
    const std::size_t ve = static_cast<std::size_t>(static_cast<const char*>(close) - base);
    attr.value = text.substr(vs, ve - vs);
    attr.end = ve + 1;
    pos = attr.end;
    return true;
}

// Scans from the first attribute on each call and takes the first match. The value is written only
// on a match, so on false it keeps what the caller had in it.
bool find_attr(std::string_view text, const Tag& tag, std::string_view qname, std::string_view& value) {
    std::size_t p = tag.attrs;
    Attr a;
    while (next_attr(text, tag, p, a)) {
        if (a.name == qname) {
            value = a.value;
            return true;
        }
    }
    return false;
}

std::size_t skip_element(std::string_view text, std::size_t& pos) {
    // Depth starts at 1 for the Start tag the caller has already read. Empty tags, comments and
    // CDATA leave it alone. Names are not compared: the end tag that brings the count to zero
    // closes the element.
    int depth = 1;
    Tag t;
    while (next_tag(text, pos, t)) {
        if (t.kind == Tag::Start) {
            ++depth;
        } else if (t.kind == Tag::End) {
            if (--depth == 0) return t.end;
        }
    }
    malformed(text.size(), "element not closed");
}

namespace {

// Literal text with XML's end-of-line handling: CR LF and a lone CR become LF (a CR written as
// &#13; is kept, as it does not pass through here).
void append_literal(std::string_view s, std::string& out) {
    // Most of the cost is avoided when there is no CR, as the text is appended in one go.
    // Otherwise "a\r\n\rb" becomes "a\n\nb": the first CR takes its LF with it, the second stands
    // alone.
    std::size_t cr = s.find('\r');
    if (cr == std::string_view::npos) {
        out.append(s);
        return;
    }
    std::size_t from = 0;
    while (cr != std::string_view::npos) {
        out.append(s.substr(from, cr - from));
        out.push_back('\n');
        from = cr + 1;
        if (from < s.size() && s[from] == '\n') ++from;
        cr = s.find('\r', from);
    }
    out.append(s.substr(from));
}

}  // namespace

void append_decoded(std::string_view raw, std::string& out) {
    std::size_t i = 0;
    const std::size_t n = raw.size();
    while (i < n) {
        // Copies the run up to the next '&' or '<', then handles that one construct and resumes
        // after it, so decoded output is never scanned again: "&amp;lt;" gives "&lt;", not '<'.
        const std::size_t amp = raw.find_first_of("&<", i);
        if (amp == std::string_view::npos) {
            append_literal(raw.substr(i), out);
            return;
        }
        append_literal(raw.substr(i, amp - i), out);
        if (raw[amp] == '<') {
            // CDATA section (the only markup that reaches here inside character data).
            if (raw.compare(amp, 9, "<![CDATA[") == 0) {
                const std::size_t e = raw.find("]]>", amp + 9);
                if (e == std::string_view::npos) malformed(amp, "unterminated CDATA section");
                append_literal(raw.substr(amp + 9, e - amp - 9), out);
                i = e + 3;
            } else if (raw.compare(amp, 4, "<!--") == 0) {
                const std::size_t e = raw.find("-->", amp + 4);
                if (e == std::string_view::npos) malformed(amp, "unterminated comment");
                i = e + 3;
            } else {
                // Other markup inside text we were asked to decode: keep going past it.
                const std::size_t e = raw.find('>', amp);
                if (e == std::string_view::npos) malformed(amp, "unterminated markup");
                i = e + 1;
            }
            continue;
        }
        const std::size_t semi = raw.find(';', amp);
        // Limits the body of a reference to 11 characters, enough for "#x10FFFF", so a stray '&'
        // is not paired with a semicolon far down the text.
        if (semi == std::string_view::npos || semi - amp > 12) malformed(amp, "bad entity reference");
        const std::string_view ent = raw.substr(amp + 1, semi - amp - 1);
        if (ent == "amp") {
            out.push_back('&');
        } else if (ent == "lt") {
            out.push_back('<');
        } else if (ent == "gt") {
            out.push_back('>');
        } else if (ent == "quot") {
            out.push_back('"');
        } else if (ent == "apos") {
            out.push_back('\'');
        } else if (ent.size() >= 2 && ent[0] == '#') {
            unsigned long cp = 0;
            const bool hex = ent[1] == 'x' || ent[1] == 'X';
            std::size_t k = hex ? 2 : 1;
            // Catches "&#x;", which has the marker but no digits.
            if (k >= ent.size()) malformed(amp, "bad character reference");
            for (; k < ent.size(); ++k) {
                const char c = ent[k];
                int v;
                if (c >= '0' && c <= '9') v = c - '0';
                else if (hex && c >= 'a' && c <= 'f') v = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F') v = c - 'A' + 10;
                else malformed(amp, "bad character reference");
                cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(v);
                // Checked after each digit, not at the end, so a long run of digits is stopped
                // before cp could overflow. "&#x41;" goes 4, then 4 * 16 + 1 = 65, which is 'A'.
                if (cp > 0x10FFFF) malformed(amp, "character reference out of range");
            }
            append_utf8(out, cp);
        } else {
            throw Error("malformed XML: unknown entity '&" + std::string(ent) + ";' (entities are never resolved)");
        }
        i = semi + 1;
    }
}

std::string decoded(std::string_view raw) {
    std::string out;
    // CR is in the set because it must be rewritten even where there is nothing to decode; without
    // it the shortcut would return the CR as it is.
    if (raw.find_first_of("&<\r") == std::string_view::npos) return std::string(raw);
    append_decoded(raw, out);
    return out;
}

std::string element_text(std::string_view text, std::size_t& pos) {
    std::string out;
    int depth = 1;
    Tag t;
    std::size_t from = pos;
    while (next_tag(text, pos, t)) {
        // The text between two pieces of markup holds no '<', so append_decoded meets only plain
        // text and references here. Child tags and comments are dropped and the text on either
        // side is joined.
        append_decoded(text.substr(from, t.begin - from), out);
        from = t.end;
        if (t.kind == Tag::Start) {
            ++depth;
        } else if (t.kind == Tag::End) {
            if (--depth == 0) return out;
        } else if (t.kind == Tag::Other && text.compare(t.begin, 9, "<![CDATA[") == 0) {
            // CDATA content is literal, so it skips reference decoding. For "<![CDATA[a&b]]>"
            // begin is 0 and end is 15, which leaves 15 - 3 - 9 = 3 characters: "a&b".
            append_literal(text.substr(t.begin + 9, t.end - 3 - (t.begin + 9)), out);
        }
    }
    malformed(text.size(), "element not closed");
}

RootInfo find_root_start(std::string_view text, std::string_view what) {
    RootInfo info;
    std::size_t pos = 0;
    Tag t;
    try {
        while (next_tag(text, pos, t)) {
            if (t.kind == Tag::Other) continue;
            if (t.kind == Tag::End) malformed(t.begin, "end tag before the root element");
            info.start = t;
            if (t.kind == Tag::Empty) {
                // An empty-element root has no content and no end tag, so both offsets point just
                // past it.
                info.end_tag = t.end;
                info.after_end = t.end;
            }
            return info;
        }
    } catch (const Error& e) {
        // Puts the caller's label in front of the message and keeps the kind, so handlers that
        // look at the kind still work.
        throw Error(std::string(what) + ": " + e.what(), e.kind());
    }
    throw Error(std::string(what) + ": malformed XML: no root element");
}

RootInfo find_root(std::string_view text, std::string_view what) {
    RootInfo info = find_root_start(text, what);
    if (info.start.kind == Tag::Empty) return info;
    try {
        std::size_t pos = info.start.end;
        // The root's '<' is then found by searching back from the final '>'. In "<r>ab</r>"
        // after_end is 9, and the search from 8 gives end_tag 5.
        info.after_end = skip_element(text, pos);
    } catch (const Error& e) {
        throw Error(std::string(what) + ": " + e.what(), e.kind());
    }
    // The end tag '<' of the root: search back from after_end.
    info.end_tag = text.rfind('<', info.after_end - 1);
    return info;
}

// Looks only at declarations on this tag, not at those of its ancestors. The first one bound to
// the uri wins, and prefix is left untouched on false.
bool prefix_for_namespace(std::string_view text, const Tag& tag, std::string_view uri, std::string& prefix) {
    std::size_t p = tag.attrs;
    Attr a;
    while (next_attr(text, tag, p, a)) {
        // Compares the raw value, so a uri written with character references does not match.
        if (a.value != uri) continue;
        if (a.name == "xmlns") {
            prefix.clear();
            return true;
        }
        if (a.name.substr(0, 6) == "xmlns:") {
            prefix = std::string(a.name.substr(6));
            return true;
        }
    }
    return false;
}

}  // namespace xlsx::detail
