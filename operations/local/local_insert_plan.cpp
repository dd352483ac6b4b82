// Local picture insertion: the picture files of a folder and the sequence number of a cell.
#include "operations/local/local_insert_plan.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include "operations/local/local.h"
#include "operations/link/link_common.h"
#include "operations/common/unicode_text.h"
#include "xlsx/ascii.h"

namespace excel_handler::local {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// "+12", "-0", "０３" and the like: an optional ASCII sign and at least one decimal digit of any
// script, nothing else. Absent for any other text, and for values no file name can give.
std::optional<std::uint64_t> whole_number_text(std::string_view t) {
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    const auto cps = common::decode_utf8(t);
    if (cps.empty()) return std::nullopt;
    std::uint64_t v = 0;
    bool overflow = false;
    for (const auto& cp : cps) {
        const int d = common::digit_value(cp.value);
        if (d < 0) return std::nullopt;
        if (overflow) continue;  // keep checking the rest is digits
        const auto du = static_cast<std::uint64_t>(d);
        if (v > (kMax - du) / 10) {
            overflow = true;
            continue;
        }
        v = v * 10 + du;
    }
    if (overflow) return std::nullopt;
    if (negative && v != 0) return std::nullopt;
    return v;
}

std::optional<std::uint64_t> truncated(double d) {
    if (!std::isfinite(d)) return std::nullopt;
    const double t = std::trunc(d);  // -0.5 -> -0.0, which is 0
    if (t < 0.0) return std::nullopt;
    // 2^64 is exactly representable; anything from there on cannot be a file's number.
    if (t >= 18446744073709551616.0) return std::nullopt;
    return static_cast<std::uint64_t>(t);
}

}  // namespace

bool has_picture_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    // Only leading dots before the last one: ".png", "..png" have no extension.
    if (name.find_first_not_of('.') >= dot) return false;
    // The listed extensions are ASCII; no other character lower-cases onto an ASCII letter that
    // occurs in them, so ASCII lower-casing decides membership exactly.
    const std::string ext = xlsx::lower_ascii(name.substr(dot));
    return std::find(IMAGE_EXTENSIONS.begin(), IMAGE_EXTENSIONS.end(), ext) !=
           IMAGE_EXTENSIONS.end();
}

std::vector<std::string> list_picture_names(const std::string& image_dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::path& entry : xlsx::folder_entries(xlsx::path_from_utf8(image_dir), ec)) {
        std::string name = xlsx::path_to_utf8(entry);
        if (has_picture_extension(name)) names.push_back(std::move(name));
    }
    if (ec) throw OperationError("无法读取图片文件夹: " + image_dir + ": " + link::error_text(ec));
    // Byte order of UTF-8 is the order of the character codes (also where UTF-16 would differ).
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::uint64_t> sequence_number(const xlsx::CellValue& value) {
    using Kind = xlsx::CellValue::Kind;
    switch (value.kind) {
        case Kind::Number:
            // A whole number keeps its exact digits (possibly beyond double precision).
            if (value.whole) return whole_number_text(value.text);
            return truncated(value.number);
        case Kind::Boolean:
            return value.boolean ? 1 : 0;
        case Kind::Text:
        case Kind::Formula:  // "=..." never reads as a number
        case Kind::Error:    // "#N/A" and the like neither
            return whole_number_text(common::trim(value.text));
        case Kind::Empty:
        case Kind::Date:
        case Kind::DateTime:
        case Kind::Time:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace excel_handler::local
