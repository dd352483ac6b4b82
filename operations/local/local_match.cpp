// Local picture insertion matched by name (see local_match.h).
#include "operations/local/local_match.h"

#include <algorithm>
#include <tuple>

#include "operations/common/output_files.h"
#include "operations/common/unicode_text.h"

namespace excel_handler::local {

namespace {

void append_utf8(std::string& out, std::string_view bytes) { out.append(bytes.data(), bytes.size()); }

// The whole number of ASCII digits `d`; absent when empty, not all digits or past 64 bits.
std::optional<std::uint64_t> ascii_number(std::string_view d) {
    if (d.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : d) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto du = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so v never wraps. For 18446744073709551615 the last digit
        // leaves v equal to the limit 1844674407370955161 and passes; with a final 6 the limit
        // drops to 1844674407370955160 and the result is absent.
        if (v > (UINT64_MAX - du) / 10) return std::nullopt;
        v = v * 10 + du;
    }
    return v;
}

// Where a picture belongs: its key and its place among the key's pictures.
struct Belonging {
    std::string key;
    int rank = 0;          // 0 the bare key, 1 a numbered stem, 2 a picture of the key's folder
    std::uint64_t n = 0;   // the number of a numbered stem
    std::size_t index = 0;  // its place in the listing, which is name order
};

}  // namespace

// Cells and file or folder names must both pass through here, since keys are later compared byte
// for byte.
std::string match_key(std::string_view text) {
    const std::string_view t = common::trim(text);
    std::string out;
    out.reserve(t.size());
    for (const common::CodePoint& cp : common::decode_utf8(t)) {
        const char32_t c = cp.value;
        const bool full_width = (c >= U'\uFF10' && c <= U'\uFF19') || (c >= U'\uFF21' && c <= U'\uFF3A') ||
                                (c >= U'\uFF41' && c <= U'\uFF5A');
        if (full_width) {
            // Full-width forms sit 0xFEE0 above their ASCII ones: U+FF21 becomes 0x41, 'A'.
            // Lower-casing runs last so that these letters are lowered too.
            out += static_cast<char>(c - 0xFEE0);
        } else {
            // Full-width brackets are copied unchanged, which is why numbered_stem looks for both
            // bracket forms.
            append_utf8(out, t.substr(cp.pos, cp.len));
        }
    }
    return common::lower_ascii(out);
}

std::string cell_key(const xlsx::CellValue& value) {
    if (value.empty()) return {};
    return match_key(xlsx::to_text(value));
}

std::optional<NumberedStem> numbered_stem(std::string_view key) {
    std::string_view base;
    std::string_view digits;
    constexpr std::string_view FULL_OPEN = "\uFF08";   // （
    constexpr std::string_view FULL_CLOSE = "\uFF09";  // ）
    if (key.ends_with(')')) {
        const std::size_t open = key.rfind('(');
        if (open == std::string_view::npos) return std::nullopt;
        base = key.substr(0, open);
        // The 2 leaves out both brackets: "a1023 (2)" has size 9 and open 6, so one character,
        // "2", is taken from position 7.
        digits = key.substr(open + 1, key.size() - open - 2);
    } else if (key.ends_with(FULL_CLOSE)) {
        const std::size_t open = key.rfind(FULL_OPEN);
        if (open == std::string_view::npos) return std::nullopt;
        base = key.substr(0, open);
        // Sizes are in bytes, and each full-width bracket takes three in UTF-8.
        digits = key.substr(open + FULL_OPEN.size(), key.size() - open - FULL_OPEN.size() - FULL_CLOSE.size());
    } else {
        // The last separator counts, so "a_1-2" gives base "a_1" and n 2.
        const std::size_t sep = key.find_last_of("_-");
        if (sep == std::string_view::npos) return std::nullopt;
        base = key.substr(0, sep);
        digits = key.substr(sep + 1);
    }
    const auto n = ascii_number(digits);
    base = common::trim(base);
    if (!n || base.empty()) return std::nullopt;
    return NumberedStem{std::string(base), *n};
}

std::unordered_map<std::string, std::vector<std::size_t>> pictures_by_key(
    const std::vector<PictureFile>& pictures, const std::unordered_set<std::string>& keys,
    std::vector<std::size_t>& unmatched) {
    std::vector<Belonging> found;
    found.reserve(pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const PictureFile& p = pictures[i];
        std::string stem = match_key(common::split_extension(p.file_name).first);
        // The whole stem is tried before its numbered reading, so a key such as "a1023_2" keeps
        // its own picture even when "a1023" is a key too.
        if (keys.contains(stem)) {
            found.push_back({std::move(stem), 0, 0, i});
            continue;
        }
        if (auto numbered = numbered_stem(stem); numbered && keys.contains(numbered->base)) {
            found.push_back({std::move(numbered->base), 1, numbered->n, i});
            continue;
        }
        bool in_folder = false;
        // Goes from the last folder to the first and stops at the first key, so a picture joins
        // one folder at most.
        for (auto f = p.folders.rbegin(); f != p.folders.rend(); ++f) {
            std::string folder = match_key(*f);
            if (keys.contains(folder)) {
                found.push_back({std::move(folder), 2, 0, i});
                in_folder = true;
                break;
            }
        }
        if (!in_folder) unmatched.push_back(i);
    }
    // Sorts the pictures of all keys together; splitting them by key afterwards keeps their
    // relative order. The index settles ties such as "a_2" and "a_02", both n 2, and being unique
    // makes the order independent of sort stability.
    std::sort(found.begin(), found.end(), [](const Belonging& a, const Belonging& b) {
        return std::tie(a.rank, a.n, a.index) < std::tie(b.rank, b.n, b.index);
    });
    std::unordered_map<std::string, std::vector<std::size_t>> by_key;
    by_key.reserve(found.size());
    // A key without pictures gets no entry, so callers must allow for a missing key.
    for (Belonging& b : found) by_key[std::move(b.key)].push_back(b.index);
    return by_key;
}

}  // namespace excel_handler::local
