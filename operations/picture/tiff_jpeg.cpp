// JPEG inside TIFF through Qt's JPEG reader (see tiff_jpeg.h).
#include "operations/picture/tiff_jpeg.h"

#include <tiffio.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "operations/common/common.h"

namespace excel_handler::picture {

namespace {

std::atomic<bool> g_own_reader{false};

[[noreturn]] void damaged() {
    throw OperationError("cannot decode TIFF picture: the data is truncated or damaged");
}

template <typename T>
T tag_or(TIFF* t, ttag_t tag, T fallback) {
    T v{};
    return TIFFGetField(t, tag, &v) ? v : fallback;
}

bool starts_with_soi(std::string_view s) { return s.size() >= 2 && s[0] == '\xFF' && s[1] == '\xD8'; }

// The shared tables (quantisation and Huffman) without their SOI and EOI, as they go between the
// SOI of a stream and the rest of a strip; empty when every strip carries its own. Read from the
// current directory's entry in the file itself: a libtiff without its JPEG codec drops the tag as
// one of a codec it does not have.
QByteArray shared_tables(TIFF* t, std::string_view file) {
    const bool little = file.size() >= 2 && file[0] == 'I';
    const auto number = [&](std::uint64_t at, int size) -> std::uint64_t {
        if (at > file.size() || std::uint64_t(size) > file.size() - at) damaged();
        std::uint64_t v = 0;
        for (int i = 0; i < size; ++i) {
            const auto byte = std::uint64_t(static_cast<unsigned char>(file[size_t(at) + size_t(little ? size - 1 - i : i)]));
            v = (v << 8) | byte;
        }
        return v;
    };
    const bool big = TIFFIsBigTIFF(t) != 0;
    const std::uint64_t dir = TIFFCurrentDirOffset(t);
    const std::uint64_t entries = number(dir, big ? 8 : 2);
    const std::uint64_t entry_size = big ? 20 : 12;
    const std::uint64_t first = dir + (big ? 8 : 2);
    for (std::uint64_t i = 0; i < entries && i < 65536; ++i) {
        const std::uint64_t e = first + i * entry_size;
        if (number(e, 2) != TIFFTAG_JPEGTABLES) continue;
        const std::uint64_t type = number(e + 2, 2);
        if (type != TIFF_UNDEFINED && type != TIFF_BYTE) damaged();
        const std::uint64_t count = number(e + 4, big ? 8 : 4);
        const std::uint64_t inline_size = big ? 8 : 4;
        const std::uint64_t at = count <= inline_size ? e + (big ? 12 : 8) : number(e + (big ? 12 : 8), big ? 8 : 4);
        if (at > file.size() || count > file.size() - at) damaged();
        std::string_view tables = file.substr(size_t(at), size_t(count));
        if (!starts_with_soi(tables)) damaged();
        tables.remove_prefix(2);
        if (tables.size() >= 2 && tables.substr(tables.size() - 2) == "\xFF\xD9") tables.remove_suffix(2);
        return QByteArray(tables.data(), int(tables.size()));
    }
    return {};
}

// An Adobe segment (APP14) that tells the JPEG reader how the three components are to be taken:
// transform 1 for YCbCr, 0 for RGB as stored. libtiff writes neither this nor a JFIF segment, and
// the components' ids, from which a reader would guess otherwise, are not the same in every
// writer's files.
QByteArray adobe_segment(bool ycbcr) {
    static constexpr char kSegment[] = "\xFF\xEE\x00\x0E" "Adobe" "\x00\x64" "\x00\x00" "\x00\x00";
    QByteArray s(kSegment, int(sizeof kSegment - 1));
    s.append(ycbcr ? '\x01' : '\x00');
    return s;
}

// True when a strip's JPEG ends with its EOI (a few bytes of padding after it allowed): Qt's
// reader fills the missing part of a cut stream with grey and reports success.
bool ends_with_eoi(std::string_view s) {
    const size_t from = s.size() > 16 ? s.size() - 16 : 0;
    return s.find("\xFF\xD9", from) != std::string_view::npos;
}

struct Segment {
    int x, y;                 // where its pixels go
    int width, height;        // the part of the picture it covers
    int full_width, full_height;  // its declared size at most (a whole tile, a whole strip)
};

QImage decode_segment(const QByteArray& stream, const Segment& s, bool grey, SizeCheck check_size) {
    QBuffer buffer;
    buffer.setData(stream);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid()) damaged();
    check_size(size.width(), size.height());
    if (size.width() < s.width || size.height() < s.height || size.width() > s.full_width ||
        size.height() > s.full_height) {
        damaged();
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) damaged();
    const QImage::Format want = grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32;
    if (image.format() != want) image = std::move(image).convertToFormat(want);
    if (image.isNull()) damaged();
    return image;
}

// Copies the decoded part into the picture, in the picture's layout.
void place(const QImage& part, const Segment& s, bool white_is_zero, QImage& image) {
    const bool grey_part = part.format() == QImage::Format_Grayscale8;
    const bool grey_image = image.format() == QImage::Format_Grayscale8 || image.format() == QImage::Format_Indexed8;
    for (int y = 0; y < s.height; ++y) {
        const uchar* from = part.constScanLine(y);
        uchar* to = image.scanLine(s.y + y);
        if (grey_image) {  // grey into grey (white-is-zero is shown through the colour table)
            std::memcpy(to + s.x, from, size_t(s.width));
        } else if (grey_part) {  // grey into RGB32 (tiles)
            auto* p = reinterpret_cast<QRgb*>(to) + s.x;
            for (int x = 0; x < s.width; ++x) {
                const int v = white_is_zero ? 255 - from[x] : from[x];
                p[x] = qRgb(v, v, v);
            }
        } else {
            std::memcpy(reinterpret_cast<QRgb*>(to) + s.x, from, size_t(s.width) * sizeof(QRgb));
        }
    }
}

}  // namespace

