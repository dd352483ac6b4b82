// The link modes in a process where libcurl cannot be loaded (Linux, where it is loaded on first
// use): the loader is pointed at a file that does not exist before anything calls libcurl. Every
// link row fails with the reason, nothing is sent, nothing crashes, and an insertion still saves.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "operations/link/link_test_support.h"
#include "operations/excel_handler.h"
#include "operations/link/curl_loader.h"
#include "operations/link/link_common.h"

namespace excel_handler {
void PrintTo(const FailedItem& f, std::ostream* os) {
    *os << "{" << f.sheet << ", " << f.row << ", " << f.item << ", " << f.reason << "}";
}
}  // namespace excel_handler

namespace {

namespace fs = std::filesystem;
using excel_handler::ExcelHandler;
using excel_handler::FailedItem;
using excel_handler::LogEvent;
using excel_handler::OperationResult;

const std::string kAbsent = "libtabrova-absent-curl.so.4";

class WithoutCurl : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(excel_handler::link::set_curl_library(kAbsent)); }
};
const auto* const kWithoutCurl = ::testing::AddGlobalTestEnvironment(new WithoutCurl);

class WithoutCurlTest : public ::testing::Test {
protected:
    // Two link rows to pictures the server has, and a row without a link.
    fs::path links_workbook() {
        const fs::path book = dir / "links.xlsx";
        linktest::make_rows_workbook(book, {{"名称", "链接"},
                                            {"a", " " + server.url("/alpha.png")},
                                            {"b", server.url("/blue.png")}});
        return book;
    }

    linktest::PictureServer server;
    testsupport::TempDir dir;
    linktest::Progress progress;
};

TEST_F(WithoutCurlTest, TheLoaderSaysSoAndASingleDownloadIsAbsent) {
    EXPECT_FALSE(excel_handler::link::curl_loaded());
    EXPECT_EQ(excel_handler::link::curl_library(), kAbsent);
    EXPECT_EQ(excel_handler::download_image(server.url("/alpha.png")), std::nullopt);
    // Too late to name another file: the first call has tried this one.
    EXPECT_FALSE(excel_handler::link::set_curl_library("libcurl.so.4"));
    EXPECT_FALSE(excel_handler::link::curl_loaded());
    EXPECT_TRUE(server.requests().empty());
}

// One download at a time and several ahead of the rows; retries asked for are not made, since no
// request could be.
class WithoutCurlExportTest : public WithoutCurlTest, public ::testing::WithParamInterface<int> {};

TEST_P(WithoutCurlExportTest, EveryLinkRowFailsNamingTheLibrary) {
    const fs::path out = dir / "out";
    const OperationResult r = ExcelHandler::export_link_images(
        links_workbook().string(),
        {.url_col = 1, .output_dir = out.string(), .naming_col = 0, .jobs = GetParam(), .retries = 2},
        progress.callback());

    const std::string a = " " + server.url("/alpha.png");
    const std::string b = server.url("/blue.png");
    EXPECT_EQ(r.success, 0);
    EXPECT_EQ(r.fail, 2);
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.messages, (std::vector<LogEvent>{
                              "[失败] S 行2: 下载失败 - " + a + "（无法加载网络库 " + kAbsent + "）",
                              "[失败] S 行3: 下载失败 - " + b + "（无法加载网络库 " + kAbsent + "）",
                          }));
    EXPECT_EQ(r.failures, (std::vector<FailedItem>{
                              {"S", 2, server.url("/alpha.png"), "下载失败 - " + a + "（无法加载网络库 " + kAbsent + "）"},
                              {"S", 3, b, "下载失败 - " + b + "（无法加载网络库 " + kAbsent + "）"},
                          }));
    EXPECT_EQ(progress.lines, linktest::info_lines({"下载: [S] 行2 - " + a + "...", "下载: [S] 行3 - " + b + "..."}));
    EXPECT_TRUE(linktest::names_in(out).empty());
    EXPECT_TRUE(server.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(DownloadWindow, WithoutCurlExportTest, ::testing::Values(1, 8),
                         [](const auto& info) { return "jobs" + std::to_string(info.param); });

TEST_F(WithoutCurlTest, InsertionFailsEveryLinkRowAndStillSaves) {
    const fs::path saved = dir / "saved.xlsx";
    const OperationResult r = ExcelHandler::insert_link_images(
        links_workbook().string(),
        {.url_col = 1, .insert_col = 2, .width = 100, .height = 80, .save_path = saved.string(), .retries = 2},
        progress.callback());

    const std::string reason = "下载失败（无法加载网络库 " + kAbsent + "）";
    EXPECT_EQ(r.success, 0);
    EXPECT_EQ(r.fail, 2);
    EXPECT_EQ(r.messages, (std::vector<LogEvent>{
                              "[失败] S 行2: " + reason,
                              "[失败] S 行3: " + reason,
                              "[完成] 文件已保存: " + saved.string(),
                          }));
    EXPECT_EQ(r.failures, (std::vector<FailedItem>{{"S", 2, server.url("/alpha.png"), reason},
                                                   {"S", 3, server.url("/blue.png"), reason}}));
    // The cells as they were, column C widened for pictures of 100 pixels (100/7 + 2 characters)
    // that did not come.
    EXPECT_EQ(linktest::dump_workbook(saved),
              "sheet S\n"
              "col C 16.285714285714285\n"
              "cell A1 名称\n"
              "cell B1 链接\n"
              "cell A2 a\n"
              "cell B2  " + server.url("/alpha.png") + "\n"
              "cell A3 b\n"
              "cell B3 " + server.url("/blue.png") + "\n");
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
