// Worksheets: the index over the sheet's XML text — its top-level elements, its rows and cells
// (12 bytes a cell, large sheets scanned in parts on every core), shared formulas, <cols>.
// The rest of the worksheet is by concern: worksheet_values.cpp (cell values),
// worksheet_cell_pictures.cpp (cells showing in-cell pictures), worksheet_sizes.cpp (column widths,
// row heights), worksheet_geometry.cpp (sizes as shown, where a picture's box ends),
// worksheet_cells.cpp (cells written by the layer), worksheet_save.cpp (the text for the save).
#include <algorithm>
#include <exception>
#include <thread>

#include "xlsx/cellref.h"
#include "xlsx/cores.h"
#include "xlsx/error.h"
#include "xlsx/workbook_impl.h"
#include "xlsx/worksheet_text.h"
#include "xlsx/xml.h"

namespace xlsx {

const std::vector<Hyperlink>& Worksheet::hyperlinks() const {
    static const std::vector<Hyperlink> none;
    return none;
}

}  // namespace xlsx

namespace xlsx::detail {

// Turns the sheet's XML text into an index of byte offsets while the object is constructed, so
// cells can later be found without a parsed tree. index() walks the children of the root and hands
// <sheetData> to index_sheet_data and <cols> to read_cols; scan_rows does the row and cell work,
// possibly on several threads. The partial results are joined in document order, then cells, rows
// and column ranges are put in numeric order. The offsets all refer to text_, so they hold only
// while that string stays unchanged.
WorksheetImpl::WorksheetImpl(WorkbookImpl& wb, std::string title, std::string part_name, std::string text)
    : wb_(wb), title_(std::move(title)), part_name_(std::move(part_name)), text_(std::move(text)) {
    try {
        index();
    } catch (const Error& e) {
        // Adds the part name to the message but keeps the error's kind for callers that tell kinds
        // apart. Exceptions of other types, such as std::bad_alloc, pass through unchanged.
        throw Error("damaged workbook: worksheet " + part_name_ + ": " + e.what(), e.kind());
    }
}

void WorksheetImpl::index() {
    if (text_.size() >= 0xFFFFFFF0u) throw Error("the worksheet is larger than 4 GB");
    // One walk over the markup: the root's end tag is where the walk over its children ends. A
    // sheet the walk finds fault with is checked as a whole first, so that a document that is not
    // well-formed is reported as such, wherever its fault lies.
    try {
        index_elements();
    } catch (const Error&) {
        find_root(text_, part_name_);
        throw;
    }
}

void WorksheetImpl::index_elements() {
    root_ = find_root_start(text_, part_name_);
    if (local_part(root_.start.name) != "worksheet") {
        throw Error("the root element is <" + std::string(root_.start.name) + ">, not <worksheet>");
    }
    prefix_ = std::string(prefix_part(root_.start.name));
    if (!prefix_.empty()) prefix_ += ':';
    rel_bound_ = prefix_for_namespace(text_, root_.start, ns::rel, rel_prefix_) ||
                 prefix_for_namespace(text_, root_.start, ns::rel_strict, rel_prefix_);
    if (rel_bound_ && rel_prefix_.empty()) rel_bound_ = false;  // a default namespace can't name an attribute
    if (root_.start.kind == Tag::Empty) return;

    std::size_t pos = root_.start.end;
    Tag t;
    bool closed = false;
    while (next_tag(text_, pos, t)) {
        if (t.kind == Tag::Other) continue;
        if (t.kind == Tag::End) {
            root_.end_tag = t.begin;
            root_.after_end = t.end;
            closed = true;
            break;
        }
        TopElement e;
        e.local = std::string(local_part(t.name));
        e.begin = t.begin;
        if (e.local == "sheetData") {
            has_sheet_data_ = true;
            sheet_data_begin_ = t.begin;
            if (t.kind == Tag::Start) {
                index_sheet_data(pos, t);
                e.end = pos;
            } else {
                sheet_data_empty_ = true;
                sheet_data_content_ = sheet_data_end_tag_ = t.end;
                e.end = t.end;
            }
        } else {
            if (e.local == "AlternateContent" && t.kind == Tag::Start) {
                // Judge its place by the first element inside its first choice.
                std::size_t p2 = pos;
                Tag c;
                int seen = 0;
                while (next_tag(text_, p2, c) && seen < 2) {
                    if (c.kind == Tag::Start || c.kind == Tag::Empty) {
                        if (++seen == 2) e.local = std::string(local_part(c.name));
                    } else if (c.kind == Tag::End) {
                        break;
                    }
                }
            }
            e.end = t.kind == Tag::Start ? skip_element(text_, pos) : t.end;
            if (e.local == "sheetFormatPr") {
                std::string_view v;
                double d = 0;
                if (find_attr(text_, t, "defaultColWidth", v) && parse_double(v, d)) default_col_width_ = d;
                if (find_attr(text_, t, "defaultRowHeight", v) && parse_double(v, d)) default_row_height_ = d;
            } else if (e.local == "cols" && local_part(t.name) == "cols") {
                cols_elements_.emplace_back(e.begin, e.end);
                if (t.kind == Tag::Start) read_cols(t.end, e.end);
            } else if (e.local == "hyperlinks" && local_part(t.name) == "hyperlinks" && t.kind == Tag::Start) {
                hyperlinks_begin_ = t.end;
                hyperlinks_end_ = e.end;
            } else if (e.local == "drawing" && local_part(t.name) == "drawing") {
                std::size_t ap = t.attrs;
                Attr a;
                while (next_attr(text_, t, ap, a)) {
                    if (local_part(a.name) == "id" && !prefix_part(a.name).empty()) {
                        drawing_rid_ = decoded(a.value);
                    }
                }
                drawing_begin_ = e.begin;
                drawing_end_ = e.end;
            } else if (e.local == "legacyDrawing" && local_part(t.name) == "legacyDrawing") {
                std::size_t ap = t.attrs;
                Attr a;
                while (next_attr(text_, t, ap, a)) {
                    if (local_part(a.name) == "id" && !prefix_part(a.name).empty()) legacy_rid_ = decoded(a.value);
                }
            }
        }
        top_.push_back(std::move(e));
    }
    if (!closed) throw Error("<" + std::string(root_.start.name) + "> not closed");

    // Cells in (row, column) order; the last of duplicates wins.
    bool sorted = true;
    for (std::size_t i = 1; i < cells_.size() && sorted; ++i) {
        const auto& a = cells_[i - 1];
        const auto& b = cells_[i];
        if (b.row < a.row || (b.row == a.row && b.col <= a.col)) sorted = false;
    }
    if (!sorted) {
        std::stable_sort(cells_.begin(), cells_.end(), [](const CellSlot& a, const CellSlot& b) {
            return a.row != b.row ? a.row < b.row : a.col < b.col;
        });
        std::vector<CellSlot> unique;
        unique.reserve(cells_.size());
        for (const auto& c : cells_) {
            if (!unique.empty() && unique.back().row == c.row && unique.back().col == c.col) {
                unique.back() = c;
            } else {
                unique.push_back(c);
            }
        }
        cells_.swap(unique);
    }
    for (std::uint32_t i = 0; i < cells_.size(); ++i) {
        if (row_cells_.empty() || row_cells_.back().row != cells_[i].row) {
            row_cells_.push_back(RowCells{cells_[i].row, i, 0});
        }
        ++row_cells_.back().count;
    }
    if (!rows_sorted_) {
        row_order_.resize(rows_.size());
        for (std::uint32_t i = 0; i < rows_.size(); ++i) row_order_[i] = i;
        std::stable_sort(row_order_.begin(), row_order_.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return rows_[a].number < rows_[b].number; });
    }
    std::sort(cols_.begin(), cols_.end(), [](const ColRange& a, const ColRange& b) { return a.min < b.min; });
}

