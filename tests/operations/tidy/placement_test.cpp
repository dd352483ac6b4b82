// 放置方式 of 图片整理 through ExcelHandler::tidy_images, for the pictures that live in cells and
// for two-cell anchors: in-cell pictures (Excel's and WPS's, of the corpus and our own) taken out
// over their cells, from one program's structures into the other's and back, into their notes;
// two-cell anchors untied from their cells. Each read back with our own reader and the embedded
// export, kept for the second readers; what the run does not touch stays byte for byte.
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "operations/excel_handler.h"
#include "operations/insertion/inserted_picture.h"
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
using excel_handler::Placement;
using excel_handler::TidyParams;

// A workbook with one in-cell picture, and what it holds.
struct InCellSource {
    std::string name;
    fs::path book;
    std::string sheet, cell;  // "A1"
    int col = 0, row = 0;     // 0-based
    bool excel = true;        // Excel's rich value, else WPS's cell image
    std::string bytes;
    int width = 0, height = 0;
};

std::string kind_text(bool excel) { return excel ? "嵌入单元格（Excel）" : "嵌入单元格（WPS）"; }

// Our own output of an insertion: a picture into B2 of sheet S, whose A2 holds a name.
InCellSource own_in_cell(const fs::path& folder, bool excel, int width, int height) {
    InCellSource s{excel ? "own Excel" : "own WPS", folder / (excel ? "own-excel.xlsx" : "own-wps.xlsx"), "S", "B2", 1, 1,
                   excel, {}, 0, 0};
    testsupport::write_sheet_workbook(s.book, {{"S", {{"名称", "图片"}, {"甲", ""}, {"乙", ""}}}});
    s.bytes = testsupport::picture_bytes(width, height, QColor(20, 120, 220));
    s.width = width;
    s.height = height;
    auto wb = xlsx::Workbook::load(s.book.string());
    xlsx::NewPicture p = xlsx::NewPicture::from_bytes(std::make_shared<const std::string>(s.bytes));
    p.from = {1, 0, 1, 0};
    p.cx = width * xlsx::EMU_PER_PIXEL;
    p.cy = height * xlsx::EMU_PER_PIXEL;
    p.placement = excel ? xlsx::Placement::ExcelInCell : xlsx::Placement::WpsInCell;
    EXPECT_EQ(wb->worksheets().front()->add_picture(std::move(p)), xlsx::Worksheet::Added::placed);
    wb->save(s.book.string());
    return s;
}

// The Excel-made workbook of the corpus: A1 holds a 32x32 PNG placed in its cell.
InCellSource corpus_in_cell(const fs::path& folder) {
    InCellSource s{"corpus Excel", folder / "embed_image01.xlsx", "Sheet1", "A1", 0, 0, true, {}, 0, 0};
    fs::copy_file(testsupport::corpus_dir() / "excel-embed_image01.xlsx", s.book);
    const auto zip = xlsx::ZipReader::open(s.book.string());
    s.bytes = zip.read(*zip.find("xl/media/image1.png"));
    s.width = s.height = 32;
    return s;
}

std::vector<InCellSource> in_cell_sources(const fs::path& folder) {
    return {corpus_in_cell(folder), own_in_cell(folder, true, 80, 40), own_in_cell(folder, false, 30, 60)};
}

// How many pictures the embedded export writes of `book`, all of them without a failure.
int exported(const fs::path& book) {
    testsupport::TempDir folder;
    const auto result =
        ExcelHandler::export_embedded_images(book.string(), excel_handler::ImageExportParams{.output_dir = folder.str()}, {});
    return result.fail == 0 ? result.success : -result.fail;
}

TidyParams placing(Placement placement, const fs::path& out) {
    return TidyParams{.placement = placement, .save_path = out.string()};
}

// The entries of `before` that `after` does not store as they were, but those named.
std::vector<std::string> entries_changed(const fs::path& before, const fs::path& after, const std::set<std::string>& but) {
    const auto was = xlsx::ZipReader::open(before.string());
    const auto now = xlsx::ZipReader::open(after.string());
    std::vector<std::string> changed;
    for (std::size_t i = 0; i < was.entries().size(); ++i) {
        const std::string& name = was.entries()[i].name;
        if (but.count(name)) continue;
        const auto j = now.find(name);
        if (!j || now.stored_view(*j) != was.stored_view(i)) changed.push_back(name);
    }
    return changed;
}

// The first picture of the sheet at the cell; null when none.
const xlsx::Picture* picture_at(const xlsx::Worksheet& ws, excel_handler::CellPosition cell) {
    for (const auto& [at, pictures] : ExcelHandler::get_image_positions(ws)) {
        if (at == cell && !pictures.empty()) return pictures.front();
    }
    return nullptr;
}

