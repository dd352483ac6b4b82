// The batch runner and the settings check: plain functions over plain values, shared by the GUI
// (through ProcessWorker and MainWindow) and by tabrova-cli.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "operations/common/common.h"
#include "operations/common/run_control.h"
#include "core/modes.h"

namespace tabrova {

using excel_handler::classify_message;
using excel_handler::FailedItem;
using excel_handler::LogEvent;
using excel_handler::LogTag;
using excel_handler::OperationResult;
using excel_handler::ProgressCallback;
using excel_handler::StopToken;

// Where the lines of a run go, each with its tag, in order.
using LogSink = std::function<void(const LogEvent& line)>;

// A failed item of a run and the workbook (its path as given) it belongs to.
struct FailureRecord {
    std::string workbook;
    FailedItem item;
    friend bool operator==(const FailureRecord&, const FailureRecord&) = default;
};

struct BatchTotals {
    int success = 0;
    int fail = 0;
    // The run was stopped before its end.
    bool stopped = false;
    // Every failure counted in `fail`, in log order; a workbook that failed as a whole is one
    // record with no sheet, row or item, and its error as the reason.
    std::vector<FailureRecord> failures;
};

// How far a run is: workbook i of n, items done of the items of that workbook (links, pictures or
// matched rows), the counts so far, the time since the start and an estimate of the time left.
struct RunProgress {
    std::size_t workbook = 0;  // 1-based; at the end, the number of workbooks handled
    std::size_t workbooks = 0;
    std::size_t items_done = 0;
    std::size_t items_total = 0;
    int success = 0;           // totals of the workbooks finished so far
    int fail = 0;
    double elapsed_s = 0;
    double remaining_s = -1;   // negative until an estimate can be made
    bool finished = false;     // the last report of the run
    bool stopped = false;      // (with finished) the run was stopped
    friend bool operator==(const RunProgress&, const RunProgress&) = default;
};
using RunProgressSink = std::function<void(const RunProgress&)>;

// What a run is controlled by besides its plan: the stop request and the progress reports.
struct RunOptions {
    StopToken stop;
    RunProgressSink progress;  // may be empty
    // Pause before the first retry of a download; later ones double it. Tests shorten it.
    std::chrono::milliseconds retry_base_pause = excel_handler::DEFAULT_RETRY_BASE_PAUSE;
};


// Everything a run needs, fixed at Start.
struct RunPlan {
    std::vector<std::string> files;
    // The parameters of the run's mode; they say which mode it is.
    ModeParams params;
    // Insertion modes: the output workbook of each file (same length as `files`), so that no
    // workbook of the run replaces another's output; without them every workbook gets the
    // parameters' save_path. Empty for the export modes.
    std::vector<std::string> save_paths;

    Mode mode() const { return mode_of(params); }
};

// The worker loop: header line per workbook, dispatch, result lines, "[错误]" lines, totals.
// Every line goes to `log` at once, in order; nothing escapes (an error of one workbook is one
// "[错误]" line and one failure).
// A stop request ends the run after the item in hand: the lines of what was done are logged,
// then "[提示] 用户已停止处理", and the totals say it was stopped.
BatchTotals run_batch(const RunPlan& plan, const Operations& ops, const LogSink& log,
                      const RunOptions& options = {});

// The one line under the Start button (and on the terminal) for a progress report:
// "文件 {i}/{n}  项目 {d}/{t}  已用 {time}  预计剩余 {time}" while running (the estimate once there
// is one; no items part while the workbook has none), and at the end
// "处理完成  文件 {n}  成功 {s}  失败 {f}  用时 {time}" ("已停止" in place of "处理完成" for a
// stopped run). Times are m:ss, or h:mm:ss from an hour on.
std::string progress_text(const RunProgress& p);
// The share of the run done, 0 to 1000, for a progress bar.
int progress_permille(const RunProgress& p);

// The lines that open a run (separator, "开始处理 - {label}", "文件数: {count}"), all info.
std::vector<LogEvent> run_header_lines(Mode mode, std::size_t file_count);
// The lines that close a run: an empty line, "处理完成!  成功: {s},  失败: {f}" (complete;
// "处理已停止!  ..." for a stopped run) and the separator.
std::vector<LogEvent> run_summary_lines(const BatchTotals& totals);

// The last component of a path (its file name with extension), as shown in the log and in
// messages, by the platform's separators; trailing separators are ignored.
std::string display_file_name(const std::string& path);

}  // namespace tabrova
