// Link picture insertion end to end: a real HTTP server on 127.0.0.1, workbooks made by the test
// workbook writer, the saved workbook read back with our own reader (and kept for openpyxl and
// LibreOffice to see the same), the temporary folder watched.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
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

// The order of the members matters: tmp is built from dir and scoped_tmp from tmp, and destruction
// runs the other way, so scoped_tmp ends while the folder is still there.
class LinkInsertTest : public ::testing::Test {
protected:
    // The body runs after the members are initialised, so the folder is made only after scoped_tmp
    // has been given its path, but before a test can use it.
    LinkInsertTest() { fs::create_directories(tmp); }

    // Progress callback that also looks into the temporary location when the save begins.
    excel_handler::ProgressCallback watching_callback() {
        // The lambda keeps a pointer to the fixture, so the callback must not outlive the test
        // object.
        return [this](const excel_handler::LogEvent& line) {
            progress.lines.emplace_back(line.text, excel_handler::tag_name(line.tag));
            // The match is on the whole text, so a changed save message would leave temp_entries
            // empty and fail the tests that expect one entry.
            if (line.text != "保存Excel文件...") return;
            // The listing has to be taken now: the folder is filled by this point and is gone once
            // the call has returned.
            temp_entries = linktest::names_in(tmp);
            // With no entry or several there is no single folder to look into; temp_files then
            // keeps its old value, and the size check in the test reports the problem.
            if (temp_entries.size() == 1) temp_files = linktest::names_in(tmp / temp_entries[0]);
        };
    }

    linktest::PictureServer server;
    testsupport::TempDir dir;
    fs::path tmp = dir / "tmp";
    linktest::ScopedTmpdir scoped_tmp{tmp};
    // The server's /hang never answers; two seconds stand in for the 30 of a real run.
    excel_handler::link::DownloadTimeoutOverride timeout{2.0};
    linktest::Progress progress;
    std::vector<std::string> temp_entries;  // the temporary location when the save began
    std::vector<std::string> temp_files;    // inside the call's temporary folder then
};

