/*
 * Builds, edits and examines ZIP packages for tests by way of libzip archives held in memory. The
 * writing functions queue entries in a MemoryArchive with put(), take the finished bytes from
 * close() and only then hand them to write_file, so an exception before that point leaves the
 * target untouched. The reading functions load the file first and walk the entries by index. An
 * EntryChange is a closure that copy_package applies to one inflated entry, and comparing the
 * entry before and after decides between failing the test, deleting and replacing.
 * package_problems works on the inflated entries alone, matching relationships and content types
 * against the entry names with regular expressions.
 */
#include "support/zip_files.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <stdexcept>

#include "support/test_support.h"

namespace testsupport {

namespace {

// 2024-01-01 00:00: new entries get a fixed time, so the same test writes the same bytes.
constexpr std::time_t kFixedTime = 1704067200;

[[noreturn]] void fail(const std::string& what, zip_error_t* error) {
    // The message is copied before zip_error_fini, because the text belongs to the error object.
    const std::string text = what + ": " + zip_error_strerror(error);
    zip_error_fini(error);
    throw std::runtime_error(text);
}

// An archive over bytes in memory (paths never go through libzip: UTF-8 and wide paths alike are
// read and written by the C++ library). The source is kept so that its bytes can be taken after
// zip_close.
struct MemoryArchive {
    // This object holds its own reference to the source, while the archive holds another; archive
    // is null once close() has succeeded.
    zip_source_t* source = nullptr;
    zip_t* archive = nullptr;

    // A null or empty `bytes` gives a source without data; write_zip combines that with
    // ZIP_TRUNCATE to start a new archive. A constructor that throws never reaches the destructor,
    // so each failure branch releases what has been made so far.
    MemoryArchive(const std::string* bytes, int flags) {
        zip_error_t error;
        zip_error_init(&error);
        // libzip is given a copy of its own to free (it frees the data it was given when it writes
        // the archive anew, whatever it was told).
        void* data = nullptr;
        if (bytes && !bytes->empty()) {
            data = std::malloc(bytes->size());
            if (!data) throw std::bad_alloc();
            std::memcpy(data, bytes->data(), bytes->size());
        }
        source = zip_source_buffer_create(data, data ? bytes->size() : 0, 1, &error);
        if (!source) {
            // The source takes over the malloc'ed copy only when it is created, so on failure the
            // copy must be freed here.
            std::free(data);
            fail("cannot make a libzip source", &error);
        }
        archive = zip_open_from_source(source, flags, &error);
        if (!archive) {
            // zip_open_from_source takes over the source only on success.
            zip_source_free(source);
            fail("libzip cannot open the archive", &error);
        }
        // The opened archive owns the first reference and drops it in zip_close or zip_discard.
        // This second one keeps the source alive so that close() can read the result from it.
        zip_source_keep(source);
    }
    ~MemoryArchive() {
        // Reached when the archive was only read, or when an exception came before close()
        // succeeded; queued changes are dropped without being written.
        if (archive) zip_discard(archive);
        zip_source_free(source);
    }
    // A copy would release the same archive and source a second time.
    MemoryArchive(const MemoryArchive&) = delete;
    MemoryArchive& operator=(const MemoryArchive&) = delete;

    // Writes the archive and gives its bytes.
    std::string close() {
        // Call this once, after the last put(): success uses up the archive. On failure the
        // archive still exists, so its error text can be read and the destructor discards it.
        if (zip_close(archive) != 0) throw std::runtime_error(std::string("libzip cannot write: ") + zip_strerror(archive));
        // zip_close has freed the archive; without this the destructor would discard it again.
        archive = nullptr;
        if (zip_source_open(source) != 0) throw std::runtime_error("cannot read the written archive");
        // The length is found by seeking to the end, then the position goes back to the start for
        // the read.
        zip_source_seek(source, 0, SEEK_END);
        std::string bytes(static_cast<std::size_t>(zip_source_tell(source)), '\0');
        zip_source_seek(source, 0, SEEK_SET);
        const zip_int64_t got = bytes.empty() ? 0 : zip_source_read(source, bytes.data(), bytes.size());
        zip_source_close(source);
        if (got != static_cast<zip_int64_t>(bytes.size())) throw std::runtime_error("cannot read the written archive");
        return bytes;
    }

