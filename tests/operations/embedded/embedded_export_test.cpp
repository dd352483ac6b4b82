// Embedded picture export of whole workbooks: messages and their order, file names and formats,
// the package path, and the failures that cost one picture or the whole workbook.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "operations/embedded/embedded_support.h"
#include "support/sheet_workbook.h"
#include "support/second_readers.h"
#include "support/zip_files.h"
#include "operations/picture/picture_budget.h"

using excel_handler::ExcelHandler;
using excel_handler::OperationResult;
using namespace embedded_test;

namespace {

class EmbeddedExport : public ::testing::Test {
protected:
    OperationResult run(const std::string& path, std::optional<int> image_col, const std::string& fmt = "png",
                        std::optional<int> naming_col = std::nullopt) {
        return ExcelHandler::export_embedded_images(path,
                                                    {.image_col = image_col,
                                                     .output_dir = xlsx::path_to_utf8(out_),
                                                     .fmt = fmt,
                                                     .naming_col = naming_col},
                                                    rec_.callback());
    }
    std::vector<std::string> files() const { return sorted_file_names(out_); }
    std::string file(const std::string& name) const { return testsupport::read_file(out_ / xlsx::path_from_utf8(name)); }
    std::vector<std::string> progress() const {
        std::vector<std::string> lines;
        for (const Line& l : rec_.lines) lines.push_back(l.message);
        return lines;
    }

    testsupport::TempDir tmp_;
    fs::path out_ = tmp_ / xlsx::path_from_utf8("输出/图片");  // created by the operation, parents included
    Recorder rec_;
};

const std::string kNoPicturesInText = "[提示] 文字: 当前工作表中无图片，已跳过";
// The picture codec's text for bytes in no format it reads.
const std::string kUndecodable =
    "cannot identify picture data: not a PNG, JPEG, BMP, GIF, TIFF, WebP, HEIF, AVIF or ICO picture";

}  // namespace

// Pictures at B2, C3 and B2 again, no picture column, no naming column.
TEST_F(EmbeddedExport, MainPathMessagesNamesAndOrder) {
    const OperationResult r = run(fixture("xw_positions.xlsx"), std::nullopt);
    EXPECT_EQ(r.success, 3);
    EXPECT_EQ(r.fail, 0);
    EXPECT_EQ(r.messages, (std::vector<excel_handler::LogEvent>{
                              "[警告] 图片: 图片分布在多列 ['B', 'C']，可能导致命名混乱。建议指定单列导出。",
                              "[成功] 图片: img_B2_1.png",
                              "[成功] 图片: img_B2_2.png",
                              "[成功] 图片: img_C3.png",
                              kNoPicturesInText,
                          }));
    EXPECT_EQ(progress(), (std::vector<std::string>{
                              "扫描工作表 [图片]，发现 3 个图片对象...",
                              "导出: [图片] B列 行2...",
                              "导出: [图片] B列 行2...",
                              "导出: [图片] C列 行3...",
                              "扫描工作表 [文字]，发现 0 个图片对象...",
                              "[文字] tabrova未检测到图片，尝试ZIP存档提取...",
                          }));
    for (const Line& l : rec_.lines) EXPECT_EQ(l.tag, "info");
    EXPECT_EQ(files(), (std::vector<std::string>{"img_B2_1.png", "img_B2_2.png", "img_C3.png"}));
    EXPECT_EQ(png_width(file("img_B2_1.png")), 11);
    EXPECT_EQ(png_width(file("img_B2_2.png")), 13);
    EXPECT_EQ(png_width(file("img_C3.png")), 12);  // stored as JPEG, written as PNG
}

