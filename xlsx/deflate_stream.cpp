// Raw deflate streams (see deflate_stream.h): deflated in spans on every core, the blocks of a
// stored stream walked and taken over, inflated again.
#include "xlsx/deflate_stream.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <new>
#include <thread>

#include "xlsx/cores.h"
#include "xlsx/error.h"

namespace xlsx::detail {

namespace {

std::uint32_t crc_of(const std::vector<std::string_view>& pieces, std::uint64_t& size) {
    std::uint32_t crc = 0;
    size = 0;
    for (const auto& p : pieces) {
        crc = libdeflate_crc32(crc, p.data(), p.size());
        size += p.size();
    }
    return crc;
}

// Deflates a range of the concatenated pieces [begin, end) as raw deflate blocks. `dict` is the
// 32 KiB before `begin` (empty at the start); the output ends with a sync flush (byte aligned,
// not final) unless `last`.
struct Span {
    const std::vector<std::string_view>* pieces;
    std::uint64_t begin, end;
};

// `prime_bits` (0..7) low bits of `prime_value` go first: what a copied stretch of another stream
// left over in its last byte.
void deflate_span(const Span& s, std::string_view dict, bool last, int level, Chunk& out, int prime_bits = 0,
                  int prime_value = 0) {
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw Error("cannot start compression");
    }
    struct End {
        z_stream* z;
        ~End() { deflateEnd(z); }
    } end{&zs};
    if (!dict.empty()) {
        deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dict.data()), static_cast<uInt>(dict.size()));
    }
    if (prime_bits > 0 && deflatePrime(&zs, prime_bits, prime_value) != Z_OK) throw Error("cannot start compression");
    // Room for the whole output (deflateBound) without touching it: pages the output never reaches
    // cost nothing.
    out.reserve(deflateBound(&zs, static_cast<uLong>(s.end - s.begin)) + 64);
    auto room = [&] {
        if (out.capacity - out.size < 64) out.reserve(out.capacity * 2);
        zs.next_out = reinterpret_cast<Bytef*>(out.data.get() + out.size);
        zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out.capacity - out.size, 1u << 30));
    };
    auto used = [&](uInt before) { out.size += before - zs.avail_out; };
    std::uint64_t pos = 0;
    for (const auto& p : *s.pieces) {
        const std::uint64_t pb = pos, pe = pos + p.size();
        pos = pe;
        if (pe <= s.begin || pb >= s.end) continue;
        const std::uint64_t from = std::max(pb, s.begin), to = std::min(pe, s.end);
        for (std::uint64_t at = from; at < to;) {
            const std::uint64_t n = std::min<std::uint64_t>(to - at, std::uint64_t(1) << 30);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p.data() + (at - pb)));
            zs.avail_in = static_cast<uInt>(n);
            at += n;
            while (zs.avail_in > 0) {
                room();
                const uInt before = zs.avail_out;
                deflate(&zs, Z_NO_FLUSH);
                used(before);
            }
        }
    }
    for (;;) {
        room();
        const uInt before = zs.avail_out;
        const int rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
        used(before);
        if (last ? rc == Z_STREAM_END : (rc == Z_OK && zs.avail_out > 0)) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) throw Error("compression failed");
    }
}

// The 32 KiB of content before offset `at`, copied out of the pieces.
std::string window_before(const std::vector<std::string_view>& pieces, std::uint64_t at) {
    const std::uint64_t from = at > 32768 ? at - 32768 : 0;
    std::string w;
    std::uint64_t pos = 0;
    for (const auto& p : pieces) {
        const std::uint64_t pb = pos, pe = pos + p.size();
        pos = pe;
        if (pe <= from || pb >= at) continue;
        const std::uint64_t a = std::max(pb, from), b = std::min(pe, at);
        w.append(p.data() + (a - pb), static_cast<std::size_t>(b - a));
    }
    return w;
}

