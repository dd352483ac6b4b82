// The picture codec: decoding through Qt's image readers (PNG, JPEG, GIF, BMP, ICO) and through
// libtiff and libwebp (picture_formats.cpp), JPEG through Qt's writer, and a fast PNG writer of
// our own (adaptive row filters + libdeflate).
#include "operations/picture/picture_codec.h"

#include <cstddef>
#include <libdeflate.h>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define TABROVA_SSE2 1
#else
#define TABROVA_SSE2 0
#endif

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageIOHandler>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "operations/common/common.h"
#include "operations/picture/picture_formats.h"
#include "operations/picture/tiff_jpeg.h"
#include "xlsx/mapped_file.h"
#include "xlsx/paths.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace excel_handler::codec {

// Qt's picture plugins (JPEG, GIF, ICO) lie in imageformats/ beside the program on Windows (the
// release, and the test programs under Wine). Qt looks there only once a QCoreApplication exists;
// the codec also serves programs without one, so it names the program's folder itself, the same
// for every program, before it first needs a plugin.
void find_plugins_beside_program() {
#ifdef _WIN32
    static const bool added = [] {
        std::wstring exe(MAX_PATH, L'\0');
        DWORD n = 0;
        while ((n = GetModuleFileNameW(nullptr, exe.data(), DWORD(exe.size()))) == exe.size()) exe.resize(exe.size() * 2);
        if (n == 0) return false;
        exe.resize(n);
        QCoreApplication::addLibraryPath(QFileInfo(QString::fromStdWString(exe)).absolutePath());
        return true;
    }();
    (void)added;
#endif
}

namespace {

QString qpath(const std::string& utf8) { return QString::fromUtf8(utf8.data(), int(utf8.size())); }

std::string format_label(const QByteArray& fmt) {
    std::string f = fmt.toLower().toStdString();
    if (f == "jpg") f = "jpeg";
    if (f == "tif") f = "tiff";
    if (f == "webp") return "WebP";
    for (char& c : f) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return f;
}

// True when JPEG data reaches its end-of-image marker. Qt's reader fills the missing part of a
// truncated JPEG with grey and reports success; this walk over the marker segments (skipping the
// entropy-coded data of each scan) tells a complete file from a cut one.
bool jpeg_complete(std::string_view d) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(d[i]); };
    const size_t n = d.size();
    size_t i = 2;  // after SOI
    while (true) {
        while (i < n && at(i) != 0xFF) ++i;  // stray bytes between segments
        while (i < n && at(i) == 0xFF) ++i;  // fill bytes
        if (i >= n) return false;
        const unsigned m = at(i++);
        if (m == 0xD9) return true;  // EOI
        if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;  // no length
        if (i + 2 > n) return false;
        const size_t len = (size_t(at(i)) << 8) | at(i + 1);
        if (len < 2) return false;
        i += len;
        if (i > n) return false;
        if (m == 0xDA) {  // start of scan: entropy-coded data up to the next real marker
            while (i + 1 < n) {
                if (at(i) == 0xFF) {
                    const unsigned next = at(i + 1);
                    if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7)) break;
                }
                ++i;
            }
            if (i + 1 >= n) return false;
        }
    }
}

// The sample precision of a JPEG's frame header (8 for the usual files, 12 or 16 for others), 0
// when no frame header is found before the first scan.
int jpeg_sample_bits(std::string_view d) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(d[i]); };
    for (size_t i = 2; i + 4 < d.size();) {
        if (at(i) != 0xFF) return 0;
        const unsigned m = at(i + 1);
        if (m == 0xFF) { ++i; continue; }
        if (m == 0xDA || m == 0xD9) return 0;
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return at(i + 4);
        i += 2 + ((size_t(at(i + 2)) << 8) | at(i + 3));
    }
    return 0;
}

std::uint32_t le32(std::string_view d, size_t i) {
    return std::uint32_t(std::uint8_t(d[i])) | std::uint32_t(std::uint8_t(d[i + 1])) << 8 |
           std::uint32_t(std::uint8_t(d[i + 2])) << 16 | std::uint32_t(std::uint8_t(d[i + 3])) << 24;
}
std::uint16_t le16(std::string_view d, size_t i) {
    return std::uint16_t(std::uint8_t(d[i]) | std::uint8_t(d[i + 1]) << 8);
}

// True unless an uncompressed BMP ends before the pixel rows its header declares (Qt's reader
// would leave the missing rows black and report success).
bool bmp_complete(std::string_view d) {
    if (d.size() < 26) return false;
    const std::uint32_t offset = le32(d, 10);
    const std::uint32_t header = le32(d, 14);
    long long width = 0, height = 0;
    unsigned bits = 0, compression = 0;
    if (header == 12) {
        width = le16(d, 18);
        height = le16(d, 20);
        bits = le16(d, 24);
    } else if (header >= 40 && d.size() >= 34) {
        width = static_cast<std::int32_t>(le32(d, 18));
        height = static_cast<std::int32_t>(le32(d, 22));
        bits = le16(d, 28);
        compression = le32(d, 30);
    } else {
        return true;  // a header this check does not know: left to the reader
    }
    if (compression != 0 && compression != 3 && compression != 6) return true;  // RLE, JPEG, PNG
    const long long row = ((std::llabs(width) * bits + 31) / 32) * 4;
    return static_cast<long long>(d.size()) >= static_cast<long long>(offset) + row * std::llabs(height);
}

