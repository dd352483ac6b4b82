// Public interface of the workbook layer: read, change and save .xlsx packages.
//
// Everything here is plain C++ (libzip + pugixml underneath). Texts and paths are UTF-8.
// The layer knows nothing of the program that uses it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx {

// Every failure of the layer is an Error whose text describes it in plain English
// (e.g. "not a zip archive", "encrypted workbook: password protected", "missing xl/workbook.xml").
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- paths ---------------------------------------------------------------------------------
// UTF-8 text <-> filesystem path (wide on Windows).
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& p);

// ---- columns and cell references ------------------------------------------------------------
inline constexpr int MAX_COLUMN = 16384;  // XFD
inline constexpr int MAX_ROW = 1048576;

// 1-based column number -> letters ("A", "AA", ... "XFD"). Throws Error outside 1..MAX_COLUMN.
std::string column_letters(int column_number);
// Letters (upper or lower case) -> 1-based number. Throws Error for anything but A..XFD.
int column_number(std::string_view letters);

struct CellReference {
    std::string column;  // letters, upper case
    int row = 0;         // 1-based
};
// "B3" -> {"B", 3}; also accepts "$B$3". Throws Error for a malformed text.
CellReference split_cell_reference(std::string_view ref);

// ---- cell values ------------------------------------------------------------------------------
struct CellValue {
    enum class Kind { Empty, Number, Text, Boolean, Error, Formula, Date, DateTime, Time };
    Kind kind = Kind::Empty;
    // Number: `whole` tells whether the stored text is a whole number; then `text` holds its exact
    // decimal digits (with "-" when negative, no matter how large), else `number` holds the double.
    bool whole = false;
    double number = 0.0;  // Number (fractional or whole within double range); serial for Date/DateTime/Time
    bool boolean = false;
    // Text: the text. Error: "#N/A" etc. Formula: "=" + formula text. Number (whole): digits.
    // Date/DateTime/Time: the text form (see to_text).
    std::string text;

    bool empty() const { return kind == Kind::Empty; }
};

// The text form of a value: "" for empty; text unchanged; whole numbers as their digits; other
// numbers as the shortest round-trip decimal with a decimal point ("2.5", "12.0", "1e-05", "1e+16");
// "TRUE"/"FALSE"; dates "YYYY-MM-DD", date-times "YYYY-MM-DD HH:MM:SS", times "HH:MM:SS";
// errors and formulas as stored.
std::string to_text(const CellValue& v);
// Shortest round-trip decimal of a double, as Python's repr gives it.
std::string format_double(double d);

// ---- anchors and pictures ------------------------------------------------------------------
struct Marker {
    int col = 0;          // 0-based
    std::int64_t col_off = 0;  // EMU
    int row = 0;          // 0-based
    std::int64_t row_off = 0;  // EMU
};

struct Anchor {
    enum class Kind { OneCell, TwoCell, Absolute, CellRef };
    Kind kind = Kind::OneCell;
    std::optional<Marker> from;  // OneCell, TwoCell
    std::optional<Marker> to;    // TwoCell
    std::int64_t cx = 0, cy = 0; // extent (OneCell, Absolute)
    std::string cell_ref;        // CellRef: "B3" (pictures that live inside a cell)
};

// A picture of a sheet, as loaded (or as added).
class Picture {
public:
    // Null when the anchor could not be read.
    const Anchor* anchor() const { return anchor_ ? &*anchor_ : nullptr; }
    // The encoded media bytes, empty when the media could not be found (e.g. a linked picture).
    std::string_view data() const { return data_ ? std::string_view(*data_) : std::string_view(); }
    // Package part name of the media, e.g. "/xl/media/image1.png"; empty when unknown.
    const std::string& part_name() const { return part_name_; }
    // Relationship id under which the drawing embeds the media ("rId1"); empty when none.
    const std::string& rel_id() const { return rel_id_; }
    // Relationship part of the drawing that holds this picture ("xl/drawings/_rels/drawing1.xml.rels").
    const std::string& drawing_rels_part() const { return drawing_rels_part_; }

    // Implementation detail of the layer (public for the layer's own files).
    std::optional<Anchor> anchor_;
    std::shared_ptr<const std::string> data_;
    std::string part_name_;
    std::string rel_id_;
    std::string drawing_rels_part_;
};

// A picture to add: PNG bytes, display size and a one-cell anchor.
struct NewPicture {
    // Reads the PNG file now. Throws Error when it cannot be read or is not a PNG.
    static NewPicture from_png_file(const std::string& path);
    static NewPicture from_png_bytes(std::shared_ptr<const std::string> png);

    std::shared_ptr<const std::string> png;  // the media bytes; equal bytes may share one media entry
    int width_px = 0, height_px = 0;          // pixel size of the PNG itself
    int display_width = 0, display_height = 0;  // display size in pixels
    Marker from;                                // one-cell anchor
    std::int64_t cx = 0, cy = 0;                // extent in EMU
};

class Workbook;

class Worksheet {
public:
    virtual ~Worksheet() = default;
    virtual const std::string& title() const = 0;
    // 1-based number of the last row holding a cell element; 1 for an empty sheet.
    virtual int max_row() const = 0;
    // Value of a cell, 1-based row and column. Cheap: an index, not a search.
    virtual CellValue cell(int row, int column) const = 0;

    // Width in characters of a column (letters), absent when the sheet sets none.
    virtual std::optional<double> column_width(std::string_view letters) const = 0;
    virtual void set_column_width(std::string_view letters, double width) = 0;
    // Height in points of a 1-based row, absent when the sheet sets none.
    virtual std::optional<double> row_height(int row) const = 0;
    virtual void set_row_height(int row, double height) = 0;
    // <sheetFormatPr defaultColWidth / defaultRowHeight>, when the sheet declares them.
    virtual std::optional<double> default_column_width() const = 0;
    virtual std::optional<double> default_row_height() const = 0;

    // The sheet's pictures in drawing order (then in-cell pictures), their count including
    // pictures whose anchor cannot be read.
    virtual const std::vector<Picture>& pictures() const = 0;
    virtual void add_picture(NewPicture picture) = 0;
};

class Workbook {
public:
    virtual ~Workbook() = default;
    // Reads the file once, whole. Throws Error with a describing text.
    static std::unique_ptr<Workbook> load(const std::string& path);

    // Worksheets in workbook order (chart, dialog and macro sheets left out).
    virtual std::vector<Worksheet*> worksheets() = 0;
    virtual std::vector<const Worksheet*> worksheets() const = 0;

    // Package entries by name ("xl/workbook.xml"); absent when there is no such entry.
    virtual std::optional<std::string> read_entry(std::string_view name) const = 0;
    virtual std::vector<std::string> entry_names() const = 0;

    // Writes the whole workbook to `path` through a temporary file in the target folder,
    // replacing what stood there only when complete. Throws Error.
    virtual void save(const std::string& path) = 0;
};

}  // namespace xlsx
