// Where the operations write (see output_files.h).
#include "operations/common/output_files.h"

#include <filesystem>
#include <system_error>

#include "operations/common/common.h"
#include "operations/common/unicode_text.h"

namespace excel_handler::files {

namespace fs = std::filesystem;

void create_output_folder(const std::string& output_dir) {
    std::error_code ec;
    // Failure comes back in ec instead of as a filesystem exception, so that callers see only an
    // OperationError with the folder in its text.
    xlsx::create_folders(xlsx::path_from_utf8(output_dir), ec);
    if (ec) throw OperationError("无法创建输出文件夹: " + output_dir + ": " + xlsx::system_error_text(ec));
}

void create_save_folder(const std::string& save_path) {
    const fs::path folder = xlsx::path_from_utf8(save_path).parent_path();
    if (folder.empty()) return;  // a bare file name is saved in the current folder
    std::error_code ec;
    xlsx::create_folders(folder, ec);
    if (ec) {
        throw OperationError("无法创建保存文件夹: " + xlsx::path_to_utf8(folder) + ": " + xlsx::system_error_text(ec));
    }
}

bool means_jpeg(std::string_view fmt) {
    const std::string f = text::lower_ascii(fmt);
    return f == "jpg" || f == "jpeg";
}

// A name other than JPEG's passes through in lower case, so "PNG" gives "png" and "JPEG" gives
// "jpg".
std::string export_extension(std::string_view fmt) {
    std::string ext = text::lower_ascii(fmt);
    if (ext == "jpeg") ext = "jpg";
    return ext;
}

std::string file_name_of(const std::string& path) { return xlsx::path_to_utf8(xlsx::path_from_utf8(path).filename()); }

// Both parts are views into `p`, which must outlive them; put together they always give `p` again,
// also when the extension is empty.
std::pair<std::string_view, std::string_view> split_extension(std::string_view p) {
    const std::size_t slash = p.find_last_of("/\\");
    const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = p.rfind('.');
    // A dot in a folder name does not count: in "a.b/c" the last dot is at 1 and the name starts
    // at 4, so there is no extension.
    if (dot == std::string_view::npos || dot < name_start) return {p, p.substr(p.size())};
    // One character other than a dot before the last dot is enough: "a.tar.gz" splits into "a.tar"
    // and ".gz", while "..x" falls through and stays whole.
    for (std::size_t i = name_start; i < dot; ++i) {
        if (p[i] != '.') return {p.substr(0, dot), p.substr(dot)};
    }
    return {p, p.substr(p.size())};
}

std::string first_free_numbered(const fs::path& folder, std::string_view name,
                                const std::function<bool(const std::string&)>& is_free) {
    const auto [stem, ext] = split_extension(name);
    std::string numbered;
    // Numbering has no upper limit, so the loop ends only when `is_free` accepts a path or
    // something throws. For "pic.png" it is asked about pic_1.png, then pic_2.png, each with the
    // folder in front.
    for (std::uint64_t n = 1;; ++n) {
        numbered.assign(stem).append("_").append(std::to_string(n)).append(ext);
        std::string candidate = xlsx::path_to_utf8(folder / xlsx::path_from_utf8(numbered));
        if (is_free(candidate)) return candidate;
    }
}

}  // namespace excel_handler::files
