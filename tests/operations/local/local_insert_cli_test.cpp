// tabrova-cli local-insert end to end: the log of a run on stdout, its exit code, the workbook
// saved in the chosen folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "default_env.h"
#include "xlsx/paths.h"
#include "support/process.h"
#include "support/workbook_writer.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Runs the command-line program as a child process on workbooks in a throwaway folder and judges
// it from outside, by its exit code, its two output streams and the files it leaves. Captured
// stdout is cut into lines here, and both tests then keep those indented by two spaces, which
// carry the operation's log, and compare them in full and in order. The first run matches pictures
// by sequence number, the second by name. Each run needs its pictures, workbook and temporary
// folder in place before the program starts.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(LocalInsertCli, RunsLocalInsertEndToEnd) {
    testsupport::TempDir work;
    const fs::path fixtures = testsupport::fixtures_dir() / "local_insert";
    const fs::path pics = work / "pics";
    fs::create_directories(pics);
    // 01.jpg and 1.png both carry number 1, cover.png has no number, 4.jpg is damaged, and
    // notes.txt is expected to go unmentioned in the log.
    for (const char* name : {"01.jpg", "1.png", "2.PNG", "cover.png", "4.jpg", "notes.txt"}) {
        fs::copy_file(fixtures / "pictures" / name, pics / name);
    }
    const fs::path book = work / "orders.xlsx";
    fs::copy_file(fixtures / "orders.xlsx", book);
    const fs::path out_dir = work / "out";  // a folder: the workbook is saved under its own name
    fs::create_directories(out_dir);
    fs::create_directories(work / "tmp");

    // The child gets this folder under all three variable names, so the emptiness check at the end
    // looks at the place it was told to use on either platform.
    const std::string tmp = (work / "tmp").string();
    const auto r = testsupport::run_program(
        testsupport::program_path("tabrova-cli"),
        {"local-insert", "--image-dir", pics.string(), "--save-path", out_dir.string(), book.string()},
        {"NO_COLOR=1", "TMPDIR=" + tmp, "TMP=" + tmp, "TEMP=" + tmp});
    EXPECT_EQ(r.rc, 1);  // some rows failed
    EXPECT_EQ(r.err, "");

    const fs::path saved = out_dir / fs::path(u8"orders_已插入图片.xlsx");
    // u8string() yields char8_t text, which doesn't compare with the captured bytes, so it is
    // copied into a std::string further down.
    const std::u8string saved_text = saved.u8string();  // UTF-8 on every platform
    const std::string damaged =
        "cannot identify picture data: not a PNG, JPEG, BMP, GIF, TIFF, WebP, HEIF, AVIF or ICO picture";
    // Progress lines come first, one per attempted row, then the save, then the results: 6
    // attempts end as 4 successes and 2 failures. The last sheet gets the no-match hint after its
    // failure because no picture was placed there, while the first sheet has a failed row but no
    // hint.
    const std::vector<std::string> expected_operation_lines = {
        "  插入: [订单] 行2 - 01.jpg",
        "  插入: [订单] 行3 - 2.PNG",
        "  插入: [订单] 行4 - 01.jpg",
        "  插入: [订单] 行7 - 4.jpg",
        "  插入: [第二页] 行3 - 2.PNG",
        "  插入: [全失败] 行2 - 4.jpg",
        "  保存Excel文件...",
        "  [警告] 序号 1 重复: 01.jpg 和 1.png",
        "  [提示] 以下图片无法提取序号，将跳过: cover.png",
        "  [成功] 订单 行2: 原图 01.jpg 已插入，显示尺寸 100x80",
        "  [成功] 订单 行3: 原图 2.PNG 已插入，显示尺寸 100x80",
        "  [成功] 订单 行4: 原图 01.jpg 已插入，显示尺寸 100x80",
        "  [失败] 订单 行7: 插入失败 - " + damaged,
        "  [成功] 第二页 行3: 原图 2.PNG 已插入，显示尺寸 100x80",
        "  [提示] 空: A列中未找到与图片序号匹配的值",
        "  [提示] 无匹配: A列中未找到与图片序号匹配的值",
        "  [失败] 全失败 行2: 插入失败 - " + damaged,
        "  [提示] 全失败: A列中未找到与图片序号匹配的值",
        "  [完成] 文件已保存: " + std::string(saved_text.begin(), saved_text.end()),
    };
    const std::vector<std::string> lines = lines_of(r.out);
    std::vector<std::string> operation_lines;
    for (const auto& line : lines) {
        if (line.rfind("  ", 0) == 0) operation_lines.push_back(line);
    }
    EXPECT_EQ(operation_lines, expected_operation_lines);
    // The workbook's own line before them, and the totals after.
    const auto header = std::find(lines.begin(), lines.end(), ">>> 处理文件 [1/1]: orders.xlsx");
    // Must stop the test here: the next check dereferences the line after the header.
    ASSERT_NE(header, lines.end());
    EXPECT_EQ(*(header + 1), expected_operation_lines.front());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "处理完成!  成功: 4,  失败: 2"), lines.end());

    EXPECT_TRUE(fs::is_regular_file(saved));
    EXPECT_TRUE(fs::is_empty(work / "tmp"));  // the temporary folder is gone
}

