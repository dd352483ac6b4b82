// The worker loop over injected operations: header lines, indents, tags, totals, escaped errors,
// the parameters handed to each operation, and the run's fixed header and summary lines.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "log_recorder.h"
#include "core/batch_runner.h"
#include "core/modes.h"
#include "support/test_support.h"
#include "xlsx/paths.h"

namespace {

using coretest::LogLine;
using coretest::named;
using coretest::Recorder;
using tabrova::BatchTotals;
using tabrova::Operations;
using tabrova::OperationResult;
using tabrova::ModeParams;
using tabrova::ProgressCallback;
using tabrova::RunPlan;

// Prints a missing column as "absent" because 0 is a usable column number: naming_col = 0 and an
// unset naming_col must give different texts, or the calls compared below could not tell them
// apart.
std::string show(std::optional<int> v) { return v ? std::to_string(*v) : "absent"; }
// The insertion options that are on, each after ", ".
std::string show(excel_handler::LinkSources s) { return s == excel_handler::LinkSources::all ? ", links=all" : ""; }
// Only shows that something differs from the defaults, not which field. Default request options
// add nothing, so the expected texts of the parameter test can leave them out.
std::string show(const excel_handler::RequestOptions& r) {
    return r == excel_handler::RequestOptions{} ? "" : ", request options";
}
std::string show(const excel_handler::InsertOptions& o) {
    return std::string(o.compress ? ", compress" : "") + (o.keep_aspect ? ", keep_aspect" : "");
}

// Operations that record their arguments, one text per call, and answer through `behave`.
struct FakeOps {
    // Filled before `behave` runs, so a call whose behaviour throws is still recorded.
    std::vector<std::string> calls;
    // Tests replace this to send progress, return counts and messages, or throw. The default
    // returns an empty result, which adds nothing to the totals or to the log.
    std::function<OperationResult(const std::string& file, const ProgressCallback&)> behave =
        [](const std::string&, const ProgressCallback&) { return OperationResult{}; };

