// Media bytes of added pictures: in memory or in a file read again at save.
#include <libdeflate.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "xlsx/error.h"
#include "xlsx/memory.h"
#include "xlsx/package.h"
#include "xlsx/paths.h"
#include "xlsx/pictures.h"

namespace xlsx {

namespace {

// Gives picture bytes out from wherever they live: a string in memory, a named file, a range
// inside a file, or an entry of a zip package. Each source carries a size and a CRC-32 from its
// creation, and a file is read again only when its bytes are wanted, so read_pieces() compares
// what it read with both. bytes() hands out a shared string, copy_bytes() a separate one, and
// Picture sits on top and turns a failed read into empty data.
constexpr std::size_t HEAD_SIZE = 64;
// 2^18 is 262144 bytes, so a file of 600000 bytes comes as pieces of 262144, 262144 and 75712.
constexpr std::size_t PIECE_SIZE = std::size_t(1) << 18;

// Reads a file piece by piece from `offset`, `limit` bytes at most; the caller checks at the end
// that it is the file it was when first read.
class FileReader {
public:
    explicit FileReader(const std::string& path, std::uint64_t offset = 0,
                        std::uint64_t limit = ~std::uint64_t(0))
        : path_(path), left_(limit), at_(offset) {
        const std::filesystem::path p = path_from_utf8(path);
        if (is_folder(p)) throw Error("cannot read " + path + ": it is a folder", ErrorKind::io);
        in_.open(long_path(p), std::ios::binary);
        buffer_.reset(new char[PIECE_SIZE]);
        if (!in_) {
            // A file this process writes that cannot be opened by its name yet (on Windows, one
            // whose deletion is pending until its writer names it) is read through its writer.
            const int e = errno;
            // A read of zero bytes is the probe: 0 means the writer can serve the file, anything
            // else reports the open error. That error was saved first, because this call may
            // change errno.
            held_ = read_held_file(path, offset, buffer_.get(), 0) == 0;
            if (held_) return;
            throw Error("cannot open " + path + ": " + std::strerror(e), ErrorKind::io);
        }
        if (offset != 0 && !in_.seekg(static_cast<std::streamoff>(offset))) {
            throw Error("cannot read " + path + ": read error", ErrorKind::io);
        }
    }

