// HEIF (HEIC) and AVIF through libheif: told by their first box, the phone pictures of the corpus
// (a 12-megapixel grid of tiles, a collection whose primary image is not the first, metadata)
// decoded as libheif's own heif-convert decodes them, and damaged or hostile headers refused with
// a message before any pixel memory is taken. The small encoder-made pictures of
// tests/fixtures/pictures/heif run through every mode in real_world_modes_test.cpp.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

#include "operations/excel_handler.h"
#include "operations/picture/picture_budget.h"
#include "operations/picture/picture_codec.h"
#include "support/picture_compare.h"
#include "support/test_support.h"

using namespace excel_handler;
namespace fs = std::filesystem;
using testsupport::read_file;

namespace {

fs::path heif_fixtures() { return testsupport::fixtures_dir() / "pictures" / "heif"; }
fs::path corpus_pictures() { return testsupport::corpus_dir() / "pictures"; }

// A first box: size, "ftyp", the major brand, a minor version and the compatible brands.
std::string ftyp(const std::string& major, const std::vector<std::string>& compatible) {
    std::string box = std::string(4, '\0') + "ftyp" + major + std::string(4, '\0');
    for (const std::string& b : compatible) box += b;
    const auto n = static_cast<std::uint32_t>(box.size());
    box[0] = char(n >> 24), box[1] = char(n >> 16), box[2] = char(n >> 8), box[3] = char(n);
    return box;
}

// The picture with the size in its first `ispe` box (the primary image's declared size) changed.
std::string with_declared_size(std::string bytes, std::uint32_t width, std::uint32_t height) {
    const std::size_t at = bytes.find("ispe");
    EXPECT_NE(at, std::string::npos);
    for (int i = 0; i < 4; ++i) {
        bytes[at + 8 + i] = char(width >> (24 - 8 * i));
        bytes[at + 12 + i] = char(height >> (24 - 8 * i));
    }
    return bytes;
}

TEST(HeifRecognition, TheFirstBoxAndItsBrandsDecide) {
    using namespace std::string_literals;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {ftyp("heic", {"mif1", "heic"}), "heif"},          // a phone's HEIC
        {ftyp("mif1", {"heic"}), "heif"},                  // the brand of the coding among the others
        {ftyp("heix", {}), "heif"},                        // 10 bits
        {ftyp("msf1", {"hevc"}), "heif"},                  // an HEVC image sequence
        {ftyp("avif", {"mif1", "miaf"}), "avif"},
        {ftyp("mif1", {"avif"}), "avif"},
        {ftyp("avis", {"avif", "msf1"}), "avif"},          // an animated AVIF
        {ftyp("isom", {"iso2", "mp41"}), ""},              // a video
        {ftyp("qt  ", {}), ""},                            // a QuickTime film
        {ftyp("crx ", {"isom"}), ""},                      // a camera's raw file
        {ftyp("heic", {}).substr(0, 15), ""},              // cut inside the box
        {"\0\0\0\x08" "ftypheic" "\0\0\0\0"s, ""},         // a box too small for its brand
        {"\0\0\0\x18" "moovheic" "\0\0\0\0mif1heic"s, ""},  // no first box of a file type
    };
    for (const auto& [bytes, format] : cases) EXPECT_EQ(picture::detect_format(bytes), format) << bytes;
    // A box that claims more than the data holds is read up to the end of the data.
    std::string long_box = ftyp("isom", {"avif"});
    long_box[3] = char(200);
    EXPECT_EQ(picture::detect_format(long_box), "avif");
}

// A phone's photo: a grid of 48 tiles of 512 x 512, turned by its rotation box, with a Display P3
// profile. The reference squares are heif-convert's pixels with the profile it wrote beside them,
// so that both go through the same conversion to sRGB (a step apart at most for the rounding of
// the conversion).
TEST(HeifCorpus, APhonesTwelveMegapixelGridDecodesAsLibheifDecodesIt) {
    const std::string bytes = read_file(corpus_pictures() / "pug.heic");
    EXPECT_EQ(picture::detect_format(bytes), "heif");
    EXPECT_EQ(picture::decoded_size(bytes), std::uint64_t(4032) * 3024 * 4);
    const QImage got = picture::decode(bytes);
    ASSERT_EQ(got.size(), QSize(4032, 3024));
    EXPECT_FALSE(got.hasAlphaChannel());
    const QImage want = picture::decode(read_file(heif_fixtures() / "corpus" / "pug.heic.crops.png"));
    ASSERT_EQ(want.size(), QSize(256, 64));
    const std::vector<QPoint> corners = {{0, 0}, {480, 480}, {1984, 1480}, {3968, 2960}};
    for (std::size_t i = 0; i < corners.size(); ++i) {
        SCOPED_TRACE(i);
        const auto d = picturetest::difference(got.copy(QRect(corners[i], QSize(64, 64))),
                                               want.copy(QRect(int(i) * 64, 0, 64, 64)));
        EXPECT_EQ(d.alpha, 0);
        EXPECT_LE(d.opaque, 1);
    }
    // Stored scaled down for a display box, as 压缩图片 stores it: the whole picture, upright.
    const picture::Decoded small = picture::decode_within(bytes, 200, 160);
    EXPECT_EQ(small.format, "heif");
    EXPECT_EQ(small.image.size(), QSize(200, 150));
}