// Naming column A: "  苹果/梨　" is trimmed (the ideographic space too) and its slash replaced.
TEST_F(EmbeddedExport, NamingColumnAndFormats) {
    struct Case {
        std::string fmt;
        std::string ext;
        bool jpeg;
    };
    for (const Case& c : std::vector<Case>{{"png", "png", false}, {"JPG", "jpg", true}, {"jpeg", "jpg", true},
                                           {"gif", "gif", false}}) {
        SCOPED_TRACE(c.fmt);
        fs::remove_all(out_);
        const OperationResult r = run(fixture("xw_positions.xlsx"), std::nullopt, c.fmt, 0);
        EXPECT_EQ(r.success, 3);
        ASSERT_EQ(r.messages.size(), 5u);
        EXPECT_EQ(r.messages[1], "[成功] 图片: 苹果_梨_1." + c.ext);
        EXPECT_EQ(r.messages[2], "[成功] 图片: 苹果_梨_2." + c.ext);
        EXPECT_EQ(r.messages[3], "[成功] 图片: 香蕉." + c.ext);
        for (const std::string name : {"苹果_梨_1.", "苹果_梨_2.", "香蕉."}) {
            const std::string bytes = file(name + c.ext);
            EXPECT_EQ(is_jpeg(bytes), c.jpeg) << name;
            EXPECT_EQ(is_png(bytes), !c.jpeg) << name;
        }
    }
}

// The information separators U+001C..U+001F are white space like any other: a naming cell
// "\x1c香蕉\x1f" (stored as _x001C_ and _x001F_ escapes) names the file "香蕉", as the settings
// check trims a field and as link export trims its naming cell.
TEST_F(EmbeddedExport, NamingCellIsTrimmedOfInformationSeparators) {
    const fs::path book = tmp_ / "separators.xlsx";
    testsupport::copy_package(fixture("xw_positions.xlsx"), book,
                              {{"xl/sharedStrings.xml", testsupport::replace("<t>香蕉</t>", "<t>_x001C_香蕉_x001F_</t>")}});
    const OperationResult r = run(book.string(), std::nullopt, "png", 0);
    EXPECT_EQ(r.success, 3);
    ASSERT_EQ(r.messages.size(), 5u);
    EXPECT_EQ(r.messages[3], "[成功] 图片: 香蕉.png");
    EXPECT_EQ(files(), (std::vector<std::string>{"苹果_梨_1.png", "苹果_梨_2.png", "香蕉.png"}));
}

TEST_F(EmbeddedExport, PictureColumnFilter) {
    OperationResult r = run(fixture("xw_positions.xlsx"), 2);
    EXPECT_EQ(r.messages, (std::vector<excel_handler::LogEvent>{"[成功] 图片: img_C3.png", kNoPicturesInText}));
    EXPECT_EQ(files(), (std::vector<std::string>{"img_C3.png"}));

    r = run(fixture("xw_positions.xlsx"), 3);
    EXPECT_EQ(r.success, 0);
    EXPECT_EQ(r.fail, 0);
    EXPECT_EQ(r.messages, (std::vector<excel_handler::LogEvent>{"[警告] 图片: D列中未找到图片", kNoPicturesInText}));
    EXPECT_EQ(files(), (std::vector<std::string>{"img_C3.png"}));
}

// Columns B and D; naming texts "同名" twice and blanks once.
TEST_F(EmbeddedExport, EqualNamesAndBlankNamingCells) {
    const OperationResult r = run(fixture("columns_b_d.xlsx"), std::nullopt, "png", 0);
    EXPECT_EQ(r.messages, (std::vector<excel_handler::LogEvent>{
                              "[警告] Sheet1: 图片分布在多列 ['B', 'D']，可能导致命名混乱。建议指定单列导出。",
                              "[成功] Sheet1: 同名.png",
                              "[成功] Sheet1: 同名_1.png",
                              "[成功] Sheet1: img_B4.png",
                          }));
    EXPECT_EQ(png_width(file("同名.png")), 11);
    EXPECT_EQ(png_width(file("同名_1.png")), 12);
    EXPECT_EQ(png_width(file("img_B4.png")), 13);
}

TEST_F(EmbeddedExport, ExistingFilesAreNeverOverwritten) {
    testsupport::write_file(out_ / "img_B2_1.png", "keep me");
    testsupport::write_file(out_ / "img_C3.png", "keep me too");
    const OperationResult r = run(fixture("xw_positions.xlsx"), std::nullopt);
    EXPECT_EQ(r.success, 3);
    EXPECT_EQ(r.messages[1], "[成功] 图片: img_B2_1_1.png");
    EXPECT_EQ(r.messages[2], "[成功] 图片: img_B2_2.png");
    EXPECT_EQ(r.messages[3], "[成功] 图片: img_C3_1.png");
    EXPECT_EQ(file("img_B2_1.png"), "keep me");
    EXPECT_EQ(file("img_C3.png"), "keep me too");
    EXPECT_EQ(png_width(file("img_B2_1_1.png")), 11);
}