// The names of a package's media parts.
std::vector<std::string> media_names(const fs::path& book) {
    std::vector<std::string> out;
    for (const std::string& name : testsupport::zip_names(book)) {
        if (name.rfind("xl/media/", 0) == 0) out.push_back(name);
    }
    return out;
}

// The cell's value as the workbook layer gives it: "" when empty.
std::string cell_text(const xlsx::Worksheet& ws, int col, int row) { return xlsx::to_text(ws.cell(row + 1, col + 1)); }

// In-cell pictures out of their cells: over the cell at the largest size of the picture's own
// proportions that fits it, centred; the cell emptied; the same bytes.
TEST(TidyOutOfCells, InCellPicturesFloatOverTheirCellsAtTheLargestFittingSize) {
    testsupport::TempDir tmp;
    for (const InCellSource& s : in_cell_sources(tmp.path())) {
        for (const Placement placement : {Placement::over_cell, Placement::move_and_size}) {
            const bool two_cell = placement == Placement::move_and_size;
            SCOPED_TRACE(s.name + (two_cell ? " move-and-size" : " over-cell"));
            const fs::path out = tmp / "out.xlsx";
            fs::remove(out);
            const auto result = ExcelHandler::tidy_images(s.book.string(), placing(placement, out), {});
            const std::vector<LogEvent> lines{
                LogEvent::success(s.sheet + " " + s.cell + ": 已移出单元格，" +
                                  (two_cell ? "随单元格移动和缩放" : "浮于单元格上方")),
                LogEvent::complete("文件已保存: " + out.string())};
            EXPECT_EQ(result.messages, lines);
            EXPECT_EQ(result.success, 1);

            auto wb = ExcelHandler::load_workbook(out.string());
            const xlsx::Worksheet& ws = *wb->worksheets().front();
            EXPECT_EQ(cell_text(ws, s.col, s.row), "");
            const auto positions = ExcelHandler::get_image_positions(ws);
            ASSERT_EQ(positions.size(), 1u);
            ASSERT_EQ(positions.begin()->second.size(), 1u);
            const xlsx::Picture& p = *positions.begin()->second.front();
            EXPECT_EQ(p.data(), s.bytes);
            EXPECT_EQ(media_names(out), media_names(s.book));  // shown from the part it was stored in
            const xlsx::Anchor& a = *p.anchor();
            ASSERT_EQ(a.kind, two_cell ? xlsx::Anchor::Kind::TwoCell : xlsx::Anchor::Kind::OneCell);
            ASSERT_TRUE(a.from);
            EXPECT_EQ(a.from->col, s.col);
            EXPECT_EQ(a.from->row, s.row);

            // The box: the picture's proportions, inside the cell and touching two of its sides, centred.
            const auto [cell_w, cell_h] = excel_handler::insertion::cell_size_px(ws, {s.col, s.row});
            const double w = double(a.cx) / xlsx::EMU_PER_PIXEL, h = double(a.cy) / xlsx::EMU_PER_PIXEL;
            EXPECT_LE(w, cell_w);
            EXPECT_LE(h, cell_h);
            EXPECT_LT(std::min(cell_w - w, cell_h - h), 1.0);
            EXPECT_NEAR(w / h, double(s.width) / s.height, 0.05);
            EXPECT_NEAR(double(a.from->col_off) / xlsx::EMU_PER_PIXEL, (cell_w - w) / 2, 1.0);
            EXPECT_NEAR(double(a.from->row_off) / xlsx::EMU_PER_PIXEL, (cell_h - h) / 2, 1.0);
            EXPECT_EQ(exported(out), 1);

            testsupport::WorkbookReaders readers;
            const std::string format = "PNG " + std::to_string(s.width) + "x" + std::to_string(s.height);
            auto& seen = readers.openpyxl.sheet(s.sheet).count("image", 1);
            if (!two_cell) {
                seen.has("image oneCell " + std::to_string(s.col) + " " + std::to_string(a.from->col_off) + " " +
                         std::to_string(s.row) + " " + std::to_string(a.from->row_off) + " ext " + std::to_string(a.cx) +
                         " " + std::to_string(a.cy) + " " + format + " RGB");
            }
            // The emptied cell is none of the sheet's cells any more (the corpus's sheet has no other).
            auto& cells = readers.openpyxl.sheet(s.sheet).only("cell");
            if (s.name != "corpus Excel") cells.has("cell A1 名称").has("cell B1 图片").has("cell A2 甲").has("cell A3 乙");
            readers.libreoffice.sheet(s.sheet).count("picture", 1).has("picture " + s.cell + " " + format);
            testsupport::keep_for_second_readers(out, readers);
        }
    }
}

// Each picture of a workbook by sheet and cell, its bytes, as the embedded export finds them.
std::map<std::string, std::string> pictures_by_place(const fs::path& book) {
    std::map<std::string, std::string> out;
    auto wb = ExcelHandler::load_workbook(book.string());
    for (const xlsx::Worksheet* ws : wb->worksheets()) {
        for (const auto& [cell, pictures] : ExcelHandler::get_image_positions(*ws)) {
            for (const xlsx::Picture* p : pictures) {
                out[ws->title() + " " + excel_handler::column_name(cell.col) + std::to_string(cell.row + 1)] =
                    std::string(p->data());
            }
        }
    }
    return out;
}