    // Adds or replaces an entry, deflated; `data` must live until close().
    void put(zip_int64_t index, const ZipEntry& entry) {
        // The last argument 0 leaves the bytes with the caller: libzip keeps only the pointer and
        // reads the data during zip_close.
        zip_source_t* s = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        if (!s) throw std::runtime_error(std::string("libzip: ") + zip_strerror(archive));
        // A negative index, which is also what zip_name_locate gives for an unknown name, appends
        // a new entry; any other index replaces that entry in its place.
        if (index < 0) {
            index = zip_file_add(archive, entry.name.c_str(), s, ZIP_FL_ENC_GUESS);
        } else if (zip_file_replace(archive, static_cast<zip_uint64_t>(index), s, 0) != 0) {
            index = -1;
        }
        if (index < 0) {
            // libzip owns the new source only after a successful add or replace.
            zip_source_free(s);
            throw std::runtime_error("libzip cannot add " + entry.name + ": " + zip_strerror(archive));
        }
        const auto i = static_cast<zip_uint64_t>(index);
        const char* name = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
        // Replacing changes the data but keeps the old name, so an edit that also renamed the
        // entry needs this step.
        if (name && entry.name != name) zip_file_rename(archive, i, entry.name.c_str(), ZIP_FL_ENC_GUESS);
        zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 0);
        zip_file_set_mtime(archive, i, kFixedTime, 0);
    }

