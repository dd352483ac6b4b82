// Picture saving (save_image_bytes, save_decoded_image) and the picture codec behind it.
// Inputs were written by Pillow (committed fixtures); outputs are read back with Qt's own readers
// and kept for Pillow, a decoder other than ours, to read the same after the suite.
#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "operations/excel_handler.h"
#include "operations/picture/picture_codec.h"
#include "support/picture_info.h"
#include "support/second_readers.h"
#include "support/test_support.h"
#include "xlsx/paths.h"
#include "xlsx/zip_writer.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

using namespace excel_handler;
namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;

namespace {

TEST(PictureCodecPlugins, EveryRequiredFormatCanBeRead) {
    // JPEG, GIF and ICO are read by plugins of Qt's base (TIFF and WebP by libtiff and libwebp):
    // a missing plugin would otherwise only show as pictures that "cannot be identified". The codec
    // looks for them (on Windows beside the program) before its first picture: a GIF here.
    const QImage gif = picture::decode(read_file(testsupport::fixtures_dir() / "link_modes" / "pictures" / "pic.gif"));
    EXPECT_FALSE(gif.isNull());
    const auto formats = QImageReader::supportedImageFormats();
    for (const char* f : {"png", "jpeg", "bmp", "gif", "ico"})
        EXPECT_TRUE(formats.contains(f)) << f;
}

struct Checked {
    std::string format, mode, size;
    int max_diff = -1;
    double mean_diff = -1;
    bool alpha_same = false;
};

std::string format_of(const std::string& bytes) {
    if (bytes.compare(0, 4, "\x89PNG") == 0) return "PNG";
    if (bytes.compare(0, 3, "\xFF\xD8\xFF") == 0) return "JPEG";
    return "?";
}

// Pictures of 96 x 64 in several layouts, written by Pillow (fixtures/helpers/make_pictures.py).
// The RGBA picture has an opaque red block, a half-transparent green block and a fully
// transparent block whose stored colour is blue; the palette pictures carry a transparent entry.
class PictureSave : public ::testing::Test {
protected:
    static fs::path input_path(const std::string& name) { return testsupport::fixtures_dir() / "helpers" / "pictures" / name; }
    static std::string input(const std::string& name) { return read_file(input_path(name)); }

    // The picture an output is compared with, for Qt's readers: the source itself, or for a TIFF or
    // WebP source (which our own decoders read, and Qt of the Windows build has no reader for) the
    // PNG that Pillow wrote from the same pixels, both of them lossless.
    static fs::path reference_of(const fs::path& src) {
        const fs::path ext = src.extension();
        if (ext != ".tiff" && ext != ".webp") return src;
        return fs::path(src).replace_extension(".png");
    }

    // Each output against its source, both decoded by Qt's readers: the output's format and layout
    // from its header, its size, the largest difference of a colour sample (alpha left out, each
    // stored colour kept), the mean difference, and whether alpha agrees. The outputs are kept for
    // Pillow to read the same.
    std::map<std::string, Checked> check(const std::vector<std::pair<fs::path, fs::path>>& pairs) {
        std::map<std::string, Checked> result;
        for (const auto& [src, out] : pairs) {
            const std::string bytes = read_file(out);
            const QImage a = QImage::fromData(QByteArray::fromStdString(read_file(reference_of(src))))
                                 .convertToFormat(QImage::Format_ARGB32);
            const QImage b = QImage::fromData(QByteArray::fromStdString(bytes)).convertToFormat(QImage::Format_ARGB32);
            Checked c{format_of(bytes), testsupport::picture_layout(bytes), std::to_string(b.width()) + "x" + std::to_string(b.height())};
            if (!a.isNull() && a.size() == b.size()) {
                long long sum = 0;
                int largest = 0;
                bool alpha_same = true;
                for (int y = 0; y < a.height(); ++y) {
                    for (int x = 0; x < a.width(); ++x) {
                        const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                        for (const int d : {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))}) {
                            largest = std::max(largest, d);
                            sum += d;
                        }
                        alpha_same = alpha_same && qAlpha(p) == qAlpha(q);
                    }
                }
                c.max_diff = largest;
                c.mean_diff = double(sum) / (3.0 * a.width() * a.height());
                c.alpha_same = alpha_same;
            }
            result[xlsx::path_to_utf8(out.filename())] = c;
            // Pillow's decoding of a JPEG may differ from Qt's by a step of rounding.
            testsupport::keep_for_second_readers(
                out, testsupport::PictureExpectation{c.format, c.size, c.mode, src, c.max_diff < 0 ? -1 : c.max_diff + 2,
                                                     c.mean_diff < 0 ? -1 : c.mean_diff + 0.5, c.alpha_same});
        }
        return result;
    }

    TempDir out_;
};

