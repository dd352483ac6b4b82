// The batch runner and the settings check: plain functions over plain values, shared by the GUI
// (through ProcessWorker and MainWindow) and by tabrova-cli.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "operations/excel_handler.h"

namespace tabrova {

using excel_handler::OperationResult;
using excel_handler::ProgressCallback;

// Parameter set of a run: key -> whole number or text. A key that is missing is absent.
using ParamValue = std::variant<int, std::string>;
using ParameterSet = std::map<std::string, ParamValue>;

// The operations the runner dispatches to, one parameter struct each; tests hand in their own.
template <typename Params>
using Operation = std::function<OperationResult(const std::string& filepath, const Params& params,
                                                const ProgressCallback&)>;
struct Operations {
    Operation<excel_handler::LinkExportParams> export_link_images;
    Operation<excel_handler::LinkInsertParams> insert_link_images;
    Operation<excel_handler::ImageExportParams> export_embedded_images;
    Operation<excel_handler::LocalInsertParams> insert_local_images;
};

// ExcelHandler's four operations.
Operations default_operations();

// One log line and its tag ("info", "success", "fail", "warn", "complete").
using LogSink = std::function<void(const std::string& text, const std::string& tag)>;

struct BatchTotals {
    int success = 0;
    int fail = 0;
};

// Everything a run needs, fixed at Start.
struct RunPlan {
    int mode = 0;
    std::vector<std::string> files;
    ParameterSet params;
    // Insertion modes: the output workbook of each file (same length as `files`), so that no
    // workbook of the run replaces another's output. Empty for the export modes.
    std::vector<std::string> save_paths;
};

// Log tag of a result message.
std::string classify_message(const std::string& message);

// The worker loop: header line per workbook, dispatch, result lines, "[错误]" lines, totals.
// Every line goes to `log` at once, in order; nothing escapes (an error of one workbook is one
// "[错误]" line and one failure). A mode outside 0 to 3 dispatches nothing.
BatchTotals run_batch(const RunPlan& plan, const Operations& ops, const LogSink& log);

// One line of the log with its tag.
struct LogLine {
    std::string text;
    std::string tag;
    friend bool operator==(const LogLine&, const LogLine&) = default;
};

// The lines that open a run (separator, "开始处理 - {label}", "文件数: {count}"), all "info".
std::vector<LogLine> run_header_lines(int mode, std::size_t file_count);
// The lines that close a run: an empty line, "处理完成!  成功: {s},  失败: {f}" ("complete")
// and the separator.
std::vector<LogLine> run_summary_lines(const BatchTotals& totals);

// The last component of a path (its file name with extension), as shown in the log and in
// messages, by the platform's separators; trailing separators are ignored.
std::string display_file_name(const std::string& path);

}  // namespace tabrova