// The Excel-made workbook of the corpus (two sheets, three pictures in cells) out of its cells, into
// WPS's and back into Excel's: the same pictures in the same cells each time, for the embedded
// export and for the second readers.
TEST(TidyOutOfCells, TheCorpusWorkbookGoesOutOfItsCellsAndBackWithTheSamePictures) {
    testsupport::TempDir tmp;
    const fs::path source = testsupport::corpus_dir() / "excel-drawing-in-cell.xlsx";
    const auto was = pictures_by_place(source);
    ASSERT_EQ(was.size(), 3u);
    for (const Placement placement : {Placement::over_cell, Placement::move_and_size, Placement::wps_in_cell}) {
        SCOPED_TRACE(int(placement));
        const fs::path there = tmp / "there.xlsx";
        const fs::path back = tmp / "back.xlsx";
        fs::remove(there);
        fs::remove(back);
        EXPECT_EQ(ExcelHandler::tidy_images(source.string(), placing(placement, there), {}).success, 3);
        EXPECT_EQ(pictures_by_place(there), was);
        EXPECT_EQ(exported(there), 3);
        EXPECT_EQ(ExcelHandler::tidy_images(there.string(), placing(Placement::in_cell, back), {}).success, 3);
        EXPECT_EQ(pictures_by_place(back), was);
        EXPECT_EQ(exported(back), 3);
        const bool floating = placement != Placement::wps_in_cell;
        testsupport::WorkbookReaders readers;
        readers.openpyxl.sheet("Sheet1").count("image", floating ? 2 : 0);
        readers.openpyxl.sheet("Sheet2").count("image", floating ? 1 : 0);
        if (floating) {
            const std::string& b2 = was.at("Sheet1 B2");
            const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(b2.data()), static_cast<int>(b2.size()));
            readers.libreoffice.sheet("Sheet1").count("picture", 2).has(
                "picture B2 PNG " + std::to_string(image.width()) + "x" + std::to_string(image.height()));
        }
        testsupport::keep_for_second_readers(there, readers);
        testsupport::WorkbookReaders back_readers;
        back_readers.openpyxl.sheet("Sheet1").count("image", 0);
        testsupport::keep_for_second_readers(back, back_readers);
    }
}

// A picture in the top-left cell of a merged range comes out at the largest size that fits the
// range, centred in it.
TEST(TidyOutOfCells, APictureOfAMergedRangeFitsTheRange) {
    testsupport::TempDir tmp;
    for (const bool excel : {true, false}) {
        SCOPED_TRACE(excel ? "Excel" : "WPS");
        const InCellSource s = own_in_cell(tmp.path(), excel, 80, 40);
        const fs::path merged = tmp / "merged.xlsx";
        fs::remove(merged);
        testsupport::copy_package(s.book, merged,
                                  {{"xl/worksheets/sheet1.xml",
                                    testsupport::replace("</sheetData>", "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"B2:C3\"/></mergeCells>")}});
        const fs::path out = tmp / "out.xlsx";
        fs::remove(out);
        const auto result = ExcelHandler::tidy_images(merged.string(), placing(Placement::over_cell, out), {});
        EXPECT_EQ(result.success, 1);
        auto wb = ExcelHandler::load_workbook(out.string());
        const xlsx::Worksheet& ws = *wb->worksheets().front();
        EXPECT_EQ(ws.merged_range(3, 3), (xlsx::MergedRange{2, 2, 3, 3}));
        const xlsx::Picture* p = picture_at(ws, {1, 1});
        ASSERT_NE(p, nullptr);
        const xlsx::Anchor& a = *p->anchor();
        using excel_handler::insertion::cell_size_px;
        const double range_w = cell_size_px(ws, {1, 1}).first + cell_size_px(ws, {2, 1}).first;
        const double range_h = cell_size_px(ws, {1, 1}).second + cell_size_px(ws, {1, 2}).second;
        const double w = double(a.cx) / xlsx::EMU_PER_PIXEL, h = double(a.cy) / xlsx::EMU_PER_PIXEL;
        EXPECT_LE(w, range_w);
        EXPECT_LE(h, range_h);
        EXPECT_LT(std::min(range_w - w, range_h - h), 1.0);
        EXPECT_NEAR(w / h, 2.0, 0.05);
        EXPECT_GT(h, cell_size_px(ws, {1, 1}).second);  // larger than B2 alone allows
        EXPECT_NEAR(double(a.from->col_off) / xlsx::EMU_PER_PIXEL, (range_w - w) / 2, 1.0);
        EXPECT_NEAR(double(a.from->row_off) / xlsx::EMU_PER_PIXEL, (range_h - h) / 2, 1.0);
    }
}