struct LayoutCase {
    std::string input;
    std::string png_mode;   // Pillow's mode of the PNG written
    std::string jpeg_mode;  // Pillow's mode of the JPEG written
    std::string size;
    int png_max_diff;       // 0 for lossless sources
    double jpeg_mean_diff;  // dithered sources lose more in JPEG
};

TEST_F(PictureSave, EveryInputFormatSavesAsPngAndJpeg) {
    const std::vector<LayoutCase> cases = {
        {"rgb.png", "RGB", "RGB", "96x64", 0, 2.0},   {"rgb.jpg", "RGB", "RGB", "96x64", 2, 2.0},
        {"rgb.bmp", "RGB", "RGB", "96x64", 0, 2.0},   {"rgb.tiff", "RGB", "RGB", "96x64", 0, 2.0},
        {"rgb.webp", "RGB", "RGB", "96x64", 0, 2.0},  {"rgb.ico", "RGB", "RGB", "64x43", 0, 2.0},
        {"l.png", "L", "L", "96x64", 0, 2.0},         {"l.jpg", "L", "L", "96x64", 2, 2.0},
        {"rgba.png", "RGBA", "RGB", "96x64", 0, 2.0}, {"p.png", "P", "RGB", "96x64", 0, 2.0},
        {"pa.png", "P", "RGB", "96x64", 0, 2.0},      {"cmyk.jpg", "RGB", "RGB", "96x64", 2, 2.0},
        // Qt's readers have no grey+alpha layout and read GIF frames as RGB: the colours stay exact.
        {"la.png", "RGBA", "RGB", "96x64", 0, 2.0},   {"p.gif", "RGB", "RGB", "96x64", 0, 4.0},
    };
    std::vector<std::pair<fs::path, fs::path>> pairs;
    for (const auto& c : cases) {
        for (const char* fmt : {"png", "jpg"}) {
            const fs::path out = out_ / (c.input + "." + fmt);
            SCOPED_TRACE(c.input + " -> " + fmt);
            ASSERT_NO_THROW(EXPECT_TRUE(save_image_bytes(input(c.input), out.string(), fmt)));
            pairs.emplace_back(input_path(c.input), out);
        }
    }
    const auto checked = check(pairs);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto png = checked.find(c.input + ".png");
        ASSERT_NE(png, checked.end());
        EXPECT_EQ(png->second.format, "PNG");
        EXPECT_EQ(png->second.mode, c.png_mode);
        EXPECT_EQ(png->second.size, c.size);
        {
            EXPECT_LE(png->second.max_diff, c.png_max_diff);
            EXPECT_TRUE(png->second.alpha_same);
        }
        const auto jpg = checked.find(c.input + ".jpg");
        ASSERT_NE(jpg, checked.end());
        EXPECT_EQ(jpg->second.format, "JPEG");
        EXPECT_EQ(jpg->second.mode, c.jpeg_mode);
        EXPECT_EQ(jpg->second.size, c.size);
        EXPECT_LE(jpg->second.mean_diff, c.jpeg_mean_diff);  // quality 95 keeps every colour close
    }
}

TEST_F(PictureSave, TransparentPngAsCapitalJpgDropsAlphaAndKeepsColours) {
    const fs::path jpg = out_ / "t.jpg";
    const fs::path png = out_ / "t.png";
    EXPECT_TRUE(save_image_bytes(input("rgba.png"), jpg.string(), "JPG"));
    EXPECT_TRUE(save_image_bytes(input("rgba.png"), png.string(), "png"));
    const QImage j = picture::decode(read_file(jpg));
    EXPECT_FALSE(j.hasAlphaChannel());
    // Opaque red, half-transparent green and fully transparent blue keep their stored colours:
    // nothing is blended onto black or white.
    for (const auto& [x, y, want] : std::vector<std::tuple<int, int, QColor>>{
             {10, 30, QColor(255, 0, 0)}, {70, 10, QColor(0, 200, 0)}, {70, 50, QColor(0, 0, 255)}}) {
        const QColor got = j.pixelColor(x, y);
        EXPECT_NEAR(got.red(), want.red(), 4) << x << "," << y;
        EXPECT_NEAR(got.green(), want.green(), 4) << x << "," << y;
        EXPECT_NEAR(got.blue(), want.blue(), 4) << x << "," << y;
    }
    const auto checked = check({{input_path("rgba.png"), jpg}, {input_path("rgba.png"), png}});
    EXPECT_EQ(checked.at("t.jpg").format, "JPEG");
    EXPECT_EQ(checked.at("t.jpg").mode, "RGB");
    EXPECT_EQ(checked.at("t.png").mode, "RGBA");
    EXPECT_EQ(checked.at("t.png").max_diff, 0);
    EXPECT_TRUE(checked.at("t.png").alpha_same);
}