// Bits [from, to) of `stored`, copied to the start of `out` (bit 0 of the stretch becomes the lowest
// bit of the first byte): the whole bytes, and the last partial byte too when `partial`.
void copy_bits(std::string_view stored, std::uint64_t from, std::uint64_t to, bool partial, Chunk& out) {
    const std::uint64_t bits = to - from;
    const std::size_t whole = static_cast<std::size_t>(bits / 8), n = whole + (partial && bits % 8 ? 1 : 0);
    out.reserve(n + 8);
    out.size = n;
    const auto* src = reinterpret_cast<const unsigned char*>(stored.data()) + from / 8;
    auto* dst = reinterpret_cast<unsigned char*>(out.data.get());
    const unsigned shift = static_cast<unsigned>(from % 8);
    // Source bytes that may be read: up to the one holding bit to - 1.
    const std::size_t avail = static_cast<std::size_t>((to + 7) / 8 - from / 8);
    if (shift == 0) {
        std::memcpy(dst, src, n);
    } else {
        std::size_t k = 0;
        if constexpr (std::endian::native == std::endian::little) {
            for (; k + 9 <= avail && k + 8 <= n; k += 8) {
                std::uint64_t w;
                std::memcpy(&w, src + k, 8);
                w = (w >> shift) | (std::uint64_t(src[k + 8]) << (64 - shift));
                std::memcpy(dst + k, &w, 8);
            }
        }
        for (; k < n; ++k) {
            const unsigned next = k + 1 < avail ? src[k + 1] : 0u;
            dst[k] = static_cast<unsigned char>((src[k] >> shift) | (next << (8 - shift)));
        }
    }
    if (n > whole) dst[whole] &= static_cast<unsigned char>((1u << (bits % 8)) - 1);
}

// The bit at `at` of `stored`.
int bit_at(std::string_view stored, std::uint64_t at) {
    return (static_cast<unsigned char>(stored[static_cast<std::size_t>(at / 8)]) >> (at % 8)) & 1;
}

// Whether the block whose header starts at bit `at` is a stored block (type 00).
bool stored_block(std::string_view stored, std::uint64_t at) {
    return bit_at(stored, at + 1) == 0 && bit_at(stored, at + 2) == 0;
}

// One step of a stream made of copied blocks and deflated stretches: a copy of bits [bit_begin,
// bit_end) of the stored stream (the last-block bit at `clear_bit` cleared), or the deflate of
// content [begin, end) primed with the bits the copy before it left over.
struct Step {
    bool copy = false;
    std::uint64_t begin = 0, end = 0;  // deflate
    int prime_bits = 0, prime_value = 0;
    std::uint64_t bit_begin = 0, bit_end = 0;  // copy
    std::uint64_t clear_bit = ~std::uint64_t(0);
    bool last = false;
};

