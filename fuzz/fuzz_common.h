// Shared by the fuzz targets: the input written to a file of this process's own, since the
// workbook layer reads workbooks from paths.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzsupport {

inline const std::string& input_path(const char* suffix = ".xlsx") {
    static const std::string path = [&] {
        const char* dir = std::getenv("TMPDIR");
        std::filesystem::path base = dir && *dir ? dir : "/tmp";
        return (base / ("tabrova-fuzz-" + std::to_string(::getpid()) + suffix)).string();
    }();
    return path;
}

inline const std::string& write_input(const std::uint8_t* data, std::size_t size) {
    const std::string& path = input_path();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

}  // namespace fuzzsupport
