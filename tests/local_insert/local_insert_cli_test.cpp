// tabrova-cli local-insert end to end: the log of a run on stdout, its exit code, the workbook
// saved in the chosen folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "default_env.h"
#include "support/process.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Starts the real program as a child process on a private copy of the fixtures, then checks what
// it leaves behind. The captured stdout is split by `lines_of`, which adds no empty entry for a
// final newline. The indented lines are compared as one exact sequence, while the heading and the
// totals are looked up on their own.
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
    // 01.jpg and 1.png both carry the number 1, and the expected log keeps 01.jpg and warns about
    // the pair. cover.png has no digits, so it is reported as skipped; notes.txt must appear
    // nowhere in the log.
    for (const char* name : {"01.jpg", "1.png", "2.PNG", "cover.png", "4.jpg", "notes.txt"}) {
        fs::copy_file(fixtures / "pictures" / name, pics / name);
    }
    const fs::path book = work / "orders.xlsx";
    fs::copy_file(fixtures / "orders.xlsx", book);
    const fs::path out_dir = work / "out";  // a folder: the workbook is saved under its own name
    fs::create_directories(out_dir);
    fs::create_directories(work / "tmp");

    const std::string tmp = (work / "tmp").string();
    // All three temporary-folder variables point into the work folder, because platforms differ in
    // which one they read. The emptiness check at the end depends on this. NO_COLOR asks for plain
    // text, as colour codes would break the exact comparison of lines.
    const auto r = testsupport::run_program(
        testsupport::program_path("tabrova-cli"),
        {"local-insert", "--image-dir", pics.string(), "--save-path", out_dir.string(), book.string()},
        {"NO_COLOR=1", "TMPDIR=" + tmp, "TMP=" + tmp, "TEMP=" + tmp});
    EXPECT_EQ(r.rc, 1);  // some rows failed
    EXPECT_EQ(r.err, "");

    const fs::path saved = out_dir / fs::path(u8"orders_已插入图片.xlsx");
    const std::u8string saved_text = saved.u8string();  // UTF-8 on every platform
    const std::string damaged =
        "cannot identify picture data: not a PNG, JPEG, BMP, GIF, TIFF, WebP, HEIF, AVIF or ICO picture";
    // Every planned insertion is logged first, across all sheets, then the save, and only then the
    // outcome for each row. Row 7 of 订单 therefore shows up twice, as an insertion and later as a
    // failure. 全失败 also gets the no-match hint because none of its rows succeeded.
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
        // `rfind` with position 0 tests only for a prefix, so the unindented heading and totals
        // stay out of the comparison.
        if (line.rfind("  ", 0) == 0) operation_lines.push_back(line);
    }
    EXPECT_EQ(operation_lines, expected_operation_lines);
    // The workbook's own line before them, and the totals after.
    const auto header = std::find(lines.begin(), lines.end(), ">>> 处理文件 [1/1]: orders.xlsx");
    ASSERT_NE(header, lines.end());
    EXPECT_EQ(*(header + 1), expected_operation_lines.front());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "处理完成!  成功: 4,  失败: 2"), lines.end());

    EXPECT_TRUE(fs::is_regular_file(saved));
    EXPECT_TRUE(fs::is_empty(work / "tmp"));  // the temporary folder is gone
}

}  // namespace