// True when the first frame of a GIF is complete up to the end of its image data (Qt's reader
// would show a cut frame with its missing part empty and report success).
bool gif_first_frame_complete(std::string_view d) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(d[i]); };
    const size_t n = d.size();
    if (n < 13) return false;
    size_t i = 13;
    if (at(10) & 0x80) i += 3u * (1u << ((at(10) & 0x07) + 1));  // global colour table
    const auto skip_sub_blocks = [&](size_t& p) {
        while (p < n) {
            const size_t len = at(p);
            ++p;
            if (len == 0) return true;
            p += len;
        }
        return false;
    };
    while (i < n) {
        const unsigned block = at(i++);
        if (block == 0x21) {  // extension: label, then sub-blocks
            if (i >= n) return false;
            ++i;
            if (!skip_sub_blocks(i)) return false;
        } else if (block == 0x2C) {  // image descriptor, optional local colour table, LZW data
            if (i + 9 > n) return false;
            const unsigned packed = at(i + 8);
            i += 9;
            if (packed & 0x80) i += 3u * (1u << ((packed & 0x07) + 1));
            if (i >= n) return false;
            ++i;  // LZW minimum code size
            return skip_sub_blocks(i);
        } else {
            return true;  // trailer or a block this check does not know: left to the reader
        }
    }
    return false;
}

// The stored size of a picture scaled down, keeping its aspect ratio, to fit inside `box`; the
// picture's own size when it fits already. Never scaled up; each side at least 1 pixel.
QSize fitted_within(QSize size, QSize box) {
    if (size.width() <= box.width() && size.height() <= box.height()) return size;
    const double scale = std::min(double(box.width()) / size.width(), double(box.height()) / size.height());
    return {std::max(1, int(std::lround(size.width() * scale))),
            std::max(1, int(std::lround(size.height() * scale)))};
}

