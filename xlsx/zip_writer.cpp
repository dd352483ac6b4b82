#include "xlsx/zip_writer.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "xlsx/cores.h"
#include "xlsx/error.h"
#include "xlsx/memory.h"
#include "xlsx/paths.h"

namespace xlsx::detail {

namespace {

void put16(std::string& b, std::uint16_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::string& b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

constexpr std::uint64_t MAX32 = 0xFFFFFFFFu;

bool non_ascii(std::string_view s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        if (c < 0x80) {
            n = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
        } else {
            return false;
        }
        if (i + n >= s.size() && n > 0) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n + 1;
    }
    return true;
}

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

void deflate_span(const Span& s, std::string_view dict, bool last, int level, Chunk& out) {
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

}  // namespace

void Chunk::reserve(std::size_t n) {
    if (n <= capacity) return;
    std::unique_ptr<char[]> p(new char[n]);  // not zero-filled
    advise_huge_pages(p.get(), n);
    if (size) std::memcpy(p.get(), data.get(), size);
    data = std::move(p);
    capacity = n;
}

std::vector<Chunk> deflate_chunks(const std::vector<std::string_view>& pieces, int level, std::uint32_t& crc,
                                  std::uint64_t& size) {
    crc = crc_of(pieces, size);
    const unsigned hw = usable_cores();
    const std::uint64_t min_parallel = std::uint64_t(4) << 20;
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
    std::vector<std::string> errors(workers);
    std::atomic_size_t next{0};
    auto work = [&](unsigned w) {
        try {
            for (;;) {
                const std::size_t k = next.fetch_add(1);
                if (k >= spans.size()) return;
                const std::string dict = window_before(pieces, spans[k].begin);
                deflate_span(spans[k], dict, k + 1 == spans.size(), level, outs[k]);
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

ZipWriter::ZipWriter(const std::filesystem::path& path) : path_text_(path_to_utf8(path)) {
    f_ = open_file(path, "wb");
    if (!f_) throw Error("cannot create " + path_text_ + ": " + std::strerror(errno), ErrorKind::io);
    std::setvbuf(f_, nullptr, _IOFBF, 1 << 20);
}

ZipWriter::~ZipWriter() {
    if (f_) std::fclose(f_);
}

void ZipWriter::write(const void* data, std::size_t n) {
    if (n == 0) return;
    if (std::fwrite(data, 1, n, f_) != n) {
        throw Error("cannot write " + path_text_ + ": " + std::strerror(errno), ErrorKind::io);
    }
    offset_ += n;
}

void ZipWriter::write_entry(Record rec, std::string_view data) {
    write_entry(std::move(rec), std::vector<std::string_view>{data});
}

void ZipWriter::write_entry(Record rec, const std::vector<std::string_view>& data) {
    write_header(rec);
    for (const auto& d : data) write(d.data(), d.size());
    records_.push_back(std::move(rec));
}

void ZipWriter::write_header(Record& rec) {
    // A name in UTF-8 is marked so; other bytes are left to readers' guesses (CP437), as they came.
    if (!rec.keep_name_flag && non_ascii(rec.name) && valid_utf8(rec.name)) rec.flags |= 0x0800;
    rec.flags &= static_cast<std::uint16_t>(~0x0008u);  // sizes are in the local header
    rec.offset = offset_;
    const bool zip64 = rec.usize >= MAX32 || rec.csize >= MAX32;
    std::string h;
    put32(h, 0x04034b50);
    put16(h, zip64 ? 45 : (rec.method == 0 ? 10 : 20));
    put16(h, rec.flags);
    put16(h, rec.method);
    put16(h, rec.time);
    put16(h, rec.date);
    put32(h, rec.crc);
    put32(h, zip64 ? static_cast<std::uint32_t>(MAX32) : static_cast<std::uint32_t>(rec.csize));
    put32(h, zip64 ? static_cast<std::uint32_t>(MAX32) : static_cast<std::uint32_t>(rec.usize));
    put16(h, static_cast<std::uint16_t>(rec.name.size()));
    put16(h, zip64 ? 20 : 0);
    h += rec.name;
    if (zip64) {
        put16(h, 0x0001);
        put16(h, 16);
        put64(h, rec.usize);
        put64(h, rec.csize);
    }
    write(h.data(), h.size());
}

void ZipWriter::add_raw(const ZipReader::Entry& meta, std::string_view stored) {
    Record r;
    r.name = meta.name;
    r.method = meta.method;
    r.time = meta.dos_time;
    r.date = meta.dos_date;
    r.crc = meta.crc;
    r.csize = stored.size();
    r.usize = meta.size;
    r.external = meta.external_attributes;
    r.os = meta.made_by_os;
    if (meta.flags_known) {
        // As stored: the UTF-8 flag and the deflate option bits; never encryption or a data
        // descriptor (sizes go into the local header).
        r.flags = static_cast<std::uint16_t>(meta.flags & 0x0806);
        r.keep_name_flag = true;
    }
    write_entry(std::move(r), stored);
}

void ZipWriter::add_deflated(std::string_view name, const std::vector<std::string_view>& pieces, int level,
                             DosTime when, std::uint32_t external) {
    Record r;
    r.name = std::string(name);
    r.method = 8;
    r.time = when.time;
    r.date = when.date;
    r.external = external;
    const std::vector<Chunk> chunks = deflate_chunks(pieces, level, r.crc, r.usize);
    std::vector<std::string_view> data;
    for (const auto& c : chunks) {
        data.push_back(c.view());
        r.csize += c.size;
    }
    write_entry(std::move(r), data);
}

void ZipWriter::add_stored(std::string_view name, std::string_view data, DosTime when, std::uint32_t external) {
    Record r;
    r.name = std::string(name);
    r.method = 0;
    r.time = when.time;
    r.date = when.date;
    r.external = external;
    r.crc = libdeflate_crc32(0, data.data(), data.size());
    r.usize = r.csize = data.size();
    write_entry(std::move(r), data);
}

void ZipWriter::add_stored(std::string_view name, const MediaSource& source, DosTime when) {
    Record r;
    r.name = std::string(name);
    r.method = 0;
    r.time = when.time;
    r.date = when.date;
    r.crc = source.crc32();
    r.usize = r.csize = source.size();
    write_header(r);
    // The source checks size and checksum as it goes, so what was written matches the header.
    source.read_pieces([&](std::string_view piece) { write(piece.data(), piece.size()); });
    records_.push_back(std::move(r));
}

void ZipWriter::finish() {
    const std::uint64_t cd_start = offset_;
    for (const Record& r : records_) {
        const bool z_usize = r.usize >= MAX32, z_csize = r.csize >= MAX32, z_off = r.offset >= MAX32;
        std::string extra;
        if (z_usize) put64(extra, r.usize);
        if (z_csize) put64(extra, r.csize);
        if (z_off) put64(extra, r.offset);
        std::string h;
        put32(h, 0x02014b50);
        put16(h, static_cast<std::uint16_t>((r.os << 8) | 45));
        put16(h, (z_usize || z_csize || z_off) ? 45 : (r.method == 0 ? 10 : 20));
        put16(h, r.flags);
        put16(h, r.method);
        put16(h, r.time);
        put16(h, r.date);
        put32(h, r.crc);
        put32(h, z_csize ? static_cast<std::uint32_t>(MAX32) : static_cast<std::uint32_t>(r.csize));
        put32(h, z_usize ? static_cast<std::uint32_t>(MAX32) : static_cast<std::uint32_t>(r.usize));
        put16(h, static_cast<std::uint16_t>(r.name.size()));
        put16(h, static_cast<std::uint16_t>(extra.empty() ? 0 : extra.size() + 4));
        put16(h, 0);  // comment
        put16(h, 0);  // disk
        put16(h, 0);  // internal attributes
        put32(h, r.external);
        put32(h, z_off ? static_cast<std::uint32_t>(MAX32) : static_cast<std::uint32_t>(r.offset));
        h += r.name;
        if (!extra.empty()) {
            put16(h, 0x0001);
            put16(h, static_cast<std::uint16_t>(extra.size()));
            h += extra;
        }
        write(h.data(), h.size());
    }
    const std::uint64_t cd_size = offset_ - cd_start;
    const std::uint64_t count = records_.size();
    std::string e;
    if (count >= 0xFFFF || cd_size >= MAX32 || cd_start >= MAX32) {
        const std::uint64_t eocd64 = offset_;
        put32(e, 0x06064b50);
        put64(e, 44);
        put16(e, 45);
        put16(e, 45);
        put32(e, 0);
        put32(e, 0);
        put64(e, count);
        put64(e, count);
        put64(e, cd_size);
        put64(e, cd_start);
        put32(e, 0x07064b50);
        put32(e, 0);
        put64(e, eocd64);
        put32(e, 1);
    }
    put32(e, 0x06054b50);
    put16(e, 0);
    put16(e, 0);
    put16(e, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF)));
    put16(e, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF)));
    put32(e, static_cast<std::uint32_t>(std::min<std::uint64_t>(cd_size, MAX32)));
    put32(e, static_cast<std::uint32_t>(std::min<std::uint64_t>(cd_start, MAX32)));
    put16(e, 0);
    write(e.data(), e.size());
    if (std::fflush(f_) != 0) throw Error("cannot write " + path_text_ + ": " + std::strerror(errno), ErrorKind::io);
#ifdef _WIN32
    if (_commit(_fileno(f_)) != 0) throw Error("cannot write " + path_text_ + ": " + std::strerror(errno), ErrorKind::io);
#else
    if (::fsync(fileno(f_)) != 0) throw Error("cannot write " + path_text_ + ": " + std::strerror(errno), ErrorKind::io);
#endif
    const int rc = std::fclose(f_);
    f_ = nullptr;
    if (rc != 0) throw Error("cannot write " + path_text_ + ": " + std::strerror(errno), ErrorKind::io);
}

}  // namespace xlsx::detail