TEST_F(PictureSave, FormatNameAloneChoosesTheEncoder) {
    const std::string png_sig("\x89PNG\r\n\x1a\n", 8);
    const std::string jpeg_sig("\xFF\xD8\xFF", 3);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"png", png_sig},  {"PNG", png_sig},   {"jpg", jpeg_sig}, {"JPG", jpeg_sig},
        {"jpeg", jpeg_sig}, {"JpEg", jpeg_sig}, {"gif", png_sig},  {"", png_sig},
        {"bmp", png_sig},  {"webp", png_sig},  {"jpg ", png_sig}, {"image/jpeg", png_sig},
    };
    int i = 0;
    for (const auto& [fmt, sig] : cases) {
        // The extension says something else on purpose: it is never looked at.
        const fs::path out = out_ / ("f" + std::to_string(i++) + (sig == png_sig ? ".jpg" : ".png"));
        EXPECT_TRUE(save_image_bytes(input("rgba.png"), out.string(), fmt));
        EXPECT_EQ(read_file(out).substr(0, sig.size()), sig) << '"' << fmt << '"';
    }
}

TEST_F(PictureSave, DecodedPictureIsSavedWithoutDecodingAgain) {
    const QImage image = picture::decode(input("pa.png"));
    ASSERT_EQ(image.format(), QImage::Format_Indexed8);
    const fs::path png = out_ / "d.png";
    const fs::path jpg = out_ / "d.jpg";
    EXPECT_TRUE(save_decoded_image(image, png.string()));  // the default format is PNG
    EXPECT_TRUE(save_decoded_image(image, jpg.string(), "jpeg"));
    const auto checked = check({{input_path("pa.png"), png}, {input_path("pa.png"), jpg}});
    EXPECT_EQ(checked.at("d.png").mode, "P");
    EXPECT_EQ(checked.at("d.png").max_diff, 0);
    EXPECT_TRUE(checked.at("d.png").alpha_same);
    EXPECT_EQ(checked.at("d.jpg").mode, "RGB");
    EXPECT_LE(checked.at("d.jpg").mean_diff, 2.0);
}

TEST_F(PictureSave, ReplacesAnExistingFileAndLeavesNothingElse) {
    const fs::path out = out_ / "same.png";
    testsupport::write_file(out, "old contents");
    EXPECT_TRUE(save_image_bytes(input("rgb.png"), out.string(), "png"));
    EXPECT_EQ(picture::decode(read_file(out)).size(), QSize(96, 64));
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(out_.path())) ++files;
    EXPECT_EQ(files, 1);
}

// A PNG that declares 100000 x 100000 pixels: only the signature and a valid IHDR.
std::string huge_png_header() {
    QImage tiny(1, 1, QImage::Format_RGB32);
    tiny.fill(Qt::black);
    std::string png = picture::encode_png(tiny);
    // IHDR data begins at byte 16; rewrite width and height and the chunk's CRC.
    auto put = [&](size_t at, uint32_t v) {
        png[at] = char(v >> 24); png[at + 1] = char(v >> 16); png[at + 2] = char(v >> 8); png[at + 3] = char(v);
    };
    put(16, 100000);
    put(20, 100000);
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 12; i < 29; ++i) {
        crc ^= static_cast<unsigned char>(png[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    put(29, ~crc);
    return png;
}

TEST_F(PictureSave, UnusableDataFailsWithAClearTextBeforeAnyFileIsCreated) {
    const std::string png = input("rgb.png");
    const std::string jpg = input("rgb.jpg");
    const std::string bmp = input("rgb.bmp");
    const std::string gif = input("p.gif");
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"empty", "", "cannot identify picture data: the data is empty (0 bytes)"},
        {"html", "<!DOCTYPE html>\n<html><head><title>404</title></head><body>Not Found</body></html>\n",
         "cannot identify picture data: not a PNG, JPEG, BMP, GIF, TIFF, WebP, HEIF, AVIF or ICO picture"},
        {"json", R"({"error":"forbidden"})",
         "cannot identify picture data: not a PNG, JPEG, BMP, GIF, TIFF, WebP, HEIF, AVIF or ICO picture"},
        {"svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)",
         "cannot identify picture data: not a PNG, JPEG, BMP, GIF, TIFF, WebP, HEIF, AVIF or ICO picture"},
        {"png-half", png.substr(0, png.size() / 2), "cannot decode PNG picture: the data is truncated or damaged"},
        {"png-signature", png.substr(0, 8), "cannot decode PNG picture: the data is truncated or damaged"},
        {"jpeg-header", jpg.substr(0, 200), "cannot decode JPEG picture: the data is truncated or damaged"},
        {"jpeg-scan-cut", jpg.substr(0, jpg.size() * 3 / 4), "cannot decode JPEG picture: the data is truncated or damaged"},
        {"jpeg-no-eoi", jpg.substr(0, jpg.size() - 2), "cannot decode JPEG picture: the data is truncated or damaged"},
        // Qt's readers show the missing part of these as empty pixels and report success.
        {"bmp-half", bmp.substr(0, bmp.size() / 2), "cannot decode BMP picture: the data is truncated or damaged"},
        {"gif-half", gif.substr(0, gif.size() / 2), "cannot decode GIF picture: the data is truncated or damaged"},
        {"huge", huge_png_header(),
         "picture too large to decode: 100000 x 100000 pixels (at most 178956970 pixels)"},
    };
    for (const auto& [name, data, message] : cases) {
        for (const char* fmt : {"png", "jpg"}) {
            const fs::path out = out_ / (name + "." + fmt);
            try {
                save_image_bytes(data, out.string(), fmt);
                ADD_FAILURE() << name << ": no error";
            } catch (const OperationError& e) {
                EXPECT_EQ(std::string(e.what()), message) << name;
            }
            EXPECT_FALSE(fs::exists(out)) << name;
        }
    }
}