TEST_F(LinkInsertTest, InsertsEachPictureCentredAndSaves) {
    const std::string b = server.base();
    const fs::path book = dir / "links.xlsx";
    linktest::make_link_workbook("insert", book, b);
    const std::string before = testsupport::read_file(book);
    const fs::path save = dir / "out" / "a" / "结果.xlsx";  // the folders do not exist yet
    // The title holds characters that must be escaped in the workbook's XML and that Windows
    // forbids in file names. It is a raw string because of the quotes.
    const std::string s = R"(Pics|"<1>")";

    // Row 7 is already 100 points high, more than the 65 needed, so it is kept and the picture is
    // centred in the larger space: 100 points are 1270000 EMU, less 762000 for the picture leaves
    // 508000, and half of that is the offset 254000.
    const OperationResult r = ExcelHandler::insert_link_images(
        book.string(),
        {.url_col = 1, .insert_col = 0, .width = 100, .height = 80, .save_path = save.string()},
        watching_callback());

    // 3 + 4 = 7, rows 2 to 8. Row 9 holds the number 12345 instead of a link and is not counted.
    EXPECT_EQ(r.success, 3);
    EXPECT_EQ(r.fail, 4);
    // Two kinds of failure: rows 4 and 8 got no usable answer, while rows 5 and 6 got one whose
    // bytes are no picture. The closing line about the saved file is a message too, but it adds
    // nothing to the counters.
    EXPECT_EQ(r.messages, (std::vector<excel_handler::LogEvent>{
                              "[成功] " + s + " 行2: 原图已插入到 A2，显示尺寸 100x80",
                              "[成功] " + s + " 行3: 原图已插入到 A3，显示尺寸 100x80",
                              "[失败] " + s + " 行4: 下载失败",
                              "[失败] " + s + " 行5: 插入失败 - cannot identify picture data: not a PNG, JPEG, BMP, GIF, TIFF, WebP, HEIF, AVIF or ICO picture",
                              "[失败] " + s + " 行6: 插入失败 - cannot identify picture data: the data is empty (0 bytes)",
                              "[成功] " + s + " 行7: 原图已插入到 A7，显示尺寸 100x80",
                              "[失败] " + s + " 行8: 下载失败",
                              "[完成] 文件已保存: " + save.string(),
                          }));
    // Failed rows have a progress line as well, and the save line comes once, after the last row.
    EXPECT_EQ(progress.lines, info_lines({
                                  "下载并插入: [" + s + "] 行2 -  " + b + "/alpha.png ...",
                                  "下载并插入: [" + s + "] 行3 - " + b + "/go...",
                                  "下载并插入: [" + s + "] 行4 - " + b + "/missing...",
                                  "下载并插入: [" + s + "] 行5 - " + b + "/page.html...",
                                  "下载并插入: [" + s + "] 行6 - " + b + "/empty...",
                                  "下载并插入: [" + s + "] 行7 - " + b + "/alpha.png...",
                                  "下载并插入: [" + s + "] 行8 - " + b + "/hang...",
                                  "保存Excel文件...",
                              }));

    // One private folder during the call, one counter-named PNG per picture; gone afterwards.
    ASSERT_EQ(temp_entries.size(), 1u);
    // rfind with position 0 can only match at the start, so this is a prefix test; the rest of the
    // folder's name is left open.
    EXPECT_EQ(temp_entries[0].rfind("excel_link_insert_", 0), 0u);
    // The number counts pictures and not rows: row 7 is img_3 because rows 4 to 6 failed and used
    // no number.
    EXPECT_EQ(temp_files, (std::vector<std::string>{"img_1.png", "img_2.png", "img_3.png"}));
    // The whole private folder must be gone, not just the pictures in it.
    EXPECT_TRUE(linktest::names_in(tmp).empty());

    // The same link twice: fetched twice, two pictures.
    EXPECT_EQ(server.request_count("/alpha.png"), 2u);
    // The result goes to another path, so the source workbook must keep its bytes.
    EXPECT_EQ(testsupport::read_file(book), before);

    // Column A widened in every sheet, rows 2 and 3 raised, row 7 (100 points) kept; pictures
    // centred, shown at 100 x 80, stored at their own size; the workbook's own picture and cells kept.
    EXPECT_EQ(linktest::saved_workbook(save),
              "sheet " + s + "\n"
              "col A 16.285714285714285\n"
              "row 2 65.0\n"
              "row 3 65.0\n"
              "row 7 100.0\n"
              "cell A1 图片\n"
              "cell B1 链接\n"
              "cell C1 备注\n"
              "cell B2  " + b + "/alpha.png \n"
              "cell C2 第一行\n"
              "cell B3 " + b + "/go\n"
              "cell B4 " + b + "/missing\n"
              "cell B5 " + b + "/page.html\n"
              "cell B6 " + b + "/empty\n"
              "cell B7 " + b + "/alpha.png\n"
              "cell B8 " + b + "/hang\n"
              "cell B9 12345\n"
              "image oneCell 0 66675 1 31750 ext 952500 762000 PNG 40x30 RGBA\n"
              "image oneCell 0 66675 2 31750 ext 952500 762000 PNG 64x48 RGB\n"
              "image oneCell 0 66675 6 254000 ext 952500 762000 PNG 40x30 RGBA\n"
              "image oneCell 3 0 1 0 ext 228600 171450 PNG 24x18 RGB\n"
              "sheet empty\n"
              "col A 16.285714285714285\n"
              "cell A1 无链接\n");
}

