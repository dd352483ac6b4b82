// The table of real-world pictures (tests/fixtures/pictures, made by make_pictures.sh, and its
// folder heif/, made by heif/make_heif.sh): each decodes to its reference NAME.ref.png within a
// tolerance, or is refused with its message.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace picturetest {

inline std::filesystem::path pictures() { return testsupport::fixtures_dir() / "pictures"; }

struct RealWorld {
    std::string file;
    int tolerance;        // largest difference of a colour sample from the reference
    std::string failure;  // the message, when the picture is refused
};

inline const std::vector<RealWorld>& real_world() {
    static const std::vector<RealWorld> rows = {
        // Decoded by the same libjpeg as the reference: exact but for the colour conversion.
        {"progressive.jpg", 1, ""},
        {"arithmetic.jpg", 1, ""},
        {"cmyk-adobe.jpg", 2, ""},
        {"cmyk-no-adobe.jpg", 2, ""},
        {"ycck-adobe.jpg", 2, ""},
        {"12bit.jpg", 0, "cannot decode JPEG picture: 12-bit samples are not supported"},
        {"icc-adobergb.jpg", 3, ""},
        {"1x1.jpg", 1, ""},
        {"1x20000.jpg", 1, ""},
        {"jpeg-named.png", 1, ""},
        {"png16.png", 1, ""},
        {"interlaced.png", 0, ""},
        {"palette-trns.png", 0, ""},
        {"animated.gif", 0, ""},
        {"animated.webp", 0, ""},
        {"animated-from-gif.webp", 0, ""},
        {"alpha-lossy.webp", 0, ""},
        {"multipage.tif", 0, ""},
        {"bmp-alpha.bmp", 0, ""},
        // HEIC and AVIF against libheif's own decode (heif-convert): the same library, exact for
        // 8 bits; 10 and 12 bits come to 8 by libheif here and by ImageMagick's rounding of
        // heif-convert's 16-bit PNG in the reference, a step apart at most.
        {"heif/rgb8.heic", 0, ""},
        {"heif/rgb10.heic", 1, ""},
        {"heif/rgb12.heic", 1, ""},
        {"heif/alpha.heic", 0, ""},
        {"heif/exif6.heic", 0, ""},
        {"heif/rgb8.avif", 0, ""},
        {"heif/rgb10.avif", 1, ""},
        {"heif/rgb12.avif", 1, ""},
        {"heif/alpha.avif", 0, ""},
        {"heif/grid.avif", 0, ""},
        {"heif/irot1.avif", 0, ""},
        {"heif/irot2.avif", 0, ""},
        {"heif/irot3.avif", 0, ""},
        {"heif/imir0.avif", 0, ""},
        {"heif/imir1.avif", 0, ""},
        {"heif/irot1-imir0.avif", 0, ""},
        {"heif/irot3-exif6.avif", 0, ""},
        {"heif/animated.avif", 0, ""},
        {"drawing.svg", 0, "cannot identify picture data: not a PNG, JPEG, BMP, GIF, TIFF, WebP, HEIF, AVIF or ICO picture"},
        {"page.html", 0, "cannot identify picture data: not a PNG, JPEG, BMP, GIF, TIFF, WebP, HEIF, AVIF or ICO picture"},
    };
    return rows;
}

}  // namespace picturetest
