// Retries of the link modes against a real server on 127.0.0.1 that fails a link the first k
// times and then serves it: which failures are tried again, how often, what the row's message
// says, and that row order and the parallel window are kept.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "operations/link/link_test_support.h"
#include "operations/excel_handler.h"
#include "operations/link/link_common.h"
#include "operations/link/link_prefetch.h"
#include "operations/common/run_control.h"
#include "support/reserved_ports.h"

namespace {

namespace fs = std::filesystem;
using excel_handler::ExcelHandler;
using excel_handler::OperationResult;
using excel_handler::RunControl;
using excel_handler::RunControlScope;
namespace link = excel_handler::link;

class ScopedWindow {
public:
    explicit ScopedWindow(int window) : old_(link::download_window()) { link::set_download_window(window); }
    ~ScopedWindow() { link::set_download_window(old_); }

private:
    int old_;
};

class LinkRetryTest : public ::testing::Test {
protected:

    // `path` answers `status` (with `retry_after` when not empty) to its first `k` requests, then
    // the picture blue.png.
    void flaky(const std::string& path, int k, int status, std::string retry_after = {}) {
        auto count = std::make_shared<std::atomic<int>>(0);
        server.on(path, [count, k, status, retry_after](const httplib::Request&, httplib::Response& res) {
            if (count->fetch_add(1) < k) {
                res.status = status;
                if (!retry_after.empty()) res.set_header("Retry-After", retry_after);
                res.set_content("try later", "text/plain");
                return;
            }
            res.status = 200;
            res.set_content(linktest::picture_bytes("blue.png"), "image/png");
        });
    }

    OperationResult export_rows(const std::vector<std::pair<std::string, std::string>>& rows, int retries) {
        const fs::path book = dir / ("book" + std::to_string(++books) + ".xlsx");
        linktest::make_rows_workbook(book, rows);
        RunControl control;
        control.retry.base_pause = std::chrono::milliseconds(5);
        RunControlScope scope(control);
        return ExcelHandler::export_link_images(book.string(),
                                                {.url_col = 1,
                                                 .output_dir = (dir / "out").string(),
                                                 .fmt = "png",
                                                 .naming_col = 0,
                                                 .retries = retries},
                                                nullptr);
    }

