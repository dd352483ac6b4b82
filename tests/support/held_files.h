// The files this process writes that have no name of their own yet (xlsx::create_unnamed_file).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "xlsx/paths.h"

namespace testsupport {

// The bytes of each file of create_unnamed_file in `folder` that this process holds and has not
// named: on Linux files without a name, found among its open files; on Windows the files at their
// hidden names, deletion pending, read through the writer's handle (Windows opens none by name).
inline std::vector<std::string> files_held_unnamed(const std::filesystem::path& folder) {
#ifdef _WIN32
    std::vector<std::string> out;
    for (const std::string& name : pending_files(folder)) {
        const std::string path = xlsx::path_to_utf8(folder / xlsx::path_from_utf8(name));
        std::string bytes;
        char buffer[1 << 16];
        for (std::int64_t got; (got = xlsx::read_held_file(path, bytes.size(), buffer, sizeof buffer)) > 0;) {
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        out.push_back(bytes);
    }
    return out;
#else
    return unnamed_files_held("self", folder);
#endif
}

}  // namespace testsupport
