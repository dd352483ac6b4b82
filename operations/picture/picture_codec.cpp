// The picture codec: decoding through Qt's image readers (PNG, JPEG, GIF, BMP, ICO), through
// libtiff and libwebp (picture_formats.cpp) and through libheif (picture_heif.cpp); JPEG through
// Qt's writer, PNG through our own writer (png_writer.cpp).
#include "operations/picture/picture_codec.h"

#include <cstddef>
#include <cstring>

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
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "operations/common/common.h"
#include "operations/picture/jpeg_rows.h"
#include "operations/picture/picture_formats.h"
#include "operations/picture/picture_heif.h"
#include "operations/picture/tiff_jpeg.h"
#include "xlsx/mapped_file.h"
#include "xlsx/paths.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace excel_handler::picture {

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

// Bytes (at most INT_MAX) as a read-only device for Qt's readers, not copied.
class BytesDevice {
public:
    explicit BytesDevice(std::string_view bytes)
        : data_(QByteArray::fromRawData(bytes.data(), int(bytes.size()))), buffer_(&data_) {
        buffer_.open(QIODevice::ReadOnly);
    }
    QIODevice* get() { return &buffer_; }

private:
    QByteArray data_;
    QBuffer buffer_;
};

// Qt's reader of `fmt` over the bytes as the codec reads them: that format alone, upright as the
// EXIF orientation says.
class UprightReader {
public:
    UprightReader(std::string_view bytes, const char* fmt) : device_(bytes) {
        find_plugins_beside_program();
        reader_.setDevice(device_.get());
        reader_.setFormat(fmt);
        reader_.setAutoDetectImageFormat(false);
        reader_.setAutoTransform(true);
    }
    QImageReader* operator->() { return &reader_; }
    QImageReader& operator*() { return reader_; }

private:
    BytesDevice device_;
    QImageReader reader_;
};

std::string format_label(const QByteArray& fmt) {
    std::string f = fmt.toLower().toStdString();
    if (f == "jpg") f = "jpeg";
    if (f == "tif") f = "tiff";
    if (f == "webp") return "WebP";
    if (f == "heif") return "HEIF";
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
                // Only a 0xFF can begin a marker: the bytes between are passed over in one go.
                const void* ff = std::memchr(d.data() + i, 0xFF, n - 1 - i);
                if (!ff) {
                    i = n - 1;
                    break;
                }
                i = static_cast<size_t>(static_cast<const char*>(ff) - d.data());
                const unsigned next = at(i + 1);
                if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7)) break;
                ++i;
            }
            if (i + 1 >= n) return false;
        }
    }
}

// Where the frame header (SOF0..SOF15 but DHT, JPG and DAC) of a JPEG begins (its marker), walking
// the marker segments from the start; 0 when none comes before the first scan (its precision, at
// 4, is in the bytes when it is found).
size_t jpeg_frame_at(std::string_view d) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(d[i]); };
    for (size_t i = 2; i + 4 < d.size();) {
        if (at(i) != 0xFF) return 0;
        const unsigned m = at(i + 1);
        if (m == 0xFF) { ++i; continue; }
        if (m == 0xDA || m == 0xD9) return 0;
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return i;
        i += 2 + ((size_t(at(i + 2)) << 8) | at(i + 3));
    }
    return 0;
}

// The sample precision of a JPEG's frame header (8 for the usual files, 12 or 16 for others), 0
// when no frame header is found before the first scan.
int jpeg_sample_bits(std::string_view d) {
    const size_t frame = jpeg_frame_at(d);
    return frame ? static_cast<unsigned char>(d[frame + 4]) : 0;
}

// The number of colour components of a JPEG's frame header (1 grey, 3 colour, 4 CMYK or YCCK),
// 0 when no frame header is found before the first scan.
int jpeg_components(std::string_view d) {
    const size_t frame = jpeg_frame_at(d);
    return frame && frame + 9 < d.size() ? static_cast<unsigned char>(d[frame + 9]) : 0;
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
    // |width| <= 2^31 and bits < 2^16, so a row's bytes fit; rows times height need not, so the
    // room after the offset is divided instead.
    const unsigned long long row = ((static_cast<unsigned long long>(std::llabs(width)) * bits + 31) / 32) * 4;
    if (d.size() < offset) return false;
    const unsigned long long room = d.size() - offset;
    return row == 0 || static_cast<unsigned long long>(std::llabs(height)) <= room / row;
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

// The format recognised in the bytes ("png", "jpeg", "gif", "bmp", "ico", "tiff", "webp", "heif",
// "avif"), or "",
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
    if (const std::string_view heif = heif_kind(b); !heif.empty()) return std::string(heif);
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
    UprightReader upright(bytes, fmt.c_str());
    QImageReader& reader = *upright;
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

}  // namespace

PixelLimitOverride::PixelLimitOverride(long long max_pixels) : previous_(t_max_pixels) {
    t_max_pixels = std::min(max_pixels, MAX_DECODE_PIXELS);
}

PixelLimitOverride::~PixelLimitOverride() { t_max_pixels = previous_; }

