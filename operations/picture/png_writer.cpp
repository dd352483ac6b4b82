// The PNG writer (see png_writer.h): the picture's rows in a PNG layout, each filtered with the
// filter that suits it best (adaptive, SSE2 where there is SSE2), compressed by libdeflate or, for
// photographs, coded as literals alone; the chunks with their CRCs.
#include "operations/picture/png_writer.h"

#include <libdeflate.h>

#include <QtEndian>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define TABROVA_SSE2 1
#else
#define TABROVA_SSE2 0
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "operations/common/common.h"
#include "xlsx/cores.h"
#include "xlsx/large_blocks.h"

namespace excel_handler::picture {

namespace {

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
            // 0xffRRGGBB byte-swapped and shifted down is R, G, B, 0 in memory (little-endian, as
            // every platform we build for): four bytes a pixel written, the fourth overwritten by
            // the next pixel's; the last pixel byte by byte, so that nothing is written past it.
            const auto* p = reinterpret_cast<const QRgb*>(src);
            int x = 0;
            if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
                for (; x + 1 < w; ++x) {
                    const std::uint32_t v = qbswap(std::uint32_t(p[x])) >> 8;
                    std::memcpy(out + 3 * x, &v, 4);
                }
            }
            for (; x < w; ++x) {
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

// Sixteen bytes of all five filters, each neighbour loaded once.
inline void filter16_all(const std::uint8_t* cur, const std::uint8_t* prev, size_t i, int bpp, __m128i f[5]) {
    const std::ptrdiff_t left = static_cast<std::ptrdiff_t>(i) - bpp;
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + left));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + left));
    f[0] = x;
    f[1] = _mm_sub_epi8(x, a);
    f[2] = _mm_sub_epi8(x, b);
    const __m128i up = _mm_avg_epu8(a, b);
    const __m128i low = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
    f[3] = _mm_sub_epi8(x, _mm_sub_epi8(up, low));
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = paeth16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(c, z));
    const __m128i hi = paeth16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(c, z));
    f[4] = _mm_sub_epi8(x, _mm_packus_epi16(lo, hi));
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
// first row is all zero. `kept` is room for 2 n bytes.
void filter_row_adaptive(const std::uint8_t* cur, const std::uint8_t* prev, size_t n, int bpp,
                         std::uint8_t* dst, std::uint8_t* kept) {
    unsigned long sums[5] = {0, 0, 0, 0, 0};
    size_t i = 0;
#if TABROVA_SSE2
    // Five accumulators by name, so that they stay in registers. The Average and Paeth bytes, the
    // dearest to make, are kept in `kept` (2 n bytes) for the row's output.
    __m128i acc0 = _mm_setzero_si128(), acc1 = acc0, acc2 = acc0, acc3 = acc0, acc4 = acc0;
    for (; i + 16 <= n; i += 16) {
        __m128i f[5];
        filter16_all(cur, prev, i, bpp, f);
        acc0 = add_magnitudes(acc0, f[0]);
        acc1 = add_magnitudes(acc1, f[1]);
        acc2 = add_magnitudes(acc2, f[2]);
        acc3 = add_magnitudes(acc3, f[3]);
        acc4 = add_magnitudes(acc4, f[4]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(kept + i), f[3]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(kept + n + i), f[4]);
    }
    sums[0] = horizontal(acc0);
    sums[1] = horizontal(acc1);
    sums[2] = horizontal(acc2);
    sums[3] = horizontal(acc3);
    sums[4] = horizontal(acc4);
    const size_t vector_part = i;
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
    if (best >= 3) {
        std::memcpy(out, kept + (best == 3 ? 0 : n), vector_part);
        i = vector_part;
    }
    for (; i + 16 <= n; i += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), filter16(best, cur, prev, i, bpp));
    }
#else
    (void)kept;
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
            // The PNG file made from it will be large too: both are given back when let go.
            if (n >= xlsx::LARGE_BLOCK_BYTES) xlsx::map_large_blocks();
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
    const std::size_t keep_ = std::clamp(xlsx::usable_cores(), 1u, 16u);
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
    PngWorkspace& operator*() const { return *w_; }

private:
    std::unique_ptr<PngWorkspace> w_;
};

// ---- Literal-only DEFLATE ---------------------------------------------------------------------
//
// The filtered rows of a photograph hold almost no repeated strings: the noise of the sensor (or of
// the JPEG the photo came from) breaks them up, and an LZ77 search costs most of the encoding time
// while finding little. For such content the bytes are coded as literals alone, each block with a
// Huffman code made for it (RFC 1951, dynamic blocks; the "Huffman only" strategy of zlib).