// Excel's in-cell pictures into WPS's structures and WPS's into Excel's, in the same cell, and back
// again: the same bytes each way; a picture of the kind asked for already stays, its line says so
// and the workbook is written as it was read.
TEST(TidyBetweenInCellKinds, ExcelAndWpsCellPicturesTurnIntoEachOtherAndBack) {
    testsupport::TempDir tmp;
    for (const InCellSource& s : in_cell_sources(tmp.path())) {
        SCOPED_TRACE(s.name);
        const Placement other = s.excel ? Placement::wps_in_cell : Placement::in_cell;
        const Placement own = s.excel ? Placement::in_cell : Placement::wps_in_cell;
        const fs::path there = tmp / (s.name + " there.xlsx");
        const fs::path back = tmp / (s.name + " back.xlsx");
        const fs::path same = tmp / (s.name + " same.xlsx");
        const std::string where = s.sheet + " " + s.cell + ": ";

        const auto to_other = ExcelHandler::tidy_images(s.book.string(), placing(other, there), {});
        EXPECT_EQ(to_other.messages, (std::vector<LogEvent>{
                                         LogEvent::success(where + "已由" + kind_text(s.excel) + "改为" + kind_text(!s.excel)),
                                         LogEvent::complete("文件已保存: " + there.string())}));
        const auto to_own = ExcelHandler::tidy_images(there.string(), placing(own, back), {});
        EXPECT_EQ(to_own.messages, (std::vector<LogEvent>{
                                       LogEvent::success(where + "已由" + kind_text(!s.excel) + "改为" + kind_text(s.excel)),
                                       LogEvent::complete("文件已保存: " + back.string())}));
        const auto kept = ExcelHandler::tidy_images(back.string(), placing(own, same), {});
        EXPECT_EQ(kept.messages, (std::vector<LogEvent>{
                                     LogEvent::notice(where + "已是" + kind_text(s.excel) + "的图片，保持不变"),
                                     LogEvent::complete("文件已保存: " + same.string())}));
        EXPECT_EQ(entries_changed(back, same, {}), std::vector<std::string>{});

        // Each output: the one picture in its cell, of the bytes it had, told by the cell's value
        // as each program writes it (an error value for Excel, a DISPIMG formula for WPS).
        for (const auto& [book, excel] : {std::pair{there, !s.excel}, std::pair{back, s.excel}}) {
            SCOPED_TRACE(book.filename().string());
            auto wb = ExcelHandler::load_workbook(book.string());
            const xlsx::Worksheet& ws = *wb->worksheets().front();
            const auto positions = ExcelHandler::get_image_positions(ws);
            ASSERT_EQ(positions.size(), 1u);
            EXPECT_EQ(positions.begin()->first, (excel_handler::CellPosition{s.col, s.row}));
            ASSERT_EQ(positions.begin()->second.size(), 1u);
            const xlsx::Picture& p = *positions.begin()->second.front();
            EXPECT_EQ(p.anchor()->kind, xlsx::Anchor::Kind::CellRef);
            EXPECT_EQ(p.data(), s.bytes);
            const xlsx::CellValue v = ws.cell(s.row + 1, s.col + 1);
            if (excel) {
                EXPECT_EQ(v.kind, xlsx::CellValue::Kind::Error);
                EXPECT_EQ(v.text, "#VALUE!");
            } else {
                EXPECT_NE(v.text.find("DISPIMG(\"" + p.name() + "\",1)"), std::string::npos) << v.text;
            }
            EXPECT_EQ(exported(book), 1);
            EXPECT_EQ(media_names(book), media_names(s.book));
            testsupport::WorkbookReaders readers;
            readers.openpyxl.sheet(s.sheet).count("image", 0);
            readers.libreoffice.sheets({s.sheet});
            testsupport::keep_for_second_readers(book, readers);
        }
    }
}