std::string detect_format(std::string_view bytes) { return recognise(bytes); }

namespace {

constexpr std::string_view EMPTY_DATA = "cannot identify picture data: the data is empty (0 bytes)";
constexpr std::string_view NO_PICTURE_FORMAT =
    "cannot identify picture data: not a PNG, JPEG, BMP, GIF, TIFF, WebP, HEIF, AVIF or ICO picture";

// An enhanced metafile: its first record is the header (type 1) with the signature " EMF" at 40.
bool is_emf(std::string_view b) { return b.size() >= 44 && le32(b, 0) == 1 && b.substr(40, 4) == " EMF"; }

// A Windows metafile: with the placeable header Office writes in front, or the plain header
// (memory or disk metafile, header of 9 words, version 1 or 3).
bool is_wmf(std::string_view b) {
    if (b.size() >= 4 && le32(b, 0) == 0x9AC6CDD7u) return true;
    if (b.size() < 18) return false;
    const unsigned type = le16(b, 0), version = le16(b, 4);
    return (type == 1 || type == 2) && le16(b, 2) == 9 && (version == 0x0100 || version == 0x0300);
}

// An SVG document: after a byte-order mark, white space, an XML declaration, comments and a
// document type, the first element is <svg> (looked for in the first 64 KiB).
bool is_svg(std::string_view b) {
    b = b.substr(0, std::min<size_t>(b.size(), 64 * 1024));
    if (b.starts_with("\xEF\xBB\xBF")) b.remove_prefix(3);
    const auto skip_space = [&] {
        while (!b.empty() && (b[0] == ' ' || b[0] == '\t' || b[0] == '\r' || b[0] == '\n')) b.remove_prefix(1);
    };
    const auto skip_past = [&](std::string_view end) {
        const size_t at = b.find(end);
        if (at == std::string_view::npos) return false;
        b.remove_prefix(at + end.size());
        return true;
    };
    for (;;) {
        skip_space();
        if (b.starts_with("<?")) {
            if (!skip_past("?>")) return false;
        } else if (b.starts_with("<!--")) {
            if (!skip_past("-->")) return false;
        } else if (b.starts_with("<!DOCTYPE") || b.starts_with("<!doctype")) {
            if (!skip_past(">")) return false;
        } else {
            break;
        }
    }
    if (!b.starts_with("<svg") || b.size() < 5) return false;
    const char next = b[4];
    return next == ' ' || next == '>' || next == '\t' || next == '\r' || next == '\n' || next == '/';
}

std::uint32_t be32(std::string_view d, size_t i) {
    return std::uint32_t(std::uint8_t(d[i])) << 24 | std::uint32_t(std::uint8_t(d[i + 1])) << 16 |
           std::uint32_t(std::uint8_t(d[i + 2])) << 8 | std::uint32_t(std::uint8_t(d[i + 3]));
}

// True when the chunks of a PNG reach its IEND chunk (only their lengths are read).
bool png_complete(std::string_view d) {
    for (size_t i = 8; i + 12 <= d.size();) {
        const std::uint64_t length = be32(d, i);
        if (d.substr(i + 4, 4) == "IEND") return true;
        i += 12 + size_t(length);
    }
    return false;
}

// True when a WebP file holds as many bytes as its RIFF header declares.
bool webp_complete(std::string_view d) { return d.size() >= 12 && std::uint64_t(le32(d, 4)) + 8 <= d.size(); }

const PictureFormat* row_named(std::string_view name) {
    for (const PictureFormat& f : PICTURE_FORMATS) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

}  // namespace

const PictureFormat* format_of(std::string_view bytes) {
    if (const std::string name = recognise(bytes); !name.empty()) return row_named(name);
    if (bytes.size() > size_t(INT_MAX)) return nullptr;
    if (is_emf(bytes)) return row_named("emf");
    if (is_wmf(bytes)) return row_named("wmf");
    if (is_svg(bytes)) return row_named("svg");
    return nullptr;
}

std::optional<AsStored> shown_as_stored(std::string_view bytes) {
    const PictureFormat* format = format_of(bytes);
    if (!format) return std::nullopt;
    const std::string_view name = format->name;
    if (name != "png" && name != "jpeg" && name != "gif" && name != "bmp") return std::nullopt;
    QSize size;
    if (name == "gif") {
        if (bytes.size() < 10) return std::nullopt;
        size = QSize(le16(bytes, 6), le16(bytes, 8));
    } else {
        if (name == "jpeg") {
            const int components = jpeg_components(bytes);
            if (jpeg_sample_bits(bytes) != 8 || (components != 1 && components != 3)) return std::nullopt;
        }
        // Qt's reader reads the header alone for its size and, of a JPEG, the EXIF orientation.
        UprightReader reader(bytes, std::string(name).c_str());
        if (name == "jpeg" && reader->transformation() != QImageIOHandler::TransformationNone) return std::nullopt;
        size = reader->size();
    }
    if (size.isEmpty() || static_cast<long long>(size.width()) * size.height() > t_max_pixels) return std::nullopt;
    return AsStored{format, size};
}

const PictureFormat& checked_original(std::string_view bytes) {
    if (bytes.empty()) throw OperationError(std::string(EMPTY_DATA));
    const PictureFormat* format = format_of(bytes);
    if (!format) throw OperationError(std::string(NO_PICTURE_FORMAT));
    const std::string_view name = format->name;
    const bool complete = name == "jpeg"   ? jpeg_complete(bytes)
                          : name == "png"  ? png_complete(bytes)
                          : name == "bmp"  ? bmp_complete(bytes)
                          : name == "gif"  ? gif_first_frame_complete(bytes)
                          : name == "webp" ? webp_complete(bytes)
                                           : true;
    if (!complete) {
        throw OperationError("cannot decode " + format_label(QByteArray(name.data(), int(name.size()))) +
                             " picture: the data is truncated or damaged");
    }
    return *format;
}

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

// TIFF, WebP, HEIF and AVIF from their own headers (the decoders are ours, not Qt's plugins); the
// other formats through Qt's readers.
std::uint64_t decoded_size_from(QIODevice* device, std::string_view bytes) {
    find_plugins_beside_program();
    const std::string fmt = recognise(bytes);
    if (fmt == "tiff" || fmt == "webp" || fmt == "heif" || fmt == "avif") {
        const HeaderInfo info = fmt == "tiff"   ? tiff_header(bytes)
                                : fmt == "webp" ? webp_header(bytes)
                                                : heif_header(bytes);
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
    BytesDevice device(bytes);
    return decoded_size_from(device.get(), bytes);
}

std::uint64_t decoded_file_size(const std::string& path) {
    // Mapped, not read: a TIFF's directory may sit at the end of a large file.
    try {
        const xlsx::MappedFile file = xlsx::MappedFile::open(xlsx::path_from_utf8(path));
        if (file.size() == 0 || file.size() > std::uint64_t(INT_MAX)) return 0;
        const std::string_view bytes(file.data(), size_t(file.size()));
        BytesDevice device(bytes);
        const std::uint64_t size = decoded_size_from(device.get(), bytes);
        return file.faults() == 0 ? size : 0;  // cut short while it was read
    } catch (const std::exception&) {
        return 0;
    }
}

namespace {

std::pair<QImage, std::string> decode_checked(std::string_view bytes, QSize within) {
    if (bytes.empty()) throw OperationError(std::string(EMPTY_DATA));
    if (bytes.size() > size_t(INT_MAX)) throw OperationError("picture data too large to decode");
    const std::string fmt = recognise(bytes);
    if (fmt.empty()) throw OperationError(std::string(NO_PICTURE_FORMAT));
    if (fmt == "tiff" || fmt == "webp" || fmt == "heif" || fmt == "avif") {
        QImage image = to_srgb(fmt == "tiff"   ? decode_tiff(bytes, check_pixel_count)
                               : fmt == "webp" ? decode_webp(bytes, check_pixel_count)
                                               : decode_heif(bytes, check_pixel_count));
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

// Beside the format checks it shares with decode().
std::unique_ptr<PngRowWriter> rows_of_plain_jpeg(std::string_view bytes) {
    if (bytes.size() > size_t(INT_MAX) || recognise(bytes) != "jpeg" || jpeg_sample_bits(bytes) != 8 ||
        !jpeg_complete(bytes) || has_embedded_profile(bytes, "jpeg")) {
        return nullptr;
    }
    if (UprightReader(bytes, "jpeg")->transformation() != QImageIOHandler::TransformationNone) return nullptr;
    try {
        return jpeg_rows(bytes, t_max_pixels);
    } catch (const std::bad_alloc&) {
        return nullptr;  // decode() tries, and says what it finds
    }
}

namespace {

// deflate_level < 0: the levels of encode_png(QImage&&).
std::string transcode(std::string_view bytes, std::string* owned, int deflate_level) {
    const auto let_go = [owned] {
        if (owned) std::string().swap(*owned);
    };
    if (std::unique_ptr<PngRowWriter> rows = rows_of_plain_jpeg(bytes)) {
        let_go();
        return deflate_level < 0 ? rows->finish() : rows->finish(deflate_level);
    }
    QImage image = decode(bytes);
    let_go();
    return deflate_level < 0 ? encode_png(std::move(image)) : encode_png(std::move(image), deflate_level);
}

}  // namespace

std::string transcode_png(std::string_view bytes) { return transcode(bytes, nullptr, -1); }

std::string transcode_png(std::string&& bytes) { return transcode(bytes, &bytes, -1); }

std::string transcode_png(std::string&& bytes, int deflate_level) {
    if (deflate_level < 0) throw OperationError("transcode_png: no DEFLATE level " + std::to_string(deflate_level));
    return transcode(bytes, &bytes, deflate_level);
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
    if (image.width() > MAX_JPEG_SIDE || image.height() > MAX_JPEG_SIDE) {
        throw OperationError("cannot encode the picture as JPEG: " + std::to_string(image.width()) + " x " +
                             std::to_string(image.height()) + " pixels, JPEG holds at most " +
                             std::to_string(MAX_JPEG_SIDE) + " on a side");
    }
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

}  // namespace excel_handler::picture