    // The next piece; empty at the end of the file or of the limit.
    std::string_view next() {
        if (held_) {
            if (left_ == 0) return {};
            const std::int64_t got =
                read_held_file(path_, at_, buffer_.get(), static_cast<std::size_t>(std::min<std::uint64_t>(PIECE_SIZE, left_)));
            if (got < 0) throw Error("cannot read " + path_ + ": read error", ErrorKind::io);
            at_ += static_cast<std::uint64_t>(got);
            // A read of nothing is the end. Setting left_ to 0 makes further calls return empty
            // without asking the writer again.
            left_ = got == 0 ? 0 : left_ - static_cast<std::uint64_t>(got);
            return std::string_view(buffer_.get(), static_cast<std::size_t>(got));
        }
        if (in_.eof() || left_ == 0) return {};
        // A short last piece sets eof and fail on the stream, which is normal here, so bad() alone
        // counts as an error and gcount() gives the length.
        in_.read(buffer_.get(), static_cast<std::streamsize>(std::min<std::uint64_t>(PIECE_SIZE, left_)));
        if (in_.bad()) throw Error("cannot read " + path_ + ": read error", ErrorKind::io);
        const auto got = static_cast<std::size_t>(in_.gcount());
        left_ -= got;
        // The view points into buffer_ and is overwritten by the next call, so a caller must use
        // or copy it first.
        return std::string_view(buffer_.get(), got);
    }

private:
    std::string path_;
    std::uint64_t left_;
    std::uint64_t at_;  // where the next read of a held file begins
    bool held_ = false;
    std::ifstream in_;
    std::unique_ptr<char[]> buffer_;
};

}  // namespace

std::shared_ptr<const MediaSource> MediaSource::from_bytes(std::shared_ptr<const std::string> bytes) {
    auto m = std::make_shared<MediaSource>();
    if (bytes) {
        m->size_ = bytes->size();
        m->crc_ = libdeflate_crc32(0, bytes->data(), bytes->size());
        m->head_ = bytes->substr(0, HEAD_SIZE);
    }
    // A null argument becomes an empty string, because a null bytes_ is what sends the other
    // methods to the zip or the file.
    m->bytes_ = bytes ? std::move(bytes) : std::make_shared<const std::string>();
    return m;
}

std::shared_ptr<const MediaSource> MediaSource::from_file(const std::string& path, std::uint64_t max_size) {
    auto m = std::make_shared<MediaSource>();
    m->path_ = path;
    FileReader reader(path);
    for (std::string_view piece = reader.next(); !piece.empty(); piece = reader.next()) {
        // Filled across pieces, since a read may return fewer bytes than the head needs.
        if (m->head_.size() < HEAD_SIZE) m->head_.append(piece.substr(0, HEAD_SIZE - m->head_.size()));
        m->crc_ = libdeflate_crc32(m->crc_, piece.data(), piece.size());
        m->size_ += piece.size();
        // Tested after each piece, so at most one piece beyond the limit is read. A file of
        // exactly max_size bytes passes.
        if (m->size_ > max_size) {
            throw Error("cannot read " + path + ": the file is too large (more than " + std::to_string(max_size) +
                        " bytes)", ErrorKind::io);
        }
    }
    return m;
}

// Reads nothing: size, CRC and head are taken from the caller, and a wrong size or CRC shows up
// when read_pieces() runs.
std::shared_ptr<const MediaSource> MediaSource::in_file(std::shared_ptr<const std::string> path, std::uint64_t offset,
                                                      std::uint64_t size, std::uint32_t crc, std::string head) {
    auto m = std::make_shared<MediaSource>();
    m->moving_path_ = std::move(path);
    m->offset_ = offset;
    m->size_ = size;
    m->crc_ = crc;
    m->head_ = std::move(head);
    return m;
}

const std::string& MediaSource::path() const { return moving_path_ ? *moving_path_ : path_; }

std::shared_ptr<const MediaSource> MediaSource::in_package(const ZipReader& zip, std::size_t index) {
    auto m = std::make_shared<MediaSource>();
    const ZipReader::Entry& e = zip.entries().at(index);
    // A plain pointer, so the ZipReader must outlive this source.
    m->zip_ = &zip;
    m->index_ = index;
    m->size_ = e.size;
    m->crc_ = e.crc;
    m->shared_mutex_ = std::make_shared<std::mutex>();
    return m;
}

// The sink receives pieces before the final check, so what it collected counts only once this
// returns without throwing. Memory and zip sources arrive as one piece.
void MediaSource::read_pieces(const std::function<void(std::string_view)>& sink) const {
    if (bytes_ || zip_) {
        sink(*bytes());
        return;
    }
    FileReader reader(path(), offset_, read_limit());
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    for (std::string_view piece = reader.next(); !piece.empty(); piece = reader.next()) {
        size += piece.size();
        // Leaves before the sink sees the extra piece. The size is then already too large, so the
        // check below throws.
        if (size > size_) break;
        crc = libdeflate_crc32(crc, piece.data(), piece.size());
        sink(piece);
    }
    if (size != size_ || crc != crc_) throw Error("the picture file " + path() + " changed after it was added", ErrorKind::io);
}

std::shared_ptr<const std::string> MediaSource::bytes() const {
    if (bytes_) return bytes_;
    if (zip_) {
        const std::lock_guard<std::mutex> lock(*shared_mutex_);
        // shared_ does not keep the string alive: callers share one copy while somebody holds it,
        // and afterwards the entry is read again. The lock stays held during the read, so two
        // threads do not read the entry twice.
        if (auto held = shared_.lock()) return held;
        auto read = std::make_shared<const std::string>(zip_->read(index_));
        shared_ = read;
        return read;
    }
    auto out = std::make_shared<std::string>();
    detail::reserve_large(*out, static_cast<std::size_t>(size_));
    read_pieces([&](std::string_view piece) { out->append(piece); });
    return out;
}

std::string MediaSource::copy_bytes() const {
    if (bytes_) return *bytes_;
    if (zip_) {
        {
            const std::lock_guard<std::mutex> lock(*shared_mutex_);
            if (auto held = shared_.lock()) return *held;
        }
        // Read outside the lock and not put into shared_, since the caller gets a string of its
        // own.
        return zip_->read(index_);
    }
    std::string out;
    detail::reserve_large(out, static_cast<std::size_t>(size_));
    read_pieces([&](std::string_view piece) { out.append(piece); });
    return out;
}

bool MediaSource::same_bytes(const MediaSource& other) const {
    if (this == &other) return true;
    if (size_ != other.size_ || crc_ != other.crc_ || head_ != other.head_) return false;
    if (bytes_ && other.bytes_) return *bytes_ == *other.bytes_;
    // At least one lives in a file: walk the file and compare piece by piece.
    const MediaSource& walked = bytes_ ? other : *this;
    const MediaSource& held = bytes_ ? *this : other;
    if (held.bytes_) {
        std::size_t at = 0;
        bool same = true;
        walked.read_pieces([&](std::string_view piece) {
            // The walk cannot be stopped from the sink, so after a difference the remaining pieces
            // pass without being compared.
            if (same && held.bytes_->compare(at, piece.size(), piece) != 0) same = false;
            at += piece.size();
        });
        return same;
    }
    // Both in files: compare them side by side.
    FileReader a(path(), offset_, read_limit()), b(other.path(), other.offset_, other.read_limit());
    std::string_view pa = a.next(), pb = b.next();
    while (!pa.empty() && !pb.empty()) {
        // Pieces of the two files may differ in length. With 262144 and 100000 bytes, 100000 are
        // compared, the second reader moves on and the first keeps 162144.
        const std::size_t n = std::min(pa.size(), pb.size());
        if (pa.substr(0, n) != pb.substr(0, n)) return false;
        pa.remove_prefix(n);
        pb.remove_prefix(n);
        if (pa.empty()) pa = a.next();
        if (pb.empty()) pb = b.next();
    }
    return pa.empty() && pb.empty();
}

std::string_view Picture::data() const {
    if (!data_ && source_) {
        try {
            data_ = source_->bytes();
        } catch (const Error&) {
            // The failure is not remembered, so the next call tries the file again.
            return {};
        }
    }
    return data_ ? std::string_view(*data_) : std::string_view();
}

std::uint64_t Picture::data_size() const {
    if (data_) return data_->size();
    return source_ ? source_->size() : 0;
}

std::string Picture::read_data() const {
    if (data_) return *data_;
    if (!source_) return {};
    try {
        // Leaves data_ unset, so reading this way does not keep the bytes in the Picture.
        return source_->copy_bytes();
    } catch (const Error&) {
        return {};
    }
}

}  // namespace xlsx