// The original format: the bytes written as they are, under the extension of the format they are
// in (any letter case of the name), whatever the name of the target says.
TEST_F(PictureSave, OriginalFormatWritesTheBytesUnderTheExtensionOfTheirFormat) {
    const std::string svg_text = read_file(testsupport::fixtures_dir() / "pictures" / "drawing.svg");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {input("rgb.png"), "png"},   {input("rgb.jpg"), "jpg"},  {input("cmyk.jpg"), "jpg"},
        {input("rgb.bmp"), "bmp"},   {input("p.gif"), "gif"},    {input("rgb.tiff"), "tif"},
        {input("rgb.webp"), "webp"}, {input("rgb.ico"), "ico"},  {svg_text, "svg"},
        {read_file(testsupport::fixtures_dir() / "pictures" / "heif" / "alpha.heic"), "heic"},
        {read_file(testsupport::fixtures_dir() / "pictures" / "heif" / "alpha.avif"), "avif"},
        // An SVG file as editors write it: a byte-order mark, a declaration, a comment first.
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<!DOCTYPE svg>\n<svg width=\"4\"/>", "svg"},
        // Their signatures, as the first bytes of a file tell them.
        {std::string("\x01\0\0\0", 4) + std::string(36, '\0') + " EMF" + std::string(20, '\0'), "emf"},
        {std::string("\xD7\xCD\xC6\x9A", 4) + std::string(30, '\0'), "wmf"},
        {std::string("\x01\0\x09\0\0\x03", 6) + std::string(30, '\0'), "wmf"},
    };
    int n = 0;
    for (const auto& [bytes, ext] : cases) {
        SCOPED_TRACE(ext + " #" + std::to_string(n));
        EXPECT_EQ(export_extension_of(bytes, "original"), ext);
        EXPECT_EQ(export_extension_of(bytes, "Original"), ext);
        const fs::path out = out_ / ("p" + std::to_string(n++) + ".bin");
        ASSERT_NO_THROW(EXPECT_TRUE(save_image_bytes(bytes, out.string(), "ORIGINAL")));
        EXPECT_EQ(read_file(out), bytes);
    }
    // The other formats' extension comes from their names alone.
    EXPECT_EQ(export_extension_of(input("rgb.png"), "JPEG"), "jpg");
    EXPECT_EQ(export_extension_of(input("rgb.jpg"), "png"), "png");
    // No format: no extension.
    EXPECT_EQ(export_extension_of("<html></html>", "original"), "");
    EXPECT_EQ(export_extension_of("<svgz/>", "original"), "");
    EXPECT_EQ(export_extension_of("", "original"), "");
}

// Bytes written as they are are still checked, without decoding: no format, or data cut short,
// fails with the texts of the other formats and leaves no file.
TEST_F(PictureSave, OriginalFormatRefusesWhatTheOtherFormatsRefuse) {
    const std::string png = input("rgb.png");
    const std::string jpg = input("rgb.jpg");
    const std::string bmp = input("rgb.bmp");
    const std::string gif = input("p.gif");
    const std::string webp = input("rgb.webp");
    const std::string unknown = "cannot identify picture data: not a PNG, JPEG, BMP, GIF, TIFF, WebP, HEIF, AVIF or ICO picture";
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"empty", "", "cannot identify picture data: the data is empty (0 bytes)"},
        {"html", "<!DOCTYPE html>\n<html><body>Not Found</body></html>\n", unknown},
        {"json", R"({"error":"forbidden"})", unknown},
        {"png-half", png.substr(0, png.size() / 2), "cannot decode PNG picture: the data is truncated or damaged"},
        {"png-signature", png.substr(0, 8), "cannot decode PNG picture: the data is truncated or damaged"},
        {"jpeg-header", jpg.substr(0, 200), "cannot decode JPEG picture: the data is truncated or damaged"},
        {"jpeg-no-eoi", jpg.substr(0, jpg.size() - 2), "cannot decode JPEG picture: the data is truncated or damaged"},
        {"bmp-half", bmp.substr(0, bmp.size() / 2), "cannot decode BMP picture: the data is truncated or damaged"},
        {"gif-half", gif.substr(0, gif.size() / 2), "cannot decode GIF picture: the data is truncated or damaged"},
        {"webp-half", webp.substr(0, webp.size() / 2), "cannot decode WebP picture: the data is truncated or damaged"},
    };
    for (const auto& [name, data, message] : cases) {
        const fs::path out = out_ / (name + ".bin");
        try {
            save_image_bytes(data, out.string(), "original");
            ADD_FAILURE() << name << ": no error";
        } catch (const OperationError& e) {
            EXPECT_EQ(std::string(e.what()), message) << name;
        }
        EXPECT_FALSE(fs::exists(out)) << name;
    }
}

