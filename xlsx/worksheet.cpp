// Worksheets: the index over the sheet's XML text, cell values, column widths and row heights,
// and the sheet's text for the save with the few changed places spliced in.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <set>
#include <thread>

#include "xlsx/cellref.h"
#include "xlsx/error.h"
#include "xlsx/formula.h"
#include "xlsx/memory.h"
#include "xlsx/shared_strings.h"
#include "xlsx/workbook_impl.h"
#include "xlsx/xml.h"

namespace xlsx::detail {

namespace {

// Children of CT_Worksheet in schema order.
constexpr std::string_view WORKSHEET_ORDER[] = {
    "sheetPr",          "dimension",       "sheetViews",        "sheetFormatPr",  "cols",
    "sheetData",        "sheetCalcPr",     "sheetProtection",   "protectedRanges", "scenarios",
    "autoFilter",       "sortState",       "dataConsolidate",   "customSheetViews", "mergeCells",
    "phoneticPr",       "conditionalFormatting", "dataValidations", "hyperlinks",  "printOptions",
    "pageMargins",      "pageSetup",       "headerFooter",      "rowBreaks",      "colBreaks",
    "customProperties", "cellWatches",     "ignoredErrors",     "smartTags",      "drawing",
    "legacyDrawing",    "legacyDrawingHF", "drawingHF",         "picture",        "oleObjects",
    "controls",         "webPublishItems", "tableParts",        "extLst"};

int schema_index(std::string_view local) {
    for (std::size_t i = 0; i < std::size(WORKSHEET_ORDER); ++i) {
        if (WORKSHEET_ORDER[i] == local) return static_cast<int>(i);
    }
    return -1;
}

bool parse_double(std::string_view s, double& out) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool parse_uint(std::string_view s, std::uint32_t& out) {
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::strchr(" \t\r\n", s.front())) s.remove_prefix(1);
    while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.remove_suffix(1);
    return s;
}

// A number as stored: whole (digits only) keeps its exact digits.
bool number_value(std::string_view raw, CellValue& v) {
    const std::string_view s = trim(raw);
    if (s.empty()) return false;
    std::size_t i = 0;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    bool digits_only = i < s.size();
    for (std::size_t k = i; k < s.size(); ++k) {
        if (s[k] < '0' || s[k] > '9') {
            digits_only = false;
            break;
        }
    }
    double d = 0;
    if (digits_only) {
        std::size_t k = i;
        while (k + 1 < s.size() && s[k] == '0') ++k;
        std::string digits(s.substr(k));
        if (digits == "0") negative = false;
        v.kind = CellValue::Kind::Number;
        v.whole = true;
        v.text = negative ? "-" + digits : digits;
        parse_double(v.text, d);
        v.number = d;
        return true;
    }
    if (!parse_double(s, d)) return false;
    v.kind = CellValue::Kind::Number;
    v.whole = false;
    v.number = d;
    return true;
}

// ISO 8601 date, date-time or time of t="d" cells.
bool iso_date_value(std::string_view s, CellValue& v) {
    s = trim(s);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    double sec = 0;
    auto num = [&](std::size_t at, std::size_t len, int& out) {
        if (at + len > s.size()) return false;
        out = 0;
        for (std::size_t k = at; k < at + len; ++k) {
            if (s[k] < '0' || s[k] > '9') return false;
            out = out * 10 + (s[k] - '0');
        }
        return true;
    };
    bool has_date = false, has_time = false;
    std::size_t p = 0;
    if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
        if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d)) return false;
        has_date = true;
        p = 10;
        if (p < s.size() && (s[p] == 'T' || s[p] == ' ')) ++p;
    }
    if (p + 5 <= s.size() && s[p + 2] == ':') {
        if (!num(p, 2, h) || !num(p + 3, 2, mi)) return false;
        has_time = true;
        p += 5;
        if (p < s.size() && s[p] == ':') {
            std::size_t e = p + 1;
            while (e < s.size() && ((s[e] >= '0' && s[e] <= '9') || s[e] == '.')) ++e;
            if (!parse_double(s.substr(p + 1, e - p - 1), sec)) return false;
            p = e;
        }
    }
    if (!has_date && !has_time) return false;
    // Time-zone designators are ignored (as the cell shows local wall time).
    const long total = std::lround(h * 3600 + mi * 60 + sec);
    char buf[40];
    if (has_date && (!has_time || total == 0)) {
        v.kind = CellValue::Kind::Date;
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
    } else if (has_date) {
        v.kind = CellValue::Kind::DateTime;
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02ld:%02ld:%02ld", y, mo, d, total / 3600 % 24,
                      total / 60 % 60, total % 60);
    } else {
        v.kind = CellValue::Kind::Time;
        std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", total / 3600 % 24, total / 60 % 60, total % 60);
    }
    v.text = buf;
    return true;
}

