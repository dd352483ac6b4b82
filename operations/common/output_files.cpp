// Where the operations write (see output_files.h).
#include "operations/common/output_files.h"

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "operations/common/common.h"
#include "operations/common/unicode_text.h"

namespace excel_handler::common {

namespace fs = std::filesystem;

void create_output_folder(const std::string& output_dir) {
    std::error_code ec;
    // Failure comes back in ec instead of as a filesystem exception, so that callers see only an
    // OperationError with the folder in its text.
    xlsx::create_folders(xlsx::path_from_utf8(output_dir), ec);
    if (ec) throw OperationError("无法创建输出文件夹: " + output_dir + ": " + xlsx::system_error_text(ec));
}

void create_save_folder(const std::string& save_path) {
    const fs::path folder = xlsx::path_from_utf8(save_path).parent_path();
    if (folder.empty()) return;  // a bare file name is saved in the current folder
    std::error_code ec;
    xlsx::create_folders(folder, ec);
    if (ec) {
        throw OperationError("无法创建保存文件夹: " + xlsx::path_to_utf8(folder) + ": " + xlsx::system_error_text(ec));
    }
}

bool means_jpeg(std::string_view fmt) {
    const std::string f = common::lower_ascii(fmt);
    return f == "jpg" || f == "jpeg";
}

bool means_original(std::string_view fmt) { return common::lower_ascii(fmt) == ORIGINAL_FORMAT; }

std::string export_extension(std::string_view fmt) {
    std::string ext = common::lower_ascii(fmt);
    if (ext == "jpeg") ext = "jpg";
    return ext;
}

std::string file_name_of(const std::string& path) { return xlsx::path_to_utf8(xlsx::path_from_utf8(path).filename()); }

// Both parts are views into `p`, which must outlive them; put together they always give `p` again,
// also when the extension is empty.
std::pair<std::string_view, std::string_view> split_extension(std::string_view p) {
    const std::size_t slash = p.find_last_of("/\\");
    const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = p.rfind('.');
    // A dot in a folder name does not count: in "a.b/c" the last dot is at 1 and the name starts
    // at 4, so there is no extension.
    if (dot == std::string_view::npos || dot < name_start) return {p, p.substr(p.size())};
    // One character other than a dot before the last dot is enough: "a.tar.gz" splits into "a.tar"
    // and ".gz", while "..x" falls through and stays whole.
    for (std::size_t i = name_start; i < dot; ++i) {
        if (p[i] != '.') return {p.substr(0, dot), p.substr(dot)};
    }
    return {p, p.substr(p.size())};
}

std::string first_free_numbered(const fs::path& folder, std::string_view name,
                                const std::function<bool(const std::string&)>& is_free) {
    const auto [stem, ext] = split_extension(name);
    std::string numbered;
    // Numbering has no upper limit, so the loop ends only when `is_free` accepts a path or
    // something throws. For "pic.png" it is asked about pic_1.png, then pic_2.png, each with the
    // folder in front.
    for (std::uint64_t n = 1;; ++n) {
        numbered.assign(stem).append("_").append(std::to_string(n)).append(ext);
        std::string candidate = xlsx::path_to_utf8(folder / xlsx::path_from_utf8(numbered));
        if (is_free(candidate)) return candidate;
    }
}

namespace {

std::string errno_text(int e) { return xlsx::system_error_text(std::error_code(e, std::generic_category())); }
std::string errno_text() { return errno_text(errno); }

}  // namespace

std::string random_name_part(std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device rd;
    std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
    std::uniform_int_distribution<int> pick(0, 35);
    std::string s(n, '0');
    for (char& c : s) c = kDigits[pick(gen)];
    return s;
}

// A tag of this batch in its temporary names, so that two runs writing into one folder never meet.
FileBatch::FileBatch() : tag_(random_name_part(12)) {}

FileBatch::~FileBatch() = default;

FileBatch::Written& FileBatch::Written::operator=(Written&& other) noexcept {
    if (this != &other) {
        discard();
        temp = std::exchange(other.temp, {});
        wanted = std::move(other.wanted);
        f = std::exchange(other.f, nullptr);
        error = std::move(other.error);
        unnamed = other.unnamed;
        size_ = other.size_;
    }
    return *this;
}

void FileBatch::Written::discard() noexcept {
    if (f) std::fclose(f);
    f = nullptr;
    std::error_code ec;
    if (!unnamed && !temp.empty()) xlsx::remove_file(temp, ec);
    temp.clear();
}

FileBatch::Written FileBatch::write(const std::string& folder, const std::string& name, std::string_view bytes) const {
    Written file;
    file.wanted = xlsx::path_to_utf8(xlsx::path_from_utf8(folder) / xlsx::path_from_utf8(name));
    const std::filesystem::path temp =
        xlsx::path_from_utf8(folder) / ("." + tag_ + "_" + std::to_string(++next_) + ".tabrova-tmp");
    // Without a name until it is settled where the system allows, so that a killed run leaves none.
    std::string read_path;
    file.f = xlsx::create_unnamed_file(xlsx::path_from_utf8(folder), read_path);
    file.unnamed = file.f != nullptr;
    if (!file.f) file.f = xlsx::open_file(temp, "wb");
    if (!file.f) throw OperationError("cannot write " + file.wanted + ": " + errno_text());
    file.temp = temp;  // removed with the file from now on (unless it has no name)
    // The bytes go to the system in one write: a buffer would only copy them on the way.
    std::setvbuf(file.f, nullptr, _IONBF, 0);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.f) == bytes.size() && std::fflush(file.f) == 0;
    if (!written) throw OperationError("cannot write " + file.wanted + ": " + errno_text());
    xlsx::start_writing_out(file.f, 0, bytes.size());
    file.size_ = bytes.size();
    return file;
}

