// Notes (legacy comments): reading the comments part and the boxes of the sheet's VML drawing,
// and giving a cell's note a picture as the fill of its box.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "xlsx/cellref.h"
#include "xlsx/error.h"
#include "xlsx/workbook_impl.h"
#include "xlsx/worksheet_text.h"
#include "xlsx/xml.h"

namespace xlsx::detail {

namespace {

// Reads the notes of a sheet and gives them pictures, keeping two parts in step: the comments part
// with authors and texts, and the VML drawing with one box per note. load_notes() fills the
// sheet's list of notes and stores any damage as text instead of throwing. open_notes() runs once
// per sheet, before the first change: it checks both parts, creates missing ones and records byte
// offsets where text will be inserted or replaced. add_note_picture() then works from those
// offsets, so the texts they count in must stay as they are.
constexpr std::string_view VML_V = "urn:schemas-microsoft-com:vml";
constexpr std::string_view VML_O = "urn:schemas-microsoft-com:office:office";
constexpr std::string_view VML_X = "urn:schemas-microsoft-com:office:excel";
// A shape id belongs to the block given by dividing it by 1024: ids 1025 to 2047 are in block 1,
// 2049 to 3071 in block 2.
constexpr std::uint32_t SHAPES_PER_BLOCK = 1024;
// Where Excel puts a new note's box: this many pixels right of the cell's right edge, and above
// the cell's top edge.
constexpr double BOX_GAP_X = 15, BOX_GAP_Y = 10;

using CellKey = std::pair<std::uint32_t, std::uint16_t>;

bool parse_u32(std::string_view v, std::uint32_t& out) {
    while (!v.empty() && std::strchr(" \t\r\n", v.front())) v.remove_prefix(1);
    while (!v.empty() && std::strchr(" \t\r\n", v.back())) v.remove_suffix(1);
    // Blanks around the number are allowed, but what remains must be digits to the end and fit 32
    // bits: "12a", "-1", "4294967296" and an empty value all fail.
    if (v.empty()) return false;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), out);
    return r.ec == std::errc() && r.ptr == v.data() + v.size();
}

// Comma-separated whole numbers ("1, 15, 0, 10" or "1,2"); false when one is not.
bool parse_list(std::string_view v, std::vector<std::uint32_t>& out) {
    out.clear();
    while (true) {
        const std::size_t comma = v.find(',');
        std::uint32_t n = 0;
        // An empty item is a failure too, so "1,,2", "1," and an empty text return false. out then
        // holds the numbers read so far, and callers must go by the result.
        if (!parse_u32(v.substr(0, comma), n)) return false;
        out.push_back(n);
        if (comma == std::string_view::npos) return true;
        v.remove_prefix(comma + 1);
    }
}

// The declarations of a VML style attribute ("position:absolute;width:96pt"), trimmed.
std::vector<std::pair<std::string, std::string>> style_items(std::string_view style) {
    std::vector<std::pair<std::string, std::string>> items;
    auto trim = [](std::string_view s) {
        while (!s.empty() && std::strchr(" \t\r\n", s.front())) s.remove_prefix(1);
        while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.remove_suffix(1);
        return std::string(s);
    };
    while (!style.empty()) {
        const std::size_t semi = style.find(';');
        const std::string_view item = style.substr(0, semi);
        const std::size_t colon = item.find(':');
        // Split at the first colon, so a value may contain more of them. A declaration without a
        // colon is dropped, and repeated names are kept in order.
        if (colon != std::string_view::npos) items.emplace_back(trim(item.substr(0, colon)), trim(item.substr(colon + 1)));
        if (semi == std::string_view::npos) break;
        style.remove_prefix(semi + 1);
    }
    return items;
}

// A length of a style in points ("96pt", "128px", "1.5in"); 0 when it is none.
double points(std::string_view v) {
    double unit = 1;
    // A unit needs at least one character before it. A bare number keeps the factor 1 and counts
    // as points.
    if (v.size() > 2) {
        // 96 pixels and 72 points both make an inch, hence 0.75: "128px" gives 96.
        const std::string_view u = v.substr(v.size() - 2);
        if (u == "pt") unit = 1, v.remove_suffix(2);
        else if (u == "px") unit = 0.75, v.remove_suffix(2);
        else if (u == "in") unit = 72, v.remove_suffix(2);
        else if (u == "cm") unit = 72 / 2.54, v.remove_suffix(2);
        else if (u == "mm") unit = 72 / 25.4, v.remove_suffix(2);
    }
    double d = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), d);
    // The number must fill all that is left, so "50%", "96 pt" and "auto" give 0, as do negative
    // lengths.
    if (r.ec != std::errc() || r.ptr != v.data() + v.size() || !std::isfinite(d) || d < 0) return 0;
    return d * unit;
}

// The text of a comment's <text>: its own <t> and the <t> of its runs, phonetic runs left out.
std::string comment_text(const pugi::xml_node& text) {
    std::string out;
    for (const pugi::xml_node& c : text.children()) {
        if (c.type() != pugi::node_element) continue;
        if (local_name(c) == "t") out += c.child_value();
        // Takes the first <t> of the run. Phonetic runs are neither "t" nor "r" and so drop out.
        if (local_name(c) == "r") out += child_local(c, "t").child_value();
    }
    return out;
}

