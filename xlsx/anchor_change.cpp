// Changing how a loaded floating picture is anchored, in place, by splices of its drawing's text:
// a one-cell anchor rewritten as a two-cell anchor, or the anchor taken out.
#include <optional>
#include <string>

#include "xlsx/workbook_impl.h"

namespace xlsx::detail {

namespace {

// The anchor element of a picture in its drawing's text: where it begins ("<"), its qualified
// name and prefix ("xdr:"), where its end tag begins and where the element ends.
struct AnchorElement {
    std::size_t begin = 0;
    std::string qname, prefix;
    std::size_t close = 0, end = 0;
};

std::optional<AnchorElement> anchor_element(const std::string& x, std::size_t name_at) {
    // The parser gives where the element's name begins, just after its "<".
    if (name_at == 0 || name_at == std::string::npos || name_at > x.size() || x[name_at - 1] != '<') return std::nullopt;
    AnchorElement a;
    a.begin = name_at - 1;
    const std::size_t name_end = x.find_first_of(" \t\r\n/>", name_at);
    if (name_end == std::string::npos) return std::nullopt;
    a.qname = x.substr(name_at, name_end - name_at);
    const std::size_t colon = a.qname.find(':');
    a.prefix = colon == std::string::npos ? std::string() : a.qname.substr(0, colon + 1);
    a.close = x.find("</" + a.qname + ">", name_at);
    if (a.close == std::string::npos) return std::nullopt;
    a.end = a.close + a.qname.size() + 3;
    return a;
}

}  // namespace

bool WorksheetImpl::anchor_to_cells(const Picture& picture) { return wb_.anchor_to_cells(*this, picture); }

bool WorksheetImpl::remove_picture(const Picture& picture) { return wb_.remove_picture(*this, picture); }

bool WorkbookImpl::anchor_to_cells(WorksheetImpl& sheet, const Picture& pic) {
    Picture* own = nullptr;
    for (Picture& p : sheet.pictures_) {
        if (&p == &pic) own = &p;
    }
    if (!own || !sheet.drawing_ || !pic.anchor_ || pic.anchor_->kind != Anchor::Kind::OneCell || !pic.anchor_->from ||
        pic.anchor_offset_ == std::string::npos) {
        return false;
    }
    TextPart& t = edit_part(sheet.drawing_->name);
    const std::string& x = t.text;
    const std::optional<AnchorElement> a = anchor_element(x, pic.anchor_offset_);
    if (!a || a->qname.substr(a->prefix.size()) != "oneCellAnchor") return false;
    const std::string& prefix = a->prefix;
    const std::size_t from_end = x.find("</" + prefix + "from>", a->begin);
    if (from_end == std::string::npos || from_end > a->close) return false;
    // The anchor's own extent, the element after its from marker.
    const std::size_t ext = x.find("<" + prefix + "ext", from_end);
    if (ext == std::string::npos || ext > a->close) return false;
    const std::size_t ext_tag_end = x.find('>', ext);
    if (ext_tag_end == std::string::npos || ext_tag_end > a->close) return false;
    std::size_t ext_end = ext_tag_end + 1;
    if (x[ext_tag_end - 1] != '/') {
        const std::size_t ext_close = x.find("</" + prefix + "ext>", ext);
        if (ext_close == std::string::npos || ext_close > a->close) return false;
        ext_end = ext_close + prefix.size() + 6;
    }

    const Marker to = sheet.marker_after(*pic.anchor_->from, pic.anchor_->cx, pic.anchor_->cy);
    const auto element = [&](const char* name, long long v) {
        return "<" + prefix + name + ">" + std::to_string(v) + "</" + prefix + name + ">";
    };
    const std::string to_xml = "<" + prefix + "to>" + element("col", to.col) + element("colOff", to.col_off) +
                               element("row", to.row) + element("rowOff", to.row_off) + "</" + prefix + "to>";
    t.replace(a->begin + 1, a->qname.size(), prefix + "twoCellAnchor editAs=\"twoCell\"");
    t.replace(ext, ext_end - ext, to_xml);
    t.replace(a->close + 2, a->qname.size(), prefix + "twoCellAnchor");

    own->anchor_->kind = Anchor::Kind::TwoCell;
    own->anchor_->to = to;
    own->anchor_offset_ = std::string::npos;  // changed once only
    return true;
}

bool WorkbookImpl::remove_picture(WorksheetImpl& sheet, const Picture& pic) {
    Picture* own = nullptr;
    for (Picture& p : sheet.pictures_) {
        if (&p == &pic) own = &p;
    }
    if (!own || !sheet.drawing_ || !pic.anchor_ || pic.anchor_->kind == Anchor::Kind::CellRef ||
        pic.anchor_offset_ == std::string::npos) {
        return false;
    }
    TextPart& t = edit_part(sheet.drawing_->name);
    const std::optional<AnchorElement> a = anchor_element(t.text, pic.anchor_offset_);
    if (!a) return false;
    const std::string local = a->qname.substr(a->prefix.size());
    if (local != "oneCellAnchor" && local != "twoCellAnchor" && local != "absoluteAnchor") return false;
    t.replace(a->begin, a->end - a->begin, std::string());
    own->anchor_.reset();
    own->anchor_offset_ = std::string::npos;
    return true;
}

}  // namespace xlsx::detail