// Three pictures in B2, the second without media: k still counts it, in the order of the
// pictures, in the original format too (whose failure has no extension to name).
TEST_F(EmbeddedExport, UnreadablePictureKeepsItsNumber) {
    for (const auto& [fmt, failed_name] : {std::pair<std::string, std::string>{"png", "img_B2_2.png"},
                                           std::pair<std::string, std::string>{"original", "img_B2_2"}}) {
        SCOPED_TRACE(fmt);
        fs::remove_all(out_);
        const OperationResult r = run(fixture("three_in_b2_missing_middle.xlsx"), std::nullopt, fmt);
        EXPECT_EQ(r.success, 2);
        EXPECT_EQ(r.fail, 1);
        EXPECT_EQ(r.messages, (std::vector<excel_handler::LogEvent>{"[成功] Sheet1: img_B2_1.png",
                                                        "[失败] Sheet1 B列行2: 无法提取图片数据",
                                                        "[成功] Sheet1: img_B2_3.png"}));
        EXPECT_EQ(r.failures, (std::vector<excel_handler::FailedItem>{{"Sheet1", 2, failed_name, "无法提取图片数据"}}));
        EXPECT_EQ(files(), (std::vector<std::string>{"img_B2_1.png", "img_B2_3.png"}));
        EXPECT_EQ(png_width(file("img_B2_3.png")), 13);
    }
}

// Bytes that no codec reads fail in the save step; the other pictures are written.
TEST_F(EmbeddedExport, UndecodablePictureFailsOnlyItself) {
    const OperationResult r = run(fixture("undecodable_media.xlsx"), 1);
    EXPECT_EQ(r.success, 1);
    EXPECT_EQ(r.fail, 1);
    EXPECT_EQ(r.messages, (std::vector<excel_handler::LogEvent>{"[成功] 图片: img_B2_1.png",
                                                    "[失败] 图片 B列行2: 保存失败 - " + kUndecodable,
                                                    kNoPicturesInText}));
    EXPECT_EQ(files(), (std::vector<std::string>{"img_B2_1.png"}));
}

// Picture objects that the reader holds but cannot place: the sheet gives its scan line only.
TEST_F(EmbeddedExport, PicturesWithoutCellGiveOnlyTheScanLine) {
    const OperationResult r = run(fixture("absolute_anchor.xlsx"), std::nullopt);
    EXPECT_EQ(r.messages, (std::vector<excel_handler::LogEvent>{kNoPicturesInText}));
    EXPECT_EQ(progress(), (std::vector<std::string>{
                              "扫描工作表 [图片]，发现 3 个图片对象...",
                              "扫描工作表 [文字]，发现 0 个图片对象...",
                              "[文字] tabrova未检测到图片，尝试ZIP存档提取...",
                          }));
    EXPECT_TRUE(files().empty());
}

