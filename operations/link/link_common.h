// What the two link operations share: the download time-out and the reading of downloaded bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <QImage>

#include "operations/common/run_control.h"

namespace xlsx {
class Workbook;
}

namespace excel_handler::link {

// The download settings of one call of a link operation, for as long as the object lives: the
// window of parallel downloads (when given; else the process's current one) and the retries of a
// download that failed for a passing reason (0 to MAX_RETRIES), on top of the run's control.
class DownloadScope {
public:
    DownloadScope(std::optional<int> jobs, int retries);
    DownloadScope(const DownloadScope&) = delete;
    DownloadScope& operator=(const DownloadScope&) = delete;

private:
    RunControl control_;
    RunControlScope scope_;
};

// Time-out in seconds of each download of the link operations made on the calling thread:
// DOWNLOAD_TIMEOUT, unless a DownloadTimeoutOverride is alive on this thread.
double download_timeout();

// Narrows (or widens) the download time-out of the link operations called on this thread, for
// as long as the object lives. Used by tests against a deliberately slow local server.
class DownloadTimeoutOverride {
public:
    explicit DownloadTimeoutOverride(double seconds);
    ~DownloadTimeoutOverride();
    DownloadTimeoutOverride(const DownloadTimeoutOverride&) = delete;
    DownloadTimeoutOverride& operator=(const DownloadTimeoutOverride&) = delete;

private:
    double previous_;
};

// The link of every link row of the workbook, trimmed, in the order the operations visit them:
// worksheets in workbook order, rows 1 to the last, cells of column `url_col` (0-based) whose
// text form is_url accepts.
std::vector<std::string> collect_links(const xlsx::Workbook& wb, int url_col);

// True when the bytes start like a picture of a supported format; the pixels are not decoded.
bool is_picture(std::string_view bytes);

// Decodes the bytes fully with the picture codec. Throws OperationError with its reason when they are not a
// picture or cannot be decoded.
QImage decode_picture(std::string_view bytes);

// The system's text for a file-system error, as UTF-8 (Windows gives it in the ANSI code page).
std::string error_text(const std::error_code& ec);

// The first `count` characters (Unicode code points) of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count);

}  // namespace excel_handler::link