TEST_F(PictureSave, JpegWithDataAfterItsEndStillDecodes) {
    // Cameras and web servers append bytes after the end-of-image marker; that is no damage.
    const std::string jpg = input("rgb.jpg") + std::string(100, '\0');
    EXPECT_EQ(picture::decode(jpg).size(), QSize(96, 64));
}

// The system's own words for a folder that is not there, whole. On Windows its message for
// ERROR_PATH_NOT_FOUND, in the system's language (without the line break it ends with); elsewhere
// the text for ENOENT.
std::string missing_folder_text() {
#ifdef _WIN32
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, ERROR_PATH_NOT_FOUND, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                   reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide(text, n);
    LocalFree(text);
    if (wide.ends_with(L"\r\n")) wide.resize(wide.size() - 2);
    return QString::fromStdWString(wide).toStdString();
#else
    return "No such file or directory";
#endif
}

TEST_F(PictureSave, MissingFolderIsAnErrorNamingThePath) {
    const fs::path out = out_ / "no such folder" / "x.png";
    const std::string path = xlsx::path_to_utf8(out);
    try {
        save_image_bytes(input("rgb.png"), path, "png");
        ADD_FAILURE() << "no error";
    } catch (const OperationError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write " + path + ": " + missing_folder_text());
    }
    EXPECT_FALSE(fs::exists(out.parent_path()));
}

// ---- encode_png ---------------------------------------------------------------------------

// Deterministic pixels: a mix of smooth areas, noise and every alpha value.
QImage sample_image(QImage::Format format, int w, int h) {
    QImage img(w, h, QImage::Format_RGBA64);
    uint32_t state = 12345;
    auto rnd = [&] { state = state * 1664525u + 1013904223u; return state >> 8; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool noisy = (x / 4 + y / 3) % 2;
            const quint16 r = noisy ? quint16(rnd()) : quint16(x * 1000 + y * 7);
            const quint16 g = noisy ? quint16(rnd()) : quint16(y * 2000);
            const quint16 b = quint16(rnd() & 0xFFFF);
            const quint16 a = quint16(((x + 3 * y) * 997) & 0xFFFF);
            img.setPixelColor(x, y, QColor::fromRgba64(r, g, b, a));
        }
    if (format == QImage::Format_Indexed8) {
        QImage idx(w, h, QImage::Format_Indexed8);
        QVector<QRgb> table;
        for (int i = 0; i < 200; ++i) table.push_back(qRgba(i, 255 - i, (i * 37) & 255, i % 3 ? 255 : i));
        idx.setColorTable(table);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) idx.setPixel(x, y, uint(rnd() % 200));
        return idx;
    }
    if (format == QImage::Format_Grayscale8 || format == QImage::Format_Grayscale16 ||
        format == QImage::Format_Mono)
        return img.convertToFormat(QImage::Format_RGBX64).convertToFormat(format);
    return img.convertToFormat(format);
}

struct PngCase {
    QImage::Format in;
    QImage::Format decoded;  // what Qt's PNG reader gives back for the layout written
};

void PrintTo(const PngCase& c, std::ostream* os) { *os << "QImage format " << int(c.in); }

