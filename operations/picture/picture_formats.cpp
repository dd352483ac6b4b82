// TIFF through libtiff and WebP through libwebp (see picture_formats.h).
#include "operations/picture/picture_formats.h"

#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <QColorSpace>
#include <QColorTransform>
#include <QTransform>
#include <QVector>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "operations/common/common.h"
#include "operations/picture/tiff_jpeg.h"

namespace excel_handler::picture {

namespace {

// Every failure that the libraries report ends here, so the texts differ only in the format name,
// as in "cannot decode TIFF picture: ...". Because it never returns, callers may use the checked
// values straight after the check.
[[noreturn]] void damaged(const char* format) {
    throw OperationError(std::string("cannot decode ") + format + " picture: the data is truncated or damaged");
}

// Kept apart from damaged() because Qt signals a failed pixel allocation by a null QImage instead
// of an exception; each place that creates a QImage for decoding tests isNull() and comes here.
[[noreturn]] void out_of_memory(const char* format) {
    throw OperationError(std::string("cannot decode ") + format + " picture: not enough memory");
}

// ---- TIFF ------------------------------------------------------------------------------------

// The encoded bytes as a read-only file for libtiff.
struct MemoryFile {
    // Borrowed from the caller's string_view: the bytes must outlive both this struct and the TIFF
    // handle that reads through it.
    const char* data;
    toff_t size;
    // May lie past size after a seek; memory_read treats that as the end of the data.
    toff_t pos;
};

// Copies at most what is left, so a read that crosses the end is short and one at or past the end
// gives 0: with size 100 and pos 90, a request for 20 bytes returns 10. The test of pos against
// size must come first, since the unsigned subtraction below it would otherwise wrap round.
tmsize_t memory_read(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    if (n <= 0 || f->pos >= f->size) return 0;
    const toff_t count = std::min<toff_t>(toff_t(n), f->size - f->pos);
    std::memcpy(buf, f->data + f->pos, size_t(count));
    f->pos += count;
    return tmsize_t(count);
}

// The handle is opened with "r"; libtiff still wants a write callback, and this one reports that
// no byte was written.
tmsize_t memory_write(thandle_t, void*, tmsize_t) { return 0; }

// Moves the position without checking it against the size. Any value is accepted because
// memory_read does the bounds check on the next read.
toff_t memory_seek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    toff_t base = 0;
    if (whence == SEEK_CUR) base = f->pos;
    else if (whence == SEEK_END) base = f->size;
    // libtiff passes negative offsets as their two's complement.
    const toff_t to = base + off;
    // Unsigned addition wraps, which makes a negative offset work: base 100 plus the two's
    // complement of -8 gives 92.
    f->pos = to;
    return to;
}

// Nothing to release: the bytes belong to the caller and the MemoryFile lives on the stack of the
// decoding function.
int memory_close(thandle_t) { return 0; }

toff_t memory_size(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }

// libtiff reads strips and tiles straight from the bytes (it never writes into a mapping it only
// reads; where bits must be reversed it works on a copy).
int memory_map(thandle_t h, void** base, toff_t* size) {
    auto* f = static_cast<MemoryFile*>(h);
    *base = const_cast<char*>(f->data);
    *size = f->size;
    // 1 tells libtiff that the mapping succeeded, so it may take data through the pointer instead
    // of calling memory_read.
    return 1;
}

// Must not free anything, since memory_map handed out the caller's own bytes.
void memory_unmap(thandle_t, void*, toff_t) {}

// libtiff reports through these instead of writing to standard error.
int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Lets unique_ptr close the handle, so it is also closed when damaged() or out_of_memory() throws
// halfway through a decode.
struct TiffClose {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// Largest single buffer libtiff may take for a strip or tile (a picture at the pixel limit in one
// uncompressed strip of 8-bit RGBA still fits).
constexpr tmsize_t kTiffMaxAlloc = tmsize_t(1) << 30;

// Opens the bytes for reading with a memory cap and silent handlers. The returned handle keeps a
// pointer to `file`, so the MemoryFile must be declared before the handle and stay in place until
// it is closed. Throws instead of returning null.
std::unique_ptr<TIFF, TiffClose> open_tiff(MemoryFile& file) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) out_of_memory("TIFF");
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, kTiffMaxAlloc);
    // The handlers are set for this handle alone and not through libtiff's global setters, so
    // decodes on several threads don't disturb each other.
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_quiet, nullptr);
    TIFF* t = TIFFClientOpenExt("picture", "r", &file, memory_read, memory_write, memory_seek, memory_close,
                                memory_size, memory_map, memory_unmap, opts);
    // libtiff has taken over the settings by now, so the options are freed before the null check
    // and don't leak when the open fails.
    TIFFOpenOptionsFree(opts);
    if (!t) damaged("TIFF");
    return std::unique_ptr<TIFF, TiffClose>(t);
}