    // The lambdas capture `this`, so the returned Operations must not be used after this object is
    // destroyed, and copying or moving the object leaves them pointing at the original. `behave`
    // is looked up at call time, so it may be replaced after ops() too.
    Operations ops() {
        Operations o;
        o.export_link_images = [this](const std::string& f, const excel_handler::LinkExportParams& p,
                                      const ProgressCallback& cb) {
            // The binding must name every field in declaration order, so adding a field to the
            // parameter struct stops this from compiling until the recorder is updated. jobs and
            // retries are bound for that reason alone: they are left out of the text, so no
            // expected call checks them.
            const auto& [url_col, out, fmt, naming, jobs, retries, links, request] = p;
            calls.push_back("export_link_images(" + f + ", " + std::to_string(url_col) + ", " +
                            out + ", " + fmt + ", " + show(naming) + show(links) + show(request) + ")");
            return behave(f, cb);
        };
        o.insert_link_images = [this](const std::string& f, const excel_handler::LinkInsertParams& p,
                                      const ProgressCallback& cb) {
            // As in the export above, jobs and retries are bound but not printed. The options,
            // link source, request options and replace flag add text only when they differ from
            // their plain setting, so a simple call shows just the file, two columns, two sizes
            // and the save path.
            const auto& [url_col, insert_col, w, h, save, jobs, retries, options, links, request, replace] = p;
            calls.push_back("insert_link_images(" + f + ", " + std::to_string(url_col) + ", " +
                            std::to_string(insert_col) + ", " + std::to_string(w) + ", " +
                            std::to_string(h) + ", " + save + show(options) + show(links) + show(request) +
                            (replace ? ", replace link cell" : "") + ")");
            return behave(f, cb);
        };
        o.export_embedded_images = [this](const std::string& f,
                                          const excel_handler::ImageExportParams& p,
                                          const ProgressCallback& cb) {
            // Both columns here are optional, so image_col goes through show() as well, unlike
            // url_col in the link operations.
            const auto& [image_col, out, fmt, naming] = p;
            calls.push_back("export_embedded_images(" + f + ", " + show(image_col) + ", " + out +
                            ", " + fmt + ", " + show(naming) + ")");
            return behave(f, cb);
        };
        o.insert_local_images = [this](const std::string& f, const excel_handler::LocalInsertParams& p,
                                       const ProgressCallback& cb) {
            const auto& [dir, insert_col, seq_col, match, recursive, w, h, save, options] = p;
            // The text does not follow the field order: match and recursive are declared before
            // the sizes but are printed after the save path, so that the optional parts all stand
            // at the end.
            calls.push_back("insert_local_images(" + f + ", " + dir + ", " +
                            std::to_string(insert_col) + ", " + std::to_string(seq_col) + ", " +
                            std::to_string(w) + ", " + std::to_string(h) + ", " + save +
                            (match == excel_handler::MatchBy::name ? ", by name" : "") +
                            (recursive ? ", recursive" : "") + show(options) + ")");
            return behave(f, cb);
        };
        return o;
    }
};

// Shared by the tests that look only at logging and totals. The directory is never touched, since
// FakeOps does no file work; naming_col is left unset.
const excel_handler::ImageExportParams EXPORT_PARAMS{
    .image_col = 2, .output_dir = "/out", .fmt = "png"};

// Covers both ways a line reaches the log: progress sent through the callback while the operation
// runs, and the messages returned in its result, which are logged afterwards.
TEST(CoreRunBatch, LogsHeaderProgressAndResultLinesInOrderWithTheirTags) {
    FakeOps fake;
    fake.behave = [](const std::string& file, const ProgressCallback& cb) {
        cb({"读取 " + file, tabrova::LogTag::info});
        // Text that already has an indent gets the run's two spaces on top, so these two spaces
        // become four in the expected line.
        cb({"  已缩进的进度", tabrova::LogTag::warn});
        // A callback line keeps the tag it was sent with, even though this text has no marker that
        // would lead to "complete".
        cb({"自定义标签", tabrova::LogTag::complete});
        // Returned messages carry no tag, so theirs come from the bracketed marker in the text.
        // The counts deliberately differ from the number of "[成功]" lines, to show where the totals
        // come from.
        return OperationResult{.success = 2, .fail = 1, .messages = {"[成功] 第2行", "[失败] 第3行: 超时", "[完成] 已保存"}};
    };
    Recorder rec;
    const RunPlan plan{{"/data/订单.xlsx", "/x/y/b.XLSX"}, EXPORT_PARAMS, {}};
    const BatchTotals totals = tabrova::run_batch(plan, fake.ops(), rec.sink());

    // The header shows only the last path component, with its case kept, while the operation still
    // receives the full path, as the "读取" lines show.
    const std::vector<LogLine> expected{
        {"\n>>> 处理文件 [1/2]: 订单.xlsx", "info"},
        {"  读取 /data/订单.xlsx", "info"},
        {"    已缩进的进度", "warn"},
        {"  自定义标签", "complete"},
        {"  [成功] 第2行", "success"},
        {"  [失败] 第3行: 超时", "fail"},
        {"  [完成] 已保存", "complete"},
        {"\n>>> 处理文件 [2/2]: b.XLSX", "info"},
        {"  读取 /x/y/b.XLSX", "info"},
        {"    已缩进的进度", "warn"},
        {"  自定义标签", "complete"},
        {"  [成功] 第2行", "success"},
        {"  [失败] 第3行: 超时", "fail"},
        {"  [完成] 已保存", "complete"},
    };
    EXPECT_EQ(rec.lines, expected);
    // Sums the counts of the two results, 2 + 2 and 1 + 1. Counting "[成功]" lines instead would
    // give 2.
    EXPECT_EQ(totals.success, 4);
    EXPECT_EQ(totals.fail, 2);
}

// Precedence goes by the marker, not by its position in the text: success beats fail, fail beats
// "[提示]", and "[警告]" beats "[完成]". A marker must be complete to count, and "[错误]" is not one of
// them, so it falls back to info.
TEST(CoreClassifyMessage, FirstMatchingMarkerAnywhereInTheTextDecides) {
    const struct {
        const char* message;
        const char* tag;
    } cases[] = {
        {"[成功] 行 2", "success"},
        {"[失败] 行 3", "fail"},
        {"[警告] 没有图片", "warn"},
        {"[提示] 已跳过", "warn"},
        {"[完成] 保存到 out.xlsx", "complete"},
        {"[错误] 无法读取", "info"},
        {"普通信息", "info"},
        {"", "info"},
        {"[失败] 一行 [成功] 另一行", "success"},  // "[成功]" is tested first
        {"前缀 [失败] 在中间", "fail"},
        {"[完成] 但有 [警告]", "warn"},
        {"[提示][失败]", "fail"},
        {"[成功", "info"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(excel_handler::tag_name(tabrova::classify_message(c.message)), c.tag) << c.message;
    }
}

// The failing workbook stands in the middle so that the test shows both that earlier results are
// kept and that later workbooks are still processed.
TEST(CoreRunBatch, AnErrorEscapingTheMiddleWorkbookCostsOneFailureAndTheRunGoesOn) {
    FakeOps fake;
    fake.behave = [](const std::string& file, const ProgressCallback& cb) -> OperationResult {
        cb({"开始 " + file, tabrova::LogTag::info});
        if (file == "/in/b.xlsx") {
            throw excel_handler::OperationError("无法打开文件: 损坏");
        }
        return OperationResult{.success = 3, .fail = 1, .messages = {"[成功] 3 张"}};
    };
    Recorder rec;
    const RunPlan plan{{"/in/a.xlsx", "/in/b.xlsx", "/in/c.xlsx"}, EXPORT_PARAMS, {}};
    const BatchTotals totals = tabrova::run_batch(plan, fake.ops(), rec.sink());

    // Progress sent before the throw stays in the log. The error line is tagged "fail" although
    // classify_message gives "info" for "[错误]" texts, so its tag cannot come from the marker.
    const std::vector<LogLine> expected{
        {"\n>>> 处理文件 [1/3]: a.xlsx", "info"},
        {"  开始 /in/a.xlsx", "info"},
        {"  [成功] 3 张", "success"},
        {"\n>>> 处理文件 [2/3]: b.xlsx", "info"},
        {"  开始 /in/b.xlsx", "info"},
        {"  [错误] b.xlsx: 无法打开文件: 损坏", "fail"},
        {"\n>>> 处理文件 [3/3]: c.xlsx", "info"},
        {"  开始 /in/c.xlsx", "info"},
        {"  [成功] 3 张", "success"},
    };
    EXPECT_EQ(rec.lines, expected);
    // Workbooks a and c give 3 successes and 1 failure each; b adds no success and one failure, so
    // the totals are 6 and 3.
    EXPECT_EQ(totals.success, 6);
    EXPECT_EQ(totals.fail, 3);
}

TEST(CoreRunBatch, AnErrorThatIsNoStandardExceptionIsReportedToo) {
    FakeOps fake;
    // The return type must be spelled out: a lambda that only throws is deduced to return void,
    // which does not fit `behave`. An int has no what(), so the log can only report an unknown
    // error.
    fake.behave = [](const std::string&, const ProgressCallback&) -> OperationResult { throw 42; };
    Recorder rec;
    const RunPlan plan{{"/in/a.xlsx"}, EXPORT_PARAMS, {}};
    const BatchTotals totals = tabrova::run_batch(plan, fake.ops(), rec.sink());
    const std::vector<LogLine> expected{
        {"\n>>> 处理文件 [1/1]: a.xlsx", "info"},
        {"  [错误] a.xlsx: 未知错误", "fail"},
    };
    EXPECT_EQ(rec.lines, expected);
    EXPECT_EQ(totals.fail, 1);
}

TEST(CoreRunBatch, EmptyListLogsNothingAndTotalsZero) {
    FakeOps fake;
    Recorder rec;
    // The parameters are there only because a plan has to hold some; without files not even a
    // header line is logged.
    const BatchTotals totals =
        tabrova::run_batch(RunPlan{{}, excel_handler::LinkExportParams{}, {}}, fake.ops(), rec.sink());
    EXPECT_TRUE(rec.lines.empty());
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(totals.success, 0);
    EXPECT_EQ(totals.fail, 0);
}

// Numbers enter only from the window's radio buttons; one outside 0 to 4 is no mode, so no run
// can be planned with it.
TEST(CoreRunBatch, ModeOutsideZeroToFourIsNoMode) {
    // -1 and 5 lie just outside the range on either side, and 99 is far beyond it.
    for (int mode : {-1, 5, 99}) {
        EXPECT_EQ(tabrova::mode_of(mode), std::nullopt) << mode;
    }
    // Round trip through the integer value, so a mode added to ALL_MODES but not handled by
    // mode_of fails here.
    for (const tabrova::Mode mode : tabrova::ALL_MODES) {
        EXPECT_EQ(tabrova::mode_of(static_cast<int>(mode)), mode);
    }
}

TEST(CoreRunBatch, EachModeCallsItsOperationWithTheParametersInContractOrder) {
    using excel_handler::ImageExportParams;
    using excel_handler::LinkExportParams;
    using excel_handler::LinkInsertParams;
    using excel_handler::LocalInsertParams;
    const excel_handler::InsertOptions compress{.compress = true};
    const excel_handler::InsertOptions both{.compress = true, .keep_aspect = true};
    // Each case runs over the same two workbooks and so expects two calls. save_paths pairs with
    // the workbooks by position: with "/s/out.xlsx" and "/s/out_1.xlsx", a.xlsx gets the first and
    // b.xlsx the second in place of the save_path in the parameters.
    const struct {
        ModeParams params;
        std::vector<std::string> save_paths;
        std::vector<std::string> calls;
    } cases[] = {
        {LinkExportParams{.url_col = 1, .output_dir = "/o", .fmt = "jpg", .naming_col = 0},
         {},
         {"export_link_images(/w/a.xlsx, 1, /o, jpg, 0)",
          "export_link_images(/w/b.xlsx, 1, /o, jpg, 0)"}},
        {LinkExportParams{.url_col = 27, .output_dir = "/o", .fmt = "png"},  // naming_col absent
         {},
         {"export_link_images(/w/a.xlsx, 27, /o, png, absent)",
          "export_link_images(/w/b.xlsx, 27, /o, png, absent)"}},
        {LinkInsertParams{.url_col = 1, .insert_col = 0, .width = 100, .height = 80,
                          .save_path = "/s/a_已插入图片.xlsx"},
         {"/s/a_已插入图片.xlsx", "/s/b_已插入图片.xlsx"},
         {"insert_link_images(/w/a.xlsx, 1, 0, 100, 80, /s/a_已插入图片.xlsx)",
          "insert_link_images(/w/b.xlsx, 1, 0, 100, 80, /s/b_已插入图片.xlsx)"}},
        // without per-workbook paths every workbook gets save_path
        {LinkInsertParams{.url_col = 1, .insert_col = 0, .width = 1, .height = 2000,
                          .save_path = "/s/x"},
         {},
         {"insert_link_images(/w/a.xlsx, 1, 0, 1, 2000, /s/x)",
          "insert_link_images(/w/b.xlsx, 1, 0, 1, 2000, /s/x)"}},
        // the check-box options as truth values
        {LinkInsertParams{.url_col = 1, .insert_col = 0, .width = 100, .height = 80,
                          .save_path = "/s/x", .options = compress},
         {},
         {"insert_link_images(/w/a.xlsx, 1, 0, 100, 80, /s/x, compress)",
          "insert_link_images(/w/b.xlsx, 1, 0, 100, 80, /s/x, compress)"}},
        {ImageExportParams{.image_col = 0, .output_dir = "/o", .fmt = "png", .naming_col = 3},
         {},
         {"export_embedded_images(/w/a.xlsx, 0, /o, png, 3)",
          "export_embedded_images(/w/b.xlsx, 0, /o, png, 3)"}},
        // both optional columns absent
        {ImageExportParams{.output_dir = "/o", .fmt = "jpg"},
         {},
         {"export_embedded_images(/w/a.xlsx, absent, /o, jpg, absent)",
          "export_embedded_images(/w/b.xlsx, absent, /o, jpg, absent)"}},
        {LocalInsertParams{.image_dir = "/pics", .insert_col = 1, .seq_col = 0, .width = 120,
                           .height = 90, .save_path = "/s/out.xlsx"},
         {"/s/out.xlsx", "/s/out_1.xlsx"},
         {"insert_local_images(/w/a.xlsx, /pics, 1, 0, 120, 90, /s/out.xlsx)",
          "insert_local_images(/w/b.xlsx, /pics, 1, 0, 120, 90, /s/out_1.xlsx)"}},
        {LocalInsertParams{.image_dir = "/pics", .insert_col = 1, .seq_col = 0, .width = 120,
                           .height = 90, .save_path = "/s/out.xlsx", .options = both},
         {},
         {"insert_local_images(/w/a.xlsx, /pics, 1, 0, 120, 90, /s/out.xlsx, compress, keep_aspect)",
          "insert_local_images(/w/b.xlsx, /pics, 1, 0, 120, 90, /s/out.xlsx, compress, keep_aspect)"}},
    };
    for (const auto& c : cases) {
        // A fresh recorder for each case, since `calls` only grows and would otherwise carry over
        // the previous case's texts.
        FakeOps fake;
        Recorder rec;
        const RunPlan plan{{"/w/a.xlsx", "/w/b.xlsx"}, c.params, c.save_paths};
        const BatchTotals totals = tabrova::run_batch(plan, fake.ops(), rec.sink());
        // The plan takes no mode of its own here; it is read back from the plan to tell the cases
        // apart in failure output.
        const int mode = static_cast<int>(plan.mode());
        EXPECT_EQ(fake.calls, c.calls) << "mode " << mode;
        // The default `behave` reports no failures, so a count above zero would mean the run
        // itself turned an error into one.
        EXPECT_EQ(totals.fail, 0) << "mode " << mode;
    }
}

// Parameters cannot go missing (the mode's struct holds them all); an operation can, when a
// caller hands in operations without it.
TEST(CoreRunBatch, AMissingOperationIsAnErrorOfThatWorkbook) {
    Recorder rec;
    const RunPlan plan{{"/w/a.xlsx"}, excel_handler::LinkExportParams{.output_dir = "/o"}, {}};
    // A default Operations holds empty functions. Calling one would throw std::bad_function_call,
    // which could not name the operation, so the expected line pins the run's own message.
    const BatchTotals totals = tabrova::run_batch(plan, Operations{}, rec.sink());
    const std::vector<LogLine> expected{
        {"\n>>> 处理文件 [1/1]: a.xlsx", "info"},
        {"  [错误] a.xlsx: 未提供操作: export_link_images", "fail"},
    };
    EXPECT_EQ(rec.lines, expected);
    EXPECT_EQ(totals.fail, 1);
}

// Uses the real operations instead of the fake, with a workbook that does not exist, so the
// failure has to come from actual loading.
TEST(CoreRunBatch, DefaultOperationsReachTheWorkbookOperations) {
    testsupport::TempDir tmp;
    // The plan holds paths as UTF-8 strings. Converting explicitly keeps the non-ASCII name intact
    // on platforms where a narrow string is not read as UTF-8 by std::filesystem::path.
    const std::string missing = xlsx::path_to_utf8(tmp.path() / xlsx::path_from_utf8("不存在.xlsx"));
    const tabrova::Operations ops = tabrova::default_operations();
    // A fatal assertion, so the test stops here rather than going on with an operation that is not
    // set.
    ASSERT_TRUE(ops.export_link_images && ops.insert_link_images && ops.export_embedded_images &&
                ops.insert_local_images);
    Recorder rec;
    const RunPlan plan{
        {missing}, excel_handler::ImageExportParams{.output_dir = xlsx::path_to_utf8(tmp / "out")}, {}};
    const BatchTotals totals = tabrova::run_batch(plan, ops, rec.sink());
    // The workbook cannot be loaded: the run logs one "[错误]" line for it.
    ASSERT_GE(rec.lines.size(), 2u);
    // The extra parentheses keep the comma inside the braces from splitting the macro argument.
    EXPECT_EQ(rec.lines.front(), (LogLine{"\n>>> 处理文件 [1/1]: 不存在.xlsx", "info"}));
    EXPECT_EQ(rec.lines.back().tag, "fail");
    // rfind with position 0 can match only at the start, so this tests the prefix. The rest of the
    // line is the loader's own error text, which is not fixed here.
    EXPECT_EQ(rec.lines.back().text.rfind("  [错误] 不存在.xlsx: ", 0), 0u) << rec.lines.back().text;
    EXPECT_EQ(totals.success, 0);
    EXPECT_EQ(totals.fail, 1);
}

TEST(CoreRunLines, HeaderAndSummaryTexts) {
    // The same separator opens the header and closes the summary, so a change of its length has to
    // show up in both.
    const std::string sep(55, '=');
    const std::vector<LogLine> header{
        {sep, "info"}, {"开始处理 - 链接图片插入表格", "info"}, {"文件数: 3", "info"}};
    EXPECT_EQ(named(tabrova::run_header_lines(tabrova::MODE_LINK_INSERT, 3)), header);
    // The titles follow no common pattern, so each of the four modes is checked. A file count of 0
    // is accepted here.
    EXPECT_EQ(tabrova::run_header_lines(tabrova::MODE_IMAGE_EXPORT, 0)[1].text, "开始处理 - Tabrova");
    EXPECT_EQ(tabrova::run_header_lines(tabrova::MODE_LINK_EXPORT, 1)[1].text, "开始处理 - 链接转图片导出");
    EXPECT_EQ(tabrova::run_header_lines(tabrova::MODE_LOCAL_INSERT, 1)[1].text, "开始处理 - 本地图片插入表格");

    // The result line is tagged "complete" even when there are failures, as with the 2 here.
    const std::vector<LogLine> summary{
        {"", "info"}, {"处理完成!  成功: 5,  失败: 2", "complete"}, {sep, "info"}};
    EXPECT_EQ(named(tabrova::run_summary_lines(BatchTotals{.success = 5, .fail = 2})), summary);
}

// Letter case is kept, a bare name comes back unchanged and an empty path gives an empty name.
TEST(CoreDisplayFileName, LastComponentOfThePath) {
    EXPECT_EQ(tabrova::display_file_name("/a/b/订单.XLSX"), "订单.XLSX");
    EXPECT_EQ(tabrova::display_file_name("report.xlsx"), "report.xlsx");
    // A trailing separator is ignored, whereas std::filesystem::path::filename() would return an
    // empty name for this path.
    EXPECT_EQ(tabrova::display_file_name("/a/dir/"), "dir");
    EXPECT_EQ(tabrova::display_file_name(""), "");
}

}  // namespace