void set_attr(std::vector<std::pair<std::string, std::string>>& attrs, std::string_view name, std::string value) {
    for (auto& a : attrs) {
        if (a.first == name) {
            a.second = std::move(value);
            return;
        }
    }
    attrs.emplace_back(std::string(name), std::move(value));
}

std::string number_text(double d) {
    // Shortest round-trip form; whole numbers without ".0" (as Excel writes them).
    std::string s = format_double(d);
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s;
}

}  // namespace

std::optional<double> ColRange::width() const {
    for (const auto& a : attrs) {
        if (a.first == "width") {
            double d = 0;
            if (parse_double(a.second, d)) return d;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

WorksheetImpl::WorksheetImpl(WorkbookImpl& wb, std::string title, std::string part_name, std::string text)
    : wb_(wb), title_(std::move(title)), part_name_(std::move(part_name)), text_(std::move(text)) {
    try {
        index();
    } catch (const Error& e) {
        throw Error("damaged workbook: worksheet " + part_name_ + ": " + e.what(), e.kind());
    }
}

void WorksheetImpl::index() {
    if (text_.size() >= 0xFFFFFFF0u) throw Error("the worksheet is larger than 4 GB");
    root_ = find_root(text_, part_name_);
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
    while (next_tag(text_, pos, t)) {
        if (t.begin >= root_.end_tag) break;
        if (t.kind == Tag::Other) continue;
        if (t.kind == Tag::End) break;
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
            }
        }
        top_.push_back(std::move(e));
    }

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
    std::unordered_map<std::string, SharedFormula> shared;
    std::uint32_t cur_row = 0;
    bool rows_sorted = true;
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
        if (t.begin >= stop) {
            if (t.begin == stop) {
                pos = t.begin;
                return stop;
            }
            return STOPPED_ELSEWHERE;
        }
        if (t.kind == Tag::Other) continue;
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
                if (st.rows.empty()) st.first_row_without_r = true;
                ++st.cur_row;
                if (st.cur_row > static_cast<std::uint32_t>(MAX_ROW)) throw Error("more than 1048576 rows");
            }
        }
        rt.number = st.cur_row;
        if (!st.rows.empty() && st.rows.back().number >= st.cur_row) st.rows_sorted = false;
        st.rows.push_back(rt);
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
                slot.row = static_cast<std::uint32_t>(r);
                slot.col = static_cast<std::uint16_t>(c);
            } else {
                if (cur_col >= static_cast<std::uint32_t>(MAX_COLUMN)) throw Error("more than 16384 columns");
                slot.row = st.cur_row;
                slot.col = static_cast<std::uint16_t>(cur_col + 1);
            }
            cur_col = slot.col;
            st.cells.push_back(slot);
            if (t.kind == Tag::Empty) continue;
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
                if (t.kind != Tag::Start) continue;
                if (local_part(t.name) == "f") {
                    std::string_view ft, si;
                    if (find_attr(text, t, "t", ft) && ft == "shared" && find_attr(text, t, "si", si)) {
                        std::string ftext = element_text(text, pos);
                        std::string key(si);
                        if (!ftext.empty() && !st.shared.count(key)) {
                            st.shared.emplace(std::move(key), SharedFormula{slot.row, slot.col, std::move(ftext)});
                        }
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
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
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
            reserve_large(scans[k].cells, (stop == text.size() + 1 ? text.size() - p : stop - p) / 30);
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
                reserve_large(joined, total);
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
            c.attrs.emplace_back(std::string(a.name), std::string(a.value));
            std::uint32_t v = 0;
            if (a.name == "min" && parse_uint(trim(a.value), v)) c.min = static_cast<int>(v);
            if (a.name == "max" && parse_uint(trim(a.value), v)) c.max = static_cast<int>(v);
        }
        if (c.min >= 1 && c.max >= c.min) cols_.push_back(std::move(c));
        if (t.kind == Tag::Start) skip_element(text_, pos);
    }
}

