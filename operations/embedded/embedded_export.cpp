// Embedded picture export: the pictures anchored in each worksheet, written to picture files named
// after a naming column or after their cell.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "operations/excel_handler.h"
#include "operations/embedded/embedded.h"
#include "operations/picture/picture.h"
#include "operations/link/link_common.h"
#include "operations/common/output_files.h"
#include "operations/picture/picture_budget.h"
#include "operations/picture/picture_codec.h"
#include "operations/common/run_control.h"
#include "operations/common/unicode_text.h"
#include "xlsx/cores.h"

namespace excel_handler {

namespace {

// The short name of our own workbook reader, shown when the package is read directly instead.
constexpr std::string_view READER_NAME = "tabrova";

std::string letters_of(int col) { return xlsx::column_letters(col + 1); }

// File name stem for the picture in `row` (1-based): the naming cell's text when there is one,
// else the given default.
std::string file_stem(const xlsx::Worksheet& ws, int row, std::optional<int> naming_col,
                      const std::string& fallback) {
    std::string stem;
    if (naming_col) {
        const xlsx::CellValue value = ws.cell(row, *naming_col + 1);
        if (!value.empty()) stem = sanitize_filename(common::trim(xlsx::to_text(value)));
    }
    return avoid_device_name(stem.empty() ? fallback : stem);
}

// "{stem}.{ext}"; the stem alone when there is no extension (a picture in no known format, which
// fails before any file is written).
std::string with_extension(const std::string& stem, const std::string& ext) {
    return ext.empty() ? stem : stem + "." + ext;
}

// A few threads that decode and encode pictures while the operation goes on with the next ones.
class EncoderPool {
public:
    explicit EncoderPool(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }
    ~EncoderPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            tasks_.clear();
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    EncoderPool(const EncoderPool&) = delete;
    EncoderPool& operator=(const EncoderPool&) = delete;

    template <class F>
    auto submit(F f) -> std::future<decltype(f())> {
        auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
        auto result = task->get_future();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.emplace_back([task] { (*task)(); });
        }
        wake_.notify_one();
        return result;
    }

private:
    void work() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                if (stopping_) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> workers_;
    bool stopping_ = false;
};

// A picture decoded and encoded for its file, or the reason it could not be.
struct Encoded {
    bool ok = false;
    std::string bytes;
    std::string error;
    bool missing = false;   // a picture read on the pool that had no bytes
    std::string extension;  // of a picture read on the pool: that of its bytes' format
    common::FileBatch::Written file;  // the bytes written on the pool (original format), when `written`
    bool written = false;
};

// DEFLATE level of the exported PNG files. Measured on 640x480 photos (bench/embedded_bench.py):
// level 1 costs about two thirds of the CPU time of the codec's default level 3, for files about
// 5 % larger than a level-6 encoder's; the export writes hundreds of megabytes of PNG in one go,
// where the time matters more than those few percent.
constexpr int EXPORT_PNG_LEVEL = 1;

// How a picture's file is made: encoded as PNG or JPEG, or its own bytes (checked, not decoded).
enum class FileFormat { png, jpeg, original };

FileFormat file_format_of(std::string_view fmt) {
    if (common::means_original(fmt)) return FileFormat::original;
    return common::means_jpeg(fmt) ? FileFormat::jpeg : FileFormat::png;
}

Encoded encode_for_file(std::string data, FileFormat format) {
    Encoded out;
    try {
        if (format == FileFormat::original) {
            picture::checked_original(data);
            out.bytes = std::move(data);
        } else if (format == FileFormat::jpeg) {
            const QImage image = picture::decode(data);
            std::string().swap(data);  // the encoded bytes are not needed beside the pixels
            out.bytes = picture::encode_jpeg(image, JPEG_QUALITY);
        } else {
            out.bytes = picture::transcode_png(std::move(data), EXPORT_PNG_LEVEL);
        }
        out.ok = true;
    } catch (const std::exception& e) {
        out.error = e.what();
    } catch (...) {
        out.error = "unknown error";
    }
    return out;
}

// Result messages and file writes in the order of the pictures, while the pictures themselves are
// encoded ahead on the pool. The files are written in batches made lasting together
// (common::FileBatch); a picture's file name is chosen only when its batch gives the names, in
// order, so each choice sees the files named before it, exactly as one picture after the other
// would.
// Pictures in flight are bounded by their count and by the picture budget: a picture holds its
// cost from when it is handed over until its file is written, and one is handed over only when
// its cost fits (after writing the pictures before it, as many as it takes). Its bytes are read
// only once room for them is made (make_room), so that a large picture is not read beside one
// still being encoded when the two together exceed the budget.
class OrderedSaver {
public:
    OrderedSaver(OperationResult& result, std::string output_dir, std::size_t total)
        : result_(result),
          total_(total),
          output_dir_(std::move(output_dir)),
          threads_(xlsx::usable_cores()),
          window_(threads_ * 2),
          pool_(threads_) {}

