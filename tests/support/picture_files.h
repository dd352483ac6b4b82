// Pictures made for tests with Qt's own encoders (libpng, libjpeg), no other program needed:
//
//     const std::string red = testsupport::picture_bytes(30, 20);                        // PNG
//     const std::string blue = testsupport::picture_bytes(20, 16, QColor(30, 30, 220));
//     const std::string jpeg = testsupport::picture_bytes(40, 30, Qt::gray, "JPG");
//     const std::string noise = testsupport::noise_picture(900, 700, 7);  // does not compress
//     testsupport::write_file(dir / "1.png", red);
//
// A PNG of an opaque colour is 8-bit RGB (colour type 2), as Pillow's "RGB" writes it.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN  // no old winsock.h: cpp-httplib's winsock2.h may come after this
#endif
#include <windows.h>
#endif

#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

namespace testsupport {

// On Windows Qt's JPEG, GIF and ICO plugins lie in imageformats/ beside the test program, where Qt
// looks only once a QCoreApplication exists: a test that encodes before anything else names the
// folder itself.
inline void find_picture_plugins() {
#ifdef _WIN32
    static const bool added = [] {
        wchar_t exe[32768];
        const DWORD n = GetModuleFileNameW(nullptr, exe, DWORD(std::size(exe)));
        if (n == 0 || n == std::size(exe)) return false;
        QCoreApplication::addLibraryPath(QFileInfo(QString::fromWCharArray(exe, int(n))).absolutePath());
        return true;
    }();
    (void)added;
#endif
}

inline std::string encode_picture(const QImage& image, const char* format, int quality = -1) {
    find_picture_plugins();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality)) throw std::runtime_error(std::string("cannot encode a test picture as ") + format);
    return bytes.toStdString();
}

// A picture of one colour, `width` x `height` pixels, in `format` ("PNG", "JPG", "BMP", ...).
inline std::string picture_bytes(int width, int height, const QColor& colour = QColor(200, 30, 30),
                                 const char* format = "PNG") {
    QImage image(width, height, colour.alpha() == 255 ? QImage::Format_RGB32 : QImage::Format_ARGB32);
    image.fill(colour);
    return encode_picture(image, format);
}

// A picture of random pixels (the same for the same seed), which no encoder can make small.
inline std::string noise_picture(int width, int height, unsigned seed, const char* format = "PNG") {
    QImage image(width, height, QImage::Format_RGB32);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) line[x] = 0xFF000000u | (random() & 0xFFFFFFu);
    }
    return encode_picture(image, format);
}

}  // namespace testsupport
