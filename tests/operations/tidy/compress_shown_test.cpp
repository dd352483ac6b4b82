// 压缩图片 of 图片整理 for pictures shown otherwise than whole and straight: cropped (a:srcRect),
// turned by their anchor (rot) or by their EXIF orientation, animated GIFs, one medium shown on two
// sheets; and the pictures in flight held within the picture budget.
#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "operations/common/run_control.h"
#include "operations/excel_handler.h"
#include "operations/picture/picture_budget.h"
#include "support/picture_files.h"
#include "support/second_readers.h"
#include "support/sheet_workbook.h"
#include "support/test_support.h"
#include "xlsx/package.h"

namespace {

namespace fs = std::filesystem;
using excel_handler::ExcelHandler;
using excel_handler::LogEvent;
using excel_handler::TidyParams;

// The picture as stored, before any EXIF orientation, and whether its bytes ask to be turned.
struct Stored {
    QImage image;
    bool turned = false;
};

Stored stored(std::string_view bytes) {
    QByteArray data(bytes.data(), static_cast<int>(bytes.size()));
    QBuffer buffer(&data);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    Stored out;
    out.turned = reader.transformation() != QImageIOHandler::TransformationNone;
    out.image = reader.read();
    return out;
}

std::string format_of(std::string_view bytes) {
    if (bytes.rfind("\x89PNG", 0) == 0) return "PNG";
    if (bytes.rfind("\xFF\xD8", 0) == 0) return "JPEG";
    if (bytes.rfind("GIF8", 0) == 0) return "GIF";
    return "?";
}

std::string size_text(std::uint64_t n) {
    char t[32];
    if (n < 1024) std::snprintf(t, sizeof t, "%llu B", static_cast<unsigned long long>(n));
    else if (n < 1024 * 1024) std::snprintf(t, sizeof t, "%.1f KB", n / 1024.0);
    else std::snprintf(t, sizeof t, "%.2f MB", n / 1048576.0);
    return t;
}

// The first picture of each cell ("甲!B2"), its bytes and its media part.
struct Shown {
    std::string bytes, part;
};
std::map<std::string, Shown> pictures_by_cell(const fs::path& book) {
    std::map<std::string, Shown> out;
    auto wb = ExcelHandler::load_workbook(book.string());
    for (const xlsx::Worksheet* ws : wb->worksheets()) {
        for (const auto& [cell, pictures] : ExcelHandler::get_image_positions(*ws)) {
            const std::string name =
                ws->title() + "!" + excel_handler::column_name(cell.col) + std::to_string(cell.row + 1);
            if (!out.count(name)) out[name] = {std::string(pictures.front()->data()), pictures.front()->part_name()};
        }
    }
    return out;
}

int media_entries(const fs::path& book) {
    const auto zip = xlsx::ZipReader::open(book.string());
    int n = 0;
    for (const auto& e : zip.entries()) n += e.name.rfind("xl/media/", 0) == 0 ? 1 : 0;
    return n;
}

xlsx::NewPicture shown_at(const std::string& bytes, int col, int row, int w, int h) {
    xlsx::NewPicture p = xlsx::NewPicture::from_bytes(std::make_shared<const std::string>(bytes));
    p.from = {col, 0, row, 0};
    p.cx = w * xlsx::EMU_PER_PIXEL;
    p.cy = h * xlsx::EMU_PER_PIXEL;
    return p;
}

// The fixture (tests/fixtures/tidy/make_fixtures.py): each picture is stored at most twice the
// size its whole pixels are shown at: a cropped one by the extent over the part it keeps, a turned
// one by its own extent, not the turned box of its cells, one without an extent of its own by the
// box between its cells; a photo turned by its EXIF orientation comes out upright without the tag;
// an animated GIF stays whole, a still one is compressed.
TEST(TidyCompressShown, CroppedTurnedAndAnimatedPictures) {
    testsupport::TempDir tmp;
    const fs::path source = testsupport::fixtures_dir() / "tidy" / "shown.xlsx";
    const fs::path out = tmp / "out.xlsx";
    const auto result = ExcelHandler::tidy_images(source.string(), TidyParams{.compress = true, .save_path = out.string()}, {});
    const auto before = pictures_by_cell(source);
    const auto after = pictures_by_cell(out);

    const struct {
        const char* cell;
        int width, height;  // 0: kept as it was
        const char* why;
    } table[] = {
        {"B2", 80, 40, "20x10 showing the middle half of its width, the top half of its height"},
        {"B3", 40, 20, "its own extent 20x10, not the turned box of 10x20"},
        {"B4", 40, 20, "stored 100x200, upright 200x100, shown at 20x10"},
        {"B5", 0, 0, "animated: kept with all its frames"},
        {"B6", 20, 10, "a still GIF, shown at 10x5"},
        {"B7", 30, 60, "100x200 without an extent of its own: the 20x30 between its cells"},
    };
    std::vector<LogEvent> lines;
    int compressed = 0;
    for (const auto& c : table) {
        SCOPED_TRACE(std::string(c.cell) + ": " + c.why);
        const std::string key = std::string("图片!") + c.cell;
        ASSERT_TRUE(after.count(key) && before.count(key));
        const std::string& was = before.at(key).bytes;
        const std::string& now = after.at(key).bytes;
        const std::string where = std::string("图片 ") + c.cell + ": ";
        const std::string was_text = format_of(was) + " " + size_text(was.size());
        if (c.width == 0) {
            EXPECT_TRUE(now == was) << "the picture was stored anew";
            lines.push_back(LogEvent::notice(where + "GIF 动画，压缩会只留下第一帧，保持不变 (" + was_text + ")"));
            continue;
        }
        const Stored s = stored(now);
        EXPECT_EQ(s.image.size(), QSize(c.width, c.height));
        EXPECT_FALSE(s.turned) << "the new picture still asks to be turned";
        ++compressed;
        lines.push_back(LogEvent::success(where + was_text + " → " + format_of(now) + " " + std::to_string(c.width) +
                                          "×" + std::to_string(c.height) + " " + size_text(now.size())));
    }
    // Upright: the left half of the photo is red, the right half blue, as its stored pixels turned
    // a quarter clockwise show them.
    const QImage photo = stored(after.at("图片!B4").bytes).image;
    const QColor left = photo.pixelColor(8, 10), right = photo.pixelColor(32, 10);
    EXPECT_GT(left.red(), left.blue() + 80);
    EXPECT_GT(right.blue(), right.red() + 80);

    ASSERT_GE(result.messages.size(), lines.size());
    EXPECT_EQ(std::vector<LogEvent>(result.messages.begin(), result.messages.end() - 1), lines);
    EXPECT_EQ(result.success, compressed);
    EXPECT_EQ(result.fail, 0);

    // The crop and the turn are the drawing's, which is copied as it was.
    const auto was_zip = xlsx::ZipReader::open(source.string());
    const auto now_zip = xlsx::ZipReader::open(out.string());
    const auto was_drawing = was_zip.find("xl/drawings/drawing1.xml");
    const auto now_drawing = now_zip.find("xl/drawings/drawing1.xml");
    ASSERT_TRUE(was_drawing && now_drawing);
    EXPECT_EQ(now_zip.stored_view(*now_drawing), was_zip.stored_view(*was_drawing));

    testsupport::WorkbookReaders readers;
    readers.openpyxl.sheet("图片").count("image", 6);
    readers.libreoffice.sheet("图片").at_least("picture", 6);
    testsupport::keep_for_second_readers(out, readers);
}

// One medium shown in three places, on two sheets: it is compressed once, by its largest showing,
// which lies outside the column the run takes; every showing keeps pointing at the one medium.
TEST(TidyCompressShown, OneMediumOnTwoSheetsTakesItsLargestShowing) {
    testsupport::TempDir tmp;
    const fs::path book = tmp / "shared.xlsx";
    const std::string photo = testsupport::noise_picture(800, 600, 9);
    {
        testsupport::write_sheet_workbook(book, {{"甲", {{"名称"}, {"a"}, {"b"}}}, {"乙", {{"名称"}, {"c"}}}});
        auto wb = xlsx::Workbook::load(book.string());
        wb->worksheets()[0]->add_picture(shown_at(photo, 1, 1, 50, 40));    // 甲 B2, the column taken
        wb->worksheets()[0]->add_picture(shown_at(photo, 3, 2, 100, 80));   // 甲 D3
        wb->worksheets()[1]->add_picture(shown_at(photo, 3, 1, 150, 120));  // 乙 D2, the largest
        wb->save(book.string());
    }
    ASSERT_EQ(media_entries(book), 1);
    const fs::path out = tmp / "out.xlsx";
    const auto result = ExcelHandler::tidy_images(
        book.string(), TidyParams{.image_col = 1, .compress = true, .save_path = out.string()}, {});

    const auto after = pictures_by_cell(out);
    ASSERT_EQ(after.size(), 3u);
    const Shown& b2 = after.at("甲!B2");
    EXPECT_EQ(stored(b2.bytes).image.size(), QSize(300, 225));  // 800x600 within 300x240
    EXPECT_EQ(after.at("甲!D3").part, b2.part);
    EXPECT_EQ(after.at("乙!D2").part, b2.part);
    EXPECT_EQ(media_entries(out), 1);
    char totals[64];
    std::snprintf(totals, sizeof totals, "%.2f MB → %.2f MB", photo.size() / 1048576.0, b2.bytes.size() / 1048576.0);
    const std::vector<LogEvent> lines{
        LogEvent::success("甲 B2: PNG " + size_text(photo.size()) + " → " + format_of(b2.bytes) + " 300×225 " +
                          size_text(b2.bytes.size())),
        LogEvent::complete("文件已保存: " + out.string() + "，图片 1 张，" + totals)};
    EXPECT_EQ(result.messages, lines);
    EXPECT_EQ(result.success, 1);

    testsupport::WorkbookReaders readers;
    readers.openpyxl.sheet("甲").count("image", 2);
    readers.openpyxl.sheet("乙").count("image", 1);
    readers.libreoffice.sheet("乙").at_least("picture", 1);
    testsupport::keep_for_second_readers(out, readers);
}

// The pictures being compressed hold their cost of the picture budget while they are worked on:
// with the default budget several at once, with a budget of one and a half pictures one at a time,
// and never more than the budget.
TEST(TidyCompressShown, PicturesInFlightStayWithinThePictureBudget) {
    testsupport::TempDir tmp;
    const fs::path book = tmp / "many.xlsx";
    std::vector<std::string> photos;
    {
        testsupport::write_sheet_workbook(book, {{"S", {{"名称"}}}});
        auto wb = xlsx::Workbook::load(book.string());
        for (int i = 0; i < 6; ++i) {
            photos.push_back(testsupport::noise_picture(300, 200, 20 + unsigned(i)));
            wb->worksheets()[0]->add_picture(shown_at(photos.back(), 1, i + 1, 30, 20));
        }
        wb->save(book.string());
    }
    const std::uint64_t one = excel_handler::picture::picture_cost(photos.front());
    const struct {
        std::uint64_t budget;  // 0: the default
        std::uint64_t least, most;
    } cases[] = {
        {0, one + one / 2, 6 * one},
        {one + one / 2, one, one + one / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("budget " + std::to_string(c.budget));
        const fs::path out = tmp / "out.xlsx";
        excel_handler::picture::set_picture_budget(c.budget);
        excel_handler::picture::reset_picture_budget_peak();
        const auto result = ExcelHandler::tidy_images(book.string(), TidyParams{.compress = true, .save_path = out.string()}, {});
        const std::uint64_t peak = excel_handler::picture::picture_budget_peak();
        excel_handler::picture::set_picture_budget(0);
        EXPECT_EQ(result.success, 6);
        EXPECT_GE(peak, c.least);
        EXPECT_LE(peak, c.most);
        for (const auto& [cell, shown] : pictures_by_cell(out)) {
            EXPECT_EQ(stored(shown.bytes).image.size(), QSize(60, 40)) << cell;
        }
    }
}

// Stop during compression: no picture is handed over after the one in hand, and the workbook is
// not saved.
TEST(TidyCompressShown, StopLeavesTheWorkbookUnsaved) {
    testsupport::TempDir tmp;
    const fs::path book = tmp / "many.xlsx";
    {
        testsupport::write_sheet_workbook(book, {{"S", {{"名称"}}}});
        auto wb = xlsx::Workbook::load(book.string());
        for (int i = 0; i < 6; ++i) {
            wb->worksheets()[0]->add_picture(shown_at(testsupport::noise_picture(300, 200, 40 + unsigned(i)), 1, i + 1, 30, 20));
        }
        wb->save(book.string());
    }
    excel_handler::RunControl control;
    std::size_t most_done = 0;
    control.items = [&](std::size_t done, std::size_t) {
        most_done = std::max(most_done, done);
        if (done == 2) control.stop.request_stop();
    };
    const fs::path out = tmp / "out.xlsx";
    excel_handler::OperationResult result;
    {
        excel_handler::RunControlScope scope(control);
        result = ExcelHandler::tidy_images(book.string(), TidyParams{.compress = true, .save_path = out.string()}, {});
    }
    EXPECT_EQ(result.messages, excel_handler::stopped_without_saving().messages);
    EXPECT_EQ(result.success, 0);
    EXPECT_EQ(most_done, 2u);
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