TEST_F(LinkInsertTest, SheetTitlesNeverCollideInTemporaryNames) {
    // Titles "data" and "DATA" (one file on Windows under title-based names) and a title with
    // characters Windows forbids in file names.
    const std::string b = server.base();
    const fs::path book = dir / "titles.xlsx";
    // The three links lead to pictures of different sizes (24x18, 40x30 and 64x48), so a picture
    // that landed in the wrong sheet would show in the dump.
    linktest::make_link_workbook("titles", book, b);
    const fs::path save = dir / "titles_out.xlsx";

    // A width of 50 pixels gives a column of 50 / 7 + 2 = 9.14 characters, and a height of 50
    // gives a row of 50 x 0.75 + 5 = 42.5 points.
    const OperationResult r = ExcelHandler::insert_link_images(
        book.string(),
        {.url_col = 1, .insert_col = 2, .width = 50, .height = 50, .save_path = save.string()},
        nullptr);

    EXPECT_EQ(r.success, 3);
    EXPECT_EQ(r.fail, 0);
    // The pictures share row 2 and cell C2, so only the sheet sets them apart; temporary names
    // made from title and row could overwrite one another where case is ignored.
    EXPECT_EQ(r.messages, (std::vector<excel_handler::LogEvent>{
                              "[成功] data 行2: 原图已插入到 C2，显示尺寸 50x50",
                              "[成功] DATA 行2: 原图已插入到 C2，显示尺寸 50x50",
                              "[成功] a|b<c> 行2: 原图已插入到 C2，显示尺寸 50x50",
                              "[完成] 文件已保存: " + save.string(),
                          }));
    // Each sheet keeps its own picture (on reading, openpyxl renames the second title to DATA1,
    // LibreOffice to "DATA -1").
    EXPECT_EQ(linktest::saved_workbook(save, {{"DATA", "DATA1", "DATA -1"}}),
              "sheet data\n"
              "col C 9.142857142857142\n"
              "row 2 42.5\n"
              "cell B2 " + b + "/blue.png\n"
              "image oneCell 2 66675 1 31749 ext 476250 476250 PNG 24x18 RGB\n"
              "sheet DATA\n"
              "col C 9.142857142857142\n"
              "row 2 42.5\n"
              "cell B2 " + b + "/alpha.png\n"
              "image oneCell 2 66675 1 31749 ext 476250 476250 PNG 40x30 RGBA\n"
              "sheet a|b<c>\n"
              "col C 9.142857142857142\n"
              "row 2 42.5\n"
              "cell B2 " + b + "/photo.jpg\n"
              "image oneCell 2 66675 1 31749 ext 476250 476250 PNG 64x48 RGB\n");
    EXPECT_TRUE(linktest::names_in(tmp).empty());
}

// The picture lies above the grid and is not the cell's value, so link and picture can share a
// cell.
TEST_F(LinkInsertTest, PictureOverItsOwnLinkCellKeepsTheLink) {
    const std::string b = server.base();
    const fs::path book = dir / "single.xlsx";
    linktest::make_link_workbook("single", book, b);
    const fs::path save = dir / "same_col.xlsx";

    const OperationResult r = ExcelHandler::insert_link_images(
        book.string(),
        {.url_col = 1, .insert_col = 1, .width = 100, .height = 80, .save_path = save.string()},
        nullptr);

    EXPECT_EQ(r.messages, (std::vector<excel_handler::LogEvent>{
                              "[成功] Sheet1 行2: 原图已插入到 B2，显示尺寸 100x80",
                              "[完成] 文件已保存: " + save.string(),
                          }));
    // 100 pixels need 100 / 7 + 2 = 16.29 characters, and 80 pixels need 80 x 0.75 + 5 = 65
    // points. At 9525 EMU a pixel the picture is 952500 by 762000. The offsets are half the spare
    // room: 7 pixels or 66675 across, and (825500 - 762000) / 2 = 31750 down.
    EXPECT_EQ(linktest::saved_workbook(save),
              "sheet Sheet1\n"
              "col B 16.285714285714285\n"
              "row 2 65.0\n"
              "cell A2 名\n"
              "cell B2 " + b + "/alpha.png\n"
              "image oneCell 1 66675 1 31750 ext 952500 762000 PNG 40x30 RGBA\n");
}

