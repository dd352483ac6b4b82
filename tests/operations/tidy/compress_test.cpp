// 压缩图片 of 图片整理 through ExcelHandler::tidy_images: each picture at most twice its largest
// showing, JPEG when opaque and smaller, PNG otherwise, kept when not 10 % smaller, vector pictures
// left alone; read back with our own reader and the embedded export; the other parts byte for byte.
#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "operations/excel_handler.h"
#include "operations/picture/png_writer.h"
#include "support/picture_files.h"
#include "support/second_readers.h"
#include "support/sheet_workbook.h"
#include "support/test_support.h"
#include "support/zip_files.h"
#include "xlsx/package.h"

namespace {

namespace fs = std::filesystem;
using excel_handler::ExcelHandler;
using excel_handler::LogEvent;
using excel_handler::TidyParams;

QImage decoded(std::string_view bytes) {
    QByteArray data(bytes.data(), static_cast<int>(bytes.size()));
    QBuffer buffer(&data);
    QImageReader reader(&buffer);
    return reader.read();
}

std::string format_of(std::string_view bytes) {
    if (bytes.rfind("\x89PNG", 0) == 0) return "PNG";
    if (bytes.rfind("\xFF\xD8", 0) == 0) return "JPEG";
    return "?";
}

// The log's size text, worked out here from the bytes: "812 B", "45.3 KB", "2.41 MB".
std::string size_text(std::uint64_t n) {
    char t[32];
    if (n < 1024) std::snprintf(t, sizeof t, "%llu B", static_cast<unsigned long long>(n));
    else if (n < 1024 * 1024) std::snprintf(t, sizeof t, "%.1f KB", n / 1024.0);
    else std::snprintf(t, sizeof t, "%.2f MB", n / 1048576.0);
    return t;
}

xlsx::NewPicture shown_at(const std::string& bytes, int col, int row, int w, int h,
                          xlsx::Placement placement = xlsx::Placement::OneCell) {
    xlsx::NewPicture p = xlsx::NewPicture::from_bytes(std::make_shared<const std::string>(bytes));
    p.from = {col, 0, row, 0};
    p.cx = w * xlsx::EMU_PER_PIXEL;
    p.cy = h * xlsx::EMU_PER_PIXEL;
    p.placement = placement;
    return p;
}

// A picture of the saved workbook by cell ("B2"), its bytes; the first picture there.
std::map<std::string, std::string> pictures_by_cell(const fs::path& book) {
    std::map<std::string, std::string> out;
    auto wb = ExcelHandler::load_workbook(book.string());
    for (const xlsx::Worksheet* ws : wb->worksheets()) {
        for (const auto& [cell, pictures] : ExcelHandler::get_image_positions(*ws)) {
            const std::string name = excel_handler::column_name(cell.col) + std::to_string(cell.row + 1);
            if (!out.count(name)) out[name] = std::string(pictures.front()->data());
        }
    }
    return out;
}

// How many pictures the embedded export writes of `book`, all of them without a failure.
int exported(const fs::path& book) {
    testsupport::TempDir folder;
    const auto result =
        ExcelHandler::export_embedded_images(book.string(), excel_handler::ImageExportParams{.output_dir = folder.str()}, {});
    return result.fail == 0 ? result.success : -result.fail;
}

// A picture stored small already: one colour, 40x30, as our own PNG writer stores it.
std::string small_png() {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 10));
    return excel_handler::picture::encode_png(image);
}