// The steps of the new stream of `pieces` when the blocks of `old` are taken over where they can
// be; empty when no block can be.
std::vector<Step> take_over_steps(const std::vector<std::string_view>& pieces, std::uint64_t size,
                                  const StoredDeflate& old, std::uint64_t min_parallel, std::uint64_t chunk) {
    constexpr std::uint64_t WINDOW = 32768;
    const std::vector<DeflateBlock>& blocks = *old.blocks;
    const std::size_t n = blocks.size() - 1;  // blocks; blocks[n] is the end of the final block
    const char* base = old.content.data();
    const std::uint64_t old_size = old.content.size();
    struct Run {
        std::uint64_t begin, end;  // in the new content
        std::size_t first, stop;   // blocks [first, stop)
    };
    std::vector<Run> runs;
    std::uint64_t at = 0;
    for (const std::string_view& p : pieces) {
        const bool inside = !p.empty() && std::less_equal<const char*>()(base, p.data()) &&
                            std::less_equal<const char*>()(p.data() + p.size(), base + old_size);
        if (inside) {
            const std::uint64_t a = static_cast<std::uint64_t>(p.data() - base), b = a + p.size();
            // A block's back references reach 32 KiB back: that much before it must be the same.
            const std::uint64_t from = (a == 0 && at == 0) ? 0 : a + WINDOW;
            const auto first = std::lower_bound(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(n), from,
                                                [](const DeflateBlock& x, std::uint64_t v) { return x.content < v; });
            const auto after = std::upper_bound(blocks.begin(), blocks.end(), b,
                                                [](std::uint64_t v, const DeflateBlock& x) { return v < x.content; });
            std::size_t i = static_cast<std::size_t>(first - blocks.begin());
            std::size_t j = static_cast<std::size_t>(after - blocks.begin());
            if (j > 0) --j;  // the last boundary at or before b
            // The stream must end with a final block: a run that ends the content without the
            // stored final block leaves its last blocks to be deflated (empty blocks too).
            while (j > i && j != n && at + (blocks[j].content - a) == size) --j;
            // A copy starts on a byte of the new stream; a stored block, padded to a byte boundary
            // where it stands, reads right only where the copy keeps its place within the byte, so
            // a copy that moves the bits goes around stored blocks (they are deflated anew).
            for (std::size_t k = i; j > i && k < j; ++k) {
                if (blocks[i].bit % 8 == 0 || !stored_block(old.stored, blocks[k].bit)) continue;
                if (k > i) runs.push_back(Run{at + (blocks[i].content - a), at + (blocks[k].content - a), i, k});
                i = k + 1;
            }
            if (j > i) runs.push_back(Run{at + (blocks[i].content - a), at + (blocks[j].content - a), i, j});
        }
        at += p.size();
    }
    if (runs.empty()) return {};
    std::vector<Step> steps;
    int prime_bits = 0, prime_value = 0;
    auto deflate_stretch = [&](std::uint64_t b, std::uint64_t e, bool last) {
        // Large stretches in spans, as a whole part is deflated.
        const std::uint64_t span = e - b >= min_parallel ? chunk : e - b;
        for (std::uint64_t s = b;;) {
            Step st;
            st.begin = s;
            st.end = span == 0 ? e : std::min(e, s + span);
            st.prime_bits = prime_bits;
            st.prime_value = prime_value;
            prime_bits = prime_value = 0;
            st.last = last && st.end == e;
            steps.push_back(st);
            s = st.end;
            if (s >= e) break;
        }
    };
    std::uint64_t cur = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const Run& run = runs[r];
        // Between two copies there is a deflate, if only of nothing: it takes the bits the first
        // left over and ends on a byte.
        if (run.begin > cur || (!steps.empty() && steps.back().copy)) deflate_stretch(cur, run.begin, false);
        Step st;
        st.copy = true;
        st.begin = run.begin;  // the content it gives
        st.end = run.end;
        st.bit_begin = blocks[run.first].bit;
        st.bit_end = blocks[run.stop].bit;
        st.last = run.end == size;
        if (run.stop == n && !st.last) st.clear_bit = blocks[n - 1].bit - st.bit_begin;
        if (!st.last) {
            // The bits of the last partial byte go first into the deflate that follows.
            const std::uint64_t whole_end = st.bit_begin + (st.bit_end - st.bit_begin) / 8 * 8;
            prime_bits = static_cast<int>(st.bit_end - whole_end);
            prime_value = 0;
            for (int k = 0; k < prime_bits; ++k) {
                const std::uint64_t bit = whole_end + static_cast<std::uint64_t>(k);
                if (bit - st.bit_begin == st.clear_bit) continue;
                prime_value |= bit_at(old.stored, bit) << k;
            }
        }
        steps.push_back(st);
        cur = run.end;
    }
    if (cur < size || !steps.back().last) deflate_stretch(cur, size, true);
    return steps;
}

}  // namespace

std::vector<DeflateBlock> deflate_blocks(std::string_view stored, std::uint64_t size, std::uint32_t crc,
                                         const std::atomic_bool* cancel) {
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) return {};
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&zs};
    constexpr std::size_t BUF = std::size_t(1) << 16;
    const std::unique_ptr<unsigned char[]> buf(new unsigned char[BUF]);
    std::vector<DeflateBlock> blocks{DeflateBlock{0, 0}};
    std::uint64_t fed = 0, out = 0;
    std::uint32_t c = 0;
    bool final_ended = false;
    for (;;) {
        if (zs.avail_in == 0 && fed < stored.size()) {
            const std::uint64_t k = std::min<std::uint64_t>(stored.size() - fed, std::uint64_t(1) << 30);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data() + fed));
            zs.avail_in = static_cast<uInt>(k);
            fed += k;
        }
        zs.next_out = buf.get();
        zs.avail_out = static_cast<uInt>(BUF);
        const int rc = inflate(&zs, Z_BLOCK);
        const std::size_t got = BUF - zs.avail_out;
        c = libdeflate_crc32(c, buf.get(), got);
        out += got;
        if (out > size) return {};
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK) return {};
        // After a block's end code: the bits of the input not used yet are counted in data_type.
        if (zs.data_type & 128) {
            const std::uint64_t bit = (fed - zs.avail_in) * 8 - static_cast<std::uint64_t>(zs.data_type & 63);
            if (bit != blocks.back().bit) blocks.push_back(DeflateBlock{bit, out});
            final_ended = (zs.data_type & 64) != 0;
            if (cancel && cancel->load(std::memory_order_relaxed)) return {};
        }
    }
    if (out != size || c != crc || !final_ended || blocks.size() < 2 || blocks.back().content != size) return {};
    return blocks;
}

