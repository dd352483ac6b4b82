// Cells written by the layer (in-cell pictures): merged ranges, occupied cells, value metadata
// indices, and the new cells' markup spliced into the sheet at the save.
#include <algorithm>

#include "xlsx/cellref.h"
#include "xlsx/workbook_impl.h"
#include "xlsx/worksheet_text.h"
#include "xlsx/xml.h"

namespace xlsx::detail {

namespace {

// The four characters XML counts as white space; the form feed and vertical tab that isspace would
// accept are not among them.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One past the element whose tag starts at `offset`.
std::size_t element_end(std::string_view text, std::size_t offset) {
    // next_tag moves pos past the tag, so skip_element starts inside the element. A self-closing
    // element has no content to skip and ends where its tag ends.
    std::size_t pos = offset;
    Tag t;
    next_tag(text, pos, t);
    return t.kind == Tag::Start ? skip_element(text, pos) : t.end;
}

// What a cell element holds besides its value's text: its type and its formula, as written.
struct CellContent {
    std::string type;           // the t attribute; empty when absent
    // Kept apart from the text because a cell that follows a shared formula has an f element with
    // no text in it.
    bool has_formula = false;
    std::string formula_type;   // the formula's t attribute
    std::string shared_index;   // its si attribute
    std::string formula;        // its text
    // Still in the form its type calls for: with type s it is an index into the shared strings.
    // Type and value therefore have to be carried over together.
    std::string value;          // the <v> text
};

// Reads the cell element at offset straight from the sheet's text, so it shows the cell as loaded,
// whatever new_cells_ holds for it.
CellContent cell_content(std::string_view text, std::size_t offset) {
    CellContent c;
    std::size_t pos = offset;
    Tag t;
    if (!next_tag(text, pos, t)) return c;
    std::string_view attr;
    if (find_attr(text, t, "t", attr)) c.type = decoded(attr);
    // A self-closing cell has no children. Reading on would take the tags of the next cell for its
    // own.
    if (t.kind != Tag::Start) return c;
    // Each child's content is consumed together with its end tag, by element_text or skip_element,
    // so the first end tag met here is the cell's own.
    while (next_tag(text, pos, t) && t.kind != Tag::End) {
        if (t.kind == Tag::Other) continue;
        const std::string_view local = local_part(t.name);
        if (local == "f") {
            c.has_formula = true;
            if (find_attr(text, t, "t", attr)) c.formula_type = decoded(attr);
            if (find_attr(text, t, "si", attr)) c.shared_index = decoded(trim(attr));
            if (t.kind == Tag::Start) c.formula = element_text(text, pos);
        } else if (local == "v" && t.kind == Tag::Start) {
            c.value = element_text(text, pos);
        } else if (t.kind == Tag::Start) {
            skip_element(text, pos);
        }
    }
    return c;
}

}  // namespace

// Tells whether the loaded cell holds a formula, and makes it possible to overwrite that cell
// without harm to others. The cell itself is not changed here; only followers of a shared formula
// it leads get new content, through set_cell.
bool WorksheetImpl::release_formula(CellKey cell) {
    const auto rc = std::lower_bound(row_cells_.begin(), row_cells_.end(), cell.first,
                                     [](const RowCells& r, std::uint32_t x) { return r.row < x; });
    if (rc == row_cells_.end() || rc->row != cell.first) return false;
    const CellSlot* first = cells_.data() + rc->first;
    const CellSlot* last = first + rc->count;
    const CellSlot* slot =
        std::lower_bound(first, last, cell.second, [](const CellSlot& x, std::uint16_t col) { return x.col < col; });
    if (slot == last || slot->col != cell.second) return false;
    const std::string_view text(text_);
    const CellContent content = cell_content(text, slot->offset);
    if (!content.has_formula) return false;
    // An ordinary formula, or a follower of a shared one (it has an index but no text), has no
    // cells depending on its markup, so nothing needs rewriting.
    if (content.formula_type != "shared" || content.formula.empty() || content.shared_index.empty()) return true;
    // The cell leads a shared formula: the cells that follow it would lose theirs. Each is given
    // the formula as it reads in that cell, and keeps its value and its type.
    for (const CellSlot& other : cells_) {
        if (&other == slot) continue;
        const CellKey key{other.row, other.col};
        // A cell already given new content no longer relies on the shared formula when the sheet
        // is saved, and that content must not be overwritten.
        if (new_cells_.count(key)) continue;
        const CellContent c = cell_content(text, other.offset);
        // Followers are the cells with the same shared index and no formula text. One with text of
        // its own can stand without the leader.
        if (!c.has_formula || c.formula_type != "shared" || c.shared_index != content.shared_index ||
            !c.formula.empty()) {
            continue;
        }
        const CellValue v = this->cell(static_cast<int>(other.row), other.col);
        if (v.kind != CellValue::Kind::Formula || v.text.size() < 2) continue;
        // The f element holds a formula without its equals sign, so the first character is
        // dropped. If B1 leads with A1*2 and B2 reads as =A2*2, B2 gets A2*2 as an ordinary
        // formula, without the shared type or index.
        std::vector<std::pair<std::string, std::string>> children{{"f", v.text.substr(1)}};
        if (!c.value.empty()) children.emplace_back("v", c.value);
        // The attributes begin with a space because cell_markup appends them directly after the
        // ones it has already written.
        set_cell(key, c.type.empty() ? std::string() : " t=\"" + xml_escape(c.type, true) + "\"", std::move(children));
    }
    return true;
}


WorksheetImpl::CellKey WorksheetImpl::merge_top_left(CellKey cell) const { return merge_range(cell).first; }

MergedRange WorksheetImpl::merged_range(int row, int column) const {
    // Returned as given, before the casts below could wrap zero or a negative number into a large
    // unsigned one.
    if (row < 1 || column < 1) return {row, column, row, column};
    const auto [top_left, bottom_right] =
        merge_range({static_cast<std::uint32_t>(row), static_cast<std::uint16_t>(column)});
    return {static_cast<int>(top_left.first), top_left.second, static_cast<int>(bottom_right.first), bottom_right.second};
}

// The merges are read on the first call and kept in merges_. A sheet without any leaves an empty
// list there, which still counts as read, so the text is not scanned again.
std::pair<WorksheetImpl::CellKey, WorksheetImpl::CellKey> WorksheetImpl::merge_range(CellKey cell) const {
    if (!merges_) {
        merges_.emplace();
        for (const TopElement& e : top_) {
            if (e.local != "mergeCells") continue;
            std::size_t pos = e.begin;
            Tag t;
            while (next_tag(text_, pos, t) && t.begin < e.end) {
                std::string_view ref;
                if (t.kind == Tag::Other || t.kind == Tag::End || local_part(t.name) != "mergeCell" ||
                    !find_attr(text_, t, "ref", ref)) {
                    continue;
                }
                const std::string r = decoded(ref);
                const std::size_t colon = r.find(':');
                int c1 = 0, r1 = 0, c2 = 0, r2 = 0;
                // A ref that names a single cell, or has an end that cannot be parsed, is passed
                // over. Its cells then count as unmerged.
                if (colon == std::string::npos || !parse_cell_reference(std::string_view(r).substr(0, colon), c1, r1) ||
                    !parse_cell_reference(std::string_view(r).substr(colon + 1), c2, r2)) {
                    continue;
                }
                // Corners are put in order, so that C3:A1 is stored as rows 1 to 3 and columns 1
                // to 3. The containment test below relies on it.
                merges_->push_back({{static_cast<std::uint32_t>(std::min(r1, r2)), static_cast<std::uint16_t>(std::min(c1, c2))},
                                    {static_cast<std::uint32_t>(std::max(r1, r2)), static_cast<std::uint16_t>(std::max(c1, c2))}});
            }
        }
    }
    // Should ranges overlap, the first one in the sheet's order gives the answer.
    for (const auto& [top_left, bottom_right] : *merges_) {
        if (top_left.first <= cell.first && cell.first <= bottom_right.first && top_left.second <= cell.second &&
            cell.second <= bottom_right.second) {
            return {top_left, bottom_right};
        }
    }
    return {cell, cell};
}

bool WorksheetImpl::occupied(CellKey cell) const {
    // A cell written by the layer holds what it was given: nothing when it was emptied.
    const auto it = new_cells_.find(cell);
    // new_cells_ has to be asked first, since the loaded text still shows what the cell held
    // before.
    if (it != new_cells_.end()) return !it->second.children.empty();
    return !this->cell(static_cast<int>(cell.first), cell.second).empty();
}

void WorksheetImpl::set_cell(CellKey cell, std::string attributes,
                             std::vector<std::pair<std::string, std::string>> children) {
    // Replaces whatever an earlier call stored for this cell, attributes and children alike. The
    // sheet's text stays as loaded; the markup is made by cell_markup.
    new_cells_[cell] = NewCell{std::move(attributes), std::move(children)};
    start_block_walk();
}

// Tells whether the sheet would still contain the needle once saved. Loaded text is searched as
// written, escapes included, while the children of new cells are searched unescaped.
bool WorksheetImpl::mentions(std::string_view needle) const {
    const std::string_view text(text_);
    std::vector<const CellSlot*> order;
    for (const CellSlot& c : cells_) order.push_back(&c);
    // cells_ is grouped by row and column, which need not be the order of the text, and the search
    // below needs ascending offsets.
    std::sort(order.begin(), order.end(), [](const CellSlot* a, const CellSlot* b) { return a->offset < b->offset; });
    for (std::size_t p = text.find(needle); p != std::string_view::npos; p = text.find(needle, p + needle.size())) {
        const auto it = std::upper_bound(order.begin(), order.end(), p,
                                         [](std::size_t x, const CellSlot* c) { return x < c->offset; });
        // A hit before the first cell, or past the end of the nearest cell before it, lies outside
        // the cells and so is not replaced by new ones. A hit inside a replaced cell does not
        // count, as that markup goes away.
        if (it == order.begin()) return true;
        const CellSlot& c = **(it - 1);
        if (p >= element_end(text, c.offset)) return true;
        if (!new_cells_.count({c.row, c.col})) return true;  // the cell as loaded
    }
    for (const auto& [cell, c] : new_cells_) {
        for (const auto& [name, value] : c.children) {
            if (value.find(needle) != std::string::npos) return true;
        }
    }
    return false;
}

bool WorksheetImpl::uses_value_metadata() const {
    for (const auto& [cell, c] : new_cells_) {
        if (c.attributes.find(" vm=") != std::string::npos) return true;
    }
    const std::string_view text(text_);
    for (const CellSlot& c : cells_) {
        // The loaded vm of a replaced cell is not written again (see cell_markup), so only its new
        // attributes matter, and those were checked above.
        if (new_cells_.count({c.row, c.col})) continue;
        std::size_t pos = c.offset;
        Tag t;
        std::string_view vm;
        if (next_tag(text, pos, t) && find_attr(text, t, "vm", vm)) return true;
    }
    return false;
}

// The vm index of a cell as loaded, ignoring new content. A missing cell, a missing attribute and
// an unreadable number all give 0.
std::uint32_t WorksheetImpl::cell_vm(CellKey cell) const {
    const auto rc = std::lower_bound(row_cells_.begin(), row_cells_.end(), cell.first,
                                     [](const RowCells& r, std::uint32_t x) { return r.row < x; });
    if (rc == row_cells_.end() || rc->row != cell.first) return 0;
    const CellSlot* first = cells_.data() + rc->first;
    const CellSlot* last = first + rc->count;
    const CellSlot* slot =
        std::lower_bound(first, last, cell.second, [](const CellSlot& x, std::uint16_t col) { return x.col < col; });
    if (slot == last || slot->col != cell.second) return 0;
    std::size_t pos = slot->offset;
    Tag t;
    std::string_view vm;
    std::uint32_t n = 0;
    if (!next_tag(text_, pos, t) || !find_attr(text_, t, "vm", vm) || !parse_uint(trim(vm), n)) return 0;
    return n;
}

// Adds to the counts already in the map, so one map can gather several sheets. Cells are counted
// as loaded, even those that new_cells_ replaces.
void WorksheetImpl::count_value_metadata(std::map<std::uint32_t, std::uint32_t>& uses) const {
    const std::string_view text(text_);
    for (const CellSlot& c : cells_) {
        std::size_t pos = c.offset;
        Tag t;
        std::string_view vm;
        std::uint32_t n = 0;
        if (next_tag(text, pos, t) && find_attr(text, t, "vm", vm) && parse_uint(trim(vm), n)) ++uses[n];
    }
}

std::uint32_t WorksheetImpl::largest_value_metadata() const {
    // Every "vm" followed by an equals sign (blanks allowed) inside a <c> start tag: attribute
    // values hold no '<', so the tag around a place starts at the '<' before it.
    const std::string_view text(text_);
    std::uint32_t largest = 0;
    for (std::size_t p = text.find("vm", sheet_data_content_); p != std::string_view::npos && p < sheet_data_end_tag_;
         p = text.find("vm", p + 2)) {
        std::size_t q = p + 2;
        while (q < text.size() && is_blank(text[q])) ++q;
        // The blank before the name makes sure an attribute name starts here and is not merely
        // ending in vm; p == 0 is tested first so that text[p - 1] exists.
        if (q >= text.size() || text[q] != '=' || p == 0 || !is_blank(text[p - 1])) continue;
        std::size_t pos = text.rfind('<', p);
        Tag t;
        std::string_view vm;
        if (pos == std::string_view::npos || !next_tag(text, pos, t) || t.end <= p || local_part(t.name) != "c" ||
            !find_attr(text, t, "vm", vm)) {
            continue;
        }
        std::uint32_t n = 0;
        for (const char c : vm) {
            // The limit is tested before multiplying: 400000000 * 10 + 9 is 4000000009, which
            // still fits in 32 bits. Anything larger, or a character that is no digit, yields the
            // largest possible number.
            if (c < '0' || c > '9' || n > 400000000u) {
                n = 0xFFFFFFFFu;  // not an index: points nowhere
                break;
            }
            n = n * 10 + static_cast<std::uint32_t>(c - '0');
        }
        largest = std::max(largest, n);
    }
    return largest;
}

// ---- the save -------------------------------------------------------------------------------------

std::vector<std::uint32_t> WorksheetImpl::rows_to_write() const {
    std::vector<std::uint32_t> rows;
    for (const auto& [row, height] : new_heights_) rows.push_back(row);
    for (const auto& [cell, c] : new_cells_) {
        // new_cells_ is ordered by row, so comparing with the last entry avoids most repeats. With
        // heights for rows 2 and 5 and cells in rows 2, 3 and 3 the list is 2, 5, 2, 3, and
        // sorting and unique make it 2, 3, 5.
        if (rows.empty() || rows.back() != cell.first) rows.push_back(cell.first);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

bool WorksheetImpl::has_new_cells(std::uint32_t row) const {
    // Columns count from 1, so column 0 sorts before every cell of the row and the search lands on
    // its first new cell, if there is one.
    const auto it = new_cells_.lower_bound({row, 0});
    return it != new_cells_.end() && it->first.first == row;
}

std::string WorksheetImpl::cell_markup(CellKey cell, const NewCell& c) const {
    std::string s = "<" + prefix_ + "c r=\"" + column_letters(cell.second) + std::to_string(cell.first) + "\"";
    // The attributes of the cell element that is there (its style), but those the new value sets.
    const auto rc = std::lower_bound(row_cells_.begin(), row_cells_.end(), cell.first,
                                     [](const RowCells& r, std::uint32_t x) { return r.row < x; });
    if (rc != row_cells_.end() && rc->row == cell.first) {
        const CellSlot* first = cells_.data() + rc->first;
        const CellSlot* last = first + rc->count;
        const CellSlot* slot = std::lower_bound(first, last, cell.second,
                                                [](const CellSlot& x, std::uint16_t col) { return x.col < col; });
        if (slot != last && slot->col == cell.second) {
            std::size_t pos = slot->offset;
            Tag t;
            next_tag(text_, pos, t);
            std::size_t ap = t.attrs;
            Attr a;
            while (next_attr(text_, t, ap, a)) {
                // The reference is written above, while the type and the metadata indices describe
                // the old value and would misread the new one. The rest, such as the style s, is
                // kept.
                if (a.name == "r" || a.name == "t" || a.name == "vm" || a.name == "cm") continue;
                s += " ";
                s.append(a.name);
                s += "=\"";
                // Copied as it stands in the sheet, already escaped; escaping it again would turn
                // an ampersand entity into literal text.
                s.append(a.value);
                s += "\"";
            }
        }
    }
    s += c.attributes + ">";
    for (const auto& [name, value] : c.children) {
        s += "<" + prefix_ + name + ">" + xml_escape(value, false) + "</" + prefix_ + name + ">";
    }
    return s + "</" + prefix_ + "c>";
}

// Expects a self-closing row tag and opens it to take the row's new cells, which the map gives in
// column order. A row without new cells gets its tag back unchanged.
std::string WorksheetImpl::with_new_cells(std::string empty_row_tag, std::uint32_t row) const {
    if (!has_new_cells(row) || empty_row_tag.size() < 2) return empty_row_tag;
    empty_row_tag.resize(empty_row_tag.size() - 2);  // "/>"
    empty_row_tag += ">";
    for (auto it = new_cells_.lower_bound({row, 0}); it != new_cells_.end() && it->first.first == row; ++it) {
        empty_row_tag += cell_markup(it->first, it->second);
    }
    return empty_row_tag + "</" + prefix_ + "row>";
}

// Covers rows that have content in the loaded text. Each new cell becomes one splice: an offset, a
// length to remove and the markup to put there. In a row holding B and D, a new D replaces the old
// one, a new C goes in before D, and a new E before the row's end tag.
void WorksheetImpl::cell_splices(std::vector<Splice>& splices) const {
    const std::string_view text(text_);
    for (auto it = new_cells_.begin(); it != new_cells_.end();) {
        const std::uint32_t row = it->first.first;
        const auto row_end = new_cells_.lower_bound({row + 1, 0});
        const RowTag* tag = row_tag(row);
        if (!tag || tag->empty) {  // written with the row's tag (with_new_cells)
            it = row_end;
            continue;
        }
        const auto rc = std::lower_bound(row_cells_.begin(), row_cells_.end(), row,
                                         [](const RowCells& r, std::uint32_t x) { return r.row < x; });
        const CellSlot* first = nullptr;
        const CellSlot* last = nullptr;
        if (rc != row_cells_.end() && rc->row == row) {
            first = cells_.data() + rc->first;
            last = first + rc->count;
        }
        std::size_t end_tag = std::string_view::npos;  // of the row, found when needed
        for (; it != row_end; ++it) {
            const std::uint16_t col = it->first.second;
            const CellSlot* next = first ? std::lower_bound(first, last, col,
                                                            [](const CellSlot& x, std::uint16_t c) { return x.col < c; })
                                         : nullptr;
            std::string markup = cell_markup(it->first, it->second);
            if (next && next != last && next->col == col) {  // an empty cell element is there: replaced
                splices.push_back(Splice{next->offset, element_end(text, next->offset) - next->offset, std::move(markup)});
                continue;
            }
            if (next && next != last) {
                // Cells must stand in column order within a row. Several new cells may share this
                // offset; their splices are added in ascending column order.
                splices.push_back(Splice{next->offset, 0, std::move(markup)});
                continue;
            }
            if (end_tag == std::string_view::npos) {
                std::size_t pos = tag->end;
                if (first) {
                    // The cell with the highest column need not be the last in the text, so the
                    // greatest offset is looked for.
                    for (const CellSlot* c = first; c != last; ++c) pos = std::max<std::size_t>(pos, c->offset);
                    // Jumps past the last cell instead of walking the whole row. If the only cell
                    // starts right after the row's tag, pos has not moved and the loop below skips
                    // that cell instead.
                    if (pos != tag->end) pos = element_end(text, pos);
                }
                Tag t;
                // Steps over whatever else the row holds after its cells, so that the end tag
                // found is the row's own and not that of a nested element.
                while (next_tag(text, pos, t) && t.kind != Tag::End) {
                    if (t.kind == Tag::Start) skip_element(text, pos);
                }
                end_tag = t.begin;
            }
            splices.push_back(Splice{end_tag, 0, std::move(markup)});
        }
    }
}

}  // namespace xlsx::detail
