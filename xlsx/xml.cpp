/*
 * Parses XML with pugixml, finds elements and attributes by namespace, and escapes text for
 * writing. parse_xml first lets has_doctype scan the text and hands it to pugixml only if no
 * DOCTYPE was found. The lookups split a qualified name at its colon and resolve the prefix
 * through the xmlns declarations of the element and its ancestors, afresh at each call. The views
 * they return point into the name passed in or into the document, so they last only as long as
 * those do.
 */
#include "xlsx/xml.h"

#include <cstring>

#include "xlsx/error.h"

namespace xlsx {

// Looks only at what stands before the root element, jumping over comments and processing
// instructions whole, so a DOCTYPE named inside a comment does not count. An unclosed one ends the
// scan with false and is left to the parser to report.
bool has_doctype(std::string_view text) {
    std::size_t i = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
    while (i < text.size()) {
        const std::size_t lt = text.find('<', i);
        if (lt == std::string_view::npos) return false;
        std::string_view rest = text.substr(lt);
        if (rest.substr(0, 4) == "<!--") {
            // The search starts behind the four opening characters, so that their dashes cannot
            // count as part of the closing mark.
            const std::size_t end = text.find("-->", lt + 4);
            if (end == std::string_view::npos) return false;
            i = end + 3;
        } else if (rest.substr(0, 2) == "<?") {
            const std::size_t end = text.find("?>", lt + 2);
            if (end == std::string_view::npos) return false;
            i = end + 2;
        } else if (rest.substr(0, 2) == "<!") {
            // <!DOCTYPE (any letter case: a parser would refuse other spellings anyway).
            std::string head(rest.substr(0, 9));
            for (char& c : head) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
            return head == "<!DOCTYPE";
        } else {
            return false;  // the root element starts: no DOCTYPE can follow
        }
    }
    return false;
}

void parse_xml(pugi::xml_document& doc, std::string_view text, std::string_view what, unsigned options) {
    const std::string where = what.empty() ? std::string("XML") : "XML in " + std::string(what);
    if (has_doctype(text)) {
        throw Error("refused " + where + ": it has a DOCTYPE (DTDs and entities are never processed)");
    }
    // Clears the flag even if the caller has set it, so that no DOCTYPE node gets into the tree.
    options &= ~static_cast<unsigned>(pugi::parse_doctype);
    const pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), options, pugi::encoding_auto);
    if (!r) {
        throw Error("malformed " + where + ": " + r.description() + " at offset " + std::to_string(r.offset));
    }
    // Matters for options such as pugi::parse_fragment, with which pugixml accepts a text without
    // an element.
    if (!doc.document_element()) throw Error("malformed " + where + ": no root element");
}

std::string_view local_name(std::string_view qname) {
    const std::size_t colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

std::string_view name_prefix(std::string_view qname) {
    const std::size_t colon = qname.find(':');
    return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

// Walks from the node up to the root element, and the nearest declaration wins. The prefix xml is
// bound by definition and needs none.
std::string_view namespace_uri_of_prefix(const pugi::xml_node& node, std::string_view prefix) {
    if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
    for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent()) {
        for (const pugi::xml_attribute& a : n.attributes()) {
            const std::string_view an = a.name();
            // The six extra characters are "xmlns:"; for the prefix xdr the name must be the 9
            // characters "xmlns:xdr".
            if (prefix.empty() ? an == "xmlns" : (an.size() == prefix.size() + 6 && an.substr(0, 6) == "xmlns:" &&
                                                  an.substr(6) == prefix)) {
                return a.value();
            }
        }
    }
    return {};
}

std::string_view namespace_uri(const pugi::xml_node& element) {
    return namespace_uri_of_prefix(element, name_prefix(element.name()));
}

// An attribute without a prefix is in no namespace: unlike for elements, the default namespace
// does not apply to it.
std::string_view attribute_namespace(const pugi::xml_node& element, const pugi::xml_attribute& attr) {
    const std::string_view p = name_prefix(attr.name());
    if (p.empty() || p == "xmlns") return {};
    return namespace_uri_of_prefix(element, p);
}

// Compares the local name first, so that the walk through the ancestors is made only for likely
// matches.
pugi::xml_attribute attribute_ns(const pugi::xml_node& element, std::string_view ns_uri, std::string_view local) {
    for (const pugi::xml_attribute& a : element.attributes()) {
        const std::string_view an = a.name();
        if (local_name(an) != local || name_prefix(an).empty()) continue;
        if (attribute_namespace(element, a) == ns_uri) return a;
    }
    return {};
}

// Matches one namespace only, so a document in the strict variant needs a call with the strict
// URI.
pugi::xml_node child_ns(const pugi::xml_node& parent, std::string_view ns_uri, std::string_view local) {
    for (const pugi::xml_node& c : parent.children()) {
        if (c.type() == pugi::node_element && local_name(c.name()) == local && namespace_uri(c) == ns_uri) return c;
    }
    return {};
}

// Ignoring the namespace lets one call serve both the usual and the strict variant.
std::vector<pugi::xml_node> children_local(const pugi::xml_node& parent, std::string_view local) {
    std::vector<pugi::xml_node> out;
    for (const pugi::xml_node& c : parent.children()) {
        if (c.type() == pugi::node_element && local_name(c) == local) out.push_back(c);
    }
    return out;
}

pugi::xml_node child_local(const pugi::xml_node& parent, std::string_view local) {
    for (const pugi::xml_node& c : parent.children()) {
        if (c.type() == pugi::node_element && local_name(c) == local) return c;
    }
    return {};
}

// Works in one pass, so the ampersands it writes are not escaped again. Bytes of multi-byte UTF-8
// characters match no case and pass unchanged. CR is written as a reference even in element text,
// because a parser would turn a bare one into LF.
std::string xml_escape(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\r': out += "&#13;"; break;
            case '\n': out += attribute ? "&#10;" : "\n"; break;
            case '\t': out += attribute ? "&#9;" : "\t"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace xlsx
