// A worksheet of a loaded workbook: cells, column widths, row heights, pictures.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/notes.h"
#include "xlsx/pictures.h"
#include "xlsx/values.h"

namespace xlsx {

// A hyperlink of a sheet that leads out of the workbook: its cells (1-based, inclusive; one cell
// when `ref` names one) and the target of its external relationship, as written ("#" and the
// `location` appended when the hyperlink has both).
struct Hyperlink {
    int first_row = 0, first_column = 0, last_row = 0, last_column = 0;
    std::string target;
    bool holds(int row, int column) const {
        return row >= first_row && row <= last_row && column >= first_column && column <= last_column;
    }
};

// A range of cells, 1-based and inclusive.
struct MergedRange {
    int first_row = 0, first_column = 0, last_row = 0, last_column = 0;
    friend bool operator==(const MergedRange&, const MergedRange&) = default;
};

class Worksheet {
public:
    virtual ~Worksheet() = default;
    virtual const std::string& title() const = 0;
    // 1-based number of the last row holding a cell element; 1 for an empty sheet.
    virtual int max_row() const = 0;
    // Value of a cell, 1-based row and column. Cheap: an index, not a search.
    virtual CellValue cell(int row, int column) const = 0;
    // The sheet's hyperlinks whose relationship is external, in the order the sheet lists them. A
    // hyperlink to a place inside the workbook (a `location` alone), or whose relationship is
    // missing or internal, is none of them; neither is one whose `ref` cannot be read.
    virtual const std::vector<Hyperlink>& hyperlinks() const;
    // The merged range (<mergeCell>) that holds a cell, 1-based row and column; the cell alone
    // when none does.
    virtual MergedRange merged_range(int row, int column) const { return {row, column, row, column}; }

    // Width in characters of a column (letters), absent when the sheet sets none.
    // Throws Error for letters that are not A..XFD.
    virtual std::optional<double> column_width(std::string_view letters) const = 0;
    // Sets the width (and customWidth="1"); throws Error for bad letters or a width that is not a
    // finite number in 0..255.
    virtual void set_column_width(std::string_view letters, double width) = 0;
    // Height in points of a 1-based row, absent when the sheet sets none.
    virtual std::optional<double> row_height(int row) const = 0;
    // Sets the height (and customHeight="1"); throws Error for a row outside 1..MAX_ROW or a height
    // that is not a finite number in 0..409.5.
    virtual void set_row_height(int row, double height) = 0;
    // <sheetFormatPr defaultColWidth / defaultRowHeight>, when the sheet declares them.
    virtual std::optional<double> default_column_width() const = 0;
    virtual std::optional<double> default_row_height() const = 0;

    // The sheet's pictures in drawing order (then in-cell pictures), their count including
    // pictures whose anchor cannot be read.
    virtual const std::vector<Picture>& pictures() const = 0;
    // The sheet's notes (legacy comments) in the order of the comments part, then those added; a
    // comments part or VML drawing that cannot be read gives what could be read (no boxes when
    // the drawing cannot be).
    virtual const std::vector<Note>& notes() const = 0;
    // What add_picture did.
    enum class Added {
        placed,    // the picture is in the sheet as asked
        occupied,  // an in-cell picture's cell already holds a value or a formula, or a note's
                   // picture goes to a note given one by add_picture already: nothing was added
    };
    // Adds a picture as its placement asks: anchored in the sheet's drawing, or into its cell (see
    // Placement). A cell that holds a value or a formula is never overwritten: the picture is then
    // not added and the answer is `occupied`, so that the caller can place it otherwise. Throws
    // Error, of kind damaged for an in-cell picture when the package's parts for such pictures
    // cannot take one (Workbook::prepare_in_cell_pictures), and for a note's picture when the
    // sheet's comments part or VML drawing cannot be read; nothing is changed then.
    virtual Added add_picture(NewPicture picture) = 0;
    // Ties a floating picture of this sheet to its cells: its one-cell anchor becomes a two-cell
    // anchor (editAs="twoCell") from the same place to where its box ends, by the sheet's column
    // widths and row heights; the picture keeps its size. Gives false and changes nothing for a
    // picture that is not the one picture of a one-cell anchor of the drawing as loaded (a picture
    // in a group shape or in mc:AlternateContent, in a cell, or anchored otherwise).
    virtual bool anchor_to_cells(const Picture& picture) = 0;
    // Unties a floating picture from its cells: its two-cell anchor becomes a one-cell anchor at
    // the same place, of the size its box has by the sheet's column widths and row heights. Gives
    // false and changes nothing for a picture that is not the one picture of a two-cell anchor of
    // the drawing as loaded.
    virtual bool anchor_over_cell(const Picture& picture) = 0;
    // Takes a picture out of the sheet, which stays in pictures() without an anchor. A floating
    // picture: its anchor element is removed (the media and the relationship to them stay, for any
    // other showing). An in-cell picture: its cell is emptied (it keeps its style); the workbook's
    // parts for in-cell pictures then keep what no cell uses any more. False and nothing changed
    // for a floating picture that is not the one picture of an anchor at the top of the drawing as
    // loaded, or a picture taken out already.
    virtual bool remove_picture(const Picture& picture) = 0;
};

}  // namespace xlsx