// A bit writer over a buffer with at least 8 bytes of room past the last byte it writes.
class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : out_(out) {}
    // Adds the `n` low bits of `bits`, least significant first; flush() before more than 56 bits
    // are pending.
    void put(std::uint64_t bits, unsigned n) {
        buf_ |= bits << count_;
        count_ += n;
    }
    // Writes the whole bytes pending; fewer than 8 bits stay.
    void flush() {
        const std::uint64_t v = qToLittleEndian(buf_);
        std::memcpy(out_, &v, 8);
        out_ += count_ >> 3;
        buf_ >>= count_ & 56;  // fewer than 64 bits are ever pending
        count_ &= 7;
    }
    // Pads to a byte boundary and writes everything.
    void align() {
        flush();
        if (count_ > 0) {
            *out_++ = std::uint8_t(buf_);
            buf_ = 0;
            count_ = 0;
        }
    }
    std::uint8_t* pos() const { return out_; }
    void skip_to(std::uint8_t* p) { out_ = p; }

private:
    std::uint8_t* out_;
    std::uint64_t buf_ = 0;
    unsigned count_ = 0;
};

// Huffman code lengths of at most `limit` bits for `n` symbols of the given frequencies (0 for a
// symbol not used). At least two symbols get a length, as old readers expect of every tree.
void huffman_lengths(const std::uint32_t* freq, int n, int limit, std::uint8_t* len) {
    struct Item {
        std::uint32_t f;
        int sym;
    };
    std::vector<Item> items;
    items.reserve(size_t(n));
    for (int s = 0; s < n; ++s) {
        len[s] = 0;
        if (freq[s]) items.push_back({freq[s], s});
    }
    for (int s = 0; items.size() < 2 && s < n; ++s) {
        if (!freq[s]) items.push_back({1, s});
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.f != b.f ? a.f < b.f : a.sym < b.sym;
    });
    // Depths of an optimal tree, by the two-queue method over the sorted leaves.
    const int m = int(items.size());
    std::vector<std::uint64_t> weight(size_t(2 * m));
    std::vector<int> parent(size_t(2 * m), -1);
    for (int i = 0; i < m; ++i) weight[size_t(i)] = items[size_t(i)].f;
    int leaf = 0, node = m, next = m;
    const auto take = [&]() {
        if (leaf < m && (node >= next || weight[size_t(leaf)] <= weight[size_t(node)])) return leaf++;
        return node++;
    };
    for (; next < 2 * m - 1; ++next) {
        const int a = take();
        const int b = take();
        weight[size_t(next)] = weight[size_t(a)] + weight[size_t(b)];
        parent[size_t(a)] = parent[size_t(b)] = next;
    }
    std::vector<int> depth(size_t(2 * m - 1), 0);
    for (int i = 2 * m - 3; i >= 0; --i) depth[size_t(i)] = depth[size_t(parent[size_t(i)])] + 1;
    // Codes per length, the longest cut to the limit and the tree mended (the way of miniz).
    std::vector<int> count(size_t(std::max(limit, 64)) + 1, 0);
    for (int i = 0; i < m; ++i) ++count[size_t(std::min(depth[size_t(i)], 64))];
    for (int d = limit + 1; d <= 64; ++d) count[size_t(limit)] += count[size_t(d)];
    std::uint64_t total = 0;
    for (int d = limit; d > 0; --d) total += std::uint64_t(count[size_t(d)]) << (limit - d);
    while (total != (std::uint64_t(1) << limit)) {
        --count[size_t(limit)];
        for (int d = limit - 1; d > 0; --d) {
            if (count[size_t(d)]) {
                --count[size_t(d)];
                count[size_t(d + 1)] += 2;
                break;
            }
        }
        --total;
    }
    // The rarest symbols take the longest codes.
    int i = 0;
    for (int d = limit; d > 0; --d) {
        for (int k = 0; k < count[size_t(d)]; ++k) len[items[size_t(i++)].sym] = std::uint8_t(d);
    }
}