// The prefix (with its colon) the root binds to `uri`, or `fallback` declared in `decl`.
std::string vml_prefix(std::string_view text, const Tag& root, std::string_view uri, const char* fallback,
                       std::string& decl) {
    std::string prefix;
    // A default namespace does not help, because attributes without a prefix belong to no
    // namespace and o:relid needs one. The fallback is then used, and decl collects the
    // declarations that the written elements must carry.
    if (prefix_for_namespace(text, root, uri, prefix) && !prefix.empty()) return prefix + ":";
    decl += " xmlns:" + std::string(fallback) + "=\"" + std::string(uri) + "\"";
    return std::string(fallback) + ":";
}

// The offset of the end tag of the element whose end `after` is one past.
std::size_t end_tag_offset(std::string_view text, std::size_t after) { return text.rfind('<', after - 1); }

// A place `px` pixels from the start of cell `first` on, as a cell and a whole-pixel offset in
// it; a place on a cell's far edge stays in that cell when `far_edge_stays`.
template <typename Size>
std::pair<int, int> cell_at(int first, double px, int cells, bool far_edge_stays, Size size) {
    // With cells of 64 pixels, 70 pixels from cell 3 give cell 4 and offset 6. Exactly 64 pixels
    // give cell 4 and offset 0, or cell 3 and offset 64 when the far edge stays.
    for (int at = first;; ++at) {
        const double s = size(at);
        // The last cell ends the walk whatever is left of px, and the offset is cut to its size.
        // Cells of size 0 are passed over, so an edge does not settle in a hidden row or column.
        if (at + 1 >= cells || px < s || (far_edge_stays && px <= s && s > 0)) {
            return {at, static_cast<int>(std::lround(std::min(std::max(px, 0.0), std::max(s, 0.0))))};
        }
        px -= s;
    }
}

// The idmap data of a drawing: its blocks, into the splice that writes them.
void write_idmap(SheetNotes& n) {
    std::string data;
    for (const std::uint32_t b : n.blocks) data += (data.empty() ? "" : ",") + std::to_string(b);
    // The list lives in one splice whose text is rewritten whenever a block is added, so
    // idmap_splice must keep pointing at it. Blocks 1 and 3 give "1,3".
    n.vml->splices[n.idmap_splice].text = n.idmap_before + data + n.idmap_after;
}

// Where cell `cell` starts, in pixels: from the last measured start when no size before it has
// changed since (`first_change`, reset), else from the first cell.
template <typename Size>
double start_of(int cell, std::pair<int, double>& last, int& first_change, Size size) {
    // With cell 10 measured last, a change at cell 4 makes its start wrong, while a change at cell
    // 10 itself does not, since a start counts the sizes before it. Going back to an earlier cell
    // also restarts, because the walk moves forward only.
    if (first_change < last.first || cell < last.first) last = {0, 0.0};
    // The change has been taken into account now. Sizes changed later set the mark again.
    first_change = std::numeric_limits<int>::max();
    for (; last.first < cell; ++last.first) last.second += size(last.first);
    return last.second;
}

}  // namespace

