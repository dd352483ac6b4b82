// Small helpers shared by the test suites: temporary folders, fixture paths, files.
//
// The test support (tests/support/, linked as tabrova_test_support):
//   test_support.h       temporary folders (TempDir, ScopedTmpdir), fixture, corpus and program
//                        folders, reading and writing files, environment variables
//   process.h            starting tabrova-cli with arguments and environment, its output gathered
//   http_server.h        a real HTTP server on 127.0.0.1
//   workbook_writer.h    test workbooks made in C++: sheets, texts, numbers, formulas, widths,
//                        heights, pictures (WorkbookWriter)
//   picture_files.h      PNG/JPEG/... pictures made with QImage (picture_bytes, noise_picture)
//   zip_files.h          ZIP packages through libzip: write_zip, copy_package with edits (damaged or
//                        changed copies of a workbook), zip_problems (another reader's CRC check)
//   second_readers.h     outputs kept for openpyxl, LibreOffice, Pillow and csv, which check them
//                        after the suite (keep_for_second_readers)
//   picture_compare.h, real_world_pictures.h   decoded pictures against reference pictures
//   reliability_support.h   what the reliability tests share: the hostile workbooks, an operation's
//                        run recorded whole, a folder's tree, tabrova-cli's outcome
//   trust_root_certificate.cpp   (Windows) a program of scripts/windows/test.sh that makes its
//                        test certificate authority trusted in the Wine prefix
// No test starts python3 or LibreOffice: inputs are made with these, committed as fixtures (with
// the script that made them), or made at build time (the hostile workbooks,
// tests/operations/common/make_hostile.py); outputs are read back with our own reader or libzip
// and confirmed by the second readers.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <stdlib.h>
#endif

namespace testsupport {

namespace fs = std::filesystem;

inline fs::path env_path(const char* name, const fs::path& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? fs::path(v) : fallback;
}

#ifndef TABROVA_DEFAULT_FIXTURES
#define TABROVA_DEFAULT_SOURCE_DIR "."
#define TABROVA_DEFAULT_FIXTURES "tests/fixtures"
#define TABROVA_DEFAULT_CORPUS "../shared/corpus"
#define TABROVA_DEFAULT_BIN_DIR "build/bin"
#endif

// tests/fixtures in the source tree.
inline fs::path fixtures_dir() { return env_path("TABROVA_FIXTURES", fs::path(TABROVA_DEFAULT_FIXTURES)); }
// The shared corpus of real workbooks (read-only).
inline fs::path corpus_dir() { return env_path("TABROVA_CORPUS", fs::path(TABROVA_DEFAULT_CORPUS)); }
// build/bin, where the programs are.
inline fs::path bin_dir() { return env_path("TABROVA_BIN_DIR", fs::path(TABROVA_DEFAULT_BIN_DIR)); }
inline fs::path source_dir() { return env_path("TABROVA_SOURCE_DIR", fs::path(TABROVA_DEFAULT_SOURCE_DIR)); }

// Sets (or, with nullptr, removes) an environment variable of this process.
inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value ? value : "");  // an empty value removes it
#else
    if (value) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
#endif
}

// Sets an environment variable unless it is set already.
inline void default_env(const char* name, const char* value) {
    const char* v = std::getenv(name);
    if (!v || !*v) set_env(name, value);
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

#ifdef __linux__
// The bytes of each file without a name (O_TMPFILE) in `folder` that the process `pid` ("self":
// this one) holds open, found among its open files (/proc/<pid>/fd: such a file shows there as
// "<folder>/#<inode> (deleted)").
inline std::vector<std::string> unnamed_files_held(const std::string& pid, const fs::path& folder) {
    const std::string prefix = fs::canonical(folder).string() + "/#", deleted = " (deleted)";
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + pid + "/fd", ec)) {
        std::error_code link_ec;
        const std::string to = fs::read_symlink(fd.path(), link_ec).string();
        if (!link_ec && to.rfind(prefix, 0) == 0 && to.size() > deleted.size() &&
            to.compare(to.size() - deleted.size(), deleted.size(), deleted) == 0) {
            out.push_back(read_file(fd.path()));
        }
    }
    return out;
}
#endif

#ifdef _WIN32
// The files in `folder` that Windows keeps, deletion pending, while they are written and have no
// name of their own yet (xlsx::create_unnamed_file: hidden names ending in ".tabrova-tmp"): they
// go with the process that holds them.
inline std::vector<std::string> pending_files(const fs::path& folder) {
    const std::string suffix = ".tabrova-tmp";
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.size() > suffix.size() + 1 && name.front() == '.' &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            out.push_back(name);
        }
    }
    return out;
}
#endif

inline void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        for (int i = 0; i < 100; ++i) {
            fs::path p = fs::temp_directory_path() /
                         ("tabrova-test-" + std::to_string(rd()) + std::to_string(rd()));
            if (fs::create_directory(p)) {
                path_ = p;
                return;
            }
        }
        throw std::runtime_error("cannot create a temporary folder");
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    fs::path operator/(const fs::path& rel) const { return path_ / rel; }

private:
    fs::path path_;
};

// Runs a shell command and returns its exit code (stdout/stderr pass through).
inline int run(const std::string& command) { return std::system(command.c_str()); }

// Points the system's location for temporary files (TMPDIR; TMP and TEMP on Windows) elsewhere
// while it lives.
class ScopedTmpdir {
public:
    explicit ScopedTmpdir(const fs::path& dir) {
        for (std::size_t i = 0; i < kVars.size(); ++i) {
            if (const char* old = std::getenv(kVars[i])) old_[i] = old;
            set_env(kVars[i], dir.string().c_str());
        }
    }
    ~ScopedTmpdir() {
        for (std::size_t i = 0; i < kVars.size(); ++i) set_env(kVars[i], old_[i] ? old_[i]->c_str() : nullptr);
    }
    ScopedTmpdir(const ScopedTmpdir&) = delete;
    ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

private:
#ifdef _WIN32
    static constexpr std::array<const char*, 2> kVars{"TMP", "TEMP"};
#else
    static constexpr std::array<const char*, 1> kVars{"TMPDIR"};
#endif
    std::array<std::optional<std::string>, kVars.size()> old_;
};

}  // namespace testsupport
