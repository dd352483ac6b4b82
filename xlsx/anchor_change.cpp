// Changing how a loaded picture is placed, in place, by splices of its drawing's text: a one-cell
// anchor rewritten as a two-cell anchor and back, or the anchor taken out; an in-cell picture's
// cell emptied.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "xlsx/cellref.h"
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

// Finds the element's bounds by plain text search, and gives nullopt where the offset does not
// follow a "<" or no end tag with the same qualified name comes after it. With name_at 101 on
// "<xdr:oneCellAnchor>", begin is 100, qname is "xdr:oneCellAnchor" and prefix is "xdr:".
std::optional<AnchorElement> anchor_element(const std::string& x, std::size_t name_at) {
    // The parser gives where the element's name begins, just after its "<".
    if (name_at == 0 || name_at == std::string::npos || name_at > x.size() || x[name_at - 1] != '<') return std::nullopt;
    AnchorElement a;
    a.begin = name_at - 1;
    const std::size_t name_end = x.find_first_of(" \t\r\n/>", name_at);
    if (name_end == std::string::npos) return std::nullopt;
    a.qname = x.substr(name_at, name_end - name_at);
    const std::size_t colon = a.qname.find(':');
    // The prefix keeps its colon and is empty for an unprefixed name, so callers can write "<" +
    // prefix + "from>" in both cases.
    a.prefix = colon == std::string::npos ? std::string() : a.qname.substr(0, colon + 1);
    a.close = x.find("</" + a.qname + ">", name_at);
    if (a.close == std::string::npos) return std::nullopt;
    // The 3 counts the "</" and ">" around the name, so end is the offset just past the element.
    a.end = a.close + a.qname.size() + 3;
    return a;
}

}  // namespace

// The three sheet methods only pass the sheet along: the drawing's text and the notes on emptied
// cells are kept by the workbook.
bool WorksheetImpl::anchor_to_cells(const Picture& picture) { return wb_.anchor_to_cells(*this, picture); }

bool WorksheetImpl::anchor_over_cell(const Picture& picture) { return wb_.anchor_over_cell(*this, picture); }

bool WorksheetImpl::remove_picture(const Picture& picture) { return wb_.remove_picture(*this, picture); }

