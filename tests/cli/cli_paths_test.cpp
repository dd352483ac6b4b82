// tabrova-cli with paths longer than Windows' old limit of 260 characters, through folders whose
// names hold characters that the Chinese ANSI code page (936) lacks: every path the command line
// takes (workbook, picture folder, output folder, save path) and the log lines that name them.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "xlsx/paths.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

const bool defaults_set = [] {
    testsupport::default_env("TABROVA_BIN_DIR", TABROVA_DEFAULT_BIN_DIR);
    testsupport::default_env("TABROVA_CORPUS", TABROVA_DEFAULT_CORPUS);
    return true;
}();

using xlsx::path_from_utf8;
using xlsx::path_to_utf8;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Folder names outside code page 936: German ß, Korean, an emoji (two UTF-16 units), a Latin
// letter with a double acute; each name 60 characters or more.
const std::vector<std::string> FOLDERS = {
    "Straße-Größe-数据-" + std::string(45, 'a'),
    "한국어-폴더-图片-" + std::string(50, 'b'),
    "表情-😀-🎉-" + std::string(52, 'c'),
    "Ő-Ű-ő-ű-结果-" + std::string(52, 'd'),
};

class CliLongPaths : public ::testing::Test {
protected:
    void SetUp() override {
        deep_ = tmp_.path();
        for (const std::string& name : FOLDERS) deep_ /= path_from_utf8(name);
        fs::create_directories(deep_);
        // Past 260 characters before any file name is added.
        ASSERT_GT(deep_.native().size(), 260u);
    }

    testsupport::ProcessResult run_cli(const std::vector<std::string>& args) {
        return testsupport::run_program(testsupport::program_path("tabrova-cli"), args, {"NO_COLOR"});
    }

    testsupport::TempDir tmp_;
    fs::path deep_;
};

TEST_F(CliLongPaths, EmbeddedExportReadsTheWorkbookAndWritesIntoTheFolder) {
    const fs::path book = deep_ / path_from_utf8("商品 Straße 😀.xlsx");
    fs::copy_file(testsupport::corpus_dir() / "excel-image01.xlsx", book);
    const fs::path out = deep_ / path_from_utf8("导出 한국어");
    const auto r = run_cli({"image-export", "--image-col", "", "--naming-col", "", "--output-dir", path_to_utf8(out),
                            path_to_utf8(book)});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.rc, 0);
    const std::string separator(55, '=');
    EXPECT_EQ(lines_of(r.out),
              (std::vector<std::string>{separator, "开始处理 - Tabrova", "文件数: 1", "",
                                        ">>> 处理文件 [1/1]: 商品 Straße 😀.xlsx",
                                        "  扫描工作表 [Sheet1]，发现 1 个图片对象...", "  导出: [Sheet1] E列 行9...",
                                        "  [成功] Sheet1: img_E9.png", "", "处理完成!  成功: 1,  失败: 0", separator}));
    EXPECT_TRUE(fs::is_regular_file(out / "img_E9.png"));
}

TEST_F(CliLongPaths, LocalInsertReadsThePictureFolderAndSavesThere) {
    const fs::path fixtures = testsupport::fixtures_dir() / "local_insert";
    const fs::path pictures = deep_ / path_from_utf8("图片 ß 🎉");
    fs::create_directories(pictures);
    for (const char* name : {"01.jpg", "2.PNG"}) fs::copy_file(fixtures / "pictures" / name, pictures / name);
    const fs::path book = deep_ / path_from_utf8("订单 Ő.xlsx");
    fs::copy_file(fixtures / "orders.xlsx", book);
    const fs::path saved = deep_ / path_from_utf8("结果 한국어 😀") / path_from_utf8("已插入 ß.xlsx");

    const auto r = run_cli(
        {"local-insert", "--image-dir", path_to_utf8(pictures), "--save-path", path_to_utf8(saved), path_to_utf8(book)});
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = lines_of(r.out);
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has(">>> 处理文件 [1/1]: 订单 Ő.xlsx")) << r.out;
    EXPECT_TRUE(has("  [成功] 订单 行2: 原图 01.jpg 已插入，显示尺寸 100x80")) << r.out;
    EXPECT_TRUE(has("  [成功] 订单 行3: 原图 2.PNG 已插入，显示尺寸 100x80")) << r.out;
    EXPECT_TRUE(has("  [完成] 文件已保存: " + path_to_utf8(saved))) << r.out;
    EXPECT_TRUE(fs::is_regular_file(saved));
    // No temporary file left beside the saved workbook.
    std::error_code ec;
    EXPECT_EQ(xlsx::folder_entries(saved.parent_path(), ec), std::vector<fs::path>{saved.filename()});
    EXPECT_FALSE(ec) << ec.message();
}

}  // namespace
