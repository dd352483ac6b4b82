// What the two link operations share (see link_common.h).
#include "operations/link_common.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include "operations/excel_handler.h"
#include "operations/unicode_text.h"

namespace excel_handler::link {

namespace {

// Kept per thread: an override reaches only code that asks on the same thread, and other threads
// go on seeing DOWNLOAD_TIMEOUT.
thread_local double t_download_timeout = DOWNLOAD_TIMEOUT;

// Qt's byte arrays are indexed by int.
constexpr std::size_t kMaxBytes = 0x7fffffff;

// Formats the link operations accept, as Qt's image readers name them.
bool supported_format(const QByteArray& format) {
    static const char* const kFormats[] = {"png", "jpeg", "jpg", "bmp", "gif", "tiff", "tif", "webp"};
    // Lower-cased first, as the comparison with the table is exact.
    const QByteArray f = format.toLower();
    for (const char* k : kFormats) {
        if (f == k) return true;
    }
    return false;
}

}  // namespace

double download_timeout() { return t_download_timeout; }

// Remembers the value it replaces, so nested overrides unwind: 30, then 5 inside it, gives 30
// again when the inner one ends. Destroy it on the thread that made it.
DownloadTimeoutOverride::DownloadTimeoutOverride(double seconds) : previous_(t_download_timeout) {
    t_download_timeout = seconds;
}

DownloadTimeoutOverride::~DownloadTimeoutOverride() { t_download_timeout = previous_; }

bool is_picture(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > kMaxBytes) return false;
    // Wraps the caller's bytes without copying them, so they must outlive the buffer. The size
    // check above keeps the cast to int in range.
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<int>(bytes.size()));
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) return false;
    // The format is told by the header alone; nothing is decoded here.
    const QByteArray format = QImageReader::imageFormat(&buffer);
    return !format.isEmpty() && supported_format(format);
}

QImage decode_picture(std::string_view bytes) {
    if (bytes.empty()) throw OperationError("图片数据为空");
    if (bytes.size() > kMaxBytes) throw OperationError("图片数据过大");
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<int>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray format = QImageReader::imageFormat(&buffer);
    if (format.isEmpty() || !supported_format(format)) {
        throw OperationError("无法识别的图片格式");
    }
    // Back to the first byte, wherever the format probe left the position.
    buffer.seek(0);
    QImageReader reader(&buffer, format);
    // The pixels stay as stored; an orientation tag in the file is not applied.
    reader.setAutoTransform(false);
    QImage image = reader.read();
    if (image.isNull()) {
        throw OperationError("图片解码失败: " + reader.errorString().toStdString());
    }
    return image;
}

// Counts code points, not bytes, so no character is cut in half: for "图片ab" and 2, the third code
// point starts at byte 6, and the first 6 bytes are returned.
std::string first_chars(std::string_view text, std::size_t count) {
    const auto cps = text::decode_utf8(text);
    if (cps.size() <= count) return std::string(text);
    return std::string(text.substr(0, cps[count].pos));
}

}  // namespace excel_handler::link