    linktest::PictureServer server;
    testsupport::TempDir dir;
    // Long enough that no answer times out by accident (the test server serves eight connections
    // at a time, and a kept-alive one holds its thread for a second): a time-out is retried, so
    // one would change the counts.
    link::DownloadTimeoutOverride timeout{10.0};
    int books = 0;
};

struct RetryCase {
    const char* name;
    int status;     // what the first k answers are
    int k;          // how many times the link fails first
    int retries;    // N
    int requests;   // requests the server then sees
    const char* message_tail;  // after "[成功] S 行1: "; empty: the row failed
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class RetryStatusTest : public LinkRetryTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryStatusTest, TransientStatusesAreRetriedOthersAreNot) {
    const RetryCase& c = GetParam();
    for (int window : {1, 16}) {
        SCOPED_TRACE(window);
        ScopedWindow scoped(window);
        const int before = static_cast<int>(server.request_count("/flaky"));
        flaky("/flaky", c.k, c.status);  // a fresh count for each window
        const OperationResult r = export_rows({{"p", server.url("/flaky")}}, c.retries);
        // An empty tail: the row failed, and its message is exactly the one without retries.
        const std::string tail = *c.message_tail ? c.message_tail : "下载失败 - " + server.url("/flaky");
        EXPECT_EQ(r.messages, std::vector<excel_handler::LogEvent>{std::string(*c.message_tail ? "[成功]" : "[失败]") +
                                                       " S 行1: " + tail});
        EXPECT_EQ(static_cast<int>(server.request_count("/flaky")) - before, c.requests);
        fs::remove_all(dir / "out");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, RetryStatusTest,
    ::testing::Values(
        RetryCase{"503_twice_3_retries", 503, 2, 3, 3, "p.png（重试 2 次）"},
        RetryCase{"500_once", 500, 1, 2, 2, "p.png（重试 1 次）"},
        RetryCase{"502_once", 502, 1, 1, 2, "p.png（重试 1 次）"},
        RetryCase{"504_once", 504, 1, 1, 2, "p.png（重试 1 次）"},
        RetryCase{"408_once", 408, 1, 1, 2, "p.png（重试 1 次）"},
        RetryCase{"429_once", 429, 1, 1, 2, "p.png（重试 1 次）"},
        RetryCase{"no_retries_keeps_the_plain_message", 503, 1, 0, 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Cases whose message holds the link: built in the test body.
TEST_F(LinkRetryTest, FailuresThatStayAreRetriedNTimesOrNotAtAll) {
    flaky("/always503", 1000, 503);
    server.serve("/html", 200, "<html>not a picture</html>", "text/html");
    const std::string always = server.url("/always503");
    const std::string missing = server.url("/missing");
    const std::string html = server.url("/html");
    const OperationResult r = export_rows({{"a", always}, {"b", missing}, {"c", html}}, 2);
    EXPECT_EQ(r.messages, (std::vector<excel_handler::LogEvent>{
                              "[失败] S 行1: 下载失败 - " + always + "（重试 2 次）",
                              "[失败] S 行2: 下载失败 - " + missing,
                              "[失败] S 行3: URL内容非有效图片"}));
    EXPECT_EQ(server.request_count("/always503"), 3u);
    EXPECT_EQ(server.request_count("/missing"), 1u);  // 404 is never retried
    EXPECT_EQ(server.request_count("/html"), 1u);     // a body that is no picture is never retried
    EXPECT_EQ(r.failures, (std::vector<excel_handler::FailedItem>{
                              {"S", 1, always, "下载失败 - " + always + "（重试 2 次）"},
                              {"S", 2, missing, "下载失败 - " + missing},
                              {"S", 3, html, "URL内容非有效图片"}}));
}

TEST_F(LinkRetryTest, ARefusedCertificateIsNeverRetried) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    testsupport::HttpServer tls(testsupport::HttpServer::Kind::Https);
    tls.serve("/a.png", 200, linktest::picture_bytes("blue.png"), "image/png");
    const std::string link_text = tls.url("/a.png");
#else
    // A build without OpenSSL (Windows) gets its HTTPS server, with a certificate of its own, from
    // scripts/windows/test.sh.
    const char* given = std::getenv("TABROVA_UNTRUSTED_HTTPS_URL");
    ASSERT_TRUE(given) << "TABROVA_UNTRUSTED_HTTPS_URL names no HTTPS server (scripts/windows/test.sh starts one)";
    const std::string link_text = given;
#endif
    const OperationResult r = export_rows({{"a", link_text}}, 3);
    EXPECT_EQ(r.messages, std::vector<excel_handler::LogEvent>{"[失败] S 行1: 下载失败 - " + link_text});
}

#ifdef _WIN32
// The certificate check of the Windows build in a run, against the servers of
// scripts/windows/test.sh: the rows of a server whose certificate a trusted root vouches for get
// their pictures, one download at a time and in parallel; the row of a server whose certificate
// names another host fails at once and is never retried.
TEST_F(LinkRetryTest, ATrustedCertificatePassesAndOneForAnotherNameIsNeverRetried) {
    const char* trusted = std::getenv("TABROVA_TRUSTED_HTTPS_URL");
    const char* misnamed = std::getenv("TABROVA_MISNAMED_HTTPS_URL");
    ASSERT_TRUE(trusted && misnamed) << "no HTTPS servers of a test authority (scripts/windows/test.sh starts them)";
    for (int window : {1, 16}) {
        SCOPED_TRACE(window);
        ScopedWindow scoped(window);
        const OperationResult r = export_rows({{"a", trusted}, {"b", misnamed}, {"c", trusted}, {"d", trusted}}, 3);
        EXPECT_EQ(r.messages, (std::vector<excel_handler::LogEvent>{
                                  "[成功] S 行1: a.png", "[失败] S 行2: 下载失败 - " + std::string(misnamed),
                                  "[成功] S 行3: c.png", "[成功] S 行4: d.png"}));
        fs::remove_all(dir / "out");
    }
}
#endif

TEST_F(LinkRetryTest, ARefusedConnectionAndATimeOutAreRetried) {
    // Ports held by the test for its whole length: one bound but not listening (the connection is
    // refused), one listening but never accepting (the request is taken and never answered, so
    // every attempt ends in the time-out, however slow the machine).
    const testsupport::RefusingPort closed;
    const testsupport::SilentPort silent;
    const std::string refused = closed.url("/a.png");
    const std::string hang = silent.url("/hang.png");
    link::DownloadTimeoutOverride short_timeout{1.0};
    for (int window : {1, 16}) {
        SCOPED_TRACE(window);
        ScopedWindow scoped(window);
        const OperationResult r = export_rows({{"a", refused}, {"b", hang}}, 1);
        EXPECT_EQ(r.messages, (std::vector<excel_handler::LogEvent>{
                                  "[失败] S 行1: 下载失败 - " + refused + "（重试 1 次）",
                                  "[失败] S 行2: 下载失败 - " + hang + "（重试 1 次）"}));
    }
}

TEST_F(LinkRetryTest, RetryAfterOfTheServerIsWaitedFor) {
    flaky("/later", 1, 503, "1");
    const auto start = std::chrono::steady_clock::now();
    const OperationResult r = export_rows({{"p", server.url("/later")}}, 1);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.messages, std::vector<excel_handler::LogEvent>{"[成功] S 行1: p.png（重试 1 次）"});
    // The base pause of this test is 5 ms: only the server's Retry-After explains a second.
    EXPECT_GE(waited, std::chrono::milliseconds(950));
}

TEST(RetryPolicyTest, PausesGrowAndRetryAfterIsCappedAtAMinute) {
    using std::chrono::milliseconds;
    excel_handler::RetryPolicy p;
    p.base_pause = milliseconds(1000);
    EXPECT_EQ(p.pause(1, -1), milliseconds(1000));
    EXPECT_EQ(p.pause(2, -1), milliseconds(2000));
    EXPECT_EQ(p.pause(3, -1), milliseconds(4000));
    EXPECT_EQ(p.pause(10, -1), milliseconds(60000));
    EXPECT_EQ(p.pause(1, 5), milliseconds(5000));
    EXPECT_EQ(p.pause(3, 2), milliseconds(4000));
    EXPECT_EQ(p.pause(1, 3600), milliseconds(60000));
}

// Many flaky links among good and bad ones: with the window, every row keeps its place and its
// message is the one of one download at a time.
TEST_F(LinkRetryTest, RetriesKeepRowOrderWithTheParallelWindow) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (int i = 0; i < 24; ++i) {
        const std::string path = "/f" + std::to_string(i);
        rows.emplace_back("p", server.url(i % 5 == 4 ? "/missing" : path));
    }
    std::map<int, std::vector<excel_handler::LogEvent>> by_window;
    for (int window : {1, 16}) {
        ScopedWindow scoped(window);
        for (int i = 0; i < 24; ++i) flaky("/f" + std::to_string(i), i % 3, i % 2 ? 503 : 502);
        by_window[window] = export_rows(rows, 2).messages;
        fs::remove_all(dir / "out");
    }
    EXPECT_EQ(by_window[16], by_window[1]);
    ASSERT_EQ(by_window[1].size(), 24u);
    EXPECT_EQ(by_window[1][0], "[成功] S 行1: p.png");
    EXPECT_EQ(by_window[1][1], "[成功] S 行2: p_1.png（重试 1 次）");
    EXPECT_EQ(by_window[1][2], "[成功] S 行3: p_2.png（重试 2 次）");
    EXPECT_EQ(by_window[1][4], "[失败] S 行5: 下载失败 - " + server.url("/missing"));
}

TEST_F(LinkRetryTest, InsertionSaysSoAtTheEndOfTheRowsMessage) {
    flaky("/once", 1, 503);
    const fs::path book = dir / "insert.xlsx";
    linktest::make_rows_workbook(book, {{"a", server.url("/once")}, {"b", server.url("/missing")}});
    RunControl control;
    control.retry.base_pause = std::chrono::milliseconds(5);
    RunControlScope scope(control);
    const fs::path out = dir / "out.xlsx";
    const OperationResult r = ExcelHandler::insert_link_images(book.string(),
                                                               {.url_col = 1,
                                                                .insert_col = 2,
                                                                .width = 100,
                                                                .height = 80,
                                                                .save_path = out.string(),
                                                                .retries = 2},
                                                               nullptr);
    EXPECT_EQ(r.messages, (std::vector<excel_handler::LogEvent>{"[成功] S 行1: 原图已插入到 C1，显示尺寸 100x80（重试 1 次）",
                                                    "[失败] S 行2: 下载失败",
                                                    "[完成] 文件已保存: " + out.string()}));
    EXPECT_EQ(r.failures, (std::vector<excel_handler::FailedItem>{{"S", 2, server.url("/missing"), "下载失败"}}));
}

}  // namespace