bool tiff_jpeg_needs_own_reader(tiff* t) {
    if (tag_or<std::uint16_t>(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE) != COMPRESSION_JPEG) return false;
    return g_own_reader.load() || !TIFFIsCODECConfigured(COMPRESSION_JPEG);
}

void use_own_tiff_jpeg_reader(bool on) { g_own_reader.store(on); }

void read_tiff_jpeg(tiff* t, std::string_view file, QImage& image, SizeCheck check_size) {
    const auto photometric = tag_or<std::uint16_t>(t, TIFFTAG_PHOTOMETRIC, 0xFFFF);
    const auto bits = tag_or<std::uint16_t>(t, TIFFTAG_BITSPERSAMPLE, 1);
    const auto samples = tag_or<std::uint16_t>(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    const auto planar = tag_or<std::uint16_t>(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const bool colour = samples == 3 && planar == PLANARCONFIG_CONTIG &&
                        (photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_YCBCR);
    const bool grey = samples == 1 && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
    const bool grey_image = image.format() == QImage::Format_Grayscale8 || image.format() == QImage::Format_Indexed8;
    if (bits != 8 || !(colour || grey) || (colour && grey_image) ||
        !(grey_image || image.format() == QImage::Format_RGB32)) {
        damaged();
    }
    find_plugins_beside_program();

    const int w = image.width(), h = image.height();
    const bool tiled = TIFFIsTiled(t) != 0;
    std::uint32_t seg_w = std::uint32_t(w), seg_h = 0;
    if (tiled) {
        if (!TIFFGetField(t, TIFFTAG_TILEWIDTH, &seg_w) || !TIFFGetField(t, TIFFTAG_TILELENGTH, &seg_h)) damaged();
    } else {
        seg_h = tag_or<std::uint32_t>(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(h));
    }
    if (seg_w == 0 || seg_h == 0) damaged();
    seg_w = std::min<std::uint32_t>(seg_w, 1u << 30);
    seg_h = std::min<std::uint32_t>(seg_h, 1u << 30);
    const std::uint32_t across = (std::uint32_t(w) + seg_w - 1) / seg_w;
    const std::uint32_t down = (std::uint32_t(h) + seg_h - 1) / seg_h;
    const std::uint32_t count = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    if (std::uint64_t(count) < std::uint64_t(across) * down) damaged();

    const QByteArray head = QByteArray("\xFF\xD8", 2) + (colour ? adobe_segment(photometric == PHOTOMETRIC_YCBCR)
                                                                : QByteArray()) +
                            shared_tables(t, file);
    QByteArray raw;
    for (std::uint32_t i = 0; i < across * down; ++i) {
        Segment s;
        s.x = int((i % across) * seg_w);
        s.y = int((i / across) * seg_h);
        s.width = int(std::min<std::uint32_t>(seg_w, std::uint32_t(w - s.x)));
        s.height = int(std::min<std::uint32_t>(seg_h, std::uint32_t(h - s.y)));
        s.full_width = int(seg_w);
        s.full_height = int(seg_h);

        const std::uint64_t size = TIFFGetStrileByteCount(t, i);
        if (size < 4 || size > std::uint64_t(INT32_MAX) - std::uint64_t(head.size())) damaged();
        raw.resize(int(size));
        const tmsize_t got = tiled ? TIFFReadRawTile(t, i, raw.data(), tmsize_t(size))
                                   : TIFFReadRawStrip(t, i, raw.data(), tmsize_t(size));
        if (got != tmsize_t(size)) damaged();
        const std::string_view data(raw.constData(), size_t(raw.size()));
        if (!starts_with_soi(data) || !ends_with_eoi(data)) damaged();
        const QImage part = decode_segment(head + raw.mid(2), s, grey, check_size);
        place(part, s, photometric == PHOTOMETRIC_MINISWHITE, image);
    }
}

}  // namespace excel_handler::picture
