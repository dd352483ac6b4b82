// The layer's implementation classes behind Workbook and Worksheet (internal header).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xlsx/cell_images.h"
#include "xlsx/cell_image_writer.h"
#include "xlsx/cellref.h"
#include "xlsx/rich_value_writer.h"
#include "xlsx/opc.h"
#include "xlsx/package.h"
#include "xlsx/shared_strings.h"
#include "xlsx/styles.h"
#include "xlsx/workbook.h"
#include "xlsx/xml.h"
#include "xlsx/xml_scan.h"
#include "xlsx/zip_writer.h"

namespace xlsx::detail {

class WorkbookImpl;

// An XML part changed by splicing markup into its text; everything else keeps its bytes.
struct Splice {
    std::size_t offset = 0;
    std::size_t remove = 0;
    std::string text;
};

class TextPart {
public:
    std::string name;  // part name without leading "/"
    std::string text;  // the text the splices apply to
    std::vector<Splice> splices;
    bool is_new = false;

    void insert(std::size_t at, std::string s) { splices.push_back(Splice{at, 0, std::move(s)}); }
    void replace(std::size_t at, std::size_t n, std::string s) { splices.push_back(Splice{at, n, std::move(s)}); }
    bool changed() const { return is_new || !splices.empty(); }
    // The resulting content as consecutive pieces (views into text and splices).
    void pieces(std::vector<std::string_view>& out) const;
};

// The root of a part about to receive new children; an empty-element root (<Types/>) is first
// rewritten as a start and an end tag. The result's end_tag is where children go.
RootInfo open_root(TextPart& part);

// A relationships part open for additions.
struct RelsPart {
    TextPart* part = nullptr;  // the package's part, open for splicing
    std::vector<Relationship> rels;
    std::set<std::string> ids;
    std::size_t insert_at = 0;  // before the root's end tag
    std::string close;          // "</Relationships>" when the root was an empty-element tag
    std::string prefix;         // of the root element ("" usually)

    // Adds a relationship and gives its id (unique within the part).
    std::string add(std::string_view type, std::string_view target);
};

// One <col> element of a <cols> group, with its attributes as written.
struct ColRange {
    int min = 0, max = 0;
    std::vector<std::pair<std::string, std::string>> attrs;  // qualified name, raw value
    std::optional<double> width() const;
};

struct TopElement {
    std::string local;  // local name; for mc:AlternateContent the local name of what it wraps
    std::size_t begin = 0, end = 0;
};

struct RowTag {
    std::uint32_t number = 0;
    std::uint32_t begin = 0, end = 0;  // the start (or empty-element) tag
    double ht = 0;
    bool has_ht = false;
    bool has_r = false;
    bool empty = false;  // <row .../>
};

struct CellSlot {
    std::uint32_t offset = 0;  // '<' of the <c> element
    std::uint32_t row = 0;
    std::uint16_t col = 0;
};

struct RowCells {
    std::uint32_t row = 0, first = 0, count = 0;
};

struct SharedFormula {
    std::uint32_t row = 0;
    std::uint16_t col = 0;
    std::string text;
};

// A drawing part of a sheet: its pictures were read at load; additions go into its text.
struct DrawingPart {
    std::string name;       // "xl/drawings/drawing1.xml"
    std::string rels_name;  // "xl/drawings/_rels/drawing1.xml.rels"
    TextPart* part = nullptr;  // open for additions (created on first addition)
    std::size_t insert_at = 0;
    std::string close;      // end tag to add when the root was an empty-element tag
    std::string xdr_prefix, a_prefix, r_prefix;  // bound on the root; empty strings when unbound
    bool xdr_bound = false, a_bound = false, r_bound = false;
    std::uint32_t next_id = 1;  // next free cNvPr id
    int picture_count = 0;
    std::map<std::string, std::string> media_rel;  // media part -> rId, for additions
};

// A note's box in a sheet's VML drawing: the places a picture given to the note changes.
struct NoteBox {
    std::size_t start_begin = 0, start_end = 0;  // the v:shape start tag
    bool has_style = false;
    std::size_t style_begin = 0, style_end = 0;  // the style attribute's raw value
    std::size_t fill_begin = 0, fill_end = 0;    // the v:fill element; equal when none
    std::size_t anchor_begin = 0, anchor_end = 0;  // the x:Anchor element's content; equal when none
    std::string style, anchor;                   // their raw texts
};

// A sheet's notes open for additions: the comments part and the VML drawing, created when the
// sheet has none (notes.cpp).
struct SheetNotes {
    std::string comments_name;  // "xl/comments1.xml"
    TextPart* comments = nullptr;
    std::string main_prefix;    // of the comments part's elements, with the colon
    std::size_t authors_at = 0;  // where a new <author> goes
    std::string authors_close;  // markup around a new author when the part has no <authors> element
    std::size_t list_at = 0;    // where a new <comment> goes
    std::string list_close;
    std::vector<std::string> authors;
    std::set<std::pair<std::uint32_t, std::uint16_t>> commented;  // cells with a comment