TEST(HeifCorpus, TheMarkedPrimaryImageOfACollectionAndAPictureWithMetadata) {
    for (const char* name : {"zPug_3.heic", "L_exif_xmp_iptc.heic"}) {
        SCOPED_TRACE(name);
        const QImage got = picture::decode(read_file(corpus_pictures() / name));
        const QImage want = picturetest::reference(heif_fixtures() / "corpus" / (std::string(name) + ".ref.png"));
        ASSERT_EQ(got.size(), want.size());
        const auto d = picturetest::difference(got, want);
        EXPECT_EQ(d.alpha, 0);
        EXPECT_LE(d.opaque, 1);
    }
    // Not the collection's first image, another picture of the same size.
    const QImage got = picture::decode(read_file(corpus_pictures() / "zPug_3.heic"));
    const QImage first = picturetest::reference(heif_fixtures() / "corpus" / "zPug_3.heic.first.png");
    ASSERT_EQ(got.size(), first.size());
    EXPECT_GT(picturetest::difference(got, first).opaque, 16);
}

TEST(HeifDamaged, CutOrHostileFilesAreRefusedWithTheirReason) {
    const std::string heic = read_file(heif_fixtures() / "rgb8.heic");
    const std::string avif = read_file(heif_fixtures() / "rgb8.avif");
    const std::string grid = read_file(heif_fixtures() / "grid.avif");
    const std::string alpha = read_file(heif_fixtures() / "alpha.heic");
    // The coded images overwritten after their first bytes, the boxes left whole.
    const auto zeroed = [](std::string bytes) {
        for (std::size_t i = bytes.rfind("mdat") + 4 + 8; i < bytes.size(); ++i) bytes[i] = '\0';
        return bytes;
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {ftyp("heic", {"mif1"}), "cannot decode HEIF picture: Invalid input: No 'meta' box"},
        {heic.substr(0, heic.size() / 2),
         "cannot decode HEIF picture: Invalid input: Unexpected end of file: Extent in iloc box references data "
         "outside of file bounds (points to file position 465)"},
        {zeroed(avif), "cannot decode AVIF picture: Decoder plugin generated an error: Unspecified"},
        {avif.substr(0, avif.size() / 2),
         "cannot decode AVIF picture: Invalid input: Unexpected end of file: Extent in iloc box references data "
         "outside of file bounds (points to file position 282)"},
        {grid.substr(0, grid.size() - 100),
         "cannot decode AVIF picture: Invalid input: Unexpected end of file: Extent in iloc box references data "
         "outside of file bounds (points to file position 1110)"},
        {alpha.substr(0, alpha.size() - 50),
         "cannot decode HEIF picture: Invalid input: Unexpected end of file: Extent in iloc box references data "
         "outside of file bounds (points to file position 1443)"},
        // Sizes past the pixel limit, declared by a few bytes: refused before anything is
        // allocated, by the codec's limit or by libheif's own for a side.
        {with_declared_size(avif, 20000, 10000),
         "picture too large to decode: 20000 x 10000 pixels (at most 178956970 pixels)"},
        {with_declared_size(avif, 60000, 60000),
         "cannot decode AVIF picture: Memory allocation error: Security limit exceeded: Image size 60000x60000 "
         "exceeds the maximum image size 32768x32768"},
        // A size within the limit that the coded image does not have.
        {with_declared_size(avif, 640, 480), "cannot decode AVIF picture: the data is truncated or damaged"},
    };
    int i = 0;
    for (const auto& [data, message] : cases) {
        SCOPED_TRACE(i++);
        try {
            (void)picture::decode(data);
            ADD_FAILURE() << "no error";
        } catch (const OperationError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    // libde265 hides what it cannot read of an HEVC stream, as heif-convert shows it: the picture
    // comes out at its size.
    EXPECT_EQ(picture::decode(zeroed(heic)).size(), QSize(64, 48));
}

// The budget learns the declared size before decoding: past the limit it counts the bytes only
// (decoding refuses such a picture), and a cut file counts what its headers still say.
TEST(HeifDamaged, TheBudgetTakesTheDeclaredSize) {
    const std::string avif = read_file(heif_fixtures() / "rgb8.avif");
    EXPECT_EQ(picture::decoded_size(avif), std::uint64_t(64) * 48 * 4);
    EXPECT_EQ(picture::decoded_size(with_declared_size(avif, 20000, 10000)), 0u);
    EXPECT_EQ(picture::decoded_size(with_declared_size(avif, 640, 480)), std::uint64_t(640) * 480 * 4);
    EXPECT_EQ(picture::decoded_size(ftyp("avif", {"mif1"})), 0u);
    EXPECT_EQ(picture::picture_cost(ftyp("avif", {"mif1"})), ftyp("avif", {"mif1"}).size());
}

}  // namespace