// Does not pass on failures of reading the parts: they go into notes_damage_ and the sheet stays
// usable. open_notes() turns that text into an error once somebody wants to change the notes.
void WorkbookImpl::load_notes(WorksheetImpl& sheet) {
    const std::string srels = rels_part_for(sheet.part_name());
    std::vector<Relationship> rels;
    try {
        if (zip_.has(srels)) rels = parse_relationships(zip_.read(srels), srels);
    } catch (const std::exception& e) {
        sheet.notes_damage_ = srels + ": " + e.what();
        return;
    }
    for (const Relationship& r : rels) {
        // The first internal comments relationship wins.
        if (!r.external && rel_type_is(r.type, "comments")) {
            sheet.comments_part_ = resolve_target(sheet.part_name(), r.target);
            break;
        }
    }
    if (!sheet.legacy_drawing_rid().empty()) {
        const Relationship* r = find_relationship(rels, sheet.legacy_drawing_rid());
        // A drawing the sheet names but cannot reach is damage, and then the comments are not read
        // either.
        if (!r || r->external) {
            sheet.notes_damage_ = sheet.part_name() + ": the legacyDrawing " + sheet.legacy_drawing_rid() +
                                  " has no relationship in " + srels;
            return;
        }
        sheet.vml_part_ = resolve_target(sheet.part_name(), r->target);
    }
    std::map<CellKey, std::size_t> by_cell;
    if (!sheet.comments_part_.empty()) {
        try {
            // Takes over the package's own spelling of the name, which later edits of the part go
            // by.
            if (const auto idx = zip_.find(sheet.comments_part_)) sheet.comments_part_ = zip_.entries()[*idx].name;
            pugi::xml_document doc;
            parse_xml(doc, zip_.read(sheet.comments_part_), sheet.comments_part_);
            std::vector<std::string> authors;
            for (const pugi::xml_node& a : children_local(child_local(doc.document_element(), "authors"), "author")) {
                authors.push_back(a.child_value());
            }
            for (const pugi::xml_node& c :
                 children_local(child_local(doc.document_element(), "commentList"), "comment")) {
                Note n;
                n.ref = c.attribute("ref").value();
                // A range is cut to its first cell: "B2:C3" becomes "B2".
                if (const std::size_t colon = n.ref.find(':'); colon != std::string::npos) n.ref.resize(colon);
                // A comment whose reference cannot be read belongs to no cell and is left out.
                if (!parse_cell_reference(n.ref, n.column, n.row)) continue;
                // A missing authorId becomes the largest number, which the bounds check below
                // turns into an empty author.
                const auto author = c.attribute("authorId").as_ullong(~0ull);
                if (author < authors.size()) n.author = authors[author];
                n.text = comment_text(child_local(c, "text"));
                // When two comments name the same cell, both stay in the list, but the box goes to
                // the later one.
                by_cell[{std::uint32_t(n.row), std::uint16_t(n.column)}] = sheet.notes_.size();
                sheet.notes_.push_back(std::move(n));
            }
        } catch (const std::exception& e) {
            sheet.notes_damage_ = sheet.comments_part_ + ": " + e.what();
            return;
        }
    }
    if (sheet.vml_part_.empty()) return;
    try {
        const auto idx = zip_.find(sheet.vml_part_);
        // Caught at the end of this block, where it becomes the damage text with the part's name
        // in front.
        if (!idx) throw Error("the part is missing");
        sheet.vml_part_ = zip_.entries()[*idx].name;
        pugi::xml_document doc;
        parse_xml(doc, zip_.read(*idx), sheet.vml_part_);
        std::vector<Relationship> vrels;
        const std::string vrels_name = rels_part_for(sheet.vml_part_);
        if (zip_.has(vrels_name)) vrels = parse_relationships(zip_.read(vrels_name), vrels_name);
        // Matched by local name, so the search works whatever prefix the drawing uses.
        for (const pugi::xpath_node& x : doc.select_nodes("//*[local-name()='ClientData']")) {
            const pugi::xml_node data = x.node();
            // Other objects of a sheet keep their ClientData in the same drawing and are passed
            // over.
            if (std::string_view(data.attribute("ObjectType").value()) != "Note") continue;
            std::uint32_t row = 0, col = 0;
            if (!parse_u32(child_local(data, "Row").child_value(), row) ||
                !parse_u32(child_local(data, "Column").child_value(), col)) {
                continue;
            }
            // Row and Column count from 0 in the drawing and from 1 in the notes: Row 4 with
            // Column 1 is cell B5, key (5, 2).
            const auto it = by_cell.find({row + 1, static_cast<std::uint16_t>(col + 1)});
            if (it == by_cell.end()) continue;
            Note& n = sheet.notes_[it->second];
            const pugi::xml_node shape = data.parent();
            n.has_box = true;
            for (const auto& [name, value] : style_items(shape.attribute("style").value())) {
                if (name == "width") n.box_width_pt = points(value);
                if (name == "height") n.box_height_pt = points(value);
            }
            const pugi::xml_node fill = child_local(shape, "fill");
            const pugi::xml_attribute relid = attribute_ns(fill, VML_O, "relid");
            // A box without a relationship id on its fill has no picture, but its size has been
            // kept.
            if (!relid) continue;
            n.fill_rel_id = relid.value();
            // If the id leads nowhere, fill_rel_id stays set and fill_part stays empty.
            if (const Relationship* r = find_relationship(vrels, n.fill_rel_id); r && !r->external) {
                n.fill_part = "/" + resolve_target(sheet.vml_part_, r->target);
            }
        }
    } catch (const std::exception& e) {
        sheet.notes_damage_ = sheet.vml_part_ + ": " + e.what();
    }
}

std::uint32_t WorkbookImpl::free_vml_block(std::uint32_t at_least) {
    // The drawings are searched for used blocks once, on the first request. From then on the set
    // is kept current by adding each block handed out.
    if (!vml_blocks_read_) {
        vml_blocks_read_ = true;
        for (const ZipReader::Entry& e : zip_.entries()) {
            if (!ends_with(lower_ascii(e.name), ".vml")) continue;
            try {
                const std::string text = read_part(e.name);
                std::size_t pos = 0;
                Tag t;
                while (next_tag(text, pos, t)) {
                    std::string_view data;
                    std::vector<std::uint32_t> blocks;
                    if ((t.kind == Tag::Start || t.kind == Tag::Empty) && local_part(t.name) == "idmap" &&
                        find_attr(text, t, "data", data) && parse_list(data, blocks)) {
                        vml_blocks_.insert(blocks.begin(), blocks.end());
                    }
                }
            } catch (const std::exception&) {
                // a part that cannot be read takes no block
            }
        }
    }
    // Block 0 is not handed out. With blocks 1 and 2 taken, a request for at least 0 starts at 1
    // and returns 3.
    std::uint32_t b = std::max<std::uint32_t>(at_least, 1);
    while (vml_blocks_.count(b)) ++b;
    // Taken at once, so that two sheets opened one after the other cannot get the same block.
    vml_blocks_.insert(b);
    return b;
}

