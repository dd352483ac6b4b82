// Column letters, links, file names.
#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "operations/common/common.h"
#include "operations/common/output_files.h"
#include "operations/common/unicode_text.h"
#include "xlsx/ascii.h"

namespace excel_handler {

namespace {

namespace fs = std::filesystem;
using common::CodePoint;

using common::split_extension;

// Reads a run of decimal digits; absent when it does not fit in 64 bits.
std::optional<std::uint64_t> digits_value(const std::vector<CodePoint>& cps, std::size_t begin,
                                          std::size_t end) {
    std::uint64_t v = 0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t i = begin; i < end; ++i) {
        const auto d = static_cast<std::uint64_t>(common::digit_value(cps[i].value));
        if (v > (kMax - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

bool exists_no_follow(const fs::path& p) {
    // A dangling symbolic link counts as taken too: writing through it would create its target.
    return xlsx::name_taken(p);
}

}  // namespace

std::string column_name(int col) { return xlsx::column_letters(col + 1); }

int row_number(int row) { return row + 1; }

int row_index(int row_number) { return row_number - 1; }

std::optional<int> validate_column(std::optional<std::string_view> col_str) {
    if (!col_str || col_str->empty()) return std::nullopt;
    const std::string_view t = common::trim(*col_str);
    if (t.empty()) return std::nullopt;
    std::string letters;
    letters.reserve(t.size());
    for (char c : t) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // Only the letters A to Z: digits, signs, inner blanks and every non-ASCII character
        // (letters of other alphabets included) fail.
        if (c < 'A' || c > 'Z') return std::nullopt;
        letters.push_back(c);
    }
    try {
        return xlsx::column_number(letters) - 1;
    } catch (...) {
        return std::nullopt;
    }
}

bool is_url(std::optional<std::string_view> text) {
    if (!text || text->empty()) return false;
    const std::string_view t = common::trim(*text);
    auto starts_with_ci = [&](std::string_view prefix) {
        if (t.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            if (xlsx::ascii_lower(t[i]) != prefix[i]) return false;
        }
        return true;
    };
    std::size_t rest;
    if (starts_with_ci("http://")) {
        rest = 7;
    } else if (starts_with_ci("https://")) {
        rest = 8;
    } else {
        return false;
    }
    const std::string_view tail = t.substr(rest);
    if (tail.empty()) return false;
    for (const CodePoint& cp : common::decode_utf8(tail)) {
        if (common::is_space(cp.value)) return false;
    }
    return true;
}

std::optional<std::uint64_t> extract_number_from_filename(std::string_view filename) {
    const std::size_t slash = filename.find_last_of("/\\");
    const std::string_view name =
        slash == std::string_view::npos ? filename : filename.substr(slash + 1);
    const std::string_view stem = split_extension(name).first;
    const auto cps = common::decode_utf8(stem);

    // A run of digits followed by nothing but white space up to the end: the last run.
    std::size_t end = cps.size();
    while (end > 0 && common::is_space(cps[end - 1].value)) --end;
    if (end > 0 && common::is_digit(cps[end - 1].value)) {
        std::size_t begin = end;
        while (begin > 0 && common::is_digit(cps[begin - 1].value)) --begin;
        return digits_value(cps, begin, end);
    }
    // Otherwise the first run anywhere.
    for (std::size_t i = 0; i < cps.size(); ++i) {
        if (!common::is_digit(cps[i].value)) continue;
        std::size_t j = i;
        while (j < cps.size() && common::is_digit(cps[j].value)) ++j;
        return digits_value(cps, i, j);
    }
    return std::nullopt;
}

std::string sanitize_filename(std::string_view name) {
    // All twelve characters are ASCII, and ASCII bytes never occur inside a multi-byte UTF-8
    // sequence, so a byte-wise replacement keeps every other character intact.
    std::string out(name);
    for (char& c : out) {
        switch (c) {
            case '\\': case '/': case ':': case '*': case '?': case '"':
            case '<': case '>': case '|': case '\r': case '\n': case '\t':
                c = '_';
                break;
            default:
                break;
        }
    }
    return out;
}

std::string avoid_device_name(std::string stem) {
    std::string base = stem.substr(0, stem.find('.'));
    while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
    std::string upper;
    for (char c : base) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    static constexpr std::string_view fixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    bool device = std::find(std::begin(fixed), std::end(fixed), upper) != std::end(fixed);
    if (!device && upper.size() >= 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0)) {
        // COM0-COM9 and LPT0-LPT9, with the superscript digits one, two and three too.
        const std::string_view number = std::string_view(upper).substr(3);
        device = (number.size() == 1 && number[0] >= '0' && number[0] <= '9') ||
                 number == "\u00b9" || number == "\u00b2" || number == "\u00b3";
    }
    return device ? "_" + stem : stem;
}

std::string get_unique_filepath(const std::string& dir_path, const std::string& filename) {
    const fs::path dir = xlsx::path_from_utf8(dir_path);
    const fs::path candidate = dir / xlsx::path_from_utf8(filename);
    if (!exists_no_follow(candidate)) return xlsx::path_to_utf8(candidate);
    return common::first_free_numbered(dir, filename,
                                      [](const std::string& p) { return !exists_no_follow(xlsx::path_from_utf8(p)); });
}

}  // namespace excel_handler