class TidyCompress : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path plain = tmp / "plain.xlsx";
        testsupport::write_sheet_workbook(plain, {{"商品", {{"名称"}, {"甲"}, {"乙"}, {"丙"}, {"丁"}, {""}}}});
        auto wb = xlsx::Workbook::load(plain.string());
        xlsx::Worksheet& ws = *wb->worksheets().front();
        sources["B2"] = testsupport::noise_picture(800, 600, 1);                      // a photo, opaque
        sources["C2"] = testsupport::picture_bytes(600, 600, QColor(0, 0, 255, 128));  // see-through
        sources["D2"] = testsupport::picture_bytes(800, 600);                         // flat: PNG beats JPEG
        sources["B3"] = small_png();                                                // small already
        sources["B4"] = testsupport::noise_picture(1000, 1000, 3);                    // shown twice
        sources["B6"] = testsupport::noise_picture(640, 480, 4);                      // in its cell
        ws.add_picture(shown_at(sources["B2"], 1, 1, 100, 80));
        ws.add_picture(shown_at(sources["C2"], 2, 1, 50, 50));
        ws.add_picture(shown_at(sources["D2"], 3, 1, 100, 80, xlsx::Placement::TwoCell));
        ws.add_picture(shown_at(sources["B3"], 1, 2, 100, 80));
        ws.add_picture(shown_at(sources["B4"], 1, 3, 50, 50));
        ws.add_picture(shown_at(sources["B4"], 3, 3, 150, 150));
        ws.add_picture(shown_at(sources["B6"], 1, 5, 100, 80, xlsx::Placement::ExcelInCell));
        book = tmp / "商品.xlsx";
        wb->save(book.string());
    }

    testsupport::TempDir tmp;
    fs::path book;
    std::map<std::string, std::string> sources;
};

TEST_F(TidyCompress, EachPictureAtMostTwiceItsLargestShowingInTheSmallerFormat) {
    const fs::path out = tmp / "out.xlsx";
    const auto result = ExcelHandler::tidy_images(book.string(), TidyParams{.compress = true, .save_path = out.string()}, {});
    const auto after = pictures_by_cell(out);

    struct Expect {
        const char* cell;
        const char* format;  // "" : kept as it was
        int width, height;
    };
    const std::vector<Expect> table{
        {"B2", "JPEG", 200, 150},  // 2 x 100x80, proportions kept
        {"C2", "PNG", 100, 100},   // transparency: PNG
        {"D2", "PNG", 200, 150},   // one colour: the PNG is smaller than the JPEG
        {"B3", "", 40, 30},        // never scaled up; re-encoding saves too little
        {"B4", "JPEG", 300, 300},  // the larger of its two showings (150x150)
        {"D4", "JPEG", 300, 300},  // the same medium
        {"B6", "JPEG", 0, 0},      // in its cell (below)
    };
    std::vector<LogEvent> lines;
    std::uint64_t before_total = 0, after_total = 0;
    for (const Expect& e : table) {
        SCOPED_TRACE(e.cell);
        ASSERT_TRUE(after.count(e.cell));
        const std::string& now = after.at(e.cell);
        const std::string& was = sources.count(e.cell) ? sources.at(e.cell) : sources.at("B4");
        const QImage image = decoded(now);
        if (std::string(e.cell) == "B6") {
            // The default cell, 8.43 characters by 15 points, shows at 60x20 px: 120x40 at most.
            EXPECT_LE(image.width(), 121);
            EXPECT_LE(image.height(), 40);
            EXPECT_EQ(image.height(), 40);
        } else {
            EXPECT_EQ(image.size(), QSize(e.width, e.height));
        }
        if (std::string(e.format).empty()) {
            EXPECT_TRUE(now == was) << "the picture was stored anew";
        } else {
            EXPECT_EQ(format_of(now), e.format);
        }
        if (std::string(e.cell) == "C2") {
            EXPECT_EQ(qAlpha(image.pixel(50, 50)), 128);
        }
        if (std::string(e.cell) == "D4") continue;  // one line for the medium, at its first showing
        before_total += was.size();
        after_total += now.size();
        const std::string where = std::string("商品 ") + e.cell + ": ";
        if (std::string(e.format).empty()) {
            lines.push_back(LogEvent::notice(where + "压缩后未小于原图的 90%，保持不变 (PNG " + size_text(was.size()) + ")"));
        } else {
            lines.push_back(LogEvent::success(where + "PNG " + size_text(was.size()) + " → " + e.format + " " +
                                              std::to_string(image.width()) + "×" + std::to_string(image.height()) +
                                              " " + size_text(now.size())));
        }
    }
    char totals[64];
    std::snprintf(totals, sizeof totals, "%.2f MB → %.2f MB", before_total / 1048576.0, after_total / 1048576.0);
    lines.push_back(LogEvent::complete("文件已保存: " + out.string() + "，图片 6 张，" + totals));
    // The order of the run: the cells of the sheet as the export finds them.
    std::vector<LogEvent> sorted = result.messages;
    EXPECT_EQ(result.success, 5);
    EXPECT_EQ(result.fail, 0);
    ASSERT_EQ(sorted.size(), lines.size());
    for (const LogEvent& l : lines) {
        EXPECT_NE(std::find(sorted.begin(), sorted.end(), l), sorted.end()) << l;
    }
    EXPECT_EQ(sorted.back(), lines.back());

    // The embedded export reads every picture back.
    EXPECT_EQ(exported(out), 7);

    testsupport::WorkbookReaders readers;
    readers.openpyxl.sheet("商品").count("image", 6);
    readers.libreoffice.sheet("商品").at_least("picture", 6);
    testsupport::keep_for_second_readers(out, readers);
}