    // A result message that needs no file.
    void message(LogEvent event) {
        Item item;
        item.event = std::move(event);
        push(std::move(item));
    }

    // A picture that failed before it could be saved: one failure, listed with `failure`.
    void failed(LogEvent event, FailedItem failure) {
        Item item;
        item.event = std::move(event);
        item.counts_failure = true;
        item.failure = std::move(failure);
        push(std::move(item));
    }

    // Writes the pictures before, as many as it takes, until `bytes` more fit beside those in
    // flight (or nothing is in flight).
    void make_room(std::uint64_t bytes) {
        while (!budget_.fits(bytes) && !pending_.empty()) commit_front();
    }

    // A picture to save: "[成功] {ok_where}: {file name}" on success, "[失败] {fail_where}: 保存失败
    // - {error}" otherwise (listed with `failure`, whose reason is "保存失败 - " + error).
    void save(std::string data, std::string file_name, std::string fmt, std::string ok_where,
              std::string fail_where, FailedItem failure) {
        Item item;
        item.picture = true;
        item.file_name = std::move(file_name);
        item.ok_where = std::move(ok_where);
        item.fail_where = std::move(fail_where);
        item.failure = std::move(failure);
        const FileFormat format = file_format_of(fmt);
        // Bytes written as they are cost only themselves.
        item.cost = format == FileFormat::original ? data.size() : picture::picture_cost(data);
        make_room(item.cost);
        budget_.take(item.cost);
        // Encoded pictures are written by the calling thread as their turn comes, so that those
        // in flight are the ones not yet in a file of the batch.
        item.encoded = pool_.submit(
            [data = std::move(data), format]() mutable { return encode_for_file(std::move(data), format); });
        push(std::move(item));
    }

    // A picture to save as its own bytes, which `read` gives (nothing when it has none): read and
    // checked on the pool, beside the pictures before it. Its file is named `stem` with the
    // extension of its bytes' format (the stem alone in none); the messages are those of save, and
    // "[失败] {fail_where}: 无法提取图片数据" when there are no bytes (listed with `failure`,
    // named `stem`).
    void save_original(std::function<std::optional<std::string>()> read, std::uint64_t size, std::string fmt,
                       std::string stem, std::string ok_where, std::string fail_where, FailedItem failure) {
        Item item;
        item.picture = true;
        item.read_on_pool = true;
        item.file_name = std::move(stem);
        item.ok_where = std::move(ok_where);
        item.fail_where = std::move(fail_where);
        item.failure = std::move(failure);
        item.cost = size;  // as the bytes are written: their own size
        make_room(item.cost);
        budget_.take(item.cost);
        item.encoded = pool_.submit([this, read = std::move(read), fmt = std::move(fmt), stem = item.file_name] {
            std::optional<std::string> bytes = read();
            if (!bytes) {
                Encoded out;
                out.missing = true;
                return out;
            }
            std::string extension = export_extension_of(*bytes, fmt);
            Encoded out = encode_for_file(std::move(*bytes), FileFormat::original);
            out.extension = std::move(extension);
            write_out(out, with_extension(stem, out.extension));
            return out;
        });
        push(std::move(item));
    }

    void finish() {
        while (!pending_.empty()) commit_front();
        settle();
    }

private:
    struct Item {
        bool picture = false;
        bool counts_failure = false;
        bool read_on_pool = false;  // save_original: file_name holds the stem until the bytes are read
        LogEvent event;                            // not a picture: the message
        std::string ok_where, fail_where, file_name;  // a picture
        FailedItem failure;
        std::future<Encoded> encoded;
        std::uint64_t cost = 0;
        // A picture once encoded: in the batch of files (`batched`, its place there), or failed.
        bool batched = false;
        std::size_t in_batch = 0;
        std::string error;
    };

    // Writes an encoded picture into a file of the batch, on the pool (FileBatch::write), its bytes
    // let go once written; a file that cannot be written fails the picture with the reason.
    void write_out(Encoded& out, const std::string& name) const {
        if (!out.ok) return;
        try {
            out.file = batch_.write(output_dir_, name, out.bytes);
            out.written = true;
        } catch (const std::exception& e) {
            out.ok = false;
            out.error = e.what();
        }
        std::string().swap(out.bytes);
    }

    void fail(Item& item, const std::string& error) {
        ++result_.fail;
        result_.messages.push_back(LogEvent::fail(item.fail_where + ": 保存失败 - " + error));
        item.failure.reason = "保存失败 - " + error;
        result_.failures.push_back(std::move(item.failure));
    }