void FileBatch::add(Written file) {
    bytes_ += file.size_;
    files_.push_back(std::move(file));
}

std::vector<FileBatch::Settled> FileBatch::settle(const std::function<std::string(std::size_t)>& target) {
    // On the disk first, every one, together: then no name given below can hold a part of a file.
    std::vector<std::FILE*> open;
    open.reserve(files_.size());
    for (const Written& file : files_) open.push_back(file.f);
    const std::vector<int> flushed = xlsx::flush_all_to_disk(open);
    std::vector<Settled> out(files_.size());
    for (std::size_t k = 0; k < files_.size(); ++k) {
        Written& file = files_[k];
        if (flushed[k] != 0) file.error = errno_text(flushed[k]);
        std::error_code ec;
        if (file.error.empty()) {
            out[k].path = target(k);
            const std::filesystem::path to = xlsx::path_from_utf8(out[k].path);
            if (file.unnamed) {
                // Named where it goes at once; when another program took that name meanwhile, it
                // is replaced, as the rename of a named file replaces it.
                xlsx::name_file(file.f, to, ec);
                if (ec == std::errc::file_exists) {
                    xlsx::name_file(file.f, file.temp, ec);
                    if (!ec) {
                        file.unnamed = false;
                        xlsx::replace_file(file.temp, to, ec);
                        if (!ec) file.temp = to;
                    }
                } else if (!ec) {
                    file.unnamed = false;
                    file.temp = to;  // what is removed should closing it fail
                }
            }
            if (std::fclose(file.f) != 0 && !ec) ec.assign(errno, std::generic_category());
            file.f = nullptr;
            if (!ec && file.temp != to) xlsx::replace_file(file.temp, to, ec);
            if (!ec) {
                file.temp.clear();  // named: no longer the batch's to remove
                continue;
            }
            file.error = xlsx::system_error_text(ec);
        }
        if (file.f) std::fclose(file.f);
        file.f = nullptr;
        out[k].error = "cannot write " + (out[k].path.empty() ? file.wanted : out[k].path) + ": " + file.error;
        out[k].path.clear();
        file.discard();
    }
    files_.clear();
    bytes_ = 0;
    return out;
}

}  // namespace excel_handler::common
