// Local picture insertion end to end: real workbooks, real picture folders, the saved workbook
// read back with the workbook layer and kept for openpyxl and LibreOffice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "operations/excel_handler.h"
#include "default_env.h"
#include "support/saved_workbook_view.h"
#include "support/second_readers.h"
#include "support/test_support.h"
#include "support/zip_files.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;
using excel_handler::ExcelHandler;
using excel_handler::OperationError;
using excel_handler::OperationResult;

const std::string kTempPrefix = "excel_local_insert_";

fs::path fixture(const std::string& name) { return testsupport::fixtures_dir() / "local_insert" / name; }

std::string u8(const fs::path& p) { return xlsx::path_to_utf8(p); }

// Each test runs with a private TMPDIR, so that the operation's temporary folders can be seen.
class LocalInsert : public ::testing::Test {
protected:
    void SetUp() override {
        tmp_ = work_ / "tmp";
        fs::create_directories(tmp_);
        scoped_tmp_.emplace(tmp_);

        pics_ = work_ / "pics";
        fs::copy(fixture("pictures"), pics_);
        fs::create_directory(pics_ / "3.png");  // a sub-folder with a picture extension
    }
    void TearDown() override { scoped_tmp_.reset(); }

    std::vector<fs::path> temp_folders() const {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(tmp_)) {
            if (e.path().filename().string().rfind(kTempPrefix, 0) == 0) found.push_back(e.path());
        }
        return found;
    }

    struct Run {
        OperationResult result;
        std::vector<std::string> progress;
        // At "保存Excel文件...": the temporary folders and the PNG files in them.
        std::size_t temp_folders_at_save = 0;
        std::size_t temp_pngs_at_save = 0;
    };

    Run run(const fs::path& workbook, const fs::path& dir, const fs::path& save, int width = 100,
            int height = 80) {
        Run r;
        auto cb = [&](const excel_handler::LogEvent& line) {
            const std::string& message = line.text;
            EXPECT_EQ(excel_handler::tag_name(line.tag), "info") << message;
            r.progress.push_back(message);
            if (message == "保存Excel文件...") {
                const auto folders = temp_folders();
                r.temp_folders_at_save = folders.size();
                for (const auto& f : folders) {
                    for (const auto& e : fs::directory_iterator(f)) {
                        if (e.path().extension() == ".png") ++r.temp_pngs_at_save;
                    }
                }
            }
        };
        r.result = ExcelHandler::insert_local_images(u8(workbook),
                                                     {.image_dir = u8(dir),
                                                      .insert_col = 1,
                                                      .seq_col = 0,
                                                      .width = width,
                                                      .height = height,
                                                      .save_path = u8(save)},
                                                     cb);
        return r;
    }

    testsupport::TempDir work_;
    fs::path tmp_;
    fs::path pics_;
    std::optional<testsupport::ScopedTmpdir> scoped_tmp_;
};

std::string ok(const std::string& sheet, int row, const std::string& file) {
    return "[成功] " + sheet + " 行" + std::to_string(row) + ": 原图 " + file +
           " 已插入，显示尺寸 100x80";
}
std::string progress(const std::string& sheet, int row, const std::string& file) {
    return "插入: [" + sheet + "] 行" + std::to_string(row) + " - " + file;
}
std::string failed(const std::string& sheet, int row, const std::string& error) {
    return "[失败] " + sheet + " 行" + std::to_string(row) + ": 插入失败 - " + error;
}
std::string no_match(const std::string& sheet) {
    return "[提示] " + sheet + ": A列中未找到与图片序号匹配的值";
}

