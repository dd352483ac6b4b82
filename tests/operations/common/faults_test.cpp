// File-system faults: an output folder that cannot be written, a disk that fills during a save, a
// temporary folder that fills during an insertion, a workbook that is a folder, a picture folder
// that vanishes during a run. Each gives its message and leaves every file that stood before intact.
#include <gtest/gtest.h>
#include <stdlib.h>
#ifndef _WIN32
#include <sys/mount.h>
#endif

#include <chrono>
#include <regex>
#include <system_error>
#include <thread>

#include "support/reliability_support.h"
#include "support/picture_files.h"
#include "support/workbook_writer.h"

namespace {

using namespace reliability;
using excel_handler::ExcelHandler;

// A small tmpfs mounted for the life of the object (root only; skipped elsewhere). Windows has no
// way for a test to make a small or a read-only volume without administrator rights.
class Tmpfs {
public:
    Tmpfs(const fs::path& where, const std::string& options) : where_(where) {
        fs::create_directories(where);
#ifndef _WIN32
        mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
#endif
    }
    ~Tmpfs() {
#ifndef _WIN32
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
#endif
    }
    bool mounted() const { return mounted_; }
    void remount_read_only(const std::string& options) {
#ifndef _WIN32
        ::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, options.c_str());
#endif
    }

private:
    fs::path where_;
    bool mounted_ = false;
};

// A workbook with numbers 1..n in A (from row 2) and pictures named 1.png..n.png of noise, each
// about `side` x `side` pixels (noise does not compress: the saved workbook is large).
void make_local_insert_case(const fs::path& book, const fs::path& pics, int n, int side) {
    testsupport::WorkbookWriter writer;
    auto& sheet = writer.sheet("Sheet1");
    sheet.text("A1", "序号");
    for (int i = 1; i <= n; ++i) {
        testsupport::write_file(pics / (std::to_string(i) + ".png"), testsupport::noise_picture(side, side, unsigned(i)));
        sheet.number("A" + std::to_string(i + 1), i);
    }
    writer.save(book);
}

TEST(Faults, OutputFolderUnderARegularFileEndsTheWorkbookWithItsMessage) {
    testsupport::TempDir work;
    testsupport::write_file(work / "blocker", "a file where a folder should be");
    const fs::path out = work / "blocker" / "out";
    const CliOutcome o = run_cli({"image-export", "--naming-col", "A", "--image-col", "", "--output-dir",
                                  out.string(), hostile("good.xlsx").string()});
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.rc, 1) << o.out << o.err;
    EXPECT_EQ(lines_with(o.out, "[错误]"),
              (std::vector<std::string>{"  [错误] good.xlsx: 无法创建输出文件夹: " + out.string() + ": " +
                                        std::make_error_code(std::errc::not_a_directory).message()}))
        << o.out;
    EXPECT_EQ(tree(work.path()), (std::vector<std::string>{"blocker"}));
    EXPECT_EQ(testsupport::read_file(work / "blocker"), "a file where a folder should be");
}

