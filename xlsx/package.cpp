#include "xlsx/package.h"

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "xlsx/ascii.h"
#include "xlsx/dos_time.h"
#include "xlsx/error.h"
#include "xlsx/mapped_file.h"
#include "xlsx/paths.h"

namespace xlsx {

namespace {

// OPC part names begin with a slash, zip entry names do not: "/xl/workbook.xml" becomes
// "xl/workbook.xml".
std::string_view without_leading_slash(std::string_view name) {
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    return name;
}

}  // namespace

bool is_ole_compound_file(std::string_view bytes) {
    static const unsigned char magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    return bytes.size() >= 8 && std::memcmp(bytes.data(), magic, 8) == 0;
}

// Searches all the bytes for the stream's name instead of walking the compound file's directory.
// The 16 letters become a 32-byte needle, each followed by a zero byte.
bool is_encrypted_office_file(std::string_view bytes) {
    if (!is_ole_compound_file(bytes)) return false;
    // Directory entries hold their names in UTF-16LE.
    static const std::string needle = [] {
        std::string s;
        for (const char c : std::string_view("EncryptedPackage")) {
            s.push_back(c);
            s.push_back('\0');
        }
        return s;
    }();
    return bytes.find(needle) != std::string_view::npos;
}

namespace {

// Little-endian whatever the host: bytes 50 4B 05 06 give 0x06054b50. The step through unsigned
// char keeps bytes from 0x80 up from being sign-extended. There is no range check here; the caller
// has to know that at + 4 fits.
std::uint32_t le32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24);
}
std::uint16_t le16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint64_t le64(std::string_view b, std::size_t at) {
    return static_cast<std::uint64_t>(le32(b, at)) | (static_cast<std::uint64_t>(le32(b, at + 4)) << 32);
}

// How the local header at `lho` disagrees with the central directory's entry: its compression
// method, CRC-32 or a size (the last two unless the local header leaves them to a data descriptor)
// differ, or it runs past the end of the file. Empty when it agrees. Names are not compared: a
// central directory may spell a name otherwise (another encoding) and the entry is still whole.
std::string local_header_disagreement(std::string_view b, std::size_t lho, const ZipReader::Entry& e) {
    const std::uint16_t flags = le16(b, lho + 6), method = le16(b, lho + 8);
    const std::uint32_t crc = le32(b, lho + 14);
    std::uint64_t csize = le32(b, lho + 18), usize = le32(b, lho + 22);
    const std::size_t name_len = le16(b, lho + 26), extra_len = le16(b, lho + 28);
    if (lho + 30 + name_len + extra_len > b.size()) return "the local header runs past the end of the file";
    if (method != e.method) return "compression method";
    if (flags & 0x0008) return {};  // CRC and sizes follow the data
    if (crc != e.crc) return "CRC-32";
    if (usize == 0xFFFFFFFFu || csize == 0xFFFFFFFFu) {
        // ZIP64 extra of a local header: the sizes whose 32-bit field is all ones, uncompressed first.
        for (std::size_t x = lho + 30 + name_len, end = x + extra_len; x + 4 <= end;) {
            const std::uint16_t id = le16(b, x), len = le16(b, x + 2);
            if (x + 4 + len > end) break;
            if (id == 0x0001) {
                std::size_t f = x + 4;
                if (usize == 0xFFFFFFFFu && f + 8 <= x + 4 + len) {
                    usize = le64(b, f);
                    f += 8;
                }
                if (csize == 0xFFFFFFFFu && f + 8 <= x + 4 + len) csize = le64(b, f);
                break;
            }
            x += 4 + len;
        }
    }
    if (usize != e.size) return "size";
    if (csize != e.compressed_size) return "compressed size";
    return {};
}

// Where each entry's stored data starts, from the central directory and local headers (libzip,
// which has checked the archive, does not tell); each local header checked against the central
// directory, the first disagreement's damage text put into `disagreement`
// (local_header_disagreement). Empty when the records cannot be followed; the reader then goes
// through libzip.
struct Located {
    std::uint64_t data = 0;    // offset of the stored data
    std::uint16_t flags = 0;   // general purpose flags of the central directory entry
};

