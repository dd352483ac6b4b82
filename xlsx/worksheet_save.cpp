// A worksheet's text for the save: the original text with the few changed places spliced in
// (<cols>, changed <row> start tags, new rows and cells, <drawing r:id>, <legacyDrawing r:id>),
// everything else kept.
#include <algorithm>
#include <cmath>

#include "xlsx/workbook_impl.h"
#include "xlsx/worksheet_text.h"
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

// Gives the place of an element in the schema order: "cols" is 4, "sheetData" 5. A name not in the
// list gives -1, lower than any listed one, so schema_insert_point passes over such elements.
int schema_index(std::string_view local) {
    for (std::size_t i = 0; i < std::size(WORKSHEET_ORDER); ++i) {
        if (WORKSHEET_ORDER[i] == local) return static_cast<int>(i);
    }
    return -1;
}

// Below this size a changed sheet is simply deflated again.
constexpr std::uint64_t TAKE_OVER_MIN = std::uint64_t(1) << 20;

}  // namespace

// Starts a search for the deflate blocks of a stored sheet on another thread. A walk returned
// early has no valid future, and stored_blocks() then reports no blocks. The task holds only a
// view of the stored bytes, so the memory behind stored_view() must stay in place until the task
// has ended.
BlockWalk walk_stored_blocks(const ZipReader& zip, std::size_t index) {
    BlockWalk walk;
    const ZipReader::Entry& e = zip.entries()[index];
    // Method 8 is deflate; an entry packed another way has no such blocks. The limit is 1 MiB
    // (1048576 bytes) of unpacked size.
    if (e.method != 8 || e.size < TAKE_OVER_MIN) return walk;
    std::string_view stored;
    try {
        stored = zip.stored_view(index);
    } catch (const std::exception&) {
        return walk;  // the save deflates the whole sheet (and meets the damage itself)
    }
    walk.entry = index;
    walk.cancel = std::make_shared<std::atomic_bool>(false);
    // The task holds its own share of the cancel flag, so the bare pointer given to deflate_blocks
    // stays valid while it runs. An exception thrown here is kept in the future and comes out in
    // stored_blocks().
    walk.blocks = std::async(std::launch::async, [stored, size = e.size, crc = e.crc, cancel = walk.cancel] {
        return deflate_blocks(stored, size, crc, cancel.get());
    });
    return walk;
}

WorksheetImpl::~WorksheetImpl() = default;

// Called at a size change, so that the walk can run while more changes are made. The flag is set
// before the checks, so a sheet that does not qualify is not looked up again.
void WorksheetImpl::start_block_walk() {
    if (walk_started_) return;
    walk_started_ = true;
    const ZipReader& zip = wb_.zip();
    const auto idx = zip.find_exact(part_name_);
    // The blocks belong to the entry's unpacked bytes; a text of another length is not that text,
    // and they would not fit it.
    if (!idx || zip.entries()[*idx].size != text_.size()) return;
    walk_ = walk_stored_blocks(zip, *idx);
}

// Takes over a walk begun elsewhere; the flag keeps a later size change from starting a second
// one.
void WorksheetImpl::adopt_block_walk(BlockWalk walk) {
    walk_started_ = true;
    walk_ = std::move(walk);
}

// Waits for the walk if it is still running and keeps its result in blocks_ for later calls. Null
// covers a walk never started, an unsuitable entry and a failed walk alike.
const std::vector<DeflateBlock>* WorksheetImpl::stored_blocks() const {
    if (walk_.blocks.valid()) {
        try {
            blocks_ = walk_.blocks.get();
        } catch (const std::exception&) {
            blocks_.clear();  // the whole sheet is deflated
        }
    }
    return blocks_.empty() ? nullptr : &blocks_;
}

// Finds the offset that keeps the schema order: the start of the first top-level element that
// comes later, else the root's end tag. With sheetFormatPr (3) and sheetData (5) present, "cols"
// (4) goes at the start of sheetData.
std::size_t WorksheetImpl::schema_insert_point(std::string_view element) const {
    const int idx = schema_index(element);
    for (const TopElement& e : top_) {
        const int k = schema_index(e.local);
        if (k > idx) return e.begin;
    }
    return root_.end_tag;
}