// The workbook reader sees no picture object (anchors under a name it does not know); the package
// is read directly, which does not look at anchor names.
TEST_F(EmbeddedExport, PackagePathWhenTheReaderSeesNoPicture) {
    const std::string path = fixture("unknown_anchor_names.xlsx");
    {
        const auto wb = ExcelHandler::load_workbook(path);
        ASSERT_TRUE(wb->worksheets().front()->pictures().empty());
    }
    const std::string green = zip_entry(path, "xl/media/image2.jpeg");
    const std::string red = zip_entry(path, "xl/media/image1.png");
    const std::string blue = zip_entry(path, "xl/media/image3.png");
    const OperationResult r = run(path, std::nullopt, "JPEG", 0);
    EXPECT_EQ(r.success, 2);
    EXPECT_EQ(r.fail, 0);
    // The format name goes into the file name exactly as received.
    EXPECT_EQ(r.messages, (std::vector<excel_handler::LogEvent>{"[成功] 图片 B列行2: 苹果_梨.JPEG", "[成功] 图片 C列行3: 香蕉.JPEG",
                                                    kNoPicturesInText}));
    EXPECT_EQ(rec_.lines, (std::vector<Line>{
                              {"扫描工作表 [图片]，发现 0 个图片对象...", "info"},
                              {"[图片] tabrova未检测到图片，尝试ZIP存档提取...", "info"},
                              {"  从ZIP提取图片: 列1行2, " + std::to_string(red.size()) + "字节", "info"},
                              {"  从ZIP提取图片: 列2行3, " + std::to_string(green.size()) + "字节", "info"},
                              {"  从ZIP提取图片: 列1行2, " + std::to_string(blue.size()) + "字节", "info"},
                              {"导出: [图片] B列 行2...", "info"},
                              {"导出: [图片] C列 行3...", "info"},
                              {"扫描工作表 [文字]，发现 0 个图片对象...", "info"},
                              {"[文字] tabrova未检测到图片，尝试ZIP存档提取...", "info"},
                          }));
    EXPECT_TRUE(is_jpeg(file("苹果_梨.JPEG")));
    EXPECT_TRUE(is_jpeg(file("香蕉.JPEG")));
    const QImage b2 = QImage::fromData(QByteArray::fromStdString(file("苹果_梨.JPEG")));
    EXPECT_EQ(b2.width(), 13);  // the later picture of B2

    // Package path with a picture column and default names.
    fs::remove_all(out_);
    const OperationResult c = run(path, 2);
    EXPECT_EQ(c.messages, (std::vector<excel_handler::LogEvent>{"[成功] 图片 C列行3: img_C3.png", kNoPicturesInText}));
    EXPECT_EQ(png_width(file("img_C3.png")), 12);
}

TEST_F(EmbeddedExport, CorpusWorkbooks) {
    struct Case {
        std::string file;
        std::vector<excel_handler::LogEvent> messages;
        int success, fail;
    };
    const std::vector<Case> cases{
        {"excel-image05.xlsx",
         {"[警告] Sheet1: 图片分布在多列 ['A', 'B', 'D', 'F']，可能导致命名混乱。建议指定单列导出。",
          "[成功] Sheet1: img_A1.png", "[成功] Sheet1: img_B3.png", "[成功] Sheet1: img_D5.png",
          "[成功] Sheet1: img_F9.png"},
         4, 0},
        {"excel-image06.xlsx", {"[成功] Sheet1: img_F2.png"}, 1, 0},
        {"excel-comment01.xlsx", {"[提示] Sheet1: 当前工作表中无图片，已跳过"}, 0, 0},
        // Pictures inside groups of shapes, as the workbook reader lists them.
        {"libreoffice-grouped-images.xlsx",
         {"[警告] LMNP_page garde: 图片分布在多列 ['A', 'E']，可能导致命名混乱。建议指定单列导出。",
          "[成功] LMNP_page garde: img_E25_1.png", "[成功] LMNP_page garde: img_E25_2.png",
          "[成功] LMNP_page garde: img_E25_3.png", "[成功] LMNP_page garde: img_A27_1.png",
          "[成功] LMNP_page garde: img_A27_2.png"},
         5, 0},
        // Charts only: the reader holds no picture, and the package has none for the sheets either.
        {"excel-mac-book1.xlsx",
         {"[提示] Sheet1: 当前工作表中无图片，已跳过", "[提示] Sheet2: 当前工作表中无图片，已跳过"},
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove_all(out_);
        const OperationResult r = run(corpus(c.file), std::nullopt);
        EXPECT_EQ(r.messages, c.messages);
        EXPECT_EQ(r.success, c.success);
        EXPECT_EQ(r.fail, c.fail);
        for (const std::string& name : files()) EXPECT_TRUE(is_png(file(name))) << name;
    }
}

// Pictures in formats that the codec cannot decode (EMF, WMF) each fail alone.
TEST_F(EmbeddedExport, VectorPicturesFailOneByOne) {
    const OperationResult r = run(corpus("poi-with-drawing.xlsx"), std::nullopt, "jpg");
    EXPECT_EQ(r.success, 2);
    EXPECT_EQ(r.fail, 3);
    EXPECT_EQ(r.messages, (std::vector<excel_handler::LogEvent>{
                              "[警告] Sheet1: 图片分布在多列 ['A', 'E', 'I']，可能导致命名混乱。建议指定单列导出。",
                              "[成功] Sheet1: img_A1.jpg",
                              "[失败] Sheet1 E列行2: 保存失败 - " + kUndecodable,
                              "[成功] Sheet1: img_I2.jpg",
                              "[失败] Sheet1 A列行11: 保存失败 - " + kUndecodable,
                              "[失败] Sheet1 I列行10: 保存失败 - " + kUndecodable,
                              "[提示] Sheet2: 当前工作表中无图片，已跳过",
                              "[提示] Sheet3: 当前工作表中无图片，已跳过",
                          }));
    EXPECT_EQ(files(), (std::vector<std::string>{"img_A1.jpg", "img_I2.jpg"}));
    EXPECT_TRUE(is_jpeg(file("img_A1.jpg")));
    EXPECT_TRUE(is_jpeg(file("img_I2.jpg")));
}

TEST_F(EmbeddedExport, WorkbookLevelFailuresEndTheCall) {
    EXPECT_THROW(
        {
            try {
                run((tmp_ / "missing.xls").string(), std::nullopt);
            } catch (const std::exception& e) {
                EXPECT_EQ(std::string(e.what()), "文件不存在: " + (tmp_ / "missing.xls").string());
                throw;
            }
        },
        std::exception);
    EXPECT_FALSE(fs::exists(out_)) << "the folder is created only after the workbook loads";

    // The output folder cannot be created: a file stands in its place.
    testsupport::write_file(tmp_ / "blocker", "x");
    const std::string blocked = (tmp_ / "blocker" / "out").string();
    try {
        ExcelHandler::export_embedded_images(fixture("xw_positions.xlsx"),
                                             {.image_col = std::nullopt,
                                              .output_dir = blocked,
                                              .fmt = "png",
                                              .naming_col = std::nullopt},
                                             nullptr);
        ADD_FAILURE() << "no error";
    } catch (const excel_handler::OperationError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "无法创建输出文件夹: " + blocked + ": " +
                      xlsx::system_error_text(std::make_error_code(std::errc::not_a_directory)));
    }
}