// Reads a tag with one value, or gives the fallback when the directory lacks it. TIFFGetField
// writes through an untyped variable argument, so T must be exactly the type libtiff uses for that
// tag; a narrower T would let it write past `v`.
template <typename T>
T tag_or(TIFF* t, ttag_t tag, T fallback) {
    T v{};
    return TIFFGetField(t, tag, &v) ? v : fallback;
}

// Copies resolution and ICC profile to the picture. It describes the pixels as stored, so it has
// to run before upright(), which swaps the two resolutions on a quarter turn and carries the
// colour space over.
void set_tiff_metadata(TIFF* t, QImage& image) {
    float rx = 0, ry = 0;
    const auto unit = tag_or<std::uint16_t>(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // Both resolutions must be present, finite and positive. The upper bound of 1e6 keeps the
    // product within an int: at most 1e6 x 100 = 1e8 dots per metre.
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &rx) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &ry) &&
        std::isfinite(rx) && std::isfinite(ry) && rx > 0 && ry > 0 && rx < 1e6f && ry < 1e6f) {
        // QImage counts dots per metre: 300 per inch becomes 300 x 100 / 2.54 = 11811 after
        // rounding, and 118.11 per centimetre gives the same. Any other unit yields 0, and the
        // picture keeps its default resolution.
        const double per_metre = unit == RESUNIT_CENTIMETER ? 100.0 : unit == RESUNIT_INCH ? 100.0 / 2.54 : 0.0;
        if (per_metre > 0) {
            image.setDotsPerMeterX(int(std::lround(rx * per_metre)));
            image.setDotsPerMeterY(int(std::lround(ry * per_metre)));
        }
    }
    std::uint32_t icc_size = 0;
    void* icc = nullptr;
    // The profile memory belongs to libtiff; QByteArray takes a copy. The size is capped at 64
    // MiB, which also keeps the cast to int in range. A profile Qt cannot parse is dropped without
    // failing the decode.
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &icc_size, &icc) && icc && icc_size > 0) {
        const QColorSpace cs = QColorSpace::fromIccProfile(
            QByteArray(static_cast<const char*>(icc), int(std::min<std::uint32_t>(icc_size, 1u << 26))));
        if (cs.isValid()) image.setColorSpace(cs);
    }
}

// The layout Qt's reader gives this directory, and whether it reads it row by row.
struct TiffLayout {
    // These defaults describe the general case: opaque 32-bit pixels from the RGBA reader.
    QImage::Format format = QImage::Format_RGB32;
    bool scanlines = false;  // rows read with TIFFReadScanline; otherwise libtiff's RGBA reader
};