// Canonical codes for the lengths, bit-reversed for writing least significant bit first.
void canonical_codes(const std::uint8_t* len, int n, std::uint16_t* code) {
    int count[16] = {};
    for (int s = 0; s < n; ++s) ++count[len[s]];
    count[0] = 0;
    int next[16] = {};
    int c = 0;
    for (int b = 1; b < 16; ++b) {
        c = (c + count[b - 1]) << 1;
        next[b] = c;
    }
    for (int s = 0; s < n; ++s) {
        if (!len[s]) { code[s] = 0; continue; }
        unsigned v = unsigned(next[len[s]]++), r = 0;
        for (int b = 0; b < len[s]; ++b) r |= ((v >> b) & 1u) << (len[s] - 1 - b);
        code[s] = std::uint16_t(r);
    }
}

constexpr int kEndOfBlock = 256;
constexpr int kLitCodes = 257;  // the bytes and the end of block; no lengths are used
constexpr int kDistCodes = 2;   // unused, two of one bit each (see huffman_lengths)

// The frequencies of the byte values of `in`, and 1 for the end of block.
void literal_frequencies(const std::uint8_t* in, size_t n, std::uint32_t* freq) {
    // Four tables, so that runs of one byte do not wait on their own count.
    std::uint32_t f[4][256] = {};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++f[0][in[i]];
        ++f[1][in[i + 1]];
        ++f[2][in[i + 2]];
        ++f[3][in[i + 3]];
    }
    for (; i < n; ++i) ++f[0][in[i]];
    for (int s = 0; s < 256; ++s) freq[s] = f[0][s] + f[1][s] + f[2][s] + f[3][s];
    freq[kEndOfBlock] = 1;
}

// The bits of the literals of a block whose frequencies and code lengths these are.
std::uint64_t literal_bits(const std::uint32_t* freq, const std::uint8_t* len) {
    std::uint64_t bits = 0;
    for (int s = 0; s < kLitCodes; ++s) bits += std::uint64_t(freq[s]) * len[s];
    return bits;
}

// One block of literals (final when `last`), with its own code.
void literal_block(BitWriter& bw, const std::uint8_t* in, size_t n, bool last) {
    std::uint32_t freq[kLitCodes];
    literal_frequencies(in, n, freq);
    std::uint8_t lit_len[kLitCodes];
    huffman_lengths(freq, kLitCodes, 15, lit_len);
    const std::uint64_t bits = literal_bits(freq, lit_len);
    if (bits > 9 * std::uint64_t(n)) {
        // Stored: the bytes as they are.
        bw.put(last ? 1 : 0, 1);
        bw.put(0, 2);
        bw.align();
        std::uint8_t* p = bw.pos();
        p[0] = std::uint8_t(n);
        p[1] = std::uint8_t(n >> 8);
        p[2] = std::uint8_t(~n);
        p[3] = std::uint8_t(~n >> 8);
        std::memcpy(p + 4, in, n);
        bw.skip_to(p + 4 + n);
        return;
    }
    std::uint16_t lit_code[kLitCodes];
    canonical_codes(lit_len, kLitCodes, lit_code);
    std::uint8_t lens[kLitCodes + kDistCodes];
    std::memcpy(lens, lit_len, kLitCodes);
    lens[kLitCodes] = lens[kLitCodes + 1] = 1;

    // The code lengths, run-length coded (16: repeat the last 3..6 times, 17/18: zeros).
    struct Rle {
        std::uint8_t sym, extra;
    };
    Rle rle[kLitCodes + kDistCodes];
    int nrle = 0;
    const int total = kLitCodes + kDistCodes;
    for (int i = 0; i < total;) {
        const std::uint8_t v = lens[i];
        int run = 1;
        while (i + run < total && lens[i + run] == v) ++run;
        i += run;
        if (v == 0) {
            while (run >= 11) { const int r = std::min(run, 138); rle[nrle++] = {18, std::uint8_t(r - 11)}; run -= r; }
            if (run >= 3) { rle[nrle++] = {17, std::uint8_t(run - 3)}; run = 0; }
            while (run-- > 0) rle[nrle++] = {0, 0};
        } else {
            rle[nrle++] = {v, 0};
            --run;
            while (run >= 3) { const int r = std::min(run, 6); rle[nrle++] = {16, std::uint8_t(r - 3)}; run -= r; }
            while (run-- > 0) rle[nrle++] = {v, 0};
        }
    }
    std::uint32_t cl_freq[19] = {};
    for (int k = 0; k < nrle; ++k) ++cl_freq[rle[k].sym];
    std::uint8_t cl_len[19];
    huffman_lengths(cl_freq, 19, 7, cl_len);
    std::uint16_t cl_code[19];
    canonical_codes(cl_len, 19, cl_code);
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int hclen = 19;
    while (hclen > 4 && cl_len[kOrder[hclen - 1]] == 0) --hclen;

    bw.put(last ? 1 : 0, 1);
    bw.put(2, 2);  // dynamic Huffman codes
    bw.put(kLitCodes - 257, 5);
    bw.put(kDistCodes - 1, 5);
    bw.put(unsigned(hclen - 4), 4);
    bw.flush();
    for (int k = 0; k < hclen; ++k) {
        bw.put(cl_len[kOrder[k]], 3);
        if (k % 8 == 7) bw.flush();
    }
    bw.flush();
    for (int k = 0; k < nrle; ++k) {
        const Rle r = rle[k];
        bw.put(cl_code[r.sym], cl_len[r.sym]);
        if (r.sym == 16) bw.put(r.extra, 2);
        else if (r.sym == 17) bw.put(r.extra, 3);
        else if (r.sym == 18) bw.put(r.extra, 7);
        bw.flush();
    }

    // The bytes: codes and lengths in one table, three symbols (at most 45 bits) per write.
    std::uint32_t table[256];
    for (int s = 0; s < 256; ++s) table[s] = std::uint32_t(lit_code[s]) | std::uint32_t(lit_len[s]) << 16;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]];
        bw.put(a & 0xFFFF, a >> 16);
        bw.put(b & 0xFFFF, b >> 16);
        bw.put(c & 0xFFFF, c >> 16);
        bw.flush();
    }
    for (; i < n; ++i) {
        const std::uint32_t a = table[in[i]];
        bw.put(a & 0xFFFF, a >> 16);
        bw.flush();
    }
    bw.put(lit_code[kEndOfBlock], lit_len[kEndOfBlock]);
    bw.flush();
}

