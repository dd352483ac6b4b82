// UTF-8 text <-> filesystem paths (wide on Windows), and the system's error texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace xlsx {

std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& p);

// The form of a path that Windows takes past 260 characters: absolute, with the "\\?\" prefix
// ("\\?\UNC\" for a network path), for the Win32 calls of the platform helpers. Elsewhere
// the path as it is.
std::filesystem::path long_path(const std::filesystem::path& p);

// The names of the entries of `folder` (files and folders, without "." and ".."), in the order
// the system gives them. On Windows read with FindFirstFileExW on the long form: the C runtime's
// folder reading, under std::filesystem::directory_iterator of MinGW, stops at 260 characters.
// On failure sets `ec` and returns what was read.
std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder, std::error_code& ec);

// The system's text for an error, as UTF-8 (on Windows the system writes it in the ANSI code page).
std::string system_error_text(const std::error_code& ec);

// Renames `from` over `to`, replacing it. On failure sets `ec` to the system's own error (on
// Windows the Win32 code, which the C++ library would fold into EACCES) and returns whether `to`
// is held open by another program.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

}  // namespace xlsx