// Chooses the QImage format from the tags alone, without touching pixel data, so decode_tiff and
// tiff_header agree on it. Narrow grey, palette and 16-bit RGB layouts keep their own format;
// everything else becomes 32-bit. For example, 8-bit RGB gives RGB32, 16-bit RGB in interleaved
// strips gives RGBX64, and the same picture in tiles falls back to RGB32.
TiffLayout tiff_layout(TIFF* t) {
    // The fallback 0xFFFF matches none of the photometric values tested below, so a missing tag
    // ends in a 32-bit layout.
    const auto photometric = tag_or<std::uint16_t>(t, TIFFTAG_PHOTOMETRIC, 0xFFFF);
    const auto bits = tag_or<std::uint16_t>(t, TIFFTAG_BITSPERSAMPLE, 1);
    const auto samples = tag_or<std::uint16_t>(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    const auto planar = tag_or<std::uint16_t>(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    // Rows can be read one at a time from strips only, and, for several samples, only when they
    // are interleaved; otherwise the RGBA reader (which handles tiles and planes) takes over.
    const bool rows = !TIFFIsTiled(t) && (samples == 1 || planar == PLANARCONFIG_CONTIG);
    TiffLayout L;
    // The order of the tests matters: 8-bit grey with black as 0 is taken as Grayscale8 first, so
    // the later Indexed8 test is left with white-is-0 grey and palettes, which both need a colour
    // table.
    if (grey && bits == 1 && samples == 1) L.format = QImage::Format_Mono;
    else if (photometric == PHOTOMETRIC_MINISBLACK && bits == 8 && samples == 1) L.format = QImage::Format_Grayscale8;
    else if (photometric == PHOTOMETRIC_MINISBLACK && bits == 16 && samples == 1) L.format = QImage::Format_Grayscale16;
    else if ((grey || photometric == PHOTOMETRIC_PALETTE) && bits == 8 && samples == 1) L.format = QImage::Format_Indexed8;
    else if (samples < 4) {
        L.format = bits == 16 && photometric == PHOTOMETRIC_RGB && samples == 3 ? QImage::Format_RGBX64
                                                                               : QImage::Format_RGB32;
    } else {
        // With a declared alpha (associated or not) libtiff gives premultiplied colours; with an
        // unspecified extra sample it leaves them as stored.
        std::uint16_t count = 0;
        std::uint16_t* extra = nullptr;
        const bool got = TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &count, &extra);
        // Only the first extra sample decides how the alpha is treated.
        bool premultiplied = got && count && extra && extra[0] != EXTRASAMPLE_UNSPECIFIED;
        if (bits == 16 && photometric == PHOTOMETRIC_RGB) {
            // Read raw: unassociated alpha stays straight.
            if (got && count && extra && extra[0] == EXTRASAMPLE_UNASSALPHA) premultiplied = false;
            L.format = premultiplied ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBA64;
        } else {
            L.format = premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32;
        }
    }
    // The format already tells the reader: the three 32-bit formats are what read_tiff_rgba can
    // fill, and every other one chosen above needs raw rows.
    const bool by_rows = L.format != QImage::Format_RGB32 && L.format != QImage::Format_ARGB32 &&
                         L.format != QImage::Format_ARGB32_Premultiplied;
    // The picture wants raw rows but is tiled or planar. The format must change along with the
    // reader, since the RGBA reader writes 32 bits a pixel and would overrun a Grayscale8 or Mono
    // image. The 16-bit formats with alpha become premultiplied 32-bit ones.
    if (by_rows && !rows) {
        L.format = L.format == QImage::Format_RGBA64 || L.format == QImage::Format_RGBA64_Premultiplied
                       ? QImage::Format_ARGB32_Premultiplied
                       : QImage::Format_RGB32;
    }
    L.scanlines = by_rows && rows;
    return L;
}

// Copies raw rows into an image whose format tiff_layout chose with scanlines set; the switch
// relies on that, as its default case takes anything left to be 16-bit RGB or RGBA. Rows are read
// from 0 upwards because libtiff cannot jump about freely inside a compressed strip.
void read_tiff_rows(TIFF* t, QImage& image) {
    const int w = image.width();
    const tmsize_t line = TIFFScanlineSize(t);
    if (line <= 0) damaged("TIFF");
    // Sized by libtiff's own row length, which can exceed the width of the image row when there
    // are extra samples.
    std::vector<std::uint8_t> row(size_t(line) + 16, 0);
    const auto samples = tag_or<std::uint16_t>(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    for (int y = 0; y < image.height(); ++y) {
        if (TIFFReadScanline(t, row.data(), std::uint32_t(y), 0) < 0) damaged("TIFF");
        uchar* out = image.scanLine(y);
        switch (image.format()) {
            case QImage::Format_Mono:
                // Bounded by both row lengths, so neither buffer is overrun. A width of 10 takes
                // (10 + 7) / 8 = 2 bytes.
                std::memcpy(out, row.data(), std::min<size_t>(size_t(line), size_t((w + 7) / 8)));
                break;
            case QImage::Format_Grayscale8:
            case QImage::Format_Indexed8:
                std::memcpy(out, row.data(), std::min<size_t>(size_t(line), size_t(w)));
                break;
            case QImage::Format_Grayscale16:
                std::memcpy(out, row.data(), std::min<size_t>(size_t(line), size_t(w) * 2));
                break;
            default: {  // 16-bit RGB(A): libtiff gives native-endian samples
                // The loop below reads w x samples values of two bytes each: a width of 100 with 3
                // samples needs 600 bytes. A shorter row would be read past its end.
                if (size_t(line) < size_t(w) * samples * 2) damaged("TIFF");
                const auto* s = reinterpret_cast<const std::uint16_t*>(row.data());
                auto* p = reinterpret_cast<QRgba64*>(out);
                const bool alpha = image.format() != QImage::Format_RGBX64;
                // The step is the sample count of the file, so samples after the fourth are
                // skipped. Copying four values is within the pixel because tiff_layout gives the
                // formats with alpha only from four samples up.
                for (int x = 0; x < w; ++x, s += samples) {
                    std::uint16_t v[4];
                    std::memcpy(v, s, sizeof(std::uint16_t) * (alpha ? 4 : 3));
                    p[x] = QRgba64::fromRgba64(v[0], v[1], v[2], alpha ? v[3] : 0xFFFF);
                }
            }
        }
    }
}

// Gives Mono and Indexed8 images the colours of their indices and leaves the other formats alone.
// The stored values go into the image unchanged, so white-is-0 grey is expressed here and not in
// the pixels.
void set_tiff_colour_table(TIFF* t, QImage& image) {
    const auto photometric = tag_or<std::uint16_t>(t, TIFFTAG_PHOTOMETRIC, 0);
    if (image.format() == QImage::Format_Mono) {
        image.setColorTable(photometric == PHOTOMETRIC_MINISBLACK ? QVector<QRgb>{0xFF000000u, 0xFFFFFFFFu}
                                                                  : QVector<QRgb>{0xFFFFFFFFu, 0xFF000000u});
        return;
    }
    if (image.format() != QImage::Format_Indexed8) return;
    QVector<QRgb> table(256);
    if (photometric == PHOTOMETRIC_PALETTE) {
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        // libtiff returns three arrays with one entry for each value a sample can take. Indexed8
        // is chosen for 8-bit samples only, so 256 entries can be read.
        if (!TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) damaged("TIFF");
        // 16-bit colour map entries: the high byte is the colour (as libtiff itself does).
        for (int i = 0; i < 256; ++i) table[i] = qRgb(r[i] >> 8, g[i] >> 8, b[i] >> 8);
    } else {
        for (int i = 0; i < 256; ++i) {
            // For white-is-0 grey the scale is reversed: index 0 becomes 255 (white) and index 10
            // becomes 245.
            const int c = photometric == PHOTOMETRIC_MINISBLACK ? i : 255 - i;
            table[i] = qRgb(c, c, c);
        }
    }
    image.setColorTable(table);
}

// Lets libtiff convert any layout it supports to 32-bit pixels, then reorders the channels in
// place. The image must have one of the three 32-bit formats, since its memory serves as the
// raster.
void read_tiff_rgba(TIFF* t, QImage& image) {
    // Pixels in the order they are stored, as the row reader gives them: the orientation tag is
    // passed on unchanged, so that the reader does not turn them (upright() does, for both).
    int orientation = tag_or<std::uint16_t>(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT) orientation = ORIENTATION_TOPLEFT;
    // libtiff writes its reason into this buffer and expects room for 1024 characters; the text is
    // not passed on.
    char message[1024] = "";
    if (!TIFFRGBAImageOK(t, message)) damaged("TIFF");
    // QImage rows of 32-bit pixels are contiguous: the raster is the picture's own memory.
    auto* raster = reinterpret_cast<std::uint32_t*>(image.bits());
    if (!TIFFReadRGBAImageOriented(t, std::uint32_t(image.width()), std::uint32_t(image.height()), raster,
                                   orientation, /*stop on error*/ 1)) {
        damaged("TIFF");
    }
    const bool opaque = image.format() == QImage::Format_RGB32;
    const size_t n = size_t(image.width()) * size_t(image.height());
    for (size_t i = 0; i < n; ++i) {
        const std::uint32_t v = raster[i];  // A, B, G, R from the high byte down
        // Turns libtiff's channel order into QRgb: 0xFF3366CC (A FF, B 33, G 66, R CC) becomes
        // 0xFFCC6633. RGB32 requires an alpha byte of 255, so it is forced there; otherwise the
        // alpha is kept as libtiff gave it.
        raster[i] = qRgba(int(TIFFGetR(v)), int(TIFFGetG(v)), int(TIFFGetB(v)), opaque ? 255 : int(TIFFGetA(v)));
    }
}

// The picture turned upright as its orientation tag says (the tag values are those of EXIF, 1 to
// 8, each a mirroring and a turn of the stored pixels); an unknown value leaves it as stored.
QImage upright(QImage image, int orientation) {
    // This check also guards the index into kSteps below.
    if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT || orientation == ORIENTATION_TOPLEFT) {
        return image;
    }
    // (mirror left-right, mirror top-bottom, then turn a quarter clockwise)
    struct Steps {
        bool mirror, flip, turn;
    };
    static constexpr Steps kSteps[9] = {
        {false, false, false},  // (no value 0)
        {false, false, false},  // 1 top left: as stored
        {true, false, false},   // 2 top right: mirrored
        {true, true, false},    // 3 bottom right: half a turn
        {false, true, false},   // 4 bottom left: upside down
        {false, true, true},    // 5 left top: transposed
        {false, false, true},   // 6 right top: a quarter turn clockwise
        {true, false, true},    // 7 right bottom: transversed
        {true, true, true},     // 8 left bottom: a quarter turn counter-clockwise
    };
    // Traced for tag 5 on a picture of height H: the flip takes (x, y) to (x, H-1-y), and the
    // clockwise turn takes that to (y, x), which is the transposition. Turning before mirroring
    // would give a different result.
    const Steps s = kSteps[orientation];
    // Saved before the pixels are rebuilt and set again at the end, so the result keeps its
    // profile whichever steps ran.
    const QColorSpace space = image.colorSpace();
    if (s.mirror || s.flip) image = std::move(image).mirrored(s.mirror, s.flip);
    if (s.turn) {
        // After a quarter turn the stored rows run vertically, so the horizontal and vertical
        // resolutions change places. They are read before the turn replaces the image.
        const int x = image.dotsPerMeterX(), y = image.dotsPerMeterY();
        image = image.transformed(QTransform().rotate(90));
        image.setDotsPerMeterX(y);
        image.setDotsPerMeterY(x);
    }
    // Covers both steps above, since Qt returns a null image when it cannot allocate the result.
    if (image.isNull()) out_of_memory("TIFF");
    image.setColorSpace(space);
    return image;
}

// ---- WebP ------------------------------------------------------------------------------------

struct DemuxDelete {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimDecoderDelete {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
// QRgb is the number 0xAARRGGBB, whose bytes lie in memory as B, G, R, A on a little-endian
// machine and as A, R, G, B on a big-endian one. With the matching mode libwebp's output needs no
// reordering.
constexpr WEBP_CSP_MODE kQRgbMode = MODE_BGRA;  // the memory order of QRgb
#else
constexpr WEBP_CSP_MODE kQRgbMode = MODE_ARGB;
#endif

}  // namespace

// Tests the byte order mark and the version number after it, 0x2A for classic TIFF or 0x2B for
// BigTIFF. The number is stored in the declared byte order, so its zero byte comes last after II
// and first after MM.
bool is_tiff(std::string_view b) {
    if (b.size() < 4) return false;
    return (b[0] == 'I' && b[1] == 'I' && (b[2] == 0x2A || b[2] == 0x2B) && b[3] == 0) ||
           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 0x2A || b[3] == 0x2B));
}

