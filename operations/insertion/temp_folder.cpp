// The private temporary folder of one insertion call (see temp_folder.h).
#include "operations/insertion/temp_folder.h"

#include <system_error>

#include "operations/common/common.h"
#include "operations/common/output_files.h"
#include "operations/link/link_common.h"

namespace excel_handler::insertion {

namespace fs = std::filesystem;

// Tries up to 100 random names and keeps the first folder it creates itself. Every other way out
// throws, and the destructor does not run then, so it only ever removes a folder made here.
TempFolder::TempFolder(std::string_view prefix) {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) throw OperationError("无法创建临时文件夹: " + link::error_text(ec));

    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            base / xlsx::path_from_utf8(std::string(prefix) + common::random_name_part(12));
        // False, without an error, when the name is taken already.
        if (xlsx::create_private_folder(candidate, ec)) {
            path_ = candidate;
            return;
        }
        // Only a taken name leads to another attempt; a reported error ends the search at once.
        if (ec) {
            throw OperationError("无法创建临时文件夹: " + xlsx::path_to_utf8(candidate) + ": " +
                                 link::error_text(ec));
        }
    }
    // Reached when all 100 names were taken: `ec` holds no error to quote, so the message names
    // the base folder.
    throw OperationError("无法创建临时文件夹: " + xlsx::path_to_utf8(base));
}

TempFolder::~TempFolder() {
    std::error_code ec;
    xlsx::remove_tree(path_, ec);
}

std::string TempFolder::path_utf8() const { return xlsx::path_to_utf8(path_); }

std::string TempFolder::next_png_path(std::string_view stem) { return next_picture_path(stem, false); }

std::string TempFolder::next_picture_path(std::string_view stem, bool jpeg) {
    // One counter serves every stem and both extensions: "img" as PNG, then as JPEG, gives
    // img_1.png and img_2.jpg.
    ++counter_;
    std::string name(stem);
    name.append("_").append(std::to_string(counter_)).append(jpeg ? ".jpg" : ".png");
    return xlsx::path_to_utf8(path_ / xlsx::path_from_utf8(name));
}

}  // namespace excel_handler::insertion
