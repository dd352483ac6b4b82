// What the embedded picture tests share: fixture paths, package entries, picture headers and a
// recorder for progress lines.
#pragma once

#include <zip.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "operations/excel_handler.h"
#include "support/test_support.h"

namespace embedded_test {

namespace fs = std::filesystem;

// The folders come from the test environment when it names them, else from the build.
inline std::string fixture(const std::string& name) {
    return (testsupport::env_path("TABROVA_FIXTURES", EMBEDDED_FIXTURES_DIR) / "embedded" / name).string();
}

inline std::string corpus(const std::string& name) {
    return (testsupport::env_path("TABROVA_CORPUS", EMBEDDED_CORPUS_DIR) / name).string();
}

// Bytes of one entry of a ZIP package, read with libzip itself (not with the code under test).
inline std::string zip_entry(const std::string& path, const std::string& name) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!z) throw std::runtime_error("cannot open " + path);
    zip_file_t* f = zip_fopen(z, name.c_str(), 0);
    if (!f) {
        zip_discard(z);
        throw std::runtime_error("no entry " + name + " in " + path);
    }
    std::string out;
    char buf[4096];
    for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    zip_fclose(f);
    zip_discard(z);
    return out;
}

// Names of the files in a folder, sorted; none when the folder does not exist.
inline std::vector<std::string> sorted_file_names(const fs::path& dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(xlsx::path_to_utf8(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

inline bool is_png(const std::string& b) { return b.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }
inline bool is_jpeg(const std::string& b) { return b.size() > 3 && b.rfind("\xFF\xD8\xFF", 0) == 0; }

// Width from a PNG header; the fixtures tell their pictures apart by it.
inline int png_width(const std::string& b) {
    if (!is_png(b) || b.size() < 24) return -1;
    auto u = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
    return (u(16) << 24) | (u(17) << 16) | (u(18) << 8) | u(19);
}

struct Line {
    std::string message, tag;
    friend bool operator==(const Line&, const Line&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Line& l) {
        return os << "{\"" << l.message << "\", " << l.tag << "}";
    }
};

struct Recorder {
    std::vector<Line> lines;
    excel_handler::ProgressCallback callback() {
        return [this](const excel_handler::LogEvent& line) {
            lines.push_back({line.text, std::string(excel_handler::tag_name(line.tag))});
        };
    }
};

}  // namespace embedded_test
