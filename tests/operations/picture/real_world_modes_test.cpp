// The real-world pictures (support/real_world_pictures.h) through the four operations: served by a
// server on 127.0.0.1 to link export and link insertion, lying in a folder for local insertion,
// and carried inside a workbook for embedded export. Each picture that decodes arrives with the
// pixels of its reference; each refused one costs its row alone, with the row's message.
#include <gtest/gtest.h>

#include <QImage>

#include <map>
#include <string>
#include <vector>

#include "operations/excel_handler.h"
#include "operations/picture/picture_codec.h"
#include "support/http_server.h"
#include "support/picture_compare.h"
#include "support/real_world_pictures.h"
#include "support/test_support.h"
#include "support/workbook_writer.h"
#include "xlsx/xlsx.h"

using namespace excel_handler;
namespace fs = std::filesystem;
using picturetest::pictures;
using picturetest::real_world;
using picturetest::RealWorld;
using testsupport::read_file;

namespace {

const std::string kNotAPicture = "cannot identify picture data: not a PNG, JPEG, BMP, GIF, TIFF, WebP, HEIF, AVIF or ICO picture";

// What the server says the body is; the bytes decide all the same.
std::string content_type(const std::string& file) {
    if (file == "jpeg-named.png") return "image/webp";
    const std::string ext = fs::path(file).extension().string();
    if (ext == ".jpg") return "image/jpeg";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".html") return "text/html; charset=utf-8";
    return "image/" + ext.substr(1);
}

// Row r (1-based, after a header row) holds picture r-2 of the table.
int row_of(std::size_t i) { return int(i) + 2; }

// A workbook with a header row and, for each picture, its name in column A (a number when
// `numbers`) and `column_b` in B.
void make_workbook(const fs::path& out, const std::vector<std::string>& column_a,
                   const std::vector<std::string>& column_b, bool numbers = false) {
    testsupport::WorkbookWriter book;
    auto& ws = book.sheet("Sheet").text("A1", "name").text("B1", "link");
    for (std::size_t i = 0; i < column_a.size(); ++i) {
        const std::string row = std::to_string(row_of(i));
        if (numbers) {
            ws.number("A" + row, std::stod(column_a[i]));
        } else {
            ws.text("A" + row, column_a[i]);
        }
        if (i < column_b.size()) ws.text("B" + row, column_b[i]);
    }
    book.save(out);
}

// Compares a decoded picture with the row's reference.
void expect_reference(const QImage& got, const RealWorld& row, int extra_tolerance = 0) {
    const QImage want = picturetest::reference(pictures() / (row.file + ".ref.png"));
    ASSERT_EQ(got.size(), want.size());
    const auto d = picturetest::difference(got, want);
    EXPECT_EQ(d.alpha, 0);
    EXPECT_LE(d.opaque, row.tolerance + extra_tolerance);
    EXPECT_LE(d.translucent, row.tolerance + extra_tolerance + 1);
}

// The pictures anchored in the saved workbook, by 1-based row.
std::map<int, QImage> anchored_pictures(const fs::path& workbook) {
    std::map<int, QImage> by_row;
    const auto wb = ExcelHandler::load_workbook(workbook.string());
    for (const xlsx::Worksheet* ws : wb->worksheets()) {
        for (const auto& [pos, pics] : ExcelHandler::get_image_positions(*ws)) {
            const auto bytes = ExcelHandler::extract_image_data(*pics.front(), wb.get());
            if (bytes) by_row[pos.row + 1] = picture::decode(*bytes);
        }
    }
    return by_row;
}

class RealWorldModes : public ::testing::Test {
protected:
    testsupport::TempDir work;
    std::vector<std::string> lines;
    ProgressCallback progress = [](const excel_handler::LogEvent&) {};

    int expected_successes() const {
        int n = 0;
        for (const auto& row : real_world()) n += row.failure.empty();
        return n;
    }
    // The server answers each picture; the workbook names picture i "p<i>" in A and links it in B.
    void make_link_workbook(testsupport::HttpServer& server, const fs::path& book) {
        std::vector<std::string> names, links;
        for (std::size_t i = 0; i < real_world().size(); ++i) {
            const std::string& file = real_world()[i].file;
            server.serve("/p/" + file, 200, read_file(pictures() / file), content_type(file));
            names.push_back("p" + std::to_string(i));
            links.push_back(server.url("/p/" + file));
        }
        make_workbook(book, names, links);
    }
    bool has(const std::vector<excel_handler::LogEvent>& messages, const std::string& line) const {
        return std::find(messages.begin(), messages.end(), excel_handler::LogEvent(line)) != messages.end();
    }
};

TEST_F(RealWorldModes, LinkExportWritesEachPictureAsABrowserShowsIt) {
    testsupport::HttpServer server;
    const fs::path book = work / "links.xlsx";
    make_link_workbook(server, book);
    for (const char* fmt : {"png", "jpg"}) {
        SCOPED_TRACE(fmt);
        const fs::path out = work / fmt;
        fs::create_directories(out);
        const OperationResult r = ExcelHandler::export_link_images(
            book.string(), {.url_col = 1, .output_dir = out.string(), .fmt = fmt, .naming_col = 0},
            progress);
        EXPECT_EQ(r.success, expected_successes());
        EXPECT_EQ(r.fail, int(real_world().size()) - expected_successes());
        for (std::size_t i = 0; i < real_world().size(); ++i) {
            const RealWorld& row = real_world()[i];
            SCOPED_TRACE(row.file);
            const std::string stem = "p" + std::to_string(i);
            const fs::path file = out / (stem + "." + fmt);
            const std::string where = "Sheet 行" + std::to_string(row_of(i));
            if (!row.failure.empty()) {
                EXPECT_FALSE(fs::exists(file));
                EXPECT_TRUE(has(r.messages, row.failure == kNotAPicture
                                                ? "[失败] " + where + ": URL内容非有效图片"
                                                : "[失败] " + where + ": 保存失败 - " + row.failure));
                continue;
            }
            EXPECT_TRUE(has(r.messages, "[成功] " + where + ": " + stem + "." + fmt));
            const QImage saved = picture::decode(read_file(file));
            if (std::string(fmt) == "png") {
                expect_reference(saved, row);
            } else {
                EXPECT_FALSE(saved.hasAlphaChannel());
                EXPECT_EQ(saved.size(), picturetest::reference(pictures() / (row.file + ".ref.png")).size());
            }
        }
    }
}

