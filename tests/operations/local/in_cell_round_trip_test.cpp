// Local picture insertion into a workbook that holds an Excel in-cell ("Place in Cell") picture:
// the new picture goes into another cell, and the in-cell one comes through the save untouched —
// its parts byte for byte, its cell with its vm attribute, listed again on reload, exported again
// by embedded picture export, and the file kept for LibreOffice.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "default_env.h"
#include "operations/excel_handler.h"
#include "support/second_readers.h"
#include "support/test_support.h"
#include "support/zip_files.h"
#include "xlsx/xlsx_test_util.h"

namespace {

namespace fs = std::filesystem;
using excel_handler::ExcelHandler;
using excel_handler::OperationResult;
using AK = xlsx::Anchor::Kind;

std::string u8(const fs::path& p) { return xlsx::path_to_utf8(p); }

// The entries that carry the in-cell picture of excel-embed_image01.xlsx (A1, vm="1").
const std::vector<std::string> kInCellParts = {
    "xl/metadata.xml",
    "xl/richData/rdRichValueTypes.xml",
    "xl/richData/richValueRel.xml",
    "xl/richData/rdrichvaluestructure.xml",
    "xl/richData/rdrichvalue.xml",
    "xl/richData/_rels/richValueRel.xml.rels",
    "xl/media/image1.png",
    "xl/_rels/workbook.xml.rels",
};
const std::string kInCellCell = "<c r=\"A1\" t=\"e\" vm=\"1\"><v>#VALUE!</v></c>";

class InCellRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        // excel-embed_image01.xlsx with the sequence number 7 in C3, the only change.
        book_ = work_ / "in_cell.xlsx";
        testsupport::copy_package(corpus_, book_,
                                  {{"xl/worksheets/sheet1.xml",
                                    testsupport::replace("</row></sheetData>",
                                                         "</row><row r=\"3\"><c r=\"C3\"><v>7</v></c></row></sheetData>")}});
        ASSERT_NE(xlsxtest::entry_text(book_, "xl/worksheets/sheet1.xml").find("<c r=\"C3\"><v>7</v></c>"),
                  std::string::npos);
        // A 20x16 picture numbered 7.
        fs::create_directories(pics_);
        xlsxtest::make_png(pics_ / "7.png", 20, 16, QColor(30, 30, 220));
    }

    // Inserts 7.png into D3 (sequence column C), 100 x 80.
    OperationResult insert(const fs::path& save) {
        progress_.clear();
        return ExcelHandler::insert_local_images(
            u8(book_),
            {.image_dir = u8(pics_),
             .insert_col = 3,
             .seq_col = 2,
             .width = 100,
             .height = 80,
             .save_path = u8(save)},
            [&](const excel_handler::LogEvent& line) { progress_.push_back(line.text); });
    }

    testsupport::TempDir work_;
    fs::path corpus_ = testsupport::corpus_dir() / "excel-embed_image01.xlsx";
    fs::path book_;
    fs::path pics_ = work_ / "pics";
    std::vector<std::string> progress_;
};

TEST_F(InCellRoundTrip, InsertionKeepsTheInCellPicture) {
    const fs::path save = work_ / "out" / xlsx::path_from_utf8("in_cell_已插入图片.xlsx");
    const OperationResult r = insert(save);
    EXPECT_EQ(r.messages, (std::vector<excel_handler::LogEvent>{"[成功] Sheet1 行3: 原图 7.png 已插入，显示尺寸 100x80",
                                                    "[完成] 文件已保存: " + u8(save)}));
    EXPECT_EQ(r.success, 1);
    EXPECT_EQ(r.fail, 0);
    EXPECT_EQ(progress_, (std::vector<std::string>{"插入: [Sheet1] 行3 - 7.png", "保存Excel文件..."}));

    // The in-cell picture's parts: stored bytes, CRC and method as they were.
    const auto before = xlsxtest::stored_entries(book_), after = xlsxtest::stored_entries(save);
    for (const std::string& part : kInCellParts) {
        SCOPED_TRACE(part);
        ASSERT_TRUE(after.count(part));
        EXPECT_EQ(after.at(part).stored, before.at(part).stored);
        EXPECT_EQ(after.at(part).crc, before.at(part).crc);
        EXPECT_EQ(after.at(part).method, before.at(part).method);
    }
    // ... and their contents those of the original workbook.
    for (const std::string& part : kInCellParts) {
        EXPECT_EQ(xlsxtest::entry_text(save, part), xlsxtest::entry_text(corpus_, part)) << part;
    }
    // The cell still points at its value metadata; the content types still declare the parts.
    EXPECT_NE(xlsxtest::entry_text(save, "xl/worksheets/sheet1.xml").find(kInCellCell), std::string::npos);
    const std::string types = xlsxtest::entry_text(save, "[Content_Types].xml");
    for (const std::string part : {"/xl/metadata.xml", "/xl/richData/rdrichvalue.xml", "/xl/richData/richValueRel.xml",
                                   "/xl/richData/rdrichvaluestructure.xml", "/xl/richData/rdRichValueTypes.xml"}) {
        EXPECT_NE(types.find("PartName=\"" + part + "\""), std::string::npos) << part;
    }

    // Read back: the new picture at D3 (one-cell anchor, centred), then the in-cell one at A1.
    const auto wb = xlsx::Workbook::load(u8(save));
    const auto& pics = wb->worksheets().front()->pictures();
    ASSERT_EQ(pics.size(), 2u);
    ASSERT_NE(pics[0].anchor(), nullptr);
    EXPECT_EQ(pics[0].anchor()->kind, AK::OneCell);
    ASSERT_TRUE(pics[0].anchor()->from.has_value());
    EXPECT_EQ(pics[0].anchor()->from->col, 3);
    EXPECT_EQ(pics[0].anchor()->from->row, 2);
    ASSERT_NE(pics[1].anchor(), nullptr);
    EXPECT_EQ(pics[1].anchor()->kind, AK::CellRef);
    EXPECT_EQ(pics[1].anchor()->cell_ref, "A1");
    EXPECT_EQ(pics[1].part_name(), "/xl/media/image1.png");
    EXPECT_NE(pics[0].part_name(), pics[1].part_name());
    EXPECT_EQ(std::string(pics[1].data()), xlsxtest::entry_text(corpus_, "xl/media/image1.png"));
    EXPECT_EQ(xlsx::to_text(wb->worksheets().front()->cell(1, 1)), "#VALUE!");
}

