// Where the operations write: output and save folders, file names, free paths.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace excel_handler::files {

// Creates the export folder and its parents. Throws OperationError
// ("无法创建输出文件夹: {output_dir}: {reason}") when it cannot.
void create_output_folder(const std::string& output_dir);

// Creates the folder a workbook is saved into and its parents; nothing for a bare file name.
// Throws OperationError ("无法创建保存文件夹: {folder}: {reason}") when it cannot.
void create_save_folder(const std::string& save_path);

// True when an export format name asks for JPEG: "jpg" or "jpeg" in any letter case. Every other
// name means PNG.
bool means_jpeg(std::string_view fmt);

// The extension (without the dot) of the files an export in format `fmt` writes: the name in
// lower case, "jpg" for "jpeg".
std::string export_extension(std::string_view fmt);

// The last component of a UTF-8 path.
std::string file_name_of(const std::string& path);

// Splits a path into root+stem and extension: the extension begins at the last dot of the last
// component, unless nothing but dots stands before that dot (".png" and "..x" have none).
std::pair<std::string_view, std::string_view> split_extension(std::string_view p);

// The first of "{stem}_1{ext}", "{stem}_2{ext}", ... in `folder` that `is_free` accepts (a UTF-8
// path), where `name` is "{stem}{ext}" as split_extension splits it.
std::string first_free_numbered(const std::filesystem::path& folder, std::string_view name,
                                const std::function<bool(const std::string&)>& is_free);

}  // namespace excel_handler::files
