// Pictures as shops, phones and web servers produce them (tests/fixtures/pictures, made by
// make_pictures.sh): each decodes to the pixels a browser shows, within a small tolerance, or is
// refused with its own message. TIFF and WebP, read through libtiff and libwebp, give the same
// layout and pixels as Qt's own readers (qt5-image-formats-plugins) did.
#include <gtest/gtest.h>

#include <QImage>
#include <QColorSpace>
#include <QImageReader>

#include <algorithm>
#include <string>
#include <vector>

#include "operations/excel_handler.h"
#include "operations/picture/picture_codec.h"
#include "support/picture_compare.h"
#include "support/real_world_pictures.h"
#include "support/test_support.h"

using namespace excel_handler;
namespace fs = std::filesystem;
using testsupport::read_file;

namespace {

using picturetest::pictures;
using picturetest::real_world;
using picturetest::RealWorld;

// ---- Recognition ----------------------------------------------------------------------------

TEST(PictureRecognition, TheFirstBytesAloneDecideTheFormat) {
    using namespace std::string_literals;
    const std::string ico_entry = "\x10\x10\0\0\x01\0\x20\0\x68\x04\0\0\x16\0\0\0"s;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\x89PNG\r\n\x1a\n"s + "rest", "png"},   {"\x89PNG\r\n\x1a"s, ""},
        {"\xFF\xD8"s, "jpeg"},                       {"\xFF\xD9"s, ""},
        {"GIF87a"s, "gif"},                            {"GIF89a"s, "gif"},
        {"GIF88a"s, ""},                               {"BM"s, "bmp"},
        {"II*\0"s, "tiff"},                           {"MM\0*"s, "tiff"},
        {"II+\0"s, "tiff"},                           {"MM\0+"s, "tiff"},  // BigTIFF
        {"II*"s, ""},                                  {"RIFF\0\0\0\0WEBP"s, "webp"},
        {"RIFF\0\0\0\0WAVE"s, ""},                     {"\0\0\x01\0\x01\0"s + ico_entry, "ico"},
        {"\0\0\x02\0\x01\0"s + ico_entry, "ico"},   // a cursor
        {"\0\0\x03\0\x01\0"s + ico_entry, ""},      {"\0\0\x01\0\x01\0"s + ico_entry.substr(0, 15), ""},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>"s, ""}, {"\x02\0,,,,,,,,"s, ""}, {""s, ""},
    };
    for (const auto& [bytes, format] : cases) EXPECT_EQ(picture::detect_format(bytes), format) << bytes;
}

// ---- TIFF and WebP against Qt's readers -------------------------------------------------------

std::vector<fs::path> layout_files() {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(pictures() / "layouts")) files.push_back(e.path());
    files.push_back(pictures() / "multipage.tif");
    std::sort(files.begin(), files.end());
    return files;
}

TEST(TiffWebpLayouts, DecodeToTheLayoutAndPixelsOfQtsOwnReaders) {
    const auto formats = QImageReader::supportedImageFormats();
    if (!formats.contains("tiff") || !formats.contains("webp"))
        GTEST_SKIP() << "Qt's TIFF and WebP readers (qt5-image-formats-plugins) are not installed";
    const auto files = layout_files();
    ASSERT_GE(files.size(), 25u);
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.filename().string());
        const bool webp = f.extension() == ".webp";
        QImageReader qt(QString::fromStdString(f.string()), webp ? "webp" : "tiff");
        qt.setAutoTransform(false);
        const QImage want = qt.read();
        ASSERT_FALSE(want.isNull()) << qt.errorString().toStdString();
        const QImage got = picture::decode(read_file(f));
        // Qt composes the first frame of an animation on its canvas with QPainter, which rounds
        // half-transparent colours through premultiplied alpha.
        const bool animated = f.filename().string().rfind("animated", 0) == 0;
        EXPECT_EQ(got.format(), want.format());
        EXPECT_EQ(got.size(), want.size());
        const auto d = picturetest::difference(got, want);
        EXPECT_EQ(d.alpha, 0);
        EXPECT_LE(d.opaque, 0);
        EXPECT_LE(d.translucent, animated ? 2 : 0);
        EXPECT_EQ(got.dotsPerMeterX(), want.dotsPerMeterX());
        EXPECT_EQ(got.colorSpace(), want.colorSpace());
    }
}