TEST(Faults, ReadOnlyOutputFolderFailsEachPictureAndWritesNothing) {
    testsupport::TempDir work;
    const fs::path ro = work / "ro";
    Tmpfs fs_ro(ro, "size=1m");
    if (!fs_ro.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    testsupport::write_file(ro / "earlier.png", "kept");
    fs_ro.remount_read_only("size=1m");
    const Outcome o = capture([&](const excel_handler::ProgressCallback& cb) {
        return ExcelHandler::export_embedded_images(
            hostile("good.xlsx").string(),
            {.image_col = std::nullopt, .output_dir = ro.string(), .fmt = "png", .naming_col = 0},
            cb);
    });
    ASSERT_FALSE(o.error.has_value()) << *o.error;
    EXPECT_EQ(o.result.success, 0);
    EXPECT_EQ(o.result.fail, 2);
    for (const auto& m : o.result.messages) EXPECT_NE(m.text.find("保存失败 - "), std::string::npos) << m;
    EXPECT_EQ(tree(ro), (std::vector<std::string>{"earlier.png"}));
    EXPECT_EQ(testsupport::read_file(ro / "earlier.png"), "kept");
}

TEST(Faults, DiskFullDuringTheSaveLeavesEveryEarlierFileAndNoTemporaryFile) {
    testsupport::TempDir work;
    const fs::path small = work / "small";
    Tmpfs disk(small, "size=256k");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    testsupport::write_file(small / "earlier.xlsx", "an earlier output");
    make_local_insert_case(work / "book.xlsx", work / "pics", 4, 300);
    const fs::path target = small / "book_out.xlsx";

    std::optional<std::string> other_error;
    Outcome o;
    try {
        o = capture([&](const excel_handler::ProgressCallback& cb) {
            return ExcelHandler::insert_local_images((work / "book.xlsx").string(),
                                                     {.image_dir = (work / "pics").string(),
                                                      .insert_col = 1,
                                                      .seq_col = 0,
                                                      .width = 100,
                                                      .height = 80,
                                                      .save_path = target.string()},
                                                     cb);
        });
    } catch (const std::exception& e) {
        other_error = e.what();
    }
    EXPECT_FALSE(other_error.has_value()) << "an error that is not the operation's own: " << *other_error;
    ASSERT_TRUE(o.error.has_value()) << ::testing::PrintToString(o.result.messages);
    EXPECT_NE(o.error->find("No space left on device"), std::string::npos) << *o.error;
    EXPECT_EQ(tree(small), (std::vector<std::string>{"earlier.xlsx"}));
    EXPECT_EQ(testsupport::read_file(small / "earlier.xlsx"), "an earlier output");
}

TEST(Faults, DiskFullReplacingAnOutputKeepsTheOldOne) {
    // tabrova-cli writes the second run's output beside the first; the first stays whole.
    testsupport::TempDir work;
    const fs::path small = work / "small";
    Tmpfs disk(small, "size=256k");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    make_local_insert_case(work / "book.xlsx", work / "pics", 4, 300);
    testsupport::write_file(small / "book.xlsx", "the first run's output");
    const CliOutcome o = run_cli({"local-insert", "--image-dir", (work / "pics").string(), "--save-path",
                                  small.string(), (work / "book.xlsx").string()});
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.rc, 1) << o.out << o.err;
    ASSERT_EQ(lines_with(o.out, "[错误]").size(), 1u) << o.out;
    EXPECT_EQ(lines_with(o.out, "[错误]")[0].rfind("  [错误] book.xlsx: ", 0), 0u) << o.out;
    EXPECT_EQ(tree(small), (std::vector<std::string>{"book.xlsx"}));
    EXPECT_EQ(testsupport::read_file(small / "book.xlsx"), "the first run's output");
}