std::vector<Located> data_offsets(std::string_view b, const std::vector<ZipReader::Entry>& listed,
                                  const MappedFile& map, std::string& disagreement) {
    const std::size_t count = listed.size();
    const std::size_t n = b.size();
    if (n < 22) return {};
    std::size_t eocd = std::string::npos;
    const std::size_t stop = n > 22 + 65535 ? n - 22 - 65535 : 0;
    for (std::size_t i = n - 22 + 1; i-- > stop;) {
        if (le32(b, i) == 0x06054b50) {
            eocd = i;
            break;
        }
    }
    if (eocd == std::string::npos) return {};
    std::uint64_t cd = le32(b, eocd + 16);
    std::uint64_t entries = le16(b, eocd + 10);
    if ((cd == 0xFFFFFFFFu || entries == 0xFFFF) && eocd >= 20 && le32(b, eocd - 20) == 0x07064b50) {
        const std::uint64_t z = le64(b, eocd - 20 + 8);
        if (z + 56 > n || le32(b, static_cast<std::size_t>(z)) != 0x06064b50) return {};
        entries = le64(b, static_cast<std::size_t>(z) + 32);
        cd = le64(b, static_cast<std::size_t>(z) + 48);
    }
    if (entries != count) return {};
    std::vector<Located> out;
    out.reserve(count);
    std::uint64_t p = cd;
    for (std::size_t k = 0; k < count; ++k) {
        if (p + 46 > n || le32(b, static_cast<std::size_t>(p)) != 0x02014b50) return {};
        const std::size_t at = static_cast<std::size_t>(p);
        const std::uint16_t flags = le16(b, at + 8);
        const std::uint32_t csize32 = le32(b, at + 20), usize32 = le32(b, at + 24);
        const std::uint16_t name_len = le16(b, at + 28), extra_len = le16(b, at + 30), comment_len = le16(b, at + 32);
        std::uint64_t lho = le32(b, at + 42);
        if (p + 46 + name_len + extra_len > n) return {};
        if (lho == 0xFFFFFFFFu) {
            // ZIP64 extra: the 64-bit fields present are those whose 32-bit field is all ones.
            std::size_t e = at + 46 + name_len;
            const std::size_t end = e + extra_len;
            bool found = false;
            while (e + 4 <= end) {
                const std::uint16_t id = le16(b, e), len = le16(b, e + 2);
                if (e + 4 + len > end) break;
                if (id == 0x0001) {
                    std::size_t f = e + 4;
                    if (usize32 == 0xFFFFFFFFu) f += 8;
                    if (csize32 == 0xFFFFFFFFu) f += 8;
                    if (f + 8 <= e + 4 + len) {
                        lho = le64(b, f);
                        found = true;
                    }
                    break;
                }
                e += 4 + len;
            }
            if (!found) return {};
        }
        if (lho + 30 > n || le32(b, static_cast<std::size_t>(lho)) != 0x04034b50) return {};
        if (disagreement.empty()) {
            if (std::string what = local_header_disagreement(b, static_cast<std::size_t>(lho), listed[k]);
                !what.empty()) {
                disagreement = "damaged zip entry '" + listed[k].name +
                               "': its local header and the central directory disagree (" + what + ")";
            }
        }
        const std::uint64_t data = lho + 30 + le16(b, static_cast<std::size_t>(lho) + 26) +
                                   le16(b, static_cast<std::size_t>(lho) + 28);
        if (data > n) return {};
        out.push_back(Located{data, flags});
        // Reading a header maps the pages around it too (fault-around): give back those before
        // it as the walk goes on, so that finding the entries never holds the whole file.
        if ((k & 63) == 63) map.release(0, lho);
        p += 46 + name_len + extra_len + comment_len;
    }
    return out;
}

}  // namespace

struct ZipReader::Impl {
    MappedFile map;          // the file, when opened from one
    std::string owned;       // the bytes, when given as bytes
    std::string_view bytes;  // the one or the other; libzip reads from it
    std::string path;        // UTF-8, when opened from a file
    zip_t* archive = nullptr;
    Limits limits;
    std::vector<Entry> entries;
    // Per entry where its stored data start; empty when the directory could not be followed,
    // NO_DATA for an entry whose data would reach past the end of the file.
    std::vector<std::uint64_t> data_offset;
    static constexpr std::uint64_t NO_DATA = ~std::uint64_t(0);
    std::vector<std::unique_ptr<std::string>> copies;  // stored bytes handed out as views
    mutable std::mutex libzip_mutex;                    // libzip's archive is not thread-safe
    std::unordered_map<std::string, std::size_t> exact;
    std::unordered_map<std::string, std::size_t> folded;
    std::string disagreement;  // of the first local header that disagrees with the central directory

