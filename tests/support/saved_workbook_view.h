// What a saved workbook shows, read back with the workbook layer, as lines in the second readers'
// form (second_readers.h), so that a test asserts them here and hands the same lines to openpyxl:
//
//     const testsupport::WorkbookView view = testsupport::view_of(saved);
//     EXPECT_EQ(view.sheet("订单").lines_of("image"), (std::vector<std::string>{
//         "image oneCell 1 66675 1 31750 ext 952500 762000 PNG 40x30 RGB"}));
//     testsupport::WorkbookReaders readers;
//     view.expect_of(readers.openpyxl, {"col", "row", "image"});   // exactly these lines
//     testsupport::keep_for_second_readers(saved, readers);
//
// Per sheet, in workbook order:
//   col LETTER WIDTH     a column with a width of its own (columns A to BL looked at)
//   row NUMBER HEIGHT    a row with a height of its own
//   cell REF TEXT        a cell that is not empty, in the layer's text form (TAB, CR, LF and
//                        backslash written as \t \r \n \\)
//   image ANCHOR FORMAT WxH MODE
//                        a picture of the drawing: "oneCell COL COLOFF ROW ROWOFF ext CX CY" or
//                        "twoCell COL COLOFF ROW ROWOFF to COL COLOFF ROW ROWOFF" (0-based cells,
//                        EMU), then its stored bytes: "PNG" or "JPEG", the pixel size as stored
//                        and the pixel layout as a PNG header or a JPEG frame declares it ("RGB",
//                        "RGBA", "L", "LA", "P", "CMYK")
// Widths and heights as Python writes a float ("16.285714285714285", "65.0"). Image lines come
// sorted, as texts.
#pragma once

#include <QByteArray>
#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/picture_files.h"
#include "support/second_readers.h"
#include "xlsx/xlsx.h"

namespace testsupport {

// "PNG 40x30 RGB": the stored bytes of a picture as a reader of the file sees them.
inline std::string stored_picture_text(std::string_view bytes) {
    find_picture_plugins();
    QByteArray data(bytes.data(), static_cast<int>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);  // the pixels as stored, before any EXIF orientation
    const QSize size = reader.size();
    const std::string wxh = std::to_string(size.width()) + "x" + std::to_string(size.height());
    const auto byte = [&](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u; };
    if (bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
        const char* modes[] = {"L", "?", "RGB", "P", "LA", "?", "RGBA"};
        const unsigned type = byte(25);  // IHDR: colour type
        return "PNG " + wxh + " " + (type < 7 ? modes[type] : "?");
    }
    if (bytes.substr(0, 3) == "\xFF\xD8\xFF") {
        // The frame header (SOF0..SOF15 but DHT, JPG and DAC) holds the number of components.
        for (std::size_t at = 2; at + 9 < bytes.size();) {
            if (byte(at) != 0xFF) break;
            const unsigned marker = byte(at + 1);
            const std::size_t length = byte(at + 2) * 256u + byte(at + 3);
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
                const unsigned components = byte(at + 9);
                return "JPEG " + wxh + " " + (components == 1 ? "L" : components == 3 ? "RGB" : components == 4 ? "CMYK" : "?");
            }
            at += 2 + length;
        }
        return "JPEG " + wxh + " ?";
    }
    if (bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a") return "GIF " + wxh + " P";
    if (bytes.substr(0, 2) == "BM") {
        const unsigned bits = byte(28);  // BITMAPINFOHEADER: bits per pixel
        return "BMP " + wxh + " " + (bits == 24 ? "RGB" : bits != 0 && bits <= 8 ? "P" : "?");
    }
    return "? " + wxh;
}

// A cell's value as the second readers print it: the layer's text form with TAB, CR, LF and
// backslash written as \t \r \n \\.
inline std::string cell_line_text(const xlsx::CellValue& v) {
    std::string text;
    for (const char c : xlsx::to_text(v)) {
        switch (c) {
            case '\t': text += "\\t"; break;
            case '\r': text += "\\r"; break;
            case '\n': text += "\\n"; break;
            case '\\': text += "\\\\"; break;
            default: text += c;
        }
    }
    return text;
}

inline std::string anchor_text(const xlsx::Anchor* a) {
    if (a == nullptr) return "unreadable";
    const auto at = [](const xlsx::Marker& m) {
        return std::to_string(m.col) + " " + std::to_string(m.col_off) + " " + std::to_string(m.row) + " " +
               std::to_string(m.row_off);
    };
    switch (a->kind) {
        case xlsx::Anchor::Kind::OneCell:
            return "oneCell " + at(*a->from) + " ext " + std::to_string(a->cx) + " " + std::to_string(a->cy);
        case xlsx::Anchor::Kind::TwoCell:
            return "twoCell " + at(*a->from) + " to " + at(*a->to);
        case xlsx::Anchor::Kind::Absolute:
            return "absolute";
        case xlsx::Anchor::Kind::CellRef:
            return "cell " + a->cell_ref;
    }
    return "?";
}

struct SheetView {
    std::string title;
    std::vector<std::string> lines;