    std::string vml_name;       // "xl/drawings/vmlDrawing1.vml"
    TextPart* vml = nullptr;
    std::size_t vml_at = 0;     // before the root's end tag
    std::string v, o, x;        // prefixes with their colons ("v:")
    std::string decl;           // xmlns declarations a new shape needs (prefixes the root does not bind)
    bool has_note_type = false;  // the part defines the shapetype _x0000_t202
    std::vector<std::uint32_t> blocks;  // o:idmap data: the blocks of 1024 shape ids of the part
    std::size_t idmap_splice = 0;       // index of the splice that writes the idmap data
    std::string idmap_before, idmap_after;  // around the data in that splice (a new o:shapelayout)
    std::uint32_t next_shape = 0;
    std::map<std::pair<std::uint32_t, std::uint16_t>, NoteBox> boxes;  // by (row, column), 1-based
    std::set<std::pair<std::uint32_t, std::uint16_t>> given;  // cells whose note got a picture since load
    std::map<std::string, std::string> media_rel;  // media part -> rId of the drawing's relationships
    int z = 0;                                     // the largest z-index of the part's boxes
    std::map<std::pair<std::uint32_t, std::uint16_t>, std::size_t> note_index;  // into the sheet's notes
    // Where a column (row) starts, in pixels, as last measured: the sums go on from there while
    // no column (row) before it changes its size.
    std::pair<int, double> col_start{0, 0.0}, row_start{0, 0.0};
};

// A walk of the blocks of a sheet's stored deflate stream, on another thread: stopped (and waited
// for) when it goes unasked.
struct BlockWalk {
    std::size_t entry = 0;  // the entry walked
    std::shared_ptr<std::atomic_bool> cancel;
    std::future<std::vector<DeflateBlock>> blocks;
    BlockWalk() = default;
    BlockWalk(BlockWalk&&) = default;
    BlockWalk& operator=(BlockWalk&& other) noexcept {
        stop();
        entry = other.entry;
        cancel = std::move(other.cancel);
        blocks = std::move(other.blocks);
        return *this;
    }
    ~BlockWalk() { stop(); }
    void stop() {
        if (cancel) *cancel = true;
        if (blocks.valid()) blocks.wait();
    }
};
// Starts the walk of entry `index` when it is a large sheet stored deflated (a walk without
// blocks otherwise, or when the entry's stored bytes cannot be had).
BlockWalk walk_stored_blocks(const ZipReader& zip, std::size_t index);

class WorksheetImpl final : public Worksheet {
public:
    WorksheetImpl(WorkbookImpl& wb, std::string title, std::string part_name, std::string text);
    ~WorksheetImpl() override;

    const std::string& title() const override { return title_; }
    // Cell values (worksheet_values.cpp).
    int max_row() const override;
    CellValue cell(int row, int column) const override;
    const std::vector<Hyperlink>& hyperlinks() const override { return hyperlinks_; }
    // Sizes as the sheet sets them (worksheet_sizes.cpp).
    std::optional<double> column_width(std::string_view letters) const override;
    void set_column_width(std::string_view letters, double width) override;
    std::optional<double> row_height(int row) const override;
    void set_row_height(int row, double height) override;
    std::optional<double> default_column_width() const override { return default_col_width_; }
    std::optional<double> default_row_height() const override { return default_row_height_; }
    const std::vector<Picture>& pictures() const override { return pictures_; }
    const std::vector<Note>& notes() const override { return notes_; }
    Added add_picture(NewPicture picture) override;
    bool anchor_to_cells(const Picture& picture) override;
    bool anchor_over_cell(const Picture& picture) override;
    bool remove_picture(const Picture& picture) override;