// A floating picture of a two-cell anchor becomes the one-cell anchor the insertion modes write, at
// the same place and of the size it was shown at, and back; a picture over its cell already stays;
// grouped pictures stay and the line says why. The drawing is the only part changed.
TEST(TidyOverCells, TwoCellAnchorsBecomeOneCellAnchorsOfTheSameBox) {
    testsupport::TempDir tmp;
    const fs::path book = tmp / "book.xlsx";
    const std::string tied = testsupport::picture_bytes(100, 80, QColor(200, 30, 30));
    {
        testsupport::write_sheet_workbook(book, {{"S", {{"名称", "图片"}, {"甲", ""}}}});
        auto wb = xlsx::Workbook::load(book.string());
        xlsx::Worksheet& ws = *wb->worksheets().front();
        ws.set_column_width("C", 20);
        for (const auto& [bytes, col, placement] :
             {std::tuple{tied, 1, xlsx::Placement::TwoCell},
              std::tuple{testsupport::picture_bytes(40, 30, QColor(30, 200, 30)), 3, xlsx::Placement::OneCell}}) {
            xlsx::NewPicture p = xlsx::NewPicture::from_bytes(std::make_shared<const std::string>(bytes));
            p.from = {col, 5 * xlsx::EMU_PER_PIXEL, 1, 3 * xlsx::EMU_PER_PIXEL};
            p.cx = p.width_px * xlsx::EMU_PER_PIXEL;
            p.cy = p.height_px * xlsx::EMU_PER_PIXEL;
            p.placement = placement;
            ws.add_picture(std::move(p));
        }
        wb->save(book.string());
    }
    const fs::path out = tmp / "over.xlsx";
    const auto result = ExcelHandler::tidy_images(book.string(), placing(Placement::over_cell, out), {});
    EXPECT_EQ(result.messages, (std::vector<LogEvent>{LogEvent::success("S B2: 已改为浮于单元格上方"),
                                                      LogEvent::notice("S D2: 已是浮于单元格上方的图片，保持不变"),
                                                      LogEvent::complete("文件已保存: " + out.string())}));
    EXPECT_EQ(entries_changed(book, out, {"xl/drawings/drawing1.xml"}), std::vector<std::string>{});

    auto wb = ExcelHandler::load_workbook(out.string());
    const xlsx::Picture* tied_now = picture_at(*wb->worksheets().front(), {1, 1});
    ASSERT_NE(tied_now, nullptr);
    const xlsx::Anchor& b2 = *tied_now->anchor();
    ASSERT_EQ(b2.kind, xlsx::Anchor::Kind::OneCell);
    EXPECT_EQ(b2.from->col_off, 5 * xlsx::EMU_PER_PIXEL);
    EXPECT_EQ(b2.from->row_off, 3 * xlsx::EMU_PER_PIXEL);
    EXPECT_NEAR(double(b2.cx), 100.0 * xlsx::EMU_PER_PIXEL, xlsx::EMU_PER_PIXEL);
    EXPECT_NEAR(double(b2.cy), 80.0 * xlsx::EMU_PER_PIXEL, xlsx::EMU_PER_PIXEL);
    EXPECT_EQ(tied_now->data(), tied);
    EXPECT_EQ(exported(out), 2);

    // Tied to its cells again, it ends where it ended before.
    const fs::path again = tmp / "again.xlsx";
    ExcelHandler::tidy_images(out.string(), placing(Placement::move_and_size, again), {});
    const auto before = ExcelHandler::load_workbook(book.string());
    const auto after = ExcelHandler::load_workbook(again.string());
    const xlsx::Picture* was_p = picture_at(*before->worksheets().front(), {1, 1});
    const xlsx::Picture* now_p = picture_at(*after->worksheets().front(), {1, 1});
    ASSERT_TRUE(was_p && now_p);
    const xlsx::Anchor& was = *was_p->anchor();
    const xlsx::Anchor& now = *now_p->anchor();
    ASSERT_TRUE(was.to && now.to);
    EXPECT_EQ(now.to->col, was.to->col);
    EXPECT_EQ(now.to->row, was.to->row);
    EXPECT_NEAR(double(now.to->col_off), double(was.to->col_off), xlsx::EMU_PER_PIXEL);
    EXPECT_NEAR(double(now.to->row_off), double(was.to->row_off), xlsx::EMU_PER_PIXEL);

    testsupport::WorkbookReaders readers;
    readers.openpyxl.sheet("S").count("image", 2).has(
        "image oneCell 1 47625 1 28575 ext " + std::to_string(b2.cx) + " " + std::to_string(b2.cy) + " PNG 100x80 RGB");
    readers.libreoffice.sheet("S").count("picture", 2).has("picture B2 PNG 100x80").has("picture D2 PNG 40x30");
    testsupport::keep_for_second_readers(out, readers);
}

TEST(TidyOverCells, GroupedPicturesStayAndSaySo) {
    testsupport::TempDir tmp;
    const fs::path book = testsupport::corpus_dir() / "libreoffice-grouped-images.xlsx";
    const fs::path out = tmp / "out.xlsx";
    for (const Placement placement : {Placement::over_cell, Placement::note}) {
        SCOPED_TRACE(int(placement));
        fs::remove(out);
        const auto result = ExcelHandler::tidy_images(book.string(), placing(placement, out), {});
        std::vector<LogEvent> expected;
        auto wb = ExcelHandler::load_workbook(book.string());
        for (xlsx::Worksheet* ws : wb->worksheets()) {
            for (const auto& [cell, pictures] : ExcelHandler::get_image_positions(*ws)) {
                for (std::size_t i = 0; i < pictures.size(); ++i) {
                    expected.push_back(LogEvent::notice(ws->title() + " " + excel_handler::column_name(cell.col) +
                                                        std::to_string(cell.row + 1) +
                                                        ": 图片在组合图形或兼容结构中，或锚点无法读取，无法转换，保持不变"));
                }
            }
        }
        ASSERT_GT(expected.size(), 1u);
        expected.push_back(LogEvent::complete("文件已保存: " + out.string()));
        EXPECT_EQ(result.messages, expected);
        EXPECT_EQ(result.success, 0);
        EXPECT_EQ(entries_changed(book, out, {}), std::vector<std::string>{});
    }
}

