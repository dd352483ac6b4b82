// Writing a ZIP file entry by entry (see zip_writer.h); the deflate streams come from
// deflate_stream.cpp.
#include "xlsx/zip_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "xlsx/error.h"
#include "xlsx/paths.h"

namespace xlsx::detail {

namespace {

// The three put functions write the low byte first whatever the machine's own byte order, as ZIP
// requires. put32 of 0x04034b50 gives the bytes 50 4B 03 04.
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

// In a 32-bit size or offset field this value means "see the ZIP64 extra field". A real value
// equal to it must therefore go to ZIP64 as well, which is why the tests use >= and not >.
constexpr std::uint64_t MAX32 = 0xFFFFFFFFu;

bool non_ascii(std::string_view s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

// Whether a name may be marked as UTF-8: valid UTF-8 without control characters other than tab,
// CR and LF (readers take a marked name holding others for an inconsistent archive).
bool utf8_name(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // n is the number of continuation bytes the lead byte calls for.
        std::size_t n;
        if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') {
            return false;
        } else if (c < 0x80) {
            n = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
        } else {
            // Lands here for a continuation byte with no lead before it, for C0 and C1, which
            // could only spell ASCII in two bytes, and for F5 and up, which lie beyond U+10FFFF.
            return false;
        }
        // The name ends inside a sequence. This must come before the loop below, which reads up to
        // s[i + n].
        if (i + n >= s.size() && n > 0) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n + 1;
    }
    return true;
}

}  // namespace

// A free name is tried as an unnamed file first. If that gives null, or the name is taken, the
// file is opened at its path, and unnamed_ stays false so finish() has nothing to name.
ZipWriter::ZipWriter(const std::filesystem::path& path) : path_(path), path_text_(path_to_utf8(path)) {
    if (!name_taken(path)) {
        f_ = create_unnamed_file(path.parent_path(), read_path_);
        unnamed_ = f_ != nullptr;
    }
    if (!f_) f_ = open_file(path, "wb");
    if (!f_) throw Error("cannot create " + path_text_ + ": " + std::strerror(errno), ErrorKind::io);
    // The 1 MiB buffer has to be set before the first write to the stream.
    std::setvbuf(f_, nullptr, _IOFBF, 1 << 20);
}

ZipWriter::~ZipWriter() {
    // Reached with an open file only when finish() did not get as far as closing it.
    if (f_) std::fclose(f_);
}

namespace {

// Bytes written between two starts of their writing out.
constexpr std::uint64_t kWriteOutEvery = std::uint64_t(8) << 20;

}  // namespace

void ZipWriter::write_failed() {
    broken_ = "cannot write " + path_text_ + ": " + std::strerror(errno);
    throw Error(broken_, ErrorKind::io);
}

// Every byte of the file goes through here, so offset_ equals the file position and can be
// recorded in headers. After one failure broken_ makes later calls throw at once, since the
// offsets would no longer match the file.
void ZipWriter::write(const void* data, std::size_t n) {
    if (!broken_.empty()) throw Error(broken_, ErrorKind::io);
    if (n == 0) return;
    if (std::fwrite(data, 1, n, f_) != n) write_failed();
    offset_ += n;
    if (offset_ - written_out_ >= kWriteOutEvery) {
        // The stream's own buffer must be emptied first, or the range given to start_writing_out
        // would include bytes the system has not received. With writes of 5 and then 4 MiB, the
        // first stays under the 8 MiB step and the second starts the writing out of all 9.
        if (std::fflush(f_) != 0) write_failed();
        start_writing_out(f_, written_out_, offset_ - written_out_);
        written_out_ = offset_;
    }
}

void ZipWriter::write_entry(Record rec, std::string_view data) {
    write_entry(std::move(rec), std::vector<std::string_view>{data});
}

void ZipWriter::write_entry(Record rec, const std::vector<std::string_view>& data) {
    write_header(rec);
    for (const auto& d : data) write(d.data(), d.size());
    // The record is listed only after header and data are written, so an entry that throws midway
    // never reaches the central directory.
    records_.push_back(std::move(rec));
}

