// Column letters, links, file names.
#include "operations/excel_handler.h"

namespace excel_handler {
std::optional<int> validate_column(std::optional<std::string_view>) { return std::nullopt; }
bool is_url(std::optional<std::string_view>) { return false; }
std::optional<std::uint64_t> extract_number_from_filename(std::string_view) { return std::nullopt; }
// Empty input stays empty, which file_stem relies on to choose its fallback.
std::string sanitize_filename(std::string_view name) { return std::string(name); }
// Joins with a forward slash: "out" and "img_B3.png" give "out/img_B3.png".
std::string get_unique_filepath(const std::string& dir_path, const std::string& filename) {
    return dir_path + "/" + filename;
}
}  // namespace excel_handler
