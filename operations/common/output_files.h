// Where the operations write: output and save folders, file names, free paths.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace excel_handler::common {

// Creates the export folder and its parents. Throws OperationError
// ("无法创建输出文件夹: {output_dir}: {reason}") when it cannot.
void create_output_folder(const std::string& output_dir);

// Creates the folder a workbook is saved into and its parents; nothing for a bare file name.
// Throws OperationError ("无法创建保存文件夹: {folder}: {reason}") when it cannot.
void create_save_folder(const std::string& save_path);

// True when an export format name asks for JPEG: "jpg" or "jpeg" in any letter case. Every other
// name means PNG.
bool means_jpeg(std::string_view fmt);

// True when an export format name asks for each picture's own bytes: "original" in any letter
// case.
bool means_original(std::string_view fmt);

// The extension (without the dot) of the files an export in format `fmt` writes: the name in
// lower case, "jpg" for "jpeg". (The original format's files take the extension of each
// picture's own format: export_extension_of in operations/picture/picture.h.)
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

// `n` letters and digits (a-z, 0-9) drawn afresh from the system's random source each call, for
// names of temporary files and folders that no other run chooses.
std::string random_name_part(std::size_t n);

// Files written now and made lasting together. Each goes into a temporary file of its folder
// (a hidden name), whose writing out to the disk starts at once; settle() waits until all of them
// are on the disk, then gives each its name, so that no name ever holds a part of a file (after a
// crash a name holds the whole file or is not there). Flushed together (xlsx::flush_all_to_disk),
// a batch costs the disk about one flush where a file each would cost one each.
// Temporary files not settled are removed when the batch goes; where the system allows, they have
// no name until they are settled (xlsx::create_unnamed_file), so that a killed run leaves none.
class FileBatch {
public:
    FileBatch();
    ~FileBatch();
    FileBatch(const FileBatch&) = delete;
    FileBatch& operator=(const FileBatch&) = delete;

    // A file written for the batch and not yet in it: what write gives and add takes. One let go
    // without being added is removed.
    class Written {
    public:
        Written() = default;
        Written(Written&& other) noexcept { *this = std::move(other); }
        Written& operator=(Written&& other) noexcept;
        ~Written() { discard(); }
        std::uint64_t size() const { return size_; }

    private:
        friend class FileBatch;
        void discard() noexcept;
        std::filesystem::path temp;  // empty once named
        std::string wanted;          // folder/name, for the texts
        std::FILE* f = nullptr;
        std::string error;
        bool unnamed = false;  // no name yet (xlsx::create_unnamed_file): goes with the process
        std::uint64_t size_ = 0;
    };

    // Writes the bytes into a new temporary file of `folder`, for a file to be named `name` there,
    // and starts its writing out to the disk. Safe on several threads at once, beside add and
    // settle on another. Throws OperationError "cannot write {folder}/{name}: {reason}" when it
    // cannot.
    Written write(const std::string& folder, const std::string& name, std::string_view bytes) const;
    // Takes a file written for this batch, the last of its files.
    void add(Written file);
    // write and add in one.
    void add(const std::string& folder, const std::string& name, std::string_view bytes) {
        add(write(folder, name, bytes));
    }
    std::size_t size() const { return files_.size(); }
    std::uint64_t bytes() const { return bytes_; }

    // What became of one file: the path it was given, or why it was not written.
    struct Settled {
        std::string path;
        std::string error;  // "cannot write {path}: {reason}"
    };
    // Flushes every file to the disk, then names them in the order they were added, the k-th at
    // `target(k)` (asked when its turn comes, so that it may depend on the names given before);
    // the batch is empty afterwards.
    std::vector<Settled> settle(const std::function<std::string(std::size_t)>& target);

private:
    std::vector<Written> files_;
    std::uint64_t bytes_ = 0;
    mutable std::atomic<std::uint64_t> next_{0};
    std::string tag_;
};

}  // namespace excel_handler::common