constexpr size_t kLiteralBlock = 65535;  // a stored block holds as much, should a block not shrink

// Bytes the literal blocks of `n` input bytes may take (a byte costs at most 9 bits, see below).
size_t literal_bound(size_t n) {
    return 2 + n + n / 8 + (n / kLiteralBlock + 1) * 600 + 4 + 8;
}

// `in` as a zlib stream of literal blocks; a block whose literals would cost more than 9 bits a
// byte on average (never seen: only for bytes spread evenly over all values) is stored instead.
// Returns the bytes written into `out`, which holds literal_bound(n).
size_t zlib_literals(const std::uint8_t* in, size_t n, std::uint8_t* out) {
    out[0] = 0x78;
    out[1] = 0x01;
    BitWriter bw(out + 2);
    size_t off = 0;
    do {
        const size_t len = std::min(kLiteralBlock, n - off);
        const bool last = off + len == n;
        literal_block(bw, in + off, len, last);
        off += len;
    } while (off < n);
    bw.align();
    std::uint8_t* p = bw.pos();
    const std::uint32_t adler = libdeflate_adler32(1, in, n);
    p[0] = std::uint8_t(adler >> 24);
    p[1] = std::uint8_t(adler >> 16);
    p[2] = std::uint8_t(adler >> 8);
    p[3] = std::uint8_t(adler);
    return size_t(p + 4 - out);
}

// True when the filtered rows look like a photograph's: on a sample from their middle, the fast
// DEFLATE level saves less than 15 % against literals alone (on photographs it saves 2 to 10 %, on
// drawings and screenshots from a fifth to most of the bytes). `scratch` holds
// libdeflate_zlib_compress_bound of the sample.
constexpr size_t kPhotoProbe = 16 << 10;

bool looks_like_photo(libdeflate_compressor* fast, const std::uint8_t* filtered, size_t n,
                      std::uint8_t* scratch, size_t scratch_size) {
    const size_t len = std::min(n, kPhotoProbe);
    const std::uint8_t* sample = filtered + (n - len) / 2;
    std::uint32_t freq[kLitCodes];
    literal_frequencies(sample, len, freq);
    std::uint8_t lengths[kLitCodes];
    huffman_lengths(freq, kLitCodes, 15, lengths);
    const std::uint64_t literals = literal_bits(freq, lengths) / 8 + 100;  // with about a header
    const size_t searched = libdeflate_zlib_compress(fast, sample, len, scratch, scratch_size);
    return searched != 0 && std::uint64_t(searched) * 20 >= literals * 17;
}