// The picture scaled down to fit inside `within` when it is valid and the picture larger.
QImage scaled_within(QImage image, QSize within) {
    if (!within.isValid()) return image;
    const QSize target = fitted_within(image.size(), within);
    if (target == image.size()) return image;
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The ICO test of Qt's reader: no magic number, six header fields that must look right (a cursor,
// type 2, is read as an icon too).
bool looks_like_ico(std::string_view b) {
    if (b.size() < 22) return false;
    const unsigned type = le16(b, 2);
    return le16(b, 0) == 0 && (type == 1 || type == 2) && b[9] == 0 && (le16(b, 10) <= 1 || type == 2) &&
           (le16(b, 12) <= 32 || type == 2) && le32(b, 14) >= 40;
}

// The format recognised in the bytes ("png", "jpeg", "gif", "bmp", "ico", "tiff", "webp"), or "",
// by the same first-byte tests as Qt's readers make when they are asked to recognise data. (A
// reader asked whether it can read data given to it as its own format may go further: Qt's GIF
// reader then decodes whatever follows, which costs seconds for a few bytes that declare a large
// screen.)
std::string recognise(std::string_view b) {
    if (b.empty() || b.size() > size_t(INT_MAX)) return {};
    if (b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "png";
    if (b.size() >= 2 && b[0] == '\xFF' && b[1] == '\xD8') return "jpeg";
    if (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a") return "gif";
    if (b.substr(0, 2) == "BM") return "bmp";
    if (is_tiff(b)) return "tiff";
    if (is_webp(b)) return "webp";
    if (looks_like_ico(b)) return "ico";
    return {};
}

thread_local long long t_max_pixels = MAX_DECODE_PIXELS;

void check_pixel_count(long long width, long long height) {
    if (width * height > t_max_pixels) {
        throw OperationError("picture too large to decode: " + std::to_string(width) + " x " +
                             std::to_string(height) + " pixels (at most " +
                             std::to_string(t_max_pixels) + " pixels)");
    }
}

// Reads a picture through Qt's reader of `fmt`, upright as its EXIF orientation says (all eight
// values; Qt's JPEG reader takes the tag from the APP1 segment). With a valid `within`, the
// upright picture is scaled down to fit inside it (see fitted_within); a JPEG is then decoded at a
// reduced scale right away.
QImage read_with_qt(std::string_view bytes, const std::string& fmt, QSize within) {
    QByteArray ba = QByteArray::fromRawData(bytes.data(), int(bytes.size()));
    QBuffer buffer(&ba);
    buffer.open(QIODevice::ReadOnly);
    find_plugins_beside_program();
    QImageReader reader(&buffer, fmt.c_str());
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(true);
    // Qt's GIF reader fills the whole logical screen, which its size() does not always report.
    if (fmt == "gif" && bytes.size() >= 10) check_pixel_count(le16(bytes, 6), le16(bytes, 8));
    const QSize size = reader.size();
    if (size.isValid()) check_pixel_count(size.width(), size.height());
    if (within.isValid() && size.isValid()) {
        // The reader scales the stored picture before turning it, so the box is turned too.
        const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
        const QSize box = turned ? within.transposed() : within;
        const QSize target = fitted_within(size, box);
        if (target != size) reader.setScaledSize(target);
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        // Qt's own texts ("Unable to read image data") say nothing a user can act on.
        throw OperationError("cannot decode " + format_label(QByteArray::fromStdString(fmt)) +
                             " picture: the data is truncated or damaged");
    }
    check_pixel_count(image.width(), image.height());
    return image;
}

// ---- PNG writer ------------------------------------------------------------------------------

enum class PngKind { Grey8, Grey16, Palette, Rgb8, Rgba8, Rgb16, Rgba16 };

struct PngLayout {
    PngKind kind;
    int bytes_per_pixel;
    std::uint8_t bit_depth;
    std::uint8_t colour_type;
};

PngLayout layout_of(PngKind k) {
    switch (k) {
        case PngKind::Grey8: return {k, 1, 8, 0};
        case PngKind::Grey16: return {k, 2, 16, 0};
        case PngKind::Palette: return {k, 1, 8, 3};
        case PngKind::Rgb8: return {k, 3, 8, 2};
        case PngKind::Rgba8: return {k, 4, 8, 6};
        case PngKind::Rgb16: return {k, 6, 16, 2};
        case PngKind::Rgba16: return {k, 8, 16, 6};
    }
    return {k, 3, 8, 2};
}

// Brings the picture to a QImage format whose rows the writer reads directly.
std::pair<QImage, PngKind> png_source(const QImage& in) {
    switch (in.format()) {
        case QImage::Format_Grayscale8: return {in, PngKind::Grey8};
        case QImage::Format_Grayscale16: return {in, PngKind::Grey16};
        case QImage::Format_Indexed8:
            if (!in.colorTable().isEmpty()) return {in, PngKind::Palette};
            return {in.convertToFormat(QImage::Format_RGB888), PngKind::Rgb8};
        case QImage::Format_Mono:
        case QImage::Format_MonoLSB:
            return {in.convertToFormat(QImage::Format_Indexed8), PngKind::Palette};
        case QImage::Format_RGB32:
        case QImage::Format_RGB888:
        case QImage::Format_RGBX8888:
            return {in, PngKind::Rgb8};
        case QImage::Format_ARGB32:
        case QImage::Format_RGBA8888:
            return {in, PngKind::Rgba8};
        case QImage::Format_RGBX64: return {in, PngKind::Rgb16};
        case QImage::Format_RGBA64: return {in, PngKind::Rgba16};
        case QImage::Format_RGBA64_Premultiplied:
            return {in.convertToFormat(QImage::Format_RGBA64), PngKind::Rgba16};
        case QImage::Format_BGR30:
        case QImage::Format_RGB30:
            return {in.convertToFormat(QImage::Format_RGBX64), PngKind::Rgb16};
        case QImage::Format_A2BGR30_Premultiplied:
        case QImage::Format_A2RGB30_Premultiplied:
            return {in.convertToFormat(QImage::Format_RGBA64), PngKind::Rgba16};
        default:
            if (in.hasAlphaChannel()) return {in.convertToFormat(QImage::Format_ARGB32), PngKind::Rgba8};
            return {in.convertToFormat(QImage::Format_RGB888), PngKind::Rgb8};
    }
}

// Copies row y of the picture into `out` as PNG samples (big-endian for 16 bit).
void fetch_row(const QImage& img, PngKind kind, int y, std::uint8_t* out) {
    const int w = img.width();
    const uchar* src = img.constScanLine(y);
    switch (img.format()) {
        case QImage::Format_Grayscale8:
        case QImage::Format_Indexed8:
        case QImage::Format_RGB888:
        case QImage::Format_RGBA8888:
            std::memcpy(out, src, size_t(w) * layout_of(kind).bytes_per_pixel);
            return;
        case QImage::Format_RGBX8888:
            for (int x = 0; x < w; ++x) {
                out[3 * x] = src[4 * x];
                out[3 * x + 1] = src[4 * x + 1];
                out[3 * x + 2] = src[4 * x + 2];
            }
            return;
        case QImage::Format_RGB32: {
            const auto* p = reinterpret_cast<const QRgb*>(src);
            for (int x = 0; x < w; ++x) {
                out[3 * x] = std::uint8_t(qRed(p[x]));
                out[3 * x + 1] = std::uint8_t(qGreen(p[x]));
                out[3 * x + 2] = std::uint8_t(qBlue(p[x]));
            }
            return;
        }
        case QImage::Format_ARGB32: {
            const auto* p = reinterpret_cast<const QRgb*>(src);
            for (int x = 0; x < w; ++x) {
                out[4 * x] = std::uint8_t(qRed(p[x]));
                out[4 * x + 1] = std::uint8_t(qGreen(p[x]));
                out[4 * x + 2] = std::uint8_t(qBlue(p[x]));
                out[4 * x + 3] = std::uint8_t(qAlpha(p[x]));
            }
            return;
        }
        case QImage::Format_Grayscale16: {
            const auto* p = reinterpret_cast<const std::uint16_t*>(src);
            for (int x = 0; x < w; ++x) {
                out[2 * x] = std::uint8_t(p[x] >> 8);
                out[2 * x + 1] = std::uint8_t(p[x]);
            }
            return;
        }
        case QImage::Format_RGBX64:
        case QImage::Format_RGBA64: {
            const auto* p = reinterpret_cast<const QRgba64*>(src);
            const bool alpha = kind == PngKind::Rgba16;
            std::uint8_t* o = out;
            for (int x = 0; x < w; ++x) {
                const std::uint16_t v[4] = {p[x].red(), p[x].green(), p[x].blue(), p[x].alpha()};
                for (int c = 0; c < (alpha ? 4 : 3); ++c) {
                    *o++ = std::uint8_t(v[c] >> 8);
                    *o++ = std::uint8_t(v[c]);
                }
            }
            return;
        }
        default:
            return;  // png_source never hands over another format
    }
}

void put_u32(std::string& s, std::uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    s.append(b, 4);
}

void put_chunk(std::string& out, const char type[4], const std::uint8_t* data, size_t len) {
    put_u32(out, static_cast<std::uint32_t>(len));
    const size_t start = out.size();
    out.append(type, 4);
    if (len) out.append(reinterpret_cast<const char*>(data), len);
    const std::uint32_t crc = libdeflate_crc32(
        0, reinterpret_cast<const std::uint8_t*>(out.data()) + start, len + 4);
    put_u32(out, crc);
}

inline unsigned magnitude(std::uint8_t v) {
    const int s = static_cast<std::int8_t>(v);
    return static_cast<unsigned>(s < 0 ? -s : s);
}

inline int paeth_predictor(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// Filter type k (0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth) of byte i.
inline std::uint8_t filter_byte(int k, const std::uint8_t* cur, const std::uint8_t* prev, size_t i,
                                int bpp) {
    // The rows are padded in front, so i - bpp may be negative: keep that arithmetic signed.
    const std::ptrdiff_t left = static_cast<std::ptrdiff_t>(i) - bpp;
    const int x = cur[i], a = cur[left], b = prev[i], c = prev[left];
    switch (k) {
        case 0: return std::uint8_t(x);
        case 1: return std::uint8_t(x - a);
        case 2: return std::uint8_t(x - b);
        case 3: return std::uint8_t(x - ((a + b) >> 1));
        default: return std::uint8_t(x - paeth_predictor(a, b, c));
    }
}

#if TABROVA_SSE2
// Sixteen bytes of each filter at once (SSE2, part of every x86-64 processor).
struct Filtered16 {
    __m128i f[5];
};

inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {  // 8 lanes of 16 bits
    const __m128i pa = abs16(_mm_sub_epi16(b, c));
    const __m128i pb = abs16(_mm_sub_epi16(a, c));
    const __m128i pc = abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
    const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i not_b = _mm_cmpgt_epi16(pb, pc);
    const __m128i bc = _mm_or_si128(_mm_andnot_si128(not_b, b), _mm_and_si128(not_b, c));
    return _mm_or_si128(_mm_andnot_si128(not_a, a), _mm_and_si128(not_a, bc));
}

inline __m128i filter16(int k, const std::uint8_t* cur, const std::uint8_t* prev, size_t i, int bpp) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
    if (k == 0) return x;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + (static_cast<std::ptrdiff_t>(i) - bpp)));
    if (k == 1) return _mm_sub_epi8(x, a);
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    if (k == 2) return _mm_sub_epi8(x, b);
    if (k == 3) {
        // floor((a + b) / 2): the rounding-up average minus the lost low bit
        const __m128i up = _mm_avg_epu8(a, b);
        const __m128i low = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
        return _mm_sub_epi8(x, _mm_sub_epi8(up, low));
    }
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + (static_cast<std::ptrdiff_t>(i) - bpp)));
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = paeth16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(c, z));
    const __m128i hi = paeth16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(c, z));
    return _mm_sub_epi8(x, _mm_packus_epi16(lo, hi));
}