    const std::string& part_name() const { return part_name_; }
    const std::string& drawing_rid() const { return drawing_rid_; }
    // Each change named here also starts the walk of the stored stream (start_block_walk); a change
    // that did not would only cost the save a whole deflate.
    bool changed() const {
        return cols_changed_ || !new_heights_.empty() || !new_drawing_rid_.empty() || !new_cells_.empty() ||
               !new_legacy_rid_.empty();
    }
    // The sheet's content for the save, as pieces; `storage` keeps the new markup alive
    // (worksheet_save.cpp).
    void save_pieces(std::vector<std::string_view>& pieces, std::deque<std::string>& storage) const;
    const std::string& text() const { return text_; }
    // The blocks of the sheet's stored deflate stream, so that the save copies the blocks its
    // changes leave alone instead of deflating the whole sheet again: walked on another core from
    // the sheet's first change on, or from its load in a workbook loaded to be changed (a large
    // sheet stored deflated only). stored_blocks() waits for the walk; null when there is none or
    // it failed.
    void start_block_walk();
    // Takes over a walk the load started on the sheet's entry.
    void adopt_block_walk(BlockWalk walk);
    const std::vector<DeflateBlock>* stored_blocks() const;
    std::size_t walked_entry() const { return walk_.entry; }  // the entry whose blocks they are

    // Cells holding an in-cell picture: (row, column, picture), in row-then-column order
    // (worksheet_cell_pictures.cpp).
    std::vector<std::pair<std::pair<std::uint32_t, std::uint16_t>, const CellImage*>> cell_pictures(
        const CellImages& images) const;

    // Set up by the workbook while loading.
    std::vector<Picture> pictures_;
    DrawingPart* drawing_ = nullptr;
    // Notes (notes.cpp): as loaded and added; the parts, once open for additions; why they cannot
    // take one (empty when they can).
    std::vector<Note> notes_;
    std::unique_ptr<SheetNotes> open_notes_;
    std::string comments_part_, vml_part_;  // as loaded; empty when none
    std::string notes_damage_;
    // The first column and row (0-based) whose size changed since the notes last measured the sheet.
    std::pair<int, int> first_size_change_{MAX_COLUMN, MAX_ROW};
    const std::string& legacy_drawing_rid() const { return legacy_rid_; }

    // Placing pictures (worksheet_geometry.cpp): the size of a column or row as shown, in EMU (0
    // when hidden), and the marker where a box of cx x cy EMU starting at `from` ends.
    double column_emu(int col) const;  // 0-based
    double row_emu(int row) const;     // 0-based
    Marker marker_after(const Marker& from, std::int64_t cx, std::int64_t cy) const;

