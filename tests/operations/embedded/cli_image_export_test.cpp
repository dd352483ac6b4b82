// tabrova-cli image-export run as a process: a workbook with pictures at B2, C3 and B2 again, and
// workbooks with in-cell pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// getline drops the newline, and a final newline adds no empty last element, but blank lines in
// between are kept, which the line-by-line comparison of a whole output relies on.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The whole line must match, its two leading spaces included; where it stands and how often it
// occurs are not looked at.
bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

TEST(EmbeddedCli, ImageExportEndToEnd) {
    const fs::path cli =
        testsupport::program_path("tabrova-cli", testsupport::env_path("TABROVA_BIN_DIR", EMBEDDED_BIN_DIR));
    const fs::path book =
        testsupport::env_path("TABROVA_FIXTURES", EMBEDDED_FIXTURES_DIR) / "embedded" / "xw_positions.xlsx";
    testsupport::TempDir tmp;
    const fs::path out = tmp / "pictures";
    // An empty --image-col sets no column filter, so the pictures of both B and C are exported.
    // NO_COLOR=1 asks for output without colour codes, which would break the exact line
    // comparisons.
    const auto r = testsupport::run_program(cli,
                                            {"image-export", "--image-col", "", "--naming-col", "A", "--format",
                                             "jpg", "--output-dir", out.string(), book.string()},
                                            {"NO_COLOR=1"});
    EXPECT_EQ(r.rc, 0) << r.err;

    const std::vector<std::string> log = lines_of(r.out);
    // Both pictures in B2 take their name from row 2 of column A and so get _1 and _2, while the
    // one in C3 has its name to itself and gets no number. Sheet 文字 holds no picture, so the
    // package is tried before the sheet is skipped.
    for (const std::string line : {
             "  扫描工作表 [图片]，发现 3 个图片对象...",
             "  导出: [图片] B列 行2...",
             "  导出: [图片] C列 行3...",
             "  [警告] 图片: 图片分布在多列 ['B', 'C']，可能导致命名混乱。建议指定单列导出。",
             "  [成功] 图片: 苹果_梨_1.jpg",
             "  [成功] 图片: 苹果_梨_2.jpg",
             "  [成功] 图片: 香蕉.jpg",
             "  扫描工作表 [文字]，发现 0 个图片对象...",
             "  [文字] tabrova未检测到图片，尝试ZIP存档提取...",
             "  [提示] 文字: 当前工作表中无图片，已跳过",
         }) {
        EXPECT_TRUE(has_line(log, line)) << "missing: " << line << "\nin:\n" << r.out;
    }
    for (const std::string name : {"苹果_梨_1.jpg", "苹果_梨_2.jpg", "香蕉.jpg"}) {
        // The names are UTF-8 text; u8path says so, where a plain narrow path on Windows would be
        // read in the ANSI code page.
        const std::string bytes = testsupport::read_file(out / fs::u8path(name));
        // rfind with position 0 can match only at the start, so this is a prefix test. FF D8 FF
        // opens a JPEG; the pictures in B2 are stored as PNG, so this shows that they were
        // converted and not just renamed.
        EXPECT_EQ(bytes.rfind("\xFF\xD8\xFF", 0), 0u) << name;
    }
}

// --format original and its word of the window, 原格式: the pictures as they are stored, a PNG and
// a JPEG of the same workbook under their own extensions.
TEST(EmbeddedCli, ImageExportInTheOriginalFormat) {
    const fs::path cli =
        testsupport::program_path("tabrova-cli", testsupport::env_path("TABROVA_BIN_DIR", EMBEDDED_BIN_DIR));
    const fs::path book =
        testsupport::env_path("TABROVA_FIXTURES", EMBEDDED_FIXTURES_DIR) / "embedded" / "xw_positions.xlsx";
    for (const std::string fmt : {"original", "原格式"}) {
        SCOPED_TRACE(fmt);
        // Each round gets a new folder: files left by the first would make the second choose
        // other, numbered names.
        testsupport::TempDir tmp;
        const fs::path out = tmp / "pictures";
        const auto r = testsupport::run_program(cli,
                                                {"image-export", "--image-col", "", "--naming-col", "A", "--format", fmt,
                                                 "--output-dir", out.string(), book.string()},
                                                {"NO_COLOR=1"});
        EXPECT_EQ(r.rc, 0) << r.err;
        const std::vector<std::string> log = lines_of(r.out);
        for (const std::string line : {"  [成功] 图片: 苹果_梨_1.png", "  [成功] 图片: 苹果_梨_2.png", "  [成功] 图片: 香蕉.jpg"}) {
            EXPECT_TRUE(has_line(log, line)) << "missing: " << line << "\nin:\n" << r.out;
        }
        EXPECT_EQ(testsupport::read_file(out / fs::u8path("香蕉.jpg")).rfind("\xFF\xD8\xFF", 0), 0u);
        // The escape ends at P, which is no hex digit, so the prefix is the byte 89 followed by
        // the letters PNG.
        EXPECT_EQ(testsupport::read_file(out / fs::u8path("苹果_梨_1.png")).rfind("\x89PNG", 0), 0u);
    }
}