// The four bytes between the two marks are the RIFF size, which is not compared here.
bool is_webp(std::string_view b) {
    return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP";
}

// Opens the bytes, picks a layout, fills the image with one of three readers and turns it upright
// last. `file` is declared before `tiff` so that the handle is closed while its MemoryFile still
// exists.
QImage decode_tiff(std::string_view bytes, SizeCheck check_size) {
    MemoryFile file{bytes.data(), toff_t(bytes.size()), 0};
    const auto tiff = open_tiff(file);
    TIFF* t = tiff.get();
    std::uint32_t w = 0, h = 0;
    std::uint16_t photometric = 0;
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h) ||
        !TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) || w == 0 || h == 0) {
        damaged("TIFF");
    }
    // Must stay ahead of the QImage allocation, so that a huge declared size is judged from the
    // header before pixel memory is taken.
    check_size(w, h);
    // QImage takes its sides as int; a larger value would turn negative in the casts below.
    if (w > std::uint32_t(INT32_MAX) || h > std::uint32_t(INT32_MAX)) damaged("TIFF");
    const TiffLayout L = tiff_layout(t);
    QImage image(int(w), int(h), L.format);
    if (image.isNull()) out_of_memory("TIFF");
    set_tiff_colour_table(t, image);
    // Asked first, because it overrides the reader that the layout would select; the image format
    // stays the one tiff_layout chose.
    if (tiff_jpeg_needs_own_reader(t)) read_tiff_jpeg(t, bytes, image, check_size);
    else if (L.scanlines) read_tiff_rows(t, image);
    else read_tiff_rgba(t, image);
    set_tiff_metadata(t, image);
    return upright(std::move(image), tag_or<std::uint16_t>(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT));
}

