// What the link-mode tests share: the fixture files, a local picture server, workbooks made at
// test time with its links (in C++), and the outputs read back with our own reader and kept for the
// second readers.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "operations/excel_handler.h"
#include "support/http_server.h"
#include "support/picture_info.h"
#include "support/saved_workbook_view.h"
#include "support/second_readers.h"
#include "support/sheet_workbook.h"
#include "support/test_support.h"
#include "support/workbook_writer.h"
#include "xlsx/paths.h"
#include "xlsx/values.h"
#include "xlsx/workbook.h"

namespace linktest {

namespace fs = std::filesystem;

// The test environment names the folders; the build fills in the same ones when it does not.
inline fs::path fixture(const std::string& name) {
    return testsupport::env_path("TABROVA_FIXTURES", LINK_FIXTURES_DIR) / "link_modes" / name;
}

inline fs::path bin_dir() { return testsupport::env_path("TABROVA_BIN_DIR", LINK_BIN_DIR); }

inline std::string picture_bytes(const std::string& name) {
    return testsupport::read_file(fixture("pictures/" + name));
}

// A picture server on 127.0.0.1 with every answer the link modes meet.
class PictureServer : public testsupport::HttpServer {
public:
    PictureServer() {
        serve("/alpha.png", 200, picture_bytes("alpha.png"), "image/png");
        serve("/blue.png", 200, picture_bytes("blue.png"), "image/png");
        serve("/photo.jpg", 200, picture_bytes("photo.jpg"), "image/jpeg");
        serve("/pic.gif", 200, picture_bytes("pic.gif"), "image/gif");
        serve("/pic.bmp", 200, picture_bytes("pic.bmp"), "image/bmp");
        serve("/pic.webp", 200, picture_bytes("pic.webp"), "image/webp");
        serve("/pic.tiff", 200, picture_bytes("pic.tiff"), "image/tiff");
        redirect("/go", "/go-on");  // two hops to the JPEG
        redirect("/go-on", "/photo.jpg", 301);
        serve("/missing", 404, "not found", "text/plain");
        serve("/error", 500, "server error", "text/plain");
        serve("/empty", 200, "", "image/png");
        serve("/page.html", 200, "<!DOCTYPE html><html><body>not a picture</body></html>",
              "text/html");
        never_answer("/hang");
    }
    // "http://127.0.0.1:PORT"
    std::string base() const { return url(""); }
};

// Makes a workbook of links to `base`, in one of these layouts (the server's paths of PictureServer):
//   "export"  sheet 商品: a header row, then names in A and links in B that meet every answer of
//             the server (blanks around a link, a redirect, a 100-character link ending in CJK
//             characters, failures, a number, no name, a blank name, a repeated name, a formula,
//             an upper-case scheme); sheet 第二页: two more rows
//   "insert"  sheet Pics|"<1>": links in B2:B9 (the last a number), a header row, a note in C2, row 3
//             lower and row 7 higher than a picture needs, the workbook's own picture at D2
//             (blue.png); sheet "empty": no links
//   "titles"  sheets "data", "DATA" and "a|b<c>", a link in B2 of each
//   "single"  sheet Sheet1: the name 名 in A2, a link to /alpha.png in B2
inline void make_link_workbook(const std::string& layout, const fs::path& out,
                               const std::string& base) {
    testsupport::WorkbookWriter book;
    if (layout == "export") {
        // A 100-character link to a 404 page, its tail made of CJK characters (3 bytes each).
        const std::string head = base + "/missing?q=";
        std::string long_link = head;
        for (std::size_t i = head.size(); i < 100; ++i) long_link += "图";
        auto& s = book.sheet("商品");
        s.text("A1", "名称").text("B1", "图片链接");
        s.text("A2", "A/B:C?").text("B2", "  " + base + "/alpha.png  ");
        s.text("A3", "dup").text("B3", base + "/go");
        s.text("A4", "长").text("B4", long_link);
        s.text("A5", "y").text("B5", base + "/error");
        s.text("A6", "z").text("B6", base + "/empty");
        s.text("A7", "w").text("B7", base + "/page.html");
        s.text("A8", "num").number("B8", 12345);
        s.text("B9", base + "/pic.gif");
        s.text("A10", "   ").text("B10", base + "/pic.bmp");
        s.text("A11", "dup").text("B11", base + "/pic.webp");
        s.text("A12", "t").text("B12", base + "/hang");
        s.text("A13", "f").formula("B13", "\"" + base + "/alpha.png\"");
        s.text("A14", "大写").text("B14", "HTTP" + base.substr(4) + "/pic.tiff");
        book.sheet("第二页").text("A1", "dup").text("B1", base + "/alpha.png").number("A2", 7).text(
            "B2", base + "/photo.jpg");
    } else if (layout == "insert") {
        auto& s = book.sheet(R"(Pics|"<1>")");
        s.text("A1", "图片").text("B1", "链接").text("C1", "备注");
        s.text("B2", " " + base + "/alpha.png ").text("C2", "第一行");
        s.text("B3", base + "/go").text("B4", base + "/missing").text("B5", base + "/page.html");
        s.text("B6", base + "/empty").text("B7", base + "/alpha.png").text("B8", base + "/hang");
        s.number("B9", 12345);
        s.row_height(3, 40);   // lower than needed: raised
        s.row_height(7, 100);  // higher than needed: kept
        s.picture("D2", picture_bytes("blue.png"));  // the workbook's own, which must survive
        book.sheet("empty").text("A1", "无链接");
    } else if (layout == "titles") {
        book.sheet("data").text("B2", base + "/blue.png");
        book.sheet("DATA").text("B2", base + "/alpha.png");
        book.sheet("a|b<c>").text("B2", base + "/photo.jpg");
    } else if (layout == "single") {
        book.sheet("Sheet1").text("A2", "名").text("B2", base + "/alpha.png");
    } else {
        FAIL() << "no layout " << layout;
    }
    book.save(out);
}

// A workbook with one sheet "S": column A the name of each row, column B its link (an empty text
// leaves its cell empty).
inline void make_rows_workbook(const fs::path& out,
                               const std::vector<std::pair<std::string, std::string>>& rows) {
    testsupport::WorkbookWriter book;
    auto& s = book.sheet("S");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string r = std::to_string(i + 1);
        if (!rows[i].first.empty()) s.text("A" + r, rows[i].first);
        if (!rows[i].second.empty()) s.text("B" + r, rows[i].second);
    }
    book.save(out);
}

