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

bool has_unreadable_picture_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || name.find_first_not_of('.') >= dot) return false;
    const std::string ext = xlsx::lower_ascii(name.substr(dot));
    return std::find(PICTURE_LIKE_EXTENSIONS.begin(), PICTURE_LIKE_EXTENSIONS.end(), ext) !=
               PICTURE_LIKE_EXTENSIONS.end() &&
           !has_picture_extension(name);
}

namespace {

// A folder still to be listed: where it is, and its components below the picture folder.
struct PendingFolder {
    fs::path path;
    std::vector<std::string> folders;
};

// The path below the picture folder of `name` in `folders`, with the system's separator.
std::string below(const std::vector<std::string>& folders, const std::string& name) {
    fs::path p;
    for (const std::string& f : folders) p /= xlsx::path_from_utf8(f);
    return xlsx::path_to_utf8(p / xlsx::path_from_utf8(name));
}

// Component by component, each in the order of its character codes (byte order of UTF-8).
bool before(const PictureFile& a, const PictureFile& b) {
    const std::size_t n = std::min(a.folders.size(), b.folders.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a.folders[i] != b.folders[i]) return a.folders[i] < b.folders[i];
    }
    // The same folders so far: the next component of each, a file's name or a folder's.
    const std::string& x = a.folders.size() > n ? a.folders[n] : a.file_name;
    const std::string& y = b.folders.size() > n ? b.folders[n] : b.file_name;
    if (x != y) return x < y;
    return a.folders.size() < b.folders.size();
}

}  // namespace

PictureListing list_pictures(const std::string& image_dir, bool recursive) {
    PictureListing out;
    std::vector<PendingFolder> pending{{xlsx::path_from_utf8(image_dir), {}}};
    while (!pending.empty()) {
        PendingFolder folder = std::move(pending.back());
        pending.pop_back();
        const bool top = folder.folders.empty();
        std::error_code ec;
        std::vector<xlsx::FolderEntry> entries = xlsx::folder_listing(folder.path, ec);
        if (ec && top) {
            throw OperationError("无法读取图片文件夹: " + image_dir + ": " + link::error_text(ec));
        }
        if (ec) {
            const std::vector<std::string> outer(folder.folders.begin(), folder.folders.end() - 1);
            out.unlisted_folders.push_back(below(outer, folder.folders.back()) + ": " + link::error_text(ec));
            continue;
        }
        for (xlsx::FolderEntry& e : entries) {
            std::string name = xlsx::path_to_utf8(e.name);
            if (recursive && e.kind == xlsx::FolderEntry::Kind::folder) {
                std::vector<std::string> inner = folder.folders;
                inner.push_back(name);
                pending.push_back({folder.path / e.name, std::move(inner)});
            } else if (recursive && e.kind == xlsx::FolderEntry::Kind::linked_folder) {
                out.linked_folders.push_back(below(folder.folders, name));
            } else if (has_picture_extension(name)) {
                out.pictures.push_back({below(folder.folders, name), folder.folders, std::move(name)});
            } else if (has_unreadable_picture_extension(name)) {
                out.unreadable.push_back(below(folder.folders, name));
            }
        }
    }
    std::sort(out.pictures.begin(), out.pictures.end(), before);
    // The names passed over in the order of their bytes.
    std::sort(out.unreadable.begin(), out.unreadable.end());
    std::sort(out.linked_folders.begin(), out.linked_folders.end());
    std::sort(out.unlisted_folders.begin(), out.unlisted_folders.end());
    return out;
}

std::vector<std::string> list_picture_names(const std::string& image_dir) {
    std::vector<std::string> names;
    for (PictureFile& p : list_pictures(image_dir, false).pictures) names.push_back(std::move(p.name));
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
