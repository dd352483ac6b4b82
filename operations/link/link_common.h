// What the two link operations share: the download time-out, the link rows' downloads and failures,
// and the reading of downloaded bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <QImage>

#include "operations/common/run_control.h"
#include "operations/link/link.h"
#include "operations/link/link_prefetch.h"

namespace xlsx {
class Workbook;
}

namespace excel_handler {
struct OperationResult;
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

// The link cells of one worksheet's link column, in row order, each with its links (see
// link_sources.h), and the number of cells whose links were left (CellLinks::left).
struct LinkCell {
    int row = 0;  // 1-based
    std::vector<std::string> links;
};
struct SheetLinkCells {
    std::vector<LinkCell> cells;
    std::size_t left = 0;
};
// The link cells of every worksheet, in workbook order: cells of column `url_col` (0-based) from
// row 1 to the last that give one link or more.
std::vector<SheetLinkCells> collect_link_cells(const xlsx::Workbook& wb, int url_col, LinkSources sources);

// Every link of those cells, in the order the operations visit them.
std::vector<std::string> collect_links(const xlsx::Workbook& wb, int url_col,
                                       LinkSources sources = LinkSources::text);

// The link cells of one call of a link operation: their downloads, run ahead of the rows in link
// order (each link takes its own, in the same order), the run's item counter (one item a link),
// and the record of a link that failed. Made after the run's control for the call is in place
// (DownloadScope).
class LinkRows {
public:
    // Collects the link cells of column `url_col` (0-based; see collect_link_cells), reports none
    // of their links done and starts their downloads. Failures are recorded in `result`.
    // `request`: what each request sends besides its link.
    LinkRows(const xlsx::Workbook& wb, int url_col, LinkSources sources, const RequestOptions& request,
             OperationResult& result);

    // The link cells of worksheet number `sheet` (0-based, workbook order).
    const std::vector<LinkCell>& cells(std::size_t sheet) const { return sheets_[sheet].cells; }
    // After the rows of worksheet number `index`, titled `title`: its notice of the cells whose
    // links were left, when there are any.
    void end_sheet(std::size_t index, const std::string& title);

    // The download of the next link, `link`; unless it was stopped, that link is counted as done.
    Fetched take(std::string_view link);

    // Records a failed link: a failure in the result's count, the log line "{sheet} 行{row}:
    // {reason}" and an entry of the failures with the trimmed link.
    void fail(const std::string& sheet, int row, const std::string& link, const std::string& reason);

private:
    LinkRows(std::vector<SheetLinkCells> sheets, LinkSources sources, const RequestOptions& request,
             OperationResult& result);

    const RunControl& control_;
    OperationResult& result_;
    std::vector<SheetLinkCells> sheets_;
    LinkSources sources_;
    std::size_t total_;
    Prefetcher fetcher_;
    std::size_t next_ = 0;
};

// What a row's failure message adds after "下载失败" for a download that could not even be
// tried: "（无法加载网络库 libcurl.so.4）"; empty for every other failed download.
std::string failure_note(const Fetched& fetched);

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
