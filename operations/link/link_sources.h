// Where the link operations find the links of a cell: its text alone (`text`), or also its
// hyperlink and the first argument of a HYPERLINK or IMAGE formula (`all`), and what a sheet holds
// that `text` leaves for `all`.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "operations/link/link.h"

namespace xlsx {
class Worksheet;
struct Hyperlink;
}

namespace excel_handler::link {

// The links of a cell's text under `all`: the text as is_url takes it (untrimmed: the log shows
// it as the cell holds it), or, when it
// splits at line breaks, white space, commas (, ，), semicolons (; ；) and "|" into two or more
// pieces that are each an http(s) link, those pieces in order. Nothing for any other text.
std::vector<std::string> text_links(std::string_view text);

// The link of the first argument of a formula (without its "=" or with it) that is a call of
// HYPERLINK or IMAGE (also written "_xlfn.IMAGE"), when that argument is made of text literals,
// references to cells of `sheet` (with or without "$") and "&" between them, and comes out as an
// http(s) link.
struct FormulaLink {
    enum class Kind {
        none,           // no HYPERLINK or IMAGE call in the formula
        link,           // `link` is the evaluated first argument
        not_a_link,     // evaluated, but to no http(s) link (a place inside the workbook, ...)
        not_evaluated,  // a call whose first argument is beyond these forms
    };
    Kind kind = Kind::none;
    std::string link;
};
FormulaLink formula_link(std::string_view formula, const xlsx::Worksheet& sheet);

// The links of the cell in 1-based `row` of 0-based column `col`, in the order they are taken
// (trimmed, but for the cell's whole text, kept as the cell holds it): under `text` the cell's
// text when is_url takes it; under `all` the links of its text,
// then its hyperlinks, then the link of its formula, each dropped when the cell gave it already
// (compared as they are sent).
struct CellLinks {
    std::vector<std::string> links;
    // Under `text`: the cell gives no link, but `all` would take one (or finds a formula it cannot
    // evaluate). Under `all`:
    // the cell's HYPERLINK or IMAGE formula could not be evaluated. Either way the sheet's notice
    // counts the cell.
    bool left = false;
};
CellLinks cell_links(const xlsx::Worksheet& sheet, int row, int col, LinkSources sources);
// The same, with the hyperlinks of the sheet that hold the cell, in the sheet's order.
CellLinks cell_links(const xlsx::Worksheet& sheet, int row, int col, LinkSources sources,
                     const std::vector<const xlsx::Hyperlink*>& hyperlinks);

// The cells of one column of a sheet, each with the sheet's hyperlinks that hold it found at once.
class SheetLinks {
public:
    SheetLinks(const xlsx::Worksheet& sheet, int col, LinkSources sources);
    CellLinks at(int row) const;  // cell_links of the cell in 1-based `row`

private:
    const xlsx::Worksheet& sheet_;
    int col_;
    LinkSources sources_;
    std::unordered_map<int, std::vector<const xlsx::Hyperlink*>> by_row_;
};

// The notice after a sheet's rows when `cells` cells of its link column were left
// (CellLinks::left): "[提示] {sheet}: {n} 个单元格的链接在超链接或公式中，未下载" and what to do.
std::string left_links_notice(const std::string& sheet, std::size_t cells, LinkSources sources);

}  // namespace excel_handler::link