// Only the media change: every other entry of the package is stored as it was.
TEST_F(TidyCompress, TheOtherPartsAreCopiedByteForByte) {
    const fs::path out = tmp / "out.xlsx";
    ExcelHandler::tidy_images(book.string(), TidyParams{.compress = true, .save_path = out.string()}, {});
    const auto was = xlsx::ZipReader::open(book.string());
    const auto now = xlsx::ZipReader::open(out.string());
    int same = 0;
    for (std::size_t i = 0; i < was.entries().size(); ++i) {
        const std::string& name = was.entries()[i].name;
        if (name.rfind("xl/media/", 0) == 0 || name.find(".rels") != std::string::npos || name == "[Content_Types].xml") {
            continue;
        }
        const auto j = now.find(name);
        ASSERT_TRUE(j) << name;
        EXPECT_EQ(now.stored_view(*j), was.stored_view(i)) << name;
        ++same;
    }
    EXPECT_GT(same, 3);
}

// Vector pictures (EMF, WMF) stay as they are, each said so; the others are compressed.
TEST(TidyCompressVector, VectorPicturesAreLeftAlone) {
    testsupport::TempDir tmp;
    const fs::path source = testsupport::corpus_dir() / "poi-with-drawing.xlsx";
    const fs::path out = tmp / "out.xlsx";
    const auto result = ExcelHandler::tidy_images(source.string(), TidyParams{.compress = true, .save_path = out.string()}, {});
    std::vector<LogEvent> vector_lines;
    for (const LogEvent& l : result.messages) {
        if (l.text.find("矢量") != std::string::npos) vector_lines.push_back(l);
    }
    EXPECT_EQ(vector_lines, (std::vector<LogEvent>{LogEvent::notice("Sheet1 E2: 矢量图片，保持不变"),
                                                   LogEvent::notice("Sheet1 A11: 矢量图片，保持不变"),
                                                   LogEvent::notice("Sheet1 I10: 矢量图片，保持不变")}));
    auto before = xlsx::Workbook::load(source.string());
    auto after = xlsx::Workbook::load(out.string());
    for (const char* part : {"xl/media/image2.emf", "xl/media/image4.emf", "xl/media/image5.wmf"}) {
        EXPECT_EQ(after->read_entry(part), before->read_entry(part)) << part;
    }
}

