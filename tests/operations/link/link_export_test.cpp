// Link picture export end to end: a real HTTP server on 127.0.0.1, workbooks made by the test
// workbook writer, the written files checked by their bytes and headers (and kept for Pillow).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "operations/link/link_test_support.h"
#include "operations/excel_handler.h"
#include "operations/link/link_common.h"

namespace {

namespace fs = std::filesystem;
using excel_handler::ExcelHandler;
using excel_handler::OperationError;
using excel_handler::OperationResult;
using linktest::info_lines;
using linktest::repeat;

// GoogleTest builds a new fixture object for each test, so the server's request log, the folder
// and the progress lines start out empty; the request counts and folder listings below depend on
// that.
class LinkExportTest : public ::testing::Test {
protected:
    linktest::PictureServer server;
    testsupport::TempDir dir;
    // The server's /hang never answers; two seconds stand in for the 30 of a real run.
    excel_handler::link::DownloadTimeoutOverride timeout{2.0};
    linktest::Progress progress;
};

TEST_F(LinkExportTest, ExportsEveryLinkRowWithItsOwnMessage) {
    const std::string b = server.base();
    const fs::path book = dir / "links.xlsx";
    linktest::make_link_workbook("export", book, b);
    // Taken before the call so that the last check can prove the export left the workbook as it
    // was.
    const std::string book_bytes = testsupport::read_file(book);
    const fs::path out = dir / "out";
    fs::create_directories(out);
    // Takes the fallback name of row 9, so that row must become row_9_1.png: name clashes are
    // looked for among files already on disk, not only among those of this run.
    testsupport::write_file(out / "row_9.png", "keep");  // from an earlier run: never replaced

    // Columns count from 0: url_col 1 is column B and naming_col 0 is column A.
    const OperationResult r = ExcelHandler::export_link_images(
        book.string(), {.url_col = 1, .output_dir = out.string(), .fmt = "png", .naming_col = 0},
        progress.callback());

    // 100 characters, 3-byte characters at the end: cut by characters, not bytes.
    const std::string head = b + "/missing?q=";
    // The port's length varies, so the filler is computed. The head is ASCII, so its bytes equal
    // its characters: with a head of 33, 27 copies of the 3-byte character make 60 characters but
    // 114 bytes, and a cut by bytes would give another string.
    const std::string long60 = head + repeat("图", 60 - head.size());
    // The failure message keeps 80 characters of the link where the progress line keeps 60, so the
    // same cell needs two expected texts.
    const std::string long80 = head + repeat("图", 80 - head.size());

    // 8 + 5 = 13, one for each row listed below. Rows 8 and 13 of the first sheet are neither a
    // success nor a failure: they are passed over without a message or a progress line.
    EXPECT_EQ(r.success, 8);
    EXPECT_EQ(r.fail, 5);
    // Messages come in row order, sheet after sheet. The suffix count runs across sheets: rows 3
    // and 11 take dup.png and dup_1.png, and row 1 of the second sheet goes on with dup_2.png.
    // Failed rows use up no name.
    EXPECT_EQ(r.messages, (std::vector<excel_handler::LogEvent>{
                              "[成功] 商品 行2: A_B_C_.png",
                              "[成功] 商品 行3: dup.png",
                              "[失败] 商品 行4: 下载失败 - " + long80,
                              "[失败] 商品 行5: 下载失败 - " + b + "/error",
                              "[失败] 商品 行6: URL内容非有效图片",
                              "[失败] 商品 行7: URL内容非有效图片",
                              "[成功] 商品 行9: row_9_1.png",
                              "[成功] 商品 行10: row_10.png",
                              "[成功] 商品 行11: dup_1.png",
                              "[失败] 商品 行12: 下载失败 - " + b + "/hang",
                              "[成功] 商品 行14: 大写.png",
                              "[成功] 第二页 行1: dup_2.png",
                              "[成功] 第二页 行2: 7.png",
                          }));
    // The progress line shows the cell text as it stands: row 2 keeps its spaces although the
    // request goes out trimmed, and row 14 keeps its capital HTTP, which is still taken as a link.
    EXPECT_EQ(progress.lines, info_lines({
                                  "下载: [商品] 行2 -   " + b + "/alpha.png  ...",
                                  "下载: [商品] 行3 - " + b + "/go...",
                                  "下载: [商品] 行4 - " + long60 + "...",
                                  "下载: [商品] 行5 - " + b + "/error...",
                                  "下载: [商品] 行6 - " + b + "/empty...",
                                  "下载: [商品] 行7 - " + b + "/page.html...",
                                  "下载: [商品] 行9 - " + b + "/pic.gif...",
                                  "下载: [商品] 行10 - " + b + "/pic.bmp...",
                                  "下载: [商品] 行11 - " + b + "/pic.webp...",
                                  "下载: [商品] 行12 - " + b + "/hang...",
                                  "下载: [商品] 行14 - HTTP" + b.substr(4) + "/pic.tiff...",
                                  "下载: [第二页] 行1 - " + b + "/alpha.png...",
                                  "下载: [第二页] 行2 - " + b + "/photo.jpg...",
                              }));

    // Every picture written as PNG, whatever it was, at its own size; the old file untouched.
    EXPECT_EQ(linktest::folder_picture_info(out),
              "7.png PNG 64x48\n"
              "A_B_C_.png PNG 40x30\n"
              "dup.png PNG 64x48\n"
              "dup_1.png PNG 20x20\n"
              "dup_2.png PNG 40x30\n"
              "row_10.png PNG 16x12\n"
              "row_9.png ?\n"
              "row_9_1.png PNG 20x10\n"
              "大写.png PNG 10x10\n");
    for (const std::string& name : linktest::names_in(out)) {
        // This file holds the word "keep" and not a picture, so the PNG check would fail on it.
        if (name == "row_9.png") continue;
        // The names are UTF-8 and are converted explicitly, because a path built from a plain
        // std::string is read in the local code page on Windows.
        EXPECT_TRUE(linktest::is_png(testsupport::read_file(out / xlsx::path_from_utf8(name)))) << name;
    }
    EXPECT_EQ(testsupport::read_file(out / "row_9.png"), "keep");
    // The alpha channel must survive the rewriting to PNG, not just the size.
    EXPECT_EQ(linktest::picture_info(out / "A_B_C_.png"), "PNG 40x30 RGBA");
    // The links were fetched trimmed, the redirects followed, the formula row not fetched.
    EXPECT_EQ(server.request_count("/alpha.png"), 2u);
    // One request comes from the redirect of /go in row 3, the other from row 2 of the second
    // sheet, which links to the photo directly.
    EXPECT_EQ(server.request_count("/photo.jpg"), 2u);
    // The workbook is only read.
    EXPECT_EQ(testsupport::read_file(book), book_bytes);
}

// 原格式: each answer written as the bytes that came, under the extension of their format, found
// from the bytes (whatever the link or the server's type says); Office's vector pictures too. The
// names, their numbers and the failures are those of the other formats.
TEST_F(LinkExportTest, OriginalFormatWritesTheAnswersAsTheyCame) {
    const std::string b = server.base();
    const std::string photo = linktest::picture_bytes("photo.jpg");
    const std::string svg = testsupport::read_file(testsupport::fixtures_dir() / "pictures" / "drawing.svg");
    // The length 4 is needed because the literal contains zero bytes; without it the string would
    // end after its first byte. 4 + 36 bytes put the " EMF" mark at offset 40, where an EMF header
    // carries it.
    const std::string emf = std::string("\x01\0\0\0", 4) + std::string(36, '\0') + " EMF" + std::string(60, '\x11');
    server.serve("/drawing.svg", 200, svg, "image/svg+xml");
    server.serve("/picture", 200, emf, "application/octet-stream");
    server.serve("/photo.png", 200, photo, "image/png");  // a JPEG under a PNG name
    // Half a JPEG still starts like one, so it passes as a picture by its first bytes and fails
    // only when it is decoded.
    server.serve("/cut.jpg", 200, photo.substr(0, photo.size() / 2), "image/jpeg");
    const fs::path book = dir / "original.xlsx";
    // The first row here is row 1 of sheet S. Rows with an empty name fall back to row_N, and the
    // three rows with the same name exercise the numbering per extension.
    linktest::make_rows_workbook(book, {{"甲", b + "/alpha.png"},
                                        {"甲", b + "/photo.png"},
                                        {"", b + "/pic.gif"},
                                        {"", b + "/pic.bmp"},
                                        {"", b + "/pic.webp"},
                                        {"", b + "/pic.tiff"},
                                        {"", b + "/drawing.svg"},
                                        {"", b + "/picture"},
                                        {"", b + "/page.html"},
                                        {"", b + "/cut.jpg"},
                                        {"甲", b + "/photo.jpg"}});
    const fs::path out = dir / "out";
    fs::create_directories(out);
    // Occupies the plain PNG name, so row 1 must move on to _1, while row 2 with its .jpg
    // extension still finds its name free.
    testsupport::write_file(out / xlsx::path_from_utf8("甲.png"), "from an earlier run");

    // A null progress callback is accepted; the messages in the result do not depend on it.
    const OperationResult r = ExcelHandler::export_link_images(
        book.string(), {.url_col = 1, .output_dir = out.string(), .fmt = "original", .naming_col = 0}, nullptr);

    EXPECT_EQ(r.success, 9);
    EXPECT_EQ(r.fail, 2);
    // Clashes are counted on the whole file name with its extension: row 2 is the first .jpg and
    // gets no number, row 11 is the second and gets _1. Row 10 shows that a picture is decoded
    // even when its bytes are to be written unchanged.
    EXPECT_EQ(r.messages, (std::vector<excel_handler::LogEvent>{
                              "[成功] S 行1: 甲_1.png",
                              "[成功] S 行2: 甲.jpg",
                              "[成功] S 行3: row_3.gif",
                              "[成功] S 行4: row_4.bmp",
                              "[成功] S 行5: row_5.webp",
                              "[成功] S 行6: row_6.tif",
                              "[成功] S 行7: row_7.svg",
                              "[成功] S 行8: row_8.emf",
                              "[失败] S 行9: URL内容非有效图片",
                              "[失败] S 行10: 保存失败 - cannot decode JPEG picture: the data is truncated or damaged",
                              "[成功] S 行11: 甲_1.jpg",
                          }));
    // The expected bytes are those the server sent, so even a re-encoding without loss would fail
    // here. Rows 2 and 11 both hold the same photo.
    const std::vector<std::pair<std::string, std::string>> written{
        {"甲_1.png", linktest::picture_bytes("alpha.png")}, {"甲.jpg", photo},
        {"row_3.gif", linktest::picture_bytes("pic.gif")},  {"row_4.bmp", linktest::picture_bytes("pic.bmp")},
        {"row_5.webp", linktest::picture_bytes("pic.webp")}, {"row_6.tif", linktest::picture_bytes("pic.tiff")},
        {"row_7.svg", svg},                                  {"row_8.emf", emf},
        {"甲_1.jpg", photo}};
    for (const auto& [name, bytes] : written) {
        EXPECT_EQ(testsupport::read_file(out / xlsx::path_from_utf8(name)), bytes) << name;
    }
    // The exact count also shows that the failed rows 9 and 10 left no file behind, not even a
    // partial one.
    EXPECT_EQ(linktest::names_in(out).size(), written.size() + 1);  // and the earlier file, untouched
    EXPECT_EQ(testsupport::read_file(out / xlsx::path_from_utf8("甲.png")), "from an earlier run");
}

// One export of the same one-link workbook: the options that go in and the file that must come
// out.
struct FormatCase {
    const char* name;
    const char* fmt;
    // Empty means that no naming column was chosen, and the file is then named after its row.
    std::optional<int> naming_col;
    const char* file;
    bool jpeg;
    const char* info;  // the file's format, size and layout
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it, it
// would print the raw bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// Joins the fixture with GetParam(), which TEST_P needs.
class LinkExportFormatTest : public LinkExportTest,
                             public ::testing::WithParamInterface<FormatCase> {};

TEST_P(LinkExportFormatTest, WritesTheChosenFormatUnderTheChosenName) {
    const FormatCase& c = GetParam();
    const fs::path book = dir / "single.xlsx";
    linktest::make_link_workbook("single", book, server.base());
    // Not created here, so the export has to make the folder itself.
    const fs::path out = dir / "out";

    const OperationResult r = ExcelHandler::export_link_images(
        book.string(),
        {.url_col = 1, .output_dir = out.string(), .fmt = c.fmt, .naming_col = c.naming_col},
        nullptr);

    EXPECT_EQ(r.success, 1);
    EXPECT_EQ(r.fail, 0);
    EXPECT_EQ(r.messages, std::vector<excel_handler::LogEvent>{std::string("[成功] Sheet1 行2: ") + c.file});
    // The listing must hold exactly this one name, so a leftover temporary or a second copy would
    // fail too.
    EXPECT_EQ(linktest::names_in(out), std::vector<std::string>{c.file});
    const std::string bytes = testsupport::read_file(out / xlsx::path_from_utf8(c.file));
    // The contents are checked apart from the name, since a PNG saved under a .jpg name would pass
    // the checks above.
    EXPECT_EQ(linktest::is_jpeg(bytes), c.jpeg);
    EXPECT_EQ(linktest::is_png(bytes), !c.jpeg);
    EXPECT_EQ(linktest::picture_info(out / xlsx::path_from_utf8(c.file)), c.info);
}

// The source is a PNG with transparency: JPEG drops the alpha, PNG keeps it.
INSTANTIATE_TEST_SUITE_P(
    Formats, LinkExportFormatTest,
    ::testing::Values(
        FormatCase{"png_named", "png", 0, "名.png", false, "PNG 40x30 RGBA"},
        FormatCase{"jpg_capitals", "JPG", 0, "名.jpg", true, "JPEG 40x30 RGB"},
        FormatCase{"jpeg_becomes_jpg", "jpeg", 0, "名.jpg", true, "JPEG 40x30 RGB"},
        FormatCase{"no_naming_column", "png", std::nullopt, "row_2.png", false, "PNG 40x30 RGBA"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkExportTest, WorkbookWithoutLinksStillCreatesTheFolder) {
    // Three levels that do not exist yet: the missing parents must be created as well.
    const fs::path out = dir / "a" / "b" / "c";
    const OperationResult r = ExcelHandler::export_link_images(
        linktest::fixture("placement.xlsx").string(),
        {.url_col = 1, .output_dir = out.string(), .fmt = "png", .naming_col = 0},
        progress.callback());
    EXPECT_EQ(r.success, 0);
    EXPECT_EQ(r.fail, 0);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_TRUE(progress.lines.empty());
    // An ASSERT, because listing a folder that is not there makes no sense in the next check.
    ASSERT_TRUE(fs::is_directory(out));
    EXPECT_TRUE(linktest::names_in(out).empty());
}

TEST_F(LinkExportTest, FailuresOfTheWorkbookEndTheCall) {
    const fs::path book = dir / "single.xlsx";
    linktest::make_link_workbook("single", book, server.base());

    // A missing workbook: nothing is created.
    const fs::path missing = dir / "missing.xlsx";
    const fs::path out1 = dir / "out1";
    try {
        ExcelHandler::export_link_images(
            missing.string(),
            {.url_col = 1, .output_dir = out1.string(), .fmt = "png", .naming_col = 0},
            progress.callback());
        // Reached only when the call returns normally, which would otherwise let the test pass
        // unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const OperationError& e) {
        EXPECT_EQ(std::string(e.what()), "文件不存在: " + missing.string());
    }
    // The workbook has to be opened before the output folder is made, or a mistyped path would
    // leave an empty folder behind.
    EXPECT_FALSE(fs::exists(out1));

    // The output folder cannot be made: a file stands in its way. No row is visited.
    const fs::path blocker = dir / "blocker";
    testsupport::write_file(blocker, "x");
    const fs::path out2 = blocker / "out";
    try {
        ExcelHandler::export_link_images(
            book.string(),
            {.url_col = 1, .output_dir = out2.string(), .fmt = "png", .naming_col = 0},
            progress.callback());
        ADD_FAILURE() << "no error";
    } catch (const OperationError& e) {
        // The ending is the system's own text for the error, taken from the error code so that the
        // test does not fix one platform's wording.
        EXPECT_EQ(std::string(e.what()),
                  "无法创建输出文件夹: " + out2.string() + ": " +
                      std::make_error_code(std::errc::not_a_directory).message());
    }
    // Covers both calls, as they share one progress log.
    EXPECT_TRUE(progress.lines.empty());
    // Downloads can be started ahead of their row, so this also demands that no fetch begins
    // before the output folder exists.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
