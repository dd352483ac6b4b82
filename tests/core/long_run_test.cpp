// Long runs in the batch runner: a stop between and inside workbooks, the progress reports of a
// small run, the list of failures with its workbook, the progress line's text, the CSV file of
// the failures read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "operations/common/run_control.h"
#include "log_recorder.h"
#include "core/batch_runner.h"
#include "core/failures_csv.h"
#include "support/second_readers.h"
#include "support/test_support.h"
#include "xlsx/paths.h"

namespace {

using coretest::LogLine;
using coretest::named;
using coretest::Recorder;
using tabrova::BatchTotals;
using tabrova::FailedItem;
using tabrova::FailureRecord;
using tabrova::Operations;
using tabrova::OperationResult;
using tabrova::ProgressCallback;
using tabrova::RunOptions;
using tabrova::RunPlan;
using tabrova::RunProgress;


// The paths are only handed to the fake operations below, which never open them, so no files have
// to exist. The link export needs no save paths, since it writes to output_dir.
RunPlan export_plan(std::vector<std::string> files) {
    RunPlan plan;
    plan.files = std::move(files);
    plan.params = excel_handler::LinkExportParams{.url_col = 1, .output_dir = "/out", .fmt = "png"};
    return plan;
}

// An export whose body is `behave` (the file and the progress callback).
Operations export_ops(std::function<OperationResult(const std::string&)> behave) {
    // Only the link export is given a body, so these operations suit plans made by export_plan.
    // The wrapper passes on the file alone and drops the parameters and the progress callback. The
    // lambda holds its own copy of behave because it outlives this call; whatever behave itself
    // captured by reference must still live while the batch runs.
    Operations ops;
    ops.export_link_images = [behave](const std::string& f, const excel_handler::LinkExportParams&,
                                      const ProgressCallback&) { return behave(f); };
    return ops;
}

// The options are declared before the operations because the fake captures them by reference and
// requests the stop from inside the second workbook. The first two files are processed and the
// third is never started.
TEST(LongRunTest, AStopDuringAWorkbookEndsTheRunAfterItsLines) {
    RunOptions options;
    std::vector<std::string> called;
    const Operations ops = export_ops([&](const std::string& f) {
        called.push_back(f);
        OperationResult r;
        r.success = 1;
        r.messages = {"[成功] S 行2: a.png"};
        if (f == "/b.xlsx") {
            // The user stops while this workbook is in hand; the operation sees it between items.
            options.stop.request_stop();
            // The operation gets no stop argument; it sees the request made on the run's options
            // through run_control().
            EXPECT_TRUE(excel_handler::run_control().stop_requested());
            // The stopped result still carries one success and one message, and both must be kept.
            r.stopped = true;
        }
        return r;
    });
    Recorder rec;
    const BatchTotals totals =
        tabrova::run_batch(export_plan({"/a.xlsx", "/b.xlsx", "/c.xlsx"}), ops, rec.sink(), options);
    EXPECT_EQ(called, (std::vector<std::string>{"/a.xlsx", "/b.xlsx"}));
    // The heading counts from 1 over all the planned files and shows the file name without its
    // folder. Messages of an operation are indented by two spaces and keep the tag of their
    // marker. The stop notice comes last, with no heading for c.xlsx.
    EXPECT_EQ(rec.lines, (std::vector<LogLine>{{"\n>>> 处理文件 [1/3]: a.xlsx", "info"},
                                               {"  [成功] S 行2: a.png", "success"},
                                               {"\n>>> 处理文件 [2/3]: b.xlsx", "info"},
                                               {"  [成功] S 行2: a.png", "success"},
                                               {"[提示] 用户已停止处理", "warn"}}));
    EXPECT_TRUE(totals.stopped);
    // One success from a.xlsx plus one from the interrupted b.xlsx.
    EXPECT_EQ(totals.success, 2);
    EXPECT_EQ(named(tabrova::run_summary_lines(totals)),
              (std::vector<LogLine>{{"", "info"},
                                    {"处理已停止!  成功: 2,  失败: 0", "complete"},
                                    {std::string(55, '='), "info"}}));
}

// With the stop already requested, not even the heading of the first file is logged; the notice is
// the only line, and the totals still say stopped.
TEST(LongRunTest, AStopBeforeTheStartRunsNothing) {
    RunOptions options;
    options.stop.request_stop();
    bool called = false;
    Recorder rec;
    const BatchTotals totals = tabrova::run_batch(
        export_plan({"/a.xlsx"}), export_ops([&](const std::string&) { called = true; return OperationResult{}; }),
        rec.sink(), options);
    EXPECT_FALSE(called);
    EXPECT_EQ(rec.lines, (std::vector<LogLine>{{"[提示] 用户已停止处理", "warn"}}));
    EXPECT_TRUE(totals.stopped);
}

TEST(LongRunTest, WithoutAStopTheSummaryIsUnchanged) {
    Recorder rec;
    const BatchTotals totals =
        tabrova::run_batch(export_plan({"/a.xlsx"}), export_ops([](const std::string&) { return OperationResult{}; }),
                           rec.sink());
    EXPECT_FALSE(totals.stopped);
    // Index 1 is the middle one of the summary's lines, between the empty line and the rule of
    // equals signs.
    EXPECT_EQ(named(tabrova::run_summary_lines(totals)[1]), (LogLine{"处理完成!  成功: 0,  失败: 0", "complete"}));
}

// Both fakes append to the same list, so its order is the order of the three runs: 0 from the
// untouched export plan, 3 after the change, 10 from the insertion.
TEST(LongRunTest, RetriesOfTheParameterSetReachTheLinkModesParameters) {
    std::vector<int> seen;
    Operations ops;
    ops.export_link_images = [&](const std::string&, const excel_handler::LinkExportParams& p,
                                 const ProgressCallback&) {
        seen.push_back(p.retries);
        return OperationResult{};
    };
    ops.insert_link_images = [&](const std::string&, const excel_handler::LinkInsertParams& p,
                                 const ProgressCallback&) {
        seen.push_back(p.retries);
        return OperationResult{};
    };
    Recorder rec;
    RunPlan plan = export_plan({"/a.xlsx"});
    tabrova::run_batch(plan, ops, rec.sink());  // absent: no retries
    // Changes the parameters in place, so the second run differs from the first in the retries
    // alone. std::get throws if the plan holds the parameters of another mode.
    std::get<excel_handler::LinkExportParams>(plan.params).retries = 3;
    tabrova::run_batch(plan, ops, rec.sink());
    RunPlan insert;
    insert.files = {"/a.xlsx"};
    insert.params = excel_handler::LinkInsertParams{
        .url_col = 1, .insert_col = 0, .width = 100, .height = 80, .save_path = "/o.xlsx", .retries = 10};
    tabrova::run_batch(insert, ops, rec.sink());
    EXPECT_EQ(seen, (std::vector<int>{0, 3, 10}));
}

// The good workbook reports two failed items and the bad one throws, which counts as one more
// failure: 2 + 1 = 3. The exception does not leave run_batch; its text becomes the reason of a
// record with an empty sheet, row 0 and an empty item. Records follow the order of the files and
// hold the full path, unlike the log headings.
TEST(LongRunTest, FailuresCarryTheirWorkbookAndAWholeWorkbookErrorIsOne) {
    const Operations ops = export_ops([](const std::string& f) -> OperationResult {
        if (f == "/dir/bad.xlsx") throw std::runtime_error("无法读取工作簿");
        OperationResult r;
        r.fail = 2;
        r.messages = {"[失败] S 行2: 下载失败", "[失败] S 行3: URL内容非有效图片"};
        r.failures = {{"S", 2, "http://x/a.png", "下载失败"}, {"S", 3, "http://x/b", "URL内容非有效图片"}};
        return r;
    });
    Recorder rec;
    const BatchTotals totals =
        tabrova::run_batch(export_plan({"/dir/good.xlsx", "/dir/bad.xlsx"}), ops, rec.sink());
    EXPECT_EQ(totals.fail, 3);
    EXPECT_EQ(totals.failures,
              (std::vector<FailureRecord>{{"/dir/good.xlsx", {"S", 2, "http://x/a.png", "下载失败"}},
                                          {"/dir/good.xlsx", {"S", 3, "http://x/b", "URL内容非有效图片"}},
                                          {"/dir/bad.xlsx", {"", 0, "", "无法读取工作簿"}}}));
}

// What a report says, without its times.
struct Step {
    // The order of the members matters, as the steps are filled by position. estimate says whether
    // the report had a remaining time; a negative remaining_s means none.
    std::size_t workbook, workbooks, done, total;
    int success, fail;
    bool finished, stopped, estimate;
    friend bool operator==(const Step&, const Step&) = default;
};
// Lets a failed comparison print readable steps; the flags appear only when set.
std::ostream& operator<<(std::ostream& os, const Step& s) {
    return os << "{" << s.workbook << "/" << s.workbooks << " " << s.done << "/" << s.total << " s" << s.success
              << " f" << s.fail << (s.finished ? " finished" : "") << (s.stopped ? " stopped" : "")
              << (s.estimate ? " estimate" : "") << "}";
}

TEST(LongRunTest, ProgressOfASmallRunComesInOrder) {
    const Operations ops = export_ops([](const std::string& f) {
        const auto& control = excel_handler::run_control();
        const std::size_t n = f == "/a.xlsx" ? 4 : 0;
        control.report_items(0, n);
        for (std::size_t i = 1; i <= n; ++i) control.report_items(i, n);
        OperationResult r;
        // Without the check, the empty workbook would report -1 successes.
        r.success = n > 0 ? static_cast<int>(n) - 1 : 0;
        r.fail = n > 0 ? 1 : 0;
        return r;
    });
    std::vector<Step> steps;
    std::vector<double> elapsed;
    RunOptions options;
    options.progress = [&](const RunProgress& p) {
        steps.push_back({p.workbook, p.workbooks, p.items_done, p.items_total, p.success, p.fail, p.finished,
                         p.stopped, p.remaining_s >= 0});
        elapsed.push_back(p.elapsed_s);
    };
    Recorder rec;
    tabrova::run_batch(export_plan({"/a.xlsx", "/b.xlsx"}), ops, rec.sink(), options);
    // The success and fail counts stay 0 through the first workbook, since they come from its
    // result, and appear as 3 and 1 when the second starts. The estimate first shows at the third
    // finished item and is gone in the closing report. The second workbook's 0 of 0 adds no step
    // of its own.
    EXPECT_EQ(steps, (std::vector<Step>{{1, 2, 0, 0, 0, 0, false, false, false},
                                        {1, 2, 0, 4, 0, 0, false, false, false},
                                        {1, 2, 1, 4, 0, 0, false, false, false},
                                        {1, 2, 2, 4, 0, 0, false, false, false},
                                        {1, 2, 3, 4, 0, 0, false, false, true},
                                        {1, 2, 4, 4, 0, 0, false, false, true},
                                        {2, 2, 0, 0, 3, 1, false, false, true},
                                        {2, 2, 0, 0, 3, 1, true, false, false}}));
    // Equal times are allowed, because reports this close together may read the same clock value.
    for (std::size_t i = 1; i < elapsed.size(); ++i) EXPECT_GE(elapsed[i], elapsed[i - 1]);
}

TEST(LongRunTest, ProgressTextAndShare) {
    struct Case {
        RunProgress p;
        std::string text;
        int permille;
    };
    // Each finished workbook is an equal share of 1000 and the current one adds its part, rounded
    // down: 5 of 40 in the first of 3 gives 41.67, so 41; 20 of 40 in the third gives (2 + 0.5) /
    // 3, so 833. A finished run is 1000 even if stopped early. Times round to the nearest second
    // (59.5 gives 1:00), and a remaining time of -1 leaves the estimate out.
    const std::vector<Case> cases = {
        {{1, 3, 0, 0, 0, 0, 0.2, -1, false, false}, "文件 1/3  已用 0:00", 0},
        {{1, 3, 5, 40, 0, 0, 12.4, 86.8, false, false}, "文件 1/3  项目 5/40  已用 0:12  预计剩余 1:27", 41},
        {{3, 3, 20, 40, 7, 2, 3725, 125, false, false}, "文件 3/3  项目 20/40  已用 1:02:05  预计剩余 2:05", 833},
        {{3, 3, 40, 40, 70, 2, 61, -1, true, false}, "处理完成  文件 3  成功 70  失败 2  用时 1:01", 1000},
        {{2, 3, 4, 40, 9, 0, 59.5, -1, true, true}, "已停止  文件 2  成功 9  失败 0  用时 1:00", 1000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tabrova::progress_text(c.p), c.text);
        EXPECT_EQ(tabrova::progress_permille(c.p), c.permille) << c.text;
    }
}

TEST(FailuresCsvTest, BytesAndReadBackByPython) {
    const std::vector<FailureRecord> failures = {
        {"C:\\数据\\订单,2024.xlsx", {"商品", 12, "http://x/a.png?a=1,b=2", "下载失败 - http://x/a.png?a=1,b=2（重试 2 次）"}},
        {"/d/b.xlsx", {"Sheet \"1\"", 3, "图1.png", "插入失败 - 行\n二"}},
        {"/d/c.xlsx", {"", 0, "", "无法读取工作簿"}},
    };
    const std::string csv = tabrova::failures_csv(failures);
    // Fields with a comma, a quote or a line break are quoted, and others are not. The line feed
    // inside the reason stays a lone LF while rows end with CRLF, and row 0 becomes an empty cell.
    // The literal may run on after \xBF only because the next character is no hex digit.
    EXPECT_EQ(csv,
              "\xEF\xBB\xBF工作簿,工作表,行,链接或图片文件,原因\r\n"
              "\"C:\\数据\\订单,2024.xlsx\",商品,12,\"http://x/a.png?a=1,b=2\",\"下载失败 - http://x/a.png?a=1,b=2（重试 2 次）\"\r\n"
              "/d/b.xlsx,\"Sheet \"\"1\"\"\",3,图1.png,\"插入失败 - 行\n二\"\r\n"
              "/d/c.xlsx,,,,无法读取工作簿\r\n");

    testsupport::TempDir dir;
    const auto file = dir / xlsx::path_from_utf8("失败清单.csv");
    // The path is passed as UTF-8, so the conversion goes through the xlsx helpers to keep the
    // Chinese file name intact.
    tabrova::write_failures_csv(xlsx::path_to_utf8(file), failures);
    EXPECT_EQ(testsupport::read_file(file), csv);
    // Python's csv module reads the same rows after the suite.
    testsupport::keep_for_second_readers(
        file, testsupport::CsvExpectation{{{"工作簿", "工作表", "行", "链接或图片文件", "原因"},
                                           {"C:\\数据\\订单,2024.xlsx", "商品", "12", "http://x/a.png?a=1,b=2",
                                            "下载失败 - http://x/a.png?a=1,b=2（重试 2 次）"},
                                           {"/d/b.xlsx", "Sheet \"1\"", "3", "图1.png", "插入失败 - 行\n二"},
                                           {"/d/c.xlsx", "", "", "", "无法读取工作簿"}}});
}

// The parent folder is missing and is not created by the writer, so the write fails even with an
// empty list. The message must hold the path as given and the system's own reason.
TEST(FailuresCsvTest, AnUnwritablePathIsReportedInOurWords) {
    testsupport::TempDir dir;
    const std::string path = (dir / "no-such-folder" / "f.csv").string();
    try {
        tabrova::write_failures_csv(path, {});
        // Reached only if nothing was thrown; FAIL records the failure and leaves the test.
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "无法写入失败清单: " + path + ": No such file or directory");
    }
}

}  // namespace
