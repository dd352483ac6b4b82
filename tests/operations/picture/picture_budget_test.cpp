// What the picture budget counts for TIFF, WebP, HEIF and AVIF pictures, in a process where Qt has
// no image plugins (as the Windows build has none for these formats): their size comes from their
// own headers, so a picture's cost covers at least its encoded bytes and its decoded pixels, and no
// more than the widest layout would take.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>

#include <filesystem>
#include <string>
#include <vector>

#include "operations/picture/picture_budget.h"
#include "operations/picture/picture_codec.h"
#include "support/test_support.h"
#include "xlsx/paths.h"

namespace {

namespace fs = std::filesystem;
namespace picture = excel_handler::picture;

// Before any picture is read: no folder to load Qt's image plugins from.
const bool kNoPlugins = (QCoreApplication::setLibraryPaths({}), true);

std::vector<fs::path> pictures() {
    const fs::path dir = testsupport::fixtures_dir();
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(dir / "pictures" / "layouts")) {
        const std::string ext = e.path().extension().string();
        if (ext == ".tif" || ext == ".webp") found.push_back(e.path());
    }
    for (const auto& e : fs::directory_iterator(dir / "pictures" / "heif")) {
        const std::string ext = e.path().extension().string();
        if (ext == ".heic" || ext == ".avif") found.push_back(e.path());
    }
    for (const char* name : {"pictures/multipage.tif", "pictures/animated.webp", "pictures/alpha-lossy.webp",
                             "link_modes/pictures/pic.tiff", "link_modes/pictures/pic.webp",
                             "insertion/orientation/orientation_6.tif"}) {
        found.push_back(dir / name);
    }
    return found;
}

TEST(PictureBudgetSizes, QtHasNoReaderForThemHere) {
    ASSERT_TRUE(kNoPlugins);
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    EXPECT_FALSE(formats.contains("tiff"));
    EXPECT_FALSE(formats.contains("webp"));
}

TEST(PictureBudgetSizes, TiffWebpHeifAndAvifAreSizedFromTheirOwnHeaders) {
    const std::vector<fs::path> files = pictures();
    ASSERT_GE(files.size(), 48u);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string bytes = testsupport::read_file(file);
        const QImage image = picture::decode(bytes);
        ASSERT_FALSE(image.isNull());
        const auto pixels = static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height());
        const auto decoded = static_cast<std::uint64_t>(image.sizeInBytes());

        EXPECT_GE(picture::decoded_size(bytes), decoded);
        EXPECT_LE(picture::decoded_size(bytes), pixels * 8);
        EXPECT_EQ(picture::decoded_file_size(xlsx::path_to_utf8(file)), picture::decoded_size(bytes));

        // The budget holds the encoded bytes and the decoded pixels at least.
        EXPECT_GE(picture::picture_cost(bytes), bytes.size() + decoded);
        EXPECT_EQ(picture::picture_file_cost(xlsx::path_to_utf8(file)), picture::picture_cost(bytes));
    }
}

// A header that cannot be read (cut short, or a TIFF with no directory) counts the bytes only.
TEST(PictureBudgetSizes, UnreadableHeadersCountNothingDecoded) {
    const std::string tiff = testsupport::read_file(testsupport::fixtures_dir() / "pictures" / "layouts" / "rgb.tif");
    const std::string webp = testsupport::read_file(testsupport::fixtures_dir() / "pictures" / "layouts" / "lossy.webp");
    for (const std::string& bytes : {tiff.substr(0, 8), webp.substr(0, 14), std::string("II*\0", 4)}) {
        EXPECT_EQ(picture::decoded_size(bytes), 0u);
        EXPECT_EQ(picture::picture_cost(bytes), bytes.size());
    }
}

}  // namespace