namespace {

// What a scan of <row> elements found.
struct RowScan {
    std::vector<RowTag> rows;
    std::vector<CellSlot> cells;
    // Keyed by the si attribute, as written; holds the cell and text of the first formula with
    // non-empty text for that key.
    std::unordered_map<std::string, SharedFormula> shared;
    // The number of the last row seen, from which a row without r is counted on. It starts at 0,
    // so an unnumbered first row becomes row 1.
    std::uint32_t cur_row = 0;
    bool rows_sorted = true;
    // Tells the join that this scan guessed its first row number, which is right only at the very
    // start of the sheet data.
    bool first_row_without_r = false;
};

constexpr std::size_t STOPPED_ELSEWHERE = static_cast<std::size_t>(-1);

// Scans the children of <sheetData> from pos. Returns the offset of </sheetData>, or `stop` when
// a tag starts exactly there, or STOPPED_ELSEWHERE when the scan steps over `stop` (so `stop` was
// not the start of a tag at this level).
std::size_t scan_rows(std::string_view text, std::size_t& pos, std::size_t stop, RowScan& st,
                      std::string_view prefix) {
    // The common cell content <v>...</v></c>, passed over without the general scanner.
    const std::string v_open = "<" + std::string(prefix) + "v>";
    const std::string v_c_close = "</" + std::string(prefix) + "v></" + std::string(prefix) + "c>";
    Tag t;
    while (next_tag(text, pos, t)) {
        // Tested only for tags at row level, since rows are consumed whole further down. Landing
        // exactly on stop shows that the next part began at a real row; a tag beyond it shows that
        // stop lay inside something else.
        if (t.begin >= stop) {
            if (t.begin == stop) {
                pos = t.begin;
                return stop;
            }
            return STOPPED_ELSEWHERE;
        }
        if (t.kind == Tag::Other) continue;
        // Every child's end tag is consumed along with the child, so an end tag met here closes
        // <sheetData> itself.
        if (t.kind == Tag::End) return t.begin;  // </sheetData>
        if (local_part(t.name) != "row") {
            if (t.kind == Tag::Start) skip_element(text, pos);
            continue;
        }
        RowTag rt;
        rt.begin = static_cast<std::uint32_t>(t.begin);
        rt.end = static_cast<std::uint32_t>(t.end);
        rt.empty = t.kind == Tag::Empty;
        {
            std::size_t ap = t.attrs;
            Attr a;
            while (next_attr(text, t, ap, a)) {
                if (a.name == "r") {
                    std::uint32_t r = 0;
                    if (!parse_uint(trim(a.value), r) || r < 1 || r > static_cast<std::uint32_t>(MAX_ROW)) {
                        throw Error("bad row number '" + std::string(a.value) + "' at offset " +
                                    std::to_string(t.begin));
                    }
                    rt.has_r = true;
                    st.cur_row = r;
                } else if (a.name == "ht") {
                    rt.has_ht = parse_double(a.value, rt.ht);
                }
            }
            if (!rt.has_r) {
                // Must be tested before the row is pushed below, while an empty list still means
                // that this is the first row.
                if (st.rows.empty()) st.first_row_without_r = true;
                ++st.cur_row;
                if (st.cur_row > static_cast<std::uint32_t>(MAX_ROW)) throw Error("more than 1048576 rows");
            }
        }
        rt.number = st.cur_row;
        // Repeated numbers count as unsorted too, so rows_sorted means strictly rising.
        if (!st.rows.empty() && st.rows.back().number >= st.cur_row) st.rows_sorted = false;
        st.rows.push_back(rt);
        // An empty-element row has no end tag; entering the cell loop would read the following
        // rows as its content.
        if (rt.empty) continue;

        std::uint32_t cur_col = 0;
        for (;;) {
            if (!next_tag(text, pos, t)) throw Error("<row> not closed");
            if (t.kind == Tag::End) break;  // </row>
            if (t.kind == Tag::Other) continue;
            if (local_part(t.name) != "c") {
                if (t.kind == Tag::Start) skip_element(text, pos);
                continue;
            }
            CellSlot slot;
            slot.offset = static_cast<std::uint32_t>(t.begin);
            std::string_view ref;
            if (find_attr(text, t, "r", ref)) {
                int c = 0, r = 0;
                if (!parse_cell_reference(trim(ref), c, r)) {
                    throw Error("bad cell reference '" + std::string(ref) + "' at offset " + std::to_string(t.begin));
                }
                // The cell's own reference decides its row, even where it differs from the number
                // of the enclosing <row>.
                slot.row = static_cast<std::uint32_t>(r);
                slot.col = static_cast<std::uint16_t>(c);
            } else {
                // A cell without a reference takes the column after the previous cell's: after C2
                // comes column 4, and the first in a row gets column 1. The check runs before the
                // addition, so the result never exceeds 16384.
                if (cur_col >= static_cast<std::uint32_t>(MAX_COLUMN)) throw Error("more than 16384 columns");
                slot.row = st.cur_row;
                slot.col = static_cast<std::uint16_t>(cur_col + 1);
            }
            cur_col = slot.col;
            st.cells.push_back(slot);
            if (t.kind == Tag::Empty) continue;
            // For <v>12</v></c>, the next '<' after the opening tag must begin exactly "</v></c>";
            // pos then jumps behind the cell. Anything else, such as a formula before the value,
            // leaves pos untouched for the general loop below.
            if (text.compare(pos, v_open.size(), v_open) == 0) {
                const std::size_t lt = text.find('<', pos + v_open.size());
                if (lt != std::string_view::npos && text.compare(lt, v_c_close.size(), v_c_close) == 0) {
                    pos = lt + v_c_close.size();
                    continue;
                }
            }
            // Children of <c>: note shared formulas' master cells.
            for (;;) {
                if (!next_tag(text, pos, t)) throw Error("<c> not closed");
                if (t.kind == Tag::End) break;  // </c>
                // Empty children have nothing to skip, and a formula such as <f t="shared"
                // si="0"/> carries no text to record.
                if (t.kind != Tag::Start) continue;
                if (local_part(t.name) == "f") {
                    std::string_view ft, si;
                    if (find_attr(text, t, "t", ft) && ft == "shared" && find_attr(text, t, "si", si)) {
                        std::string ftext = element_text(text, pos);
                        std::string key(si);
                        // Cells that merely use a shared formula may have an <f> without text;
                        // they must not claim the key. Among formulas with text, the first one
                        // wins.
                        if (!ftext.empty() && !st.shared.count(key)) {
                            st.shared.emplace(std::move(key), SharedFormula{slot.row, slot.col, std::move(ftext)});
                        }
                        // element_text has already moved pos past </f>, so skip_element must not
                        // run as well.
                        continue;
                    }
                }
                skip_element(text, pos);
            }
        }
    }
    throw Error("<sheetData> not closed");
}

// A place near `at` where a <row> start tag of this prefix begins, or npos.
std::size_t row_start_near(std::string_view text, std::size_t at, std::size_t limit, std::string_view prefix) {
    const std::string needle = "<" + std::string(prefix) + "row";
    for (std::size_t p = text.find(needle, at); p != std::string_view::npos && p < limit;
         p = text.find(needle, p + 1)) {
        // Looks at the character after the name so that <rowBreaks> is not taken for a row. At the
        // end of the text the '\0' matches nothing.
        const char c = p + needle.size() < text.size() ? text[p + needle.size()] : '\0';
        if (c == ' ' || c == '>' || c == '/' || c == '\t' || c == '\n' || c == '\r') return p;
    }
    return std::string_view::npos;
}

}  // namespace

