#include "xlsx/paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace xlsx {

// The detour through u8string makes the path constructor decode the bytes as UTF-8. Given plain
// chars, it would use the ANSI code page on Windows and garble names outside it.
std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_to_utf8(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

std::filesystem::path long_path(const std::filesystem::path& p) {
#ifdef _WIN32
    const std::wstring& w = p.native();
    // A path that already has a prefix comes back unchanged, so applying long_path twice does no
    // harm; remove_tree relies on this when it hands its long form to other helpers. An empty path
    // stays empty instead of becoming the current folder.
    if (w.empty() || w.rfind(L"\\\\?\\", 0) == 0 || w.rfind(L"\\\\.\\", 0) == 0) return p;
    // Absolute, with "/" turned to "\" and "." and ".." resolved: the prefix turns that off.
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return p;
    // The sizing call counts the terminating null and the filling call does not: for "C:\a" they
    // return 5 and then 4, and the resize below drops the spare character. A second result that is
    // not smaller than the buffer means the path grew between the calls, for example because the
    // current folder changed.
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (n == 0 || n >= full.size()) return p;
    full.resize(n);
    // A network path needs its own prefix in place of its two leading backslashes: "\\srv\share\a"
    // becomes "\\?\UNC\srv\share\a".
    if (full.rfind(L"\\\\", 0) == 0) return std::filesystem::path(L"\\\\?\\UNC\\" + full.substr(2));
    return std::filesystem::path(L"\\\\?\\" + full);
#else
    return p;
#endif
}

std::vector<FolderEntry> folder_listing(const std::filesystem::path& folder, std::error_code& ec) {
    ec.clear();
    std::vector<FolderEntry> entries;
#ifdef _WIN32
    WIN32_FIND_DATAW found;
    const std::wstring pattern = long_path(folder).native() + L"\\*";
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        ec.assign(static_cast<int>(GetLastError()), std::system_category());
        return entries;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        FolderEntry e{std::filesystem::path(name), FolderEntry::Kind::other};
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A symbolic link or a junction (mount point); other reparse points, such as the
            // placeholders of a cloud drive, are folders of their own.
            const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                              (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                               found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
            e.kind = link ? FolderEntry::Kind::linked_folder : FolderEntry::Kind::folder;
        }
        entries.push_back(std::move(e));
    } while (FindNextFileW(h, &found));
    const DWORD err = GetLastError();
    FindClose(h);
    if (err != ERROR_NO_MORE_FILES) ec.assign(static_cast<int>(err), std::system_category());
#else
    std::filesystem::directory_iterator it(folder, ec);
    for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
        FolderEntry e{it->path().filename(), FolderEntry::Kind::other};
        std::error_code type_ec;
        if (it->is_symlink(type_ec)) {
            if (std::filesystem::is_directory(it->path(), type_ec)) e.kind = FolderEntry::Kind::linked_folder;
        } else if (it->is_directory(type_ec)) {
            e.kind = FolderEntry::Kind::folder;
        }
        entries.push_back(std::move(e));
    }
#endif
    return entries;
}

std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder, std::error_code& ec) {
    std::vector<std::filesystem::path> names;
    for (FolderEntry& e : folder_listing(folder, ec)) names.push_back(std::move(e.name));
    return names;
}

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32

std::error_code win32_error(DWORD err) { return {static_cast<int>(err), std::system_category()}; }

std::error_code last_error() { return win32_error(GetLastError()); }