    // One more picture done (saved or failed); pictures found only in the package may take the
    // count past the pictures the reader listed.
    void count_done() {
        ++done_;
        run_control().report_items(done_, std::max(done_, total_));
    }

    void push(Item item) {
        pending_.push_back(std::move(item));
        while (pending_.size() > window_) commit_front();
        // messages at the front need no waiting
        while (!pending_.empty() && !pending_.front().picture) commit_front();
    }

    void commit_front() {
        Item item = std::move(pending_.front());
        pending_.pop_front();
        if (item.picture) {
            Encoded encoded = item.encoded.get();
            struct GiveBack {
                picture::PictureBudget& budget;
                std::uint64_t cost;
                ~GiveBack() { budget.give_back(cost); }
            } give_back{budget_, item.cost};
            if (item.read_on_pool && encoded.missing) {
                // No bytes: a failure that needs no file, counted (and its progress told) when reported.
                item.picture = false;
                item.counts_failure = true;
                item.event = LogEvent::fail(item.fail_where + ": 无法提取图片数据");
                item.failure.item = item.file_name;
                item.failure.reason = "无法提取图片数据";
            } else {
                if (item.read_on_pool) {
                    item.file_name = with_extension(item.file_name, encoded.extension);
                    item.failure.item = item.file_name;
                }
                count_done();
                if (!encoded.ok) {
                    item.error = encoded.error;
                } else {
                    try {
                        if (encoded.written) {
                            batch_.add(std::move(encoded.file));
                        } else {
                            batch_.add(output_dir_, item.file_name, encoded.bytes);
                        }
                        item.batched = true;
                        item.in_batch = batch_.size() - 1;
                    } catch (const std::exception& e) {
                        item.error = e.what();
                    }
                }
            }
        }
        // The results keep their order: behind files of the batch they wait until it is settled.
        if (batch_.size() == 0) {
            report(item, nullptr);
        } else {
            settling_.push_back(std::move(item));
        }
        if (batch_.size() >= kBatchFiles || batch_.bytes() >= kBatchBytes) settle();
    }

    // Names the files of the batch (a free name each, chosen in order) and gives the results
    // that waited for them.
    void settle() {
        if (batch_.size() == 0) return;
        std::vector<std::string> names;
        for (const Item& item : settling_) {
            if (item.batched) names.push_back(item.file_name);
        }
        const std::vector<common::FileBatch::Settled> settled =
            batch_.settle([&](std::size_t k) { return get_unique_filepath(output_dir_, names[k]); });
        for (Item& item : settling_) report(item, item.batched ? &settled[item.in_batch] : nullptr);
        settling_.clear();
    }

    // The result of one item: its message, counted; a picture's file as `settled` tells.
    void report(Item& item, const common::FileBatch::Settled* settled) {
        if (!item.picture) {
            if (item.counts_failure) {
                ++result_.fail;
                result_.failures.push_back(std::move(item.failure));
                count_done();
            }
            result_.messages.push_back(std::move(item.event));
            return;
        }
        if (settled && settled->error.empty()) {
            ++result_.success;
            result_.messages.push_back(LogEvent::success(item.ok_where + ": " + common::file_name_of(settled->path)));
            return;
        }
        fail(item, settled ? settled->error : item.error);
    }

    // Files written before their names are given: at most this many, or this many bytes.
    static constexpr std::size_t kBatchFiles = 16;
    static constexpr std::uint64_t kBatchBytes = std::uint64_t(32) << 20;

    OperationResult& result_;
    std::size_t total_;
    std::size_t done_ = 0;
    std::string output_dir_;
    unsigned threads_;
    std::size_t window_;
    std::deque<Item> pending_;
    common::FileBatch batch_;
    std::vector<Item> settling_;  // results behind files of the batch, in order
    picture::PictureBudget budget_;
    EncoderPool pool_;  // last: joined first, while the pending futures still exist
};

}  // namespace