// The rows of one picture filtered into the workspace's buffer (or into the picture's own memory),
// one at a time, each against the row before it.
class RowFilter {
public:
    RowFilter(size_t row_bytes, int bpp) : row_(row_bytes), bpp_(bpp), cur_(size_t(bpp) + row_bytes, 0),
                                          prev_(size_t(bpp) + row_bytes, 0), kept_(2 * row_bytes) {}
    // Where the samples of the next row go, `bpp` zero bytes after the start of its buffer.
    std::uint8_t* row() { return cur_.data() + bpp_; }
    // Filters the row in row() into `dst` (its filter type byte, then the filtered bytes).
    void filter_into(std::uint8_t* dst) {
        filter_row_adaptive(cur_.data() + bpp_, prev_.data() + bpp_, row_, bpp_, dst, kept_.data());
        std::swap(cur_, prev_);
    }

private:
    size_t row_;
    int bpp_;
    std::vector<std::uint8_t> cur_, prev_;
    std::vector<std::uint8_t> kept_;  // the row's Average and Paeth bytes (filter_row_adaptive)
};

// A zlib stream in the workspace's `z`.
struct Compressed {
    const std::uint8_t* data;
    size_t size;
};

// Compresses the filtered rows (see encode_png_at for the levels) into the workspace's `z`.
Compressed compress_filtered(PngWorkspace& work, const std::uint8_t* filtered, size_t filtered_size, int deflate_level,
                         int redo_level, bool literals_allowed) {
    libdeflate_compressor* comp = work.compressor(deflate_level);
    if (!comp) throw OperationError("cannot encode the picture as PNG: no compressor for level " +
                                    std::to_string(deflate_level));
    const size_t bound = libdeflate_zlib_compress_bound(comp, filtered_size);
    bool literals = literals_allowed;
    if (literals) {
        libdeflate_compressor* fast = work.compressor(PNG_DEFLATE_LEVEL);
        if (!fast) throw OperationError("cannot encode the picture as PNG: no compressor for level " +
                                        std::to_string(PNG_DEFLATE_LEVEL));
        const size_t probe_bound = libdeflate_zlib_compress_bound(fast, std::min(filtered_size, kPhotoProbe));
        std::uint8_t* z = work.z.get(std::max(probe_bound, literal_bound(filtered_size)));
        literals = looks_like_photo(fast, filtered, filtered_size, z, probe_bound);
        if (literals) return {z, zlib_literals(filtered, filtered_size, z)};
    }
    std::uint8_t* z = work.z.get(bound);
    size_t zlen = libdeflate_zlib_compress(comp, filtered, filtered_size, z, bound);
    if (zlen == 0) throw OperationError("cannot encode the picture as PNG: compression failed");
    if (redo_level >= 0 && redo_level != deflate_level && zlen * 3 < filtered_size) {
        if (libdeflate_compressor* thorough = work.compressor(redo_level)) {
            const size_t again = libdeflate_zlib_compress(thorough, filtered, filtered_size, z, bound);
            if (again == 0) throw OperationError("cannot encode the picture as PNG: compression failed");
            zlen = again;
        }
    }
    return {z, zlen};
}