// 放置方式 随单元格移动和缩放: each floating picture of a one-cell anchor gets a two-cell anchor from
// the same place to where its box ends (as the layer itself anchors a new picture of that size
// there); a picture anchored so already, and one in its cell, stay and say so.
TEST_F(TidyCompress, FloatingPicturesMoveAndSizeWithTheirCells) {
    const fs::path out = tmp / "placed.xlsx";
    const auto result = ExcelHandler::tidy_images(
        book.string(), TidyParams{.placement = excel_handler::Placement::move_and_size, .save_path = out.string()}, {});
    EXPECT_EQ(result.success, 6);
    EXPECT_EQ(result.fail, 0);

    auto wb = ExcelHandler::load_workbook(out.string());
    const xlsx::Worksheet& ws = *wb->worksheets().front();
    std::map<std::string, xlsx::Anchor> anchors;
    std::vector<LogEvent> expected;
    for (const auto& [cell, pictures] : ExcelHandler::get_image_positions(ws)) {
        const std::string name = excel_handler::column_name(cell.col) + std::to_string(cell.row + 1);
        anchors[name] = *pictures.front()->anchor();
        const std::string where = "商品 " + name + ": ";
        expected.push_back(name == "D2"   ? LogEvent::notice(where + "已是随单元格移动和缩放的图片，保持不变")
                           : name == "B6" ? LogEvent::success(where + "已移出单元格，随单元格移动和缩放")
                                          : LogEvent::success(where + "已改为随单元格移动和缩放"));
    }
    expected.push_back(LogEvent::complete("文件已保存: " + out.string()));
    EXPECT_EQ(result.messages, expected);

    ASSERT_EQ(anchors.size(), 7u);
    // D2 was added by the layer as a two-cell anchor of 100x80 px; B2, of the same size two
    // columns of the same width to the left, ends two columns to the left of it.
    const xlsx::Anchor& b2 = anchors.at("B2");
    const xlsx::Anchor& d2 = anchors.at("D2");
    ASSERT_EQ(b2.kind, xlsx::Anchor::Kind::TwoCell);
    ASSERT_TRUE(b2.from && b2.to && d2.to);
    EXPECT_EQ(b2.from->col, 1);
    EXPECT_EQ(b2.from->row, 1);
    EXPECT_EQ(b2.to->col, d2.to->col - 2);
    EXPECT_EQ(b2.to->col_off, d2.to->col_off);
    EXPECT_EQ(b2.to->row, d2.to->row);
    EXPECT_EQ(b2.to->row_off, d2.to->row_off);
    EXPECT_EQ(b2.cx, 100 * xlsx::EMU_PER_PIXEL);  // the picture keeps its size
    for (const char* cell : {"C2", "B3", "B4", "D4"}) {
        EXPECT_EQ(anchors.at(cell).kind, xlsx::Anchor::Kind::TwoCell) << cell;
    }
    EXPECT_EQ(anchors.at("B6").kind, xlsx::Anchor::Kind::TwoCell);  // out of its cell, over it
    // The pictures' bytes are those they had.
    const auto pictures = pictures_by_cell(out);
    EXPECT_TRUE(pictures.at("B2") == sources.at("B2"));

    testsupport::WorkbookReaders readers;
    readers.openpyxl.sheet("商品").count("image", 7).has(
        "image twoCell 1 0 1 0 to " + std::to_string(b2.to->col) + " " + std::to_string(b2.to->col_off) + " " +
        std::to_string(b2.to->row) + " " + std::to_string(b2.to->row_off) + " PNG 800x600 RGB");
    readers.libreoffice.sheet("商品").at_least("picture", 6).has("picture B2 PNG 800x600");
    testsupport::keep_for_second_readers(out, readers);
}