// Prepares both parts for changes and keeps the result in the sheet, which owns it; later calls
// return the same object. Reading, completing and checking happen on local copies of the texts, so
// a damaged part throws before the package is touched.
SheetNotes& WorkbookImpl::open_notes(WorksheetImpl& sheet) {
    if (sheet.open_notes_) return *sheet.open_notes_;
    if (!sheet.notes_damage_.empty()) {
        throw Error("damaged workbook: " + sheet.notes_damage_, ErrorKind::damaged);
    }
    auto n = std::make_unique<SheetNotes>();
    // Everything is read and checked before the package changes.
    std::string comments_text, vml_text;
    try {
        if (!sheet.comments_part_.empty()) {
            n->comments_name = sheet.comments_part_;
            comments_text = read_part(n->comments_name);
        }
        if (!sheet.vml_part_.empty()) {
            n->vml_name = sheet.vml_part_;
            vml_text = read_part(n->vml_name);
        }
        if (!n->vml_name.empty() && part_exists(rels_part_for(n->vml_name))) {
            // The result is dropped: parsing here brings out damage in the drawing's relationships
            // now rather than when a picture is added to them.
            parse_relationships(read_part(rels_part_for(n->vml_name)), rels_part_for(n->vml_name));
        }
    } catch (const std::exception& e) {
        throw Error(std::string("damaged workbook: ") + e.what(), ErrorKind::damaged);
    }
    // An empty name means the sheet lacks the part. The texts made below then go through the same
    // checks as texts read from the package.
    const bool new_comments = n->comments_name.empty(), new_vml = n->vml_name.empty();
    if (new_comments) {
        comments_text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<comments xmlns=\"" +
                        std::string(ns::main) + "\"><authors></authors><commentList></commentList></comments>";
    }
    if (new_vml) {
        // The 0 in the idmap is a placeholder that gives the later splice a range to replace. The
        // three prefixes are declared on the root, so new elements in this drawing need no
        // declarations of their own.
        vml_text = "<xml xmlns:v=\"" + std::string(VML_V) + "\"\n xmlns:o=\"" + std::string(VML_O) +
                   "\"\n xmlns:x=\"" + std::string(VML_X) +
                   "\">\n <o:shapelayout v:ext=\"edit\">\n  <o:idmap v:ext=\"edit\" data=\"0\"/>\n"
                   " </o:shapelayout><v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\"\n"
                   "  path=\"m,l,21600r21600,l21600,xe\">\n  <v:stroke joinstyle=\"miter\"/>\n"
                   "  <v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/>\n </v:shapetype></xml>";
    }
    // The comments part: <authors> and <commentList> opened (or made), their ends found.
    try {
        RootInfo root = find_root(comments_text, n->comments_name);
        if (root.start.kind == Tag::Empty) {
            // Drops the "/>" and blanks before it, so that <comments/> becomes
            // <comments></comments> and has an inside to insert into.
            std::size_t cut = root.start.end - 2;
            while (cut > root.start.begin && std::strchr(" \t\r\n", comments_text[cut - 1])) --cut;
            comments_text = comments_text.substr(0, cut) + "></" + std::string(root.start.name) + ">" +
                            comments_text.substr(root.start.end);
            // Searched again because the offsets and names in root belong to the text before the
            // change.
            root = find_root(comments_text, n->comments_name);
        }
        n->main_prefix = std::string(prefix_part(root.start.name));
        // New elements take the root's prefix with its colon, or none: under <x:comments> an
        // author is written as <x:author>.
        if (!n->main_prefix.empty()) n->main_prefix += ':';
        const std::string P = n->main_prefix;
        auto locate = [&]() {
            // Offsets of the ends of <authors> and <commentList>, expanding empty elements and
            // making missing ones; true when the text had to change (then located again).
            std::size_t pos = root.start.end;
            Tag t;
            std::size_t authors_end = std::string::npos, list_end = std::string::npos, after_authors = root.start.end;
            // Cleared on each pass, since the function runs several times and the position in this
            // list is the authorId.
            n->authors.clear();
            while (next_tag(comments_text, pos, t) && t.kind != Tag::End) {
                if (t.kind == Tag::Other) continue;
                const std::string_view l = local_part(t.name);
                if (t.kind == Tag::Empty && (l == "authors" || l == "commentList")) {
                    comments_text.replace(t.begin, t.end - t.begin,
                                          "<" + std::string(t.name) + "></" + std::string(t.name) + ">");
                    // Returns at once, because the replacement shifted the text under pos and the
                    // tag just read.
                    return true;
                }
                if (l == "authors") {
                    Tag a;
                    while (next_tag(comments_text, pos, a) && a.kind != Tag::End) {
                        if (a.kind == Tag::Start && local_part(a.name) == "author") {
                            n->authors.push_back(element_text(comments_text, pos));
                        } else if (a.kind == Tag::Empty && local_part(a.name) == "author") {
                            // An empty author still takes a place. Skipping it would shift the ids
                            // of those after it.
                            n->authors.emplace_back();
                        } else if (a.kind == Tag::Start) {
                            skip_element(comments_text, pos);
                        }
                    }
                    // The start of the end tag, so text inserted there becomes the last entry of
                    // the list.
                    authors_end = a.begin;
                    after_authors = a.end;
                } else if (l == "commentList") {
                    Tag c;
                    while (next_tag(comments_text, pos, c) && c.kind != Tag::End) {
                        if (c.kind == Tag::Start) {
                            std::string_view ref;
                            int col = 0, row = 0;
                            if (local_part(c.name) == "comment" && find_attr(comments_text, c, "ref", ref)) {
                                std::string r = decoded(ref);
                                if (const std::size_t colon = r.find(':'); colon != std::string::npos) r.resize(colon);
                                if (parse_cell_reference(r, col, row)) {
                                    // Cells that already have a comment; add_note_picture() writes
                                    // a new one for other cells only.
                                    n->commented.insert({std::uint32_t(row), std::uint16_t(col)});
                                }
                            }
                            skip_element(comments_text, pos);
                        }
                    }
                    list_end = c.begin;
                } else if (t.kind == Tag::Start) {
                    skip_element(comments_text, pos);
                }
            }
            if (authors_end == std::string::npos) {
                comments_text.insert(root.start.end, "<" + P + "authors></" + P + "authors>");
                return true;
            }
            if (list_end == std::string::npos) {
                // Placed directly after the authors, because the schema wants <authors> before
                // <commentList>.
                comments_text.insert(after_authors, "<" + P + "commentList></" + P + "commentList>");
                return true;
            }
            n->authors_at = authors_end;
            n->list_at = list_end;
            return false;
        };
        // Each pass makes at most one change and root is found anew after it. Two changes are the
        // most a part needs, one for each element, so four passes are enough.
        for (int i = 0; i < 4 && locate(); ++i) root = find_root(comments_text, n->comments_name);
        // Runs once more on the final text, which is harmless because authors is rebuilt and
        // commented is a set. If it still wants to change something, the part is given up as
        // damaged.
        if (locate()) throw Error("the comments part cannot be read");
    } catch (const std::exception& e) {
        throw Error("damaged workbook: " + (new_comments ? std::string("comments") : n->comments_name) + ": " + e.what(),
                    ErrorKind::damaged);
    }
    // The VML drawing: its prefixes, shape ids, idmap blocks and the boxes of its notes.
    std::size_t idmap_begin = 0, idmap_end = 0;
    bool has_idmap = false;
    std::uint32_t largest_shape = 0;
    try {
        RootInfo root = find_root(vml_text, n->vml_name);
        if (root.start.kind == Tag::Empty) {
            vml_text = vml_text.substr(0, root.start.end - 2) + "></" + std::string(root.start.name) + ">" +
                       vml_text.substr(root.start.end);
            root = find_root(vml_text, n->vml_name);
        }
        n->v = vml_prefix(vml_text, root.start, VML_V, "v", n->decl);
        n->o = vml_prefix(vml_text, root.start, VML_O, "o", n->decl);
        n->x = vml_prefix(vml_text, root.start, VML_X, "x", n->decl);
        // New boxes are inserted before the root's end tag, after the existing ones.
        n->vml_at = root.end_tag;
        // Walk the whole part, keeping the element path.
        std::vector<std::string_view> path;
        std::size_t pos = root.start.end;
        Tag t;
        NoteBox box;
        bool in_shape = false, note = false;
        std::size_t shape_depth = 0;
        std::uint32_t row = 0, col = 0;
        bool has_row = false, has_col = false;
        // An end tag with nothing left on the path is the root's own and ends the walk.
        while (next_tag(vml_text, pos, t) && !(t.kind == Tag::End && path.empty())) {
            if (t.kind == Tag::Other) continue;
            if (t.kind == Tag::End) {
                // shape_depth is the length of the path with the shape on it. For a shape directly
                // under the root it is 1, so end tags of its children, met at 2 or more, do not
                // close it.
                if (in_shape && path.size() == shape_depth) {
                    // Only a note's shape with a readable cell inside the sheet is recorded.
                    // Shapes of other objects are left untouched.
                    if (note && has_row && has_col && row < MAX_ROW && col < MAX_COLUMN) {
                        n->boxes[{row + 1, static_cast<std::uint16_t>(col + 1)}] = box;
                    }
                    in_shape = false;
                }
                path.pop_back();
                continue;
            }
            const std::string_view l = local_part(t.name);
            std::size_t ap = t.attrs;
            Attr a;
            while (next_attr(vml_text, t, ap, a)) {
                std::uint32_t id = 0;
                const std::string_view local = local_part(a.name);
                // "_x0000_s1027" gives 1027. Ids on all elements count, whatever kind of object
                // they belong to, so that a new id lies above every one found.
                if ((local == "id" || local == "spid") && a.value.substr(0, 8) == "_x0000_s" &&
                    parse_u32(a.value.substr(8), id)) {
                    largest_shape = std::max(largest_shape, id);
                }
                if (local == "id" && a.value == "_x0000_t202" && l == "shapetype") n->has_note_type = true;
                if (l == "shape" && a.name == "style") {
                    for (const auto& [name, value] : style_items(a.value)) {
                        std::uint32_t z = 0;
                        // Keeps the highest z-index, and new boxes go above it. Negative or
                        // unreadable values do not count.
                        if (name == "z-index" && parse_u32(value, z)) n->z = std::max(n->z, static_cast<int>(z));
                    }
                }
            }
            if (l == "idmap" && !has_idmap) {
                std::string_view data;
                if (find_attr(vml_text, t, "data", data)) {
                    has_idmap = true;
                    // The value is a view into vml_text, so the distance between the two pointers
                    // is its offset.
                    idmap_begin = static_cast<std::size_t>(data.data() - vml_text.data());
                    idmap_end = idmap_begin + data.size();
                    // An unreadable list leaves no blocks, and a free one is requested further
                    // down.
                    if (!parse_list(data, n->blocks)) n->blocks.clear();
                }
            }
            if (l == "shape" && !in_shape) {
                in_shape = true;
                note = has_row = has_col = false;
                box = NoteBox{};
                // The box remembers offsets rather than a parsed copy, so that a later change
                // touches the start tag, style, fill or anchor and leaves the rest of the markup
                // as it was.
                box.start_begin = t.begin;
                box.start_end = t.end;
                std::string_view style;
                if (find_attr(vml_text, t, "style", style)) {
                    box.has_style = true;
                    box.style_begin = static_cast<std::size_t>(style.data() - vml_text.data());
                    box.style_end = box.style_begin + style.size();
                    box.style = std::string(style);
                }
                // An empty range right behind the start tag: if no fill turns up, replacing this
                // range inserts one there.
                box.fill_begin = box.fill_end = t.end;
                box.anchor_begin = box.anchor_end = 0;
                shape_depth = path.size() + 1;
                if (t.kind == Tag::Empty) {
                    // A shape without content has no ClientData and so cannot be a note's box.
                    in_shape = false;
                    continue;
                }
            } else if (in_shape && path.size() == shape_depth && l == "fill") {
                box.fill_begin = t.begin;
                if (t.kind == Tag::Start) {
                    // Skips with a copy of the position, so the main walk still enters the fill
                    // and its end tag takes it off the path.
                    std::size_t p = pos;
                    box.fill_end = skip_element(vml_text, p);
                } else {
                    box.fill_end = t.end;
                }
            } else if (in_shape && l == "ClientData") {
                std::string_view type;
                note = find_attr(vml_text, t, "ObjectType", type) && type == "Note";
            } else if (in_shape && note && t.kind == Tag::Start && (l == "Row" || l == "Column" || l == "Anchor")) {
                const std::size_t content = t.end;
                const std::string value = element_text(vml_text, pos);
                if (l == "Row") has_row = parse_u32(value, row);
                if (l == "Column") has_col = parse_u32(value, col);
                if (l == "Anchor") {
                    // The range covers the text between the tags and not the tags themselves, so
                    // replacing it keeps the element.
                    box.anchor_begin = content;
                    box.anchor_end = end_tag_offset(vml_text, pos);
                    box.anchor = vml_text.substr(content, box.anchor_end - content);
                }
                // The element was never put on the path, so it must not reach the push below.
                continue;  // its end tag has been read
            }
            if (t.kind == Tag::Start) path.push_back(l);
        }
    } catch (const std::exception& e) {
        throw Error("damaged workbook: " + (new_vml ? std::string("VML drawing") : n->vml_name) + ": " + e.what(),
                    ErrorKind::damaged);
    }

    // The package changes from here on.
    if (new_comments) {
        n->comments_name = unique_part_name("xl/", "comments", ".xml");
        n->comments = &new_part(n->comments_name, comments_text);
        ensure_content_type_override("/" + n->comments_name, CT_COMMENTS);
        rels_for(sheet.part_name()).add(REL_COMMENTS, relative_target(sheet.part_name(), n->comments_name));
    } else {
        n->comments = &edit_part(n->comments_name);
        // The checked text replaces the part's own, because the offsets found above count in this
        // version, with empty elements already expanded.
        n->comments->text = std::move(comments_text);
    }
    if (new_vml) {
        n->vml_name = unique_part_name("xl/drawings/", "vmlDrawing", ".vml");
        n->vml = &new_part(n->vml_name, vml_text);
        ensure_content_type_default("vml", CT_VML);
        // The sheet had no drawing before, so it has to refer to the new one by this relationship
        // id.
        sheet.new_legacy_rid_ = rels_for(sheet.part_name()).add(REL_VML, relative_target(sheet.part_name(), n->vml_name));
        sheet.start_block_walk();
    } else {
        n->vml = &edit_part(n->vml_name);
        n->vml->text = std::move(vml_text);
    }
    if (!has_idmap) {
        // A drawing without o:shapelayout gets one at the start.
        const RootInfo root = find_root(n->vml->text, n->vml_name);
        // A range of length 0 makes the splice an insertion right behind the root's start tag,
        // wrapped in the whole shapelayout element.
        idmap_begin = idmap_end = root.start.end;
        n->idmap_before = "<" + n->o + "shapelayout " + n->v + "ext=\"edit\"" + n->decl + "><" + n->o + "idmap " +
                          n->v + "ext=\"edit\" data=\"";
        n->idmap_after = "\"/></" + n->o + "shapelayout>";
    } else if (new_vml) {
        // Forgets the placeholder 0, so that a real block is requested below.
        n->blocks.clear();
    }
    // New ids follow the highest of the part, in its blocks.
    n->next_shape = largest_shape + 1;
    // The block must not lie below the next id: after shape 3000 the next is 3001, so the search
    // starts at block 2. In a drawing without shapes it starts at 1.
    if (n->blocks.empty()) n->blocks.push_back(free_vml_block(n->next_shape / SHAPES_PER_BLOCK));
    // The index has to be taken before replace() adds the splice. write_idmap() fills in its text
    // from here on.
    n->idmap_splice = n->vml->splices.size();
    n->vml->replace(idmap_begin, idmap_end - idmap_begin, "");
    write_idmap(*n);
    for (std::size_t i = 0; i < sheet.notes_.size(); ++i) {
        const Note& k = sheet.notes_[i];
        // As in load_notes(), the later of two notes on one cell wins.
        n->note_index[{static_cast<std::uint32_t>(k.row), static_cast<std::uint16_t>(k.column)}] = i;
    }
    sheet.open_notes_ = std::move(n);
    return *sheet.open_notes_;
}

