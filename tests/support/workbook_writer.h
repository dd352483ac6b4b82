// A small writer of test workbooks, independent of the workbook layer under test: it writes the
// package itself (the XML parts as text, the ZIP with libzip), the way openpyxl writes a workbook —
// shared strings, one-cell anchors — so that tests make their inputs in C++, on every platform.
//
//     testsupport::WorkbookWriter book;
//     book.sheet("商品")                      // sheets in the order they are first named
//         .text("A1", "名称").text("B1", "链接")
//         .text("A2", "甲").text("B2", server.url("/a.png"))
//         .number("A3", 12345).formula("B3", "\"" + server.url("/b.png") + "\"")   // =".."
//         .row_height(3, 40).column_width("B", 20)
//         .picture("D2", testsupport::picture_bytes(40, 30));   // picture_files.h
//     book.sheet("第二页").number("A1", 7);
//     book.save(dir / "links.xlsx");
//
// Texts are written as given (XML-escaped; leading and trailing blanks kept). Numbers in their
// shortest exact form ("7", "3.9", "-0.5"). A formula without its "=" and without a cached value.
// Sheet titles are written as given: two titles that differ only in letter case are possible.
// Hyperlinks as Excel writes them: <hyperlinks> after the cells, each address an external
// relationship of the sheet. A picture is anchored at the top left corner of its cell (one-cell anchor) at its own pixel
// size (96 dpi, as openpyxl shows it; 96 x 96 when the bytes are no picture Qt can read); its
// bytes go into xl/media/imageN.EXT as they are, one entry per picture.
#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class WorkbookWriter {
public:
    class Sheet {
    public:
        Sheet& text(const std::string& cell, const std::string& value);
        Sheet& number(const std::string& cell, double value);
        Sheet& formula(const std::string& cell, const std::string& formula);
        Sheet& column_width(const std::string& column, double characters);
        Sheet& row_height(int row, double points);
        Sheet& picture(const std::string& cell, std::string bytes, const std::string& extension = "png");
        // A hyperlink of a cell or a range ("B2", "B2:B4") to an address outside the workbook (an
        // external relationship), or, with `location`, to a place inside it ("Sheet1!A1", no
        // relationship; an address with a location gets both).
        Sheet& hyperlink(const std::string& ref, const std::string& address, const std::string& location = "");

        const std::string& title() const { return title_; }

    private:
        friend class WorkbookWriter;
        enum class Kind { Text, Number, Formula };
        struct Value {
            Kind kind;
            std::string text;
        };
        struct Picture {
            int col, row;  // 0-based
            std::string bytes, extension;
        };
        struct Link {
            std::string ref, address, location;
        };
        explicit Sheet(std::string title) : title_(std::move(title)) {}
        Sheet& set(const std::string& cell, Kind kind, std::string text);

        std::string title_;
        std::map<std::pair<int, int>, Value> cells_;  // (row, col), 1-based
        std::map<int, double> widths_, heights_;
        std::vector<Picture> pictures_;
        std::vector<Link> links_;
    };

    // The sheet of that title, made when it is first named.
    Sheet& sheet(const std::string& title);
    // Writes the workbook (replacing a file of that name). Throws std::runtime_error.
    void save(const std::filesystem::path& path) const;

private:
    std::deque<Sheet> sheets_;  // references to sheets stay valid
};

}  // namespace testsupport