// Changes the record as well as writing it: finish() later repeats its flags and offset in the
// central directory, and the two must agree.
void ZipWriter::write_header(Record& rec) {
    // A name in UTF-8 is marked so; other bytes are left to readers' guesses (CP437), as they came.
    if (!rec.keep_name_flag && non_ascii(rec.name) && utf8_name(rec.name)) rec.flags |= 0x0800;
    rec.flags &= static_cast<std::uint16_t>(~0x0008u);  // sizes are in the local header
    // Taken before the header is written, because the directory points at the header and not at
    // the data.
    rec.offset = offset_;
    const bool zip64 = rec.usize >= MAX32 || rec.csize >= MAX32;
    std::string h;
    put32(h, 0x04034b50);
    // Version needed to read the entry: 4.5 for ZIP64, 2.0 for deflate, 1.0 for plain storage.
    put16(h, zip64 ? 45 : (rec.method == 0 ? 10 : 20));
    put16(h, rec.flags);
    put16(h, rec.method);
    put16(h, rec.time);
    put16(h, rec.date);
    put32(h, rec.crc);
    put32(h, zip64 ? static_cast<std::uint32_t>(MAX32) : static_cast<std::uint32_t>(rec.csize));
    put32(h, zip64 ? static_cast<std::uint32_t>(MAX32) : static_cast<std::uint32_t>(rec.usize));
    put16(h, static_cast<std::uint16_t>(rec.name.size()));
    // The extra field is 20 bytes: 2 for its id, 2 for its length and 16 for the two sizes. In a
    // local header both sizes are given even if only one is too large, uncompressed first.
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
    // The compressed size comes from the bytes at hand, while checksum and original size are taken
    // over from the entry, as nothing is inflated here.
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
                             DosTime when, std::uint32_t external, const StoredDeflate* taken_over) {
    Record r;
    r.name = std::string(name);
    r.method = 8;
    r.time = when.time;
    r.date = when.date;
    r.external = external;
    std::vector<DeflateBlock> restarts;
    // r.crc and r.usize are set by this call, since nothing else here fills them in. restarts
    // receives the points that inflates_to uses for its check.
    std::vector<Chunk> chunks = deflate_chunks(pieces, level, r.crc, r.usize, taken_over, &restarts);
    // A stream that takes over blocks of the stored one is inflated once more before it is written
    // (in stretches on every core, from the blocks taken over): should it not give back the
    // content, byte for byte, the content is deflated whole instead.
    if (taken_over && !inflates_to(chunks, pieces, r.usize, r.crc, restarts)) {
        r.csize = 0;
        chunks = deflate_chunks(pieces, level, r.crc, r.usize, nullptr);
    }
    std::vector<std::string_view> data;
    for (const auto& c : chunks) {
        // The views borrow from chunks, which therefore has to stay alive until write_entry
        // returns.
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

ZipWriter::Record ZipWriter::write_stored(std::string_view name, const MediaSource& source, DosTime when,
                                          std::uint64_t* data_at) {
    Record r;
    r.name = std::string(name);
    r.method = 0;
    r.time = when.time;
    r.date = when.date;
    // The header goes out before the data, so size and checksum must be known up front from the
    // source.
    r.crc = source.crc32();
    r.usize = r.csize = source.size();
    write_header(r);
    // The header has just been written, so offset_ now stands on the first data byte.
    if (data_at) *data_at = offset_;
    // The source checks size and checksum as it goes, so what was written matches the header.
    source.read_pieces([&](std::string_view piece) { write(piece.data(), piece.size()); });
    // The record is returned and not listed, which lets one caller list it at once and the other
    // hold it back in ahead_.
    return r;
}

void ZipWriter::add_stored(std::string_view name, const MediaSource& source, DosTime when) {
    records_.push_back(write_stored(name, source, when));
}

std::uint64_t ZipWriter::add_stored_ahead(std::string_view name, const MediaSource& source, DosTime when) {
    // A source that cannot be read leaves part of its entry in the file, listed nowhere: the
    // entries after it are written after those bytes.
    std::uint64_t data_at = 0;
    Record r = write_stored(name, source, when, &data_at);
    if (std::fflush(f_) != 0) write_failed();
    // The key needs its own copy, as the record holding the name is moved from in the next call.
    std::string key = r.name;
    // A second entry of the same name replaces the first one's record; the first one's bytes stay
    // in the file, unlisted.
    ahead_.insert_or_assign(std::move(key), std::move(r));
    return data_at;
}

bool ZipWriter::list_ahead(std::string_view name) {
    const auto it = ahead_.find(std::string(name));
    if (it == ahead_.end()) return false;
    // The directory follows the order of these calls, which may differ from the order of the data
    // in the file. The record leaves ahead_, so a second call for the name returns false.
    records_.push_back(std::move(it->second));
    ahead_.erase(it);
    return true;
}

// Writes the directory, then its end records, flushes, and only then names the file, so that a
// failure up to that point leaves no incomplete file under the final name of an unnamed one.
void ZipWriter::finish() {
    const std::uint64_t cd_start = offset_;
    for (const Record& r : records_) {
        const bool z_usize = r.usize >= MAX32, z_csize = r.csize >= MAX32, z_off = r.offset >= MAX32;
        std::string extra;
        // Unlike the local header, the directory's extra field holds just the values that
        // overflow, in this fixed order. An entry with small sizes that starts beyond 4 GiB gets 8
        // bytes here, 12 with id and length.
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
    // Must be taken before the end records are written, as they move offset_ too.
    const std::uint64_t cd_size = offset_ - cd_start;
    const std::uint64_t count = records_.size();
    std::string e;
    if (count >= 0xFFFF || cd_size >= MAX32 || cd_start >= MAX32) {
        const std::uint64_t eocd64 = offset_;
        put32(e, 0x06064b50);
        // Size of the ZIP64 end record without its first 12 bytes, the signature and this field:
        // 56 - 12 = 44.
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
        // The locator sits right before the ordinary end record and tells a reader where the ZIP64
        // one begins.
        put64(e, eocd64);
        put32(e, 1);
    }
    put32(e, 0x06054b50);
    put16(e, 0);
    put16(e, 0);
    // Clamped, not cut off: 70000 entries are written as 65535, the sign to look in the ZIP64
    // record, where truncation would give 4464.
    put16(e, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF)));
    put16(e, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF)));
    put32(e, static_cast<std::uint32_t>(std::min<std::uint64_t>(cd_size, MAX32)));
    put32(e, static_cast<std::uint32_t>(std::min<std::uint64_t>(cd_start, MAX32)));
    put16(e, 0);
    write(e.data(), e.size());
    if (!flush_to_disk(f_)) write_failed();
    if (unnamed_) {
        std::error_code ec;
        name_file(f_, path_, ec);
        if (ec) {
            // The reason is in ec and not in errno, so write_failed() cannot build this message.
            broken_ = "cannot write " + path_text_ + ": " + system_error_text(ec);
            throw Error(broken_, ErrorKind::io);
        }
        unnamed_ = false;
    }
    const int rc = std::fclose(f_);
    // Cleared before the result is checked: fclose ends the stream even when it fails, and the
    // destructor must not close it again.
    f_ = nullptr;
    if (rc != 0) write_failed();
}

}  // namespace xlsx::detail
