// UTF-8 text <-> filesystem paths (wide on Windows), and the system's error texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace xlsx {

std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& p);

// The system's text for an error, as UTF-8 (on Windows the system writes it in the ANSI code page).
std::string system_error_text(const std::error_code& ec);

// Renames `from` over `to`, replacing it. On failure sets `ec` to the system's own error (on
// Windows the Win32 code, which the C++ library would fold into EACCES) and returns whether `to`
// is held open by another program.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

}  // namespace xlsx