    // Cells written by the layer (worksheet_cells.cpp); rows and columns 1-based.
    using CellKey = std::pair<std::uint32_t, std::uint16_t>;  // row, column
    // The top-left cell of the merged range holding the cell, else the cell itself.
    CellKey merge_top_left(CellKey cell) const;
    // The top-left and bottom-right cells of the merged range holding the cell, else the cell twice.
    std::pair<CellKey, CellKey> merge_range(CellKey cell) const;
    MergedRange merged_range(int row, int column) const override;
    // Whether the cell holds a value or a formula (as loaded, or written since).
    bool occupied(CellKey cell) const;
    // Gives the cell new content: `attributes` after r and the cell's own other attributes but t,
    // vm and cm (` t="e" vm="1"`), and child elements of the sheet's namespace with their text
    // ({"v", "#VALUE!"}).
    void set_cell(CellKey cell, std::string attributes, std::vector<std::pair<std::string, std::string>> children);
    // Whether `needle` occurs in the sheet as it is now: in its text as loaded outside the cells
    // written since, or in what those cells were given.
    bool mentions(std::string_view needle) const;
    // Whether a cell as it is now has a vm attribute (a value of the workbook's metadata).
    bool uses_value_metadata() const;
    // Takes the cell's formula away ahead of new content (set_cell): when the cell leads a shared
    // formula, each other cell of it is given its own formula, shifted to it, keeping its value.
    // True when the cell held a formula.
    bool release_formula(CellKey cell);
    // The vm attribute of the cell as loaded; 0 when none.
    std::uint32_t cell_vm(CellKey cell) const;
    // Adds to `uses` the number of cells, as loaded, that name each value metadata index.
    void count_value_metadata(std::map<std::uint32_t, std::uint32_t>& uses) const;
    // The largest vm attribute (value metadata index) of the sheet's cells; 0 when none.
    std::uint32_t largest_value_metadata() const;

private:
    friend class WorkbookImpl;
    // The index (worksheet.cpp).
    void index();
    void index_elements();
    void index_sheet_data(std::size_t& pos, const Tag& start);
    void read_cols(std::size_t begin, std::size_t end);
    const RowTag* row_tag(std::uint32_t row) const;  // worksheet_sizes.cpp
    // The save (worksheet_save.cpp).
    std::size_t schema_insert_point(std::string_view element) const;
    std::string cols_markup() const;
    std::string row_start_tag(const RowTag& tag, double height) const;
    // For the save of cells written by the layer (worksheet_cells.cpp).
    struct NewCell {
        std::string attributes;
        std::vector<std::pair<std::string, std::string>> children;
    };
    std::vector<std::uint32_t> rows_to_write() const;  // rows with a new height or new cells
    bool has_new_cells(std::uint32_t row) const;
    // An empty-element row tag (<row .../>) with the row's new cells, if it has any, put inside.
    std::string with_new_cells(std::string empty_row_tag, std::uint32_t row) const;
    std::string cell_markup(CellKey cell, const NewCell& c) const;
    void cell_splices(std::vector<Splice>& splices) const;

    WorkbookImpl& wb_;
    std::string title_;
    std::string part_name_;
    std::string text_;
    std::string prefix_;        // of the main namespace on the root ("" or "x:"), with the colon
    std::string rel_prefix_;    // prefix bound to the relationships namespace on the root, if any
    bool rel_bound_ = false;
    RootInfo root_;
    std::vector<TopElement> top_;
    bool has_sheet_data_ = false;
    std::size_t sheet_data_begin_ = 0, sheet_data_content_ = 0, sheet_data_end_tag_ = 0;
    bool sheet_data_empty_ = false;
    std::vector<RowTag> rows_;
    bool rows_sorted_ = true;
    std::vector<std::uint32_t> row_order_;  // when rows are not sorted: indexes sorted by number
    std::vector<CellSlot> cells_;
    std::vector<RowCells> row_cells_;
    std::unordered_map<std::string, SharedFormula> shared_;
    std::vector<ColRange> cols_;
    std::vector<std::pair<std::size_t, std::size_t>> cols_elements_;  // <cols> element ranges
    bool cols_changed_ = false;
    std::optional<double> default_col_width_, default_row_height_;
    std::map<std::uint32_t, double> new_heights_;
    std::vector<Hyperlink> hyperlinks_;  // filled by the workbook from the <hyperlinks> element
    std::size_t hyperlinks_begin_ = 0, hyperlinks_end_ = 0;  // that element, when there is one
    std::string drawing_rid_;          // r:id of the existing <drawing>
    std::size_t drawing_begin_ = 0, drawing_end_ = 0;
    std::string new_drawing_rid_;      // set when the save must write a new <drawing>
    std::string legacy_rid_;           // r:id of the existing <legacyDrawing>
    std::string new_legacy_rid_;       // set when the save must write a new <legacyDrawing>
    std::map<CellKey, NewCell> new_cells_;
    mutable std::optional<std::vector<std::pair<CellKey, CellKey>>> merges_;  // read when first asked
    bool walk_started_ = false;
    mutable BlockWalk walk_;
    mutable std::vector<DeflateBlock> blocks_;
};

class WorkbookImpl final : public Workbook {
public:
    explicit WorkbookImpl(ZipReader zip);
    ~WorkbookImpl() override;
    WorkbookImpl(const WorkbookImpl&) = delete;
    WorkbookImpl& operator=(const WorkbookImpl&) = delete;

    std::vector<Worksheet*> worksheets() override;
    std::vector<const Worksheet*> worksheets() const override;
    std::optional<std::string> read_entry(std::string_view name) const override;
    std::vector<std::string> entry_names() const override;
    void save(const std::string& path) override;
    void write_media_ahead(const std::string& path) override;
    void prepare_in_cell_pictures(Placement placement) override;
    std::string replace_media(std::string_view part, std::shared_ptr<const std::string> bytes, std::string_view ext,
                              std::string_view content_type) override;

