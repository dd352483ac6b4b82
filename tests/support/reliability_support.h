// What the reliability tests share: the hostile workbooks made once per test program, a run of an
// operation that records everything it says, a listing of a folder tree, and tabrova-cli.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "operations/excel_handler.h"
#include "support/process.h"
#include "support/test_support.h"

namespace reliability {

namespace fs = std::filesystem;
using excel_handler::OperationError;
using excel_handler::OperationResult;

inline fs::path source_dir() { return testsupport::env_path("TABROVA_SOURCE_DIR", RELIABILITY_SOURCE_DIR); }
inline fs::path bin_dir() { return testsupport::env_path("TABROVA_BIN_DIR", RELIABILITY_BIN_DIR); }

// The hostile workbooks (tests/operations/common/make_hostile.py), made at build time into the
// build tree; or, where TABROVA_HOSTILE_DIR names a folder, made there beforehand.
inline const fs::path& hostile_dir() {
    static const fs::path dir = testsupport::env_path("TABROVA_HOSTILE_DIR", RELIABILITY_HOSTILE_DIR);
    if (!fs::exists(dir / "good.xlsx")) {
        throw std::runtime_error("the hostile workbooks are not in " + dir.string() +
                                 ": build the target reliability_hostile_workbooks");
    }
    return dir;
}

inline fs::path hostile(const std::string& name) { return hostile_dir() / name; }

// Everything an operation gave: its error text when it ended with one, else its result.
struct Outcome {
    std::optional<std::string> error;
    OperationResult result;
    std::vector<std::string> progress;
    bool foreign_error = false;  // the error was not an OperationError
};

inline Outcome capture(const std::function<OperationResult(const excel_handler::ProgressCallback&)>& op) {
    Outcome o;
    excel_handler::ProgressCallback cb = [&o](const excel_handler::LogEvent& line) {
        o.progress.push_back(line.text);
    };
    try {
        o.result = op(cb);
    } catch (const OperationError& e) {
        o.error = e.what();
    } catch (const std::exception& e) {
        // Not the operation's own kind; the batch runner logs it the same way.
        o.error = e.what();
        o.foreign_error = true;
    }
    return o;
}

// Relative paths of every file and folder under `root` ("sub/" for folders), sorted.
inline std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = fs::relative(it->path(), root).generic_string();
        if (it->is_directory()) rel += "/";
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// File name -> bytes of every file under `root`.
inline std::map<std::string, std::string> contents(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& rel : tree(root)) {
        if (rel.back() != '/') out[rel] = testsupport::read_file(root / rel);
    }
    return out;
}

using CliOutcome = testsupport::ProcessResult;

// Runs tabrova-cli with `args`; stdin empty, stdout and stderr gathered.
inline CliOutcome run_cli(const std::vector<std::string>& args) {
    return testsupport::run_program(testsupport::program_path("tabrova-cli", bin_dir()), args);
}

inline std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.find(part) != std::string::npos) out.push_back(line);
        start = end + 1;
    }
    return out;
}

}  // namespace reliability
