// UTF-8 text <-> filesystem paths (wide on Windows), and the system's error texts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace xlsx {

std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& p);

// The form of a path that Windows takes past 260 characters: absolute, with the "\\?\" prefix
// ("\\?\UNC\" for a network path), for the Win32 calls of the platform helpers and for the
// file streams (their _wfopen hands the form to CreateFileW as it is). A path in that form
// already is kept as it is. Elsewhere the path as it is.
std::filesystem::path long_path(const std::filesystem::path& p);

// The file-system calls made on a user's paths. On Windows each is a Win32 call on the long
// form: MinGW's std::filesystem goes through the C runtime, whose stat refuses the "\\?\" form
// (it holds a "?") and takes no path past 260 characters while Windows' long-path setting is
// off, the default. Elsewhere std::filesystem.

// Whether a file or folder is there, a symbolic link followed (one that leads nowhere is nothing).
bool path_exists(const std::filesystem::path& p);
// Whether the name is taken in its folder: a symbolic link counts whatever it leads to.
bool name_taken(const std::filesystem::path& p);
bool is_folder(const std::filesystem::path& p);
// A regular file (a symbolic link followed).
bool is_file(const std::filesystem::path& p);
// The size of the file in bytes; on failure sets `ec` and returns 0.
std::uint64_t size_of_file(const std::filesystem::path& p, std::error_code& ec);
// Makes the folder and every missing folder above it; nothing to do when it is there. Sets `ec`
// when it cannot (a file in the way, no permission, an empty path).
void create_folders(const std::filesystem::path& p, std::error_code& ec);
// Makes the folder `p` in an existing folder, for this user only where the system keeps such
// permissions (on Windows a new folder takes its parent's). False, without an error, when a
// folder of that name is there already.
bool create_private_folder(const std::filesystem::path& p, std::error_code& ec);
// Copies the file `from` to `to`, which must not be there yet.
void copy_new_file(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);
// Removes the file; false, without an error, when there is none.
bool remove_file(const std::filesystem::path& p, std::error_code& ec);
// Removes the folder and all it holds (symbolic links and junctions removed, not followed, and
// read-only files removed too), or the file; nothing to do when nothing is there.
void remove_tree(const std::filesystem::path& p, std::error_code& ec);
// Whether both paths name one existing file or folder.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);
// Gives `to` the permission bits of `from` where files carry their own (on Windows a file's
// access comes from its folder, and a read-only file is not replaced at all): best effort.
void copy_permissions(const std::filesystem::path& from, const std::filesystem::path& to);
// The path made absolute and normalised, for telling whether two paths name one file: symbolic
// links resolved as far as the path exists (on Windows, where the C runtime follows no links, the
// system's own clean-up of the path, which reaches past 260 characters). The path as it is when
// it cannot be made absolute.
std::filesystem::path resolved_path(const std::filesystem::path& p);
// std::fopen for a path of any length; null, with errno set, on failure.
std::FILE* open_file(const std::filesystem::path& p, const char* mode);
// Starts the writing out to the disk of `len` bytes of the file from `offset`, bytes handed to the
// system already (fflush first), without waiting for it (Linux: sync_file_range), so that a later
// flush_to_disk waits for little. Nothing elsewhere.
void start_writing_out(std::FILE* f, std::uint64_t offset, std::uint64_t len);
// Hands the file's buffered bytes to the system and waits until they are on the disk (fdatasync;
// on Windows _commit). False, with errno set, when either fails.
bool flush_to_disk(std::FILE* f);
// flush_to_disk for several files at once: the k-th result is 0 when the k-th file is on the disk,
// else the errno of its failure. On Linux one syncfs for each file system the files are on puts
// them all there together, where a fdatasync each has the file system write out its records
// (inode block or journal) and flush the disk's cache once per file; syncfs also writes out what
// else is waiting on that file system. Where it fails, or elsewhere, each file is flushed alone.
// Each file on the disk counts in files_flushed_to_disk as one flush_to_disk would.
std::vector<int> flush_all_to_disk(const std::vector<std::FILE*>& files);
// How many flush_to_disk calls of this process have put their file on the disk: what tests count
// to tell that a save flushed its file before naming it (a lost flush shows only after a crash).
std::uint64_t files_flushed_to_disk();

// A new file in `folder` that goes with the process however the process ends (killed included)
// unless name_file gives it its name, open for writing at its end: on Linux an O_TMPFILE file,
// without a name; on Windows a file of a hidden name of its own
// (".<process>-<count>-<clock>.tabrova-tmp") whose deletion is pending from the start, so that
// the system removes it when its last handle is closed. Null, with errno set, where the system or the file system has neither (a file system
// without O_TMPFILE, no /proc to name it through): the caller then writes a named file.
// `read_path` is given the path under which this process reads the file before it is named
// (/proc/self/fd/N; on Windows its hidden name, which read_held_file takes where opening it by
// name is refused).
std::FILE* create_unnamed_file(const std::filesystem::path& folder, std::string& read_path);
// Gives a file of create_unnamed_file the name `p`, which must be free, after its bytes are on
// the disk: on Linux linkat through /proc/self/fd; on Windows the pending deletion called off and
// the file renamed, the deletion pending again when the rename fails. On failure sets `ec`.
void name_file(std::FILE* f, const std::filesystem::path& p, std::error_code& ec);
// Reads up to `n` bytes at `offset` of the file of create_unnamed_file of this process that
// `read_path` names and name_file has not named yet, through the writer's own handle (Windows
// opens no file by name while its deletion is pending; the writer appends, so the reads do not
// move where it writes). The count read, 0 at the end; -1 when `read_path` names no such file
// (always elsewhere: the file is opened by its read path) or the read fails.
std::int64_t read_held_file(const std::string& read_path, std::uint64_t offset, void* buffer, std::size_t n);

// The names of the entries of `folder` (files and folders, without "." and ".."), in the order
// the system gives them. On Windows read with FindFirstFileExW on the long form: the C runtime's
// folder reading, under std::filesystem::directory_iterator of MinGW, stops at 260 characters.
// On failure sets `ec` and returns what was read.
std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder, std::error_code& ec);

// An entry of a folder and what it is, told without following a link: a folder reached through a
// symbolic link or (on Windows) a junction is `linked_folder`; everything else that is not a
// folder (a file, a link to a file, a device) is `other`.
struct FolderEntry {
    enum class Kind { other, folder, linked_folder };
    std::filesystem::path name;
    Kind kind = Kind::other;
};
// The entries of `folder` with their kinds, as folder_entries lists them.
std::vector<FolderEntry> folder_listing(const std::filesystem::path& folder, std::error_code& ec);

// The system's text for an error, as UTF-8 (on Windows the system writes it in the ANSI code page).
std::string system_error_text(const std::error_code& ec);

// Renames `from` over `to`, replacing it. On failure sets `ec` to the system's own error (on
// Windows the Win32 code, which the C++ library would fold into EACCES) and returns whether `to`
// is held open by another program.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

}  // namespace xlsx
