// Link picture export run through tabrova-cli against a local HTTP server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "operations/link/link_test_support.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

// What tabrova-cli prints for a link export of one workbook, `book`: the run's header, the
// workbook's lines (each indented by two spaces) and the summary.
std::string export_log(const std::string& book, const std::vector<std::string>& lines, int ok, int failed) {
    const std::string sep(55, '=');
    std::string out = sep + "\n开始处理 - 链接转图片导出\n文件数: 1\n\n>>> 处理文件 [1/1]: " + book + "\n";
    for (const std::string& line : lines) out += "  " + line + "\n";
    return out + "\n处理完成!  成功: " + std::to_string(ok) + ",  失败: " + std::to_string(failed) + "\n" + sep + "\n";
}

TEST(LinkExportFromCli, ExportsAndPrintsTheLogLines) {
    linktest::PictureServer server;
    testsupport::TempDir dir;
    const std::string b = server.base();
    const fs::path book = dir / xlsx::path_from_utf8("商品.xlsx");
    linktest::make_link_workbook("single", book, b);
    const fs::path out = dir / xlsx::path_from_utf8("导出");

    const auto r = testsupport::run_program(
        testsupport::program_path("tabrova-cli", linktest::bin_dir()),
        {"link-export", "--url-col", "B", "--naming-col", "A", "--format", "jpg", "--output-dir", xlsx::path_to_utf8(out),
         xlsx::path_to_utf8(book)},
        {"NO_COLOR=1"});

    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, export_log("商品.xlsx", {"下载: [Sheet1] 行2 - " + b + "/alpha.png...", "[成功] Sheet1 行2: 名.jpg"},
                                1, 0));
    EXPECT_EQ(linktest::names_in(out), std::vector<std::string>{"名.jpg"});
    EXPECT_TRUE(linktest::is_jpeg(testsupport::read_file(out / xlsx::path_from_utf8("名.jpg"))));
    EXPECT_EQ(linktest::picture_info(out / xlsx::path_from_utf8("名.jpg")), "JPEG 40x30 RGB");
}

// --links all and the 高级 options on the command line; the cookie, the headers' values and the
// proxy's password appear nowhere: not in the log, not on standard error, not in the failures file.
TEST(LinkExportFromCli, TakesEveryLinkAndKeepsTheSecretsToTheRequests) {
    linktest::PictureServer server;
    testsupport::TempDir dir;
    const std::string b = server.base();
    testsupport::WorkbookWriter writer;
    writer.sheet("S")
        .text("A2", "图").text("B2", "查看").hyperlink("B2", b + "/alpha.png")
        .text("A3", "缺").text("B3", b + "/missing\n" + b + "/blue.png");
    const fs::path book = dir / "links.xlsx";
    writer.save(book);
    const fs::path out = dir / "out";
    const fs::path failures = dir / "failures.csv";

    const auto r = testsupport::run_program(
        testsupport::program_path("tabrova-cli", linktest::bin_dir()),
        {"link-export", "--links", "all", "--naming-col", "A", "--output-dir", xlsx::path_to_utf8(out),
         "--cookie", "sid=COOKIE-SECRET", "--header", "X-Key: HEADER-SECRET", "--header", "X-Two: SECOND-SECRET",
         "--referer", "auto", "--user-agent", "Tester/1", "--proxy", "none", "--failures",
         xlsx::path_to_utf8(failures), xlsx::path_to_utf8(book)},
        {"NO_COLOR=1"});

    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, export_log("links.xlsx",
                                {"下载: [S] 行2 - " + b + "/alpha.png...", "下载: [S] 行3 - " + b + "/missing...",
                                 "下载: [S] 行3 - " + b + "/blue.png...", "[成功] S 行2: 图.png",
                                 "[失败] S 行3: 下载失败 - " + b + "/missing", "[成功] S 行3: 缺.png"},
                                2, 1));
    const std::string csv = testsupport::read_file(failures);
    for (const std::string secret : {"COOKIE-SECRET", "HEADER-SECRET", "SECOND-SECRET"}) {
        EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
        EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
        EXPECT_EQ(csv.find(secret), std::string::npos) << secret;
    }
    // Both headers of the repeated option reached the server.
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].header("X-Key"), "HEADER-SECRET");
    EXPECT_EQ(requests[0].header("X-Two"), "SECOND-SECRET");
    EXPECT_EQ(requests[0].header("Cookie"), "sid=COOKIE-SECRET");
    EXPECT_EQ(requests[0].header("User-Agent"), "Tester/1");
}

}  // namespace
