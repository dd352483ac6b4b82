// Tying a floating picture to its cells: a one-cell anchor of the drawing as loaded rewritten as a
// two-cell anchor, in place, by splices of the drawing's text.
#include <string>

#include "xlsx/workbook_impl.h"

namespace xlsx::detail {

bool WorksheetImpl::anchor_to_cells(const Picture& picture) { return wb_.anchor_to_cells(*this, picture); }

bool WorkbookImpl::anchor_to_cells(WorksheetImpl& sheet, const Picture& pic) {
    const Picture* own = nullptr;
    for (const Picture& p : sheet.pictures_) {
        if (&p == &pic) own = &p;
    }
    if (!own || !sheet.drawing_ || !pic.anchor_ || pic.anchor_->kind != Anchor::Kind::OneCell || !pic.anchor_->from ||
        pic.anchor_offset_ == std::string::npos) {
        return false;
    }
    TextPart& t = edit_part(sheet.drawing_->name);
    const std::string& x = t.text;
    // The parser gives where the element's name begins, just after its "<".
    const std::size_t at = pic.anchor_offset_ - 1;
    if (pic.anchor_offset_ == 0 || at >= x.size() || x[at] != '<') return false;
    const std::size_t name_end = x.find_first_of(" \t\r\n/>", at + 1);
    if (name_end == std::string::npos) return false;
    const std::string qname = x.substr(at + 1, name_end - at - 1);
    const std::size_t colon = qname.find(':');
    const std::string prefix = colon == std::string::npos ? std::string() : qname.substr(0, colon + 1);
    if (qname.substr(prefix.size()) != "oneCellAnchor") return false;
    const std::size_t start_end = x.find('>', name_end);
    const std::size_t close = x.find("</" + qname + ">", at);
    const std::size_t from_end = x.find("</" + prefix + "from>", at);
    if (start_end == std::string::npos || close == std::string::npos || from_end == std::string::npos || from_end > close) {
        return false;
    }
    // The anchor's own extent, the element after its from marker.
    const std::size_t ext = x.find("<" + prefix + "ext", from_end);
    if (ext == std::string::npos || ext > close) return false;
    const std::size_t ext_tag_end = x.find('>', ext);
    if (ext_tag_end == std::string::npos || ext_tag_end > close) return false;
    std::size_t ext_end = ext_tag_end + 1;
    if (x[ext_tag_end - 1] != '/') {
        const std::size_t ext_close = x.find("</" + prefix + "ext>", ext);
        if (ext_close == std::string::npos || ext_close > close) return false;
        ext_end = ext_close + prefix.size() + 6;
    }

    const Marker to = sheet.marker_after(*pic.anchor_->from, pic.anchor_->cx, pic.anchor_->cy);
    const auto element = [&](const char* name, long long v) {
        return "<" + prefix + name + ">" + std::to_string(v) + "</" + prefix + name + ">";
    };
    const std::string to_xml = "<" + prefix + "to>" + element("col", to.col) + element("colOff", to.col_off) +
                               element("row", to.row) + element("rowOff", to.row_off) + "</" + prefix + "to>";
    t.replace(at + 1, qname.size(), prefix + "twoCellAnchor editAs=\"twoCell\"");
    t.replace(ext, ext_end - ext, to_xml);
    t.replace(close + 2, qname.size(), prefix + "twoCellAnchor");

    Picture& changed = const_cast<Picture&>(*own);
    changed.anchor_->kind = Anchor::Kind::TwoCell;
    changed.anchor_->to = to;
    changed.anchor_offset_ = std::string::npos;  // changed once only
    return true;
}

}  // namespace xlsx::detail