// Decodes a still picture straight into the QImage, or the first composed frame of an animation
// through libwebp's animation decoder. The demuxer refers to `bytes` without copying them, so they
// must stay valid throughout; it supplies the canvas size and, at the end, the ICC profile.
QImage decode_webp(std::string_view bytes, SizeCheck check_size) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) damaged("WebP");
    const WebPData whole{data, bytes.size()};
    const std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemux(&whole));
    if (!demux) damaged("WebP");
    const int w = int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
    const int h = int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
    if (w <= 0 || h <= 0) damaged("WebP");
    check_size(w, h);

    QImage image;
    if (features.has_animation) {
        // The first frame as it is shown: composed on a transparent canvas.
        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options)) damaged("WebP");
        options.color_mode = kQRgbMode;
        options.use_threads = 0;
        const std::unique_ptr<WebPAnimDecoder, AnimDecoderDelete> anim(WebPAnimDecoderNew(&whole, &options));
        if (!anim) damaged("WebP");
        std::uint8_t* canvas = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp) || !canvas) damaged("WebP");
        image = QImage(w, h, QImage::Format_ARGB32);
        if (image.isNull()) out_of_memory("WebP");
        // The canvas belongs to the animation decoder and goes away with it, hence the copy. Its
        // rows are packed at four bytes a pixel: with a width of 100, row 3 starts at byte 1200.
        for (int y = 0; y < h; ++y) std::memcpy(image.scanLine(y), canvas + size_t(y) * size_t(w) * 4, size_t(w) * 4);
    } else {
        // The image is allocated by the canvas size but filled by the bitstream, so the two must
        // agree.
        if (features.width != w || features.height != h) damaged("WebP");
        image = QImage(w, h, features.has_alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        if (image.isNull()) out_of_memory("WebP");
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) damaged("WebP");
        config.output.colorspace = kQRgbMode;
        // libwebp writes into the image's own memory and does not own it, so WebPFreeDecBuffer
        // leaves the pixels alone. Stride and size tell it the bounds it has to keep to.
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = image.bits();
        config.output.u.RGBA.stride = int(image.bytesPerLine());
        config.output.u.RGBA.size = size_t(image.sizeInBytes());
        if (WebPDecode(data, bytes.size(), &config) != VP8_STATUS_OK) damaged("WebP");
        WebPFreeDecBuffer(&config.output);
    }
    WebPChunkIterator icc;
    // Chunk numbers start at 1, so this asks for the first profile. The iterator is released only
    // when the call succeeded, after QByteArray has copied the bytes.
    if (WebPDemuxGetChunk(demux.get(), "ICCP", 1, &icc)) {
        const QColorSpace cs = QColorSpace::fromIccProfile(
            QByteArray(reinterpret_cast<const char*>(icc.chunk.bytes), int(icc.chunk.size)));
        if (cs.isValid()) image.setColorSpace(cs);
        WebPDemuxReleaseChunkIterator(&icc);
    }
    return image;
}