// Gives the cell's note a picture, making the comment, the box or both where they are missing. The
// comment is settled first, then the place and size, then the sheet's list of notes, and last the
// drawing, where an existing box is changed and a missing one is written whole.
Worksheet::Added WorkbookImpl::add_note_picture(WorksheetImpl& sheet, const NewPicture& pic, std::int64_t cx,
                                                std::int64_t cy) {
    // In a merged range the note belongs to the top left cell, whichever cell was named.
    const CellKey cell = sheet.merge_top_left({static_cast<std::uint32_t>(pic.from.row + 1),
                                               static_cast<std::uint16_t>(pic.from.col + 1)});
    SheetNotes& n = open_notes(sheet);
    // A second picture for the same cell is refused. It would replace ranges of the drawing that
    // the first has already replaced.
    if (n.given.count(cell)) return Worksheet::Added::occupied;
    n.given.insert(cell);

    const std::string media = media_part_for(pic, {});
    // One relationship per media part: notes showing the same picture share its id.
    std::string& rid = n.media_rel[media];
    if (rid.empty()) rid = rels_for(n.vml_name).add(REL_IMAGE, relative_target(n.vml_name, media));

    // The comment: a new one without text, or the one the cell has.
    const std::string ref = column_letters(cell.second) + std::to_string(cell.first);
    if (!n.commented.count(cell)) {
        std::size_t author = 0;
        while (author < n.authors.size() && n.authors[author] != pic.note_author) ++author;
        const std::string& P = n.main_prefix;
        if (author == n.authors.size()) {
            n.authors.push_back(pic.note_author);
            // authorId counts the <author> elements, so the new one must come out last, matching
            // its place at the end of n.authors.
            n.comments->insert(n.authors_at, "<" + P + "author>" + xml_escape(pic.note_author, false) + "</" + P + "author>");
        }
        n.comments->insert(n.list_at, "<" + P + "comment ref=\"" + ref + "\" authorId=\"" + std::to_string(author) +
                                          "\"><" + P + "text><" + P + "t></" + P + "t></" + P + "text></" + P +
                                          "comment>");
        // Keeps the set in step with the text, so no second comment is written for this cell.
        n.commented.insert(cell);
    }

    // The box: where the note's box starts (its own place, else Excel's place for a new note) and
    // the display size from there.
    const auto col_px = [&](int c) { return sheet.column_emu(c) / static_cast<double>(EMU_PER_PIXEL); };
    const auto row_px = [&](int r) { return sheet.row_emu(r) / static_cast<double>(EMU_PER_PIXEL); };
    const int w = static_cast<int>(std::lround(cx / static_cast<double>(EMU_PER_PIXEL))), h = static_cast<int>(std::lround(cy / static_cast<double>(EMU_PER_PIXEL)));
    const int col0 = cell.second - 1, row0 = static_cast<int>(cell.first) - 1;
    const auto x_of = [&](int c) { return start_of(c, n.col_start, sheet.first_size_change_.first, col_px); };
    const auto y_of = [&](int r) { return start_of(r, n.row_start, sheet.first_size_change_.second, row_px); };
    // The cells the box starts in are near the note's cell: the walks start from them.
    int first_col = std::min(col0 + 1, MAX_COLUMN - 1), first_row = std::max(row0 - 1, 0);
    // With a row of 20 pixels above, the box starts 10 pixels into that row. In the first row
    // there is none above, and it starts at the top.
    double dx = BOX_GAP_X, dy = row0 > 0 ? row_px(first_row) - BOX_GAP_Y : 0;  // from their starts
    const auto box_it = n.boxes.find(cell);
    std::vector<std::uint32_t> old_anchor;
    // The first four of the eight numbers are the left column, its offset, the top row and its
    // offset. The other four are worked out again from the picture's size. A list of another
    // length leaves the default place.
    if (box_it != n.boxes.end() && parse_list(box_it->second.anchor, old_anchor) && old_anchor.size() == 8) {
        // Cut to the sheet, since the number comes from the file and the walks below need a real
        // cell.
        first_col = static_cast<int>(std::min<std::uint32_t>(old_anchor[0], MAX_COLUMN - 1));
        first_row = static_cast<int>(std::min<std::uint32_t>(old_anchor[2], MAX_ROW - 1));
        dx = old_anchor[1];
        dy = old_anchor[3];
    }
    // Whole pixels on the sheet, as Excel places boxes.
    const double x0 = x_of(first_col), y0 = y_of(first_row);
    // Rounded as a place on the sheet, not within the cell: a column starting at 100.4 with an
    // offset of 15 gives 115. A negative offset, from a row lower than the gap, counts as 0.
    const double left = std::round(x0 + std::max(dx, 0.0)), top = std::round(y0 + std::max(dy, 0.0));
    const auto [lc, lo] = cell_at(first_col, left - x0, MAX_COLUMN, false, col_px);
    const auto [tr, to] = cell_at(first_row, top - y0, MAX_ROW, false, row_px);
    // Far edges stay in the cell they end on: 15 pixels in and 49 wide, a box ends at offset 64 of
    // a 64 pixel column, not at offset 0 of the next.
    const auto [rc, ro] = cell_at(first_col, left - x0 + w, MAX_COLUMN, true, col_px);
    const auto [br, bo] = cell_at(first_row, top - y0 + h, MAX_ROW, true, row_px);
    const std::string anchor = std::to_string(lc) + ", " + std::to_string(lo) + ", " + std::to_string(tr) + ", " +
                               std::to_string(to) + ", " + std::to_string(rc) + ", " + std::to_string(ro) + ", " +
                               std::to_string(br) + ", " + std::to_string(bo);
    const std::string width = number_text(w * 0.75) + "pt", height = number_text(h * 0.75) + "pt";
    const std::string& V = n.v;
    const std::string& O = n.o;
    const std::string& X = n.x;
    // Carries the missing namespace declarations itself, because it may go into a shape that was
    // there before and does not have them.
    const std::string fill = "<" + V + "fill" + n.decl + " " + O + "relid=\"" + xml_escape(rid) + "\" " + O +
                             "title=\"\" recolor=\"t\" rotate=\"t\" type=\"frame\"/>";

    Note* note = nullptr;
    if (const auto it = n.note_index.find(cell); it != n.note_index.end()) note = &sheet.notes_[it->second];
    if (!note) {
        // The position is stored, not a pointer, because adding to notes_ can move the notes. For
        // the same reason the pointer is taken after the push.
        n.note_index[cell] = sheet.notes_.size();
        Note k;
        k.ref = ref;
        k.row = static_cast<int>(cell.first);
        k.column = cell.second;
        k.author = pic.note_author;
        sheet.notes_.push_back(std::move(k));
        note = &sheet.notes_.back();
    }
    // The list in memory follows what is written, so a caller sees the new box without the
    // workbook being saved and loaded.
    note->has_box = true;
    note->box_width_pt = w * 0.75;
    note->box_height_pt = h * 0.75;
    note->fill_part = "/" + media;
    note->fill_rel_id = rid;

    if (box_it != n.boxes.end()) {
        // The note's own box keeps everything but its fill and its size.
        const NoteBox& b = box_it->second;
        std::string style;
        bool had_w = false, had_h = false;
        // Rebuilt in the old order with the two sizes exchanged: "width:50pt;visibility:hidden"
        // and a picture of 128 by 64 pixels give "width:96pt;visibility:hidden;height:48pt".
        for (auto [name, value] : style_items(b.style)) {
            if (name == "width") value = width, had_w = true;
            if (name == "height") value = height, had_h = true;
            style += (style.empty() ? "" : ";") + name + ":" + value;
        }
        if (!had_w) style += (style.empty() ? "" : ";") + std::string("width:") + width;
        // The width is in the style by now, so the leading semicolon always has something before
        // it.
        if (!had_h) style += ";height:" + height;
        if (b.has_style) {
            n.vml->replace(b.style_begin, b.style_end - b.style_begin, xml_escape(style));
        } else {
            // Goes in just before the closing bracket of the start tag. That works because shapes
            // written as empty elements were not recorded as boxes.
            n.vml->insert(b.start_end - 1, " style=\"" + xml_escape(style) + "\"");
        }
        n.vml->replace(b.fill_begin, b.fill_end - b.fill_begin, fill);
        // A box without an anchor text does not get one.
        if (b.anchor_end > b.anchor_begin) n.vml->replace(b.anchor_begin, b.anchor_end - b.anchor_begin, anchor);
        return Worksheet::Added::placed;
    }

    // A new box, as Excel writes a note's, hidden until the mouse rests on the cell.
    std::string markup;
    // The shape type that new boxes refer to is needed once per drawing, so it is written in front
    // of the first one.
    if (!n.has_note_type) {
        markup += "<" + V + "shapetype" + n.decl + " id=\"_x0000_t202\" coordsize=\"21600,21600\" " + O +
                  "spt=\"202\" path=\"m,l,21600r21600,l21600,xe\"><" + V + "stroke joinstyle=\"miter\"/><" + V +
                  "path gradientshapeok=\"t\" " + O + "connecttype=\"rect\"/></" + V + "shapetype>";
        n.has_note_type = true;
    }
    // A shape id of the part's blocks, a new block when they are full.
    std::uint32_t id = n.next_shape;
    auto owned = [&](std::uint32_t s) {
        // Multiples of 1024 are left out, so the first usable id of block 1 is 1025.
        return s % SHAPES_PER_BLOCK != 0 &&
               std::find(n.blocks.begin(), n.blocks.end(), s / SHAPES_PER_BLOCK) != n.blocks.end();
    };
    if (!owned(id)) {
        std::uint32_t best = 0;
        for (const std::uint32_t b : n.blocks) {
            const std::uint32_t last = b * SHAPES_PER_BLOCK + SHAPES_PER_BLOCK - 1;
            const std::uint32_t first = std::max(id, b * SHAPES_PER_BLOCK + 1);
            // Picks the lowest id in the part's blocks that is not below the next one, so ids keep
            // rising and none is used twice.
            if (first <= last && (best == 0 || first < best)) best = first;
        }
        if (best == 0) {
            // With block 1 alone and next id 2048, nothing fits, as its last id is 2047. A block
            // from 2 up is requested, and if 3 is the first free one the id becomes 3073.
            const std::uint32_t b = free_vml_block(id / SHAPES_PER_BLOCK);
            n.blocks.push_back(b);
            best = std::max(id, b * SHAPES_PER_BLOCK + 1);
            // The new block must appear in the drawing's idmap, so the splice is written again.
            write_idmap(n);
        }
        id = best;
    }
    n.next_shape = id + 1;
    // Margins are the place on the sheet in points, three quarters of the pixels. Raising z first
    // puts this box above all earlier ones.
    const std::string style = "position:absolute;margin-left:" + number_text(left * 0.75) +
                              "pt;margin-top:" + number_text(top * 0.75) + "pt;width:" + width + ";height:" + height +
                              ";z-index:" + std::to_string(++n.z) + ";visibility:hidden";
    markup += "<" + V + "shape" + n.decl + " id=\"_x0000_s" + std::to_string(id) + "\" type=\"#_x0000_t202\" style='" +
              style + "' fillcolor=\"#ffffe1\" " + O + "insetmode=\"auto\">";
    markup += "<" + V + "fill " + O + "relid=\"" + xml_escape(rid) + "\" " + O +
              "title=\"\" recolor=\"t\" rotate=\"t\" type=\"frame\"/>";
    markup += "<" + V + "shadow on=\"t\" color=\"black\" obscured=\"t\"/><" + V + "path " + O +
              "connecttype=\"none\"/><" + V + "textbox style='mso-direction-alt:auto'><div style='text-align:left'></div></" +
              V + "textbox>";
    // Row and Column are written counting from 0, the form load_notes() and open_notes() read back
    // to match the box with its cell.
    markup += "<" + X + "ClientData ObjectType=\"Note\"><" + X + "MoveWithCells/><" + X + "SizeWithCells/><" + X +
              "Anchor>" + anchor + "</" + X + "Anchor><" + X + "AutoFill>False</" + X + "AutoFill><" + X + "Row>" +
              std::to_string(cell.first - 1) + "</" + X + "Row><" + X + "Column>" + std::to_string(cell.second - 1) +
              "</" + X + "Column></" + X + "ClientData></" + V + "shape>";
    n.vml->insert(n.vml_at, std::move(markup));
    return Worksheet::Added::placed;
}

}  // namespace xlsx::detail