// The text matching exactly `text`, as a regular expression.
std::string regex_quote(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

TEST(Faults, ATemporaryFolderThatFillsUpFailsTheRowsItCannotServe) {
    // One picture of noise (about 30 KB as PNG) for the rows whose sequence number is 1. The
    // temporary folder of the insertion lies on a tmpfs too small for the first temporary PNG file,
    // or with room for the first one but not for its copy for the second row.
    struct Case {
        const char* name;
        const char* size;
        int rows;
        int success;
        std::vector<std::string> messages;  // regular expressions; TMP stands for the tmpfs
    };
    const std::string no_space = regex_quote(std::make_error_code(std::errc::no_space_on_device).message());
    // A copy cut short by the full disk: libstdc++'s copy_file (sendfile) reports it as an I/O error.
    const std::string copy_failed = "(" + no_space + "|" +
                                    regex_quote(std::make_error_code(std::errc::io_error).message()) + ")";
    const std::string temp_png = "TMP/excel_local_insert_[0-9a-z]{12}/insert_";
    const std::vector<Case> cases = {
        {"no room for the first file", "16k", 1, 0,
         {R"(\[失败\] Sheet1 行2: 插入失败 - 无法写入临时图片文件: )" + temp_png + R"(1\.png: )" + no_space,
          R"(\[提示\] Sheet1: A列中未找到与图片序号匹配的值)"}},
        {"no room for the copy", "48k", 2, 1,
         {R"(\[成功\] Sheet1 行2: 原图 1\.png 已插入，显示尺寸 100x80)",
          R"(\[失败\] Sheet1 行3: 插入失败 - 无法写入临时图片文件: )" + temp_png + R"(2\.png: )" + copy_failed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir work;
        const fs::path tmp = work / "tmp";
        Tmpfs disk(tmp, std::string("size=") + c.size);
        if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
        testsupport::write_file(work / "pics" / "1.png", testsupport::noise_picture(100, 100, 1));
        testsupport::WorkbookWriter writer;
        auto& sheet = writer.sheet("Sheet1");
        sheet.text("A1", "序号");
        for (int r = 2; r <= c.rows + 1; ++r) sheet.number("A" + std::to_string(r), 1);
        writer.save(work / "book.xlsx");
        const fs::path target = work / "out" / "book.xlsx";
        Outcome o;
        {
            const testsupport::ScopedTmpdir at(tmp);
            o = capture([&](const excel_handler::ProgressCallback& cb) {
                return ExcelHandler::insert_local_images((work / "book.xlsx").string(),
                                                         {.image_dir = (work / "pics").string(),
                                                          .insert_col = 1,
                                                          .seq_col = 0,
                                                          .width = 100,
                                                          .height = 80,
                                                          .save_path = target.string()},
                                                         cb);
            });
        }
        ASSERT_FALSE(o.error.has_value()) << *o.error;
        EXPECT_EQ(o.result.success, c.success);
        EXPECT_EQ(o.result.fail, 1);
        std::vector<std::string> expected = c.messages;
        expected.push_back(R"(\[完成\] 文件已保存: )" + regex_quote(target.string()));
        ASSERT_EQ(o.result.messages.size(), expected.size()) << ::testing::PrintToString(o.result.messages);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const std::string pattern =
                std::regex_replace(expected[i], std::regex("TMP"), regex_quote(tmp.string()));
            EXPECT_TRUE(std::regex_match(o.result.messages[i].text, std::regex(pattern)))
                << o.result.messages[i] << "\n does not match\n" << pattern;
        }
        EXPECT_TRUE(fs::exists(target));
        // The temporary folder is gone with its partly written files.
        EXPECT_EQ(tree(tmp), std::vector<std::string>{});
    }
}

TEST(Faults, AWorkbookThatIsAFolderGivesItsMessageAndTheRunGoesOn) {
    testsupport::TempDir work;
    fs::create_directories(work / "in" / "folder.xlsx" / "inner");
    fs::copy_file(hostile("good.xlsx"), work / "in" / "good.xlsx");
    const CliOutcome o = run_cli({"image-export", "--naming-col", "A", "--image-col", "", "--output-dir",
                                  (work / "out").string(), (work / "in" / "folder.xlsx").string(),
                                  (work / "in" / "good.xlsx").string()});
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(lines_with(o.out, "[错误]"),
              (std::vector<std::string>{"  [错误] folder.xlsx: 无法打开文件: cannot read " +
                                        (work / "in" / "folder.xlsx").string() + ": it is a folder"}))
        << o.out;
    EXPECT_EQ(tree(work / "out"), (std::vector<std::string>{"good1.png", "good2.png"}));
    EXPECT_EQ(tree(work / "in"), (std::vector<std::string>{"folder.xlsx/", "folder.xlsx/inner/", "good.xlsx"}));
}

// Removes a folder the run is reading from. Windows refuses to delete a file while a thread has it
// open (the run's workers read the next pictures ahead), as it refuses a user in Explorer: the
// removal is tried again until they have let go; a file is held for a moment only.
void remove_folder_in_use(const fs::path& dir) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code ec;
    while (fs::remove_all(dir, ec) == static_cast<std::uintmax_t>(-1) || fs::exists(dir)) {
        if (std::chrono::steady_clock::now() > until) {
            fs::remove_all(dir);  // throws with the reason
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(Faults, APictureFolderThatVanishesMidRunFailsItsRowsAndWritesTheWorkbook) {
    testsupport::TempDir work;
    make_local_insert_case(work / "book.xlsx", work / "pics", 3, 20);
    const fs::path target = work / "out" / "book.xlsx";
    bool removed = false;
    OperationResult result;
    std::optional<std::string> error;
    try {
        result = ExcelHandler::insert_local_images((work / "book.xlsx").string(),
                                                   {.image_dir = (work / "pics").string(),
                                                    .insert_col = 1,
                                                    .seq_col = 0,
                                                    .width = 100,
                                                    .height = 80,
                                                    .save_path = target.string()},
                                                   [&](const excel_handler::LogEvent&) {
                                                       if (!removed) remove_folder_in_use(work / "pics");
                                                       removed = true;
                                                   });
    } catch (const std::exception& e) {
        error = e.what();
    }
    ASSERT_TRUE(removed);
    EXPECT_FALSE(fs::exists(work / "pics"));
    ASSERT_FALSE(error.has_value()) << *error;
    EXPECT_EQ(result.success + result.fail, 3) << ::testing::PrintToString(result.messages);
    for (const auto& m : result.messages) EXPECT_EQ(m.text.find("[错误]"), std::string::npos) << m;
    EXPECT_TRUE(fs::exists(target)) << ::testing::PrintToString(result.messages);
    // The input workbook is untouched and no temporary file remains.
    EXPECT_EQ(tree(work / "out"), (std::vector<std::string>{"book.xlsx"}));
}

}  // namespace
