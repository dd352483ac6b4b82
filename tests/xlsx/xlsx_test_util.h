// Helpers of the workbook layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/picture_files.h"
#include "support/test_support.h"
#include "support/zip_files.h"
#include "xlsx/xlsx.h"

namespace xlsxtest {

namespace fs = std::filesystem;

inline fs::path fixture(const std::string& name) { return fs::absolute(testsupport::fixtures_dir() / "xlsx" / name); }
inline fs::path corpus(const std::string& name) { return fs::absolute(testsupport::corpus_dir() / name); }

// The caller must keep the returned workbook for as long as it uses worksheet pointers taken from
// it.
inline std::unique_ptr<xlsx::Workbook> load(const fs::path& p, xlsx::LoadFor purpose = xlsx::LoadFor::reading) {
    return xlsx::Workbook::load(p.string(), purpose);
}

inline std::vector<fs::path> corpus_workbooks() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(fs::absolute(testsupport::corpus_dir()))) {
        // The comparison is case-sensitive and subfolders are not entered, so "a.XLSX" or a
        // workbook one level down is left out.
        if (e.path().extension() == ".xlsx") out.push_back(e.path());
    }
    // Directory iteration has no set order; sorting makes runs and their messages come in the same
    // order everywhere.
    std::sort(out.begin(), out.end());
    return out;
}

inline bool is_encrypted_sample(const fs::path& p) { return p.filename().string().rfind("encrypted-", 0) == 0; }

// Returns the first sheet with exactly this title, or null if there is none. The sheet belongs to
// wb.
inline xlsx::Worksheet* sheet(xlsx::Workbook& wb, const std::string& title) {
    for (auto* ws : wb.worksheets()) {
        if (ws->title() == title) return ws;
    }
    return nullptr;
}

inline std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, which the bytes of non-ASCII UTF-8
    // text are where char is signed; hence the cast to unsigned char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Every cell value of every sheet in its text form, by "title!row,col".
inline std::map<std::string, std::string> all_cells(const xlsx::Workbook& wb, int max_col = 80) {
    std::map<std::string, std::string> out;
    for (const auto* ws : wb.worksheets()) {
        for (int r = 1; r <= ws->max_row(); ++r) {
            // Cells to the right of max_col are dropped without notice, so a test of a wide sheet
            // must pass a larger limit.
            for (int c = 1; c <= max_col; ++c) {
                const auto v = ws->cell(r, c);
                // Empty cells get no entry, so a key missing from the map means an empty cell or
                // one beyond max_col.
                if (!v.empty()) out[ws->title() + "!" + std::to_string(r) + "," + std::to_string(c)] = xlsx::to_text(v);
            }
        }
    }
    return out;
}

// Entries of a ZIP file with their stored bytes and metadata, for byte-for-byte comparisons.
struct StoredEntry {
    // The bytes as they lie in the archive, still compressed if the entry is.
    std::string stored;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint16_t method = 0;
};
inline std::map<std::string, StoredEntry> stored_entries(const fs::path& p) {
    const auto zip = xlsx::ZipReader::open(p.string());
    std::map<std::string, StoredEntry> out;
    for (std::size_t i = 0; i < zip.entries().size(); ++i) {
        const auto& e = zip.entries()[i];
        // Copied into a string because the reader goes away when this function returns. Should a
        // name occur twice, the later entry replaces the earlier one.
        out[e.name] = StoredEntry{std::string(zip.stored_view(i)), e.crc, e.size, e.method};
    }
    return out;
}

// The entries of `source`, other than those named in `changed`, that `out` lacks or stores
// otherwise than `source` does.
inline std::vector<std::string> entries_not_kept(const fs::path& source, const fs::path& out,
                                                 const std::set<std::string>& changed = {}) {
    const auto before = stored_entries(source);
    const auto after = stored_entries(out);
    std::vector<std::string> out_of_place;
    for (const auto& [name, entry] : before) {
        if (changed.count(name)) continue;
        const auto it = after.find(name);
        // Only the stored bytes decide: the same content compressed differently counts as not
        // kept, while CRC, size and method are not compared. Entries found only in out are not
        // reported.
        if (it == after.end() || it->second.stored != entry.stored) out_of_place.push_back(name);
    }
    return out_of_place;
}

inline std::vector<std::string> entry_order(const fs::path& p) { return xlsx::ZipReader::open(p.string()).names(); }

inline std::string entry_text(const fs::path& p, const std::string& name) {
    return xlsx::ZipReader::open(p.string()).read(name);
}

inline std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    // The search goes on one character after each match, so overlapping matches count: "aa" is
    // found twice in "aaa". An empty needle counts text.size() + 1 times.
    for (std::size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

// A PNG of one colour and the given size (written by Qt's encoder, not by the layer); its path.
inline std::string make_png(const fs::path& p, int w, int h, const QColor& colour = QColor(200, 30, 30)) {
    testsupport::write_file(p, testsupport::picture_bytes(w, h, colour));
    return p.string();
}

}  // namespace xlsxtest
