// What the two link operations share (see link_common.h).
#include "operations/link/link_common.h"


#include <algorithm>

#include "operations/link/link.h"
#include "operations/link/link_prefetch.h"
#include "operations/link/link_sources.h"
#include "operations/picture/picture_codec.h"
#include "operations/common/unicode_text.h"
#include "xlsx/paths.h"

namespace excel_handler::link {

namespace {

// Per thread, so an override on one thread leaves downloads begun on others alone. LinkRows hands
// the value to its Prefetcher when constructed, so a later change does not reach downloads already
// set up.
thread_local double t_download_timeout = DOWNLOAD_TIMEOUT;

}  // namespace

namespace {

// The run's control (stop request, item counter) with `retries`.
RunControl with_retries(int retries) {
    RunControl control = run_control();
    // Out-of-range counts are pulled to the nearest bound, so -1 means no retries. Only this copy
    // changes, not the control it was taken from.
    control.retry.retries = std::clamp(retries, 0, MAX_RETRIES);
    return control;
}

// The number of `links`, reported to the run's item counter with none of them done.
std::size_t counted(const RunControl& control, const std::vector<std::string>& links) {
    control.report_items(0, links.size());
    return links.size();
}

}  // namespace

// scope_ is built from control_, so control_ must stay declared before it in the class.
DownloadScope::DownloadScope(std::optional<int> jobs, int retries)
    : control_(with_retries(retries)), scope_(control_) {
    // The window is process-wide and, unlike the retries, is not put back when the scope ends: a
    // later call without `jobs` still uses it.
    if (jobs) set_download_window(*jobs);
}

double download_timeout() { return t_download_timeout; }

DownloadTimeoutOverride::DownloadTimeoutOverride(double seconds) : previous_(t_download_timeout) {
    t_download_timeout = seconds;
}

// Overrides may nest: each restores the value it found, so they must end in reverse order and on
// the thread that made them.
DownloadTimeoutOverride::~DownloadTimeoutOverride() { t_download_timeout = previous_; }

std::vector<SheetLinkCells> collect_link_cells(const xlsx::Workbook& wb, int url_col, LinkSources sources) {
    std::vector<SheetLinkCells> sheets;
    for (const xlsx::Worksheet* ws : wb.worksheets()) {
        // Added even for a sheet without links, so that an entry's index stays the worksheet's
        // number, which LinkRows::cells and end_sheet rely on.
        SheetLinkCells& sheet = sheets.emplace_back();
        const SheetLinks column(*ws, url_col, sources);
        const int last_row = ws->max_row();
        for (int row = 1; row <= last_row; ++row) {
            CellLinks found = column.at(row);
            if (found.left) ++sheet.left;
            if (!found.links.empty()) sheet.cells.push_back({row, std::move(found.links)});
        }
    }
    return sheets;
}

std::vector<std::string> collect_links(const xlsx::Workbook& wb, int url_col, LinkSources sources) {
    std::vector<std::string> links;
    for (SheetLinkCells& sheet : collect_link_cells(wb, url_col, sources)) {
        for (LinkCell& cell : sheet.cells) {
            for (std::string& link : cell.links) links.emplace_back(common::trim(link));
        }
    }
    return links;
}

namespace {

// The order here must match the order of the take() calls, since links are paired by position.
// They are trimmed as in take(), because the Prefetcher compares the texts and fetches afresh when
// they differ.
std::vector<std::string> all_links(const std::vector<SheetLinkCells>& sheets) {
    std::vector<std::string> links;
    for (const SheetLinkCells& sheet : sheets) {
        for (const LinkCell& cell : sheet.cells) {
            for (const std::string& link : cell.links) links.emplace_back(common::trim(link));
        }
    }
    return links;
}

}  // namespace

LinkRows::LinkRows(const xlsx::Workbook& wb, int url_col, LinkSources sources, const RequestOptions& request,
                   OperationResult& result)
    : LinkRows(collect_link_cells(wb, url_col, sources), sources, request, result) {}

// Member order matters: `sheets` has been moved from, so total_ and fetcher_ read sheets_, and the
// counter is set to 0 of total before the downloads start.
LinkRows::LinkRows(std::vector<SheetLinkCells> sheets, LinkSources sources, const RequestOptions& request,
                   OperationResult& result)
    : control_(run_control()), result_(result), sheets_(std::move(sheets)), sources_(sources),
      total_(counted(control_, all_links(sheets_))),
      fetcher_(all_links(sheets_), download_timeout(), control_, download_window(), request) {}

void LinkRows::end_sheet(std::size_t index, const std::string& title) {
    if (index < sheets_.size() && sheets_[index].left > 0) {
        result_.messages.push_back(LogEvent::notice(left_links_notice(title, sheets_[index].left, sources_)));
    }
}

Fetched LinkRows::take(std::string_view link) {
    Fetched fetched = fetcher_.take(next_++, common::trim(link));
    // next_ has already moved on, so it equals the number of links taken: the first of 5 reports
    // (1, 5). Failed downloads count as well.
    if (!fetched.stopped) control_.report_items(next_, total_);
    return fetched;
}

void LinkRows::fail(const std::string& sheet, int row, const std::string& link,
                    const std::string& reason) {
    ++result_.fail;
    result_.messages.push_back(LogEvent::fail(sheet + " 行" + std::to_string(row) + ": " + reason));
    result_.failures.push_back({sheet, row, std::string(common::trim(link)), reason});
}

std::string failure_note(const Fetched& fetched) {
    if (fetched.failure.empty()) return {};
    return "（" + fetched.failure + "）";
}

bool is_picture(std::string_view bytes) {
    // The format is told by the header alone; nothing is decoded here.
    return !picture::detect_format(bytes).empty();
}

QImage decode_picture(std::string_view bytes) { return picture::decode(bytes); }

std::string error_text(const std::error_code& ec) { return xlsx::system_error_text(ec); }

std::string first_chars(std::string_view text, std::size_t count) {
    const auto cps = common::decode_utf8(text);
    if (cps.size() <= count) return std::string(text);
    // cps[count] is the first character left out, and its byte offset ends the cut, so no
    // multi-byte character is split: "é1x" with count 2 is cut at byte 3, giving "é1".
    return std::string(text.substr(0, cps[count].pos));
}

}  // namespace excel_handler::link