// Sum of the magnitudes of 16 bytes read as signed values, added into two 64-bit lanes.
inline __m128i add_magnitudes(__m128i acc, __m128i v) {
    const __m128i z = _mm_setzero_si128();
    const __m128i m = _mm_min_epu8(v, _mm_sub_epi8(z, v));
    return _mm_add_epi64(acc, _mm_sad_epu8(m, z));
}

inline unsigned long horizontal(__m128i acc) {
    return static_cast<unsigned long>(_mm_cvtsi128_si32(acc)) +
           static_cast<unsigned long>(_mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}
#endif

// Chooses, for one row, the filter whose output bytes, read as signed values, have the smallest
// sum of magnitudes (the usual heuristic for photographs), then writes the filter type byte and
// the filtered row into `dst`. `cur` and `prev` point `bpp` bytes into buffers whose first `bpp`
// bytes are zero, so that the left neighbours of the first pixel read as zero; the row above the
// first row is all zero.
void filter_row_adaptive(const std::uint8_t* cur, const std::uint8_t* prev, size_t n, int bpp,
                         std::uint8_t* dst) {
    unsigned long sums[5] = {0, 0, 0, 0, 0};
    size_t i = 0;
#if TABROVA_SSE2
    __m128i acc[5] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                      _mm_setzero_si128(), _mm_setzero_si128()};
    for (; i + 16 <= n; i += 16) {
        for (int k = 0; k < 5; ++k) acc[k] = add_magnitudes(acc[k], filter16(k, cur, prev, i, bpp));
    }
    for (int k = 0; k < 5; ++k) sums[k] = horizontal(acc[k]);
#endif
    for (; i < n; ++i) {
        for (int k = 0; k < 5; ++k) sums[k] += magnitude(filter_byte(k, cur, prev, i, bpp));
    }
    int best = 0;
    for (int k = 1; k < 5; ++k) if (sums[k] < sums[best]) best = k;
    dst[0] = std::uint8_t(best);
    std::uint8_t* out = dst + 1;
    i = 0;
#if TABROVA_SSE2
    for (; i + 16 <= n; i += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), filter16(best, cur, prev, i, bpp));
    }