void WorksheetImpl::index_sheet_data(std::size_t& pos, const Tag& start) {
    sheet_data_content_ = start.end;
    const std::string_view text(text_);
    // Large sheets are scanned in parts on every core: each part starts at a <row> tag found by
    // searching the text; a part counts only when the scan of the part before it lands exactly on
    // that tag (so a "<row" inside a comment or CDATA section cannot mislead it) and when its first
    // row states its number. Otherwise the scan simply goes on where the previous part stopped.
    const std::size_t region = text.size() - pos;
    const unsigned hw = usable_cores();
    const unsigned parts = region >= (std::size_t(8) << 20) ? std::min(hw, 8u) : 1u;
    std::vector<std::size_t> starts{pos};
    for (unsigned k = 1; k < parts; ++k) {
        const std::size_t guess = pos + region * k / parts;
        const std::size_t at = row_start_near(text, guess, pos + region * (k + 1) / parts, prefix_);
        if (at != std::string_view::npos && at > starts.back()) starts.push_back(at);
    }
    std::vector<RowScan> scans(starts.size());
    std::vector<std::size_t> ends(starts.size()), positions(starts.size());
    std::vector<std::exception_ptr> errors(starts.size());
    auto run = [&](std::size_t k) {
        try {
            std::size_t p = starts[k];
            const std::size_t stop = k + 1 < starts.size() ? starts[k + 1] : text.size() + 1;
            // The first part has room for the cells of the whole sheet (pages are taken only as
            // they are written), so that the other parts are joined onto it where it stands.
            scans[k].cells.reserve((k == 0 || stop == text.size() + 1 ? text.size() - p : stop - p) / 30);
            ends[k] = scan_rows(text, p, stop, scans[k], prefix_);
            positions[k] = p;
        } catch (...) {
            errors[k] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t k = 1; k < starts.size(); ++k) threads.emplace_back(run, k);
    run(0);
    for (auto& t : threads) t.join();

    // Join the parts in order. A part whose start the previous part did not land on, or that
    // failed or began with a row without a number, is scanned again in sequence.
    if (errors[0]) std::rethrow_exception(errors[0]);
    RowScan all;
    std::size_t end = ends[0];
    if (end == STOPPED_ELSEWHERE) {
        std::size_t p = starts[0];
        end = scan_rows(text, p, text.size() + 1, all, prefix_);
    } else {
        all = std::move(scans[0]);
        if (starts.size() > 1) {
            std::size_t total = 0;
            for (const auto& sc : scans) total += sc.cells.size();
            if (all.cells.capacity() < total) {
                std::vector<CellSlot> joined;
                joined.reserve(total);
                joined.insert(joined.end(), all.cells.begin(), all.cells.end());
                all.cells.swap(joined);
            }
        }
        for (std::size_t k = 1; k < starts.size() && end == starts[k]; ++k) {
            RowScan& part = scans[k];
            if (errors[k] || part.first_row_without_r || ends[k] == STOPPED_ELSEWHERE) {
                std::size_t p = starts[k];
                end = scan_rows(text, p, text.size() + 1, all, prefix_);
                break;
            }
            if (!part.rows.empty() && !all.rows.empty() && part.rows.front().number <= all.rows.back().number) {
                all.rows_sorted = false;
            }
            all.rows_sorted = all.rows_sorted && part.rows_sorted;
            all.rows.insert(all.rows.end(), part.rows.begin(), part.rows.end());
            all.cells.insert(all.cells.end(), part.cells.begin(), part.cells.end());
            for (auto& [key, f] : part.shared) all.shared.emplace(key, std::move(f));
            all.cur_row = part.cur_row;
            end = ends[k];
            part = RowScan();
        }
    }
    rows_ = std::move(all.rows);
    cells_ = std::move(all.cells);
    shared_ = std::move(all.shared);
    rows_sorted_ = all.rows_sorted;
    sheet_data_end_tag_ = end;
    pos = end;
    Tag t;
    next_tag(text, pos, t);  // </sheetData>
}

void WorksheetImpl::read_cols(std::size_t begin, std::size_t end) {
    std::size_t pos = begin;
    Tag t;
    while (next_tag(text_, pos, t) && t.begin < end) {
        if ((t.kind != Tag::Start && t.kind != Tag::Empty) || local_part(t.name) != "col") continue;
        ColRange c;
        std::size_t ap = t.attrs;
        Attr a;
        while (next_attr(text_, t, ap, a)) {
            // Keeps every attribute in its written order and raw form, including those not
            // interpreted here.
            c.attrs.emplace_back(std::string(a.name), std::string(a.value));
            std::uint32_t v = 0;
            if (a.name == "min" && parse_uint(trim(a.value), v)) c.min = static_cast<int>(v);
            if (a.name == "max" && parse_uint(trim(a.value), v)) c.max = static_cast<int>(v);
        }
        // A missing or unreadable min or max stays 0 and drops the range here, as does a reversed
        // one such as min 3, max 2.
        if (c.min >= 1 && c.max >= c.min) cols_.push_back(std::move(c));
        if (t.kind == Tag::Start) skip_element(text_, pos);
    }
}

}  // namespace xlsx::detail