bool not_found(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

// What is at `p` itself, without following a link: INVALID_FILE_ATTRIBUTES when nothing is.
DWORD own_attributes(const fs::path& p) { return GetFileAttributesW(long_path(p).c_str()); }

// A handle on what is at `p`, a link at its end followed, opened for its attributes only (so a
// file open in another program can be looked at too).
class Opened {
public:
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder; without it the calls
    // would fail for folders.
    explicit Opened(const fs::path& p)
        : h_(CreateFileW(long_path(p).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
    ~Opened() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    // A copy would close the same handle a second time.
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    // False, with the system's error left for GetLastError, when it could not be opened or read.
    bool info(BY_HANDLE_FILE_INFORMATION& out) const {
        return h_ != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h_, &out);
    }

private:
    HANDLE h_;
};

// The attributes of what is at `p`, a link at its end followed.
DWORD followed_attributes(const fs::path& p) {
    const DWORD own = own_attributes(p);
    // Only a link needs the costlier open. A link whose target is gone fails to open and so counts
    // as nothing there.
    if (own == INVALID_FILE_ATTRIBUTES || (own & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return own;
    BY_HANDLE_FILE_INFORMATION info;
    return Opened(p).info(info) ? info.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

// Where the names below the root of a long-form path begin: after "\\?\C:\" or
// "\\?\UNC\server\share\".
std::size_t root_end(const std::wstring& w) {
    // In "\\?\C:\a" the search from 4 finds the backslash at 6, giving 7. In "\\?\UNC\srv\share\a"
    // the server ends at 11 and the share at 17, giving 18.
    std::size_t at = w.rfind(L"\\\\?\\UNC\\", 0) == 0 ? w.find(L'\\', w.find(L'\\', 8) + 1) : w.find(L'\\', 4);
    return at == std::wstring::npos ? w.size() : at + 1;
}

#endif

}  // namespace

#ifdef _WIN32

bool path_exists(const fs::path& p) { return followed_attributes(p) != INVALID_FILE_ATTRIBUTES; }

// Differs from path_exists for a link that leads nowhere: the name is taken although nothing
// exists behind it.
bool name_taken(const fs::path& p) { return own_attributes(p) != INVALID_FILE_ATTRIBUTES; }

bool is_folder(const fs::path& p) {
    const DWORD a = followed_attributes(p);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_file(const fs::path& p) {
    const DWORD a = followed_attributes(p);
    return a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

std::uint64_t size_of_file(const fs::path& p, std::error_code& ec) {
    ec.clear();
    BY_HANDLE_FILE_INFORMATION info;
    if (!Opened(p).info(info)) {
        ec = last_error();
        return 0;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        ec = std::make_error_code(std::errc::is_a_directory);
        return 0;
    }
    // The cast has to come before the shift, since shifting a 32-bit value by 32 is undefined. A
    // high part of 1 and a low part of 0 give 4,294,967,296 bytes.
    return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

void create_folders(const fs::path& p, std::error_code& ec) {
    ec.clear();
    if (p.empty()) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return;
    }
    std::wstring w = long_path(p).native();
    const std::size_t root = root_end(w);
    while (w.size() > root && w.back() == L'\\') w.pop_back();
    // Back up to the nearest folder that is there, then make the ones below it in turn.
    std::vector<std::size_t> missing;  // ends of the missing folders' paths, deepest first
    // For "\\?\C:\a\b\c" with only "a" present, 12 and 10 are recorded and the walk stops at 8,
    // where the folder is found. The root itself is not probed; if the drive is absent, the first
    // CreateDirectoryW reports it.
    for (std::size_t end = w.size(); end > root;) {
        const DWORD a = followed_attributes(fs::path(w.substr(0, end)));
        if (a != INVALID_FILE_ATTRIBUTES) {
            // A file in the way ends the call before anything has been created.
            if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) ec = std::make_error_code(std::errc::not_a_directory);
            if (ec) return;
            break;
        }
        missing.push_back(end);
        end = w.rfind(L'\\', end - 1);
        if (end == std::wstring::npos) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const std::wstring folder = w.substr(0, *it);
        if (CreateDirectoryW(folder.c_str(), nullptr)) continue;
        const DWORD err = GetLastError();
        // Another process may have made the folder since the walk above, which is fine as long as
        // it is a folder. The error is saved first because is_folder makes system calls of its
        // own. Folders made before a failure stay.
        if (err != ERROR_ALREADY_EXISTS || !is_folder(fs::path(folder))) {
            ec = win32_error(err);
            return;
        }
    }
}

// True means this call made the folder. False with ec clear means it was already there, so a
// caller can tell its own folder from someone else's.
bool create_private_folder(const fs::path& p, std::error_code& ec) {
    ec.clear();
    if (CreateDirectoryW(long_path(p).c_str(), nullptr)) return true;
    const DWORD err = GetLastError();
    if (err != ERROR_ALREADY_EXISTS || !is_folder(p)) ec = win32_error(err);
    return false;
}

void copy_new_file(const fs::path& from, const fs::path& to, std::error_code& ec) {
    ec.clear();
    // The TRUE makes the copy fail when the target exists, so nothing is overwritten.
    if (!CopyFileW(long_path(from).c_str(), long_path(to).c_str(), TRUE)) ec = last_error();
}

// A file that is already gone is not an error: the result is false and ec stays clear.
bool remove_file(const fs::path& p, std::error_code& ec) {
    ec.clear();
    if (DeleteFileW(long_path(p).c_str())) return true;
    const DWORD err = GetLastError();
    if (!not_found(err)) ec = win32_error(err);
    return false;
}

// Deletes depth first and stops at the first error, leaving what remains in place. A missing path
// counts as done.
void remove_tree(const fs::path& p, std::error_code& ec) {
    ec.clear();
    const fs::path l = long_path(p);
    const DWORD a = own_attributes(l);
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = GetLastError();
        if (!not_found(err)) ec = win32_error(err);
        return;
    }
    if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // A read-only file goes too, as its folder's own entry does elsewhere: Windows refuses
        // to delete it until the attribute is cleared.
        if ((a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_READONLY &&
            !SetFileAttributesW(l.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY))) {
            ec = last_error();
            return;
        }
        remove_file(l, ec);
        return;
    }
    // A folder link or junction is not entered: the call below removes the link alone. Walking
    // into it would delete the contents of its target.
    if ((a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        // The names are collected before any deletion, so the listing is not disturbed by it.
        const std::vector<fs::path> names = folder_entries(l, ec);
        if (ec) return;
        for (const fs::path& name : names) {
            remove_tree(l / name, ec);
            if (ec) return;
        }
    }
    if (!RemoveDirectoryW(l.c_str())) ec = last_error();
}

bool same_file(const fs::path& a, const fs::path& b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    // Volume serial number and file index together identify a file, whatever path or link led to
    // it. Both temporaries live until the end of this expression, so both files are held open
    // while compared. If either cannot be opened, the answer is false.
    return Opened(a).info(ia) && Opened(b).info(ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

void copy_permissions(const fs::path&, const fs::path&) {}

fs::path resolved_path(const fs::path& p) {
    const fs::path l = long_path(p);
    const std::wstring& w = l.native();
    // Back from the long form: "\\?\UNC\server\..." to "\\server\...", "\\?\C:\..." to "C:\...".
    if (w.rfind(L"\\\\?\\UNC\\", 0) == 0) return fs::path(L"\\\\" + w.substr(8));
    // Has to follow the UNC test, or "\\?\UNC\srv\share" would turn into "UNC\srv\share", a
    // relative path.
    if (w.rfind(L"\\\\?\\", 0) == 0) return fs::path(w.substr(4));
    // Reached when long_path added no prefix: an empty path, a "\\.\" device path, or one the
    // system could not expand.
    return p.lexically_normal();
}

std::FILE* open_file(const fs::path& p, const char* mode) {
    // Widening char by char is enough because mode strings are plain ASCII.
    const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(long_path(p).c_str(), wide_mode.c_str());
}

#else

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool name_taken(const fs::path& p) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link still counts as a taken name.
    return fs::exists(fs::symlink_status(p, ec));
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::uint64_t size_of_file(const fs::path& p, std::error_code& ec) {
    const std::uintmax_t size = fs::file_size(p, ec);
    // On failure file_size returns the largest uintmax_t, which is turned into 0 here. An empty
    // file gives 0 too, so ec tells them apart.
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

void create_folders(const fs::path& p, std::error_code& ec) {
    ec.clear();
    if (p.empty()) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return;
    }
    fs::create_directories(p, ec);
}

bool create_private_folder(const fs::path& p, std::error_code& ec) {
    // create_directory answers false, without an error, when a folder of that name is there.
    if (!fs::create_directory(p, ec)) return false;
    // As mkdtemp makes it; the folder is still empty here.
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
    ec.clear();
    return true;
}

void copy_new_file(const fs::path& from, const fs::path& to, std::error_code& ec) { fs::copy_file(from, to, ec); }

// Unlike the Windows version, this also removes an empty folder.
bool remove_file(const fs::path& p, std::error_code& ec) { return fs::remove(p, ec); }

void remove_tree(const fs::path& p, std::error_code& ec) { fs::remove_all(p, ec); }

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// Best effort: the error_code is there to keep the calls from throwing, and failures are not
// reported.
void copy_permissions(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const fs::file_status st = fs::status(from, ec);
    if (!ec && fs::exists(st)) fs::permissions(to, st.permissions(), ec);
}

// Links are followed in the part of the path that exists, and the rest is appended as written. The
// Windows version works on the text of the path and leaves links alone.
fs::path resolved_path(const fs::path& p) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(p, ec);
    if (ec) return p.lexically_normal();
    // weakly_canonical leaves a relative path relative when its first name is not there.
    const fs::path r = fs::weakly_canonical(absolute, ec);
    return (ec ? absolute : r).lexically_normal();
}

std::FILE* open_file(const fs::path& p, const char* mode) { return std::fopen(p.c_str(), mode); }

#endif

void start_writing_out(std::FILE* f, std::uint64_t offset, std::uint64_t len) {
#if defined(__linux__)
    ::sync_file_range(fileno(f), off64_t(offset), off64_t(len), SYNC_FILE_RANGE_WRITE);
#else
    (void)f;
    (void)offset;
    (void)len;
#endif
}

namespace {
std::atomic<std::uint64_t> flushed_files{0};
}  // namespace

bool flush_to_disk(std::FILE* f) {
    if (std::fflush(f) != 0) return false;
#ifdef _WIN32
    const bool on_disk = _commit(_fileno(f)) == 0;
#else
    const bool on_disk = ::fdatasync(fileno(f)) == 0;
#endif
    if (on_disk) flushed_files.fetch_add(1, std::memory_order_relaxed);
    return on_disk;
}

std::vector<int> flush_all_to_disk(const std::vector<std::FILE*>& files) {
    std::vector<int> errors(files.size(), 0);
#if defined(__linux__)
    // The files by file system, each handed to the system first.
    std::vector<std::pair<dev_t, std::size_t>> on_device;
    for (std::size_t k = 0; k < files.size(); ++k) {
        struct stat st {};
        if (std::fflush(files[k]) != 0 || ::fstat(fileno(files[k]), &st) != 0) {
            errors[k] = errno;
            continue;
        }
        on_device.emplace_back(st.st_dev, k);
    }
    std::vector<bool> done(files.size(), false);
    for (std::size_t i = 0; i < on_device.size(); ++i) {
        const auto [device, first] = on_device[i];
        if (done[first]) continue;
        const bool synced = ::syncfs(fileno(files[first])) == 0;
        for (std::size_t j = i; j < on_device.size(); ++j) {
            const auto [dev, k] = on_device[j];
            if (dev != device) continue;
            done[k] = true;
            // Where the file system could not say that all is on the disk, each file says it alone.
            if (!synced && ::fdatasync(fileno(files[k])) != 0) {
                errors[k] = errno;
                continue;
            }
            flushed_files.fetch_add(1, std::memory_order_relaxed);
        }
    }
#else
    for (std::size_t k = 0; k < files.size(); ++k) {
        if (!flush_to_disk(files[k])) errors[k] = errno;
    }
#endif
    return errors;
}

std::uint64_t files_flushed_to_disk() { return flushed_files.load(std::memory_order_relaxed); }

#if defined(__linux__) && defined(O_TMPFILE)

std::FILE* create_unnamed_file(const std::filesystem::path& folder, std::string& read_path) {
    const fs::path in = folder.empty() ? fs::path(".") : folder;
    // The file is named through /proc/self/fd (linkat with AT_EMPTY_PATH needs a privilege).
    if (::access("/proc/self/fd", X_OK) != 0) return nullptr;
    const int fd = ::open(in.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "w+b");
    if (!f) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    read_path = "/proc/self/fd/" + std::to_string(fd);
    return f;
}

void name_file(std::FILE* f, const std::filesystem::path& p, std::error_code& ec) {
    ec.clear();
    if (std::fflush(f) != 0) {
        ec.assign(errno, std::generic_category());
        return;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fileno(f));
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, p.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        ec.assign(errno, std::generic_category());
    }
}

#elif defined(_WIN32)

namespace {

// The files of create_unnamed_file not named yet, by the writer's handle, with the name they are
// read under: Windows opens no file by name while its deletion is pending, so their readers go
// through the writer's handle. A file closed unnamed leaves its entry until its handle's number
// comes again; the file's identity tells a live entry from such a one.
struct HeldFile {
    std::string read_path;
    DWORD volume = 0, index_high = 0, index_low = 0;
};
std::mutex held_mutex;
std::map<HANDLE, HeldFile>& held_files() {
    static std::map<HANDLE, HeldFile> files;
    return files;
}

// Whether `h` is a handle of the file `held` describes.
bool is_held_file(HANDLE h, const HeldFile& held) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(h, &info) && info.dwVolumeSerialNumber == held.volume &&
           info.nFileIndexHigh == held.index_high && info.nFileIndexLow == held.index_low;
}

// Marks the file to go when its last handle is closed (the process ending included), or takes
// the mark off again.
bool set_delete_disposition(HANDLE h, bool remove) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

// A name part no other file of this process takes, and no other process at the same moment: the
// process's number, a count and the clock, in hexadecimal (a name taken all the same is skipped).
std::string unique_name_part() {
    static std::atomic<std::uint64_t> count{0};
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    char text[64];
    std::snprintf(text, sizeof text, "%lx-%llx-%llx", static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long long>(count.fetch_add(1)), static_cast<unsigned long long>(now.QuadPart));
    return text;
}

}  // namespace

std::FILE* create_unnamed_file(const std::filesystem::path& folder, std::string& read_path) {
    // A hidden name of its own, whose deletion is pending from the start: the system removes the
    // file when its last handle goes, however the process ends, until name_file takes the mark off.
    const fs::path in = folder.empty() ? fs::path(".") : folder;
    HANDLE h = INVALID_HANDLE_VALUE;
    fs::path p;
    for (int attempt = 0; attempt < 16 && h == INVALID_HANDLE_VALUE; ++attempt) {
        p = in / ("." + unique_name_part() + ".tabrova-tmp");
        h = CreateFileW(long_path(p).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        errno = EACCES;
        return nullptr;
    }
    const auto give_up = [&] {
        CloseHandle(h);
        DeleteFileW(long_path(p).c_str());
        errno = EACCES;
        return nullptr;
    };
    if (!set_delete_disposition(h, true)) return give_up();
    // Appending: the readers' positioned reads on this handle move where it stands.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY | _O_APPEND);
    if (fd < 0) return give_up();
    std::FILE* f = _fdopen(fd, "a+b");
    if (!f) {
        _close(fd);  // closes the handle: the file goes
        errno = EACCES;
        return nullptr;
    }
    read_path = path_to_utf8(p);
    HeldFile held;
    held.read_path = read_path;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
        held.volume = info.dwVolumeSerialNumber;
        held.index_high = info.nFileIndexHigh;
        held.index_low = info.nFileIndexLow;
    }
    std::lock_guard<std::mutex> lock(held_mutex);
    held_files()[h] = std::move(held);
    return f;
}

void name_file(std::FILE* f, const std::filesystem::path& p, std::error_code& ec) {
    ec.clear();
    if (std::fflush(f) != 0) {
        ec.assign(errno, std::generic_category());
        return;
    }
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    std::string current;
    {
        std::lock_guard<std::mutex> lock(held_mutex);
        if (const auto it = held_files().find(h); it != held_files().end()) current = it->second.read_path;
    }
    if (current.empty()) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return;
    }
    // The mark off just before the rename, put back when the rename fails.
    if (!set_delete_disposition(h, false)) {
        ec = last_error();
        return;
    }
    if (!MoveFileExW(long_path(path_from_utf8(current)).c_str(), long_path(p).c_str(), MOVEFILE_WRITE_THROUGH)) {
        ec = last_error();
        set_delete_disposition(h, true);
        return;
    }
    std::lock_guard<std::mutex> lock(held_mutex);
    held_files().erase(h);
}

std::int64_t read_held_file(const std::string& read_path, std::uint64_t offset, void* buffer, std::size_t n) {
    HANDLE h = nullptr;
    {
        std::lock_guard<std::mutex> lock(held_mutex);
        for (const auto& [handle, held] : held_files()) {
            if (held.read_path == read_path && is_held_file(handle, held)) h = handle;
        }
    }
    if (!h) return -1;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    if (!ReadFile(h, buffer, want, &got, &at)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

#else

std::FILE* create_unnamed_file(const std::filesystem::path&, std::string&) {
    errno = ENOSYS;
    return nullptr;
}

void name_file(std::FILE*, const std::filesystem::path&, std::error_code& ec) {
    ec = std::make_error_code(std::errc::function_not_supported);
}

#endif

#ifndef _WIN32

// The file is read by its name (/proc/self/fd/N) as any other.
std::int64_t read_held_file(const std::string&, std::uint64_t, void*, std::size_t) { return -1; }

#endif

std::string system_error_text(const std::error_code& ec) {
    std::string text = ec.message();
#ifdef _WIN32
    // ANSI code page -> UTF-16 -> UTF-8.
    const int wn = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // Also taken for an empty message, for which the conversion returns 0. The text goes back
    // unconverted when either step fails.
    if (wn <= 0) return text;
    std::wstring wide(static_cast<std::size_t>(wn), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), wn);
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wn, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return text;
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wn, utf8.data(), n, nullptr, nullptr);
    text = std::move(utf8);
#endif
    return text;
}

// True means the move failed because some program seems to have a file open, so trying again later
// may help. ec is set in that case as well; success is false with ec clear.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
    ec.clear();
#ifdef _WIN32
    // Write-through delays the return until the move has reached the disk. Without
    // MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of becoming a copy.
    if (MoveFileExW(long_path(from).c_str(), long_path(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return false;
    }
    const DWORD err = GetLastError();
    ec.assign(static_cast<int>(err), std::system_category());
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) return true;
    // Access is also refused for a target that is open without delete sharing; a read-only
    // target or folder is refused for its own reasons.
    const DWORD attributes = GetFileAttributesW(long_path(to).c_str());
    // A refused ordinary file gives true; a read-only target, a folder or a missing target gives
    // false, since waiting would not change the outcome.
    return err == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
#else
    // POSIX rename replaces the target in one step even while it is open, so there is no case here
    // for answering true.
    std::filesystem::rename(from, to, ec);
    return false;
#endif
}

}  // namespace xlsx