int WorksheetImpl::max_row() const { return row_cells_.empty() ? 1 : static_cast<int>(row_cells_.back().row); }

CellValue WorksheetImpl::cell(int row, int column) const {
    CellValue v;
    if (row < 1 || column < 1 || column > MAX_COLUMN) return v;
    const auto r = static_cast<std::uint32_t>(row);
    const auto it = std::lower_bound(row_cells_.begin(), row_cells_.end(), r,
                                     [](const RowCells& rc, std::uint32_t x) { return rc.row < x; });
    if (it == row_cells_.end() || it->row != r) return v;
    const CellSlot* first = cells_.data() + it->first;
    const CellSlot* last = first + it->count;
    const auto col = static_cast<std::uint16_t>(column);
    const CellSlot* c =
        std::lower_bound(first, last, col, [](const CellSlot& s, std::uint16_t x) { return s.col < x; });
    if (c == last || c->col != col) return v;

    const std::string_view text(text_);
    std::size_t pos = c->offset;
    Tag t;
    next_tag(text, pos, t);
    std::string_view type = "n";
    std::string_view style;
    find_attr(text, t, "t", type);
    find_attr(text, t, "s", style);
    if (t.kind == Tag::Empty) return v;

    bool has_v = false, has_f = false, has_is = false;
    std::string vtext, ftext, istext;
    std::string_view ftype, fsi;
    for (;;) {
        if (!next_tag(text, pos, t) || t.kind == Tag::End) break;
        if (t.kind == Tag::Other) continue;
        const std::string_view local = local_part(t.name);
        if (local == "f") {
            has_f = true;
            find_attr(text, t, "t", ftype);
            find_attr(text, t, "si", fsi);
            if (t.kind == Tag::Start) ftext = element_text(text, pos);
        } else if (t.kind == Tag::Empty) {
            continue;
        } else if (local == "v") {
            has_v = true;
            vtext = element_text(text, pos);
        } else if (local == "is") {
            has_is = true;
            istext = string_item_text(text, pos);
        } else {
            skip_element(text, pos);
        }
    }

    if (has_f) {
        v.kind = CellValue::Kind::Formula;
        if (ftype == "shared" && ftext.empty()) {
            const auto m = shared_.find(std::string(fsi));
            if (m != shared_.end()) {
                v.text = "=" + shift_formula(m->second.text, static_cast<int>(c->row) - static_cast<int>(m->second.row),
                                             static_cast<int>(c->col) - static_cast<int>(m->second.col));
                return v;
            }
        }
        v.text = "=" + ftext;
        return v;
    }
    if (type == "inlineStr") {
        if (has_is) {
            v.kind = CellValue::Kind::Text;
            v.text = std::move(istext);
        }
        return v;
    }
    if (!has_v || vtext.empty()) return v;
    if (type == "n") {
        if (!number_value(vtext, v)) {
            v.kind = CellValue::Kind::Text;
            v.text = vtext;
            return v;
        }
        std::uint32_t xf = 0;
        if (!style.empty() && parse_uint(trim(style), xf)) {
            const DateStyle ds = wb_.styles().date_style(xf);
            if (ds == DateStyle::Date) {
                CellValue d;
                if (serial_to_date_text(v.number, wb_.date1904(), d.kind, d.text)) {
                    d.number = v.number;
                    return d;
                }
            } else if (ds == DateStyle::Elapsed && std::isfinite(v.number) && std::fabs(v.number) < 1e9) {
                const long long secs = std::llround(v.number * 86400.0);
                const long long a = secs < 0 ? -secs : secs;
                char buf[48];
                std::snprintf(buf, sizeof buf, "%s%02lld:%02lld:%02lld", secs < 0 ? "-" : "", a / 3600, a / 60 % 60,
                              a % 60);
                CellValue d;
                d.kind = CellValue::Kind::Time;
                d.number = v.number;
                d.text = buf;
                return d;
            }
        }
        return v;
    }
    if (type == "s") {
        std::uint32_t idx = 0;
        const auto& sst = wb_.shared_strings();
        if (parse_uint(trim(vtext), idx) && idx < sst.size()) {
            v.kind = CellValue::Kind::Text;
            v.text = std::string(sst[idx]);
        }
        return v;
    }
    if (type == "b") {
        const std::string_view b = trim(vtext);
        v.kind = CellValue::Kind::Boolean;
        v.boolean = !(b == "0" || b == "false" || b == "FALSE");
        return v;
    }
    if (type == "e") {
        v.kind = CellValue::Kind::Error;
        v.text = vtext;
        return v;
    }
    if (type == "d") {
        if (!iso_date_value(vtext, v)) {
            v.kind = CellValue::Kind::Text;
            v.text = vtext;
        }
        return v;
    }
    // "str" (a formula's text result) and anything unknown: the text.
    v.kind = CellValue::Kind::Text;
    v.text = decode_ooxml_escapes(vtext);
    return v;
}