#ifdef _WIN32
// The target workbook is open in another program (Excel opens a workbook with read sharing only):
// the save fails with a message in the user's words, the file keeps its bytes, nothing is left
// beside it and the temporary folder is gone.
TEST_F(LocalInsert, TargetOpenInAnotherProgramIsLeftAsItWas) {
    const fs::path save = work_ / xlsx::path_from_utf8("已打开/订单.xlsx");
    fs::create_directories(save.parent_path());
    fs::copy_file(fixture("orders.xlsx"), save);
    const std::string before = testsupport::read_file(save);
    HANDLE held = CreateFileW(save.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    try {
        run(fixture("orders.xlsx"), pics_, save);
        ADD_FAILURE() << "the save went through";
    } catch (const excel_handler::OperationError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "保存失败: 文件正被其他程序占用（可能已在 Excel 中打开），请关闭后重试: " + u8(save));
    }
    CloseHandle(held);
    EXPECT_EQ(testsupport::read_file(save), before);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(save.parent_path())) left.push_back(u8(e.path().filename()));
    EXPECT_EQ(left, std::vector<std::string>{"订单.xlsx"});
    EXPECT_TRUE(temp_folders().empty());
}
#endif

// The whole road on orders.xlsx: name order, duplicates, files without numbers, an upper-case
// extension, one picture for two rows and for two sheets, a damaged file, a sub-folder, an empty
// sheet and sheets without a match, the temporary folder gone; saved into a folder made for it,
// and into one that is there already, where the pictures go into the file of the save as they are
// placed: the same workbook, its pictures before the rest of the file.
TEST_F(LocalInsert, OrdersWorkbookMessagesInOrder) {
    struct Case {
        const char* what;
        fs::path save;
        // PNG files in the temporary folder at the save: by default one per placed picture; with
        // the save's file taking the pictures, one per row of a picture that serves two rows.
        std::size_t temp_pngs_at_save;
        bool media_first;
    };
    const std::vector<Case> cases = {
        {"a new folder", work_ / "out" / "nested" / xlsx::path_from_utf8("orders_已插入图片.xlsx"), 5, false},
        {"a folder that is there", work_ / xlsx::path_from_utf8("orders_已插入图片.xlsx"), 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path& save = c.save;
        const Run r = run(fixture("orders.xlsx"), pics_, save);

        const std::string damaged =
            "cannot identify picture data: not a PNG, JPEG, BMP, GIF, TIFF, WebP, HEIF, AVIF or ICO picture";
        // A sub-folder with a picture extension is listed, and fails as the row's picture.
        const std::string folder_error =
            "cannot read picture file " + u8(pics_ / "3.png") + ": file to open is a directory";
        const std::vector<excel_handler::LogEvent> expected = {
            "[警告] 序号 1 重复: 01.jpg 和 1.png",
            "[警告] 序号 1 重复: 01.jpg 和 img1.gif",
            "[提示] 以下图片无法提取序号，将跳过: B.png, a.png, cover.png",
            ok("订单", 2, "01.jpg"),
            ok("订单", 3, "2.PNG"),
            ok("订单", 4, "01.jpg"),
            ok("订单", 6, "10.png"),
            failed("订单", 7, damaged),
            ok("第二页", 3, "2.PNG"),
            no_match("空"),
            no_match("无匹配"),
            failed("全失败", 1, folder_error),
            failed("全失败", 2, damaged),
            no_match("全失败"),
            "[完成] 文件已保存: " + u8(save),
        };
        EXPECT_EQ(r.result.messages, expected);
        EXPECT_EQ(r.result.success, 5);
        EXPECT_EQ(r.result.fail, 3);

        const std::vector<std::string> expected_progress = {
            progress("订单", 2, "01.jpg"),   progress("订单", 3, "2.PNG"),
            progress("订单", 4, "01.jpg"),   progress("订单", 6, "10.png"),
            progress("订单", 7, "4.jpg"),    progress("第二页", 3, "2.PNG"),
            progress("全失败", 1, "3.png"),  progress("全失败", 2, "4.jpg"),
            "保存Excel文件...",
        };
        EXPECT_EQ(r.progress, expected_progress);

        // One private temporary folder during the run; none after, nor anything beside the save.
        EXPECT_EQ(r.temp_folders_at_save, 1u);
        EXPECT_EQ(r.temp_pngs_at_save, c.temp_pngs_at_save);
        EXPECT_TRUE(temp_folders().empty());
        EXPECT_TRUE(fs::is_regular_file(save));
        EXPECT_FALSE(fs::exists(xlsx::temporary_save_path(u8(save))));
        EXPECT_EQ(testsupport::zip_problems(save), "");

        const auto zip = xlsx::ZipReader::open(u8(save));
        const char* first_media = nullptr;
        const char* first_other = nullptr;
        for (std::size_t i = 0; i < zip.entries().size(); ++i) {
            const char* at = zip.stored_view(i).data();
            const char*& first = zip.entries()[i].name.rfind("xl/media/", 0) == 0 ? first_media : first_other;
            if (!first || at < first) first = at;
        }
        ASSERT_TRUE(first_media && first_other);
        EXPECT_EQ(first_media < first_other, c.media_first);
    }
    // Entry for entry the same workbook.
    EXPECT_EQ(testsupport::zip_entries(cases[1].save), testsupport::zip_entries(cases[0].save));
}

// The saved workbook read back by another reader: column widths, row heights, one-cell anchors
// centred in their cells, extents, and the full-size pictures stored as PNG.
TEST_F(LocalInsert, SavedWorkbookReadBackWithOpenpyxl) {
    const fs::path save = work_ / "orders_out.xlsx";
    const Run r = run(fixture("orders.xlsx"), pics_, save);
    ASSERT_EQ(r.result.messages.back(), "[完成] 文件已保存: " + u8(save));

    // openpyxl must read the same lines of the kept workbook.
    const testsupport::WorkbookView view = testsupport::view_of(save);
    testsupport::WorkbookReaders readers;
    view.expect_of(readers.openpyxl, {"col", "row", "image"});
    testsupport::keep_for_second_readers(save, readers);
    std::string dump;
    for (const testsupport::SheetView& sheet : view.sheets) {
        dump += "sheet " + sheet.title + "\n";
        for (const char* kind : {"col", "row", "image"}) {
            for (const std::string& line : sheet.lines_of(kind)) dump += line + "\n";
        }
    }
    // 100 x 80 in a column and rows of no size of their own: B widened to 100/7 + 2 characters,
    // rows raised to 65 points, the picture 66675 x 31750 EMU from the cell's corner.
    const std::string width = "col B 16.285714285714285\n";
    const std::string expected =
        "sheet 订单\n" + width +
        "row 2 65.0\nrow 3 65.0\nrow 4 65.0\nrow 6 65.0\n"
        "image oneCell 1 66675 1 31750 ext 952500 762000 PNG 40x30 RGB\n"
        "image oneCell 1 66675 2 31750 ext 952500 762000 PNG 24x18 RGB\n"
        "image oneCell 1 66675 3 31750 ext 952500 762000 PNG 40x30 RGB\n"
        "image oneCell 1 66675 5 31750 ext 952500 762000 PNG 36x12 RGB\n"
        "sheet 第二页\n" + width +
        "row 3 65.0\n"
        "image oneCell 1 66675 2 31750 ext 952500 762000 PNG 24x18 RGB\n"
        "sheet 空\n" + width +
        "sheet 无匹配\n" + width +
        "sheet 全失败\n" + width;
    EXPECT_EQ(dump, expected);

    // Five pictures from three files: each file's PNG is stored once.
    int media = 0;
    for (const testsupport::ZipEntry& e : testsupport::zip_entries(save)) media += e.name.rfind("xl/media/", 0) == 0 ? 1 : 0;
    EXPECT_EQ(media, 3);
}

// LibreOffice opens the saved workbook and writes it out again with every picture.
TEST_F(LocalInsert, LibreOfficeOpensTheResult) {
    const fs::path save = work_ / "lo_in.xlsx";
    const Run r = run(fixture("orders.xlsx"), pics_, save);
    ASSERT_EQ(r.result.success, 5);

    // Our reader finds every picture; LibreOffice's re-save of the kept workbook must hold them too.
    const testsupport::WorkbookView view = testsupport::view_of(save);
    const std::vector<std::pair<std::string, int>> counts{{"订单", 4}, {"第二页", 1}, {"空", 0}, {"无匹配", 0}, {"全失败", 0}};
    testsupport::WorkbookReaders readers;
    readers.libreoffice.sheets({"订单", "第二页", "空", "无匹配", "全失败"});
    for (const auto& [title, n] : counts) {
        EXPECT_EQ(view.sheet(title).lines_of("image").size(), static_cast<std::size_t>(n)) << title;
        readers.libreoffice.sheet(title).count("picture", n);
    }
    EXPECT_EQ(view.titles(), (std::vector<std::string>{"订单", "第二页", "空", "无匹配", "全失败"}));
    testsupport::keep_for_second_readers(save, readers);
}

// Every kind of sequence cell, as openpyxl writes it, read through the workbook layer.
TEST_F(LocalInsert, SequenceValuesOfEveryKind) {
    const fs::path dir = work_ / "seq_pics";
    fs::create_directories(dir);
    for (const char* name : {"0.png", "1.png", "3.png"}) fs::copy_file(pics_ / "1.png", dir / name);

    // Row of seq_values.xlsx -> the picture it receives (none: the row is skipped silently).
    const std::vector<std::pair<int, const char*>> table = {
        {1, "3.png"},     // the number 3
        {2, "3.png"},     // 3.9
        {3, "3.png"},     // " 3 "
        {4, "3.png"},     // "003"
        {5, "3.png"},     // "+3"
        {6, nullptr},     // "3.0"
        {7, nullptr},     // "No.3"
        {8, nullptr},     // ideographic blanks only
        {9, nullptr},     // a date (the 3rd of a month)
        {10, "0.png"},    // -0.5
        {11, "1.png"},    // TRUE
        {12, "3.png"},    // full-width 3 between ideographic blanks
        {13, nullptr},    // "-3"
        {14, "0.png"},    // FALSE
        {15, nullptr},    // the formula =1+2
        {16, "0.png"},    // "-0"
        {17, nullptr},    // "1 2"
        {18, nullptr},    // a time, 03:00
        {19, nullptr},    // -3.9
        {20, "1.png"},    // full-width 01
        {21, nullptr},    // 1.23e22
    };
    const fs::path save = work_ / "seq_out.xlsx";
    const Run r = run(fixture("seq_values.xlsx"), dir, save);

    std::vector<excel_handler::LogEvent> expected;
    int count = 0;
    for (const auto& [row, file] : table) {
        if (!file) continue;
        expected.push_back(ok("值", row, file));
        ++count;
    }
    expected.push_back("[完成] 文件已保存: " + u8(save));
    EXPECT_EQ(r.result.messages, expected);
    EXPECT_EQ(r.result.success, count);
    EXPECT_EQ(r.result.fail, 0);
}

// The three early returns: nothing saved, no temporary folder left, 0 and 0.
TEST_F(LocalInsert, EarlyReturns) {
    const fs::path empty = work_ / "empty";
    fs::create_directories(empty / "sub");
    testsupport::write_file(empty / "notes.txt", "x");
    testsupport::write_file(empty / ".png", "x");  // only a leading dot: no extension

    const fs::path nameless = work_ / "nameless";
    fs::create_directories(nameless);
    fs::copy_file(pics_ / "cover.png", nameless / "cover.png");
    fs::copy_file(pics_ / "B.png", nameless / xlsx::path_from_utf8("照片.JPG"));

    struct Case {
        fs::path dir;
        std::vector<excel_handler::LogEvent> messages;
    };
    const std::vector<Case> cases = {
        {work_ / "missing", {"[错误] 图片文件夹不存在: " + u8(work_ / "missing")}},
        {pics_ / "01.jpg", {"[错误] 图片文件夹不存在: " + u8(pics_ / "01.jpg")}},  // a file
        {empty, {"[警告] 图片文件夹中没有找到图片文件"}},
        {nameless,
         {"[提示] 以下图片无法提取序号，将跳过: cover.png, 照片.JPG", "[警告] 未找到任何可匹配序号的图片"}},
    };
    for (const auto& c : cases) {
        const fs::path save = work_ / "never.xlsx";
        const Run r = run(fixture("orders.xlsx"), c.dir, save);
        EXPECT_EQ(r.result.messages, c.messages) << c.dir;
        EXPECT_EQ(r.result.success, 0);
        EXPECT_EQ(r.result.fail, 0);
        EXPECT_TRUE(r.progress.empty());
        EXPECT_FALSE(fs::exists(save));
        EXPECT_TRUE(temp_folders().empty());
    }
}

// The workbook is loaded before the folder is looked at.
TEST_F(LocalInsert, MissingWorkbookBeforeMissingFolder) {
    const fs::path missing = work_ / "none.xlsx";
    try {
        run(missing, work_ / "no-folder", work_ / "out.xlsx");
        FAIL() << "no error";
    } catch (const OperationError& e) {
        EXPECT_EQ(std::string(e.what()), "文件不存在: " + u8(missing));
    }
    EXPECT_TRUE(temp_folders().empty());
}

// A save that fails ends the workbook with an error, and the temporary folder goes all the same.
TEST_F(LocalInsert, FailedSaveRemovesTheTemporaryFolder) {
    testsupport::write_file(work_ / "a-file", "x");
    fs::create_directories(work_ / "a-folder.xlsx");
    const std::string not_a_folder = xlsx::system_error_text(std::make_error_code(std::errc::not_a_directory));
    const std::vector<std::pair<fs::path, std::string>> saves = {
        // the save folder cannot be made
        {work_ / "a-file" / "out.xlsx", "无法创建保存文件夹: " + u8(work_ / "a-file") + ": " + not_a_folder},
        // a folder stands at the save path
        {work_ / "a-folder.xlsx", "cannot save to " + u8(work_ / "a-folder.xlsx") + ": it is a folder"},
    };
    for (const auto& [save, message] : saves) {
        std::vector<std::string> progress;
        bool saw_temp_folder = false;
        auto cb = [&](const excel_handler::LogEvent& line) {
            progress.push_back(line.text);
            if (line.text == "保存Excel文件...") saw_temp_folder = temp_folders().size() == 1;
        };
        try {
            ExcelHandler::insert_local_images(u8(fixture("orders.xlsx")),
                                              {.image_dir = u8(pics_),
                                               .insert_col = 1,
                                               .seq_col = 0,
                                               .width = 100,
                                               .height = 80,
                                               .save_path = u8(save)},
                                              cb);
            ADD_FAILURE() << "saved to " << save;
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        EXPECT_TRUE(saw_temp_folder) << save;
        EXPECT_EQ(progress.back(), "保存Excel文件...");
        EXPECT_TRUE(temp_folders().empty()) << save;
        EXPECT_TRUE(fs::is_directory(work_ / "a-folder.xlsx"));
    }
}

// Without a progress callback the operation runs the same and produces no progress lines.
TEST_F(LocalInsert, WithoutProgressCallback) {
    const fs::path save = work_ / "quiet.xlsx";
    const OperationResult r = ExcelHandler::insert_local_images(u8(fixture("orders.xlsx")),
                                                                {.image_dir = u8(pics_),
                                                                 .insert_col = 1,
                                                                 .seq_col = 0,
                                                                 .width = 100,
                                                                 .height = 80,
                                                                 .save_path = u8(save)},
                                                                nullptr);
    EXPECT_EQ(r.success, 5);
    EXPECT_EQ(r.fail, 3);
    EXPECT_EQ(r.messages.back(), "[完成] 文件已保存: " + u8(save));
    EXPECT_TRUE(temp_folders().empty());
}

}  // namespace