// 显示在批注中: floating and in-cell pictures become the fill of their cell's note, the box the
// picture's size scaled down to fit 400 x 400 px; the picture leaves the sheet (the cell, for an
// in-cell picture); a cell keeps its value, a note of its own keeps its text.
TEST(TidyIntoNotes, PicturesBecomeTheFillOfTheirCellsNotes) {
    testsupport::TempDir tmp;
    struct Case {
        std::string name;
        fs::path book;
        std::string sheet, cell;
        int col, row;
        std::string bytes;
        double box_w, box_h;  // points
        std::string value, note_text, line;
    };
    std::vector<Case> cases;
    {  // a photo floating over a cell with a name
        Case c{"floating", tmp / "floating.xlsx", "S", "A2", 0, 1, testsupport::picture_bytes(800, 600), 300, 225, "甲", "",
               "S A2: 已显示在批注中"};
        testsupport::write_sheet_workbook(c.book, {{"S", {{"名称"}, {"甲"}}}});
        auto wb = xlsx::Workbook::load(c.book.string());
        xlsx::NewPicture p = xlsx::NewPicture::from_bytes(std::make_shared<const std::string>(c.bytes));
        p.from = {0, 0, 1, 0};
        p.cx = 100 * xlsx::EMU_PER_PIXEL;
        p.cy = 75 * xlsx::EMU_PER_PIXEL;
        wb->worksheets().front()->add_picture(std::move(p));
        wb->save(c.book.string());
        cases.push_back(c);
    }
    {  // a small picture floating over the cell of the corpus's note: its own size, the note's text
        Case c{"note of its own", tmp / "comment01.xlsx", "Sheet1", "B2", 1, 1, testsupport::picture_bytes(60, 90), 45, 67.5,
               "", "Some text", "Sheet1 B2: 已显示在批注中"};
        fs::copy_file(testsupport::corpus_dir() / "excel-comment01.xlsx", c.book);
        auto wb = xlsx::Workbook::load(c.book.string());
        xlsx::NewPicture p = xlsx::NewPicture::from_bytes(std::make_shared<const std::string>(c.bytes));
        p.from = {1, 0, 1, 0};
        p.cx = 60 * xlsx::EMU_PER_PIXEL;
        p.cy = 90 * xlsx::EMU_PER_PIXEL;
        wb->worksheets().front()->add_picture(std::move(p));
        wb->save(c.book.string());
        c.value = xlsx::to_text(xlsx::Workbook::load(c.book.string())->worksheets().front()->cell(2, 2));
        cases.push_back(c);
    }
    for (const InCellSource& s : in_cell_sources(tmp.path())) {
        const double scale = std::min(1.0, 400.0 / std::max(s.width, s.height));
        cases.push_back({s.name, s.book, s.sheet, s.cell, s.col, s.row, s.bytes, s.width * scale * 0.75,
                         s.height * scale * 0.75, "", "", s.sheet + " " + s.cell + ": 已移出单元格，显示在批注中"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = tmp / "out.xlsx";
        fs::remove(out);
        const auto result = ExcelHandler::tidy_images(c.book.string(), placing(Placement::note, out), {});
        EXPECT_EQ(result.messages, (std::vector<LogEvent>{LogEvent::success(c.line),
                                                          LogEvent::complete("文件已保存: " + out.string())}));
        auto wb = ExcelHandler::load_workbook(out.string());
        const xlsx::Worksheet& ws = *wb->worksheets().front();
        EXPECT_EQ(ExcelHandler::get_image_positions(ws).size(), 0u);
        EXPECT_EQ(cell_text(ws, c.col, c.row), c.value);
        const xlsx::Note* note = nullptr;
        for (const xlsx::Note& n : ws.notes()) {
            if (n.ref == c.cell) note = &n;
        }
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->text, c.note_text);
        ASSERT_TRUE(note->has_box);
        EXPECT_NEAR(note->box_width_pt, c.box_w, 0.75);
        EXPECT_NEAR(note->box_height_pt, c.box_h, 0.75);
        ASSERT_FALSE(note->fill_part.empty());
        const auto zip = xlsx::ZipReader::open(out.string());
        EXPECT_EQ(zip.read(*zip.find(note->fill_part.substr(1))), c.bytes);
        EXPECT_EQ(media_names(out), media_names(c.book));

        testsupport::WorkbookReaders readers;
        readers.openpyxl.sheet(c.sheet).count("image", 0).has("note " + c.cell + " " + c.note_text);
        readers.libreoffice.sheet(c.sheet).count("picture", 0);
        testsupport::keep_for_second_readers(out, readers);
    }
}

// A workbook whose notes cannot be read is refused before anything is written, as the insertion
// modes refuse it.
TEST(TidyIntoNotes, DamagedNotesAreRefused) {
    testsupport::TempDir tmp;
    const fs::path bad = tmp / "bad.xlsx";
    testsupport::copy_package(testsupport::corpus_dir() / "excel-comment01.xlsx", bad,
                              {{"xl/comments1.xml", testsupport::set_data("<comments")}});
    const fs::path out = tmp / "out.xlsx";
    try {
        ExcelHandler::tidy_images(bad.string(), placing(Placement::note, out), {});
        ADD_FAILURE() << "not refused";
    } catch (const excel_handler::OperationError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "工作簿中批注的数据已损坏，无法显示在批注中，文件未作修改 (damaged workbook: xl/comments1.xml: malformed "
                  "XML in xl/comments1.xml: Error parsing start element tag at offset 8)");
    }
    EXPECT_FALSE(fs::exists(out));
}