void Chunk::reserve(std::size_t n) {
    if (n <= capacity) return;
    std::unique_ptr<char[]> p(new char[n]);  // not zero-filled; ordinary pages (see memory.h)
    if (size) std::memcpy(p.get(), data.get(), size);
    data = std::move(p);
    capacity = n;
}

namespace {

// Runs job(0) .. job(count - 1) on `workers` threads (this one among them), each job taken by the
// next free thread; the first failure of a job is thrown once all threads have ended.
void on_workers(std::size_t count, unsigned workers, const std::function<void(std::size_t)>& job) {
    std::vector<std::string> errors(std::max(1u, workers));
    std::atomic_size_t next{0};
    auto work = [&](unsigned w) {
        try {
            for (;;) {
                const std::size_t k = next.fetch_add(1);
                if (k >= count) return;
                job(k);
            }
        } catch (const std::exception& e) {
            errors[w] = e.what();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned w = 1; w < workers; ++w) threads.emplace_back(work, w);
    work(0);
    for (auto& t : threads) t.join();
    for (const auto& e : errors) {
        if (!e.empty()) throw Error(e);
    }
}

}  // namespace

std::vector<Chunk> deflate_chunks(const std::vector<std::string_view>& pieces, int level, std::uint32_t& crc,
                                  std::uint64_t& size, const StoredDeflate* taken_over,
                                  std::vector<DeflateBlock>* restarts) {
    crc = crc_of(pieces, size);
    const unsigned hw = usable_cores();
    const std::uint64_t min_parallel = std::uint64_t(4) << 20;
    if (taken_over && taken_over->blocks && taken_over->blocks->size() >= 2) {
        const unsigned workers = std::max(1u, std::min(hw, 8u));
        const std::uint64_t chunk = std::max<std::uint64_t>(std::uint64_t(1) << 20, size / (workers * 4) + 1);
        const std::vector<Step> steps = take_over_steps(pieces, size, *taken_over, min_parallel, chunk);
        if (!steps.empty()) {
            std::vector<Chunk> outs(steps.size());
            const unsigned use = hw < 2 ? 1u : static_cast<unsigned>(std::min<std::size_t>(workers, steps.size()));
            on_workers(steps.size(), use, [&](std::size_t k) {
                const Step& st = steps[k];
                if (st.copy) {
                    copy_bits(taken_over->stored, st.bit_begin, st.bit_end, st.last, outs[k]);
                    if (st.clear_bit / 8 < outs[k].size) {
                        outs[k].data[static_cast<std::size_t>(st.clear_bit / 8)] &=
                            static_cast<char>(~(1u << (st.clear_bit % 8)));
                    }
                } else {
                    const std::string dict = window_before(pieces, st.begin);
                    deflate_span(Span{&pieces, st.begin, st.end}, dict, st.last, level, outs[k], st.prime_bits,
                                 st.prime_value);
                }
            });
            if (restarts) {
                // A copy starts on a byte of the new stream, its blocks where they stood from there on.
                const std::vector<DeflateBlock>& blocks = *taken_over->blocks;
                std::uint64_t byte = 0;
                for (std::size_t k = 0; k < steps.size(); byte += outs[k].size, ++k) {
                    const Step& st = steps[k];
                    if (!st.copy) continue;
                    auto b = std::lower_bound(blocks.begin(), blocks.end(), st.bit_begin,
                                              [](const DeflateBlock& x, std::uint64_t v) { return x.bit < v; });
                    if (b == blocks.end() || b->bit != st.bit_begin) continue;
                    const std::uint64_t content0 = b->content;
                    for (; b != blocks.end() && b->bit < st.bit_end; ++b) {
                        restarts->push_back(DeflateBlock{byte * 8 + (b->bit - st.bit_begin), st.begin + (b->content - content0)});
                    }
                }
            }
            return outs;
        }
    }
    if (hw < 2 || size < min_parallel) {
        std::vector<Chunk> out(1);
        deflate_span(Span{&pieces, 0, size}, {}, true, level, out[0]);
        return out;
    }
    // Independent spans, each primed with the 32 KiB before it, joined with sync flushes: the
    // result is one valid deflate stream (as pigz makes it).
    const unsigned workers = std::min(hw, 8u);
    const std::uint64_t chunk = std::max<std::uint64_t>(std::uint64_t(1) << 20, size / (workers * 4) + 1);
    std::vector<Span> spans;
    for (std::uint64_t b = 0; b < size; b += chunk) spans.push_back(Span{&pieces, b, std::min(size, b + chunk)});
    std::vector<Chunk> outs(spans.size());
    on_workers(spans.size(), workers, [&](std::size_t k) {
        const std::string dict = window_before(pieces, spans[k].begin);
        deflate_span(spans[k], dict, k + 1 == spans.size(), level, outs[k]);
    });
    return outs;
}

std::string deflate_pieces(const std::vector<std::string_view>& pieces, int level, std::uint32_t& crc,
                           std::uint64_t& size) {
    std::string out;
    for (const auto& c : deflate_chunks(pieces, level, crc, size)) out.append(c.view());
    return out;
}

std::string inflate_raw(std::string_view data, std::uint64_t size, std::string_view what) {
    std::string out(static_cast<std::size_t>(size), '\0');
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) throw Error("cannot start decompression");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    const bool ok = rc == Z_STREAM_END && zs.avail_out == 0;
    inflateEnd(&zs);
    if (!ok) throw Error("damaged zip entry '" + std::string(what) + "': bad deflate data");
    return out;
}

