// tabrova-cli with paths longer than Windows' old limit of 260 characters, through folders whose
// names hold characters that the Chinese ANSI code page (936) lacks: every path the command line
// takes (workbook, picture folder, output folder, save path, failures list), a temporary folder
// whose files lie past the limit, and the log lines that name them. The test's own file calls go
// through the same helpers, which reach that far on Windows without its long-path setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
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

void copy_fixture(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    xlsx::copy_new_file(from, to, ec);
    ASSERT_FALSE(ec) << xlsx::system_error_text(ec);
}

void make_folders(const fs::path& p) {
    std::error_code ec;
    xlsx::create_folders(p, ec);
    ASSERT_FALSE(ec) << xlsx::system_error_text(ec);
}

class CliLongPaths : public ::testing::Test {
protected:
    void SetUp() override {
        deep_ = tmp_.path();
        for (const std::string& name : FOLDERS) deep_ /= path_from_utf8(name);
        make_folders(deep_);
        // Past 260 characters before any file name is added.
        ASSERT_GT(deep_.native().size(), 260u);
    }
    // The temporary folder's own clean-up goes through std::filesystem.
    void TearDown() override {
        std::error_code ec;
        xlsx::remove_tree(tmp_.path() / path_from_utf8(FOLDERS.front()), ec);
        EXPECT_FALSE(ec) << xlsx::system_error_text(ec);
    }

    testsupport::ProcessResult run_cli(const std::vector<std::string>& args) {
        return testsupport::run_program(testsupport::program_path("tabrova-cli"), args, {"NO_COLOR"});
    }

    testsupport::TempDir tmp_;
    fs::path deep_;
};

TEST_F(CliLongPaths, EmbeddedExportReadsTheWorkbookAndWritesIntoTheFolder) {
    const fs::path book = deep_ / path_from_utf8("商品 Straße 😀.xlsx");
    copy_fixture(testsupport::corpus_dir() / "excel-image01.xlsx", book);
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
    EXPECT_TRUE(xlsx::is_file(out / "img_E9.png"));
}

TEST_F(CliLongPaths, LocalInsertReadsThePictureFolderAndSavesThere) {
    const fs::path fixtures = testsupport::fixtures_dir() / "local_insert";
    const fs::path pictures = deep_ / path_from_utf8("图片 ß 🎉");
    make_folders(pictures);
    // 01.jpg serves two rows (its temporary file is copied for the second); 4.jpg is damaged.
    for (const char* name : {"01.jpg", "2.PNG", "4.jpg"}) copy_fixture(fixtures / "pictures" / name, pictures / name);
    const fs::path book = deep_ / path_from_utf8("订单 Ő.xlsx");
    copy_fixture(fixtures / "orders.xlsx", book);
    const fs::path saved = deep_ / path_from_utf8("结果 한국어 😀") / path_from_utf8("已插入 ß.xlsx");
    const fs::path failures = deep_ / path_from_utf8("失败清单 ß 😀.csv");
    // The system's temporary folder just short of 260 characters (Windows gives out no longer
    // one): the run's own folder and files in it lie past the limit.
    fs::path temp = tmp_.path() / path_from_utf8(FOLDERS[0]) / path_from_utf8(FOLDERS[1]) / path_from_utf8("临时-");
    ASSERT_LT(temp.native().size(), 250u);
    temp += path_from_utf8(std::string(250 - temp.native().size(), 't'));
    make_folders(temp);

    const std::string temp_text = path_to_utf8(temp);
    const auto r = testsupport::run_program(
        testsupport::program_path("tabrova-cli"),
        {"local-insert", "--image-dir", path_to_utf8(pictures), "--save-path", path_to_utf8(saved), "--failures",
         path_to_utf8(failures), path_to_utf8(book)},
        {"NO_COLOR", "TMPDIR=" + temp_text, "TMP=" + temp_text, "TEMP=" + temp_text});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.rc, 1);  // rows failed
    const std::vector<std::string> lines = lines_of(r.out);
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    const std::string damaged =
        "插入失败 - cannot identify picture data: not a PNG, JPEG, BMP, GIF, TIFF, WebP, HEIF, AVIF or ICO picture";
    EXPECT_TRUE(has(">>> 处理文件 [1/1]: 订单 Ő.xlsx")) << r.out;
    EXPECT_TRUE(has("  [成功] 订单 行2: 原图 01.jpg 已插入，显示尺寸 100x80")) << r.out;
    EXPECT_TRUE(has("  [成功] 订单 行3: 原图 2.PNG 已插入，显示尺寸 100x80")) << r.out;
    EXPECT_TRUE(has("  [成功] 订单 行4: 原图 01.jpg 已插入，显示尺寸 100x80")) << r.out;
    EXPECT_TRUE(has("  [失败] 订单 行7: " + damaged)) << r.out;
    EXPECT_TRUE(has("  [完成] 文件已保存: " + path_to_utf8(saved))) << r.out;
    EXPECT_TRUE(xlsx::is_file(saved));
    // No temporary file left beside the saved workbook, nor in the temporary folder.
    std::error_code ec;
    EXPECT_EQ(xlsx::folder_entries(saved.parent_path(), ec), std::vector<fs::path>{saved.filename()});
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(xlsx::folder_entries(temp, ec), std::vector<fs::path>{});
    EXPECT_FALSE(ec) << ec.message();

    std::ifstream in(xlsx::long_path(failures), std::ios::binary);
    const std::string csv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string book_text = path_to_utf8(book);
    EXPECT_EQ(csv, "\xEF\xBB\xBF工作簿,工作表,行,链接或图片文件,原因\r\n" +
                       book_text + ",订单,7,4.jpg,\"" + damaged + "\"\r\n" +
                       book_text + ",全失败,2,4.jpg,\"" + damaged + "\"\r\n");
}

}  // namespace
