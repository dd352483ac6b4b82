// Writing a ZIP file entry by entry: untouched entries as their stored bytes, changed ones
// deflated from pieces of text, media stored. ZIP64 records are written where sizes need them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/deflate_stream.h"
#include "xlsx/dos_time.h"
#include "xlsx/package.h"
#include "xlsx/pictures.h"

namespace xlsx::detail {

class ZipWriter {
public:
    // Creates the file, to be at `path` once finished. Where the name is free and the system has
    // them (create_unnamed_file), the file has no name until finish() gives it one, so that a
    // process killed while it writes leaves nothing behind; else (a name taken already, which is
    // written through as it is: an earlier file is truncated) the file is made at its name. Throws
    // Error.
    explicit ZipWriter(const std::filesystem::path& path);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // An entry copied as it is stored in another archive.
    void add_raw(const ZipReader::Entry& meta, std::string_view stored_bytes);
    // An entry deflated from consecutive pieces of content; with `taken_over`, the blocks of the
    // entry's stored stream that the pieces leave as they were are copied instead (see
    // deflate_chunks).
    void add_deflated(std::string_view name, const std::vector<std::string_view>& pieces, int level, DosTime when,
                      std::uint32_t external_attributes = 0, const StoredDeflate* taken_over = nullptr);
    // An entry stored without compression.
    void add_stored(std::string_view name, std::string_view data, DosTime when, std::uint32_t external_attributes = 0);
    // An entry stored without compression, its bytes streamed from the source (a file is read in
    // pieces). Throws Error when the source no longer holds the bytes it was made with.
    void add_stored(std::string_view name, const MediaSource& source, DosTime when);
    // The same, but listed in the central directory only where list_ahead() is called for it (an
    // entry never listed is left out of the directory). The bytes have been handed to the system
    // when it returns, so the file can be read for them; gives where they begin in the file.
    std::uint64_t add_stored_ahead(std::string_view name, const MediaSource& source, DosTime when);
    // Lists the entry of that name written by add_stored_ahead here. False when there is none.
    bool list_ahead(std::string_view name);
    // Writes the central directory, flushes to the disk, gives an unnamed file its name and closes.
    // Throws Error.
    void finish();
    // Whether the file has no name yet (it goes with the writer, or the process, until finish()).
    bool unnamed() const { return unnamed_; }
    // A path under which this process reads the file while the writer lives: its name, or while it
    // has none, the system's name of the open file.
    const std::string& read_path() const { return unnamed_ ? read_path_ : path_text_; }

private:
    struct Record {
        std::string name;
        std::uint16_t flags = 0, method = 0, time = 0, date = 0;
        std::uint32_t crc = 0, external = 0;
        std::uint64_t csize = 0, usize = 0, offset = 0;
        std::uint8_t os = 0;
        bool keep_name_flag = false;  // the UTF-8 flag was taken from the original entry
    };
    // Throws Error "cannot write <path>: <errno's text>"; every later write throws the same (part
    // of what was written may be in the file: it is no ZIP file any more).
    [[noreturn]] void write_failed();
    void write(const void* data, std::size_t n);
    void write_header(Record& rec);
    // Header and bytes of a stored entry; `data_at` is given where the bytes begin.
    Record write_stored(std::string_view name, const MediaSource& source, DosTime when,
                        std::uint64_t* data_at = nullptr);
    void write_entry(Record rec, std::string_view data);
    void write_entry(Record rec, const std::vector<std::string_view>& data);

    std::FILE* f_ = nullptr;
    std::filesystem::path path_;
    std::string path_text_;
    bool unnamed_ = false;
    std::string read_path_;  // while unnamed
    std::uint64_t offset_ = 0;
    std::uint64_t written_out_ = 0;  // bytes whose writing out to the disk has been started
    std::string broken_;  // the text of the write that failed; empty while none did
    std::vector<Record> records_;
    std::map<std::string, Record> ahead_;  // written by add_stored_ahead, not listed yet, by name
};

}  // namespace xlsx::detail
