// The worker loop of a run, the classification of result messages, and the run's fixed log lines.
#include "shell/core/batch_runner.h"

#include <exception>
#include <filesystem>

#include "shell/core/modes.h"
#include "xlsx/xlsx.h"

namespace tabrova {

namespace {

// Markers in their order of precedence; the first one found anywhere in the message decides.
struct MarkerRule {
    std::string_view marker;
    std::string_view tag;
};
// Row order matters when a message carries several markers: one holding both "[成功]" and "[失败]" is
// tagged "success", because its row is reached first. "[警告]" and "[提示]" share one tag. "[错误]" has
// no row, since run_batch tags those lines "fail" itself.
constexpr MarkerRule MARKER_RULES[] = {
    {"[成功]", "success"},
    {"[失败]", "fail"},
    {"[警告]", "warn"},
    {"[提示]", "warn"},
    {"[完成]", "complete"},
};

// Returns a reference into `params`, so it is good only while that set lives and the entry stays
// in it. The exception thrown for a missing key ends up in run_batch, which turns it into one
// failed workbook.
const ParamValue& require(const ParameterSet& params, const std::string& key) {
    const auto it = params.find(key);
    if (it == params.end()) {
        throw std::runtime_error("参数缺失: " + key);
    }
    return it->second;
}

// Nothing is converted: a value held as the text "3" is a type error here, not the number 3.
int int_param(const ParameterSet& params, const std::string& key) {
    const ParamValue& v = require(params, key);
    if (const int* i = std::get_if<int>(&v)) {
        return *i;
    }
    throw std::runtime_error("参数类型错误: " + key);
}

// Only the type is checked, so an empty text passes through to the operation.
std::string text_param(const ParameterSet& params, const std::string& key) {
    const ParamValue& v = require(params, key);
    if (const std::string* s = std::get_if<std::string>(&v)) {
        return *s;
    }
    throw std::runtime_error("参数类型错误: " + key);
}

// Optional parameters (naming_col, image_col, jobs): missing, or holding no number, both read
// as absent.
std::optional<int> optional_int(const ParameterSet& params, const std::string& key) {
    // Unlike int_param this does not throw on a wrong type: the text "4" gives nullopt, just as a
    // missing key does.
    const auto it = params.find(key);
    if (it == params.end()) {
        return std::nullopt;
    }
    if (const int* i = std::get_if<int>(&it->second)) {
        return *i;
    }
    return std::nullopt;
}

// ---- the one place where a parameter set becomes an operation's parameters ----------------
// Members are read in declaration order, so a missing parameter is reported by its first key.

using namespace excel_handler;

// Each workbook of an insertion run writes its own output workbook.
std::string save_path_of(const RunPlan& plan, std::size_t index) {
    // An entry in `save_paths` wins, and the "save_path" parameter is then not even looked up.
    // With an empty list every index falls through to that shared parameter, which must then
    // exist.
    if (index < plan.save_paths.size()) {
        return plan.save_paths[index];
    }
    return text_param(plan.params, "save_path");
}

// The index goes unused because all workbooks of an export run share one output_dir; it stays in
// the signature so that the function fits the `params_of` pointer of call().
LinkExportParams link_export_params(const RunPlan& plan, std::size_t) {
    const ParameterSet& p = plan.params;
    return {.url_col = int_param(p, "url_col"),
            .output_dir = text_param(p, "output_dir"),
            .fmt = text_param(p, "fmt"),
            .naming_col = optional_int(p, "naming_col"),
            .jobs = optional_int(p, "jobs")};
}

LinkInsertParams link_insert_params(const RunPlan& plan, std::size_t index) {
    const ParameterSet& p = plan.params;
    return {.url_col = int_param(p, "url_col"),
            .insert_col = int_param(p, "insert_col"),
            .width = int_param(p, "width"),
            .height = int_param(p, "height"),
            .save_path = save_path_of(plan, index),
            .jobs = optional_int(p, "jobs")};
}

// image_col may be absent here, whereas the link modes insist on their url_col.
ImageExportParams image_export_params(const RunPlan& plan, std::size_t) {
    const ParameterSet& p = plan.params;
    return {.image_col = optional_int(p, "image_col"),
            .output_dir = text_param(p, "output_dir"),
            .fmt = text_param(p, "fmt"),
            .naming_col = optional_int(p, "naming_col")};
}

LocalInsertParams local_insert_params(const RunPlan& plan, std::size_t index) {
    const ParameterSet& p = plan.params;
    return {.image_dir = text_param(p, "image_dir"),
            .insert_col = int_param(p, "insert_col"),
            .seq_col = int_param(p, "seq_col"),
            .width = int_param(p, "width"),
            .height = int_param(p, "height"),
            .save_path = save_path_of(plan, index)};
}

// `Params` is deduced from both the operation and `params_of`, so pairing an operation with
// another mode's parameter builder does not compile.
template <typename Params>
OperationResult call(const Operation<Params>& op, const char* name, const RunPlan& plan,
                     std::size_t index,
                     Params (*params_of)(const RunPlan&, std::size_t),
                     const ProgressCallback& progress_cb) {
    // An empty std::function is caught before any parameter is read, so this error comes ahead of
    // one about a missing key.
    if (!op) {
        throw std::runtime_error(std::string("未提供操作: ") + name);
    }
    // The parameters are built as an argument, so a missing or mistyped one throws before the
    // operation's body starts.
    return op(plan.files[index], params_of(plan, index), progress_cb);
}

OperationResult process_single(const RunPlan& plan, std::size_t index, const Operations& ops,
                               const ProgressCallback& progress_cb) {
    // A number that mode_of does not recognise yields a default result instead of an error; the
    // workbook still gets its header line from run_batch.
    const auto mode = mode_of(plan.mode);
    if (!mode) {
        return {};
    }
    switch (*mode) {
        case Mode::link_export:
            return call(ops.export_link_images, "export_link_images", plan, index,
                        link_export_params, progress_cb);
        case Mode::link_insert:
            return call(ops.insert_link_images, "insert_link_images", plan, index,
                        link_insert_params, progress_cb);
        case Mode::image_export:
            return call(ops.export_embedded_images, "export_embedded_images", plan, index,
                        image_export_params, progress_cb);
        case Mode::local_insert:
            return call(ops.insert_local_images, "insert_local_images", plan, index,
                        local_insert_params, progress_cb);
    }
    return {};
}

}  // namespace

// The search covers the whole text, not just its start, so a file name containing a marker counts
// too. A message without any marker is "info".
std::string classify_message(const std::string& message) {
    for (const MarkerRule& rule : MARKER_RULES) {
        if (message.find(rule.marker) != std::string::npos) {
            return std::string(rule.tag);
        }
    }
    return "info";
}

Operations default_operations() {
    using excel_handler::ExcelHandler;
    Operations ops;
    using excel_handler::ImageExportParams;
    using excel_handler::LinkExportParams;
    using excel_handler::LinkInsertParams;
    using excel_handler::LocalInsertParams;
    // The cast spells out the exact signature, because std::function cannot choose by itself when
    // a name is overloaded. The target is a plain function pointer, so the four are static members
    // and need no ExcelHandler object.
    ops.export_link_images = static_cast<OperationResult (*)(
        const std::string&, const LinkExportParams&, const ProgressCallback&)>(
        &ExcelHandler::export_link_images);
    ops.insert_link_images = static_cast<OperationResult (*)(
        const std::string&, const LinkInsertParams&, const ProgressCallback&)>(
        &ExcelHandler::insert_link_images);
    ops.export_embedded_images = static_cast<OperationResult (*)(
        const std::string&, const ImageExportParams&, const ProgressCallback&)>(
        &ExcelHandler::export_embedded_images);
    ops.insert_local_images = static_cast<OperationResult (*)(
        const std::string&, const LocalInsertParams&, const ProgressCallback&)>(
        &ExcelHandler::insert_local_images);
    return ops;
}

std::string display_file_name(const std::string& path) {
    std::filesystem::path p = xlsx::path_from_utf8(path);
    // A trailing separator leaves the file name empty: "a/b/" becomes "a/b", which gives "b". A
    // bare root such as "/" is its own parent, so without the has_relative_path test the loop
    // would never end; it gives an empty name.
    while (!p.empty() && !p.has_filename() && p.has_relative_path()) {
        p = p.parent_path();
    }
    return xlsx::path_to_utf8(p.filename());
}

BatchTotals run_batch(const RunPlan& plan, const Operations& ops, const LogSink& log) {
    BatchTotals totals;
    const std::size_t n = plan.files.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::string file = display_file_name(plan.files[i]);
        log("\n>>> 处理文件 [" + std::to_string(i + 1) + "/" + std::to_string(n) + "]: " + file,
            "info");
        // Holds `log` by reference and lives for one pass of the loop, so an operation must not
        // keep it after returning. These lines carry the tag the operation passes, while result
        // messages are tagged by their text.
        const ProgressCallback progress_cb = [&log](const std::string& message,
                                                    const std::string& tag) {
            log("  " + message, tag);
        };
        OperationResult result;
        try {
            // If this throws, `result` is never assigned: whatever the operation had counted or
            // collected is lost, and the workbook adds exactly one failure. Progress lines already
            // logged remain.
            result = process_single(plan, i, ops, progress_cb);
        } catch (const std::exception& e) {
            log("  [错误] " + file + ": " + e.what(), "fail");
            totals.fail += 1;
            continue;
        } catch (...) {
            // Catches what does not derive from std::exception, which has no text to show, so that
            // the remaining workbooks still run.
            log("  [错误] " + file + ": 未知错误", "fail");
            totals.fail += 1;
            continue;
        }
        totals.success += result.success;
        totals.fail += result.fail;
        for (const std::string& message : result.messages) {
            log("  " + message, classify_message(message));
        }
    }
    return totals;
}

std::vector<LogLine> run_header_lines(int mode, std::size_t file_count) {
    return {
        {std::string(RUN_SEPARATOR), "info"},
        {"开始处理 - " + mode_label(mode), "info"},
        {"文件数: " + std::to_string(file_count), "info"},
    };
}

// The failure count mixes two units: the failures the operations report and one for each workbook
// that ended in an exception.
std::vector<LogLine> run_summary_lines(const BatchTotals& totals) {
    return {
        {"", "info"},
        {"处理完成!  成功: " + std::to_string(totals.success) +
             ",  失败: " + std::to_string(totals.fail),
         "complete"},
        {std::string(RUN_SEPARATOR), "info"},
    };
}

}  // namespace tabrova