// When no cell shows a WPS picture any more, WPS's cell images part leaves the package with its
// relationships, the workbook's relationship to it and its content type; while one cell still
// does, the part stays as it was.
TEST(TidyBetweenInCellKinds, WpsCellImagesNoCellUsesLeaveThePackage) {
    testsupport::TempDir tmp;
    const InCellSource s = own_in_cell(tmp.path(), false, 30, 60);
    for (const Placement placement : {Placement::in_cell, Placement::over_cell, Placement::note}) {
        SCOPED_TRACE(int(placement));
        const fs::path out = tmp / "out.xlsx";
        fs::remove(out);
        ExcelHandler::tidy_images(s.book.string(), placing(placement, out), {});
        const std::vector<std::string> names = testsupport::zip_names(out);
        for (const char* gone : {"xl/cellimages.xml", "xl/_rels/cellimages.xml.rels"}) {
            EXPECT_EQ(std::count(names.begin(), names.end(), gone), 0) << gone;
        }
        auto wb = xlsx::Workbook::load(out.string());
        EXPECT_EQ(wb->read_entry("xl/_rels/workbook.xml.rels").value_or("").find("cellimages"), std::string::npos);
        EXPECT_EQ(wb->read_entry("[Content_Types].xml").value_or("").find("cellimages"), std::string::npos);
        EXPECT_EQ(entries_changed(s.book, out,
                                  {"xl/cellimages.xml", "xl/_rels/cellimages.xml.rels", "xl/_rels/workbook.xml.rels",
                                   "[Content_Types].xml", "xl/worksheets/sheet1.xml", "xl/worksheets/_rels/sheet1.xml.rels"}),
                  std::vector<std::string>{});
        EXPECT_EQ(exported(out), placement == Placement::note ? 0 : 1);
        testsupport::WorkbookReaders readers;
        readers.libreoffice.sheets({"S"});
        readers.openpyxl.sheets({"S"});
        testsupport::keep_for_second_readers(out, readers);
    }

    // Two WPS pictures, one taken out of its cell: the other still shows, the part stays.
    const fs::path two = tmp / "two.xlsx";
    {
        fs::copy_file(s.book, two);
        auto wb = xlsx::Workbook::load(two.string());
        xlsx::NewPicture p = xlsx::NewPicture::from_bytes(std::make_shared<const std::string>(testsupport::picture_bytes(20, 20)));
        p.from = {1, 0, 2, 0};  // B3
        p.cx = p.cy = 20 * xlsx::EMU_PER_PIXEL;
        p.placement = xlsx::Placement::WpsInCell;
        wb->worksheets().front()->add_picture(std::move(p));
        wb->save(two.string());
    }
    // Both into Excel's cells: the part goes.
    const fs::path both = tmp / "both.xlsx";
    const auto result = ExcelHandler::tidy_images(two.string(), placing(Placement::in_cell, both), {});
    EXPECT_EQ(result.success, 2);
    const std::vector<std::string> both_names = testsupport::zip_names(both);
    EXPECT_EQ(std::count(both_names.begin(), both_names.end(), "xl/cellimages.xml"), 0);
    // B2 alone out of its cell: B3 still shows a picture of the part, which stays as it was.
    const fs::path b2_out = tmp / "b2 out.xlsx";
    {
        auto book = xlsx::Workbook::load(two.string());
        xlsx::Worksheet& ws = *book->worksheets().front();
        const xlsx::Picture* b2 = nullptr;
        for (const xlsx::Picture& p : ws.pictures()) {
            if (p.anchor() && p.anchor()->cell_ref == "B2") b2 = &p;
        }
        ASSERT_NE(b2, nullptr);
        EXPECT_TRUE(ws.remove_picture(*b2));
        book->save(b2_out.string());
    }
    const std::vector<std::string> names = testsupport::zip_names(b2_out);
    EXPECT_EQ(std::count(names.begin(), names.end(), "xl/cellimages.xml"), 1);
    EXPECT_EQ(entries_changed(two, b2_out, {"xl/worksheets/sheet1.xml"}), std::vector<std::string>{});
    auto back = ExcelHandler::load_workbook(b2_out.string());
    const auto left = ExcelHandler::get_image_positions(*back->worksheets().front());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().first, (excel_handler::CellPosition{1, 2}));
}