// dir/links.xlsx, whose rows are a picture ("a"), a link that never answers ("h") and another
// picture ("c"): a run stopped while row 2 is in hand.
inline fs::path hanging_workbook(const fs::path& dir, const testsupport::HttpServer& server) {
    const fs::path book = dir / "links.xlsx";
    make_rows_workbook(book, {{"a", server.url("/alpha.png")}, {"h", server.url("/hang")},
                              {"c", server.url("/blue.png")}});
    return book;
}

// A workbook as our own reader sees it, in the lines the second readers print of it
// (support/second_readers.h), one block per sheet in workbook order:
//   sheet TITLE
//   col LETTER WIDTH          columns A..ZZ that carry a width
//   row NUMBER HEIGHT         rows that carry a height
//   cell REF TEXT             non-empty cells in their text form (TAB, CR, LF, \ escaped)
//   image ANCHOR FORMAT WxH MODE
//                             pictures, sorted: the anchor ("oneCell COL COLOFF ROW ROWOFF ext CX
//                             CY", "twoCell ... to ...", "absolute"), then the stored picture
//                             (support/picture_info.h)
inline std::string dump_workbook(const fs::path& workbook) {
    const auto book = xlsx::Workbook::load(xlsx::path_to_utf8(workbook));
    std::string out;
    for (const xlsx::Worksheet* ws : book->worksheets()) {
        out += "sheet " + ws->title() + "\n";
        for (int c = 0; c < 702; ++c) {
            const std::string letters = testsupport::detail::column_name(std::size_t(c));
            if (const auto w = ws->column_width(letters)) out += "col " + letters + " " + xlsx::format_double(*w) + "\n";
        }
        const int rows = ws->max_row() + 100;
        for (int r = 1; r <= rows; ++r) {
            if (const auto h = ws->row_height(r)) out += "row " + std::to_string(r) + " " + xlsx::format_double(*h) + "\n";
        }
        for (int r = 1; r <= ws->max_row(); ++r) {
            for (int c = 1; c <= 702; ++c) {
                const xlsx::CellValue v = ws->cell(r, c);
                if (v.empty()) continue;
                out += "cell " + testsupport::detail::column_name(std::size_t(c - 1)) + std::to_string(r) + " " +
                       testsupport::cell_line_text(v) + "\n";
            }
        }
        std::vector<std::string> images;
        for (const xlsx::Picture& p : ws->pictures()) {
            const xlsx::Anchor* a = p.anchor();
            if (!a || a->kind == xlsx::Anchor::Kind::CellRef) continue;
            std::string line = "image ";
            const auto marker = [](const xlsx::Marker& m) {
                return std::to_string(m.col) + " " + std::to_string(m.col_off) + " " + std::to_string(m.row) + " " +
                       std::to_string(m.row_off);
            };
            if (a->kind == xlsx::Anchor::Kind::OneCell && a->from) {
                line += "oneCell " + marker(*a->from) + " ext " + std::to_string(a->cx) + " " + std::to_string(a->cy);
            } else if (a->kind == xlsx::Anchor::Kind::TwoCell && a->from && a->to) {
                line += "twoCell " + marker(*a->from) + " to " + marker(*a->to);
            } else {
                line += "absolute";
            }
            images.push_back(line + " " + testsupport::picture_info(p.read_data()));
        }
        std::sort(images.begin(), images.end());
        for (const auto& l : images) out += l + "\n";
    }
    return out;
}

// A sheet title that a second reader shows otherwise: openpyxl and LibreOffice rename a title that
// differs from an earlier one only in letter case, each in its own way.
struct RenamedSheet {
    std::string title, openpyxl, libreoffice;
};