    ~Impl() {
        // Closes without writing anything. It runs before the members are destroyed, so the buffer
        // libzip reads from still exists.
        if (archive) zip_discard(archive);
    }

    std::string_view stored_view(std::size_t index) const {
        const Entry& e = entries[index];
        // Needs the offset table: with an empty one each index ends in the throw below, so callers
        // look at data_offset first.
        if (index < data_offset.size() && data_offset[index] != NO_DATA) {
            check_covered(e, data_offset[index] + e.compressed_size);
            return bytes.substr(static_cast<std::size_t>(data_offset[index]),
                                                   static_cast<std::size_t>(e.compressed_size));
        }
        check_compressed_size(e);
        throw Error("damaged zip entry '" + e.name + "': its data cannot be located");
    }

    // The file behind a mapping may be cut short by another program while it is open: a range
    // it no longer holds is damage, found before the range is read. Bytes taken into memory
    // (load_into_memory) no longer depend on the file.
    void check_covered(const Entry& e, std::uint64_t end) const {
        // A null map.data() means that the reader works from memory, where the length of bytes is
        // the only bound.
        if (map.data() == nullptr && end <= bytes.size()) return;
        if (!map.still_covers(end)) {
            throw Error("damaged zip entry '" + e.name + "': the file is shorter than when it was opened");
        }
    }
    // ... and a read that went past its end after all found zero-filled pages (see MappedFile).
    void check_no_faults() const {
        if (map.faults() != 0) {
            throw Error("damaged zip archive: the file was cut short while it was being read");
        }
    }
    // Gives the pages of an entry's stored bytes back once they have been read.
    void release(std::size_t index) const {
        if (index < data_offset.size() && data_offset[index] != NO_DATA) {
            map.release(data_offset[index], entries[index].compressed_size);
        }
    }

    // A compressed size past the end of the file is damage, refused before anything is allocated.
    void check_compressed_size(const Entry& e) const {
        if (e.compressed_size > bytes.size()) {
            throw Error("damaged zip entry '" + e.name + "': its compressed size (" +
                        std::to_string(e.compressed_size) + " bytes) is larger than the file (" +
                        std::to_string(bytes.size()) + " bytes)");
        }
    }

    // The stored bytes of an entry, through libzip.
    std::string read_stored(std::size_t index) const {
        const Entry& e = entries[index];
        check_compressed_size(e);
        // With a table the bytes are copied directly, without libzip and its lock.
        if (index < data_offset.size()) return std::string(stored_view(index));
        // Held until the return, because opening, reading and the error texts all touch the shared
        // archive.
        const std::lock_guard<std::mutex> lock(libzip_mutex);
        zip_file_t* f = zip_fopen_index(archive, index, ZIP_FL_COMPRESSED);
        if (!f) throw Error("damaged zip entry '" + e.name + "': " + zip_strerror(archive));
        std::string out(static_cast<std::size_t>(e.compressed_size), '\0');
        std::size_t got_total = 0;
        // zip_fread() may deliver less than asked for, so it is called until the buffer is full or
        // the data end.
        while (got_total < out.size()) {
            const zip_int64_t got = zip_fread(f, out.data() + got_total, out.size() - got_total);
            if (got < 0) {
                // Copied before zip_fclose(), which frees the handle the text belongs to.
                std::string text = zip_file_strerror(f);
                zip_fclose(f);
                throw Error("damaged zip entry '" + e.name + "': " + text);
            }
            if (got == 0) break;
            got_total += static_cast<std::size_t>(got);
        }
        zip_fclose(f);
        // Comes before the length test, so that a file cut short is named as the cause.
        check_no_faults();
        if (got_total != out.size()) {
            throw Error("damaged zip entry '" + e.name + "': the file ends inside it");
        }
        return out;
    }