TEST_F(EmbeddedExport, WithoutCallbackTheResultIsTheSame) {
    const OperationResult with = run(fixture("xw_positions.xlsx"), std::nullopt, "png", 0);
    fs::remove_all(out_);
    const OperationResult without = ExcelHandler::export_embedded_images(
        fixture("xw_positions.xlsx"),
        {.image_col = std::nullopt, .output_dir = out_.string(), .fmt = "png", .naming_col = 0},
        nullptr);
    EXPECT_EQ(with.messages, without.messages);
    EXPECT_EQ(with.success, without.success);
}

// Forty pictures under one naming text, three of them undecodable: while pictures are encoded
// ahead, names are still given in row order and every message keeps its place.
TEST_F(EmbeddedExport, ManyPicturesKeepOrderAndNames) {
    const OperationResult r = run(fixture("many_same_name.xlsx"), 1, "png", 0);
    EXPECT_EQ(r.success, 37);
    EXPECT_EQ(r.fail, 3);
    std::vector<excel_handler::LogEvent> expected;
    std::vector<std::pair<std::string, int>> widths;  // file, width of its picture
    int written = 0;
    for (int i = 0; i < 40; ++i) {
        const int row = i + 2;
        if (row == 6 || row == 13 || row == 34) {
            expected.push_back("[失败] Sheet1 B列行" + std::to_string(row) + ": 保存失败 - " + kUndecodable);
            continue;
        }
        const std::string name = written == 0 ? "同名.png" : "同名_" + std::to_string(written) + ".png";
        ++written;
        expected.push_back("[成功] Sheet1: " + name);
        widths.emplace_back(name, 20 + i);
    }
    EXPECT_EQ(r.messages, expected);
    std::vector<std::string> progress_expected;
    for (int row = 2; row <= 41; ++row) progress_expected.push_back("导出: [Sheet1] B列 行" + std::to_string(row) + "...");
    std::vector<std::string> exports;
    for (const std::string& line : progress()) {
        if (line.rfind("导出: ", 0) == 0) exports.push_back(line);
    }
    EXPECT_EQ(exports, progress_expected);
    for (const auto& [name, width] : widths) EXPECT_EQ(png_width(file(name)), width) << name;
    EXPECT_EQ(files().size(), 37u);
}