#endif
    for (; i < n; ++i) out[i] = filter_byte(best, cur, prev, i, bpp);
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// A working buffer kept between pictures: large pictures would otherwise cost a fresh zero-filled
// mapping (page faults) for every call. Buffers above kKeep are let go after use.
class WorkBuffer {
public:
    std::uint8_t* get(size_t n) {
        if (n > cap_) {
            data_.reset(new std::uint8_t[n]);  // no zero fill: every byte used is written first
            cap_ = n;
        }
        return data_.get();
    }
    void trim() {
        if (cap_ > kKeep) {
            data_.reset();
            cap_ = 0;
        }
    }

private:
    static constexpr size_t kKeep = size_t(32) << 20;
    std::unique_ptr<std::uint8_t[]> data_;
    size_t cap_ = 0;
};

// What one PNG encoding works with: a compressor per level, made on first use (libdeflate
// compressors are not shareable between threads, and making one costs more than compressing a
// small picture), the buffer of the filtered rows and that of the compressed data.
struct PngWorkspace {
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressors[13];
    WorkBuffer filtered, z;

    libdeflate_compressor* compressor(int level) {
        if (level < 0 || level > 12) return nullptr;
        if (!compressors[level]) compressors[level].reset(libdeflate_alloc_compressor(level));
        return compressors[level].get();
    }
};

// The workspaces not in use, shared by all threads: an encoding borrows one (or makes one) and
// gives it back when it ends, so each encoding in progress has one of its own and the next one
// finds it ready. They are not kept per thread (thread_local): with MinGW's thread-local storage
// the memory of such an object is freed when its thread ends, before its destructor runs, which
// then frees pointers read from freed memory. Up to one workspace a core is kept idle.
class WorkspacePool {
public:
    // Never destroyed: a thread may still be encoding while the program ends.
    static WorkspacePool& instance() {
        static WorkspacePool* const pool = new WorkspacePool();
        return *pool;
    }

    std::unique_ptr<PngWorkspace> borrow() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!idle_.empty()) {
                std::unique_ptr<PngWorkspace> w = std::move(idle_.back());
                idle_.pop_back();
                return w;
            }
        }
        return std::make_unique<PngWorkspace>();
    }

    void give_back(std::unique_ptr<PngWorkspace> w) noexcept {
        w->filtered.trim();
        w->z.trim();
        const std::lock_guard<std::mutex> lock(mutex_);
        if (idle_.size() < keep_) {
            try {
                idle_.push_back(std::move(w));
            } catch (...) {
                // not kept: freed here
            }
        }
    }

private:
    const std::size_t keep_ = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    std::mutex mutex_;
    std::vector<std::unique_ptr<PngWorkspace>> idle_;
};