// Reads size and pixel format without decoding any pixels. It uses the same tiff_layout as
// decode_tiff, so the format is the one decoding fills. Unreadable data or sides that are zero or
// too large for an int give a default HeaderInfo instead of an exception.
HeaderInfo tiff_header(std::string_view bytes) {
    HeaderInfo info;
    try {
        MemoryFile file{bytes.data(), toff_t(bytes.size()), 0};
        const auto tiff = open_tiff(file);
        TIFF* t = tiff.get();
        std::uint32_t w = 0, h = 0;
        if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h) || w == 0 ||
            h == 0 || w > std::uint32_t(INT32_MAX) || h > std::uint32_t(INT32_MAX)) {
            return info;
        }
        info.size = QSize(int(w), int(h));
        info.format = tiff_layout(t).format;
    } catch (const OperationError&) {
        return {};
    }
    return info;
}

// Counterpart of tiff_header for WebP; the choice of format mirrors decode_webp, with ARGB32 for
// every animation. Failures give a default HeaderInfo.
HeaderInfo webp_header(std::string_view bytes) {
    HeaderInfo info;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) return info;
    if (features.has_animation) {
        // The first frame is shown on a canvas of the animation's size.
        const WebPData whole{data, bytes.size()};
        const std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemux(&whole));
        if (!demux) return info;
        info.size = QSize(int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH)),
                          int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT)));
        info.format = QImage::Format_ARGB32;
    } else {
        info.size = QSize(features.width, features.height);
        info.format = features.has_alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    }
    if (info.size.width() <= 0 || info.size.height() <= 0) return {};
    return info;
}