// ---- in-cell pictures ------------------------------------------------------------------------

std::vector<std::pair<std::pair<std::uint32_t, std::uint16_t>, const CellImage*>> WorksheetImpl::cell_pictures(
    const CellImages& images) const {
    std::vector<std::pair<std::pair<std::uint32_t, std::uint16_t>, const CellImage*>> out;
    if (cells_.empty() || (!images.has_rich_values() && !images.has_wps())) return out;
    // Cells by their place in the text (in document order they usually are already).
    std::vector<std::uint32_t> order(cells_.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    if (!std::is_sorted(order.begin(), order.end(),
                        [&](std::uint32_t a, std::uint32_t b) { return cells_[a].offset < cells_[b].offset; })) {
        std::sort(order.begin(), order.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return cells_[a].offset < cells_[b].offset; });
    }
    auto cell_at = [&](std::size_t offset) -> const CellSlot* {
        const auto it = std::upper_bound(order.begin(), order.end(), offset,
                                         [&](std::size_t x, std::uint32_t i) { return x < cells_[i].offset; });
        return it == order.begin() ? nullptr : &cells_[*(it - 1)];
    };
    const std::string_view text(text_);
    std::set<std::pair<std::uint32_t, std::uint16_t>> seen;
    auto add = [&](const CellSlot* c, const CellImage* img) {
        if (c && img && seen.insert({c->row, c->col}).second) out.push_back({{c->row, c->col}, img});
    };
    if (images.has_rich_values()) {
        // Places where a vm attribute may be: "vm", then blanks (XML allows them around the equals
        // sign), then "=". The start tag of the cell there is then read properly.
        const auto next_vm = [&](std::size_t from) {
            for (std::size_t p = text.find("vm", from); p != std::string_view::npos; p = text.find("vm", p + 2)) {
                std::size_t q = p + 2;
                while (q < text.size() && (text[q] == ' ' || text[q] == '\t' || text[q] == '\r' || text[q] == '\n')) ++q;
                if (q < text.size() && text[q] == '=') return p;
            }
            return std::string_view::npos;
        };
        for (std::size_t p = next_vm(0); p != std::string_view::npos; p = next_vm(p + 2)) {
            const CellSlot* c = cell_at(p);
            if (!c) continue;
            std::size_t pos = c->offset;
            Tag t;
            if (!next_tag(text, pos, t) || p >= t.end) continue;  // not inside the cell's start tag
            std::string_view vm;
            std::uint32_t index = 0;
            if (find_attr(text, t, "vm", vm) && parse_uint(trim(vm), index)) add(c, images.by_vm(index));
        }
    }
    if (images.has_wps()) {
        for (std::size_t p = text.find("DISPIMG("); p != std::string_view::npos; p = text.find("DISPIMG(", p + 8)) {
            const CellSlot* c = cell_at(p);
            if (!c || seen.count({c->row, c->col})) continue;
            const CellValue v = cell(static_cast<int>(c->row), c->col);
            if (v.kind != CellValue::Kind::Formula && v.kind != CellValue::Kind::Text) continue;
            const std::string id = dispimg_id(v.text);
            if (!id.empty()) add(c, images.by_id(id));
        }
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// ---- columns and rows ------------------------------------------------------------------------

std::optional<double> WorksheetImpl::column_width(std::string_view letters) const {
    const int col = column_number(letters);
    auto it = std::upper_bound(cols_.begin(), cols_.end(), col,
                               [](int c, const ColRange& r) { return c < r.min; });
    // Ranges should not overlap; look back over every range starting at or before the column.
    while (it != cols_.begin()) {
        --it;
        if (it->min <= col && col <= it->max) return it->width();
    }
    return std::nullopt;
}

void WorksheetImpl::set_column_width(std::string_view letters, double width) {
    const int col = column_number(letters);
    if (!std::isfinite(width) || width < 0 || width > 255) {
        throw Error("column width out of range (0..255): " + format_double(width));
    }
    const std::string w = number_text(width);
    for (std::size_t k = cols_.size(); k-- > 0;) {
        ColRange& r = cols_[k];
        if (r.min > col || col > r.max) continue;
        if (r.min == r.max) {
            set_attr(r.attrs, "width", w);
            set_attr(r.attrs, "customWidth", "1");
        } else {
            std::vector<ColRange> parts;
            if (r.min < col) {
                ColRange left = r;
                left.max = col - 1;
                set_attr(left.attrs, "max", std::to_string(left.max));
                parts.push_back(std::move(left));
            }
            ColRange mid = r;
            mid.min = mid.max = col;
            set_attr(mid.attrs, "min", std::to_string(col));
            set_attr(mid.attrs, "max", std::to_string(col));
            set_attr(mid.attrs, "width", w);
            set_attr(mid.attrs, "customWidth", "1");
            parts.push_back(std::move(mid));
            if (col < r.max) {
                ColRange right = r;
                right.min = col + 1;
                set_attr(right.attrs, "min", std::to_string(right.min));
                parts.push_back(std::move(right));
            }
            cols_.erase(cols_.begin() + static_cast<std::ptrdiff_t>(k));
            cols_.insert(cols_.begin() + static_cast<std::ptrdiff_t>(k), parts.begin(), parts.end());
        }
        cols_changed_ = true;
        return;
    }
    ColRange c;
    c.min = c.max = col;
    c.attrs = {{"min", std::to_string(col)}, {"max", std::to_string(col)}, {"width", w}, {"customWidth", "1"}};
    const auto at = std::upper_bound(cols_.begin(), cols_.end(), col,
                                     [](int x, const ColRange& r) { return x < r.min; });
    cols_.insert(at, std::move(c));
    cols_changed_ = true;
}

const RowTag* WorksheetImpl::row_tag(std::uint32_t row) const {
    if (rows_sorted_) {
        const auto it = std::lower_bound(rows_.begin(), rows_.end(), row,
                                         [](const RowTag& t, std::uint32_t x) { return t.number < x; });
        return it != rows_.end() && it->number == row ? &*it : nullptr;
    }
    const auto it = std::lower_bound(row_order_.begin(), row_order_.end(), row,
                                     [&](std::uint32_t i, std::uint32_t x) { return rows_[i].number < x; });
    return it != row_order_.end() && rows_[*it].number == row ? &rows_[*it] : nullptr;
}

std::optional<double> WorksheetImpl::row_height(int row) const {
    if (row < 1 || row > MAX_ROW) return std::nullopt;
    if (auto it = new_heights_.find(static_cast<std::uint32_t>(row)); it != new_heights_.end()) return it->second;
    const RowTag* t = row_tag(static_cast<std::uint32_t>(row));
    if (t && t->has_ht) return t->ht;
    return std::nullopt;
}

void WorksheetImpl::set_row_height(int row, double height) {
    if (row < 1 || row > MAX_ROW) throw Error("row number out of range (1..1048576): " + std::to_string(row));
    if (!std::isfinite(height) || height < 0 || height > 409.5) {
        throw Error("row height out of range (0..409.5): " + format_double(height));
    }
    new_heights_[static_cast<std::uint32_t>(row)] = height;
}

// ---- save --------------------------------------------------------------------------------

std::size_t WorksheetImpl::schema_insert_point(std::string_view element) const {
    const int idx = schema_index(element);
    for (const TopElement& e : top_) {
        const int k = schema_index(e.local);
        if (k > idx) return e.begin;
    }
    return root_.end_tag;
}

std::string WorksheetImpl::cols_markup() const {
    std::string s = "<" + prefix_ + "cols>";
    for (const ColRange& c : cols_) {
        s += "<" + prefix_ + "col";
        for (const auto& a : c.attrs) s += " " + a.first + "=\"" + a.second + "\"";
        s += "/>";
    }
    s += "</" + prefix_ + "cols>";
    return s;
}

std::string WorksheetImpl::row_start_tag(const RowTag& tag, double height) const {
    // Rebuilds a <row> start tag: attributes kept in their order, ht and customHeight set, and an
    // r added where the row had none (when `height` is NaN only r is added).
    const std::string_view text(text_);
    std::size_t pos = tag.begin;
    Tag t;
    next_tag(text, pos, t);
    const bool set_height = !std::isnan(height);
    std::string s = "<" + std::string(t.name);
    if (!tag.has_r) s += " r=\"" + std::to_string(tag.number) + "\"";
    bool had_ht = false, had_custom = false;
    std::size_t ap = t.attrs;
    Attr a;
    while (next_attr(text, t, ap, a)) {
        std::string value(a.value);
        if (set_height && a.name == "ht") {
            value = number_text(height);
            had_ht = true;
        } else if (set_height && a.name == "customHeight") {
            value = "1";
            had_custom = true;
        }
        s += " ";
        s.append(a.name);
        s += "=\"" + value + "\"";
    }
    if (set_height && !had_ht) s += " ht=\"" + number_text(height) + "\"";
    if (set_height && !had_custom) s += " customHeight=\"1\"";
    s += tag.empty ? "/>" : ">";
    return s;
}

void WorksheetImpl::save_pieces(std::vector<std::string_view>& pieces, std::deque<std::string>& storage) const {
    std::vector<Splice> splices;
    // <cols>
    if (cols_changed_) {
        if (!cols_elements_.empty()) {
            splices.push_back(Splice{cols_elements_[0].first, cols_elements_[0].second - cols_elements_[0].first,
                                     cols_markup()});
            for (std::size_t i = 1; i < cols_elements_.size(); ++i) {
                splices.push_back(
                    Splice{cols_elements_[i].first, cols_elements_[i].second - cols_elements_[i].first, {}});
            }
        } else {
            splices.push_back(Splice{schema_insert_point("cols"), 0, cols_markup()});
        }
    }
    // Rows: changed start tags, new rows in order (with the new cells of rows written whole).
    if (!new_heights_.empty() || !new_cells_.empty()) {
        std::string new_rows_at_end;
        std::size_t first_insert = std::string::npos;
        std::map<std::size_t, std::string> inserts;  // offset -> new rows
        for (const std::uint32_t row : rows_to_write()) {
            if (row_tag(row)) continue;
            const auto h = new_heights_.find(row);
            const std::string markup = with_new_cells(
                "<" + prefix_ + "row r=\"" + std::to_string(row) + "\"" +
                    (h != new_heights_.end() ? " ht=\"" + number_text(h->second) + "\" customHeight=\"1\"" : "") + "/>",
                row);
            std::size_t at = std::string::npos;
            if (rows_sorted_) {
                const auto it = std::upper_bound(rows_.begin(), rows_.end(), row,
                                                 [](std::uint32_t x, const RowTag& t) { return x < t.number; });
                if (it != rows_.end()) at = it->begin;
            }
            if (at == std::string::npos) {
                new_rows_at_end += markup;
                if (has_sheet_data_) first_insert = std::min(first_insert, sheet_data_end_tag_);
            } else {
                inserts[at] += markup;
                first_insert = std::min(first_insert, at);
            }
        }
        for (auto& [at, markup] : inserts) splices.push_back(Splice{at, 0, std::move(markup)});
        for (const RowTag& t : rows_) {
            const auto it = new_heights_.find(t.number);
            const bool needs_r = !t.has_r && first_insert != std::string::npos && t.begin >= first_insert;
            const bool cells = t.empty && row_tag(t.number) == &t && has_new_cells(t.number);
            if (it == new_heights_.end() && !needs_r && !cells) continue;
            if (it != new_heights_.end() && row_tag(t.number) != &t) {
                if (!needs_r) continue;  // a duplicate row element: only the first gets the height
            }
            const double h = (it != new_heights_.end() && row_tag(t.number) == &t) ? it->second : std::nan("");
            std::string tag = row_start_tag(t, h);
            if (cells) tag = with_new_cells(std::move(tag), t.number);
            splices.push_back(Splice{t.begin, t.end - t.begin, std::move(tag)});
        }
        if (!new_rows_at_end.empty()) {
            if (!has_sheet_data_) {
                splices.push_back(Splice{schema_insert_point("sheetData"), 0,
                                         "<" + prefix_ + "sheetData>" + new_rows_at_end + "</" + prefix_ +
                                             "sheetData>"});
            } else if (sheet_data_empty_) {
                splices.push_back(Splice{sheet_data_begin_, sheet_data_end_tag_ - sheet_data_begin_,
                                         "<" + prefix_ + "sheetData>" + new_rows_at_end + "</" + prefix_ +
                                             "sheetData>"});
            } else {
                splices.push_back(Splice{sheet_data_end_tag_, 0, new_rows_at_end});
            }
        }
    }
    cell_splices(splices);  // new cells of rows that are there
    // <drawing r:id>
    if (!new_drawing_rid_.empty()) {
        std::string markup = "<" + prefix_ + "drawing ";
        if (rel_bound_) {
            markup += rel_prefix_ + ":id=\"" + xml_escape(new_drawing_rid_) + "\"/>";
        } else {
            markup += "xmlns:r=\"" + std::string(ns::rel) + "\" r:id=\"" + xml_escape(new_drawing_rid_) + "\"/>";
        }
        if (drawing_end_ > drawing_begin_) {
            splices.push_back(Splice{drawing_begin_, drawing_end_ - drawing_begin_, std::move(markup)});
        } else {
            splices.push_back(Splice{schema_insert_point("drawing"), 0, std::move(markup)});
        }
    }
    std::stable_sort(splices.begin(), splices.end(),
                     [](const Splice& a, const Splice& b) { return a.offset < b.offset; });
    std::size_t cur = 0;
    const std::string_view text(text_);
    for (Splice& s : splices) {
        if (s.offset > cur) pieces.push_back(text.substr(cur, s.offset - cur));
        storage.push_back(std::move(s.text));
        if (!storage.back().empty()) pieces.push_back(storage.back());
        cur = std::max(cur, s.offset + s.remove);
    }
    if (cur < text.size()) pieces.push_back(text.substr(cur));
}

}  // namespace xlsx::detail