// Whether the raw deflate stream in `chunks` inflates to `size` bytes with this CRC-32 (false too when
// there is no memory to inflate it into: the caller then takes the plain path).
bool inflates_to(const std::vector<Chunk>& chunks, std::uint64_t size, std::uint32_t crc) try {
    std::size_t stored = 0;
    for (const Chunk& c : chunks) stored += c.size;
    std::unique_ptr<char[]> in(new char[stored + 1]);
    std::size_t at = 0;
    for (const Chunk& c : chunks) {
        if (c.size) std::memcpy(in.get() + at, c.data.get(), c.size);
        at += c.size;
    }
    std::unique_ptr<char[]> out(new char[static_cast<std::size_t>(size) + 1]);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (!d) return false;
    std::size_t got = 0;
    const libdeflate_result res =
        libdeflate_deflate_decompress(d, in.get(), stored, out.get(), static_cast<std::size_t>(size) + 1, &got);
    libdeflate_free_decompressor(d);
    return res == LIBDEFLATE_SUCCESS && got == size && libdeflate_crc32(0, out.get(), got) == crc;
} catch (const std::bad_alloc&) {
    return false;
}

namespace {

// The content of consecutive pieces read on from an offset, compared with what an inflate gives.
class ContentCursor {
public:
    ContentCursor(const std::vector<std::string_view>& pieces, std::uint64_t at) : pieces_(pieces) {
        while (piece_ < pieces_.size() && at >= pieces_[piece_].size()) at -= pieces_[piece_++].size();
        offset_ = static_cast<std::size_t>(at);
    }
    // Whether the next n bytes of the content are these; moves past them.
    bool next_are(const unsigned char* p, std::size_t n) {
        while (n > 0) {
            if (piece_ >= pieces_.size()) return false;
            const std::string_view piece = pieces_[piece_];
            const std::size_t m = std::min(n, piece.size() - offset_);
            if (std::memcmp(piece.data() + offset_, p, m) != 0) return false;
            p += m;
            n -= m;
            offset_ += m;
            if (offset_ == piece.size()) {
                ++piece_;
                offset_ = 0;
            }
        }
        return true;
    }

private:
    const std::vector<std::string_view>& pieces_;
    std::size_t piece_ = 0, offset_ = 0;
};

// Inflates the stream in `chunks` (starting at the byte offsets `chunk_at`) from block `from` on,
// with the content before it as the dictionary: whether it gives the content from there on and
// ends a block exactly at `to` (when not `last`), or ends the stream at `size` (when `last`).
bool inflates_stretch(const std::vector<Chunk>& chunks, const std::vector<std::uint64_t>& chunk_at,
                      const std::vector<std::string_view>& pieces, DeflateBlock from, DeflateBlock to, bool last,
                      std::uint64_t size) {
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) return false;
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&zs};
    if (from.content > 0) {
        const std::string dict = window_before(pieces, from.content);
        if (inflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dict.data()), static_cast<uInt>(dict.size())) !=
            Z_OK) {
            return false;
        }
    }
    const std::uint64_t total = chunk_at.back();
    std::uint64_t byte = from.bit / 8;  // the next byte to feed
    // The chunk holding byte `at`.
    auto chunk_of = [&](std::uint64_t at) {
        return static_cast<std::size_t>(std::upper_bound(chunk_at.begin(), chunk_at.end(), at) - chunk_at.begin()) - 1;
    };
    if (byte >= total) return false;
    if (const int shift = static_cast<int>(from.bit % 8); shift != 0) {
        const std::size_t c = chunk_of(byte);
        const auto b = static_cast<unsigned char>(chunks[c].data[static_cast<std::size_t>(byte - chunk_at[c])]);
        if (inflatePrime(&zs, 8 - shift, b >> shift) != Z_OK) return false;
        ++byte;
    }
    std::uint64_t fed_to = byte;  // the input given to zlib ends here
    constexpr std::size_t BUF = std::size_t(1) << 18;
    const std::unique_ptr<unsigned char[]> buf(new unsigned char[BUF]);
    ContentCursor expected(pieces, from.content);
    std::uint64_t out = from.content;
    const std::uint64_t limit = last ? size : to.content;
    for (;;) {
        if (zs.avail_in == 0 && fed_to < total) {
            const std::size_t c = chunk_of(fed_to);
            const std::uint64_t in_chunk = fed_to - chunk_at[c];
            const std::uint64_t n = std::min<std::uint64_t>(chunks[c].size - in_chunk, std::uint64_t(1) << 30);
            zs.next_in = reinterpret_cast<Bytef*>(chunks[c].data.get() + in_chunk);
            zs.avail_in = static_cast<uInt>(n);
            fed_to += n;
        }
        zs.next_out = buf.get();
        zs.avail_out = static_cast<uInt>(BUF);
        const int rc = inflate(&zs, Z_BLOCK);
        const std::size_t got = BUF - zs.avail_out;
        if (out + got > limit || !expected.next_are(buf.get(), got)) return false;
        out += got;
        if (rc == Z_STREAM_END) return last && out == size;
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && fed_to < total) continue;
        if (rc != Z_OK) return false;
        if (!last && (zs.data_type & 128)) {
            const std::uint64_t bit = (fed_to - zs.avail_in) * 8 - static_cast<std::uint64_t>(zs.data_type & 63);
            if (bit == to.bit) return out == to.content;
            if (bit > to.bit) return false;
        }
    }
}

}  // namespace