// Turns a one-cell anchor into a two-cell one by putting a to marker where the extent stood. Each
// false return comes before the first splice, so a refused call changes neither the text nor the
// picture.
bool WorkbookImpl::anchor_to_cells(WorksheetImpl& sheet, const Picture& pic) {
    Picture* own = nullptr;
    for (Picture& p : sheet.pictures_) {
        // Comparing addresses shows that the picture belongs to this sheet and gives a pointer
        // through which it can be changed; a copy of a Picture is refused.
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
    // The search runs on through the whole drawing, so a match past this anchor's end tag belongs
    // to a later anchor and must not be used. The checks against close below have the same reason.
    if (from_end == std::string::npos || from_end > a->close) return false;
    // The anchor's own extent, the element after its from marker.
    const std::size_t ext = x.find("<" + prefix + "ext", from_end);
    if (ext == std::string::npos || ext > a->close) return false;
    const std::size_t ext_tag_end = x.find('>', ext);
    if (ext_tag_end == std::string::npos || ext_tag_end > a->close) return false;
    std::size_t ext_end = ext_tag_end + 1;
    // The extent may be self-closed or have an end tag of its own; both forms must be covered
    // whole, or a stray end tag would stay behind.
    if (x[ext_tag_end - 1] != '/') {
        const std::size_t ext_close = x.find("</" + prefix + "ext>", ext);
        if (ext_close == std::string::npos || ext_close > a->close) return false;
        // The 6 counts "</", "ext" and ">"; with the prefix "xdr:" the end tag is 10 characters
        // long.
        ext_end = ext_close + prefix.size() + 6;
    }

    // The end marker comes from the loaded from marker and extent, not from the ext text, which is
    // only located to be replaced.
    const Marker to = sheet.marker_after(*pic.anchor_->from, pic.anchor_->cx, pic.anchor_->cy);
    const auto element = [&](const char* name, long long v) {
        return "<" + prefix + name + ">" + std::to_string(v) + "</" + prefix + name + ">";
    };
    // A two-cell anchor holds from, then to, then the object, so this element belongs exactly
    // where ext was; its four children also have a fixed order.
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

// The reverse of anchor_to_cells: the to marker gives way to an extent measured over the sheet's
// columns and rows. It needs both markers, and refuses before the first splice.
bool WorkbookImpl::anchor_over_cell(WorksheetImpl& sheet, const Picture& pic) {
    Picture* own = nullptr;
    for (Picture& p : sheet.pictures_) {
        if (&p == &pic) own = &p;
    }
    if (!own || !sheet.drawing_ || !pic.anchor_ || pic.anchor_->kind != Anchor::Kind::TwoCell || !pic.anchor_->from ||
        !pic.anchor_->to || pic.anchor_offset_ == std::string::npos) {
        return false;
    }
    TextPart& t = edit_part(sheet.drawing_->name);
    const std::string& x = t.text;
    const std::optional<AnchorElement> a = anchor_element(x, pic.anchor_offset_);
    if (!a || a->qname.substr(a->prefix.size()) != "twoCellAnchor") return false;
    const std::string& prefix = a->prefix;
    const std::size_t start_end = x.find('>', a->begin);
    // A self-closed start tag has no markers inside, so it is refused.
    if (start_end == std::string::npos || start_end > a->close || x[start_end - 1] == '/') return false;
    const std::size_t to = x.find("<" + prefix + "to>", start_end);
    const std::size_t to_close = x.find("</" + prefix + "to>", start_end);
    if (to == std::string::npos || to_close == std::string::npos || to_close > a->close || to > to_close) return false;
    // The 5 counts "</", "to" and ">".
    const std::size_t to_end = to_close + prefix.size() + 5;

    // The box as shown: from the from marker to the to marker, through the columns and rows between.
    const Marker& f = *pic.anchor_->from;
    const Marker& e = *pic.anchor_->to;
    // Starts with the difference of the offsets, then adds each column from the first up to but
    // not including the last. From column 1 at 100000 to column 3 at 50000, with columns of
    // 609600, the width is -50000 + 2 * 609600 = 1169200.
    double cx = double(e.col_off - f.col_off), cy = double(e.row_off - f.row_off);
    for (int c = f.col; c < e.col; ++c) cx += sheet.column_emu(c);
    for (int r = f.row; r < e.row; ++r) cy += sheet.row_emu(r);
    // Rounded once, after the sum; markers that coincide or run backwards still give an extent of
    // at least 1.
    const std::int64_t w = std::max<std::int64_t>(1, std::llround(cx));
    const std::int64_t h = std::max<std::int64_t>(1, std::llround(cy));

    // The splices go from the back of the element to its front, so none of them moves an offset
    // that a later one uses.
    t.replace(a->close + 2, a->qname.size(), prefix + "oneCellAnchor");
    t.replace(to, to_end - to,
              "<" + prefix + "ext cx=\"" + std::to_string(w) + "\" cy=\"" + std::to_string(h) + "\"/>");
    t.replace(a->begin + 1, a->qname.size(), prefix + "oneCellAnchor");
    // editAs belongs to two-cell anchors only; the tag's other attributes stay.
    const std::size_t edit_as = x.find("editAs", a->begin + 1 + a->qname.size());
    // "oneCellAnchor" and "twoCellAnchor" are equally long, so start_end still marks the end of
    // the start tag here. A match beyond it is another element's editAs.
    if (edit_as != std::string::npos && edit_as < start_end) {
        const std::size_t quote = x.find_first_of("\"'", edit_as);
        const std::size_t value_end = quote == std::string::npos ? std::string::npos : x.find(x[quote], quote + 1);
        if (value_end != std::string::npos && value_end < start_end) {
            // The white space before the attribute goes with it, back to the tag name at most:
            // <xdr:twoCellAnchor editAs="oneCell"> ends as <xdr:oneCellAnchor>.
            std::size_t cut = edit_as;
            while (cut > a->begin + 1 + a->qname.size() && (x[cut - 1] == ' ' || x[cut - 1] == '\t' ||
                                                           x[cut - 1] == '\r' || x[cut - 1] == '\n')) {
                --cut;
            }
            t.replace(cut, value_end + 1 - cut, std::string());
        }
    }

    own->anchor_->kind = Anchor::Kind::OneCell;
    // The reference e points into this marker, so the reset has to wait until the box is measured.
    own->anchor_->to.reset();
    own->anchor_->cx = w;
    own->anchor_->cy = h;
    own->anchor_offset_ = std::string::npos;  // changed once only
    return true;
}

// An in-cell picture has its cell emptied; a picture in the drawing has its whole anchor element
// cut out. In both cases the Picture stays in pictures_ without an anchor, which makes a second
// call return false.
bool WorkbookImpl::remove_picture(WorksheetImpl& sheet, const Picture& pic) {
    Picture* own = nullptr;
    for (Picture& p : sheet.pictures_) {
        if (&p == &pic) own = &p;
    }
    if (own && pic.anchor_ && pic.anchor_->kind == Anchor::Kind::CellRef) {
        int column = 0, row = 0;
        if (!parse_cell_reference(pic.anchor_->cell_ref, column, row)) return false;
        // The cell position takes the row first, while parse_cell_reference gives the column
        // first.
        sheet.set_cell({static_cast<std::uint32_t>(row), static_cast<std::uint16_t>(column)}, std::string(), {});
        // A WPS picture is named by its ID; Excel's have none.
        if (!own->name_.empty()) {
            // Unlike the path for drawings below, this one does not call release_picture; it only
            // records which kind of in-cell picture was emptied.
            emptied_wps_rels_ = own->drawing_rels_part_;
        } else {
            emptied_excel_cells_ = true;
        }
        own->anchor_.reset();
        return true;
    }
    if (!own || !sheet.drawing_ || !pic.anchor_ || pic.anchor_offset_ == std::string::npos) return false;
    TextPart& t = edit_part(sheet.drawing_->name);
    const std::optional<AnchorElement> a = anchor_element(t.text, pic.anchor_offset_);
    if (!a) return false;
    const std::string local = a->qname.substr(a->prefix.size());
    // Absolute anchors can be removed too, although the two conversions do not accept them.
    if (local != "oneCellAnchor" && local != "twoCellAnchor" && local != "absoluteAnchor") return false;
    t.replace(a->begin, a->end - a->begin, std::string());
    release_picture(sheet.drawing_->name, own->drawing_rels_part_, own->rel_id_);
    own->anchor_.reset();
    own->anchor_offset_ = std::string::npos;
    return true;
}

}  // namespace xlsx::detail