class PngEncode : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngEncode, DecodesToIdenticalPixels) {
    const PngCase& c = GetParam();
    for (const QSize size : {QSize(37, 23), QSize(1, 1), QSize(1, 19), QSize(64, 1)}) {
        const QImage src = sample_image(c.in, size.width(), size.height());
        ASSERT_EQ(src.format(), c.in);
        const std::string png = picture::encode_png(src);
        // A picture handed over (its pixels then serve as the writer's work space) gives the same
        // bytes, at the default and at a fixed level.
        QImage handed = src.copy();
        EXPECT_EQ(picture::encode_png(std::move(handed)), png) << size.width() << "x" << size.height();
        QImage handed_at_1 = src.copy();
        EXPECT_EQ(picture::encode_png(std::move(handed_at_1), 1), picture::encode_png(src, 1));
        const QImage back = QImage::fromData(reinterpret_cast<const uchar*>(png.data()), int(png.size()), "png");
        ASSERT_FALSE(back.isNull()) << size.width() << "x" << size.height();
        EXPECT_EQ(back.format(), c.decoded);
        ASSERT_EQ(back.size(), src.size());
        // Compare in 16-bit straight (not premultiplied) colour: exact for every layout. 8-bit
        // premultiplied pixels are written as their 8-bit straight colour.
        const QImage straight =
            c.in == QImage::Format_ARGB32_Premultiplied ? src.convertToFormat(QImage::Format_ARGB32) : src;
        const QImage want = straight.convertToFormat(QImage::Format_RGBA64);
        const QImage got = back.convertToFormat(QImage::Format_RGBA64);
        int bad = 0;
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x)
                if (want.pixelColor(x, y).rgba64() != got.pixelColor(x, y).rgba64()) ++bad;
        EXPECT_EQ(bad, 0) << size.width() << "x" << size.height();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PngEncode,
    ::testing::Values(
        PngCase{QImage::Format_Grayscale8, QImage::Format_Grayscale8},
        PngCase{QImage::Format_Grayscale16, QImage::Format_Grayscale16},
        PngCase{QImage::Format_Indexed8, QImage::Format_Indexed8},
        PngCase{QImage::Format_Mono, QImage::Format_Indexed8},
        PngCase{QImage::Format_RGB32, QImage::Format_RGB32},
        PngCase{QImage::Format_RGB888, QImage::Format_RGB32},
        PngCase{QImage::Format_RGBX8888, QImage::Format_RGB32},
        PngCase{QImage::Format_RGB16, QImage::Format_RGB32},
        PngCase{QImage::Format_ARGB32, QImage::Format_ARGB32},
        PngCase{QImage::Format_ARGB32_Premultiplied, QImage::Format_ARGB32},
        PngCase{QImage::Format_RGBA8888, QImage::Format_ARGB32},
        PngCase{QImage::Format_RGBX64, QImage::Format_RGBX64},
        PngCase{QImage::Format_RGBA64, QImage::Format_RGBA64},
        PngCase{QImage::Format_RGBA64_Premultiplied, QImage::Format_RGBA64}),
    [](const auto& info) { return "format" + std::to_string(int(info.param.in)); });

// The filtered rows of a PNG: the IDAT chunks joined and inflated (zlib header and checksum
// left out).
std::string filtered_rows(const std::string& png, std::size_t size) {
    std::string z;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t len = (std::size_t(std::uint8_t(png[at])) << 24) | (std::size_t(std::uint8_t(png[at + 1])) << 16) |
                                (std::size_t(std::uint8_t(png[at + 2])) << 8) | std::size_t(std::uint8_t(png[at + 3]));
        if (png.compare(at + 4, 4, "IDAT") == 0) z += png.substr(at + 8, len);
        at += 12 + len;
    }
    return xlsx::detail::inflate_raw(std::string_view(z).substr(2), size, "IDAT");
}

// A 32-bit picture handed over to the PNG writer takes no second buffer of its size: its rows are
// filtered within its own memory, and it is let go before the writer returns. The picture lives
// in memory of the test's own here, so that both can be seen.
TEST(PngEncodeHandedOver, FilteredWithinThePicturesOwnMemoryAndLetGo) {
    struct Case {
        const char* what;
        QImage::Format format;
        bool in_place;  // a filtered row fits in the room of a source row
    };
    const std::vector<Case> cases = {
        {"RGB, 32 bits a pixel", QImage::Format_RGB32, true},
        {"RGBX, 32 bits a pixel", QImage::Format_RGBX8888, true},
        {"RGBA: a filtered row is one byte longer than a source row", QImage::Format_ARGB32, false},
    };
    constexpr int kW = 40, kH = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage sample = sample_image(c.format, kW, kH);
        const std::string expected = picture::encode_png(sample);
        std::vector<uchar> memory(std::size_t(sample.bytesPerLine()) * kH);
        std::memcpy(memory.data(), sample.constBits(), memory.size());
        bool let_go = false;
        QImage image(memory.data(), kW, kH, sample.bytesPerLine(), c.format,
                     [](void* flag) { *static_cast<bool*>(flag) = true; }, &let_go);
        const std::string png = picture::encode_png(std::move(image));
        EXPECT_TRUE(let_go);
        EXPECT_EQ(png, expected);
        const std::size_t row = std::size_t(kW) * (c.format == QImage::Format_ARGB32 ? 4 : 3) + 1;
        const std::string filtered = filtered_rows(png, row * kH);
        const std::string_view memory_start(reinterpret_cast<const char*>(memory.data()), filtered.size());
        if (c.in_place) {
            EXPECT_EQ(memory_start, filtered);
        } else {
            EXPECT_EQ(std::memcmp(memory.data(), sample.constBits(), memory.size()), 0) << "the pixels changed";
        }
    }
}