TEST(TiffWebpLayouts, TruncatedAndDamagedFilesFailWithTheirFormatsMessage) {
    const std::string tif = read_file(pictures() / "layouts" / "rgb-lzw.tif");
    const std::string webp = read_file(pictures() / "layouts" / "lossy.webp");
    const std::string anim = read_file(pictures() / "layouts" / "animated.webp");
    const std::string tiff_msg = "cannot decode TIFF picture: the data is truncated or damaged";
    const std::string webp_msg = "cannot decode WebP picture: the data is truncated or damaged";
    std::string tif_bad_offset = tif;
    tif_bad_offset[4] = '\xFF';  // first directory far past the end
    const std::vector<std::pair<std::string, std::string>> cases = {
        {tif.substr(0, 8), tiff_msg},         {tif.substr(0, tif.size() / 2), tiff_msg},
        {tif_bad_offset, tiff_msg},           {webp.substr(0, 12), webp_msg},
        {webp.substr(0, webp.size() / 2), webp_msg}, {anim.substr(0, anim.size() / 2), webp_msg},
        {std::string("RIFF\x14\0\0\0WEBPVP8 \x08\0\0\0\0\0\0\0\0\0\0\0", 28), webp_msg},
    };
    int i = 0;
    for (const auto& [data, message] : cases) {
        try {
            picture::decode(data);
            ADD_FAILURE() << "case " << i << ": no error";
        } catch (const OperationError& e) {
            EXPECT_EQ(std::string(e.what()), message) << "case " << i;
        }
        ++i;
    }
}

// ---- Real-world pictures -------------------------------------------------------------------

TEST(RealWorldPictures, DecodeToWhatABrowserShowsOrFailClearly) {
    for (const RealWorld& row : real_world()) {
        SCOPED_TRACE(row.file);
        const std::string bytes = read_file(pictures() / row.file);
        if (!row.failure.empty()) {
            try {
                picture::decode(bytes);
                ADD_FAILURE() << "no error";
            } catch (const OperationError& e) {
                EXPECT_EQ(std::string(e.what()), row.failure);
            }
            continue;
        }
        const QImage got = picture::decode(bytes);
        const QImage want = picturetest::reference(pictures() / (row.file + ".ref.png"));
        ASSERT_EQ(got.size(), want.size());
        const auto d = picturetest::difference(got, want);
        EXPECT_EQ(d.alpha, 0);
        EXPECT_LE(d.opaque, row.tolerance);
        EXPECT_LE(d.translucent, row.tolerance + 1);
        // Saved as PNG and as JPEG, the picture keeps its size and its colours.
        const QImage png = picture::decode(picture::encode_png(got));
        EXPECT_LE(picturetest::difference(png, want).opaque, row.tolerance);
        const QImage jpg = picture::decode(picture::encode_jpeg(got, JPEG_QUALITY));
        EXPECT_EQ(jpg.size(), want.size());
        EXPECT_FALSE(jpg.hasAlphaChannel());
    }
}

// JPEG holds at most 65,500 pixels on a side: a wider picture (a GIF may declare 65,535) is refused
// with a message, not written as a broken file; one at the limit is written.
TEST(JpegLimits, APicturePastJpegsSideIsRefusedWithAMessage) {
    QImage wide(picture::MAX_JPEG_SIDE + 4, 2, QImage::Format_RGB32);
    wide.fill(Qt::red);
    try {
        (void)picture::encode_jpeg(wide, JPEG_QUALITY);
        FAIL() << "a picture of 65504 x 2 was encoded as JPEG";
    } catch (const OperationError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot encode the picture as JPEG: 65504 x 2 pixels, JPEG holds at most 65500 on a side");
    }
    QImage at_limit(picture::MAX_JPEG_SIDE, 2, QImage::Format_RGB32);
    at_limit.fill(Qt::red);
    EXPECT_EQ(picture::decode(picture::encode_jpeg(at_limit, JPEG_QUALITY)).size(), at_limit.size());
}

}  // namespace