// Walks the container's headers without decoding and answers for "png" and "jpeg" only; any other
// format name gives false. Data that ends early also gives false.
bool has_embedded_profile(std::string_view b, std::string_view format) {
    // char may be signed; without the cast, bytes from 0x80 up would become negative and spoil the
    // comparisons and the lengths built by shifting.
    const auto at = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
    if (format == "png") {
        // Chunks up to the first IDAT; iCCP must come before it.
        for (size_t i = 8; i + 8 <= b.size();) {
            const size_t len = size_t(at(i)) << 24 | size_t(at(i + 1)) << 16 | size_t(at(i + 2)) << 8 | at(i + 3);
            const std::string_view type = b.substr(i + 4, 4);
            if (type == "iCCP") return true;
            // The length test stops a damaged chunk from pushing `i` far beyond the data, where
            // the addition could overflow on a 32-bit size_t.
            if (type == "IDAT" || len > b.size()) return false;
            // A chunk is 4 bytes of length, 4 of type, the data and 4 of checksum. The first one
            // starts after the 8-byte signature, so an IHDR of 13 bytes leads to 8 + 12 + 13 = 33.
            i += 12 + len;
        }
        return false;
    }
    if (format == "jpeg") {
        // Marker segments up to the first scan.
        for (size_t i = 2; i + 4 <= b.size();) {
            if (at(i) != 0xFF) return false;
            const unsigned m = at(i + 1);
            // A marker may be preceded by extra 0xFF fill bytes, so one byte is skipped and the
            // test repeated.
            if (m == 0xFF) { ++i; continue; }
            if (m == 0xDA || m == 0xD9) return false;
            const size_t len = size_t(at(i + 2)) << 8 | at(i + 3);
            // The explicit length of 12 keeps the closing zero byte in the comparison. A segment
            // cut off by the end of the data yields a shorter substr and simply does not match.
            if (m == 0xE2 && b.substr(i + 4, 12) == std::string_view("ICC_PROFILE\0", 12)) return true;
            // The stored length counts its own two bytes but not the marker: a segment of length
            // 16 moves `i` by 18.
            i += 2 + len;
        }
    }
    return false;
}

// Converts the colours to sRGB according to the picture's own profile. A picture without a valid
// profile, or already in sRGB, comes back unchanged. The pixel format may change in the default
// case, so callers must look at the format of the result.
QImage to_srgb(QImage image) {
    const QColorSpace cs = image.colorSpace();
    const QColorSpace srgb(QColorSpace::SRgb);
    if (!cs.isValid() || cs == srgb) return image;
    switch (image.format()) {
        case QImage::Format_Grayscale8:
        case QImage::Format_Grayscale16:
            // Grey pictures keep both their values and their profile, so the result is not tagged
            // as sRGB.
            return image;
        case QImage::Format_Mono:
        case QImage::Format_MonoLSB:
        case QImage::Format_Indexed8: {
            const QColorTransform t = cs.transformationToColorSpace(srgb);
            QVector<QRgb> table = image.colorTable();
            // Only the table entries are converted; the indices in the pixels stay as they are.
            // The new colour space is then set by hand, since nothing else records that the
            // colours have changed.
            for (QRgb& c : table) c = t.map(c);
            image.setColorTable(table);
            image.setColorSpace(srgb);
            return image;
        }
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
        case QImage::Format_RGBX64:
        case QImage::Format_RGBA64:
        case QImage::Format_RGBA64_Premultiplied:
            image.convertToColorSpace(srgb);
            return image;
        default: {
            // Remaining formats, such as RGB888, go through a 32-bit copy first, with alpha kept
            // only where the format has it. Samples deeper than 8 bits are reduced by this.
            QImage wide = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
            wide.convertToColorSpace(srgb);
            return wide;
        }
    }
}

}  // namespace excel_handler::picture