    void load(LoadFor purpose);

    // Package services for the sheets.
    const ZipReader& zip() const { return zip_; }
    bool date1904() const { return date1904_; }
    const StringTable& shared_strings() const { return shared_strings_; }
    const Styles& styles() const { return styles_; }
    Worksheet::Added add_picture(WorksheetImpl& sheet, NewPicture pic);
    bool anchor_to_cells(WorksheetImpl& sheet, const Picture& pic);
    bool anchor_over_cell(WorksheetImpl& sheet, const Picture& pic);
    bool remove_picture(WorksheetImpl& sheet, const Picture& pic);

private:
    // WPS's cell images part, its relationships, its relationship from the workbook and its
    // content type taken out of the package when no cell shows a picture of it any more
    // (in_cell_removal.cpp); done before a save once a WPS cell picture was taken out.
    void drop_unused_cell_images();
    // Excel's rich values, their structures, types and relationships and the metadata part, taken
    // out likewise when no cell has a value of the metadata any more and the metadata part holds
    // nothing else (no cell metadata), nor the package other rich data.
    void drop_unused_rich_values();
    // Takes a part, its relationships part, the workbook's relationships to it and its content
    // type out of the package.
    void drop_part(const std::string& part);
    // Media the run left unnamed (unused_media.cpp). A picture taken out of a drawing is released
    // by its relationship; at the save the relationship goes when nothing of the drawing uses it
    // any more, and each media part so released, or named by a part that drop_part took out, goes
    // with its content type when no relationship of the package names it.
    struct ReleasedPicture {
        std::string drawing, rels, rel_id;
        auto operator<=>(const ReleasedPicture&) const = default;
    };
    std::set<ReleasedPicture> released_pictures_;
    std::set<std::string> released_media_;  // lower case
    void release_picture(const std::string& drawing, const std::string& rels, const std::string& rel_id);
    void release_rels_targets(const std::string& part);  // the pictures its relationships name
    void drop_unnamed_media();
    std::string current_text(const std::string& part) const;  // as the save writes it; Error when missing
    std::string emptied_wps_rels_;  // the relationships part of the WPS pictures taken out of their cells
    bool emptied_excel_cells_ = false;  // an Excel picture was taken out of its cell
    friend class RichValueWriter;
    friend class CellImageWriter;
    std::string read_part(std::string_view name) const;  // inflated; Error when missing
    bool part_exists(std::string_view name) const;
    TextPart& edit_part(const std::string& name);          // an existing XML part, opened for splicing
    TextPart& new_part(const std::string& name, std::string text);
    RelsPart& rels_for(const std::string& source_part);    // existing or new
    void ensure_content_type_default(std::string_view ext, std::string_view type);
    void ensure_content_type_override(std::string_view part, std::string_view type);
    std::string unique_part_name(std::string_view folder, std::string_view stem, std::string_view ext);
    // The steps of load(), in order.
    void read_content_types();                      // what [Content_Types].xml declares already
    std::string find_workbook_part() const;         // through _rels/.rels; Error when missing
    // Parses the workbook part into `wbdoc` (its root must be <workbook>), reads date1904, and
    // gives the workbook part's relationships.
    std::vector<Relationship> read_workbook_part(pugi::xml_document& wbdoc);
    void read_strings_and_styles(const std::vector<Relationship>& wbrels);  // on another thread
    void load_worksheets(const pugi::xml_node& wbroot, const std::vector<Relationship>& wbrels);
    void load_sheet_drawing(WorksheetImpl& sheet);  // the drawing its <drawing r:id> names
    void load_sheet_hyperlinks(WorksheetImpl& sheet);  // its <hyperlink>s with external targets
    // The sheet's relationships (none without a part); throws the damaged error of a bad part.
    std::vector<Relationship> sheet_relationships(const WorksheetImpl& sheet) const;
    void load_drawing(WorksheetImpl& sheet, const std::string& drawing_part, const std::string& rid);
    void load_cell_pictures(const std::vector<Relationship>& wbrels);
    // Notes (notes.cpp): read at load, never failing it; opened for additions on the first.
    void load_notes(WorksheetImpl& sheet);
    SheetNotes& open_notes(WorksheetImpl& sheet);
    // A block of 1024 shape ids that no VML part of the package uses, `at_least` or above; taken.
    std::uint32_t free_vml_block(std::uint32_t at_least);
    Worksheet::Added add_note_picture(WorksheetImpl& sheet, const NewPicture& pic, std::int64_t cx,
                                      std::int64_t cy);
    DrawingPart& new_drawing(WorksheetImpl& sheet);
    // Leaves the calculation chain out of the package (its part, its relationship and its content
    // type): a formula cell was given other content. Excel builds the chain again.
    void drop_calc_chain();
    void remove_content_type_override(const std::string& part);  // "xl/calcChain.xml"
    // Leaves a part the workbook names out of the package, with its relationship and content type.
    void drop_workbook_part(const std::string& part);
    // The parts named by the workbook's relationships of this type (any when empty) and, when
    // `part` is given, that part only.
    void drop_related_part(std::string_view type_suffix, const std::string& part);
    // How many cells of the workbook, as loaded, name value metadata `vm`.
    std::uint32_t value_metadata_uses(std::uint32_t vm);
    std::optional<std::map<std::uint32_t, std::uint32_t>> vm_uses_;
    void open_drawing_for_additions(DrawingPart& d);
    // The media entry `part` of the package, read when asked for; null when there is none.
    std::shared_ptr<const MediaSource> media_source(const std::string& part);
    // The media part for a picture's bytes: an equal entry among `candidates` (media parts of the
    // package), else an equal one added before, else a new part.
    std::string media_part_for(const NewPicture& pic, const std::vector<std::string>& candidates);
    void add_anchored_picture(WorksheetImpl& sheet, const NewPicture& pic, std::int64_t cx, std::int64_t cy);
    Worksheet::Added add_in_cell_picture(WorksheetImpl& sheet, const NewPicture& pic, std::int64_t cx,
                                         std::int64_t cy);

