// Link modes with downloads fetched ahead: the rows are still handled in row order, with the same
// messages, names and files as with one download at a time; the window and the per-host limit hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "operations/link/link_test_support.h"
#include "operations/excel_handler.h"
#include "operations/link/link_common.h"
#include "operations/link/link_prefetch.h"

namespace {

namespace fs = std::filesystem;
using excel_handler::ExcelHandler;
using excel_handler::OperationResult;
namespace link = excel_handler::link;

class ScopedWindow {
public:
    explicit ScopedWindow(int window) : old_(link::download_window()) {
        link::set_download_window(window);
    }
    ~ScopedWindow() { link::set_download_window(old_); }

private:
    int old_;
};

class LinkParallelTest : public ::testing::Test {
protected:
    LinkParallelTest() { fs::create_directories(tmp); }
    linktest::PictureServer server;
    testsupport::TempDir dir;
    fs::path tmp = dir / "tmp";
    linktest::ScopedTmpdir scoped_tmp{tmp};
    link::DownloadTimeoutOverride timeout{2.0};
};

struct RunOutput {
    OperationResult result;
    std::vector<std::pair<std::string, std::string>> progress;
};

TEST_F(LinkParallelTest, OneAtATimeAndTheDefaultWindowGiveTheSameExport) {
    const fs::path book = dir / "links.xlsx";
    linktest::make_link_workbook("export", book, server.base());
    RunOutput runs[2];
    const int windows[2] = {1, link::DEFAULT_DOWNLOAD_WINDOW};
    for (int i = 0; i < 2; ++i) {
        ScopedWindow w(windows[i]);
        linktest::Progress p;
        runs[i].result = ExcelHandler::export_link_images(
            book.string(),
            {.url_col = 1,
             .output_dir = (dir / ("out" + std::to_string(i))).string(),
             .fmt = "png",
             .naming_col = 0},
            p.callback());
        runs[i].progress = p.lines;
    }
    EXPECT_EQ(runs[0].result.success, 8);
    EXPECT_EQ(runs[1].result.success, runs[0].result.success);
    EXPECT_EQ(runs[1].result.fail, runs[0].result.fail);
    EXPECT_EQ(runs[1].result.messages, runs[0].result.messages);
    EXPECT_EQ(runs[1].progress, runs[0].progress);
    const auto names = linktest::names_in(dir / "out0");
    ASSERT_EQ(names.size(), 8u);
    EXPECT_EQ(linktest::names_in(dir / "out1"), names);
    for (const std::string& n : names) {
        EXPECT_EQ(testsupport::read_file(dir / "out1" / n), testsupport::read_file(dir / "out0" / n))
            << n;
    }
}

TEST_F(LinkParallelTest, OneAtATimeAndTheDefaultWindowGiveTheSameInsertion) {
    const fs::path book = dir / "links.xlsx";
    linktest::make_link_workbook("insert", book, server.base());
    const fs::path save = dir / "out.xlsx";  // the same path for both runs: the messages name it
    RunOutput runs[2];
    std::string saved[2];
    const int windows[2] = {1, link::DEFAULT_DOWNLOAD_WINDOW};
    for (int i = 0; i < 2; ++i) {
        ScopedWindow w(windows[i]);
        linktest::Progress p;
        runs[i].result = ExcelHandler::insert_link_images(
            book.string(),
            {.url_col = 1, .insert_col = 0, .width = 100, .height = 80, .save_path = save.string()},
            p.callback());
        runs[i].progress = p.lines;
        saved[i] = linktest::dump_workbook(save);
    }
    EXPECT_EQ(runs[0].result.success, 3);
    EXPECT_EQ(runs[1].result.success, runs[0].result.success);
    EXPECT_EQ(runs[1].result.fail, runs[0].result.fail);
    EXPECT_EQ(runs[1].result.messages, runs[0].result.messages);
    EXPECT_EQ(runs[1].progress, runs[0].progress);
    EXPECT_EQ(saved[1], saved[0]);
}

// Fast, slow, failing, redirecting and hanging links mixed; every row named "p", so the "_k"
// suffixes show the order in which the rows were saved.
TEST_F(LinkParallelTest, MixedLinksKeepRowOrder) {
    server.delay("/slow-blue", 0.6, 200, linktest::picture_bytes("blue.png"), "image/png");
    server.delay("/slow-gif", 0.3, 200, linktest::picture_bytes("pic.gif"), "image/gif");
    server.delay("/slow-404", 0.4, 404, "gone", "text/plain");
    struct Kind {
        std::string path;
        std::string outcome;  // picture size, or the failure text
    };
    const std::vector<Kind> kinds = {
        {"/slow-blue", "24x18"},  {"/alpha.png", "40x30"},  {"/missing", "下载失败"},
        {"/go", "64x48"},         {"/slow-gif", "20x10"},   {"/error", "下载失败"},
        {"/page.html", "非图片"}, {"/pic.bmp", "16x12"},    {"/slow-404", "下载失败"},
        {"/pic.webp", "20x20"},   {"/empty", "非图片"},     {"/pic.tiff", "10x10"},
    };
    const std::string b = server.base();
    std::vector<std::pair<std::string, std::string>> rows;
    std::vector<excel_handler::LogEvent> expected;
    std::vector<std::pair<std::string, std::string>> files;  // name -> size
    int saved = 0;
    for (int round = 0; round < 3; ++round) {
        for (const Kind& k : kinds) {
            rows.emplace_back("p", b + k.path);
            const std::string at = "S 行" + std::to_string(rows.size());
            if (k.outcome == "下载失败") {
                expected.push_back("[失败] " + at + ": 下载失败 - " + b + k.path);
            } else if (k.outcome == "非图片") {
                expected.push_back("[失败] " + at + ": URL内容非有效图片");
            } else {
                const std::string name =
                    saved == 0 ? "p.png" : "p_" + std::to_string(saved) + ".png";
                ++saved;
                expected.push_back("[成功] " + at + ": " + name);
                files.emplace_back(name, k.outcome);
            }
        }
    }
    rows.emplace_back("p", b + "/hang");  // the last row times out
    expected.push_back("[失败] S 行" + std::to_string(rows.size()) + ": 下载失败 - " + b + "/hang");
    const fs::path book = dir / "mixed.xlsx";
    linktest::make_rows_workbook(book, rows);

    const OperationResult r = ExcelHandler::export_link_images(
        book.string(),
        {.url_col = 1, .output_dir = (dir / "out").string(), .fmt = "png", .naming_col = 0},
        nullptr);

    EXPECT_EQ(r.success, saved);
    EXPECT_EQ(r.fail, static_cast<int>(rows.size()) - saved);
    EXPECT_EQ(r.messages, expected);
    // Each name holds the picture of its own row.
    std::sort(files.begin(), files.end());
    std::string info;
    for (const auto& [name, size] : files) info += name + " PNG " + size + "\n";
    EXPECT_EQ(linktest::folder_picture_info(dir / "out"), info);
}

struct TimeoutCase {
    const char* name;
    int window;
    bool later_rows_already_asked;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

class LinkTimeoutOrderTest : public LinkParallelTest,
                             public ::testing::WithParamInterface<TimeoutCase> {};

// Row 2 never answers. When its time-out has passed and row 3's progress line is printed, the
// requests of the rows after it have already reached the server with a window above 1: they were
// not held up behind the slow row.
TEST_P(LinkTimeoutOrderTest, RowsAfterATimeOutWereFetchedMeanwhile) {
    const TimeoutCase& c = GetParam();
    ScopedWindow w(c.window);
    const std::string b = server.base();
    std::vector<std::pair<std::string, std::string>> rows = {{"p", b + "/alpha.png"}, {"p", b + "/hang"}};
    for (int i = 3; i <= 8; ++i) {
        const std::string path = "/f" + std::to_string(i);
        server.serve(path, 200, linktest::picture_bytes("pic.gif"), "image/gif");
        rows.emplace_back("p", b + path);
    }
    const fs::path book = dir / "hang.xlsx";
    linktest::make_rows_workbook(book, rows);

    std::set<std::string> asked_at_row3;
    const excel_handler::ProgressCallback cb = [&](const excel_handler::LogEvent& line) {
        if (line.text.rfind("下载: [S] 行3 ", 0) != 0) return;
        for (const auto& req : server.requests()) asked_at_row3.insert(req.path);
    };
    const OperationResult r = ExcelHandler::export_link_images(
        book.string(),
        {.url_col = 1, .output_dir = (dir / "out").string(), .fmt = "png", .naming_col = 0}, cb);

    EXPECT_EQ(r.success, 7);
    EXPECT_EQ(r.fail, 1);
    EXPECT_EQ(r.messages[1], "[失败] S 行2: 下载失败 - " + b + "/hang");
    std::set<std::string> expected = {"/alpha.png", "/hang"};
    if (c.later_rows_already_asked) {
        for (int i = 3; i <= 8; ++i) expected.insert("/f" + std::to_string(i));
    }
    EXPECT_EQ(asked_at_row3, expected);
}

INSTANTIATE_TEST_SUITE_P(Windows, LinkTimeoutOrderTest,
                         ::testing::Values(TimeoutCase{"one_at_a_time", 1, false},
                                           TimeoutCase{"default_window", link::DEFAULT_DOWNLOAD_WINDOW, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct WindowCase {
    const char* name;
    int window;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class LinkWindowTest : public LinkParallelTest, public ::testing::WithParamInterface<WindowCase> {};

// Never more requests than the window ahead of the row being processed, never more transfers or
// requests in flight to one host than the per-host limit, and connections reused across rows.
TEST_P(LinkWindowTest, WindowAndPerHostLimitHold) {
    const WindowCase& c = GetParam();
    ScopedWindow w(c.window);
    std::mutex m;
    int now = 0;
    int most = 0;
    std::set<int> ports;
    const std::string gif = linktest::picture_bytes("pic.gif");
    server.on("/w", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lock(m);
            most = std::max(most, ++now);
            ports.insert(req.remote_port);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        {
            std::lock_guard<std::mutex> lock(m);
            --now;
        }
        res.status = 200;
        res.set_content(gif, "image/gif");
    });
    const int n = 40;
    std::vector<std::pair<std::string, std::string>> rows;
    for (int i = 0; i < n; ++i) rows.emplace_back("p", server.url("/w?i=" + std::to_string(i)));
    const fs::path book = dir / "many.xlsx";
    linktest::make_rows_workbook(book, rows);

    std::size_t line = 0;
    std::vector<std::string> too_far;
    const excel_handler::ProgressCallback cb = [&](const excel_handler::LogEvent& event) {
        const std::string& msg = event.text;
        // Before row `line` is taken, `line` rows have been taken.
        const std::size_t asked = server.requests().size();
        if (asked > line + static_cast<std::size_t>(c.window)) too_far.push_back(msg);
        ++line;
    };
    const OperationResult r = ExcelHandler::export_link_images(
        book.string(),
        {.url_col = 1, .output_dir = (dir / "out").string(), .fmt = "png", .naming_col = 0}, cb);

    EXPECT_EQ(r.success, n);
    EXPECT_TRUE(too_far.empty()) << too_far.front();
    const int limit = std::min(c.window, link::MAX_CONNECTIONS_PER_HOST);
    EXPECT_LE(most, limit);
    // And the window is used: requests overlap (one request at a time would give 1).
    ASSERT_GE(limit, 2);
    EXPECT_GE(most, 2);
    // Connections are reused (the test server closes one after five requests, so 40 requests
    // need at least eight; one connection per request would give 40 ports).
    EXPECT_LE(ports.size(), static_cast<std::size_t>(n / 2));
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(n));
}

INSTANTIATE_TEST_SUITE_P(Windows, LinkWindowTest,
                         ::testing::Values(WindowCase{"three", 3}, WindowCase{"largest", link::MAX_DOWNLOAD_WINDOW}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
