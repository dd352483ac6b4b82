// JPEG inside TIFF read by our own reader (strips and tiles put together into JPEG streams for
// Qt's JPEG reader), as where libtiff has no JPEG codec (the Windows build): the same layout as
// libtiff's own decoding and its pixels within the rounding of two JPEG decoders, and damaged
// strips refused with the TIFF decoder's message.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <string>
#include <vector>

#include "operations/common/common.h"
#include "operations/picture/picture_codec.h"
#include "operations/picture/tiff_jpeg.h"
#include "support/picture_compare.h"
#include "support/real_world_pictures.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace picture = excel_handler::picture;
using testsupport::read_file;

// Our reader for as long as it lives.
struct OwnReader {
    OwnReader() { picture::use_own_tiff_jpeg_reader(true); }
    ~OwnReader() { picture::use_own_tiff_jpeg_reader(false); }
    OwnReader(const OwnReader&) = delete;
    OwnReader& operator=(const OwnReader&) = delete;
};

fs::path layouts() { return picturetest::pictures() / "layouts"; }

TEST(TiffJpeg, OwnReaderGivesTheLayoutAndPixelsOfLibtiff) {
    // name, layout: YCbCr and RGB, in strips and in tiles; grey in strips (read by rows)
    const std::vector<std::pair<std::string, QImage::Format>> cases = {
        {"rgb-jpeg.tif", QImage::Format_RGB32},         {"ycbcr-jpeg.tif", QImage::Format_RGB32},
        {"ycbcr-jpeg-tiled.tif", QImage::Format_RGB32}, {"rgb-jpeg-tiled.tif", QImage::Format_RGB32},
        {"grey8-jpeg.tif", QImage::Format_Grayscale8},
    };
    for (const auto& [name, format] : cases) {
        SCOPED_TRACE(name);
        const std::string bytes = read_file(layouts() / name);
        const QImage want = picture::decode(bytes);
        QImage got;
        {
            OwnReader own;
            got = picture::decode(bytes);
        }
        ASSERT_FALSE(got.isNull());
        EXPECT_EQ(got.format(), format);
        EXPECT_EQ(got.format(), want.format());
        EXPECT_EQ(got.size(), want.size());
        const auto d = picturetest::difference(got, want);
        EXPECT_EQ(d.alpha, 0);
        EXPECT_LE(d.opaque, 1);
    }
}

// The strip of rgb-jpeg.tif damaged in turn; libtiff's JPEG codec passes over some of these with
// a warning, our reader refuses each.
TEST(TiffJpeg, DamagedStripsAreRefusedAsDamaged) {
    const std::string tif = read_file(layouts() / "rgb-jpeg.tif");
    // The strip: an abbreviated JPEG stream from its SOI and frame header to its EOI (the tables,
    // stored after it, begin with an SOI too, followed by a table).
    const size_t strip = tif.find("\xFF\xD8\xFF\xC0");
    ASSERT_NE(strip, std::string::npos);
    const size_t sof = strip + 2;  // FF C0, length (2), precision (1), height (2), width (2)
    const size_t eoi = tif.find("\xFF\xD9", strip);
    ASSERT_NE(eoi, std::string::npos);
    const auto changed = [&](size_t at, std::string bytes) {
        std::string t = tif;
        t.replace(at, bytes.size(), bytes);
        return t;
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"no SOI", changed(strip, std::string(2, '\0'))},
        {"no EOI", changed(eoi, std::string(2, '\0'))},
        {"taller than its strip", changed(sof + 5, std::string("\x00\x11", 2))},
        {"wider than the picture", changed(sof + 7, std::string("\x00\x19", 2))},
        {"narrower than the picture", changed(sof + 7, std::string("\x00\x17", 2))},
    };
    OwnReader own;
    for (const auto& [what, bytes] : cases) {
        try {
            picture::decode(bytes);
            ADD_FAILURE() << what << ": no error";
        } catch (const excel_handler::OperationError& e) {
            EXPECT_EQ(std::string(e.what()), "cannot decode TIFF picture: the data is truncated or damaged") << what;
        }
    }
}

}  // namespace