// Embedded picture export of the saved workbook finds both pictures, each at its cell.
TEST_F(InCellRoundTrip, ExportAfterInsertion) {
    const fs::path save = work_ / "saved.xlsx";
    ASSERT_EQ(insert(save).success, 1);
    const fs::path out = work_ / "exported";
    std::vector<std::string> lines;
    const OperationResult r = ExcelHandler::export_embedded_images(
        u8(save),
        {.image_col = std::nullopt,
         .output_dir = u8(out),
         .fmt = "png",
         .naming_col = std::nullopt},
        [&](const excel_handler::LogEvent& line) { lines.push_back(line.text); });
    EXPECT_EQ(r.messages, (std::vector<excel_handler::LogEvent>{
                              "[警告] Sheet1: 图片分布在多列 ['A', 'D']，可能导致命名混乱。建议指定单列导出。",
                              "[成功] Sheet1: img_D3.png",
                              "[成功] Sheet1: img_A1.png",
                          }));
    EXPECT_EQ(r.success, 2);
    EXPECT_EQ(r.fail, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"扫描工作表 [Sheet1]，发现 2 个图片对象...", "导出: [Sheet1] D列 行3...",
                                               "导出: [Sheet1] A列 行1..."}));
    // The files told apart: the in-cell picture is 32x32 red, the inserted one 20x16 blue, every
    // pixel; Pillow must read the kept files as PNG of those sizes.
    std::string described;
    for (const char* name : {"img_A1.png", "img_D3.png"}) {
        const std::string bytes = testsupport::read_file(out / name);
        const QImage image = QImage::fromData(QByteArray::fromStdString(bytes)).convertToFormat(QImage::Format_RGB32);
        std::map<QRgb, int> colours;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) ++colours[image.pixel(x, y)];
        }
        described += std::string(name) + (bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0 ? " PNG " : " ? ") +
                     std::to_string(image.width()) + " " + std::to_string(image.height());
        for (const auto& [rgb, n] : colours) {
            described += " " + std::to_string(n) + " (" + std::to_string(qRed(rgb)) + ", " + std::to_string(qGreen(rgb)) +
                         ", " + std::to_string(qBlue(rgb)) + ")";
        }
        described += "\n";
        testsupport::keep_for_second_readers(
            out / name, testsupport::PictureExpectation{
                            .format = "PNG", .size = std::to_string(image.width()) + "x" + std::to_string(image.height())});
    }
    EXPECT_EQ(described,
              "img_A1.png PNG 32 32 1024 (255, 0, 0)\n"
              "img_D3.png PNG 20 16 320 (30, 30, 220)\n");
}

// Cells of a picture's anchor: "A1" for an in-cell picture, the from-cell for an anchored one.
std::vector<std::string> picture_cells(const xlsx::Worksheet& ws) {
    std::vector<std::string> where;
    for (const auto& p : ws.pictures()) {
        if (!p.anchor()) where.push_back("?");
        else if (p.anchor()->kind == AK::CellRef) where.push_back(p.anchor()->cell_ref);
        else if (p.anchor()->from) where.push_back(xlsx::column_letters(p.anchor()->from->col + 1) +
                                                   std::to_string(p.anchor()->from->row + 1));
        else where.push_back("absolute");
    }
    return where;
}

// LibreOffice opens the saved workbook and writes it out again. It reads no rich values, so it
// drops the in-cell picture of the input as well (A1 keeps its #VALUE!, written as a formula): what it makes of the
// saved workbook is what it makes of the input, plus the inserted picture at D3. Both workbooks
// are kept for it; our own reader sees the in-cell picture at A1 beside the one at D3.
TEST_F(InCellRoundTrip, LibreOfficeOpensTheResult) {
    const fs::path save = work_ / "saved.xlsx";
    ASSERT_EQ(insert(save).success, 1);
    const auto saved = xlsx::Workbook::load(u8(save));
    EXPECT_EQ(picture_cells(*saved->worksheets().front()), (std::vector<std::string>{"D3", "A1"}));

    testsupport::WorkbookReaders input, output;
    input.libreoffice.sheet("Sheet1").has("cell A1 =#VALUE!").has("cell C3 7").only("picture");
    output.libreoffice.sheet("Sheet1").has("cell A1 =#VALUE!").has("cell C3 7").has("picture D3 PNG 20x16").only("picture");
    output.openpyxl.sheet("Sheet1").has("picture D3 PNG 20x16").only("picture");
    testsupport::keep_for_second_readers(book_, input);
    testsupport::keep_for_second_readers(save, output);
}

}  // namespace