// Writes each range from its attribute list alone, not from the numbers min and max, so a change
// to those must be made in the attributes too. Values go out unescaped and must already be fit for
// double quotes.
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
    // These flags keep ht and customHeight from being written twice, which would make the XML
    // malformed.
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
    // The tag closes as it did before: in a row with content only the start tag is replaced, and
    // its cells and end tag stay in the text.
    s += tag.empty ? "/>" : ">";
    return s;
}

// Collects the changes as splices at offsets of the unchanged text_, sorts them and cuts the text
// around them. The pieces are views into text_ and `storage`, so both must outlive them. A deque
// fits because push_back leaves its earlier strings where they are; a vector could move them.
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
            // A new row goes before the first row with a higher number: with rows 2, 5 and 9, row
            // 6 goes at the start of row 9. If there is none, or the rows are not sorted, it goes
            // to the end of the sheet data.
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
            // A row without r is numbered by its place, so one that stands at or after the first
            // insertion gets its number written out.
            const bool needs_r = !t.has_r && first_insert != std::string::npos && t.begin >= first_insert;
            // A row written as an empty element has no inside to put cells in, so its tag is
            // rewritten together with them.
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
                // An empty sheetData element has no end tag to insert before, so the whole element
                // is replaced.
                splices.push_back(Splice{sheet_data_begin_, sheet_data_end_tag_ - sheet_data_begin_,
                                         "<" + prefix_ + "sheetData>" + new_rows_at_end + "</" + prefix_ +
                                             "sheetData>"});
            } else {
                splices.push_back(Splice{sheet_data_end_tag_, 0, new_rows_at_end});
            }
        }
    }
    cell_splices(splices);  // new cells of rows that are there
    // An element naming a relationship of the sheet: <drawing r:id>, <legacyDrawing r:id>.
    const auto rid_element = [&](const char* local, const std::string& rid) {
        std::string markup = "<" + prefix_ + local + " ";
        // Uses the prefix the sheet has already bound to the relationships namespace; without one
        // the element declares r itself.
        if (rel_bound_) return markup + rel_prefix_ + ":id=\"" + xml_escape(rid) + "\"/>";
        return markup + "xmlns:r=\"" + std::string(ns::rel) + "\" r:id=\"" + xml_escape(rid) + "\"/>";
    };
    if (!new_drawing_rid_.empty()) {
        std::string markup = rid_element("drawing", new_drawing_rid_);
        if (drawing_end_ > drawing_begin_) {
            splices.push_back(Splice{drawing_begin_, drawing_end_ - drawing_begin_, std::move(markup)});
        } else {
            splices.push_back(Splice{schema_insert_point("drawing"), 0, std::move(markup)});
        }
    }
    // The notes' VML drawing, after a <drawing> written at the same place.
    if (!new_legacy_rid_.empty()) {
        splices.push_back(Splice{schema_insert_point("legacyDrawing"), 0, rid_element("legacyDrawing", new_legacy_rid_)});
    }
    // The sort must be stable, so that splices at one offset apply in the order they were added.
    // New rows then come before the rewritten start tag of the row they precede, not inside that
    // row, and a new drawing comes before legacyDrawing.
    std::stable_sort(splices.begin(), splices.end(),
                     [](const Splice& a, const Splice& b) { return a.offset < b.offset; });
    std::size_t cur = 0;
    const std::string_view text(text_);
    // `cur` is the first byte not yet dealt with: a splice at 40 that removes 10 yields bytes 0 to
    // 39, then its text, and goes on at 50.
    for (Splice& s : splices) {
        if (s.offset > cur) pieces.push_back(text.substr(cur, s.offset - cur));
        storage.push_back(std::move(s.text));
        if (!storage.back().empty()) pieces.push_back(storage.back());
        cur = std::max(cur, s.offset + s.remove);
    }
    if (cur < text.size()) pieces.push_back(text.substr(cur));
}

}  // namespace xlsx::detail