bool inflates_to(const std::vector<Chunk>& chunks, const std::vector<std::string_view>& pieces, std::uint64_t size,
                 std::uint32_t crc, const std::vector<DeflateBlock>& restarts) try {
    const unsigned workers = std::min(usable_cores(), 8u);
    if (workers < 2 || restarts.empty()) return inflates_to(chunks, size, crc);
    std::vector<std::uint64_t> chunk_at{0};
    for (const Chunk& c : chunks) chunk_at.push_back(chunk_at.back() + c.size);
    // Stretches of about equal content, each from a restart.
    std::vector<DeflateBlock> from{DeflateBlock{0, 0}};
    for (unsigned k = 1; k < workers; ++k) {
        const std::uint64_t goal = size / workers * k;
        const auto r = std::lower_bound(restarts.begin(), restarts.end(), goal,
                                        [](const DeflateBlock& x, std::uint64_t v) { return x.content < v; });
        if (r == restarts.end()) break;
        if (r->bit > from.back().bit && r->content > from.back().content && r->content < size) from.push_back(*r);
    }
    std::vector<char> ok(from.size(), 0);
    on_workers(from.size(), workers, [&](std::size_t k) {
        const bool last = k + 1 == from.size();
        ok[k] = inflates_stretch(chunks, chunk_at, pieces, from[k], last ? DeflateBlock{} : from[k + 1], last, size);
    });
    return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
} catch (const std::exception&) {
    return false;  // no memory for it: the caller takes the plain path
}

}  // namespace xlsx::detail