    ZipReader zip_;
    std::vector<std::string> order_;                      // entry names, original then new
    std::set<std::string> names_lower_;                   // every part name, lower case
    std::map<std::string, int> next_part_number_;         // unique_part_name: where to go on searching
    std::map<std::string, std::unique_ptr<TextPart>> parts_;  // edited or new XML parts, by name
    std::map<std::string, std::shared_ptr<const MediaSource>> new_media_;  // name -> bytes
    std::map<std::string, std::unique_ptr<RelsPart>> rels_;
    std::map<std::string, std::unique_ptr<DrawingPart>> drawings_;
    std::unordered_multimap<std::uint64_t, std::string> media_by_hash_;  // size and CRC of new media -> part
    std::map<std::string, std::shared_ptr<const MediaSource>> media_sources_;
    std::set<std::string> ct_defaults_;   // extensions, lower case
    std::set<std::string> ct_overrides_;  // part names (with "/"), lower case
    std::set<std::string> dropped_;       // entries the save leaves out, lower case
    std::vector<std::unique_ptr<WorksheetImpl>> sheets_;
    StringTable shared_strings_;
    Styles styles_;
    bool date1904_ = false;
    LoadFor purpose_ = LoadFor::reading;
    std::string workbook_part_;
    std::unique_ptr<RichValueWriter> rich_values_;  // made by the first in-cell picture of each kind
    std::unique_ptr<CellImageWriter> cell_images_;
    std::set<std::uint32_t> vml_blocks_;  // o:idmap blocks taken by the package's VML parts (read when first needed)
    bool vml_blocks_read_ = false;
    std::uint64_t inflated_budget_ = std::uint64_t(8) << 30;
    // write_media_ahead: the temporary file of a save to ahead_target_, open while media are
    // written into it (without a name where the system allows: ZipWriter); the path this process
    // reads it by, shared with the media sources that point into it (the target's name once a save
    // has put it there).
    std::unique_ptr<ZipWriter> ahead_;
    std::string ahead_target_;
    std::shared_ptr<std::string> ahead_file_;
    // Gives up the temporary file of write_media_ahead, removing it.
    void drop_ahead();
    // Closes the writer of the media written ahead; the sources that point into an unnamed file
    // are left with its would-be name.
    void end_ahead();
};

}  // namespace xlsx::detail