    // The lines of one kind ("col", "row", "cell", "image"), in order.
    std::vector<std::string> lines_of(const std::string& kind) const {
        std::vector<std::string> found;
        for (const std::string& line : lines) {
            if (line.rfind(kind + " ", 0) == 0) found.push_back(line);
        }
        return found;
    }
};

struct WorkbookView {
    std::vector<SheetView> sheets;

    const SheetView& sheet(const std::string& title) const {
        for (const SheetView& s : sheets) {
            if (s.title == title) return s;
        }
        throw std::runtime_error("no sheet " + title);
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> t;
        for (const SheetView& s : sheets) t.push_back(s.title);
        return t;
    }
    // Has another reader find the same sheets and, of each kind named, exactly the same lines.
    void expect_of(WorkbookExpectation& reader, std::initializer_list<const char*> kinds) const {
        reader.sheets(titles());
        for (const SheetView& s : sheets) {
            SheetExpectation& e = reader.sheet(s.title);
            for (const char* kind : kinds) {
                for (const std::string& line : s.lines_of(kind)) e.has(line);
                e.only(kind);
            }
        }
    }
};

inline WorkbookView view_of(const std::filesystem::path& workbook) {
    constexpr int kLastColumn = 64;  // BL
    const auto wb = xlsx::Workbook::load(xlsx::path_to_utf8(workbook));
    WorkbookView view;
    for (const auto& ws : wb->worksheets()) {
        SheetView& s = view.sheets.emplace_back(SheetView{ws->title(), {}});
        for (int col = 1; col <= kLastColumn; ++col) {
            const std::string letters = xlsx::column_letters(col);
            if (const auto width = ws->column_width(letters)) {
                s.lines.push_back("col " + letters + " " + xlsx::format_double(*width));
            }
        }
        int last_row = ws->max_row();
        for (const xlsx::Picture& p : ws->pictures()) {
            if (const xlsx::Anchor* a = p.anchor(); a && a->from) last_row = std::max(last_row, a->from->row + 1);
            if (const xlsx::Anchor* a = p.anchor(); a && a->to) last_row = std::max(last_row, a->to->row + 1);
        }
        for (int row = 1; row <= last_row; ++row) {
            if (const auto height = ws->row_height(row)) {
                s.lines.push_back("row " + std::to_string(row) + " " + xlsx::format_double(*height));
            }
        }
        for (int row = 1; row <= ws->max_row(); ++row) {
            for (int col = 1; col <= kLastColumn; ++col) {
                const xlsx::CellValue v = ws->cell(row, col);
                if (v.empty()) continue;
                s.lines.push_back("cell " + xlsx::column_letters(col) + std::to_string(row) + " " + cell_line_text(v));
            }
        }
        std::vector<std::string> images;
        for (const xlsx::Picture& p : ws->pictures()) {
            if (p.anchor() && p.anchor()->kind == xlsx::Anchor::Kind::CellRef) continue;  // not of the drawing
            images.push_back("image " + anchor_text(p.anchor()) + " " + stored_picture_text(p.data()));
        }
        std::sort(images.begin(), images.end());
        s.lines.insert(s.lines.end(), images.begin(), images.end());
    }
    return view;
}

}  // namespace testsupport
