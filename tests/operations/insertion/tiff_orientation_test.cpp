// TIFF pictures upright by their orientation tag, as JPEG pictures by their EXIF tag: every tag
// value decodes to the upright picture, and every mode stores or writes the upright picture.
// The fixtures (make_tiff_orientation.sh) are lossless, so every pixel is compared.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "operations/excel_handler.h"
#include "operations/insertion/stored_pictures.h"
#include "operations/picture/picture_codec.h"
#include "support/http_server.h"
#include "support/sheet_workbook.h"
#include "support/test_support.h"
#include "xlsx/xlsx.h"

namespace {

namespace fs = std::filesystem;
using excel_handler::ExcelHandler;
using excel_handler::OperationResult;
namespace picture = excel_handler::picture;
using insertiontest::stored_pictures;

fs::path fixture(const std::string& name) { return testsupport::fixtures_dir() / "insertion" / "orientation" / name; }
std::string u8(const fs::path& p) { return xlsx::path_to_utf8(p); }
std::string tif(int v) { return "orientation_" + std::to_string(v) + ".tif"; }

// The upright picture, 32 x 16, in one layout for comparing.
QImage upright() { return picture::decode_file(u8(fixture("upright.png"))).convertToFormat(QImage::Format_RGB32); }

// Empty when the picture is the upright one, pixel for pixel; else what differs.
std::string differs_from_upright(const QImage& image) {
    const QImage expected = upright();
    const QImage got = image.convertToFormat(QImage::Format_RGB32);
    if (got.size() != expected.size()) {
        return "size " + std::to_string(got.width()) + "x" + std::to_string(got.height());
    }
    for (int y = 0; y < got.height(); ++y) {
        for (int x = 0; x < got.width(); ++x) {
            if (got.pixel(x, y) != expected.pixel(x, y)) {
                return "pixel " + std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    return {};
}

TEST(TiffOrientation, EveryTagValueDecodesUpright) {
    ASSERT_EQ(upright().size(), QSize(32, 16));
    for (int v = 1; v <= 8; ++v) {
        SCOPED_TRACE(tif(v));
        EXPECT_EQ(differs_from_upright(picture::decode_file(u8(fixture(tif(v))))), "");
    }
    // A scaled decoding turns the picture first, then fits it into the box.
    const picture::Decoded small = picture::decode_within(testsupport::read_file(fixture(tif(6))), 16, 16);
    EXPECT_EQ(small.format, "tiff");
    EXPECT_EQ(small.image.size(), QSize(16, 8));
}

TEST(TiffOrientation, EveryModeStoresOrExportsTheUprightPicture) {
    testsupport::TempDir work;
    testsupport::HttpServer server;
    for (int v = 1; v <= 8; ++v) server.serve("/" + tif(v), 200, testsupport::read_file(fixture(tif(v))), "image/tiff");

    // Local insertion: turned, transposed and quarter-turned pictures.
    const fs::path pics = work / "pics";
    fs::create_directories(pics);
    fs::copy_file(fixture(tif(6)), pics / "1.tif");
    fs::copy_file(fixture(tif(5)), pics / "2.tif");
    fs::copy_file(fixture(tif(8)), pics / "3.tif");
    const fs::path seq = work / "seq.xlsx";
    testsupport::write_sheet_workbook(seq, {{"S", {{1}, {2}, {3}}}});
    const fs::path local = work / "local.xlsx";
    const OperationResult lr =
        ExcelHandler::insert_local_images(u8(seq),
                                          {.image_dir = u8(pics), .insert_col = 1, .seq_col = 0, .width = 100,
                                           .height = 80, .save_path = u8(local)},
                                          nullptr);
    EXPECT_EQ(lr.success, 3);
    const std::vector<QImage> local_pictures = stored_pictures(local);
    ASSERT_EQ(local_pictures.size(), 3u);
    for (const QImage& image : local_pictures) EXPECT_EQ(differs_from_upright(image), "") << "local insertion";

    // Link insertion: transversed, half-turned and mirrored pictures.
    const fs::path links = work / "links.xlsx";
    testsupport::write_rows_workbook(links, {{"p1", server.url("/" + tif(7))},
                                             {"p2", server.url("/" + tif(3))},
                                             {"p3", server.url("/" + tif(2))}});
    const fs::path linked = work / "linked.xlsx";
    const OperationResult kr = ExcelHandler::insert_link_images(
        u8(links), {.url_col = 1, .insert_col = 2, .width = 100, .height = 80, .save_path = u8(linked)}, nullptr);
    EXPECT_EQ(kr.success, 3);
    const std::vector<QImage> link_pictures = stored_pictures(linked);
    ASSERT_EQ(link_pictures.size(), 3u);
    for (const QImage& image : link_pictures) EXPECT_EQ(differs_from_upright(image), "") << "link insertion";

    // Link export: a quarter turn and upside down.
    const fs::path export_links = work / "export_links.xlsx";
    testsupport::write_rows_workbook(export_links, {{"p6", server.url("/" + tif(6))}, {"p4", server.url("/" + tif(4))}});
    const fs::path out = work / "link_export";
    const OperationResult er = ExcelHandler::export_link_images(
        u8(export_links), {.url_col = 1, .output_dir = u8(out), .fmt = "png", .naming_col = 0}, nullptr);
    EXPECT_EQ(er.success, 2);
    EXPECT_EQ(differs_from_upright(picture::decode_file(u8(out / "p6.png"))), "") << "link export, orientation 6";
    EXPECT_EQ(differs_from_upright(picture::decode_file(u8(out / "p4.png"))), "") << "link export, orientation 4";

    // Embedded export: a TIFF anchored in C2, named after A2.
    const fs::path embedded_out = work / "embedded_export";
    const OperationResult mr = ExcelHandler::export_embedded_images(
        u8(fixture("embedded_tiff.xlsx")), {.image_col = 2, .output_dir = u8(embedded_out), .fmt = "png", .naming_col = 0},
        nullptr);
    EXPECT_EQ(mr.messages, std::vector<excel_handler::LogEvent>{"[成功] 图片: turned.png"});
    EXPECT_EQ(differs_from_upright(picture::decode_file(u8(embedded_out / "turned.png"))), "") << "embedded export";
}

}  // namespace
