// Hostile links against a real server on 127.0.0.1: gigabytes of body, a body that never ends, a
// redirect loop. Each row fails alone with "下载失败" and the run goes on with the next row; no
// file is written for a failed row. The download time-out is narrowed to keep the test short.
#include <gtest/gtest.h>

#include <atomic>

#include "operations/link/link_common.h"
#include "support/reliability_support.h"
#include "support/http_server.h"
#include "support/picture_files.h"
#include "support/workbook_writer.h"

namespace {

using namespace reliability;
using excel_handler::ExcelHandler;

// A workbook "Links" with names in A and links in B from row 2.
void make_links_book(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& rows) {
    testsupport::WorkbookWriter book;
    auto& sheet = book.sheet("Links");
    sheet.text("A1", "名称").text("B1", "链接");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string r = std::to_string(i + 2);
        sheet.text("A" + r, rows[i].first).text("B" + r, rows[i].second);
    }
    book.save(path);
}

TEST(HostileLinks, HugeEndlessAndLoopingLinksFailAloneAndTheRunGoesOn) {
    testsupport::HttpServer server;
    // 4 GiB announced and streamed in 1 MiB pieces until the client goes away.
    std::atomic<std::uint64_t> huge_sent{0};
    server.on("/huge", [&huge_sent](const httplib::Request&, httplib::Response& res) {
        const std::uint64_t total = std::uint64_t(4) << 30;
        res.set_content_provider(total, "image/png",
                                 [&huge_sent, piece = std::string(1 << 20, '\x89')](std::size_t offset, std::size_t length,
                                                                            httplib::DataSink& sink) {
                                     const std::size_t n = std::min(length, piece.size());
                                     if (!sink.write(piece.data(), n)) return false;
                                     huge_sent += n;
                                     return true;
                                 });
    });
    server.endless("/endless");
    server.redirect("/loop1", "/loop2");
    server.redirect("/loop2", "/loop1");
    server.serve("/ok.png", 200, testsupport::picture_bytes(5, 4, QColor(1, 2, 3)), "image/png");

    testsupport::TempDir work;
    const fs::path book = work / "links.xlsx";
    const std::vector<std::pair<std::string, std::string>> rows{
        {"huge", server.url("/huge")}, {"endless", server.url("/endless")},
        {"loop", server.url("/loop1")}, {"ok", server.url("/ok.png")}};
    make_links_book(book, rows);
    const fs::path out = work / "out";

    excel_handler::link::DownloadTimeoutOverride short_timeout(1.0);
    const Outcome o = capture([&](const excel_handler::ProgressCallback& cb) {
        return ExcelHandler::export_link_images(
            book.string(),
            {.url_col = 1, .output_dir = out.string(), .fmt = "jpg", .naming_col = 0}, cb);
    });
    ASSERT_FALSE(o.error.has_value()) << *o.error;
    EXPECT_EQ(o.result.messages,
              (std::vector<excel_handler::LogEvent>{"[失败] Links 行2: 下载失败 - " + rows[0].second,
                                        "[失败] Links 行3: 下载失败 - " + rows[1].second,
                                        "[失败] Links 行4: 下载失败 - " + rows[2].second,
                                        "[成功] Links 行5: ok.jpg"}));
    EXPECT_EQ(o.result.success, 1);
    EXPECT_EQ(o.result.fail, 3);
    EXPECT_EQ(tree(work.path()), (std::vector<std::string>{"links.xlsx", "out/", "out/ok.jpg"}));
    // The client gave up long before the 4 GiB: at most the body limit went over the wire.
    EXPECT_LT(huge_sent.load(), std::uint64_t(1) << 30);
}

}  // namespace
