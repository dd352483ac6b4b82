// The worker loop of a run, the classification of result messages, and the run's fixed log lines.
#include "core/batch_runner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "core/modes.h"
#include "xlsx/xlsx.h"

namespace tabrova {

namespace {

// Each workbook of an insertion run writes its own output workbook.
ModeParams params_of(const RunPlan& plan, std::size_t index) {
    // Works on a copy, so the plan stays as it was fixed at the start.
    ModeParams params = plan.params;
    if (index < plan.save_paths.size()) {
        std::visit(
            [&](auto& p) {
                // Parameter types without a save_path compile to an empty branch here, so the same
                // visitor serves the export modes.
                if constexpr (requires { p.save_path; }) p.save_path = plan.save_paths[index];
            },
            params);
    }
    return params;
}

OperationResult process_single(const RunPlan& plan, std::size_t index, const Operations& ops,
                               const ProgressCallback& progress_cb) {
    return std::visit(
        [&](const auto& params) {
            // The type held in the variant picks the operation. A missing one throws inside
            // run_batch's try block and so counts as a failure of that workbook.
            const auto& op = ops.of<std::decay_t<decltype(params)>>();
            if (!op) {
                throw std::runtime_error("未提供操作: " +
                                         std::string(mode_spec(plan.mode()).operation));
            }
            return op(plan.files[index], params, progress_cb);
        },
        params_of(plan, index));
}

}  // namespace

std::string display_file_name(const std::string& path) {
    std::filesystem::path p = xlsx::path_from_utf8(path);
    // "a/b/" has no file name, so its parent "a/b" is taken and gives "b". A bare root has no
    // relative part, which ends the loop with an empty name.
    while (!p.empty() && !p.has_filename() && p.has_relative_path()) {
        p = p.parent_path();
    }
    return xlsx::path_to_utf8(p.filename());
}

BatchTotals run_batch(const RunPlan& plan, const Operations& ops, const LogSink& log,
                      const RunOptions& options) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    BatchTotals totals;
    const std::size_t n = plan.files.size();

    RunProgress progress;
    progress.workbooks = n;
    const auto report = [&] {
        if (!options.progress) return;
        progress.success = totals.success;
        progress.fail = totals.fail;
        progress.elapsed_s = std::chrono::duration<double>(Clock::now() - start).count();
        progress.remaining_s = -1;
        // An estimate once a few items (or a whole workbook) are done: the time so far, scaled
        // by the share of the run still to go.
        const double share = progress_permille(progress) / 1000.0;
        // Example: at the start of workbook 2 of 4 the share is 0.25, so 30 s elapsed give 30 *
        // 0.75 / 0.25 = 90 s remaining. The share > 0 test avoids a division by zero while the
        // permille still rounds down to 0.
        const bool enough = progress.items_done >= 3 || progress.workbook > 1;
        if (!progress.finished && enough && share > 0) {
            progress.remaining_s = progress.elapsed_s * (1 - share) / share;
        }
        options.progress(progress);
    };

    excel_handler::RunControl control;
    control.stop = options.stop;
    control.retry.base_pause = options.retry_base_pause;
    control.items = [&](std::size_t done, std::size_t total) {
        // Repeated counts make no new report.
        if (done == progress.items_done && total == progress.items_total) return;
        progress.items_done = done;
        progress.items_total = total;
        report();
    };
    // The control refers to locals of this function, so it is declared before the scope, which
    // then ends first.
    const excel_handler::RunControlScope scope(control);