    // Other compression methods (rare in .xlsx files): through libzip, growing as data arrives.
    std::string read_other(std::size_t index) const {
        const Entry& e = entries[index];
        const std::lock_guard<std::mutex> lock(libzip_mutex);
        zip_file_t* f = zip_fopen_index(archive, index, 0);
        if (!f) throw Error("damaged zip entry '" + e.name + "': " + zip_strerror(archive));
        std::string out;
        char buf[1 << 16];
        for (;;) {
            const zip_int64_t got = zip_fread(f, buf, sizeof buf);
            if (got < 0) {
                std::string text = zip_file_strerror(f);
                zip_fclose(f);
                throw Error("damaged zip entry '" + e.name + "': " + text);
            }
            if (got == 0) break;
            out.append(buf, static_cast<std::size_t>(got));
            // Tested after each buffer, so output can pass the declared size by at most 64 KiB
            // before reading stops.
            if (out.size() > e.size) {
                zip_fclose(f);
                throw Error("damaged zip entry '" + e.name + "': more data than its size");
            }
        }
        const int rc = zip_fclose(f);
        check_no_faults();
        // Here libzip has done the decoding; too little output or a failed close both count as
        // damage.
        if (out.size() != e.size || rc != 0) throw Error("damaged zip entry '" + e.name + "': CRC error");
        return out;
    }

    std::string read_entry(std::size_t index, bool raw) const {
        if (index >= entries.size()) throw Error("no such zip entry index " + std::to_string(index));
        const Entry& e = entries[index];
        if (e.encrypted) throw Error("encrypted zip entry '" + e.name + "': password protected", ErrorKind::encrypted);
        const std::uint64_t expected = raw ? e.compressed_size : e.size;
        if (expected > limits.max_entry_size) {
            throw Error("zip entry '" + e.name + "' is too large (" + std::to_string(expected) + " bytes, limit " +
                        std::to_string(limits.max_entry_size) + ")");
        }
        if (raw) return read_stored(index);
        if (e.method != 0 && e.method != 8) return read_other(index);
        // Deflate can grow data at most about 1032 times: a larger claim is a lie.
        if (e.method == 8 && e.size > e.compressed_size * 1040 + 1024) {
            throw Error("damaged zip entry '" + e.name + "': its size (" + std::to_string(e.size) +
                        ") does not fit its compressed size (" + std::to_string(e.compressed_size) + ")");
        }
        std::string stored_copy;
        std::string_view stored;
        if (index < data_offset.size()) {
            stored = stored_view(index);
        } else {
            stored_copy = read_stored(index);
            stored = stored_copy;
        }
        std::string out;
        if (e.method == 0) {
            if (stored.size() != e.size) throw Error("damaged zip entry '" + e.name + "': wrong size");
            // Copied piece by piece, each piece's pages of the mapping given back once copied: they
            // count as the program's memory while held, and a large entry would be held twice.
            out.reserve(stored.size());
            constexpr std::size_t PIECE = std::size_t(8) << 20;
            for (std::size_t at = 0; at < stored.size(); at += PIECE) {
                const std::size_t n = std::min(PIECE, stored.size() - at);
                out.append(stored.substr(at, n));
                if (index < data_offset.size() && data_offset[index] != NO_DATA) {
                    map.release(data_offset[index] + at, n);
                }
            }
        } else {
            // Ordinary pages (see memory.h).
            out.reserve(static_cast<std::size_t>(e.size));
            out.resize(static_cast<std::size_t>(e.size));
            libdeflate_decompressor* d = libdeflate_alloc_decompressor();
            if (!d) throw Error("out of memory", ErrorKind::io);
            std::size_t in_used = 0, out_got = 0;
            const libdeflate_result r = libdeflate_deflate_decompress_ex(d, stored.data(), stored.size(), out.data(),
                                                                         out.size(), &in_used, &out_got);
            libdeflate_free_decompressor(d);
            if (r == LIBDEFLATE_INSUFFICIENT_SPACE) {
                throw Error("damaged zip entry '" + e.name + "': it inflates to more than its size");
            }
            if (r != LIBDEFLATE_SUCCESS) throw Error("damaged zip entry '" + e.name + "': bad deflate data");
            if (out_got != out.size()) {
                throw Error("damaged zip entry '" + e.name + "': " + std::to_string(out_got) + " bytes instead of " +
                            std::to_string(out.size()));
            }
        }
        check_no_faults();
        if (libdeflate_crc32(0, out.data(), out.size()) != e.crc) {
            throw Error("damaged zip entry '" + e.name + "': CRC error");
        }
        release(index);
        return out;
    }
};

ZipReader::ZipReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the header, since the unique_ptr needs the complete Impl to destroy
// it.
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

ZipReader ZipReader::open(const std::string& utf8_path, const Limits& limits) {
    auto impl = std::make_unique<Impl>();
    impl->map = MappedFile::open(path_from_utf8(utf8_path));
    // The view points into the mapping, whose address stays the same when impl is moved on to
    // open_impl().
    impl->bytes = std::string_view(impl->map.data(), static_cast<std::size_t>(impl->map.size()));
    impl->path = utf8_path;
    return open_impl(std::move(impl), limits);
}