// In-cell pictures through tabrova-cli: an Excel workbook with an in-cell and a floating picture,
// then the WPS workbook; no picture column, no naming column, JPEG. The whole output, line by line.
TEST(EmbeddedCli, InCellPicturesEndToEnd) {
    const fs::path cli =
        testsupport::program_path("tabrova-cli", testsupport::env_path("TABROVA_BIN_DIR", EMBEDDED_BIN_DIR));
    const fs::path excel = testsupport::corpus_dir() / "excel-embed_image06.xlsx";
    const fs::path wps =
        testsupport::env_path("TABROVA_FIXTURES", EMBEDDED_FIXTURES_DIR) / "xlsx" / "hand_wps_cellimages.xlsx";
    testsupport::TempDir tmp;
    const fs::path out = tmp / "pictures";
    // Both workbooks go into one folder in a single call. Without a naming column the names come
    // from the cells, and the six cells all differ, so no file needs a number.
    const auto r = testsupport::run_program(cli,
                                            {"image-export", "--image-col", "", "--naming-col", "", "--format",
                                             "jpg", "--output-dir", out.string(), excel.string(), wps.string()},
                                            {"NO_COLOR=1"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const std::string separator(55, '=');
    // Comparing whole vectors also checks the order, the blank lines and that nothing extra is
    // printed. For each sheet the scan and export lines come first, then the column warning, then
    // the results. E9 comes before A1 in the export and result lines alike, while the warning
    // lists its columns sorted. The final count is 2 + 4 = 6.
    EXPECT_EQ(lines_of(r.out),
              (std::vector<std::string>{
                  separator,
                  "开始处理 - Tabrova",
                  "文件数: 2",
                  "",
                  ">>> 处理文件 [1/2]: excel-embed_image06.xlsx",
                  "  扫描工作表 [Sheet1]，发现 2 个图片对象...",
                  "  导出: [Sheet1] E列 行9...",
                  "  导出: [Sheet1] A列 行1...",
                  "  [警告] Sheet1: 图片分布在多列 ['A', 'E']，可能导致命名混乱。建议指定单列导出。",
                  "  [成功] Sheet1: img_E9.jpg",
                  "  [成功] Sheet1: img_A1.jpg",
                  "",
                  ">>> 处理文件 [2/2]: hand_wps_cellimages.xlsx",
                  "  扫描工作表 [WPS]，发现 4 个图片对象...",
                  "  导出: [WPS] B列 行2...",
                  "  导出: [WPS] C列 行3...",
                  "  导出: [WPS] D列 行4...",
                  "  导出: [WPS] B列 行6...",
                  "  [警告] WPS: 图片分布在多列 ['B', 'C', 'D']，可能导致命名混乱。建议指定单列导出。",
                  "  [成功] WPS: img_B2.jpg",
                  "  [成功] WPS: img_C3.jpg",
                  "  [成功] WPS: img_D4.jpg",
                  "  [成功] WPS: img_B6.jpg",
                  "",
                  "处理完成!  成功: 6,  失败: 0",
                  separator,
              }));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) {
        names.push_back(e.path().filename().string());
        const std::string bytes = testsupport::read_file(e.path());
        EXPECT_EQ(bytes.rfind("\xFF\xD8\xFF", 0), 0u) << e.path();
    }
    // directory_iterator promises no order, so the names are sorted before the comparison, which
    // also fails if any other file is left in the folder.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"img_A1.jpg", "img_B2.jpg", "img_B6.jpg", "img_C3.jpg", "img_D4.jpg",
                                               "img_E9.jpg"}));
}