    // The inflated bytes of entry `index`; sets `problem` when libzip cannot read them whole.
    std::string read(zip_uint64_t index, std::string* problem = nullptr) const {
        const char* name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        zip_file_t* f = zip_fopen_index(archive, index, 0);
        if (!f) {
            if (!problem) throw std::runtime_error(std::string("libzip cannot open ") + (name ? name : "?"));
            *problem = zip_strerror(archive);
            return {};
        }
        std::string out;
        char buffer[65536];
        // The loop runs until zip_fread gives 0, because libzip can compare the CRC only once the
        // whole entry is read; a negative count reports a mismatch or a damaged stream.
        zip_int64_t n = 0;
        while ((n = zip_fread(f, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
        if (n < 0) {
            if (!problem) throw std::runtime_error(std::string("libzip cannot read ") + (name ? name : "?"));
            *problem = zip_file_strerror(f);
        }
        zip_fclose(f);
        return out;
    }

    zip_uint64_t size() const { return static_cast<zip_uint64_t>(zip_get_num_entries(archive, 0)); }
};

}  // namespace

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    MemoryArchive zip(nullptr, ZIP_TRUNCATE);
    // Entries are stored in the order given. A name that occurs twice makes zip_file_add fail, so
    // put() throws and no file is written.
    for (const ZipEntry& e : entries) zip.put(-1, e);
    write_file(path, zip.close());
}

void copy_package(const std::filesystem::path& from, const std::filesystem::path& to,
                  const std::vector<PackageEdit>& edits) {
    const std::string source = read_file(from);
    MemoryArchive zip(&source, 0);
    // A deque keeps its elements in place as it grows. In a vector, growth would move the strings,
    // and the pointers put() gave to libzip could dangle.
    std::deque<ZipEntry> changed;  // the bytes libzip reads at close
    for (const PackageEdit& edit : edits) {
        const zip_int64_t index = zip_name_locate(zip.archive, edit.entry.c_str(), ZIP_FL_ENC_RAW);
        std::optional<ZipEntry> entry;
        if (index >= 0) entry = ZipEntry{edit.entry, zip.read(static_cast<zip_uint64_t>(index))};
        // The copy lets the outcome be judged by comparison, whatever the change function did.
        const std::optional<ZipEntry> before = entry;
        edit.change(entry);
        if (entry && entry->name.empty()) entry->name = edit.entry;  // an entry made by the change
        // Also true when the source lacks the entry and the change made none, as with remove_entry
        // on an unknown name. The failure is recorded without stopping, so the remaining edits and
        // the copy are still carried out.
        if (entry == before) {
            ADD_FAILURE() << "the edit of " << edit.entry << " in a copy of " << from.string() << " changes nothing";
        } else if (!entry) {
            // The index is valid here: the entry is empty now but differs from `before`, so it was
            // found in the source.
            zip_delete(zip.archive, static_cast<zip_uint64_t>(index));
        } else {
            zip.put(index, changed.emplace_back(std::move(*entry)));
        }
    }
    write_file(to, zip.close());
}

EntryChange replace(std::string from, std::string to) {
    return [from = std::move(from), to = std::move(to)](std::optional<ZipEntry>& e) {
        // An empty `from` would match at every position and the loop would never end.
        if (!e || from.empty()) return;
        // The search resumes behind the inserted text, so a `to` that contains `from` is not
        // replaced again: "a" to "aa" turns "aba" into "aaba", goes on at 2 and ends with "aabaa".
        for (std::size_t at = e->data.find(from); at != std::string::npos; at = e->data.find(from, at + to.size())) {
            e->data.replace(at, from.size(), to);
        }
    };
}

EntryChange set_data(std::string data) {
    return [data = std::move(data)](std::optional<ZipEntry>& e) {
        // The name stays empty here; copy_package fills in the name of the edit.
        if (!e) e = ZipEntry{};
        e->data = data;
    };
}

EntryChange remove_entry() {
    return [](std::optional<ZipEntry>& e) { e.reset(); };
}

EntryChange rename_to(std::string name) {
    return [name = std::move(name)](std::optional<ZipEntry>& e) {
        if (e) e->name = name;
    };
}

std::string zip_problems(const std::filesystem::path& path) {
    const std::string bytes = read_file(path);
    // Held by pointer because the archive must outlive the try block and cannot be copied.
    std::unique_ptr<MemoryArchive> zip;
    try {
        // ZIP_CHECKCONS makes opening fail when the headers disagree with each other; that error
        // text is then the whole result.
        zip = std::make_unique<MemoryArchive>(&bytes, ZIP_RDONLY | ZIP_CHECKCONS);
    } catch (const std::exception& e) {
        return e.what();
    }
    std::string problems;
    for (zip_uint64_t i = 0; i < zip->size(); ++i) {
        std::string problem;
        const std::string data = zip->read(i, &problem);
        zip_stat_t st;
        zip_stat_init(&st);
        // Compares the bytes actually inflated with the size the archive records, for entries that
        // were read without an error.
        if (problem.empty() && zip_stat_index(zip->archive, i, 0, &st) == 0 && data.size() != st.size) {
            problem = "inflates to " + std::to_string(data.size()) + " bytes, not " + std::to_string(st.size);
        }
        if (!problem.empty()) {
            problems += std::string(problems.empty() ? "" : "; ") + zip_get_name(zip->archive, i, ZIP_FL_ENC_RAW) +
                        ": " + problem;
        }
    }
    return problems;
}

std::vector<std::string> zip_names(const std::filesystem::path& path) {
    const std::string bytes = read_file(path);
    MemoryArchive zip(&bytes, ZIP_RDONLY);
    std::vector<std::string> names;
    for (zip_uint64_t i = 0; i < zip.size(); ++i) names.emplace_back(zip_get_name(zip.archive, i, ZIP_FL_ENC_STRICT));
    return names;
}

// Names come as raw bytes, unlike the decoded ones of zip_names. An entry that cannot be read
// throws, since read() gets no `problem`.
std::vector<ZipEntry> zip_entries(const std::filesystem::path& path) {
    const std::string bytes = read_file(path);
    MemoryArchive zip(&bytes, ZIP_RDONLY);
    std::vector<ZipEntry> entries;
    for (zip_uint64_t i = 0; i < zip.size(); ++i) {
        entries.push_back({zip_get_name(zip.archive, i, ZIP_FL_ENC_RAW), zip.read(i)});
    }
    return entries;
}

namespace {

// The folder of a part, with its slash ("xl/richData/"); "" at the root.
std::string folder_of(const std::string& part) {
    const std::size_t slash = part.rfind('/');
    return slash == std::string::npos ? "" : part.substr(0, slash + 1);
}

// A relative target resolved against the folder of its source part ("../media/a.png").
std::string resolved(const std::string& folder, const std::string& target) {
    // A target with a leading slash counts from the package root, so the folder is ignored; entry
    // names have no leading slash.
    if (!target.empty() && target.front() == '/') return target.substr(1);
    std::vector<std::string> parts;
    std::string path = folder + target;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string piece = path.substr(start, end - start);
        // "xl/drawings/" with "../media/a.png" collects xl and drawings, drops drawings at "..",
        // and gives "xl/media/a.png". A ".." above the root is ignored.
        if (piece == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

}  // namespace

// What is inconsistent in a package: an internal relationship to a part that is not there, a part
// that no content type covers, an override for a part that is not there, an XML part (but the
// content types and the root relationships) that no relationship names. Empty when nothing.
std::vector<std::string> package_problems(const std::filesystem::path& package) {
    std::map<std::string, std::string> entries;
    for (ZipEntry& e : zip_entries(package)) entries[e.name] = std::move(e.data);
    std::vector<std::string> problems;
    std::set<std::string> named;
    // The \b keeps the enclosing <Relationships> element from matching.
    const std::regex rel(R"(<Relationship\b[^>]*>)");
    const std::regex attr(R"re(\b(Target|TargetMode)="([^"]*)")re");
    for (const auto& [name, data] : entries) {
        if (name.size() < 5 || name.substr(name.size() - 5) != ".rels") continue;
        // xl/_rels/workbook.xml.rels -> the folder of xl/workbook.xml
        std::string source_folder = folder_of(name);
        if (source_folder.size() >= 6 && source_folder.substr(source_folder.size() - 6) == "_rels/") {
            // For the root "_rels/.rels" this leaves "", so its targets resolve from the package
            // root.
            source_folder.resize(source_folder.size() - 6);
        }
        for (auto it = std::sregex_iterator(data.begin(), data.end(), rel); it != std::sregex_iterator(); ++it) {
            // Kept in a variable because the attribute iterators below point into this string.
            const std::string tag = it->str();
            std::string target, mode;
            for (auto a = std::sregex_iterator(tag.begin(), tag.end(), attr); a != std::sregex_iterator(); ++a) {
                ((*a)[1] == "Target" ? target : mode) = (*a)[2];
            }
            // External targets are addresses, not parts; a relationship without TargetMode is
            // internal.
            if (mode == "External") continue;
            const std::string part = resolved(source_folder, target);
            named.insert(part);
            if (!entries.count(part)) problems.push_back(name + " names " + part + ", which is missing");
        }
    }
    // A package without this entry makes at() throw std::out_of_range instead of adding a problem
    // to the list.
    const std::string& types = entries.at("[Content_Types].xml");
    std::set<std::string> defaults, overrides;
    const std::regex def(R"re(<Default\b[^>]*Extension="([^"]*)")re");
    // The leading slash of PartName stays outside the group, so the captured name compares
    // directly with entry names.
    const std::regex over(R"re(<Override\b[^>]*PartName="/([^"]*)")re");
    for (auto it = std::sregex_iterator(types.begin(), types.end(), def); it != std::sregex_iterator(); ++it) {
        std::string e = (*it)[1];
        // Extensions are compared in lower case on both sides, so a default for "PNG" covers
        // "a.png"; override names must match exactly.
        std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
        defaults.insert(e);
    }
    for (auto it = std::sregex_iterator(types.begin(), types.end(), over); it != std::sregex_iterator(); ++it) {
        overrides.insert((*it)[1]);
        if (!entries.count((*it)[1])) problems.push_back("[Content_Types].xml overrides " + (*it)[1].str() + ", which is missing");
    }
    for (const auto& [name, data] : entries) {
        if (name == "[Content_Types].xml") continue;
        // Without a dot, rfind gives npos and npos + 1 is 0, so the whole name serves as the
        // extension.
        std::string ext = name.substr(name.rfind('.') + 1);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (!overrides.count(name) && !defaults.count(ext)) problems.push_back(name + " has no content type");
        const bool rels = name.size() >= 5 && name.substr(name.size() - 5) == ".rels";
        // Relationship parts need a content type but no relationship of their own. Media count
        // here as well as XML, so an image left behind after its last relationship went is
        // reported.
        if (!rels && !named.count(name)) problems.push_back(name + " is named by no relationship");
    }
    return problems;
}

}  // namespace testsupport