// A workspace borrowed for one encoding, given back however the encoding ends.
class BorrowedWorkspace {
public:
    BorrowedWorkspace() : w_(WorkspacePool::instance().borrow()) {}
    ~BorrowedWorkspace() { WorkspacePool::instance().give_back(std::move(w_)); }
    BorrowedWorkspace(const BorrowedWorkspace&) = delete;
    BorrowedWorkspace& operator=(const BorrowedWorkspace&) = delete;
    PngWorkspace* operator->() const { return w_.get(); }

private:
    std::unique_ptr<PngWorkspace> w_;
};

}  // namespace

PixelLimitOverride::PixelLimitOverride(long long max_pixels) : previous_(t_max_pixels) {
    t_max_pixels = std::min(max_pixels, MAX_DECODE_PIXELS);
}

PixelLimitOverride::~PixelLimitOverride() { t_max_pixels = previous_; }

std::string detect_format(std::string_view bytes) { return recognise(bytes); }

namespace {

// Bytes of a picture of this size in this layout (at least 32 bits a pixel); 0 for an invalid size
// or one past the pixel limit.
std::uint64_t bytes_of(QSize size, QImage::Format f) {
    if (!size.isValid()) return 0;
    const long long pixels = static_cast<long long>(size.width()) * size.height();
    if (pixels <= 0 || pixels > MAX_DECODE_PIXELS) return 0;
    const int bits = f == QImage::Format_Invalid ? 32 : std::max(32, int(QImage::toPixelFormat(f).bitsPerPixel()));
    return static_cast<std::uint64_t>(pixels) * static_cast<std::uint64_t>(bits / 8);
}

// TIFF and WebP from their own headers (the decoders are ours, not Qt's plugins); the other
// formats through Qt's readers.
std::uint64_t decoded_size_from(QIODevice* device, std::string_view bytes) {
    find_plugins_beside_program();
    const std::string fmt = recognise(bytes);
    if (fmt == "tiff" || fmt == "webp") {
        const HeaderInfo info = fmt == "tiff" ? tiff_header(bytes) : webp_header(bytes);
        return bytes_of(info.size, info.format);
    }
    QImageReader reader(device);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    return bytes_of(size, size.isValid() ? reader.imageFormat() : QImage::Format_Invalid);
}

}  // namespace

std::uint64_t decoded_size(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > size_t(INT_MAX)) return 0;
    QByteArray ba = QByteArray::fromRawData(bytes.data(), int(bytes.size()));
    QBuffer buffer(&ba);
    buffer.open(QIODevice::ReadOnly);
    return decoded_size_from(&buffer, bytes);
}

std::uint64_t decoded_file_size(const std::string& path) {
    // Mapped, not read: a TIFF's directory may sit at the end of a large file.
    try {
        const xlsx::MappedFile file = xlsx::MappedFile::open(xlsx::path_from_utf8(path));
        if (file.size() == 0 || file.size() > std::uint64_t(INT_MAX)) return 0;
        const std::string_view bytes(file.data(), size_t(file.size()));
        QByteArray ba = QByteArray::fromRawData(bytes.data(), int(bytes.size()));
        QBuffer buffer(&ba);
        buffer.open(QIODevice::ReadOnly);
        const std::uint64_t size = decoded_size_from(&buffer, bytes);
        return file.faults() == 0 ? size : 0;  // cut short while it was read
    } catch (const std::exception&) {
        return 0;
    }
}

namespace {

std::pair<QImage, std::string> decode_checked(std::string_view bytes, QSize within) {
    if (bytes.empty()) throw OperationError("cannot identify picture data: the data is empty (0 bytes)");
    if (bytes.size() > size_t(INT_MAX)) throw OperationError("picture data too large to decode");
    const std::string fmt = recognise(bytes);
    if (fmt.empty()) {
        throw OperationError("cannot identify picture data: not a PNG, JPEG, BMP, GIF, TIFF, WebP or ICO picture");
    }
    if (fmt == "tiff" || fmt == "webp") {
        QImage image = to_srgb(fmt == "tiff" ? decode_tiff(bytes, check_pixel_count)
                                             : decode_webp(bytes, check_pixel_count));
        return {scaled_within(std::move(image), within), fmt};
    }
    if (fmt == "jpeg") {
        const int bits = jpeg_sample_bits(bytes);
        if (bits != 8 && bits != 0) {
            throw OperationError("cannot decode JPEG picture: " + std::to_string(bits) +
                                 "-bit samples are not supported");
        }
    }
    QImage image = read_with_qt(bytes, fmt, within);
    const bool complete = fmt == "jpeg" ? jpeg_complete(bytes)
                          : fmt == "bmp"  ? bmp_complete(bytes)
                          : fmt == "gif"  ? gif_first_frame_complete(bytes)
                                          : true;
    if (!complete) {
        throw OperationError("cannot decode " + format_label(QByteArray::fromStdString(fmt)) +
                             " picture: the data is truncated or damaged");
    }
    // Qt's readers note an embedded profile (and PNG's gamma) without applying it.
    if (has_embedded_profile(bytes, fmt)) image = to_srgb(std::move(image));
    // Readers that could not tell their size before reading are scaled here.
    return {scaled_within(std::move(image), within), fmt};
}

}  // namespace