// Pictures in flight are bounded by the picture budget, in bytes: with a budget of one and a half
// mid-sized pictures, those go one at a time, small ones go beside each other, and a picture
// larger than the whole budget is exported alone; every picture is written, in order.
// Counted here, not by the operation: a picture is in flight from its progress line until its
// file is written, and at each progress line the files in the folder tell which ones still are.
// A picture takes at least its decoded pixels (4 bytes each) while in flight.
TEST_F(EmbeddedExport, PicturesInFlightStayWithinTheBudget) {
    struct Size {
        int width, height;
    };
    const Size small1{60, 40}, small2{61, 40}, small3{62, 40}, small4{63, 40}, small5{64, 40}, small6{65, 40};
    const Size mid1{1000, 1000}, mid2{1001, 1000}, big{2500, 2500};
    const std::vector<Size> sizes = {small1, small2, small3, mid1, mid2, small4, big, small5, small6};
    const auto pixels = [](const Size& z) { return std::uint64_t(z.width) * std::uint64_t(z.height) * 4; };
    const std::uint64_t budget = pixels(mid1) + pixels(mid1) / 2;

    // Sheet1, a picture in each of B2:B10, made with the workbook layer.
    const fs::path plain = tmp_ / "plain.xlsx";
    testsupport::write_sheet_workbook(plain, {{"Sheet1", {{"name"}}}});
    auto wb = xlsx::Workbook::load(xlsx::path_to_utf8(plain));
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        QImage image(sizes[i].width, sizes[i].height, QImage::Format_RGB32);
        image.fill(qRgb(int(20 * i), 90, 160));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "PNG"));
        xlsx::NewPicture p = xlsx::NewPicture::from_png_bytes(std::make_shared<const std::string>(png.toStdString()));
        p.from.col = 1;
        p.from.row = int(i) + 1;
        wb->worksheets().front()->add_picture(std::move(p));
    }
    const fs::path book = tmp_ / "sizes.xlsx";
    wb->save(xlsx::path_to_utf8(book));

    // At the progress line of picture k, pictures 0 .. k-1 have been handed over, and those whose
    // bytes are not yet in a file of the folder (under its name, or a temporary one until its
    // batch is named, on Linux one without a name) are in flight (files are written in picture
    // order).
    std::vector<std::vector<std::size_t>> in_flight;
    std::size_t handed_over = 0;
    const auto on_progress = [&](const excel_handler::LogEvent& event) {
        const std::string& message = event.text;
        if (message.rfind("导出: ", 0) != 0) return;
        std::size_t written = 0;
        if (fs::exists(out_)) {
            for (const auto& e : fs::directory_iterator(out_)) written += e.is_regular_file() ? 1 : 0;
#ifdef __linux__
            written += testsupport::unnamed_files_held("self", out_).size();
#endif
        }
        std::vector<std::size_t> now;
        for (std::size_t i = written; i < handed_over; ++i) now.push_back(i);
        in_flight.push_back(now);
        ++handed_over;
    };
    excel_handler::picture::set_picture_budget(budget);
    const OperationResult r = ExcelHandler::export_embedded_images(
        xlsx::path_to_utf8(book), {.image_col = 1, .output_dir = xlsx::path_to_utf8(out_), .fmt = "png"}, on_progress);
    excel_handler::picture::set_picture_budget(0);

    ASSERT_EQ(in_flight.size(), sizes.size());
    bool beside_each_other = false;
    for (std::size_t k = 0; k < in_flight.size(); ++k) {
        const std::vector<std::size_t>& now = in_flight[k];
        SCOPED_TRACE("at the progress line of picture " + std::to_string(k));
        std::uint64_t held = 0;
        for (std::size_t i : now) held += pixels(sizes[i]);
        // Within the budget, or one picture alone.
        if (now.size() > 1) {
            EXPECT_LE(held, budget);
        }
        const auto has = [&](std::size_t i) { return std::find(now.begin(), now.end(), i) != now.end(); };
        EXPECT_FALSE(has(3) && has(4)) << "the two mid-sized pictures at once";
        if (has(6)) {
            EXPECT_EQ(now.size(), 1u) << "the picture larger than the budget beside others";
        }
        beside_each_other = beside_each_other || now.size() > 1;
    }
    // Small ones went beside each other, and the large one was handed over alone.
    EXPECT_TRUE(beside_each_other);
    EXPECT_EQ(in_flight[7], std::vector<std::size_t>{6});

    EXPECT_EQ(r.success, 9);
    EXPECT_EQ(r.fail, 0);
    std::vector<excel_handler::LogEvent> expected;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = "img_B" + std::to_string(i + 2) + ".png";
        expected.push_back("[成功] Sheet1: " + name);
        EXPECT_EQ(png_width(file(name)), sizes[i].width) << name;
    }
    EXPECT_EQ(r.messages, expected);
}

