#include "xlsx/package.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "xlsx/error.h"
#include "xlsx/paths.h"

namespace xlsx {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string_view without_leading_slash(std::string_view name) {
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    return name;
}

void to_dos_time(time_t t, std::uint16_t& dos_time, std::uint16_t& dos_date) {
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    if (tm.tm_year < 80) {
        dos_time = 0;
        dos_date = (1 << 5) | 1;  // 1980-01-01
        return;
    }
    dos_time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    dos_date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

}  // namespace

bool is_ole_compound_file(std::string_view bytes) {
    static const unsigned char magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    return bytes.size() >= 8 && std::memcmp(bytes.data(), magic, 8) == 0;
}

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

struct ZipReader::Impl {
    std::unique_ptr<std::string> bytes;  // the file; libzip reads from it
    zip_t* archive = nullptr;
    Limits limits;
    std::vector<Entry> entries;
    std::unordered_map<std::string, std::size_t> exact;
    std::unordered_map<std::string, std::size_t> folded;

    ~Impl() {
        if (archive) zip_discard(archive);
    }

    std::string read_entry(std::size_t index, bool raw) const {
        if (index >= entries.size()) throw Error("no such zip entry index " + std::to_string(index));
        const Entry& e = entries[index];
        const std::uint64_t expected = raw ? e.compressed_size : e.size;
        if (e.encrypted) throw Error("encrypted zip entry '" + e.name + "': password protected");
        if (expected > limits.max_entry_size) {
            throw Error("zip entry '" + e.name + "' is too large (" + std::to_string(expected) + " bytes, limit " +
                        std::to_string(limits.max_entry_size) + ")");
        }
        zip_file_t* f = zip_fopen_index(archive, index, raw ? ZIP_FL_COMPRESSED : 0);
        if (!f) throw Error("damaged zip entry '" + e.name + "': " + zip_strerror(archive));
        std::string out;
        // Grow as data arrives rather than trusting the claimed size for the allocation.
        out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(expected, std::uint64_t(64) << 20)));
        std::size_t got_total = 0;
        for (;;) {
            if (got_total == out.size()) {
                if (out.size() >= expected + 1) break;  // read one byte past the claim: too much
                const std::uint64_t want = std::min<std::uint64_t>(std::max<std::uint64_t>(out.size() * 2, 65536),
                                                                   expected + 1);
                out.resize(static_cast<std::size_t>(want));
            }
            const zip_int64_t got = zip_fread(f, out.data() + got_total, out.size() - got_total);
            if (got < 0) {
                std::string text = zip_file_strerror(f);
                zip_fclose(f);
                throw Error("damaged zip entry '" + e.name + "': " + text);
            }
            if (got == 0) break;
            got_total += static_cast<std::size_t>(got);
        }
        const int rc = zip_fclose(f);
        if (got_total != expected) {
            throw Error("damaged zip entry '" + e.name + "': " + std::to_string(got_total) + " bytes instead of " +
                        std::to_string(expected));
        }
        if (rc != 0) throw Error("damaged zip entry '" + e.name + "': CRC error");
        out.resize(got_total);
        return out;
    }
};

ZipReader::ZipReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

ZipReader ZipReader::open(const std::string& utf8_path, const Limits& limits) {
    std::string bytes = read_whole_file(path_from_utf8(utf8_path), limits.max_file_size);
    return from_bytes(std::move(bytes), limits);
}

ZipReader ZipReader::from_bytes(std::string bytes_in, const Limits& limits) {
    auto impl = std::make_unique<Impl>();
    impl->limits = limits;
    impl->bytes = std::make_unique<std::string>(std::move(bytes_in));
    const std::string& bytes = *impl->bytes;
    if (bytes.size() > limits.max_file_size) {
        throw Error("not a zip archive: the file is too large (" + std::to_string(bytes.size()) + " bytes)");
    }
    if (is_encrypted_office_file(bytes)) {
        throw Error(
            "encrypted workbook: the file is password protected (an OLE compound file with an EncryptedPackage "
            "stream, not a zip archive)");
    }
    if (is_ole_compound_file(bytes)) {
        throw Error("not a zip archive: the file is an OLE compound file (a legacy .xls workbook?)");
    }
    if (bytes.empty()) throw Error("not a zip archive: the file is empty");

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
        throw Error("not a zip archive, or a damaged one: " + text);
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
        if (st.valid & ZIP_STAT_MTIME) to_dos_time(st.mtime, e.dos_time, e.dos_date);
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
    return ZipReader(std::move(impl));
}

const std::vector<ZipReader::Entry>& ZipReader::entries() const { return impl_->entries; }

std::vector<std::string> ZipReader::names() const {
    std::vector<std::string> out;
    out.reserve(impl_->entries.size());
    for (const auto& e : impl_->entries) out.push_back(e.name);
    return out;
}

std::optional<std::size_t> ZipReader::find(std::string_view name) const {
    name = without_leading_slash(name);
    if (auto it = impl_->exact.find(std::string(name)); it != impl_->exact.end()) return it->second;
    if (auto it = impl_->folded.find(lower_ascii(name)); it != impl_->folded.end()) return it->second;
    return std::nullopt;
}

std::string ZipReader::read(std::string_view name) const {
    const auto idx = find(name);
    if (!idx) throw Error("no entry named '" + std::string(name) + "' in the archive");
    return impl_->read_entry(*idx, false);
}

std::string ZipReader::read(std::size_t index) const { return impl_->read_entry(index, false); }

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

const ZipReader::Limits& ZipReader::limits() const { return impl_->limits; }

std::uint64_t ZipReader::file_size() const { return impl_->bytes->size(); }

}  // namespace xlsx
