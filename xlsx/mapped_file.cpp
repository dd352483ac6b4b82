// Mapping files into memory (see mapped_file.h): the layer's calls into the operating system.
#include "xlsx/mapped_file.h"

#include <atomic>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "xlsx/error.h"
#include "xlsx/paths.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace xlsx {

namespace {

// Stands in for data_ when the file has no bytes. Being non-null, it tells an opened empty file
// from a closed or moved-from object, and close() and release() compare against this address so
// that they never unmap it or give advice on it.
const char* const EMPTY = "";

// The category has to match where the code came from: GetLastError() values belong to the system
// category, errno values to the generic one.
std::string os_error_text(int code) {
#ifdef _WIN32
    return system_error_text(std::error_code(code, std::system_category()));
#else
    return system_error_text(std::error_code(code, std::generic_category()));
#endif
}

}  // namespace

#ifndef _WIN32

namespace {

// The mappings a SIGBUS may hit. A read past the end of a file cut short while mapped raises
// SIGBUS; the handler puts a zero-filled page where the file's page was, counts the fault and
// lets the read go on. The caller then sees the fault and reports the file as damaged.
constexpr int SLOTS = 256;
// Atomics instead of a lock, because the handler reads the table on whichever thread faulted,
// perhaps one that would already hold the lock. taken reserves a slot, a nonzero begin makes the
// range [begin, end) visible to the handler.
struct Slot {
    std::atomic<bool> taken{false};
    std::atomic<std::uintptr_t> begin{0}, end{0};
    std::atomic<std::uint64_t> faults{0};
};
Slot g_slots[SLOTS];
struct sigaction g_previous_bus;
// Used as a mask (g_page - 1), so it must be a power of two. install_bus_handler() replaces it
// before the first file is mapped, and release() relies on it as well.
std::uintptr_t g_page = 4096;
std::once_flag g_installed;

// Returning from the handler runs the faulting read again, so each way out must have changed
// something first: the page, the signal's action, or whatever the earlier handler does.
void on_bus_error(int sig, siginfo_t* info, void* context) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot& s : g_slots) {
        const std::uintptr_t b = s.begin.load(std::memory_order_acquire);
        if (b == 0 || at < b || at >= s.end.load(std::memory_order_acquire)) continue;
        // Rounds down to the page start: with 4096-byte pages, 0x5234 becomes 0x5000.
        void* page = reinterpret_cast<void*>(at & ~(g_page - 1));
        // MAP_FIXED puts the new page at the same address inside the mapping, so pointers stay
        // good and the munmap() in close() removes it with the rest.
        if (mmap(page, g_page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            s.faults.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        break;
    }
    // Not one of ours: what was there before.
    if (g_previous_bus.sa_flags & SA_SIGINFO) {
        // The flag decides which of the two handler members is the valid one.
        if (g_previous_bus.sa_sigaction) return g_previous_bus.sa_sigaction(sig, info, context);
    } else if (g_previous_bus.sa_handler != SIG_DFL && g_previous_bus.sa_handler != SIG_IGN) {
        return g_previous_bus.sa_handler(sig);
    }
    // Also reached when SIGBUS was ignored before: returning with this handler still in place
    // would fault on the same read without end.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGBUS, &dfl, nullptr);  // the faulting read runs again and ends the process
}

// Must run once only: a second installation would save on_bus_error as its own predecessor, and a
// fault outside the table would then call itself endlessly.
void install_bus_handler() {
    std::call_once(g_installed, [] {
        const long page = sysconf(_SC_PAGESIZE);
        if (page > 0) g_page = static_cast<std::uintptr_t>(page);
        struct sigaction sa = {};
        sa.sa_sigaction = on_bus_error;
        // SA_SIGINFO delivers the faulting address; SA_NODEFER keeps SIGBUS unblocked while the
        // handler runs.
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGBUS, &sa, &g_previous_bus);
    });
}

// Claims the first vacant slot with a compare-and-exchange, so threads opening files at once get
// different ones. With no slot vacant it returns -1, and faults() then stays 0 for that mapping.
int take_slot(const char* data, std::uint64_t size) {
    for (int i = 0; i < SLOTS; ++i) {
        bool expected = false;
        if (!g_slots[i].taken.compare_exchange_strong(expected, true)) continue;
        // The count left by the slot's last owner must not be charged to this mapping.
        g_slots[i].faults.store(0, std::memory_order_relaxed);
        // end goes in before begin: the handler skips a slot whose begin is 0, so once it sees
        // begin it also sees the matching end.
        g_slots[i].end.store(reinterpret_cast<std::uintptr_t>(data) + size, std::memory_order_release);
        g_slots[i].begin.store(reinterpret_cast<std::uintptr_t>(data), std::memory_order_release);
        return i;
    }
    return -1;
}

// Undoes take_slot() in the opposite order: begin is cleared first to hide the range from the
// handler, taken last so that nobody claims a half-cleared slot.
void free_slot(int i) {
    if (i < 0) return;
    g_slots[i].begin.store(0, std::memory_order_release);
    g_slots[i].end.store(0, std::memory_order_release);
    g_slots[i].taken.store(false, std::memory_order_release);
}

}  // namespace

MappedFile MappedFile::open(const std::filesystem::path& path) {
    std::error_code ec;
    // Checked first because open() succeeds on a folder. The error_code form does not throw for a
    // missing path, which then fails in open() with its own reason.
    if (std::filesystem::is_directory(path, ec)) throw Error("cannot read " + path_to_utf8(path) + ": it is a folder", ErrorKind::io);
    MappedFile m;
    // From here m owns the descriptor, so a throw further down closes it through the destructor.
    m.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m.fd_ < 0) throw Error("cannot open " + path_to_utf8(path) + ": " + os_error_text(errno), ErrorKind::io);
    struct stat st = {};
    if (fstat(m.fd_, &st) != 0) throw Error("cannot read " + path_to_utf8(path) + ": " + os_error_text(errno), ErrorKind::io);
    m.size_ = static_cast<std::uint64_t>(st.st_size);
    // mmap() refuses a length of zero.
    if (m.size_ == 0) {
        m.data_ = EMPTY;
        return m;
    }
    install_bus_handler();
    void* p = mmap(nullptr, static_cast<std::size_t>(m.size_), PROT_READ, MAP_PRIVATE, m.fd_, 0);
    if (p == MAP_FAILED) throw Error("cannot map " + path_to_utf8(path) + ": " + os_error_text(errno), ErrorKind::io);
    m.data_ = static_cast<const char*>(p);
    m.slot_ = take_slot(m.data_, m.size_);
    return m;
}

void MappedFile::close() noexcept {
    if (data_ && data_ != EMPTY) {
        // The slot goes before the mapping: after munmap() another thread may get the same
        // addresses, and its faults would be counted here.
        free_slot(slot_);
        munmap(const_cast<char*>(data_), static_cast<std::size_t>(size_));
    }
    if (fd_ >= 0) ::close(fd_);
    data_ = nullptr;
    size_ = 0;
    fd_ = -1;
    slot_ = -1;
}

// Takes over descriptor, mapping and slot and leaves the source as if default-constructed, so each
// is freed once. The mapping does not move: pointers from data() stay valid.
MappedFile::MappedFile(MappedFile&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      fd_(std::exchange(o.fd_, -1)),
      slot_(std::exchange(o.slot_, -1)) {}

// Without the self-check, close() would drop the very mapping about to be taken.
MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
    if (this != &o) {
        close();
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        fd_ = std::exchange(o.fd_, -1);
        slot_ = std::exchange(o.slot_, -1);
    }
    return *this;
}

// Asks the open descriptor, not the path, so a different file put under the same name does not
// matter. Without a file only an empty range is covered.
bool MappedFile::still_covers(std::uint64_t end) const {
    if (fd_ < 0) return end == 0;
    struct stat st = {};
    return fstat(fd_, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= end;
}

std::uint64_t MappedFile::faults() const {
    return slot_ >= 0 ? g_slots[slot_].faults.load(std::memory_order_relaxed) : 0;
}

void MappedFile::release(std::uint64_t offset, std::uint64_t length) const {
    if (!data_ || data_ == EMPTY || offset >= size_) return;
    // Written as a subtraction so that offset + length cannot wrap around.
    if (length > size_ - offset) length = size_ - offset;
    const auto b = reinterpret_cast<std::uintptr_t>(data_) + offset;
    // Rounds inward, so that neighbours sharing an edge page keep it. With 4096-byte pages, offset
    // 1000 and length 10000 give 4096 to 8192 from the start: one page. A range holding no whole
    // page gives none.
    const std::uintptr_t first = (b + g_page - 1) & ~(g_page - 1);
    const std::uintptr_t last = (b + length) & ~(g_page - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

std::uint64_t physical_memory_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    // Widened before multiplying, since the product may not fit a 32-bit long.
    return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : 0;
}

#else  // _WIN32

MappedFile MappedFile::open(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw Error("cannot read " + path_to_utf8(path) + ": it is a folder", ErrorKind::io);
    MappedFile m;
    // Others may read the file meanwhile; the system refuses to cut it short while it is mapped.
    HANDLE f = CreateFileW(long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        throw Error("cannot open " + path_to_utf8(path) + ": " + os_error_text(static_cast<int>(GetLastError())), ErrorKind::io);
    }
    // m owns the handle from here on, so the throws below close it.
    m.file_ = f;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(f, &size)) {
        throw Error("cannot read " + path_to_utf8(path) + ": " + os_error_text(static_cast<int>(GetLastError())), ErrorKind::io);
    }
    m.size_ = static_cast<std::uint64_t>(size.QuadPart);
    if (m.size_ == 0) {
        m.data_ = EMPTY;  // an empty file cannot be mapped
        return m;
    }
    // Zero for both size halves makes the mapping object as long as the file.
    HANDLE mapping = CreateFileMappingW(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping) {
        throw Error("cannot map " + path_to_utf8(path) + ": " + os_error_text(static_cast<int>(GetLastError())), ErrorKind::io);
    }
    m.mapping_ = mapping;
    const void* p = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (!p) throw Error("cannot map " + path_to_utf8(path) + ": " + os_error_text(static_cast<int>(GetLastError())), ErrorKind::io);
    m.data_ = static_cast<const char*>(p);
    return m;
}

void MappedFile::close() noexcept {
    // Undone in reverse order of open(): view, mapping object, file. An empty file has no mapping
    // object, only a file handle.
    if (data_ && data_ != EMPTY) UnmapViewOfFile(data_);
    if (mapping_) CloseHandle(static_cast<HANDLE>(mapping_));
    if (file_) CloseHandle(static_cast<HANDLE>(file_));
    data_ = nullptr;
    size_ = 0;
    mapping_ = nullptr;
    file_ = nullptr;
}

MappedFile::MappedFile(MappedFile&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      file_(std::exchange(o.file_, nullptr)),
      mapping_(std::exchange(o.mapping_, nullptr)) {}

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
    if (this != &o) {
        close();
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        file_ = std::exchange(o.file_, nullptr);
        mapping_ = std::exchange(o.mapping_, nullptr);
    }
    return *this;
}

bool MappedFile::still_covers(std::uint64_t end) const {
    if (!file_) return end == 0;
    LARGE_INTEGER size;
    return GetFileSizeEx(static_cast<HANDLE>(file_), &size) && static_cast<std::uint64_t>(size.QuadPart) >= end;
}

std::uint64_t MappedFile::faults() const { return 0; }

void MappedFile::release(std::uint64_t offset, std::uint64_t length) const {
    if (!data_ || data_ == EMPTY || offset >= size_) return;
    // Not rounded to whole pages here: VirtualUnlock takes in each page holding a byte of the
    // range, and a neighbour dropped with it is simply read again.
    if (length > size_ - offset) length = size_ - offset;
    // Unlocking pages that are not locked takes them out of the working set.
    VirtualUnlock(const_cast<char*>(data_) + offset, static_cast<SIZE_T>(length));
}

std::uint64_t physical_memory_bytes() {
    MEMORYSTATUSEX status;
    // The call fails unless the structure's size is filled in beforehand.
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? static_cast<std::uint64_t>(status.ullTotalPhys) : 0;
}

#endif

MappedFile::~MappedFile() { close(); }

}  // namespace xlsx