OperationResult ExcelHandler::export_embedded_images(const std::string& filepath,
                                                     const ImageExportParams& params,
                                                     const ProgressCallback& progress_cb) {
    const std::optional<int> image_col = params.image_col;
    const std::string& output_dir = params.output_dir;
    const std::string& fmt = params.fmt;
    const std::optional<int> naming_col = params.naming_col;
    const std::unique_ptr<xlsx::Workbook> wb = open_for_export(filepath, output_dir);
    const bool original = common::means_original(fmt);
    OperationResult result;

    const RunControl& control = run_control();
    std::size_t total = 0;
    for (const xlsx::Worksheet* ws : std::as_const(*wb).worksheets()) total += ws->pictures().size();
    control.report_items(0, total);

    // The pictures whose progress line was shown are finished even when a stop comes; files
    // already written stay.
    OrderedSaver saver(result, output_dir, total);
    const auto stop_here = [&] {
        if (control.stop_requested()) result.stopped = true;
        return result.stopped;
    };
    for (const xlsx::Worksheet* ws : std::as_const(*wb).worksheets()) {
        if (stop_here()) break;
        const std::string& sheet = ws->title();
        const std::size_t count = ws->pictures().size();
        report_progress(progress_cb, "扫描工作表 [" + sheet + "]，发现 " + std::to_string(count) + " 个图片对象...");

        const PositionMap positions = ExcelHandler::get_image_positions(*ws);
        if (positions.empty() && count > 0) continue;

        if (positions.empty()) {
            // The workbook reader holds no picture for this sheet: read the package directly.
            report_progress(progress_cb, "[" + sheet + "] " + std::string(READER_NAME) +
                                             "未检测到图片，尝试ZIP存档提取...");
            ZipImageMap images = ExcelHandler::extract_images_from_zip(filepath, image_col, progress_cb, sheet);
            if (images.empty()) {
                saver.message(LogEvent::notice(sheet + ": 当前工作表中无图片，已跳过"));
                continue;
            }
            for (auto& [cell, bytes] : images) {
                if (stop_here()) break;
                const std::string letter = letters_of(cell.col);
                const std::string row = std::to_string(cell.row + 1);
                report_progress(progress_cb, "导出: [" + sheet + "] " + letter + "列 行" + row + "...");
                const std::string stem = file_stem(*ws, cell.row + 1, naming_col, "img_" + letter + row);
                const std::string where = sheet + " " + letter + "列行" + row;
                const std::string name =
                    original ? with_extension(stem, export_extension_of(bytes, fmt)) : stem + "." + fmt;
                saver.save(std::move(bytes), name, fmt, where, where, {sheet, cell.row + 1, name, {}});
            }
            continue;
        }

        // The picture columns, ascending.
        std::set<int> columns;
        for (const auto& entry : positions) columns.insert(entry.first.col);

        std::vector<const PositionMap::value_type*> selected;
        if (image_col) {
            for (const auto& entry : positions) {
                if (entry.first.col == *image_col) selected.push_back(&entry);
            }
            if (selected.empty()) {
                saver.message(LogEvent::warning(sheet + ": " + letters_of(*image_col) + "列中未找到图片"));
                continue;
            }
        } else {
            if (columns.size() > 1) {
                std::string letters = "[";
                for (int col : columns) {
                    if (letters.size() > 1) letters += ", ";
                    letters += "'" + letters_of(col) + "'";
                }
                letters += "]";
                saver.message(LogEvent::warning(sheet + ": 图片分布在多列 " + letters +
                                                "，可能导致命名混乱。建议指定单列导出。"));
            }
            for (const auto& entry : positions) selected.push_back(&entry);
        }

        for (const auto* entry : selected) {
            if (stop_here()) break;
            const CellPosition cell = entry->first;
            const std::vector<const xlsx::Picture*>& pictures = entry->second;
            const std::string letter = letters_of(cell.col);
            const std::string row = std::to_string(cell.row + 1);
            const std::string where = sheet + " " + letter + "列行" + row;
            for (std::size_t k = 1; k <= pictures.size(); ++k) {
                if (stop_here()) break;
                report_progress(progress_cb, "导出: [" + sheet + "] " + letter + "列 行" + row + "...");
                std::string stem = file_stem(*ws, cell.row + 1, naming_col, "img_" + letter + row);
                if (pictures.size() > 1) stem += "_" + std::to_string(k);
                if (original) {
                    // Read, checked and written as they are: the bytes are read on the pool, beside
                    // the pictures before.
                    const xlsx::Picture* picture = pictures[k - 1];
                    saver.save_original([picture, book = wb.get()] { return ExcelHandler::extract_image_data(*picture, book); },
                                        picture->data_size(), fmt, stem, sheet, where, {sheet, cell.row + 1, stem, {}});
                    continue;
                }
                saver.make_room(pictures[k - 1]->data_size());  // before its bytes are read
                std::optional<std::string> bytes = ExcelHandler::extract_image_data(*pictures[k - 1], wb.get());
                if (!bytes) {
                    const std::string name = stem + "." + common::export_extension(fmt);
                    saver.failed(LogEvent::fail(where + ": 无法提取图片数据"),
                                 {sheet, cell.row + 1, name, "无法提取图片数据"});
                    continue;
                }
                const std::string name = stem + "." + common::export_extension(fmt);
                saver.save(std::move(*bytes), name, fmt, sheet, where, {sheet, cell.row + 1, name, {}});
            }
        }
    }
    saver.finish();
    return result;
}

}  // namespace excel_handler
