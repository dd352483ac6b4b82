/*
 * Builds test workbooks in memory and writes them as an .xlsx package. The Sheet methods turn
 * references such as "B12" into numeric positions and only record what was asked for. Nothing
 * becomes XML until save, which walks the sheets once, collects each package part as a string, and
 * passes the whole list to write_zip at the end. Relationship ids are stored nowhere: an id is an
 * entry's place in its list, so the order in which save appends entries has to agree with the ids
 * it writes into the XML.
 */
#include "support/workbook_writer.h"

#include <QByteArray>
#include <QImage>

#include <charconv>
#include <set>
#include <stdexcept>

#include "support/zip_files.h"

namespace testsupport {

namespace {

// These are plain pointers, so a concatenation that starts with one wraps it in std::string first;
// two pointers cannot be added.
const char* const kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* const kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char* const kPackageRel = "http://schemas.openxmlformats.org/package/2006/relationships";
const char* const kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Works for both element text and quoted attribute values. A carriage return becomes a character
// reference because an XML parser turns a literal one into a line feed, and the text read back
// would differ from the text set.
std::string escaped(const std::string& s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string number_text(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Reads the letters as base 26 with digits 1 to 26: "AB" is 1 * 26 + 2 = 28, and "XFD" is 16384,
// the last column accepted. Lowercase letters throw; an empty string leaves n at 0 and is refused
// by the range check.
int column_number(const std::string& letters) {
    int n = 0;
    for (const char c : letters) {
        if (c < 'A' || c > 'Z') throw std::runtime_error("not a column: " + letters);
        n = n * 26 + (c - 'A' + 1);
    }
    if (n < 1 || n > 16384) throw std::runtime_error("not a column: " + letters);
    return n;
}

// Inverse of column_number. There is no zero digit, hence the n - 1 at each step: 28 gives 'B' (27
// % 26 = 1), then n = 27 / 26 = 1 gives 'A', so "AB"; 26 gives "Z" and stops.
std::string column_letters(int n) {
    std::string s;
    for (; n > 0; n = (n - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
    return s;
}

// Rows count from 1. The row is handed back so that the check can sit inside an expression.
int checked_row(int row) {
    if (row < 1 || row > 1048576) throw std::runtime_error("not a row: " + std::to_string(row));
    return row;
}

// "B12" -> (12, 2).
std::pair<int, int> cell_position(const std::string& cell) {
    std::size_t digits = cell.find_first_of("0123456789");
    // Refuses a reference without letters ("12"), without digits ("B"), or with anything but
    // digits after the first digit ("A1:B2"). At most seven digits pass, which keeps std::stoi
    // within int; checked_row then applies the real limit.
    if (digits == 0 || digits == std::string::npos || digits + 7 < cell.size() ||
        cell.find_first_not_of("0123456789", digits) != std::string::npos) {
        throw std::runtime_error("not a cell: " + cell);
    }
    // Row first, then column, both from 1. save relies on this order when it takes pos.first as
    // the row.
    return {checked_row(std::stoi(cell.substr(digits))), column_number(cell.substr(0, digits))};
}

// The extension is matched exactly, without a dot and in lowercase. An unknown one still gets a
// type, so pictures of other formats can be packed too.
std::string content_type_of(const std::string& extension) {
    static const std::map<std::string, std::string> types = {
        {"png", "image/png"}, {"jpeg", "image/jpeg"}, {"jpg", "image/jpeg"}, {"gif", "image/gif"},
        {"bmp", "image/bmp"}, {"tif", "image/tiff"},  {"tiff", "image/tiff"}, {"webp", "image/webp"},
    };
    const auto it = types.find(extension);
    return it == types.end() ? "application/octet-stream" : it->second;
}

// Ids follow the list: the first entry is rId1, the second rId2. Callers compute the same numbers
// themselves, so entries must not be reordered here. Hyperlink targets are marked External;
// otherwise a reader would look for the address as a part inside the package.
std::string relationships(const std::vector<std::pair<std::string, std::string>>& type_and_target) {
    std::string x = std::string(kDecl) + "<Relationships xmlns=\"" + kPackageRel + "\">";
    for (std::size_t i = 0; i < type_and_target.size(); ++i) {
        x += "<Relationship Id=\"rId" + std::to_string(i + 1) + "\" Type=\"" + type_and_target[i].first +
             "\" Target=\"" + escaped(type_and_target[i].second) + "\"" +
             (type_and_target[i].first == std::string(kRel) + "/hyperlink" ? " TargetMode=\"External\"" : "") + "/>";
    }
    return x + "</Relationships>";
}

std::string type_of(const std::string& name) { return std::string(kRel) + "/" + name; }

}  // namespace

// Setting a cell again replaces its earlier value and kind. A bad reference throws before the
// entry is created, so the sheet stays as it was.
WorkbookWriter::Sheet& WorkbookWriter::Sheet::set(const std::string& cell, Kind kind, std::string text) {
    cells_[cell_position(cell)] = Value{kind, std::move(text)};
    return *this;
}

WorkbookWriter::Sheet& WorkbookWriter::Sheet::text(const std::string& cell, const std::string& value) {
    return set(cell, Kind::Text, value);
}

// The number is converted here, so a Value holds one string whatever its kind, and save writes it
// without escaping.
WorkbookWriter::Sheet& WorkbookWriter::Sheet::number(const std::string& cell, double value) {
    return set(cell, Kind::Number, number_text(value));
}

// The text goes into the f element as given, where the format expects no leading "=". No result is
// stored with it.
WorkbookWriter::Sheet& WorkbookWriter::Sheet::formula(const std::string& cell, const std::string& formula) {
    return set(cell, Kind::Formula, formula);
}

WorkbookWriter::Sheet& WorkbookWriter::Sheet::column_width(const std::string& column, double characters) {
    widths_[column_number(column)] = characters;
    return *this;
}

WorkbookWriter::Sheet& WorkbookWriter::Sheet::row_height(int row, double points) {
    heights_[checked_row(row)] = points;
    return *this;
}

// Drawing anchors count from 0 while cells count from 1, so "B12" is kept as column 1, row 11.
// Unlike a cell value, a second picture at the same cell is added, not replaced. The extension
// comes without its dot.
WorkbookWriter::Sheet& WorkbookWriter::Sheet::picture(const std::string& cell, std::string bytes,
                                                      const std::string& extension) {
    const auto [row, col] = cell_position(cell);
    pictures_.push_back(Picture{col - 1, row - 1, std::move(bytes), extension});
    return *this;
}

// The reference is kept as given, without parsing, so a range passes through as well. An empty
// address or location means that attribute is left out.
WorkbookWriter::Sheet& WorkbookWriter::Sheet::hyperlink(const std::string& ref, const std::string& address,
                                                        const std::string& location) {
    links_.push_back(Link{ref, address, location});
    return *this;
}

// Finds or creates: the same title returns the same sheet, so a test can come back to it later.
// New sheets go last, and that order is the order in the workbook.
WorkbookWriter::Sheet& WorkbookWriter::sheet(const std::string& title) {
    for (Sheet& s : sheets_) {
        if (s.title_ == title) return s;
    }
    sheets_.push_back(Sheet(title));
    return sheets_.back();
}

void WorkbookWriter::save(const std::filesystem::path& path) const {
    if (sheets_.empty()) throw std::runtime_error("a workbook needs a sheet");
    std::vector<ZipEntry> parts;
    std::vector<std::string> strings;
    // Maps a text to its index in strings. Both are shared by all the sheets, so a text used on
    // two sheets is stored once.
    std::map<std::string, std::size_t> string_index;
    std::string overrides, defaults = "<Default Extension=\"rels\" ContentType=\"application/"
                                      "vnd.openxmlformats-package.relationships+xml\"/>"
                                      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
    // A set, because the content types may declare an extension only once, however many pictures
    // use it.
    std::set<std::string> media_extensions;
    const auto override_type = [&](const std::string& part, const std::string& type) {
        overrides += "<Override PartName=\"/" + part + "\" ContentType=\"" + type + "\"/>";
    };
    std::string sheets_xml;
    std::vector<std::pair<std::string, std::string>> workbook_rels;
    // Counted over the whole workbook, not per sheet, so that part names from different sheets
    // cannot collide.
    int media = 0, drawings = 0;

    for (std::size_t k = 0; k < sheets_.size(); ++k) {
        const Sheet& s = sheets_[k];
        // Serves as part number, sheetId and relationship id at once. The last holds only because
        // each sheet adds exactly one entry to workbook_rels, before any other entry goes in.
        const std::string n = std::to_string(k + 1);
        std::string x = std::string(kDecl) + "<worksheet xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel + "\">";
        // The schema wants cols before sheetData, and with at least one col in it, so it is
        // skipped when no width was set.
        if (!s.widths_.empty()) {
            x += "<cols>";
            for (const auto& [col, width] : s.widths_) {
                x += "<col min=\"" + std::to_string(col) + "\" max=\"" + std::to_string(col) + "\" width=\"" +
                     number_text(width) + "\" customWidth=\"1\"/>";
            }
            x += "</cols>";
        }
        x += "<sheetData>";
        std::map<int, std::string> rows;  // row -> its cells
        // Indexing alone creates an empty entry, so a row with a height but no cells is still
        // written.
        for (const auto& [height_row, height] : s.heights_) rows[height_row];
        for (const auto& [pos, value] : s.cells_) {
            std::string& c = rows[pos.first];
            c += "<c r=\"" + column_letters(pos.second) + std::to_string(pos.first) + "\"";
            if (value.kind == Sheet::Kind::Text) {
                // emplace leaves a known text's entry alone, and strings.size() is the index a new
                // text will get. For "a", "b", "a" the cells hold 0, 1, 0 and strings ends with
                // two entries.
                auto [it, added] = string_index.emplace(value.text, strings.size());
                if (added) strings.push_back(value.text);
                c += " t=\"s\"><v>" + std::to_string(it->second) + "</v></c>";
            } else if (value.kind == Sheet::Kind::Number) {
                c += "><v>" + value.text + "</v></c>";
            } else {
                c += "><f>" + escaped(value.text) + "</f></c>";
            }
        }
        for (const auto& [row, cells] : rows) {
            x += "<row r=\"" + std::to_string(row) + "\"";
            if (const auto h = s.heights_.find(row); h != s.heights_.end()) {
                x += " ht=\"" + number_text(h->second) + "\" customHeight=\"1\"";
            }
            x += cells.empty() ? "/>" : ">" + cells + "</row>";
        }
        x += "</sheetData>";
        std::vector<std::pair<std::string, std::string>> sheet_rels;
        // The drawing must be the first relationship, since its element below names rId1 outright.
        // The counter is only raised further down, hence the + 1 here.
        if (!s.pictures_.empty()) sheet_rels.emplace_back(type_of("drawing"), "../drawings/drawing" + std::to_string(drawings + 1) + ".xml");
        if (!s.links_.empty()) {
            // The schema places hyperlinks before drawing, the reverse of their order in
            // sheet_rels.
            x += "<hyperlinks>";
            for (const Sheet::Link& l : s.links_) {
                x += "<hyperlink ref=\"" + l.ref + "\"";
                if (!l.address.empty()) {
                    sheet_rels.emplace_back(type_of("hyperlink"), l.address);
                    // The size just after the append is the new entry's id: with a picture on the
                    // sheet, the first link that has an address gets rId2. A link with only a
                    // location needs no relationship.
                    x += " r:id=\"rId" + std::to_string(sheet_rels.size()) + "\"";
                }
                if (!l.location.empty()) x += " location=\"" + escaped(l.location) + "\"";
                x += "/>";
            }
            x += "</hyperlinks>";
        }
        if (!sheet_rels.empty()) parts.push_back({"xl/worksheets/_rels/sheet" + n + ".xml.rels", relationships(sheet_rels)});
        if (!s.pictures_.empty()) {
            const std::string d = std::to_string(++drawings);
            x += "<drawing r:id=\"rId1\"/>";
            std::string dx = std::string(kDecl) +
                             "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
                             "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">";
            std::vector<std::pair<std::string, std::string>> drawing_rels;
            for (const Sheet::Picture& p : s.pictures_) {
                const std::string file = "image" + std::to_string(++media) + "." + p.extension;
                parts.push_back({"xl/media/" + file, p.bytes});
                media_extensions.insert(p.extension);
                drawing_rels.emplace_back(type_of("image"), "../media/" + file);
                QImage image;
                // Decoded only to learn the size in pixels; the bytes are packed unchanged. Data
                // that Qt cannot read counts as 96 x 96, so damaged pictures can be written too.
                image.loadFromData(QByteArray::fromStdString(p.bytes));
                // Drawing sizes are in EMU, 914400 to the inch, which is 9525 per pixel at 96 dpi:
                // 100 pixels become 952500. The LL factor makes the product long long.
                const long long cx = (image.isNull() ? 96 : image.width()) * 9525LL;
                const long long cy = (image.isNull() ? 96 : image.height()) * 9525LL;
                const std::string ext = "cx=\"" + std::to_string(cx) + "\" cy=\"" + std::to_string(cy) + "\"";
                const std::string id = std::to_string(drawing_rels.size());
                // The top left corner sits exactly on the cell's corner, and the size comes from
                // ext alone, not from the cells beneath. Shape ids run one ahead of the
                // relationship ids: the first picture is shape 2 with rId1.
                dx += "<xdr:oneCellAnchor><xdr:from><xdr:col>" + std::to_string(p.col) +
                      "</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>" + std::to_string(p.row) +
                      "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:ext " + ext +
                      "/><xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"" + std::to_string(drawing_rels.size() + 1) +
                      "\" name=\"Image " + id + "\"/><xdr:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></xdr:cNvPicPr>"
                      "</xdr:nvPicPr><xdr:blipFill><a:blip xmlns:r=\"" + std::string(kRel) + "\" r:embed=\"rId" + id +
                      "\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill><xdr:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
                      "<a:ext " + ext + "/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr>"
                      "</xdr:pic><xdr:clientData/></xdr:oneCellAnchor>";
            }
            parts.push_back({"xl/drawings/drawing" + d + ".xml", dx + "</xdr:wsDr>"});
            parts.push_back({"xl/drawings/_rels/drawing" + d + ".xml.rels", relationships(drawing_rels)});
            override_type("xl/drawings/drawing" + d + ".xml", "application/vnd.openxmlformats-officedocument.drawing+xml");
        }
        parts.push_back({"xl/worksheets/sheet" + n + ".xml", x + "</worksheet>"});
        override_type("xl/worksheets/sheet" + n + ".xml",
                      "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml");
        sheets_xml += "<sheet name=\"" + escaped(s.title_) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        workbook_rels.emplace_back(type_of("worksheet"), "worksheets/sheet" + n + ".xml");
    }

    std::string sst = std::string(kDecl) + "<sst xmlns=\"" + kMain + "\" uniqueCount=\"" +
                      std::to_string(strings.size()) + "\">";
    // Written in index order, since cells refer to a text by its position. The preserve attribute
    // keeps leading and trailing spaces.
    for (const std::string& s : strings) sst += "<si><t xml:space=\"preserve\">" + escaped(s) + "</t></si>";
    parts.push_back({"xl/sharedStrings.xml", sst + "</sst>"});
    // One font, fill, border and cell format: the least that is needed for cells without a style
    // attribute, which use format 0.
    parts.push_back({"xl/styles.xml", std::string(kDecl) + "<styleSheet xmlns=\"" + kMain +
                                          "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
                                          "</fonts><fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill>"
                                          "</fills><borders count=\"1\"><border/></borders><cellStyleXfs count=\"1\">"
                                          "<xf/></cellStyleXfs><cellXfs count=\"1\"><xf xfId=\"0\"/></cellXfs>"
                                          "</styleSheet>"});
    // Added after every sheet; any earlier and the sheets' ids would no longer match their
    // numbers.
    workbook_rels.emplace_back(type_of("sharedStrings"), "sharedStrings.xml");
    workbook_rels.emplace_back(type_of("styles"), "styles.xml");
    parts.push_back({"xl/_rels/workbook.xml.rels", relationships(workbook_rels)});
    parts.push_back({"xl/workbook.xml", std::string(kDecl) + "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel +
                                            "\"><sheets>" + sheets_xml + "</sheets></workbook>"});
    override_type("xl/workbook.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml");
    override_type("xl/sharedStrings.xml",
                  "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml");
    override_type("xl/styles.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
    for (const std::string& extension : media_extensions) {
        defaults += "<Default Extension=\"" + extension + "\" ContentType=\"" + content_type_of(extension) + "\"/>";
    }
    parts.push_back({"_rels/.rels", relationships({{type_of("officeDocument"), "xl/workbook.xml"}})});
    // Built last, when all overrides and defaults are known, but put at the front of the package.
    parts.insert(parts.begin(), ZipEntry{"[Content_Types].xml",
                                         std::string(kDecl) +
                                             "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                                             "content-types\">" + defaults + overrides + "</Types>"});
    // The first step that touches the disk, so an exception thrown earlier leaves the path as it
    // was.
    write_zip(path, parts);
}

}  // namespace testsupport
