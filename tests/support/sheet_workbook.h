// Small workbooks of text and number cells, written by the test itself with libzip: the parts a
// spreadsheet program needs (content types, relationships, workbook, one part per sheet), cells
// as inline strings or numbers, no styles. For tests whose workbooks hold values known only at
// run time (links to a server's port, paths of a temporary folder).
//
//     testsupport::write_sheet_workbook(path, {{"S", {{"a", url_a}, {"b", url_b}}}});
//     // sheet "S": A1 "a", B1 url_a, A2 "b", B2 url_b
#pragma once

#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

// A cell: a text, or a whole number; an empty text leaves the cell out.
struct SheetCell {
    std::string text;
    bool number = false;
    SheetCell(const char* t) : text(t) {}
    SheetCell(std::string t) : text(std::move(t)) {}
    SheetCell(long long n) : text(std::to_string(n)), number(true) {}
    SheetCell(int n) : SheetCell(static_cast<long long>(n)) {}
};

struct SheetData {
    std::string title;
    std::vector<std::vector<SheetCell>> rows;  // row 1 first, column A first
};

namespace detail {

inline std::string xml_escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

inline std::string column_name(std::size_t index) {  // 0 -> A
    std::string s;
    for (std::size_t n = index + 1; n > 0; n = (n - 1) / 26) s.insert(s.begin(), char('A' + (n - 1) % 26));
    return s;
}

inline std::string sheet_xml(const SheetData& sheet) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
        const std::string row = std::to_string(r + 1);
        xml += "<row r=\"" + row + "\">";
        for (std::size_t c = 0; c < sheet.rows[r].size(); ++c) {
            const SheetCell& cell = sheet.rows[r][c];
            if (cell.text.empty()) continue;
            const std::string ref = column_name(c) + row;
            if (cell.number) {
                xml += "<c r=\"" + ref + "\"><v>" + cell.text + "</v></c>";
            } else {
                xml += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" +
                       xml_escaped(cell.text) + "</t></is></c>";
            }
        }
        xml += "</row>";
    }
    return xml + "</sheetData></worksheet>";
}

}  // namespace detail

inline void write_sheet_workbook(const std::filesystem::path& path, const std::vector<SheetData>& sheets) {
    std::string types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    std::string workbook =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
    std::string rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    std::vector<std::pair<std::string, std::string>> parts;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        types += "<Override PartName=\"/xl/worksheets/sheet" + n +
                 ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
        workbook += "<sheet name=\"" + detail::xml_escaped(sheets[i].title) + "\" sheetId=\"" + n +
                    "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                "Target=\"worksheets/sheet" + n + ".xml\"/>";
        parts.emplace_back("xl/worksheets/sheet" + n + ".xml", detail::sheet_xml(sheets[i]));
    }
    parts.emplace_back("[Content_Types].xml", types + "</Types>");
    parts.emplace_back("_rels/.rels",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" "
                       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                       "Target=\"xl/workbook.xml\"/></Relationships>");
    parts.emplace_back("xl/workbook.xml", workbook + "</sheets></workbook>");
    parts.emplace_back("xl/_rels/workbook.xml.rels", rels + "</Relationships>");

    std::filesystem::create_directories(path.parent_path());
    // libzip takes the path as UTF-8 on every platform.
    const std::u8string u8 = path.u8string();
    const std::string utf8(u8.begin(), u8.end());
    int error = 0;
    zip_t* z = zip_open(utf8.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z) throw std::runtime_error("cannot create " + path.string());
    for (const auto& [name, data] : parts) {
        // libzip reads the buffer when the archive is closed: keep it alive until then.
        zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
        if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
            if (src) zip_source_free(src);
            zip_discard(z);
            throw std::runtime_error("cannot add " + name + " to " + path.string());
        }
    }
    if (zip_close(z) != 0) {
        zip_discard(z);
        throw std::runtime_error("cannot write " + path.string());
    }
}

// One sheet "S": column A the name of each row, column B its text (a link, say).
inline void write_rows_workbook(const std::filesystem::path& path,
                                const std::vector<std::pair<std::string, std::string>>& rows) {
    SheetData sheet{"S", {}};
    for (const auto& [a, b] : rows) sheet.rows.push_back({a, b});
    write_sheet_workbook(path, {sheet});
}

}  // namespace testsupport
