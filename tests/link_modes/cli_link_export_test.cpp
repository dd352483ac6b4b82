// Link picture export run through tabrova-cli against a local HTTP server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "link_modes/link_test_support.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

// The program runs as a child process on a workbook with links to the local server, and is then
// judged from outside: exit code, both output streams and the files left in the folder.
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
    // Parentheses matter here: they give 55 equals signs, while braces would make a string of two
    // characters.
    const std::string sep(55, '=');
    // The log is compared whole, so an added, missing or reordered line fails the test, not just a
    // wrong one.
    EXPECT_EQ(r.out,
              sep + "\n"
              "开始处理 - 链接转图片导出\n"
              "文件数: 1\n"
              "\n"
              ">>> 处理文件 [1/1]: 商品.xlsx\n"
              "  下载: [Sheet1] 行2 - " + b + "/alpha.png...\n"
              "  [成功] Sheet1 行2: 名.jpg\n"
              "\n"
              "处理完成!  成功: 1,  失败: 0\n" +
                  sep + "\n");
    EXPECT_EQ(linktest::names_in(out), std::vector<std::string>{"名.jpg"});
    // The name alone would not show a conversion: the link ends in .png, so the bytes are checked
    // to be JPEG too.
    EXPECT_TRUE(linktest::is_jpeg(testsupport::read_file(out / xlsx::path_from_utf8("名.jpg"))));
    EXPECT_EQ(linktest::picture_info(out / xlsx::path_from_utf8("名.jpg")), "JPEG 40x30 RGB");
}

}  // namespace
