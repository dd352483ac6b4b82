// The private temporary folder of one insertion call.
//
// The folder is made in the system's location for temporary files, under a fresh name that begins
// with the given prefix, and it is removed with everything in it when the object goes away, whether
// the call completed or failed. Picture files written into it get names from a counter
// ("img_1.png", "img_2.png", ...): a sheet title may hold characters that Windows forbids in file
// names, and two titles may differ only in letter case, so titles never enter the names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace excel_handler::insertion {

class TempFolder {
public:
    // Creates the folder. Throws OperationError ("无法创建临时文件夹: ...") when it cannot.
    explicit TempFolder(std::string_view prefix);
    // Removes the folder and everything in it; any error of the removal is ignored.
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string path_utf8() const;

    // The UTF-8 path of a PNG file that no earlier call of this object has given:
    // "{stem}_{n}.png" inside the folder, with n = 1, 2, 3, ...
    std::string next_png_path(std::string_view stem);
    // The same for a picture file: "{stem}_{n}.jpg" for a JPEG, "{stem}_{n}.png" otherwise.
    std::string next_picture_path(std::string_view stem, bool jpeg);

private:
    std::filesystem::path path_;
    std::uint64_t counter_ = 0;
};

}  // namespace excel_handler::insertion