    for (std::size_t i = 0; i < n && !options.stop.stop_requested(); ++i) {
        const std::string file = display_file_name(plan.files[i]);
        log({"\n>>> 处理文件 [" + std::to_string(i + 1) + "/" + std::to_string(n) + "]: " + file,
             LogTag::info});
        progress.workbook = i + 1;
        // Cleared before the report; otherwise the new workbook would start with the item share of
        // the last one.
        progress.items_done = progress.items_total = 0;
        report();
        // Progress lines and result messages are indented by two spaces, their tags kept.
        const auto indented = [&log](const LogEvent& line) { log({"  " + line.text, line.tag}); };
        const ProgressCallback progress_cb = indented;
        OperationResult result;
        // An exception costs only this workbook: it counts as one failure and the loop goes on.
        // `result` is assigned only on a normal return, so counts and messages gathered before the
        // throw do not reach the totals.
        try {
            result = process_single(plan, i, ops, progress_cb);
        } catch (const std::exception& e) {
            log({"  [错误] " + file + ": " + e.what(), LogTag::fail});
            totals.fail += 1;
            totals.failures.push_back({plan.files[i], {{}, 0, {}, e.what()}});
            continue;
        } catch (...) {
            log({"  [错误] " + file + ": 未知错误", LogTag::fail});
            totals.fail += 1;
            totals.failures.push_back({plan.files[i], {{}, 0, {}, "未知错误"}});
            continue;
        }
        totals.success += result.success;
        totals.fail += result.fail;
        // These messages are logged once the operation has returned, after the lines it sent
        // through progress_cb as it worked.
        for (const LogEvent& message : result.messages) indented(message);
        for (FailedItem& item : result.failures) {
            totals.failures.push_back({plan.files[i], std::move(item)});
        }
        // Leaves only after the counts, messages and failures of the interrupted workbook have
        // been taken over.
        if (result.stopped) break;
    }
    // Asks the token rather than the loop, so a stop requested during the last workbook also marks
    // the run as stopped.
    if (options.stop.stop_requested()) {
        totals.stopped = true;
        log({"[提示] 用户已停止处理", LogTag::warn});
    }
    // `workbook` still holds the number of the last workbook begun, or 0 when a stop came before
    // the first.
    progress.finished = true;
    progress.stopped = totals.stopped;
    report();
    return totals;
}

namespace {

std::string clock_text(double seconds) {
    // Rounds to the nearest second before splitting, so 59.6 becomes 60 and shows as 1:00, not
    // 0:60. Zero and negative times show as 0:00.
    const long long s = seconds > 0 ? static_cast<long long>(seconds + 0.5) : 0;
    char buf[32];
    if (s >= 3600) {
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    }
    return buf;
}

}  // namespace

std::string progress_text(const RunProgress& p) {
    if (p.finished) {
        return std::string(p.stopped ? "已停止" : "处理完成") + "  文件 " + std::to_string(p.workbook) +
               "  成功 " + std::to_string(p.success) + "  失败 " + std::to_string(p.fail) +
               "  用时 " + clock_text(p.elapsed_s);
    }
    std::string text = "文件 " + std::to_string(p.workbook) + "/" + std::to_string(p.workbooks);
    if (p.items_total > 0) {
        text += "  项目 " + std::to_string(p.items_done) + "/" + std::to_string(p.items_total);
    }
    text += "  已用 " + clock_text(p.elapsed_s);
    if (p.remaining_s >= 0) text += "  预计剩余 " + clock_text(p.remaining_s);
    return text;
}

int progress_permille(const RunProgress& p) {
    if (p.finished) return 1000;
    if (p.workbooks == 0 || p.workbook == 0) return 0;
    // The workbooks before the current one count in full and the current one by its items:
    // workbook 3 of 4 with 5 of 10 items done gives 2.5 / 4, or 625.
    double share = static_cast<double>(p.workbook - 1);
    if (p.items_total > 0) {
        // The cap keeps a workbook from counting for more than one when items_done exceeds
        // items_total.
        share += static_cast<double>(std::min(p.items_done, p.items_total)) / p.items_total;
    }
    return static_cast<int>(1000.0 * share / p.workbooks);
}

std::vector<LogEvent> run_header_lines(Mode mode, std::size_t file_count) {
    return {
        {std::string(RUN_SEPARATOR), LogTag::info},
        {"开始处理 - " + std::string(mode_spec(mode).label), LogTag::info},
        {"文件数: " + std::to_string(file_count), LogTag::info},
    };
}

// A stopped run changes only the wording; the line keeps the complete tag and the counts cover
// what was done.
std::vector<LogEvent> run_summary_lines(const BatchTotals& totals) {
    return {
        {"", LogTag::info},
        {std::string(totals.stopped ? "处理已停止!" : "处理完成!") + "  成功: " +
             std::to_string(totals.success) + ",  失败: " + std::to_string(totals.fail),
         LogTag::complete},
        {std::string(RUN_SEPARATOR), LogTag::info},
    };
}

}  // namespace tabrova
