// JPEG photos saved as PNG row by row (libjpeg into the PNG writer's filtered rows): which JPEGs take
// that way, and that every JPEG, whichever way it takes, gives the file decode + encode_png gives.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "operations/common/common.h"
#include "operations/picture/jpeg_rows.h"
#include "operations/picture/picture_codec.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace picture = excel_handler::picture;
using testsupport::read_file;

std::string picture_fixture(const std::string& name) {
    return read_file(testsupport::fixtures_dir() / "pictures" / name);
}
std::string orientation_fixture(int v) {
    return read_file(testsupport::fixtures_dir() / "insertion" / "orientation" /
                     ("orientation_" + std::to_string(v) + ".jpg"));
}

// A photograph's kind of content: smooth gradients under noise.
QImage photo_like(int w, int h, QImage::Format format) {
    // Drawn in RGB32, where setPixel takes a colour, and converted at the end, so the RGB888 and
    // greyscale pictures come from the same pixels.
    QImage img(w, h, QImage::Format_RGB32);
    // The seed is fixed, so a given size and format yields the same picture on each run and a
    // failure can be repeated. The unsigned 32-bit state wraps around by definition.
    std::uint32_t state = 2027;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            // The top five bits give 0 to 31, so the noise runs from -16 to 15.
            const int n = int(state >> 27) - 16;
            // qRgb keeps only the low eight bits of each channel, so the clamp matters at the
            // edges: at x = 0 with n = -16 the red value would otherwise wrap to 240 instead of
            // staying 0. Blue climbs along the diagonals and drops back after 255, which adds hard
            // edges to larger pictures.
            img.setPixel(x, y, qRgb(std::clamp(x * 255 / w + n, 0, 255), std::clamp(y * 255 / h - n, 0, 255),
                                    std::clamp((x + y) % 256 + n / 2, 0, 255)));
        }
    return img.convertToFormat(format);
}

std::string qt_jpeg(const QImage& image, int quality = 90) { return picture::encode_jpeg(image, quality); }

// What the codec gives for the bytes, or the text it fails with.
std::string or_error(const std::function<std::string()>& f) {
    // An error becomes a string like a result, so one EXPECT_EQ can demand the same bytes or the
    // same message from two ways of working. Only OperationError is turned into text; another
    // exception type escapes and fails the test.
    try {
        return f();
    } catch (const excel_handler::OperationError& e) {
        return std::string("error: ") + e.what();
    }
}

struct JpegCase {
    const char* name;
    // A function rather than the data, so a picture is encoded or read only when a test reaches
    // its case.
    std::function<std::string()> bytes;
    bool rows;  // taken row by row
};

// Both tests below walk this list, so a case added here is checked for the way it takes and for
// the file it gives.
std::vector<JpegCase> jpeg_cases() {
    return {
        {"baseline colour 4:2:0", [] { return qt_jpeg(photo_like(640, 480, QImage::Format_RGB32)); }, true},
        {"odd size, quality 100", [] { return qt_jpeg(photo_like(37, 23, QImage::Format_RGB32), 100); }, true},
        {"grey", [] { return qt_jpeg(photo_like(99, 61, QImage::Format_Grayscale8)); }, true},
        {"progressive", [] { return picture_fixture("progressive.jpg"); }, true},
        {"arithmetic coding", [] { return picture_fixture("arithmetic.jpg"); }, true},
        {"1 x 1", [] { return picture_fixture("1x1.jpg"); }, true},
        {"1 x 20000", [] { return picture_fixture("1x20000.jpg"); }, true},
        {"EXIF orientation 1", [] { return orientation_fixture(1); }, true},
        // Turned by Qt's reader, converted from their colour profile, or samples Qt converts
        // itself: read by decode().
        {"EXIF orientation 2", [] { return orientation_fixture(2); }, false},
        {"EXIF orientation 6", [] { return orientation_fixture(6); }, false},
        {"EXIF orientation 8", [] { return orientation_fixture(8); }, false},
        {"colour profile", [] { return picture_fixture("icc-adobergb.jpg"); }, false},
        {"CMYK, Adobe marker", [] { return picture_fixture("cmyk-adobe.jpg"); }, false},
        {"CMYK, no Adobe marker", [] { return picture_fixture("cmyk-no-adobe.jpg"); }, false},
        {"YCCK", [] { return picture_fixture("ycck-adobe.jpg"); }, false},
        {"12-bit samples", [] { return picture_fixture("12bit.jpg"); }, false},
        {"cut short", [] {
             const std::string j = qt_jpeg(photo_like(64, 48, QImage::Format_RGB32));
             return j.substr(0, j.size() * 2 / 3);
         }, false},
        {"not a JPEG", [] { return picture::encode_png(photo_like(8, 8, QImage::Format_RGB32)); }, false},
    };
}

TEST(JpegRows, PlainPhotosAreTakenRowByRowAndOthersLeftToDecode) {
    for (const JpegCase& c : jpeg_cases()) {
        const std::string bytes = c.bytes();
        // A null pointer means the JPEG is left to decode().
        EXPECT_EQ(picture::rows_of_plain_jpeg(bytes) != nullptr, c.rows) << c.name;
    }
}

