// The XML side of writing in-cell pictures (in_cell_parts.h).
#include "xlsx/in_cell_parts.h"

#include "xlsx/workbook_impl.h"
#include "xlsx/xml.h"

namespace xlsx::detail {

// Turns additions to a part's raw XML into queued splices, and finds the elements and parts those
// additions need. child_elements scans one level of a part and gives the vector that count_named
// and find_named search. A ChildList leaves part.text alone: it queues splices at offsets of that
// text and remembers their indices, and append then rewrites the text of those splices. While a
// list is open, the part's splices may therefore be added to, but not removed or reordered.
// WorkbookParts finds parts through the workbook's relationships, and throws what damaged builds
// when relationships and package disagree.
Error damaged(std::string_view part, std::string_view what) {
    return Error("damaged workbook: " + std::string(part) + ": " + std::string(what), ErrorKind::damaged);
}

// The colon comes with the prefix so that the result can stand directly before a local name:
// "x:rel" gives "x:", and "rel" gives an empty string.
std::string prefix_of(std::string_view qname) {
    const std::string_view p = prefix_part(qname);
    return p.empty() ? std::string() : std::string(p) + ":";
}

std::size_t count_named(const std::vector<ScannedElement>& elements, std::string_view local) {
    std::size_t n = 0;
    for (const auto& e : elements) n += local_part(e.start.name) == local;
    return n;
}

// The result points into `elements`, so it is valid only while that vector is neither changed nor
// destroyed.
const ScannedElement* find_named(std::string_view text, const std::vector<ScannedElement>& elements,
                                 std::string_view local, std::string_view name_attribute) {
    for (const auto& e : elements) {
        if (local_part(e.start.name) != local) continue;
        std::string_view v;
        if (name_attribute.empty() || (find_attr(text, e.start, "name", v) && decoded(v) == name_attribute)) return &e;
    }
    return nullptr;
}

std::string bound_prefix(std::string_view text, const Tag& root, std::string_view uri) {
    std::string p;
    if (prefix_for_namespace(text, root, uri, p) && !p.empty()) return p + ":";
    return {};
}

void parse_part(const std::string& text, const std::string& part, pugi::xml_document& doc,
                std::string_view root_local) {
    try {
        parse_xml(doc, text, part);
    } catch (const Error& e) {
        throw damaged(part, e.what());
    }
    if (local_name(doc.document_element()) != root_local) {
        throw damaged(part, "its root element is <" + std::string(doc.document_element().name()) + ">, not <" +
                                std::string(root_local) + ">");
    }
}

ChildList ChildList::existing(TextPart& part, const Tag& start, std::size_t end_tag, std::uint64_t children) {
    ChildList l;
    l.part_ = &part;
    l.count_ = children;
    const std::string_view text(part.text);
    std::size_t value_begin = 0, value_end = 0;
    bool has_count = false;
    std::size_t ap = start.attrs;
    Attr a;
    while (next_attr(text, start, ap, a)) {
        if (a.name == "count") {
            has_count = true;
            // a.value is a view into text, so the pointer difference is the offset of the value,
            // which the splice needs.
            value_begin = static_cast<std::size_t>(a.value.data() - text.data());
            value_end = value_begin + a.value.size();
        }
    }
    if (start.kind == Tag::Start) {
        if (has_count) {
            // The index is taken before replace adds its splice; without a count attribute it
            // stays at -1 and append writes no count.
            l.count_splice_ = part.splices.size();
            part.replace(value_begin, value_end - value_begin, std::to_string(children));
        }
        l.items_splice_ = part.splices.size();
        part.insert(end_tag, {});
        return l;
    }
    // <name .../>: a start tag, the children, an end tag.
    std::size_t cut = start.end - 2;
    while (cut > start.begin && std::string_view(" \t\r\n").find(text[cut - 1]) != std::string_view::npos) --cut;
    if (has_count) {
        l.before_count_ = std::string(text.substr(start.begin, value_begin - start.begin));
        l.after_count_ = std::string(text.substr(value_end, cut - value_end)) + ">";
        l.count_splice_ = part.splices.size();
        part.replace(start.begin, start.end - start.begin, l.before_count_ + std::to_string(children) + l.after_count_);
    } else {
        part.replace(start.begin, start.end - start.begin, std::string(text.substr(start.begin, cut - start.begin)) + ">");
    }
    // The children's splice and the end tag share the offset of the replaced tag and must be
    // queued in this order, or the children would land outside the element.
    l.items_splice_ = part.splices.size();
    part.insert(start.begin, {});
    part.insert(start.begin, "</" + std::string(start.name) + ">");
    return l;
}

ChildList ChildList::inserted(TextPart& part, std::size_t at, std::string open_before_count,
                              std::string open_after_count, std::string close) {
    ChildList l;
    l.part_ = &part;
    l.before_count_ = std::move(open_before_count);
    l.after_count_ = std::move(open_after_count);
    l.count_splice_ = part.splices.size();
    part.insert(at, l.before_count_ + "0" + l.after_count_);
    l.items_splice_ = part.splices.size();
    part.insert(at, {});
    part.insert(at, std::move(close));
    return l;
}

std::uint64_t ChildList::append(std::string_view markup) {
    part_->splices[items_splice_].text.append(markup);
    // The old count is the index of the new child: with 2 children there, the new one gets index 2
    // and the count text becomes 3.
    const std::uint64_t index = count_++;
    if (count_splice_ != static_cast<std::size_t>(-1)) {
        part_->splices[count_splice_].text = before_count_ + std::to_string(count_) + after_count_;
    }
    return index;
}

std::vector<ScannedElement> child_elements(std::string_view text, const Tag& parent) {
    std::vector<ScannedElement> out;
    if (parent.kind != Tag::Start) return out;
    std::size_t pos = parent.end;
    Tag t;
    while (next_tag(text, pos, t)) {
        if (t.kind == Tag::Other) continue;
        // Children are skipped whole below, so the first end tag met here is the parent's own.
        if (t.kind == Tag::End) break;
        ScannedElement e;
        e.start = t;
        if (t.kind == Tag::Empty) {
            e.end_tag = e.after = t.end;
        } else {
            e.after = skip_element(text, pos);
            // An end tag holds no other "<", so the last one before `after` is where it begins.
            e.end_tag = text.rfind('<', e.after - 1);
        }
        out.push_back(e);
    }
    return out;
}

WorkbookParts::WorkbookParts(const ZipReader& zip, const std::string& workbook_part)
    : zip_(zip), part_(workbook_part), folder_(folder_of(workbook_part)) {
    const std::string name = rels_part_for(workbook_part);
    if (zip.has(name)) rels_ = parse_relationships(zip.read(name), name);
}

std::string WorkbookParts::related(std::string_view type, const std::string& usual) const {
    for (const auto& r : rels_) {
        if (r.external || !rel_type_is(r.type, type)) continue;
        const std::string p = resolve_target(part_, r.target);
        const auto idx = zip_.find(p);
        if (!idx) throw damaged(p, "the part is missing (the workbook's relationship " + r.id + " names it)");
        return zip_.entries()[*idx].name;
    }
    // A part that is there but not named by the workbook is refused here, so that an empty result
    // means a new part can take the usual name.
    if (zip_.has(folder_ + usual)) throw damaged(folder_ + usual, "no relationship of the workbook names the part");
    return {};
}

}  // namespace xlsx::detail
