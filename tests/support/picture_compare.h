// Comparing a decoded picture with a reference picture (tests/fixtures/pictures/*.ref.png).
#pragma once

#include <QImage>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace picturetest {

// Largest differences of 8-bit samples: of alpha; of the colour where the reference is opaque;
// of the colour where it is partly transparent. Where it is fully transparent the colour is not
// seen and not compared. -1 when the sizes differ.
struct Difference {
    int alpha = 0;
    int opaque = 0;
    int translucent = 0;
};

inline Difference difference(const QImage& got, const QImage& want) {
    if (got.size() != want.size()) return {-1, -1, -1};
    const QImage a = got.convertToFormat(QImage::Format_ARGB32);
    const QImage b = want.convertToFormat(QImage::Format_ARGB32);
    Difference d;
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            d.alpha = std::max(d.alpha, std::abs(qAlpha(pa[x]) - qAlpha(pb[x])));
            const int colour = std::max({std::abs(qRed(pa[x]) - qRed(pb[x])), std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                                         std::abs(qBlue(pa[x]) - qBlue(pb[x]))});
            if (qAlpha(pb[x]) == 255) d.opaque = std::max(d.opaque, colour);
            else if (qAlpha(pb[x]) > 0) d.translucent = std::max(d.translucent, colour);
        }
    }
    return d;
}

// A reference picture (8-bit RGBA PNG), read by Qt's PNG reader.
inline QImage reference(const std::filesystem::path& path) {
    return QImage(QString::fromStdString(path.string()), "png");
}

}  // namespace picturetest