// --match name with the key column under its other name, --recursive: the pictures of the
// sub-folders found by their names, the accounting lines, the list of failures.
TEST(LocalInsertCli, MatchesByNameThroughSubFolders) {
    testsupport::TempDir work;
    const fs::path fixtures = testsupport::fixtures_dir() / "local_insert";
    const fs::path pics = work / "pics";
    // The key a1023 matches this folder's name, not the file name front.png, and does so despite
    // the different case.
    fs::create_directories(pics / "A1023");
    fs::copy_file(fixtures / "pictures" / "1.png", pics / "A1023" / "front.png");
    fs::copy_file(fixtures / "pictures" / "2.PNG", pics / "b77.png");
    fs::copy_file(fixtures / "pictures" / "1.png", pics / "cover.png");
    const fs::path book = work / "keys.xlsx";
    const fs::path out = work / "out.xlsx";
    const fs::path failures = work / "failures.csv";
    fs::create_directories(work / "tmp");
    const std::string tmp = (work / "tmp").string();

    testsupport::WorkbookWriter w;
    // Row 1 is already a key, with no heading above it. The third key has no picture, just as
    // cover.png has no row.
    w.sheet("商品").text("C1", "a1023").text("C2", "B77").text("C3", "无图");
    w.save(book);

    const auto r = testsupport::run_program(
        testsupport::program_path("tabrova-cli"),
        {"local-insert", "--image-dir", pics.string(), "--match", "name", "--key-col", "C", "--recursive",
         "--save-path", out.string(), "--failures", failures.string(), book.string()},
        {"NO_COLOR=1", "TMPDIR=" + tmp, "TMP=" + tmp, "TEMP=" + tmp});
    // A key without a picture and a picture without a row leave the exit code at 0, unlike the
    // damaged picture in the test above.
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(r.err, "");
    const std::u8string out_text = out.u8string();
    // Joined as a path instead of typed with a slash, so the expected text doesn't fix one
    // platform's separator.
    const std::string front = xlsx::path_to_utf8(fs::path("A1023") / "front.png");
    const std::vector<std::string> expected = {
        "  插入: [商品] 行1 - " + front,
        "  插入: [商品] 行2 - b77.png",
        "  保存Excel文件...",
        "  [成功] 商品 行1: 原图 " + front + " 已插入，显示尺寸 100x80",
        "  [成功] 商品 行2: 原图 b77.png 已插入，显示尺寸 100x80",
        "  [提示] 商品: 1 行没有找到图片: 3",
        "  [提示] 以下图片没有匹配的行: cover.png",
        "  [完成] 文件已保存: " + std::string(out_text.begin(), out_text.end()),
    };
    std::vector<std::string> operation_lines;
    for (const auto& line : lines_of(r.out)) {
        if (line.rfind("  ", 0) == 0) operation_lines.push_back(line);
    }
    EXPECT_EQ(operation_lines, expected);
    // The list names the workbook by the full path given on the command line, not by its bare file
    // name.
    const std::string book_name = book.string();
    // Compared byte for byte, including the UTF-8 byte order mark and the CRLF line ends. The
    // unmatched row comes first with its sheet and row number; the unused picture follows with
    // both fields empty.
    EXPECT_EQ(testsupport::read_file(failures),
              "\xEF\xBB\xBF" + std::string("工作簿,工作表,行,链接或图片文件,原因\r\n") + book_name +
                  ",商品,3,无图,没有找到名称为 无图 的图片\r\n" + book_name +
                  ",,,cover.png,C列中没有与文件名匹配的名称\r\n");
}

}  // namespace