ZipReader ZipReader::from_bytes(std::string bytes_in, const Limits& limits) {
    auto impl = std::make_unique<Impl>();
    impl->owned = std::move(bytes_in);
    // Taken only after the move into owned: a short string's characters change address when it is
    // moved.
    impl->bytes = impl->owned;
    return open_impl(std::move(impl), limits);
}

ZipReader ZipReader::open_impl(std::unique_ptr<Impl> impl, const Limits& limits) {
    impl->limits = limits;
    const std::string_view bytes = impl->bytes;
    if (bytes.size() > limits.max_file_size) {
        throw Error("not a zip archive: the file is too large (" + std::to_string(bytes.size()) + " bytes)",
                    ErrorKind::not_zip);
    }
    if (is_encrypted_office_file(bytes)) {
        throw Error(
            "encrypted workbook: the file is password protected (an OLE compound file with an EncryptedPackage "
            "stream, not a zip archive)",
            ErrorKind::encrypted);
    }
    if (is_ole_compound_file(bytes)) {
        throw Error("not a zip archive: the file is an OLE compound file (a legacy .xls workbook?)",
                    ErrorKind::not_zip);
    }
    if (bytes.empty()) throw Error("not a zip archive: the file is empty", ErrorKind::not_zip);

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!src) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw Error("cannot read zip archive: " + text);
    }
    impl->archive = zip_open_from_source(src, ZIP_RDONLY, &error);
    if (!impl->archive) {
        zip_source_free(src);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw Error("not a zip archive, or a damaged one: " + text, ErrorKind::not_zip);
    }
    zip_error_fini(&error);

    const zip_int64_t n = zip_get_num_entries(impl->archive, 0);
    if (n < 0 || static_cast<std::uint64_t>(n) > limits.max_entries) {
        throw Error("damaged zip archive: too many entries (" + std::to_string(n) + ")");
    }
    impl->entries.reserve(static_cast<std::size_t>(n));
    for (zip_int64_t i = 0; i < n; ++i) {
        const auto idx = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(impl->archive, idx, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
            throw Error(std::string("damaged zip archive: ") + zip_strerror(impl->archive));
        }
        Entry e;
        e.name = st.name;
        e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        e.compressed_size = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        e.crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
        e.method = (st.valid & ZIP_STAT_COMP_METHOD) ? static_cast<std::uint16_t>(st.comp_method) : 0;
        e.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        if (st.valid & ZIP_STAT_MTIME) {
            const detail::DosTime t = detail::DosTime::of(st.mtime);
            e.dos_time = t.time;
            e.dos_date = t.date;
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attrs = 0;
        if (zip_file_get_external_attributes(impl->archive, idx, 0, &opsys, &attrs) == 0) {
            e.made_by_os = opsys;
            e.external_attributes = attrs;
        }
        impl->exact.emplace(e.name, impl->entries.size());
        impl->folded.emplace(lower_ascii(e.name), impl->entries.size());
        impl->entries.push_back(std::move(e));
    }
    const std::vector<Located> located = data_offsets(bytes, impl->entries, impl->map, impl->disagreement);
    for (std::size_t i = 0; i < located.size(); ++i) {
        const bool fits = located[i].data <= bytes.size() &&
                          impl->entries[i].compressed_size <= bytes.size() - located[i].data;
        impl->data_offset.push_back(fits ? located[i].data : Impl::NO_DATA);
        impl->entries[i].flags = located[i].flags;
        impl->entries[i].flags_known = true;
    }
    impl->check_no_faults();
    // Finding the entries touched a page around every local header, which with the system's
    // fault-around can be the whole file: give it back, entries are read one by one from here.
    impl->map.release(0, impl->map.size());
    return ZipReader(std::move(impl));
}

const std::vector<ZipReader::Entry>& ZipReader::entries() const { return impl_->entries; }

std::vector<std::string> ZipReader::names() const {
    std::vector<std::string> out;
    out.reserve(impl_->entries.size());
    for (const auto& e : impl_->entries) out.push_back(e.name);
    return out;
}

// An exact match wins over one that ignores case, so names differing only in case each find their
// own entry.
std::optional<std::size_t> ZipReader::find(std::string_view name) const {
    name = without_leading_slash(name);
    if (auto it = impl_->exact.find(std::string(name)); it != impl_->exact.end()) return it->second;
    if (auto it = impl_->folded.find(lower_ascii(name)); it != impl_->folded.end()) return it->second;
    return std::nullopt;
}