QImage decode(std::string_view bytes) { return decode_checked(bytes, {}).first; }

Decoded decode_within(std::string_view bytes, int max_width, int max_height) {
    if (max_width < 1 || max_height < 1) throw OperationError("decode_within: empty box");
    auto [image, format] = decode_checked(bytes, QSize(max_width, max_height));
    return {std::move(image), std::move(format)};
}

std::string read_file(const std::string& path) {
    QFile file(qpath(path));
    // A folder: Qt says so on Linux, but "Access denied" on Windows; the same words everywhere.
    if (QFileInfo(file).isDir()) throw OperationError("cannot read picture file " + path + ": file to open is a directory");
    if (!file.open(QIODevice::ReadOnly)) {
        throw OperationError("cannot read picture file " + path + ": " + file.errorString().toStdString());
    }
    const QByteArray all = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw OperationError("cannot read picture file " + path + ": " + file.errorString().toStdString());
    }
    return all.toStdString();
}

QImage decode_file(const std::string& path) { return decode(read_file(path)); }

namespace {
std::string encode_png_at(QImage image, int deflate_level, int redo_level);
}

// A copy of a QImage shares the caller's pixels, which the writer then leaves as they are.
std::string encode_png(const QImage& image) {
    return encode_png_at(image, PNG_DEFLATE_LEVEL, PNG_COMPRESSIBLE_LEVEL);
}

std::string encode_png(QImage&& image) {
    return encode_png_at(std::move(image), PNG_DEFLATE_LEVEL, PNG_COMPRESSIBLE_LEVEL);
}

std::string encode_png(const QImage& image, int deflate_level) {
    return encode_png_at(image, deflate_level, -1);
}

std::string encode_png(QImage&& image, int deflate_level) {
    return encode_png_at(std::move(image), deflate_level, -1);
}