TEST(JpegRows, EveryJpegGivesTheFileOfDecodeAndEncode) {
    for (const JpegCase& c : jpeg_cases()) {
        const std::string bytes = c.bytes();
        // The reference is the whole-picture way, and it may be an error text: a damaged JPEG must
        // then fail with the same words through transcode_png.
        const std::string want = or_error([&] { return picture::encode_png(picture::decode(bytes)); });
        EXPECT_EQ(or_error([&] { return picture::transcode_png(bytes); }), want) << c.name;
        // The same bytes again as a temporary. The copy keeps the original intact for the calls
        // that follow.
        EXPECT_EQ(or_error([&] { return picture::transcode_png(std::string(bytes)); }), want) << c.name;
        // The second argument can change the bytes written, so it gets a reference of its own.
        const std::string want_at_1 = or_error([&] { return picture::encode_png(picture::decode(bytes), 1); });
        EXPECT_EQ(or_error([&] { return picture::transcode_png(std::string(bytes), 1); }), want_at_1) << c.name;
    }
}

TEST(JpegRows, CutShortIsTheDecodersMessage) {
    const std::string j = qt_jpeg(photo_like(64, 48, QImage::Format_RGB32));
    EXPECT_EQ(or_error([&] { return picture::transcode_png(j.substr(0, j.size() / 2)); }),
              "error: cannot decode JPEG picture: the data is truncated or damaged");
}

// Over the calling thread's pixel limit: not taken, and decode() refuses it with its text.
TEST(JpegRows, ThePixelLimitHolds) {
    const std::string j = qt_jpeg(photo_like(100, 50, QImage::Format_RGB32));
    // Shows that the picture is taken under the usual limit, so the null pointer below can only
    // come from the lowered one.
    ASSERT_NE(picture::rows_of_plain_jpeg(j), nullptr);
    // 100 x 50 is 5000 pixels, one more than the limit allows.
    const picture::PixelLimitOverride limit(4999);
    EXPECT_EQ(picture::rows_of_plain_jpeg(j), nullptr);
    EXPECT_EQ(or_error([&] { return picture::transcode_png(j); }),
              "error: picture too large to decode: 100 x 50 pixels (at most 4999 pixels)");
}

// Rows handed over one at a time give the file encode_png writes for the same pixels.
TEST(PngRowWriter, RowsHandedOverGiveTheFileOfTheWholePicture) {
    struct Case {
        QImage::Format format;
        picture::PngRowWriter::Samples samples;
        int bytes_per_pixel;
    };
    for (const Case& c : {Case{QImage::Format_RGB888, picture::PngRowWriter::Samples::Rgb8, 3},
                          Case{QImage::Format_Grayscale8, picture::PngRowWriter::Samples::Grey8, 1}}) {
        // These include a single pixel, a single row and a single column, where a filter has no
        // left or upper neighbour to work from.
        for (const QSize size : {QSize(1, 1), QSize(37, 23), QSize(64, 1), QSize(1, 40), QSize(300, 200)}) {
            const QImage image = photo_like(size.width(), size.height(), c.format);
            // Builds and fills a new writer on each call, because each finish() below needs its
            // own.
            const auto rows = [&] {
                auto w = std::make_unique<picture::PngRowWriter>(size.width(), size.height(), c.samples);
                for (int y = 0; y < size.height(); ++y) {
                    std::uint8_t* row = w->row();
                    EXPECT_NE(row, nullptr);
                    // Copies the pixels without the padding QImage puts after them to align scan
                    // lines to four bytes: at width 37 in RGB888 that is 111 bytes of a 112-byte
                    // line.
                    std::memcpy(row, image.constScanLine(y), size_t(size.width()) * c.bytes_per_pixel);
                    w->commit_row();
                }
                // With the last row committed there is no buffer left to fill, and row() says so
                // with null.
                EXPECT_EQ(w->row(), nullptr);
                EXPECT_EQ(w->rows_done(), size.height());
                return w;
            };
            const std::string where = std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                                      " format " + std::to_string(int(c.format));
            EXPECT_EQ(rows()->finish(), picture::encode_png(image)) << where;
            EXPECT_EQ(rows()->finish(1), picture::encode_png(image, 1)) << where;
        }
    }
}

TEST(PngRowWriter, MisuseIsRefused) {
    picture::PngRowWriter w(4, 2, picture::PngRowWriter::Samples::Grey8);
    // The row is committed without being filled; only the count of rows matters here.
    w.commit_row();
    // One row of two is in. The refusal leaves the writer usable, as the next commit is accepted
    // and completes the picture.
    EXPECT_THROW(w.finish(), std::logic_error);
    w.commit_row();
    EXPECT_THROW(w.commit_row(), std::logic_error);
    // An empty size is reported as an OperationError, unlike the wrong order of calls above, which
    // is a logic_error.
    EXPECT_THROW(picture::PngRowWriter(0, 5, picture::PngRowWriter::Samples::Rgb8), excel_handler::OperationError);
}

}  // namespace