TEST(PngEncodeCompressible, FlatAndDrawnPicturesRoundTripAndShrink) {
    // Pictures that compress well take the second, thorough compression pass.
    QImage flat(300, 200, QImage::Format_ARGB32);
    flat.fill(QColor(10, 200, 30, 77));
    QImage drawn = sample_image(QImage::Format_RGB32, 300, 200);
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if ((x / 20 + y / 20) % 3) drawn.setPixel(x, y, qRgb(x % 7 * 30, 0, 255));
    for (const QImage& src : {flat, drawn}) {
        const std::string png = picture::encode_png(src);
        EXPECT_LT(png.size() * 3, size_t(src.width()) * src.height() * 3);
        const QImage back = QImage::fromData(reinterpret_cast<const uchar*>(png.data()), int(png.size()), "png");
        ASSERT_EQ(back.size(), src.size());
        EXPECT_TRUE(back.convertToFormat(src.format()) == src);
    }
}

TEST(PngEncodeThreads, ParallelEncodingGivesTheSameBytes) {
    std::vector<QImage> images;
    for (auto f : {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_Grayscale8, QImage::Format_Indexed8})
        images.push_back(sample_image(f, 120, 90));
    std::vector<std::string> expected;
    for (const auto& img : images) expected.push_back(picture::encode_png(img));
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (size_t i = 0; i < images.size(); ++i)
                    if (picture::encode_png(images[(i + t) % images.size()]) != expected[(i + t) % images.size()])
                        ++mismatches[t];
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// Threads that encode and end, one after another, as the workers of each run do: every level's
// compressor and a large buffer made on each, and what the encoder keeps for the next picture
// outlives none of them wrongly (on Windows a thread's own storage is gone before its objects'
// destructors run). Each thread's pictures come out as the main thread's do.
TEST(PngEncodeThreads, ThreadsThatEndLeaveTheEncoderWhole) {
    const QImage small = sample_image(QImage::Format_ARGB32, 64, 48);
    const QImage large = sample_image(QImage::Format_RGB32, 1200, 900);
    std::vector<std::string> expected;
    for (int level = 0; level <= 12; ++level) expected.push_back(picture::encode_png(small, level));
    const std::string expected_large = picture::encode_png(large);
    std::vector<int> mismatches(40, 0);
    for (int t = 0; t < 40; t += 2) {
        std::vector<std::thread> pair;
        for (int k = t; k < t + 2; ++k) {
            pair.emplace_back([&, k] {
                for (int level = 0; level <= 12; ++level)
                    if (picture::encode_png(small, level) != expected[size_t(level)]) ++mismatches[size_t(k)];
                if (picture::encode_png(large) != expected_large) ++mismatches[size_t(k)];
            });
        }
        for (auto& th : pair) th.join();
    }
    for (int t = 0; t < 40; ++t) EXPECT_EQ(mismatches[size_t(t)], 0) << "thread " << t;
    EXPECT_EQ(picture::encode_png(large), expected_large);
}

// A photograph's pixels: smooth shades and soft shapes under the noise of a sensor (amplitude 12),
// like the photos of the benchmarks.
QImage photo_like(QImage::Format format, int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    uint32_t state = 4242;
    auto noise = [&] { state = state * 1664525u + 1013904223u; return int(state >> 24) % 25 - 12; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool shape = (x - w / 3) * (x - w / 3) + (y - h / 2) * (y - h / 2) < (h / 4) * (h / 4);
            const int base[3] = {shape ? 200 : 60 + x * 120 / w, shape ? 90 : 80 + y * 100 / h, shape ? 40 : 150};
            int c[3];
            for (int k = 0; k < 3; ++k) c[k] = std::clamp(base[k] + noise(), 0, 255);
            img.setPixel(x, y, qRgb(c[0], c[1], c[2]));
        }
    return img.convertToFormat(format);
}

// Each row is filtered with the filter whose bytes, read as signed values, have the smallest sum
// of magnitudes (the first such filter on a tie), and the filtered bytes are those of that filter
// (the reference below works byte by byte, PNG's own definitions), over widths that leave every
// remainder of sixteen bytes, for one to four bytes a pixel.
TEST(PngEncodeFilters, EachRowTakesTheFilterOfTheSmallestSum) {
    struct Case {
        QImage::Format format;
        int bpp;
    };
    const Case cases[] = {{QImage::Format_Grayscale8, 1}, {QImage::Format_Grayscale16, 2},
                          {QImage::Format_RGB888, 3}, {QImage::Format_RGBA8888, 4}};
    const auto paeth = [](int a, int b, int c) {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    };
    for (const Case& c : cases) {
        for (int w : {1, 5, 6, 11, 16, 17, 37, 101}) {
            SCOPED_TRACE("format " + std::to_string(int(c.format)) + ", width " + std::to_string(w));
            const int h = 9;
            QImage src = photo_like(QImage::Format_RGB32, w, h).convertToFormat(c.format);
            if (c.format == QImage::Format_Grayscale16) {
                for (int y = 0; y < h; ++y) {  // low bytes of their own, so that both bytes vary
                    auto* p = reinterpret_cast<std::uint16_t*>(src.scanLine(y));
                    for (int x = 0; x < w; ++x) p[x] = std::uint16_t(p[x] ^ ((x * 37 + y * 11) & 0xFF));
                }
            }
            const std::size_t row = std::size_t(w) * std::size_t(c.bpp);
            const std::string filtered = filtered_rows(picture::encode_png(src), (row + 1) * h);
            ASSERT_EQ(filtered.size(), (row + 1) * h);
            std::vector<int> prev(row, 0);
            for (int y = 0; y < h; ++y) {
                std::vector<int> cur(row);
                const uchar* line = src.constScanLine(y);
                for (std::size_t i = 0; i < row; ++i) {
                    // PNG samples: 16-bit ones big-endian
                    cur[i] = c.bpp == 2 ? line[i ^ 1] : line[i];
                }
                std::string best_bytes;
                long best_sum = -1;
                int best = -1;
                for (int k = 0; k < 5; ++k) {
                    std::string out(row, '\0');
                    long sum = 0;
                    for (std::size_t i = 0; i < row; ++i) {
                        const int a = i >= std::size_t(c.bpp) ? cur[i - c.bpp] : 0;
                        const int b = prev[i];
                        const int cc = i >= std::size_t(c.bpp) ? prev[i - c.bpp] : 0;
                        const int pred = k == 0 ? 0 : k == 1 ? a : k == 2 ? b : k == 3 ? (a + b) / 2 : paeth(a, b, cc);
                        const auto v = std::uint8_t(cur[i] - pred);
                        out[i] = char(v);
                        sum += std::abs(int(std::int8_t(v)));
                    }
                    if (best < 0 || sum < best_sum) {
                        best = k;
                        best_sum = sum;
                        best_bytes = out;
                    }
                }
                const std::size_t at = (row + 1) * std::size_t(y);
                EXPECT_EQ(int(std::uint8_t(filtered[at])), best) << "row " << y;
                EXPECT_EQ(filtered.substr(at + 1, row), best_bytes) << "row " << y;
                prev = cur;
            }
        }
    }
}

// Photographs are searched at the fast DEFLATE level alone (they never shrink below a third, so no
// second pass), and the files decode to the same pixels.
TEST(PngEncodePhotos, PhotographsAreSearchedAtTheFastLevelAndKeepTheirPixels) {
    struct Case {
        QImage::Format format;
        QSize size;
    };
    const Case cases[] = {
        {QImage::Format_RGB32, QSize(640, 480)},
        {QImage::Format_RGB888, QSize(300, 200)},
        {QImage::Format_Grayscale8, QSize(500, 400)},
        {QImage::Format_ARGB32, QSize(200, 150)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("format " + std::to_string(int(c.format)));
        const QImage src = photo_like(c.format, c.size.width(), c.size.height());
        const std::string png = picture::encode_png(src);
        EXPECT_EQ(png, picture::encode_png(src, picture::PNG_DEFLATE_LEVEL));
        const QImage back = QImage::fromData(reinterpret_cast<const uchar*>(png.data()), int(png.size()), "png");
        ASSERT_EQ(back.size(), src.size());
        EXPECT_TRUE(back.convertToFormat(src.format()) == src);
    }
}

// Pictures that are no photographs and compress well are compressed again at the thorough level,
// byte for byte.
TEST(PngEncodePhotos, OtherPicturesKeepTheirDeflateLevels) {
    QImage flat(300, 200, QImage::Format_ARGB32);
    flat.fill(QColor(10, 200, 30, 77));
    QImage drawn(320, 240, QImage::Format_RGB32);
    drawn.fill(Qt::white);
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if ((x / 20 + y / 16) % 3 == 0 || x % 40 == 7) drawn.setPixel(x, y, qRgb(x % 7 * 30, 0, 255));
    for (const QImage& src : {flat, drawn}) {
        EXPECT_EQ(picture::encode_png(src), picture::encode_png(src, picture::PNG_COMPRESSIBLE_LEVEL));
    }
}

TEST(PngEncodeErrors, NullPictureIsAnError) {
    try {
        picture::encode_png(QImage());
        ADD_FAILURE() << "no error";
    } catch (const OperationError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot encode an empty picture as PNG");
    }
}

}  // namespace