TEST_F(LinkInsertTest, WorkbookWithoutLinksIsSavedWithItsColumnsWidened) {
    const fs::path save = dir / "no_links.xlsx";
    // Columns are widened in each sheet whether or not it has links, but rows are raised only
    // where a picture goes in; that is why row 2 of sheet "zero" stays at 0.
    const OperationResult r = ExcelHandler::insert_link_images(
        linktest::fixture("placement.xlsx").string(),
        {.url_col = 1, .insert_col = 0, .width = 100, .height = 80, .save_path = save.string()},
        watching_callback());

    EXPECT_EQ(r.success, 0);
    EXPECT_EQ(r.fail, 0);
    // The save takes place even with nothing inserted, and its message is the only one.
    EXPECT_EQ(r.messages, std::vector<excel_handler::LogEvent>{"[完成] 文件已保存: " + save.string()});
    EXPECT_EQ(progress.lines, info_lines({"保存Excel文件..."}));
    // Widened where 16.29 characters exceed the current width: not the 30 of own30, nor the
    // sheet default of 20.
    EXPECT_EQ(linktest::saved_workbook(save),
              "sheet none\n"
              "col A 16.285714285714285\n"
              "cell B1 no sizes of its own\n"
              "sheet own30\n"
              "col A 30.0\n"
              "cell B1 column A 30 characters\n"
              "sheet zero\n"
              "col A 16.285714285714285\n"
              "row 2 0.0\n"
              "cell B1 column A and row 2 stored as 0\n"
              "cell B2 row 2\n"
              "sheet defaults\n"
              "cell B1 sheet defaults 20 characters / 70 points\n");
    EXPECT_TRUE(linktest::names_in(tmp).empty());
}

TEST_F(LinkInsertTest, FailedSaveEndsTheCallAndRemovesTheTemporaryFolder) {
    const fs::path book = dir / "single.xlsx";
    linktest::make_link_workbook("single", book, server.base());

    // The save path is a folder: the workbook cannot be written there.
    const fs::path folder = dir / "taken";
    // An existing folder at the save path makes the writing itself fail, after the download and
    // the insertion have succeeded.
    fs::create_directories(folder);
    try {
        ExcelHandler::insert_link_images(book.string(),
                                         {.url_col = 1,
                                          .insert_col = 0,
                                          .width = 100,
                                          .height = 80,
                                          .save_path = folder.string()},
                                         watching_callback());
        ADD_FAILURE() << "saved";
    } catch (const std::exception& e) {
        // Caught as std::exception, so the text is fixed here but not the type of the error.
        EXPECT_EQ(std::string(e.what()), "cannot save to " + folder.string() + ": it is a folder");
    }
    // Shows that the temporary folder existed when the save began, so its absence below is the
    // result of a clean-up while the exception passed through.
    ASSERT_EQ(temp_entries.size(), 1u);
    EXPECT_EQ(temp_files, std::vector<std::string>{"img_1.png"});
    EXPECT_TRUE(linktest::names_in(tmp).empty());
    // The failed save must not drop a file into the folder that was in its way.
    EXPECT_TRUE(linktest::names_in(folder).empty());

    // The save folder cannot be made: a file stands in its way.
    temp_entries.clear();
    const fs::path blocker = dir / "blocker";
    testsupport::write_file(blocker, "x");
    // Two levels below a plain file. The error names the parent folder that could not be made, not
    // the workbook.
    const fs::path save = blocker / "sub" / "out.xlsx";
    try {
        ExcelHandler::insert_link_images(
            book.string(),
            {.url_col = 1, .insert_col = 0, .width = 100, .height = 80, .save_path = save.string()},
            watching_callback());
        ADD_FAILURE() << "no error";
    } catch (const OperationError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "无法创建保存文件夹: " + (blocker / "sub").string() + ": " +
                      std::make_error_code(std::errc::not_a_directory).message());
    }
    // The list was cleared before this call, so the entry comes from the second run: the save line
    // is printed before the save folder is created.
    ASSERT_EQ(temp_entries.size(), 1u);
    EXPECT_TRUE(linktest::names_in(tmp).empty());
}