namespace {
// Encodes with `deflate_level`; when the data shrank below a third of its size (drawings,
// screenshots, text: content where a thorough search pays and is still quick) and `redo_level` is
// not negative, compresses once more at `redo_level`. When `image` holds the only reference to its
// pixels (the caller handed them over), they are let go once compressed, and the filtered rows
// are written over them where each fits in the room of its source row.
std::string encode_png_at(QImage image, int deflate_level, int redo_level) {
    if (image.isNull()) throw OperationError("cannot encode an empty picture as PNG");
    auto source = png_source(image);
    image = QImage();  // `img` alone holds the pixels now, unless the caller keeps them too
    QImage& img = source.first;
    const PngKind kind = source.second;
    if (img.isNull()) throw OperationError("cannot encode the picture as PNG: out of memory");
    const PngLayout L = layout_of(kind);
    const int w = img.width(), h = img.height();
    const size_t row = size_t(w) * L.bytes_per_pixel;

    // Filtered rows, each led by its filter type byte. Filtered row y ends no later than source
    // row y when a filtered row is no longer than a source row, so writing it spoils no row not
    // yet read (row y itself is read into `cur` first). A palette picture's indices are read
    // again after compression, so they stay.
    const BorrowedWorkspace work;
    const size_t filtered_size = (row + 1) * size_t(h);
    const bool in_place = kind != PngKind::Palette && img.isDetached() &&
                          row + 1 <= static_cast<size_t>(img.bytesPerLine());
    std::uint8_t* const filtered = in_place ? img.bits() : work->filtered.get(filtered_size);
    const size_t pad = size_t(L.bytes_per_pixel);
    std::vector<std::uint8_t> cur(pad + row, 0), prev(pad + row, 0);
    for (int y = 0; y < h; ++y) {
        fetch_row(img, kind, y, cur.data() + pad);
        std::uint8_t* dst = filtered + (row + 1) * size_t(y);
        if (kind == PngKind::Palette) {
            // Indices are no samples: filtering them only hurts.
            dst[0] = 0;
            std::memcpy(dst + 1, cur.data() + pad, row);
        } else {
            filter_row_adaptive(cur.data() + pad, prev.data() + pad, row, L.bytes_per_pixel, dst);
        }
        std::swap(cur, prev);
    }

    libdeflate_compressor* comp = work->compressor(deflate_level);
    if (!comp) throw OperationError("cannot encode the picture as PNG: no compressor for level " +
                                    std::to_string(deflate_level));
    const size_t bound = libdeflate_zlib_compress_bound(comp, filtered_size);
    std::uint8_t* const z = work->z.get(bound);
    size_t zlen = libdeflate_zlib_compress(comp, filtered, filtered_size, z, bound);
    if (zlen == 0) throw OperationError("cannot encode the picture as PNG: compression failed");
    if (redo_level >= 0 && redo_level != deflate_level && zlen * 3 < filtered_size) {
        if (libdeflate_compressor* thorough = work->compressor(redo_level)) {
            const size_t again = libdeflate_zlib_compress(thorough, filtered, filtered_size, z, bound);
            if (again == 0) throw OperationError("cannot encode the picture as PNG: compression failed");
            zlen = again;
        }
    }
    work->filtered.trim();  // not needed beside the output of a large picture
    if (kind != PngKind::Palette) img = QImage();  // nor the pixels, when they were handed over

    // Room for the whole file at once (a string that grows would be copied, and held twice):
    // signature, IHDR, a palette of up to 256 entries with its tRNS, 12 bytes around each IDAT
    // chunk, IEND.
    constexpr size_t kIdat = 1 << 20;
    std::string out;
    out.reserve(zlen + 12 * (zlen / kIdat + 1) + 2048);
    out.append("\x89PNG\r\n\x1a\n", 8);
    std::uint8_t ihdr[13];
    const auto be32 = [](std::uint8_t* p, std::uint32_t v) {
        p[0] = std::uint8_t(v >> 24); p[1] = std::uint8_t(v >> 16); p[2] = std::uint8_t(v >> 8); p[3] = std::uint8_t(v);
    };
    be32(ihdr, std::uint32_t(w));
    be32(ihdr + 4, std::uint32_t(h));
    ihdr[8] = L.bit_depth;
    ihdr[9] = L.colour_type;
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering
    ihdr[12] = 0;  // no interlace
    put_chunk(out, "IHDR", ihdr, sizeof ihdr);

    if (kind == PngKind::Palette) {
        // The palette covers every index the picture uses, so that the file is valid even when
        // the colour table is shorter than the largest index (missing entries become black).
        QVector<QRgb> table = img.colorTable();
        int max_index = 0;
        for (int y = 0; y < h; ++y) {
            const uchar* s = img.constScanLine(y);
            for (int x = 0; x < w; ++x) max_index = std::max(max_index, int(s[x]));
        }
        const int entries = std::max(int(table.size()), max_index + 1);
        std::vector<std::uint8_t> plte(size_t(entries) * 3, 0), trns(size_t(entries), 255);
        int last_alpha = -1;
        for (int i = 0; i < entries; ++i) {
            const QRgb c = i < table.size() ? table[i] : qRgb(0, 0, 0);
            plte[3 * i] = std::uint8_t(qRed(c));
            plte[3 * i + 1] = std::uint8_t(qGreen(c));
            plte[3 * i + 2] = std::uint8_t(qBlue(c));
            trns[i] = std::uint8_t(qAlpha(c));
            if (trns[i] != 255) last_alpha = i;
        }
        put_chunk(out, "PLTE", plte.data(), plte.size());
        if (last_alpha >= 0) put_chunk(out, "tRNS", trns.data(), size_t(last_alpha) + 1);
    }

    // IDAT in pieces of at most 1 MiB, as PNG readers expect of large files.
    for (size_t off = 0; off < zlen; off += kIdat) {
        put_chunk(out, "IDAT", z + off, std::min(kIdat, zlen - off));
    }
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace

QImage to_jpeg_layout(const QImage& image) {
    switch (image.format()) {
        case QImage::Format_Grayscale8:
        case QImage::Format_RGB32:
        case QImage::Format_RGB888:
            return image;
        case QImage::Format_Grayscale16:
            return image.convertToFormat(QImage::Format_Grayscale8);
        default:
            break;
    }
    if (image.hasAlphaChannel() || image.format() == QImage::Format_Indexed8 ||
        image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB) {
        // Through the straight (not premultiplied) layout, so that alpha is dropped and every
        // pixel keeps the colour stored for it: nothing is blended onto a background.
        QImage straight = image.convertToFormat(QImage::Format_ARGB32);
        return straight.convertToFormat(QImage::Format_RGB888);
    }
    return image.convertToFormat(QImage::Format_RGB888);
}

std::string encode_jpeg(const QImage& image, int quality) {
    if (image.isNull()) throw OperationError("cannot encode an empty picture as JPEG");
    const QImage rgb = to_jpeg_layout(image);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    find_plugins_beside_program();
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(rgb)) {
        throw OperationError("cannot encode the picture as JPEG: " + writer.errorString().toStdString());
    }
    return std::string(out.constData(), size_t(out.size()));
}

void write_file(const std::string& path, std::string_view bytes) {
    QSaveFile file(qpath(path));
    if (!file.open(QIODevice::WriteOnly)) {
        throw OperationError("cannot write " + path + ": " + file.errorString().toStdString());
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.data() + done,
                                    qint64(std::min<size_t>(bytes.size() - done, size_t(1) << 30)));
        if (n <= 0) {
            const std::string why = file.errorString().toStdString();
            file.cancelWriting();
            throw OperationError("cannot write " + path + ": " + why);
        }
        done += size_t(n);
    }
    if (!file.commit()) {
        throw OperationError("cannot write " + path + ": " + file.errorString().toStdString());
    }
}

}  // namespace excel_handler::codec