// Takes the name literally: neither case nor a leading slash is forgiven.
std::optional<std::size_t> ZipReader::find_exact(std::string_view name) const {
    if (auto it = impl_->exact.find(std::string(name)); it != impl_->exact.end()) return it->second;
    return std::nullopt;
}

std::string ZipReader::read(std::string_view name) const {
    const auto idx = find(name);
    if (!idx) throw Error("no entry named '" + std::string(name) + "' in the archive");
    return impl_->read_entry(*idx, false);
}

std::string ZipReader::read(std::size_t index) const { return impl_->read_entry(index, false); }

// Absent and unreadable look the same to the caller, since errors of any type end as nullopt;
// read() tells them apart.
std::optional<std::string> ZipReader::try_read(std::string_view name) const noexcept {
    try {
        const auto idx = find(name);
        if (!idx) return std::nullopt;
        return impl_->read_entry(*idx, false);
    } catch (...) {
        return std::nullopt;
    }
}

std::string ZipReader::read_raw(std::size_t index) const { return impl_->read_entry(index, true); }

// A view into the reader's bytes, still compressed and with no checksum tested. It ends with the
// reader, and one into the mapping also with load_into_memory().
std::string_view ZipReader::stored_view(std::size_t index) const {
    if (index >= impl_->entries.size()) throw Error("no such zip entry index " + std::to_string(index));
    const Entry& e = impl_->entries[index];
    if (e.compressed_size > impl_->limits.max_entry_size) {
        throw Error("zip entry '" + e.name + "' is too large (" + std::to_string(e.compressed_size) + " bytes)");
    }
    if (!impl_->data_offset.empty()) return impl_->stored_view(index);
    impl_->check_compressed_size(e);
    // Where the offsets could not be worked out, keep a copy alive with the reader.
    auto copy = std::make_unique<std::string>(impl_->read_stored(index));
    // Locked only now, because read_stored() takes the same mutex and it is not recursive. Each
    // call adds a copy that stays until the reader goes.
    const std::lock_guard<std::mutex> lock(impl_->libzip_mutex);
    impl_->copies.push_back(std::move(copy));
    return *impl_->copies.back();
}

const ZipReader::Limits& ZipReader::limits() const { return impl_->limits; }

std::uint64_t ZipReader::file_size() const { return impl_->bytes.size(); }

// An index out of range is ignored. Views stay usable afterwards; their pages are read from the
// file again.
void ZipReader::release(std::size_t index) const noexcept {
    if (index < impl_->entries.size()) impl_->release(index);
}

// For callers that read through stored_view(): call it after using the bytes, as a fault shows
// only once they are touched.
void ZipReader::check_intact() const { impl_->check_no_faults(); }

void ZipReader::check_local_headers() const {
    if (!impl_->disagreement.empty()) throw Error(impl_->disagreement, ErrorKind::damaged);
}

const std::string& ZipReader::source_path() const { return impl_->path; }

// Does nothing for a reader already in memory. Afterwards the file is closed, and views into the
// mapping are no longer valid. The data offsets stay right, because the copy has the same layout.
void ZipReader::load_into_memory() {
    Impl& m = *impl_;
    if (m.map.data() == nullptr) return;
    const std::lock_guard<std::mutex> lock(m.libzip_mutex);
    // Copied into a local first, so that a copy with zero-filled pages is refused before the
    // reader changes.
    std::string copy(m.bytes);
    m.check_no_faults();
    // libzip keeps reading from the buffer it was opened on: the copy replaces it in place.
    m.owned = std::move(copy);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(m.owned.data(), m.owned.size(), 0, &error);
    zip_t* archive = src ? zip_open_from_source(src, ZIP_RDONLY, &error) : nullptr;
    // On failure the old archive, bytes and mapping are still in use, so the reader goes on
    // working from the file.
    if (!archive) {
        if (src) zip_source_free(src);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw Error("cannot read zip archive: " + text);
    }
    zip_error_fini(&error);
    // Discarded while the mapping still exists, because the old archive reads from it.
    zip_discard(m.archive);
    m.archive = archive;
    // Redirected before the mapping goes in the next step. From then on map.data() is null, which
    // makes check_covered() measure against bytes instead of the file.
    m.bytes = m.owned;
    m.map = MappedFile();
}

}  // namespace xlsx