// 原格式: every picture written with the bytes stored in the package, under the extension of the
// format they are in, Office's vector pictures (EMF, WMF) of an Excel-made workbook included; the
// names and messages are those of the other formats with that extension.
TEST_F(EmbeddedExport, OriginalFormatWritesTheStoredMediaAsTheyAre) {
    struct Case {
        std::string file;
        std::vector<std::string> names;  // of the success lines, in the order of the pictures
        std::vector<excel_handler::LogEvent> messages;
        // Files Pillow must read as what their extensions say.
        std::vector<std::pair<std::string, testsupport::PictureExpectation>> pillow = {};
    };
    const std::vector<Case> cases{
        {"poi-with-drawing.xlsx",
         {"img_A1.jpg", "img_E2.emf", "img_I2.png", "img_A11.emf", "img_I10.wmf"},
         {"[警告] Sheet1: 图片分布在多列 ['A', 'E', 'I']，可能导致命名混乱。建议指定单列导出。",
          "[成功] Sheet1: img_A1.jpg", "[成功] Sheet1: img_E2.emf", "[成功] Sheet1: img_I2.png",
          "[成功] Sheet1: img_A11.emf", "[成功] Sheet1: img_I10.wmf", "[提示] Sheet2: 当前工作表中无图片，已跳过",
          "[提示] Sheet3: 当前工作表中无图片，已跳过"}},
        {"libreoffice-grouped-images.xlsx",
         {"img_E25_1.png", "img_E25_2.bmp", "img_E25_3.tif", "img_A27_1.gif", "img_A27_2.png"},
         {"[警告] LMNP_page garde: 图片分布在多列 ['A', 'E']，可能导致命名混乱。建议指定单列导出。",
          "[成功] LMNP_page garde: img_E25_1.png", "[成功] LMNP_page garde: img_E25_2.bmp",
          "[成功] LMNP_page garde: img_E25_3.tif", "[成功] LMNP_page garde: img_A27_1.gif",
          "[成功] LMNP_page garde: img_A27_2.png"},
         {{"img_E25_2.bmp", {"BMP", "70x70", "P", {}}},
          {"img_E25_3.tif", {"TIFF", "80x80", "P", {}}},
          {"img_A27_1.gif", {"GIF", "150x150", "P", {}}}}},
        {"excel-image05.xlsx",
         {"img_A1.png", "img_B3.jpg", "img_D5.jpg", "img_F9.png"},
         {"[警告] Sheet1: 图片分布在多列 ['A', 'B', 'D', 'F']，可能导致命名混乱。建议指定单列导出。",
          "[成功] Sheet1: img_A1.png", "[成功] Sheet1: img_B3.jpg", "[成功] Sheet1: img_D5.jpg",
          "[成功] Sheet1: img_F9.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove_all(out_);
        const std::string path = corpus(c.file);
        const OperationResult r = run(path, std::nullopt, "original");
        EXPECT_EQ(r.messages, c.messages);
        EXPECT_EQ(r.success, int(c.names.size()));
        EXPECT_EQ(r.fail, 0);
        std::vector<std::string> sorted = c.names;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(files(), sorted);
        // Each file holds its picture's media entry, read with libzip, byte for byte.
        const auto wb = ExcelHandler::load_workbook(path);
        std::size_t k = 0;
        for (const xlsx::Worksheet* ws : std::as_const(*wb).worksheets()) {
            for (const auto& [cell, pictures] : ExcelHandler::get_image_positions(*ws)) {
                for (const xlsx::Picture* picture : pictures) {
                    ASSERT_LT(k, c.names.size());
                    EXPECT_EQ(file(c.names[k]), zip_entry(path, picture->part_name().substr(1))) << c.names[k];
                    ++k;
                }
            }
        }
        EXPECT_EQ(k, c.names.size());
        for (const auto& [name, expected] : c.pillow) testsupport::keep_for_second_readers(out_ / name, expected);
    }
}

// In the original format a name already taken gets its number as in the other formats, the
// package path names its files by their bytes too, and bytes in no format, or cut short, fail
// with the texts of the other formats.
TEST_F(EmbeddedExport, OriginalFormatNamesAndFailures) {
    {
        SCOPED_TRACE("names");
        fs::create_directories(out_);
        testsupport::write_file(out_ / xlsx::path_from_utf8("香蕉.jpg"), "earlier");
        const std::string path = fixture("xw_positions.xlsx");
        const OperationResult r = run(path, std::nullopt, "original", 0);
        ASSERT_EQ(r.messages.size(), 5u);
        EXPECT_EQ(r.messages[1], "[成功] 图片: 苹果_梨_1.png");
        EXPECT_EQ(r.messages[2], "[成功] 图片: 苹果_梨_2.png");
        EXPECT_EQ(r.messages[3], "[成功] 图片: 香蕉_1.jpg");  // stored as JPEG
        EXPECT_EQ(file("香蕉.jpg"), "earlier");
        EXPECT_TRUE(is_jpeg(file("香蕉_1.jpg")));
    }
    {
        SCOPED_TRACE("package path");
        fs::remove_all(out_);
        const std::string path = fixture("unknown_anchor_names.xlsx");
        const OperationResult r = run(path, std::nullopt, "original", 0);
        EXPECT_EQ(r.messages, (std::vector<excel_handler::LogEvent>{"[成功] 图片 B列行2: 苹果_梨.png",
                                                                    "[成功] 图片 C列行3: 香蕉.jpg", kNoPicturesInText}));
        EXPECT_EQ(file("苹果_梨.png"), zip_entry(path, "xl/media/image3.png"));  // the later picture of B2
        EXPECT_EQ(file("香蕉.jpg"), zip_entry(path, "xl/media/image2.jpeg"));
    }
    {
        SCOPED_TRACE("no format");
        fs::remove_all(out_);
        const OperationResult r = run(fixture("undecodable_media.xlsx"), 1, "original");
        EXPECT_EQ(r.messages, (std::vector<excel_handler::LogEvent>{"[成功] 图片: img_B2_1.png",
                                                                    "[失败] 图片 B列行2: 保存失败 - " + kUndecodable,
                                                                    kNoPicturesInText}));
        EXPECT_EQ(files(), (std::vector<std::string>{"img_B2_1.png"}));
    }
    {
        SCOPED_TRACE("cut short");
        fs::remove_all(out_);
        const fs::path cut = tmp_ / "cut.xlsx";
        testsupport::copy_package(corpus("excel-image05.xlsx"), cut,
                                  {{"xl/media/image2.jpeg", [](auto& e) { e->data.resize(e->data.size() / 2); }}});
        const OperationResult r = run(cut.string(), std::nullopt, "original");
        EXPECT_EQ(r.success, 3);
        EXPECT_EQ(r.fail, 1);
        std::vector<std::string> failures;
        for (const excel_handler::LogEvent& m : r.messages) {
            if (m.text.starts_with("[失败]")) failures.push_back(m.text);
        }
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_TRUE(failures[0].ends_with(": 保存失败 - cannot decode JPEG picture: the data is truncated or damaged"))
            << failures[0];
        ASSERT_EQ(r.failures.size(), 1u);
        EXPECT_TRUE(r.failures[0].item.ends_with(".jpg")) << r.failures[0].item;
    }
}