// 放置方式 嵌入单元格 (Excel, WPS): a floating picture goes into the cell under its top-left corner
// when that cell is empty; over a cell with a value it stays floating, and of two pictures over one
// cell the first goes in and the other stays, each line saying so.
TEST(TidyIntoCells, FloatingPicturesGoIntoTheirEmptyCells) {
    for (const auto placement : {excel_handler::Placement::in_cell, excel_handler::Placement::wps_in_cell}) {
        const bool excel = placement == excel_handler::Placement::in_cell;
        SCOPED_TRACE(excel ? "Excel" : "WPS");
        testsupport::TempDir tmp;
        const fs::path book = tmp / "book.xlsx";
        {
            testsupport::write_sheet_workbook(book, {{"S", {{"名称"}, {"甲"}, {""}}}});
            auto wb = xlsx::Workbook::load(book.string());
            xlsx::Worksheet& ws = *wb->worksheets().front();
            ws.add_picture(shown_at(testsupport::picture_bytes(40, 30, QColor(200, 0, 0)), 0, 1, 40, 30));  // A2: 甲
            ws.add_picture(shown_at(testsupport::picture_bytes(40, 30, QColor(0, 200, 0)), 1, 1, 40, 30));  // B2
            ws.add_picture(shown_at(testsupport::picture_bytes(30, 20, QColor(0, 0, 200)), 1, 1, 30, 20));  // B2 again
            ws.add_picture(shown_at(testsupport::picture_bytes(20, 10), 2, 2, 20, 10, xlsx::Placement::TwoCell));  // C3
            wb->save(book.string());
        }
        const fs::path out = tmp / "out.xlsx";
        const auto result = ExcelHandler::tidy_images(book.string(), TidyParams{.placement = placement, .save_path = out.string()}, {});
        const std::string how = excel ? "已嵌入单元格（Excel）" : "已嵌入单元格（WPS）";
        const std::vector<LogEvent> lines{
            LogEvent::notice("S A2: 单元格非空，保持浮动"), LogEvent::notice("S B2: 该单元格已嵌入另一张图片，保持浮动"),
            LogEvent::success("S B2: " + how), LogEvent::success("S C3: " + how),
            LogEvent::complete("文件已保存: " + out.string())};
        EXPECT_EQ(result.messages, lines);
        EXPECT_EQ(result.success, 2);

        auto wb = ExcelHandler::load_workbook(out.string());
        const xlsx::Worksheet& ws = *wb->worksheets().front();
        std::vector<std::string> seen;
        for (const auto& [cell, pictures] : ExcelHandler::get_image_positions(ws)) {
            for (const xlsx::Picture* p : pictures) {
                const QImage image = decoded(p->data());
                seen.push_back(excel_handler::column_name(cell.col) + std::to_string(cell.row + 1) + " " +
                               (p->anchor()->kind == xlsx::Anchor::Kind::CellRef ? "in cell" : "floating") + " " +
                               std::to_string(image.width()) + "x" + std::to_string(image.height()));
            }
        }
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, (std::vector<std::string>{"A2 floating 40x30", "B2 floating 30x20", "B2 in cell 40x30",
                                                  "C3 in cell 20x10"}));
        EXPECT_EQ(xlsx::to_text(ws.cell(2, 1)), "甲");  // the occupied cell keeps its value
        EXPECT_EQ(exported(out), 4);

        testsupport::WorkbookReaders readers;
        readers.openpyxl.sheet("S").at_least("image", 2);
        readers.libreoffice.sheet("S").at_least("picture", 2);
        testsupport::keep_for_second_readers(out, readers);
    }
}

// Damaged workbooks are refused as the insertion modes refuse them, before anything is written:
// a package that is no workbook, and in-cell parts that point nowhere when pictures are to go
// into cells.
TEST(TidyRefusal, DamagedWorkbooksAreRefusedAndNothingIsWritten) {
    testsupport::TempDir tmp;
    const fs::path bad_index = tmp / "bad_index.xlsx";
    testsupport::copy_package(testsupport::corpus_dir() / "excel-embed_image01.xlsx", bad_index,
                              {{"xl/metadata.xml", testsupport::replace("<rc t=\"1\" v=\"0\"/>", "<rc t=\"1\" v=\"7\"/>")}});
    const fs::path truncated = tmp / "truncated.xlsx";
    {
        std::string bytes = testsupport::read_file(testsupport::corpus_dir() / "excel-image01.xlsx");
        bytes.resize(bytes.size() / 2);
        testsupport::write_file(truncated, bytes);
    }
    // What each case asks of the run (its parameters are made in the loop, beside the save path).
    const struct {
        fs::path source;
        bool compress;
        std::optional<excel_handler::Placement> placement;
        std::string message;
    } cases[] = {
        {truncated, true, std::nullopt, "文件已损坏，无法处理损坏文件"},
        {bad_index, false, excel_handler::Placement::in_cell,
         "工作簿中单元格图片的数据已损坏，无法嵌入单元格，文件未作修改 (damaged workbook: xl/metadata.xml: value "
         "metadata 1 names rich value block '7', which is not there)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.filename().string());
        const fs::path out = tmp / "out.xlsx";
        TidyParams params;
        params.compress = c.compress;
        params.placement = c.placement;
        params.save_path = out.string();
        try {
            ExcelHandler::tidy_images(c.source.string(), params, {});
            ADD_FAILURE() << "not refused";
        } catch (const excel_handler::OperationError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace
