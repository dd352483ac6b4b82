// A file mapped into memory, read-only, for as long as the object lives. Every call into the
// operating system for it (and for the machine's memory size) lives in mapped_file.cpp.
//
// The mapping is private and the file stays open while it is mapped. Memory is what is touched,
// not the file's size: pages come from the file when first read and can be given back with
// release(). A file that another program cuts short while it is mapped does not bring the process
// down: on Linux a read past the new end gets zero-filled pages instead of SIGBUS and counts a
// fault (faults()), on Windows the system refuses to cut a mapped file. Callers check
// still_covers() before they read a range and faults() after, and treat a short file as damaged.
#pragma once

#include <cstdint>
#include <filesystem>

namespace xlsx {

class MappedFile {
public:
    MappedFile() = default;
    // Maps the whole file. Throws Error ("cannot open ...: ...", "cannot read ...: it is a folder",
    // "cannot map ...: ...") naming the path as UTF-8.
    static MappedFile open(const std::filesystem::path& path);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    const char* data() const { return data_; }
    // The size when the file was mapped.
    std::uint64_t size() const { return size_; }

    // Whether the file on disk still holds at least `end` bytes (false when it was cut short
    // since it was mapped, or cannot be asked).
    bool still_covers(std::uint64_t end) const;
    // Reads past the end of a file cut short while mapped, so far (each one a zero-filled page).
    std::uint64_t faults() const;
    // Gives the pages wholly inside [offset, offset + length) back to the system; reading them again
    // reads the file. Only advice.
    void release(std::uint64_t offset, std::uint64_t length) const;

private:
    void close() noexcept;

    const char* data_ = nullptr;
    std::uint64_t size_ = 0;
#ifdef _WIN32
    void* file_ = nullptr;     // HANDLE
    void* mapping_ = nullptr;  // HANDLE
#else
    int fd_ = -1;
    int slot_ = -1;  // in the table the SIGBUS handler consults; -1 when it was full
#endif
};

// Physical memory of the machine in bytes, 0 when the system does not say.
std::uint64_t physical_memory_bytes();

}  // namespace xlsx
