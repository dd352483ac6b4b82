// The progress of runs of the real operations, one run of two workbooks per mode: every item of a
// workbook is reported as it is done (links, pictures, matched rows, failed ones included), the
// item count of each workbook is the number of its items, and the bar computed from the reports
// only rises and ends full.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/batch_runner.h"
#include "support/http_server.h"
#include "support/sheet_workbook.h"
#include "support/test_support.h"
#include "xlsx/xlsx.h"

namespace {

namespace fs = std::filesystem;
using tabrova::RunPlan;
using tabrova::RunProgress;

std::string png_bytes(int width, int height, QRgb colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// What a report says of the bar, without its times.
struct Step {
    std::size_t workbook, done, total;
    bool finished;
    friend bool operator==(const Step&, const Step&) = default;
};
std::ostream& operator<<(std::ostream& os, const Step& s) {
    return os << "{" << s.workbook << " " << s.done << "/" << s.total << (s.finished ? " finished" : "") << "}";
}

// The reports a run of workbooks with these item counts gives when every item is reported: the
// start of each workbook, then 0 of n (unless n is 0) and each item done, then the end.
std::vector<Step> every_item(const std::vector<std::size_t>& items) {
    std::vector<Step> steps;
    for (std::size_t w = 0; w < items.size(); ++w) {
        steps.push_back({w + 1, 0, 0, false});
        for (std::size_t d = 0; d <= items[w]; ++d) {
            if (items[w] > 0) steps.push_back({w + 1, d, items[w], false});
        }
    }
    steps.push_back({items.size(), items.back(), items.back(), true});
    return steps;
}

class RealProgress : public ::testing::Test {
protected:
    // Runs the plan with the real operations; the reports, and the bar never going back.
    std::vector<Step> run(const RunPlan& plan) {
        std::vector<RunProgress> reports;
        tabrova::RunOptions options;
        options.progress = [&](const RunProgress& p) { reports.push_back(p); };
        totals = tabrova::run_batch(plan, tabrova::default_operations(),
                                    [](const excel_handler::LogEvent&) {}, options);
        std::vector<Step> steps;
        int bar = 0;
        for (const RunProgress& p : reports) {
            steps.push_back({p.workbook, p.items_done, p.items_total, p.finished});
            const int now = tabrova::progress_permille(p);
            EXPECT_GE(now, bar) << "the bar went back at " << steps.back();
            bar = now;
        }
        EXPECT_EQ(bar, 1000);
        // The last workbook's last item fills the bar before the closing report.
        if (reports.size() >= 2) {
            EXPECT_EQ(tabrova::progress_permille(reports[reports.size() - 2]), 1000);
        }
        return steps;
    }

    void link_server() {
        server.serve("/a.png", 200, png_bytes(4, 3, qRgb(200, 0, 0)), "image/png");
        server.serve("/b.png", 200, png_bytes(5, 3, qRgb(0, 200, 0)), "image/png");
        server.serve("/missing", 404, "not found", "text/plain");
    }
    // Two workbooks of links: three links (one of them fails) and a row without one, then two.
    std::vector<std::string> link_workbooks() {
        link_server();
        const fs::path one = dir / "one.xlsx", two = dir / "two.xlsx";
        testsupport::write_rows_workbook(one, {{"a", server.url("/a.png")},
                                               {"x", "no link here"},
                                               {"m", server.url("/missing")},
                                               {"b", server.url("/b.png")}});
        testsupport::write_rows_workbook(two, {{"c", server.url("/b.png")}, {"d", server.url("/a.png")}});
        return {one.string(), two.string()};
    }

    testsupport::TempDir dir;
    testsupport::HttpServer server;
    tabrova::BatchTotals totals;
};

TEST_F(RealProgress, LinkExport) {
    RunPlan plan;
    plan.files = link_workbooks();
    plan.params = excel_handler::LinkExportParams{.url_col = 1, .output_dir = (dir / "out").string(), .fmt = "png"};
    EXPECT_EQ(run(plan), every_item({3, 2}));
    EXPECT_EQ(totals.success, 4);
    EXPECT_EQ(totals.fail, 1);
}

TEST_F(RealProgress, LinkInsertion) {
    RunPlan plan;
    plan.files = link_workbooks();
    plan.params = excel_handler::LinkInsertParams{
        .url_col = 1, .insert_col = 2, .width = 40, .height = 30, .save_path = (dir / "saved.xlsx").string()};
    plan.save_paths = {(dir / "one_out.xlsx").string(), (dir / "two_out.xlsx").string()};
    EXPECT_EQ(run(plan), every_item({3, 2}));
    EXPECT_EQ(totals.success, 4);
    EXPECT_EQ(totals.fail, 1);
    EXPECT_TRUE(fs::exists(dir / "two_out.xlsx"));
}

TEST_F(RealProgress, EmbeddedExport) {
    // Workbooks with 3 and 2 pictures in column B, added with the workbook layer.
    std::vector<std::string> files;
    for (int count : {3, 2}) {
        const fs::path plain = dir / ("plain" + std::to_string(count) + ".xlsx");
        testsupport::write_sheet_workbook(plain, {{"S", {{"name"}}}});
        auto wb = xlsx::Workbook::load(plain.string());
        xlsx::Worksheet* ws = wb->worksheets().front();
        for (int i = 0; i < count; ++i) {
            xlsx::NewPicture p = xlsx::NewPicture::from_png_bytes(
                std::make_shared<const std::string>(png_bytes(3 + i, 2, qRgb(10 * i, 0, 0))));
            p.from.col = 1;
            p.from.row = i + 1;
            ws->add_picture(std::move(p));
        }
        const fs::path book = dir / ("pictures" + std::to_string(count) + ".xlsx");
        wb->save(book.string());
        files.push_back(book.string());
    }
    RunPlan plan;
    plan.files = files;
    plan.params = excel_handler::ImageExportParams{.image_col = 1, .output_dir = (dir / "out").string(), .fmt = "png"};
    EXPECT_EQ(run(plan), every_item({3, 2}));
    EXPECT_EQ(totals.success, 5);
}

TEST_F(RealProgress, LocalInsertion) {
    // Pictures 1 to 4; the first workbook matches four rows (its 9 has no picture), the second two.
    const fs::path pics = dir / "pics";
    for (int i = 1; i <= 4; ++i) testsupport::write_file(pics / (std::to_string(i) + ".png"), png_bytes(4, 4, qRgb(0, 0, 50 * i)));
    const fs::path one = dir / "seq1.xlsx", two = dir / "seq2.xlsx";
    testsupport::write_sheet_workbook(one, {{"S", {{1}, {2}, {9}, {3}, {4}}}});
    testsupport::write_sheet_workbook(two, {{"S", {{"序号"}, {3}, {2}}}});
    RunPlan plan;
    plan.files = {one.string(), two.string()};
    plan.params = excel_handler::LocalInsertParams{.image_dir = pics.string(), .insert_col = 1, .seq_col = 0,
                                                   .width = 40, .height = 30,
                                                   .save_path = (dir / "saved.xlsx").string()};
    plan.save_paths = {(dir / "one_out.xlsx").string(), (dir / "two_out.xlsx").string()};
    EXPECT_EQ(run(plan), every_item({4, 2}));
    EXPECT_EQ(totals.success, 6);
    EXPECT_EQ(totals.fail, 0);
}

}  // namespace
