// 压缩图片 of 图片整理 (see tidy_compress.h).
#include "operations/tidy/tidy_compress.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QThreadPool>

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <memory>

#include "operations/picture/picture_budget.h"
#include "operations/picture/picture_codec.h"
#include "operations/picture/png_writer.h"
#include "operations/picture/tiff_jpeg.h"
#include "operations/tidy/tidy.h"
#include "xlsx/ascii.h"
#include "xlsx/cores.h"

namespace excel_handler::tidy {

namespace {

// Whether any pixel lets what lies under it show through.
bool has_transparency(const QImage& image) {
    // A format without alpha is settled without touching a pixel; the others are scanned, so an
    // RGBA picture whose alpha is 255 throughout still counts as opaque and may become a JPEG.
    if (!image.hasAlphaChannel()) return false;
    // One layout for the scan below, whatever the picture's own, since qAlpha reads 32-bit ARGB
    // values.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) != 255) return true;
        }
    }
    return false;
}

}  // namespace

bool animated_gif(std::string_view bytes) {
    // The upper bound keeps the cast to int below from overflowing.
    if (bytes.size() < 6 || bytes.substr(0, 3) != "GIF" || bytes.size() > std::size_t(INT_MAX)) return false;
    picture::find_plugins_beside_program();  // Qt's GIF reader is a plugin beside the program on Windows
    // Wraps the caller's bytes without copying them, so they must outlive the reader.
    QByteArray data = QByteArray::fromRawData(bytes.data(), int(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "gif");
    // A count of 0 or 1 gives false, which leaves the file to the ordinary decoding.
    return reader.imageCount() > 1;
}

// Either sign is enough: the part's extension, in any case of letters, or a recognised format that
// the codec does not decode. Bytes of no known format are not called vector here.
bool is_vector(std::string_view part, std::string_view bytes) {
    const std::string name = xlsx::lower_ascii(part);
    for (const char* ext : {".emf", ".wmf", ".svg", ".emz", ".wmz", ".svgz"}) {
        const std::size_t n = std::strlen(ext);
        if (name.size() >= n && name.compare(name.size() - n, n, ext) == 0) return true;
    }
    const picture::PictureFormat* format = picture::format_of(bytes);
    return format && !format->decoded;
}


// The checks run from cheap to costly, and the first that applies decides the kind; a vector
// picture is thus reported as such even when its box is empty.
Compressed compress_medium(std::string bytes, std::string_view part, std::pair<int, int> box) {
    Compressed out;
    out.size = bytes.size();
    if (bytes.empty()) {
        out.kind = Compressed::Kind::unreadable;
        return out;
    }
    if (const picture::PictureFormat* format = picture::format_of(bytes)) out.format = format->name;
    if (is_vector(part, bytes)) {
        out.kind = Compressed::Kind::vector;
        return out;
    }
    if (box.first <= 0 || box.second <= 0) {
        out.kind = Compressed::Kind::unsized;
        return out;
    }
    try {
        if (out.format == "gif" && animated_gif(bytes)) {
            out.kind = Compressed::Kind::animated;
            return out;
        }
        picture::Decoded decoded = picture::decode_within(bytes, box.first, box.second);
        // Taken before the swap below empties the string.
        const std::uint64_t before = bytes.size();
        std::string().swap(bytes);  // the pixels are all that is needed from here
        out.width = decoded.image.width();
        out.height = decoded.image.height();
        const bool opaque = !has_transparency(decoded.image);
        std::string jpeg = opaque ? picture::encode_jpeg(decoded.image, TIDY_JPEG_QUALITY) : std::string();
        // Must come after the JPEG, because encode_png takes the pixels over.
        std::string png = picture::encode_png(std::move(decoded.image));
        // Without the test for opaque, the empty JPEG string of a transparent picture would win
        // with its size of 0. On a tie the PNG is taken.
        out.jpeg = opaque && jpeg.size() < png.size();
        std::string& smaller = out.jpeg ? jpeg : png;
        // Kept unless at least 10 % smaller.
        if (smaller.size() * 10 > before * 9) {
            // For 1000 bytes before, 900 pass (9000 is not above 9000) and 901 end here, with no
            // new bytes handed out.
            out.kind = Compressed::Kind::not_smaller;
            return out;
        }
        out.bytes = std::move(smaller);
        out.kind = Compressed::Kind::smaller;
    } catch (const std::exception& e) {
        out.kind = Compressed::Kind::failed;
        out.error = e.what();
    }
    return out;
}

// The calling thread reads the jobs and calls `done`, in the order of the jobs; only the
// compression runs on the pool. After a stop, `done` may have been called for the first few jobs.
bool compress_media(const std::vector<MediumJob>& jobs, const std::function<void(std::size_t, Compressed)>& done,
                    const std::function<bool()>& stopped) {
    const unsigned threads = std::clamp(xlsx::usable_cores(), 1u, 8u);
    // Enough to keep every worker busy while the results before are handed over.
    const std::size_t window = 2 * std::size_t(threads);
    picture::PictureBudget budget;
    struct Pending {
        std::future<Compressed> result;
        // What was taken from the budget, so that the same amount is given back.
        std::uint64_t cost = 0;
    };
    std::deque<Pending> pending;
    std::size_t handed = 0;
    // Declared after `pending`, so destroyed before it: its destructor waits for the jobs under way.
    QThreadPool pool;
    pool.setMaxThreadCount(int(threads));
    const auto hand_over_front = [&] {
        Pending p = std::move(pending.front());
        pending.pop_front();
        // Waits for the oldest job, even if later ones have finished.
        Compressed c = p.result.get();
        budget.give_back(p.cost);
        done(handed++, std::move(c));
    };
    for (const MediumJob& job : jobs) {
        if (stopped()) {
            // Drops the jobs not yet started, so that the pool's destructor has only the running
            // ones to wait for.
            pool.clear();
            return false;
        }
        while (pending.size() >= window) hand_over_front();
        // Room for the bytes before they are read, then for all the picture will take.
        while (!budget.fits(job.size) && !pending.empty()) hand_over_front();
        std::string bytes;
        std::string error;
        try {
            bytes = job.read();
        } catch (const std::exception& e) {
            // Kept as text and carried through the queue, so that a failed read is reported in its
            // turn.
            error = e.what();
        }
        const std::uint64_t cost = bytes.empty() ? 0 : picture::picture_cost(bytes);
        while (!budget.fits(cost) && !pending.empty()) hand_over_front();
        // Once nothing is pending, a picture is taken even if it does not fit; otherwise one
        // larger than the whole budget could never be worked on.
        budget.take(cost);
        // Held by a shared pointer because a packaged task can only be moved, while the pool's
        // function object must be copyable.
        auto task = std::make_shared<std::packaged_task<Compressed()>>(
            [bytes = std::move(bytes), error = std::move(error), part = job.part, box = job.box]() mutable {
                if (!error.empty()) {
                    Compressed unreadable;
                    unreadable.kind = Compressed::Kind::unreadable;
                    unreadable.error = error;
                    return unreadable;
                }
                return compress_medium(std::move(bytes), part, box);
            });
        pending.push_back({task->get_future(), cost});
        pool.start([task] { (*task)(); });
    }
    while (!pending.empty()) {
        if (stopped()) return false;
        hand_over_front();
    }
    return true;
}

}  // namespace excel_handler::tidy