// Keeps a saved workbook for the second readers: openpyxl must see its sheets in this order and
// exactly the col, row, cell and image lines of `dump` (dump_workbook's), LibreOffice's re-save the
// same sheets and each picture in its cell.
inline void keep_workbook(const fs::path& workbook, const std::string& dump,
                          const std::vector<RenamedSheet>& renamed = {}) {
    std::vector<std::string> openpyxl_titles, libreoffice_titles;
    testsupport::WorkbookReaders readers;
    testsupport::SheetExpectation* openpyxl = nullptr;
    testsupport::SheetExpectation* libreoffice = nullptr;
    std::size_t start = 0;
    while (start < dump.size()) {
        std::size_t end = dump.find('\n', start);
        if (end == std::string::npos) end = dump.size();
        const std::string line = dump.substr(start, end - start);
        start = end + 1;
        if (line.rfind("sheet ", 0) == 0) {
            std::string title = line.substr(6), lo_title = title;
            for (const RenamedSheet& r : renamed) {
                if (r.title == title) title = r.openpyxl, lo_title = r.libreoffice;
            }
            openpyxl_titles.push_back(title);
            libreoffice_titles.push_back(lo_title);
            openpyxl = &readers.openpyxl.sheet(title);
            for (const char* kind : {"col", "row", "cell", "image"}) openpyxl->only(kind);
            libreoffice = &readers.libreoffice.sheet(lo_title);
            libreoffice->only("picture");
            continue;
        }
        if (!openpyxl) continue;
        openpyxl->has(line);
        if (line.rfind("image ", 0) == 0) {
            // "image oneCell COL COLOFF ROW ROWOFF ext CX CY FORMAT WxH MODE": the picture's cell.
            std::vector<std::string> f;
            for (std::size_t p = 0, q; p <= line.size(); p = q + 1) {
                q = line.find(' ', p);
                if (q == std::string::npos) q = line.size();
                f.push_back(line.substr(p, q - p));
            }
            if (f.size() >= 9 && f[1] != "absolute") {
                libreoffice->has("picture " + testsupport::detail::column_name(std::stoul(f[2])) +
                                 std::to_string(std::stoi(f[4]) + 1) + " " + f[f.size() - 3] + " " + f[f.size() - 2]);
            }
        }
    }
    readers.openpyxl.sheets(openpyxl_titles);
    readers.libreoffice.sheets(libreoffice_titles);
    testsupport::keep_for_second_readers(workbook, readers);
}

// A saved workbook's lines (dump_workbook), the workbook kept for the second readers to see the same.
inline std::string saved_workbook(const fs::path& workbook, const std::vector<RenamedSheet>& renamed = {}) {
    const std::string dump = dump_workbook(workbook);
    keep_workbook(workbook, dump, renamed);
    return dump;
}

inline std::string join_lines(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

inline bool is_png(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }
inline bool is_jpeg(const std::string& bytes) { return bytes.rfind("\xFF\xD8\xFF", 0) == 0; }

// Keeps a picture file for Pillow, which must see it as `info` ("FORMAT WxH MODE"; a layout our
// reader does not tell, "?", is not asked); nothing is kept of a file that is no picture.
inline void keep_picture(const fs::path& file, const std::string& info) {
    if (info == "?") return;
    const std::size_t a = info.find(' '), b = info.rfind(' ');
    const std::string mode = info.substr(b + 1);
    testsupport::PictureExpectation expected;
    expected.format = info.substr(0, a);
    expected.size = info.substr(a + 1, b - a - 1);
    if (mode != "?") expected.mode = mode;
    testsupport::keep_for_second_readers(file, expected);
}

// "FORMAT WxH MODE" of a picture file (support/picture_info.h); the file is kept for Pillow to see
// the same.
inline std::string picture_info(const fs::path& file) {
    const std::string info = testsupport::picture_info(testsupport::read_file(file));
    keep_picture(file, info);
    return info;
}

// Progress lines as the operations hand them over.
struct Progress {
    std::vector<std::pair<std::string, std::string>> lines;
    excel_handler::ProgressCallback callback() {
        return [this](const excel_handler::LogEvent& line) {
            lines.emplace_back(line.text, excel_handler::tag_name(line.tag));
        };
    }
};

inline std::vector<std::pair<std::string, std::string>> info_lines(
    const std::vector<std::string>& texts) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& t : texts) out.emplace_back(t, "info");
    return out;
}

// Names in a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(xlsx::path_to_utf8(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

using testsupport::ScopedTmpdir;

// "NAME FORMAT WxH" for every file of a folder, sorted by name ("NAME ?" when it is no picture);
// each picture is kept for Pillow to see the same.
inline std::string folder_picture_info(const fs::path& dir) {
    std::string out;
    for (const std::string& name : names_in(dir)) {
        const fs::path file = dir / xlsx::path_from_utf8(name);
        const std::string info = testsupport::picture_info(testsupport::read_file(file));
        keep_picture(file, info);
        out += name + " " + (info == "?" ? info : info.substr(0, info.rfind(' '))) + "\n";
    }
    return out;
}

inline std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace linktest