// Likewise Excel's rich values and the metadata part, once no cell has a value of them: out of its
// cell, into WPS's cell or a note, the picture leaves no rich value behind; while a cell still has
// one, every part stays as it was.
TEST(TidyBetweenInCellKinds, ExcelRichValuesNoCellUsesLeaveThePackage) {
    testsupport::TempDir tmp;
    const std::vector<std::string> rich_parts{"xl/metadata.xml", "xl/richData/rdrichvalue.xml",
                                              "xl/richData/rdrichvaluestructure.xml", "xl/richData/rdRichValueTypes.xml",
                                              "xl/richData/richValueRel.xml", "xl/richData/_rels/richValueRel.xml.rels"};
    std::vector<InCellSource> sources = in_cell_sources(tmp.path());
    sources.pop_back();  // WPS's
    for (const InCellSource& s : sources) {
        for (const Placement placement : {Placement::wps_in_cell, Placement::move_and_size, Placement::note}) {
            SCOPED_TRACE(s.name + " " + std::to_string(int(placement)));
            const fs::path out = tmp / "out.xlsx";
            fs::remove(out);
            const auto result = ExcelHandler::tidy_images(s.book.string(), placing(placement, out), {});
            EXPECT_EQ(result.success, 1);
            const std::vector<std::string> names = testsupport::zip_names(out);
            std::set<std::string> changed{"xl/_rels/workbook.xml.rels", "[Content_Types].xml", "xl/worksheets/sheet1.xml",
                                          "xl/worksheets/_rels/sheet1.xml.rels"};
            for (const std::string& gone : rich_parts) {
                EXPECT_EQ(std::count(names.begin(), names.end(), gone), 0) << gone;
                changed.insert(gone);
            }
            auto wb = xlsx::Workbook::load(out.string());
            for (const char* entry : {"xl/_rels/workbook.xml.rels", "[Content_Types].xml"}) {
                const std::string text = wb->read_entry(entry).value_or("");
                for (const char* word : {"richData", "metadata.xml"}) {
                    EXPECT_EQ(text.find(word), std::string::npos) << entry << ": " << word;
                }
            }
            EXPECT_EQ(entries_changed(s.book, out, changed), std::vector<std::string>{});
            EXPECT_EQ(exported(out), placement == Placement::note ? 0 : 1);
            testsupport::WorkbookReaders readers;
            readers.libreoffice.sheets({s.sheet});
            readers.openpyxl.sheets({s.sheet}).sheet(s.sheet).count("image", placement == Placement::move_and_size ? 1 : 0);
            testsupport::keep_for_second_readers(out, readers);
        }
    }

    // Two pictures in Excel's cells, one taken out: the other still shows, every part but the sheet stays.
    const InCellSource s = own_in_cell(tmp.path(), true, 40, 20);
    const fs::path two = tmp / "two.xlsx";
    {
        auto wb = xlsx::Workbook::load(s.book.string());
        xlsx::NewPicture p = xlsx::NewPicture::from_bytes(std::make_shared<const std::string>(testsupport::picture_bytes(20, 20)));
        p.from = {1, 0, 2, 0};  // B3
        p.cx = p.cy = 20 * xlsx::EMU_PER_PIXEL;
        p.placement = xlsx::Placement::ExcelInCell;
        wb->worksheets().front()->add_picture(std::move(p));
        wb->save(two.string());
    }
    const fs::path b2_out = tmp / "b2 out.xlsx";
    {
        auto book = xlsx::Workbook::load(two.string());
        xlsx::Worksheet& ws = *book->worksheets().front();
        const xlsx::Picture* b2 = nullptr;
        for (const xlsx::Picture& p : ws.pictures()) {
            if (p.anchor() && p.anchor()->cell_ref == "B2") b2 = &p;
        }
        ASSERT_NE(b2, nullptr);
        EXPECT_TRUE(ws.remove_picture(*b2));
        book->save(b2_out.string());
    }
    EXPECT_EQ(entries_changed(two, b2_out, {"xl/worksheets/sheet1.xml"}), std::vector<std::string>{});
    auto back = ExcelHandler::load_workbook(b2_out.string());
    const auto left = ExcelHandler::get_image_positions(*back->worksheets().front());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().first, (excel_handler::CellPosition{1, 2}));
}

}  // namespace