// The PNG file around a zlib stream of filtered rows: signature, IHDR, for a palette picture
// (`palette` not null) PLTE covering every index it uses and tRNS where an entry has alpha, the
// stream in IDAT chunks, IEND.
std::string png_file(int w, int h, const PngLayout& L, const QImage* palette, Compressed stream) {
    const std::uint8_t* const z = stream.data;
    const size_t zlen = stream.size;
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

    if (palette) {
        // The palette covers every index the picture uses, so that the file is valid even when
        // the colour table is shorter than the largest index (missing entries become black).
        const QImage& img = *palette;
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

std::string encode_png_at(QImage image, int deflate_level, int redo_level, PhotoCoding photos);

}  // namespace

// A copy of a QImage shares the caller's pixels, which the writer then leaves as they are.
std::string encode_png(const QImage& image) {
    return encode_png_at(image, PNG_DEFLATE_LEVEL, PNG_COMPRESSIBLE_LEVEL, PhotoCoding::Search);
}

std::string encode_png(QImage&& image) {
    return encode_png_at(std::move(image), PNG_DEFLATE_LEVEL, PNG_COMPRESSIBLE_LEVEL, PhotoCoding::Search);
}

std::string encode_png(const QImage& image, int deflate_level, PhotoCoding photos) {
    return encode_png_at(image, deflate_level, -1, photos);
}

std::string encode_png(QImage&& image, int deflate_level, PhotoCoding photos) {
    return encode_png_at(std::move(image), deflate_level, -1, photos);
}

namespace {
// Encodes with `deflate_level`; when the data shrank below a third of its size (drawings,
// screenshots, text: content where a thorough search pays and is still quick) and `redo_level` is
// not negative, compresses once more at `redo_level`. With PhotoCoding::Literals a photograph
// (looks_like_photo) is coded as literals instead. When `image` holds the only reference to its
// pixels (the caller handed them over), they are let go once compressed, and the filtered rows
// are written over them where each fits in the room of its source row.
std::string encode_png_at(QImage image, int deflate_level, int redo_level, PhotoCoding photos) {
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
    // yet read (row y itself is read into the filter's row first). A palette picture's indices are
    // read again after compression, so they stay.
    const BorrowedWorkspace work;
    const size_t filtered_size = (row + 1) * size_t(h);
    const bool in_place = kind != PngKind::Palette && img.isDetached() &&
                          row + 1 <= static_cast<size_t>(img.bytesPerLine());
    std::uint8_t* const filtered = in_place ? img.bits() : work->filtered.get(filtered_size);
    RowFilter rows(row, L.bytes_per_pixel);
    for (int y = 0; y < h; ++y) {
        fetch_row(img, kind, y, rows.row());
        std::uint8_t* dst = filtered + (row + 1) * size_t(y);
        if (kind == PngKind::Palette) {
            // Indices are no samples: filtering them only hurts.
            dst[0] = 0;
            std::memcpy(dst + 1, rows.row(), row);
        } else {
            rows.filter_into(dst);
        }
    }

    // Palette indices are no samples (and such pictures are drawings): never literals alone.
    const Compressed stream = compress_filtered(*work, filtered, filtered_size, deflate_level, redo_level,
                                                photos == PhotoCoding::Literals && kind != PngKind::Palette);
    work->filtered.trim();  // not needed beside the output of a large picture
    if (kind != PngKind::Palette) img = QImage();  // nor the pixels, when they were handed over
    return png_file(w, h, L, kind == PngKind::Palette ? &img : nullptr, stream);
}

}  // namespace

// ---- Rows handed over one at a time --------------------------------------------------------------

struct PngRowWriter::State {
    PngLayout layout;
    int width, height;
    size_t row_bytes;
    BorrowedWorkspace work;
    std::uint8_t* filtered;
    RowFilter rows;
    int done = 0;

    State(int w, int h, PngLayout L)
        : layout(L), width(w), height(h), row_bytes(size_t(w) * size_t(L.bytes_per_pixel)),
          filtered(work->filtered.get((row_bytes + 1) * size_t(h))), rows(row_bytes, L.bytes_per_pixel) {}
};

PngRowWriter::PngRowWriter(int width, int height, Samples samples) {
    if (width < 1 || height < 1) throw OperationError("cannot encode an empty picture as PNG");
    state_ = std::make_unique<State>(width, height, layout_of(samples == Samples::Grey8 ? PngKind::Grey8 : PngKind::Rgb8));
}

PngRowWriter::~PngRowWriter() = default;

std::uint8_t* PngRowWriter::row() { return state_->done < state_->height ? state_->rows.row() : nullptr; }

void PngRowWriter::commit_row() {
    State& s = *state_;
    if (s.done >= s.height) throw std::logic_error("PngRowWriter: more rows than the picture has");
    s.rows.filter_into(s.filtered + (s.row_bytes + 1) * size_t(s.done));
    ++s.done;
}

int PngRowWriter::rows_done() const { return state_->done; }

std::string PngRowWriter::finish(int deflate_level, int redo_level) {
    State& s = *state_;
    if (s.done != s.height) throw std::logic_error("PngRowWriter: picture not complete");
    const Compressed stream = compress_filtered(*s.work, s.filtered, (s.row_bytes + 1) * size_t(s.height),
                                                deflate_level, redo_level, false);
    s.work->filtered.trim();
    s.filtered = nullptr;
    return png_file(s.width, s.height, s.layout, nullptr, stream);
}

std::string PngRowWriter::finish() { return finish(PNG_DEFLATE_LEVEL, PNG_COMPRESSIBLE_LEVEL); }

std::string PngRowWriter::finish(int deflate_level) { return finish(deflate_level, -1); }

}  // namespace excel_handler::picture
