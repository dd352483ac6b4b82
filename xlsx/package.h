// Read-only access to a ZIP package (an .xlsx file is one), with limits against entries that claim
// or inflate to huge sizes. The file is mapped into memory, not read (see mapped_file.h): its pages
// are read when an entry is, and given back after; entries are inflated on demand. Offsets and
// sizes are 64-bit, ZIP64 archives (larger than 4 GiB, or with more than 65,535 entries) included.
//
//     xlsx::ZipReader zip = xlsx::ZipReader::open("book.xlsx");
//     for (const auto& e : zip.entries()) ... e.name, e.size ...
//     std::string xml = zip.read("xl/workbook.xml");          // throws xlsx::Error
//     std::optional<std::string> png = zip.try_read("xl/media/image1.png");
//
// Failure texts: a password-protected Office file (an OLE compound file with an EncryptedPackage
// stream) gives "encrypted workbook: ... password ..."; anything else that is not a ZIP archive
// gives "not a zip archive: ..."; a damaged entry gives "damaged zip entry '...': ...", and so does
// an entry that lies beyond the end of a file cut short after it was opened.
// Entries may be read from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx {

struct ZipLimits {
    std::uint64_t max_file_size = ~std::uint64_t(0);        // the ZIP file itself
    std::uint64_t max_entry_size = std::uint64_t(2) << 30;  // one entry, inflated
    std::uint64_t max_entries = 1000000;
};

class ZipReader {
public:
    using Limits = ZipLimits;

    struct Entry {
        std::string name;                  // as stored (raw bytes; UTF-8 in practice)
        std::uint64_t size = 0;            // inflated size, as the archive claims it
        std::uint64_t compressed_size = 0;
        std::uint32_t crc = 0;
        std::uint16_t method = 0;          // 0 stored, 8 deflated, ...
        std::uint16_t dos_time = 0, dos_date = 0;
        std::uint32_t external_attributes = 0;
        std::uint8_t made_by_os = 0;
        std::uint16_t flags = 0;    // general purpose flags of the central directory entry
        bool flags_known = false;   // false when the central directory could not be followed
        bool encrypted = false;
        bool is_directory() const { return !name.empty() && name.back() == '/'; }
    };

    // Maps the file at `utf8_path` (wide-safe on Windows), which stays open while the reader lives.
    // Throws Error.
    static ZipReader open(const std::string& utf8_path, const Limits& limits = Limits());
    // Takes the bytes of a ZIP file. Throws Error.
    static ZipReader from_bytes(std::string bytes, const Limits& limits = Limits());

    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;
    ~ZipReader();

    const std::vector<Entry>& entries() const;
    std::vector<std::string> names() const;
    // Index of an entry: exact name first, then ASCII case-insensitively (OPC part names compare
    // case-insensitively); a leading "/" is ignored. Absent when there is none.
    std::optional<std::size_t> find(std::string_view name) const;
    bool has(std::string_view name) const { return find(name).has_value(); }
    // Index of the first entry stored under exactly that name (letter case and slashes as stored).
    std::optional<std::size_t> find_exact(std::string_view name) const;

    // The inflated bytes of an entry, checked against its size and CRC. Throws Error when the entry
    // is missing ("no entry named '...' in the archive"), larger than the limit, or damaged.
    std::string read(std::string_view name) const;
    std::string read(std::size_t index) const;
    // Like read, but absent on any failure.
    std::optional<std::string> try_read(std::string_view name) const noexcept;
    // The stored (compressed) bytes of an entry as they are in the file. Throws Error.
    std::string read_raw(std::size_t index) const;
    // The same without a copy: a view into the mapped file, valid while the reader lives. Throws
    // Error, also when the file no longer reaches the entry's end. A caller that has read the view
    // calls check_intact() (the file may have been cut short while it read) and may release().
    std::string_view stored_view(std::size_t index) const;
    // Throws Error ("damaged zip archive: ...") when a read of the file found it cut short.
    void check_intact() const;
    // Throws the damage (kind damaged) of the first entry whose local header disagrees with the
    // central directory on its compression method, its CRC-32 or a size ("damaged zip entry '...':
    // its local header and the central directory disagree (size)"); nothing when all agree or when
    // the local headers could not be followed. Such an entry is still listed and read by the central
    // directory's word; a workbook refuses it at load, because its save would copy the entry under
    // that word, which its bytes belie.
    void check_local_headers() const;
    // Gives the memory pages of an entry's stored bytes back to the system (advice; reading them
    // again reads the file). Entries read with read() are released by it.
    void release(std::size_t index) const noexcept;

    // The UTF-8 path the reader was opened from; empty for one made from bytes.
    const std::string& source_path() const;
    // Copies the file into memory and lets it go (its mapping and handle), so that the file can be
    // replaced while the reader lives on. Throws Error when the file was cut short.
    void load_into_memory();

    const Limits& limits() const;
    // Size of the ZIP file in bytes.
    std::uint64_t file_size() const;

private:
    struct Impl;
    explicit ZipReader(std::unique_ptr<Impl> impl);
    static ZipReader open_impl(std::unique_ptr<Impl> impl, const Limits& limits);
    std::unique_ptr<Impl> impl_;
};

// True when `bytes` begin like an OLE compound file (a legacy .xls, or an encrypted Office file).
bool is_ole_compound_file(std::string_view bytes);
// True when an OLE compound file holds an "EncryptedPackage" stream (a password-protected .xlsx).
bool is_encrypted_office_file(std::string_view bytes);

}  // namespace xlsx