TEST_F(RealWorldModes, LinkInsertionAnchorsEachPictureAsABrowserShowsIt) {
    testsupport::HttpServer server;
    const fs::path book = work / "links.xlsx";
    const fs::path saved = work / "saved.xlsx";
    make_link_workbook(server, book);
    const OperationResult r = ExcelHandler::insert_link_images(
        book.string(),
        {.url_col = 1, .insert_col = 2, .width = 100, .height = 80, .save_path = saved.string()},
        progress);
    EXPECT_EQ(r.success, expected_successes());
    const auto anchored = anchored_pictures(saved);
    for (std::size_t i = 0; i < real_world().size(); ++i) {
        const RealWorld& row = real_world()[i];
        SCOPED_TRACE(row.file);
        const std::string where = "Sheet 行" + std::to_string(row_of(i));
        if (!row.failure.empty()) {
            EXPECT_FALSE(anchored.count(row_of(i)));
            EXPECT_TRUE(has(r.messages, "[失败] " + where + ": 插入失败 - " + row.failure));
            continue;
        }
        ASSERT_TRUE(anchored.count(row_of(i)));
        expect_reference(anchored.at(row_of(i)), row);
    }
}

TEST_F(RealWorldModes, LocalInsertionAnchorsEachPictureFileAsABrowserShowsIt) {
    // The files are named by their sequence number, with their own extension (the JPEG under a
    // PNG name keeps it); the SVG and the HTML page, which the folder listing would pass over,
    // lie there under a PNG name.
    const fs::path folder = work / "pictures";
    fs::create_directories(folder);
    std::vector<std::string> seqs;
    for (std::size_t i = 0; i < real_world().size(); ++i) {
        const std::string& file = real_world()[i].file;
        std::string ext = fs::path(file).extension().string();
        if (ext == ".svg" || ext == ".html") ext = ".png";
        fs::copy_file(pictures() / file, folder / (std::to_string(i + 1) + ext));
        seqs.push_back(std::to_string(i + 1));
    }
    const fs::path book = work / "seq.xlsx";
    const fs::path saved = work / "saved.xlsx";
    make_workbook(book, seqs, {}, true);
    const OperationResult r = ExcelHandler::insert_local_images(book.string(),
                                                                {.image_dir = folder.string(),
                                                                 .insert_col = 1,
                                                                 .seq_col = 0,
                                                                 .width = 100,
                                                                 .height = 80,
                                                                 .save_path = saved.string()},
                                                                progress);
    EXPECT_EQ(r.success, expected_successes());
    const auto anchored = anchored_pictures(saved);
    for (std::size_t i = 0; i < real_world().size(); ++i) {
        const RealWorld& row = real_world()[i];
        SCOPED_TRACE(row.file);
        if (!row.failure.empty()) {
            EXPECT_FALSE(anchored.count(row_of(i)));
            EXPECT_TRUE(has(r.messages, "[失败] Sheet 行" + std::to_string(row_of(i)) + ": 插入失败 - " + row.failure));
            continue;
        }
        ASSERT_TRUE(anchored.count(row_of(i)));
        expect_reference(anchored.at(row_of(i)), row);
    }
}

TEST_F(RealWorldModes, EmbeddedExportWritesEachCarriedPictureAsABrowserShowsIt) {
    // Each row carries one picture's own bytes at B, under a PNG name whatever they are (a
    // workbook from elsewhere may carry any bytes under any name).
    const fs::path book = work / "embedded.xlsx";
    testsupport::WorkbookWriter writer;
    auto& ws = writer.sheet("Sheet").text("A1", "name");
    for (std::size_t i = 0; i < real_world().size(); ++i) {
        const std::string row = std::to_string(row_of(i));
        ws.text("A" + row, "p" + std::to_string(i)).picture("B" + row, read_file(pictures() / real_world()[i].file), "png");
    }
    writer.save(book);
    const fs::path out = work / "out";
    fs::create_directories(out);
    const OperationResult r = ExcelHandler::export_embedded_images(
        book.string(), {.image_col = 1, .output_dir = out.string(), .fmt = "png", .naming_col = 0},
        progress);
    EXPECT_EQ(r.success, expected_successes());
    EXPECT_EQ(r.fail, int(real_world().size()) - expected_successes());
    for (std::size_t i = 0; i < real_world().size(); ++i) {
        const RealWorld& row = real_world()[i];
        SCOPED_TRACE(row.file);
        const fs::path file = out / ("p" + std::to_string(i) + ".png");
        if (!row.failure.empty()) {
            EXPECT_FALSE(fs::exists(file));
            EXPECT_TRUE(has(r.messages, "[失败] Sheet B列行" + std::to_string(row_of(i)) + ": 保存失败 - " + row.failure));
            continue;
        }
        ASSERT_TRUE(fs::exists(file));
        expect_reference(picture::decode(read_file(file)), row);
    }
}

}  // namespace