// Reading the workbook comes first, so the call must end without leaving a temporary folder or a
// saved file.
TEST_F(LinkInsertTest, MissingWorkbookMakesNoTemporaryFolder) {
    const fs::path missing = dir / "missing.xlsx";
    try {
        ExcelHandler::insert_link_images(missing.string(),
                                         {.url_col = 1,
                                          .insert_col = 0,
                                          .width = 100,
                                          .height = 80,
                                          .save_path = (dir / "out.xlsx").string()},
                                         watching_callback());
        ADD_FAILURE() << "no error";
    } catch (const OperationError& e) {
        EXPECT_EQ(std::string(e.what()), "文件不存在: " + missing.string());
    }
    EXPECT_TRUE(linktest::names_in(tmp).empty());
    EXPECT_FALSE(fs::exists(dir / "out.xlsx"));
}

}  // namespace

namespace {

// The dump without every occurrence of `line`, and how many there were.
std::pair<std::string, int> without_line(const std::string& dump, const std::string& line) {
    std::string rest;
    int count = 0;
    std::size_t start = 0;
    // Works through whole lines with their newline: for the dump "a\nb\na\n" and the line "a\n"
    // the result is "b\n" and 2.
    while (start < dump.size()) {
        std::size_t end = dump.find('\n', start);
        // Moves past the newline so that it belongs to the piece. A last line without one runs to
        // the end of the dump, and would not equal a `line` that ends in a newline.
        end = end == std::string::npos ? dump.size() : end + 1;
        const std::string l = dump.substr(start, end - start);
        // Compares the whole line, so a longer line that merely contains the text stays in the
        // dump.
        if (l == line) {
            ++count;
        } else {
            rest += l;
        }
        start = end;
    }
    return {rest, count};
}

// Counts the sheet headings of a dump, which is the number of widened columns to expect.
int count_sheets(const std::string& dump) {
    int n = 0;
    for (std::size_t p = 0; (p = dump.find("sheet ", p)) != std::string::npos; ++p) {
        // Only a hit at the start of a line is a heading; cell text can contain the word too, as
        // in "cell B1 sheet defaults 20 characters". The test for 0 must come first, since there
        // is no character before the first one.
        if (p == 0 || dump[p - 1] == '\n') ++n;
    }
    return n;
}

// Inherits the whole insertion fixture, so the temporary folder is watched here as well.
class CorpusInsertTest : public LinkInsertTest, public ::testing::WithParamInterface<const char*> {};

// Column 701, counted from 0, is ZZ: A to Z are 0 to 25 and the 676 two-letter names are 26 to
// 701. It lies far to the right, so the widening is easy to tell from the workbook's own columns.
TEST_P(CorpusInsertTest, WorkbookOfAnotherProducerKeepsItsPicturesAndCells) {
    const fs::path book = fs::path(LINK_CORPUS_DIR) / GetParam();
    const fs::path save = dir / "saved.xlsx";
    // No links in column A: nothing changes but the width of column ZZ in every sheet.
    const OperationResult r = ExcelHandler::insert_link_images(
        book.string(),
        {.url_col = 0, .insert_col = 701, .width = 100, .height = 80, .save_path = save.string()},
        nullptr);
    // Saving is the only event: a cell in column A taken for a link would add a message of its
    // own.
    EXPECT_EQ(r.messages, std::vector<excel_handler::LogEvent>{"[完成] 文件已保存: " + save.string()});

    const std::string before = linktest::dump_workbook(book);
    // Takes the one intended change out of the new dump, so that what remains can be compared with
    // the old one as a whole.
    const auto [after, widened] = without_line(linktest::dump_workbook(save), "col ZZ 16.285714285714285\n");
    EXPECT_EQ(after, before);
    // The widened column must turn up once for each sheet, since removing its lines would
    // otherwise hide a sheet that was missed.
    EXPECT_EQ(widened, count_sheets(before));
    EXPECT_TRUE(linktest::names_in(tmp).empty());
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusInsertTest,
                         ::testing::Values("excel-image01.xlsx", "libreoffice-pictures-chart.xlsx",
                                           "poi-with-drawing.xlsx", "drawing-one-cell-anchor.xlsx"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& c : n) {
                                 // GoogleTest allows only letters, digits and underscores in these
                                 // names: "excel-image01.xlsx" becomes "excel_image01_xlsx". The
                                 // cast is needed because isalnum is undefined for negative
                                 // values, which a plain char can have.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return n;
                         });

}  // namespace
