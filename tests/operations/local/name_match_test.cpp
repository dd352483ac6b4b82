// Local picture insertion matched by name, sub-folders and the files a folder holds that the
// program does not read: the keys of cells and stems, the pictures of each key, the listing of a
// tree, and the operation end to end with its accounting lines and its list of failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "operations/excel_handler.h"
#include "operations/local/local_insert_plan.h"
#include "operations/local/local_match.h"
#include "default_env.h"
#include "support/picture_files.h"
#include "support/saved_workbook_view.h"
#include "support/second_readers.h"
#include "support/test_support.h"
#include "support/workbook_writer.h"

namespace {

namespace fs = std::filesystem;
using excel_handler::ExcelHandler;
using excel_handler::FailedItem;
using excel_handler::LocalInsertParams;
using excel_handler::MatchBy;
using excel_handler::OperationResult;
using excel_handler::Placement;
using excel_handler::local::cell_key;
using excel_handler::local::match_key;
using excel_handler::local::numbered_stem;
using excel_handler::local::NumberedStem;
using excel_handler::local::PictureFile;
using excel_handler::local::pictures_by_key;
using Kind = xlsx::CellValue::Kind;

std::string u8(const fs::path& p) { return xlsx::path_to_utf8(p); }
fs::path p8(const std::string& s) { return xlsx::path_from_utf8(s); }

// A path below the picture folder as the log shows it: the system's separator.
std::string shown(std::initializer_list<const char*> parts) {
    fs::path p;
    for (const char* part : parts) p /= p8(part);
    return u8(p);
}

xlsx::CellValue text_cell(std::string t) {
    xlsx::CellValue v;
    v.kind = Kind::Text;
    v.text = std::move(t);
    return v;
}
xlsx::CellValue whole_cell(std::string digits) {
    xlsx::CellValue v;
    v.kind = Kind::Number;
    v.whole = true;
    v.text = std::move(digits);
    v.number = std::stod(v.text);
    return v;
}
xlsx::CellValue fraction_cell(double d) {
    xlsx::CellValue v;
    v.kind = Kind::Number;
    v.number = d;
    return v;
}

TEST(LocalInsertKeys, CellsAndStemsCompareInOneForm) {
    struct Case {
        const char* what;
        xlsx::CellValue cell;
        const char* stem;  // a file's stem that must give the same key
        std::string key;
    };
    const std::vector<Case> cases = {
        {"a barcode stored as a number", whole_cell("6901234567890"), "6901234567890", "6901234567890"},
        {"a whole number", whole_cell("42"), "42", "42"},
        {"a fraction keeps its point", fraction_cell(2.5), "2.5", "2.5"},
        {"a code with dashes", text_cell("A-10-23"), "A-10-23", "a-10-23"},
        {"a code with Chinese", text_cell("B77-红"), "b77-红", "b77-红"},
        {"letter case", text_cell("Sku9"), "SKU9", "sku9"},
        {"full-width letters and digits", text_cell("ＡＢ１"), "ab1", "ab1"},
        {"full-width lower-case letters", text_cell("ｘｙ"), "XY", "xy"},
        {"blanks at both ends", text_cell(" \tA1023\u3000"), "A1023 ", "a1023"},
        {"blanks inside stay", text_cell("A 1"), "a 1", "a 1"},
        {"a key that is itself numbered", text_cell("X_2"), "x_2", "x_2"},
        {"non-ASCII letters keep their case", text_cell("Ärger"), "Ärger", "Ärger"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cell_key(c.cell), c.key) << c.what;
        EXPECT_EQ(match_key(c.stem), c.key) << c.what;
    }
    EXPECT_EQ(cell_key(xlsx::CellValue{}), "");
    EXPECT_EQ(cell_key(text_cell(" \u3000")), "");
}

TEST(LocalInsertKeys, NumberedStems) {
    const std::vector<std::pair<const char*, std::optional<NumberedStem>>> cases = {
        {"a1023_2", NumberedStem{"a1023", 2}},
        {"a1023-2", NumberedStem{"a1023", 2}},
        {"a1023(2)", NumberedStem{"a1023", 2}},
        {"a1023 (2)", NumberedStem{"a1023", 2}},
        {"a1023（2）", NumberedStem{"a1023", 2}},
        {"a1023_007", NumberedStem{"a1023", 7}},
        {"b77-红-3", NumberedStem{"b77-红", 3}},
        {"x_2_3", NumberedStem{"x_2", 3}},
        {"a1023", std::nullopt},
        {"a1023_", std::nullopt},
        {"a1023_x", std::nullopt},
        {"a1023_2b", std::nullopt},
        {"a1023(2", std::nullopt},
        {"a1023()", std::nullopt},
        {"a1023(-2)", std::nullopt},
        {"a1023（2)", std::nullopt},
        {"_2", std::nullopt},
        {"(2)", std::nullopt},
        {"a_99999999999999999999", std::nullopt},
    };
    for (const auto& [stem, expected] : cases) {
        EXPECT_EQ(numbered_stem(stem), expected) << stem;
    }
}

PictureFile picture(std::vector<std::string> folders, std::string file) {
    fs::path p;
    for (const auto& f : folders) p /= p8(f);
    return {u8(p / p8(file)), std::move(folders), std::move(file)};
}

// The order of a key's pictures: the bare key, the numbered stems by n (then by name), the
// pictures of a folder named as the key by name; a stem that is a key of its own stays its own.
TEST(LocalInsertKeys, PicturesOfEachKeyInTheirOrder) {
    const std::vector<PictureFile> pictures = {
        picture({}, "A1023 (3).png"),    // 0
        picture({}, "A1023-1.png"),      // 1
        picture({}, "A1023.jpg"),        // 2
        picture({}, "A1023_10.png"),     // 3
        picture({}, "A1023_2.jpg"),      // 4
        picture({}, "A1023（2）.png"),   // 5
        picture({}, "X_2.png"),          // 6
        picture({}, "x.png"),            // 7
        picture({}, "孤儿.png"),         // 8
        picture({"A1023"}, "back.jpg"),  // 9
        picture({"A1023"}, "front.jpg"), // 10
        picture({"A1023", "细节"}, "1.jpg"),  // 11: the nearest folder named as a key
        picture({"a1023"}, "X.png"),     // 12: its stem is a key: it is X's
        picture({"其他"}, "备注.png"),   // 13
    };
    const std::unordered_set<std::string> keys = {"a1023", "x", "x_2", "无图"};
    std::vector<std::size_t> unmatched;
    const auto by_key = pictures_by_key(pictures, keys, unmatched);
    EXPECT_EQ(by_key.at("a1023"), (std::vector<std::size_t>{2, 1, 4, 5, 0, 3, 9, 10, 11}));
    EXPECT_EQ(by_key.at("x"), (std::vector<std::size_t>{7, 12}));
    EXPECT_EQ(by_key.at("x_2"), (std::vector<std::size_t>{6}));
    EXPECT_FALSE(by_key.contains("无图"));
    EXPECT_EQ(unmatched, (std::vector<std::size_t>{8, 13}));
}

// A tree listed: every sub-folder's pictures, components compared one after another, names
// below the folder with the system's separator; the formats not read and the links apart.
TEST(LocalInsertListing, TreeInComponentOrder) {
    testsupport::TempDir dir;
    for (const char* name : {"a.png", "a/1.png", "a/b/3.png", "B/2.png", "b.png", "a/b/x.psd", "a/notes.txt"}) {
        const fs::path p = dir / p8(name);
        fs::create_directories(p.parent_path());
        testsupport::write_file(p, "x");
    }
    fs::create_directories(dir / "空");
    std::error_code ec;
    fs::create_directory_symlink(dir.path(), dir / "a" / "up", ec);
    const bool linked = !ec;

    const auto listing = excel_handler::local::list_pictures(u8(dir.path()), true);
    std::vector<std::string> names;
    for (const auto& p : listing.pictures) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{shown({"B", "2.png"}), shown({"a", "1.png"}),
                                               shown({"a", "b", "3.png"}), "a.png", "b.png"}));
    EXPECT_EQ(listing.pictures[2].folders, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(listing.pictures[2].file_name, "3.png");
    EXPECT_EQ(listing.unreadable, (std::vector<std::string>{shown({"a", "b", "x.psd"})}));
    EXPECT_EQ(listing.linked_folders, linked ? std::vector<std::string>{shown({"a", "up"})} : std::vector<std::string>{});
    EXPECT_TRUE(listing.unlisted_folders.empty());
}

TEST(LocalInsertExtension, FormatsNotReadAreTold) {
    using excel_handler::local::has_picture_extension;
    using excel_handler::local::has_unreadable_picture_extension;
    // Read today or once their decoder is there: told exactly while they are not read.
    for (const char* name : {"IMG_0001.HEIC", "a.heif", "a.hif", "a.avif"}) {
        EXPECT_EQ(has_unreadable_picture_extension(name), !has_picture_extension(name)) << name;
    }
    const std::vector<std::pair<const char*, bool>> cases = {
        {"a.jxl", true},  {"a.SVG", true},  {"a.psd", true},   {"a.raw", true},   {"a.dng", true},
        {"a.CR2", true},  {"a.nef", true},  {"a.emf", true},   {"a.wmf", true},   {"a.png", false},
        {"a.jpg", false}, {"a.txt", false}, {"a.xlsx", false}, {".psd", false},   {"psd", false},
        {"a.psd.txt", false},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(has_unreadable_picture_extension(name), expected) << name;
    }
}

// A folder of pictures and a workbook made for each case, the operation run with a private
// TMPDIR.
class NameMatch : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work_ / "tmp");
        scoped_tmp_.emplace(work_ / "tmp");
        pics_ = work_ / "pics";
        fs::create_directories(pics_);
    }
    void TearDown() override { scoped_tmp_.reset(); }

    // A small picture; `width` tells the files apart in the saved workbook.
    void picture_file(const std::string& name, int width = 4) {
        const fs::path p = pics_ / p8(name);
        fs::create_directories(p.parent_path());
        testsupport::write_file(p, testsupport::picture_bytes(width, 3));
    }

    OperationResult run(const fs::path& book, MatchBy match, bool recursive = false,
                        Placement placement = Placement::over_cell) {
        LocalInsertParams params{.image_dir = u8(pics_), .insert_col = 1, .seq_col = 0, .match = match,
                                 .recursive = recursive, .save_path = u8(save())};
        params.options.placement = placement;
        return ExcelHandler::insert_local_images(u8(book), params, [this](const excel_handler::LogEvent& e) {
            progress_.push_back(e.text);
        });
    }
    fs::path save() const { return work_ / "out.xlsx"; }
    // A workbook whose sheet S holds the sequence numbers 1, 2 and 3 in A1:A3.
    fs::path numbered_book() const {
        const fs::path book = work_ / "numbers.xlsx";
        testsupport::WorkbookWriter w;
        w.sheet("S").number("A1", 1).number("A2", 2).number("A3", 3);
        w.save(book);
        return book;
    }

    testsupport::TempDir work_;
    fs::path pics_;
    std::vector<std::string> progress_;
    std::optional<testsupport::ScopedTmpdir> scoped_tmp_;
};

std::string ok(const std::string& sheet, int row, const std::string& file) {
    return "[成功] " + sheet + " 行" + std::to_string(row) + ": 原图 " + file + " 已插入，显示尺寸 100x80";
}

// The keys a shop's list holds, one picture each; the rows without a picture and the pictures
// without a row, in the log and in the list of failures; more than twenty rows cut short.
TEST_F(NameMatch, KeysFindTheirPicturesAndTheRestIsAccountedFor) {
    const fs::path book = work_ / "商品.xlsx";
    {
        testsupport::WorkbookWriter w;
        w.sheet("商品")
            .text("A1", "编码")
            .text("A2", "A1023")
            .text("A3", "b77-红")
            .number("A4", 6901234567890)
            .text("A5", "ＡＢ１")
            .text("A6", "  x_2 ")
            .text("A7", "X")
            .text("A8", "无图")
            .text("A10", "a1023");
        auto& many = w.sheet("多");
        for (int row = 1; row <= 22; ++row) many.text("A" + std::to_string(row), "K" + std::to_string(row));
        w.sheet("空");
        w.save(book);
    }
    for (const char* name : {"A1023.jpg", "B77-红.jpg", "6901234567890.png", "AB1.PNG", "X_2.png", "X.png",
                             "孤儿.png", "A1023_x.png"}) {
        picture_file(name);
    }
    testsupport::write_file(pics_ / "IMG_0001.psd", "8BPS");
    testsupport::write_file(pics_ / "notes.txt", "x");

    const OperationResult r = run(book, MatchBy::name);
    const std::vector<excel_handler::LogEvent> expected = {
        "[提示] 以下文件不是支持的图片格式，已跳过: IMG_0001.psd",
        ok("商品", 2, "A1023.jpg"),
        ok("商品", 3, "B77-红.jpg"),
        ok("商品", 4, "6901234567890.png"),
        ok("商品", 5, "AB1.PNG"),
        ok("商品", 6, "X_2.png"),
        ok("商品", 7, "X.png"),
        ok("商品", 10, "A1023.jpg"),
        "[提示] 商品: 2 行没有找到图片: 1, 8",
        "[提示] 多: 22 行没有找到图片: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20等",
        "[提示] 多: A列中未找到与图片名称匹配的值",
        "[提示] 空: A列中未找到与图片名称匹配的值",
        "[提示] 以下图片没有匹配的行: A1023_x.png, 孤儿.png",
        "[完成] 文件已保存: " + u8(save()),
    };
    EXPECT_EQ(r.messages, expected);
    EXPECT_EQ(r.success, 7);
    EXPECT_EQ(r.fail, 0);

    std::vector<FailedItem> failures = {{"商品", 1, "编码", "没有找到名称为 编码 的图片"},
                                        {"商品", 8, "无图", "没有找到名称为 无图 的图片"}};
    for (int row = 1; row <= 22; ++row) {
        const std::string key = "K" + std::to_string(row);
        failures.push_back({"多", row, key, "没有找到名称为 " + key + " 的图片"});
    }
    failures.push_back({"", 0, "A1023_x.png", "A列中没有与文件名匹配的名称"});
    failures.push_back({"", 0, "孤儿.png", "A列中没有与文件名匹配的名称"});
    EXPECT_EQ(r.failures, failures);

    const auto view = testsupport::view_of(save());
    EXPECT_EQ(view.sheet("商品").lines_of("image").size(), 7u);
    EXPECT_TRUE(view.sheet("多").lines_of("image").empty());
}

// A row whose key has several pictures takes the first in a cell that holds one picture; its
// line says how many were left out. A workbook in which no key finds a picture is not saved.
TEST_F(NameMatch, PlacementsOfOnePictureACellTakeTheFirstOfSeveral) {
    const fs::path book = work_ / "book.xlsx";
    {
        testsupport::WorkbookWriter w;
        w.sheet("S").text("A1", "A1023").text("A2", "B9");
        w.save(book);
    }
    picture_file("A1023 (3).png", 5);
    picture_file("A1023_2.jpg", 6);
    picture_file("A1023.jpg", 7);
    picture_file("A1023-1.png", 8);
    picture_file("B9.png", 9);

    // The placements that hold one picture a cell, and the end of the row's line.
    const std::vector<std::pair<Placement, std::string>> one_a_cell{
        {Placement::in_cell, "（另有 3 张图片未插入：嵌入单元格只容一张图片）"},
        {Placement::wps_in_cell, "（另有 3 张图片未插入：嵌入单元格只容一张图片）"},
        {Placement::note, "（另有 3 张图片未插入：批注只容一张图片）"},
    };
    for (const auto& [placement, left_out] : one_a_cell) {
        SCOPED_TRACE(static_cast<int>(placement));
        const OperationResult r = run(book, MatchBy::name, false, placement);
        const std::vector<excel_handler::LogEvent> expected = {
            ok("S", 1, "A1023.jpg") + left_out,
            ok("S", 2, "B9.png"),
            "[完成] 文件已保存: " + u8(save()),
        };
        EXPECT_EQ(r.messages, expected);
        EXPECT_EQ(r.success, 2);
        EXPECT_TRUE(r.failures.empty());
    }

    // Nothing matches: the accounting, a warning, and nothing saved.
    fs::remove(save());
    {
        testsupport::WorkbookWriter w;
        w.sheet("S").text("A1", "无");
        w.save(book);
    }
    const OperationResult none = run(book, MatchBy::name);
    const std::vector<excel_handler::LogEvent> expected = {
        "[提示] S: 1 行没有找到图片: 1",
        "[提示] 以下图片没有匹配的行: A1023 (3).png, A1023-1.png, A1023.jpg, A1023_2.jpg, B9.png",
        "[警告] 未找到任何与A列名称匹配的图片",
    };
    EXPECT_EQ(none.messages, expected);
    EXPECT_FALSE(fs::exists(save()));
}

// The pixel width of a stored picture (PNG), which tells the test's files apart.
int png_width(std::string_view bytes) {
    if (bytes.size() < 24) return -1;
    const auto b = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(bytes[i])); };
    return (b(16) << 24) | (b(17) << 16) | (b(18) << 8) | b(19);
}

// A key's several pictures with every placement: the floating ones side by side in their order,
// 6 px apart, the group centred in the cell, the sheet's column widened once for its widest
// group, one success line each; the in-cell ones the first only, the column as for one picture.
TEST_F(NameMatch, SeveralPicturesOfARowWithEveryPlacement) {
    const fs::path book = work_ / "book.xlsx";
    {
        testsupport::WorkbookWriter w;
        w.sheet("S").text("A1", "A1023").text("A2", "B9");
        w.sheet("T").text("A1", "B9");
        w.save(book);
    }
    picture_file("A1023 (3).png", 7);
    picture_file("A1023.png", 5);
    picture_file("A1023_2.png", 6);
    picture_file("A1023/z.png", 8);
    picture_file("B9.png", 9);
    constexpr std::int64_t EMU = 9525;

    std::optional<double> floating_width;
    std::optional<double> in_cell_width;
    for (const Placement placement : {Placement::over_cell, Placement::move_and_size, Placement::in_cell,
                                      Placement::wps_in_cell}) {
        SCOPED_TRACE(static_cast<int>(placement));
        const bool in_cell = placement == Placement::in_cell || placement == Placement::wps_in_cell;
        const OperationResult r = run(book, MatchBy::name, true, placement);
        std::vector<excel_handler::LogEvent> expected;
        if (in_cell) {
            expected = {ok("S", 1, "A1023.png") + "（另有 3 张图片未插入：嵌入单元格只容一张图片）", ok("S", 2, "B9.png"),
                        ok("T", 1, "B9.png")};
        } else {
            expected = {ok("S", 1, "A1023.png"), ok("S", 1, "A1023_2.png"), ok("S", 1, "A1023 (3).png"),
                        ok("S", 1, shown({"A1023", "z.png"})), ok("S", 2, "B9.png"), ok("T", 1, "B9.png")};
        }
        expected.push_back("[完成] 文件已保存: " + u8(save()));
        EXPECT_EQ(r.messages, expected);
        EXPECT_EQ(r.success, in_cell ? 3 : 6);

        const auto wb = xlsx::Workbook::load(u8(save()));
        const xlsx::Worksheet& sheet = *wb->worksheets()[0];
        const double s_width = sheet.column_width("B").value_or(0);
        const double t_width = wb->worksheets()[1]->column_width("B").value_or(0);
        if (in_cell) {
            EXPECT_EQ(s_width, t_width);  // one picture a cell on both sheets
            in_cell_width = s_width;
            continue;
        }
        EXPECT_GT(s_width, t_width);  // widened for four pictures on S, for one on T
        floating_width = s_width;
        // Row 1's four pictures, left to right, in their order.
        std::vector<std::pair<std::int64_t, int>> row1;  // (offset in EMU, pixel width of the file)
        for (const xlsx::Picture& p : sheet.pictures()) {
            const xlsx::Anchor* a = p.anchor();
            ASSERT_TRUE(a && a->from);
            if (a->from->row == 0) row1.push_back({a->from->col_off, png_width(p.data())});
        }
        std::sort(row1.begin(), row1.end());
        ASSERT_EQ(row1.size(), 4u);
        for (std::size_t k = 0; k < row1.size(); ++k) EXPECT_EQ(row1[k].second, static_cast<int>(5 + k));
        for (std::size_t k = 1; k < row1.size(); ++k) EXPECT_EQ(row1[k].first - row1[k - 1].first, 106 * EMU);
        // Centred: as much room left of the group as right of it, within a pixel.
        const std::int64_t cell = static_cast<std::int64_t>(s_width * 7 * EMU);
        const std::int64_t right = cell - (row1.back().first + 100 * EMU);
        EXPECT_LE(std::abs(right - row1.front().first), EMU);
        // openpyxl must find the same columns, rows and pictures; LibreOffice must open it.
        testsupport::WorkbookReaders readers;
        testsupport::view_of(save()).expect_of(readers.openpyxl, {"col", "row", "image"});
        testsupport::keep_for_second_readers(save(), readers);
    }
    ASSERT_TRUE(floating_width && in_cell_width);
    EXPECT_LT(*in_cell_width, *floating_width);
}

// The files of picture formats the program does not read are named in one line, in number
// matching too, where every other message stays as it was.
TEST_F(NameMatch, NumberMatchingNamesTheFormatsItDoesNotRead) {
    const fs::path book = numbered_book();
    picture_file("1.png");
    for (const char* name : {"2.psd", "3.SVG", "4.jxl", "a.txt", "b.xlsx"}) testsupport::write_file(pics_ / name, "x");
    const OperationResult r = run(book, MatchBy::number);
    const std::vector<excel_handler::LogEvent> expected = {
        "[提示] 以下文件不是支持的图片格式，已跳过: 2.psd, 3.SVG, 4.jxl",
        ok("S", 1, "1.png"),
        "[完成] 文件已保存: " + u8(save()),
    };
    EXPECT_EQ(r.messages, expected);
    EXPECT_TRUE(r.failures.empty());

    // Only such files: the notice, then the warning of a folder without pictures.
    fs::remove(pics_ / "1.png");
    const std::vector<excel_handler::LogEvent> only = {
        "[提示] 以下文件不是支持的图片格式，已跳过: 2.psd, 3.SVG, 4.jxl",
        "[警告] 图片文件夹中没有找到图片文件",
    };
    EXPECT_EQ(run(book, MatchBy::number).messages, only);
}

// Makes `link` a symbolic link to the folder `target`; false where the system does not let the
// test make one (Windows without the right to).
bool folder_link(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    fs::create_directory_symlink(target, link, ec);
    return !ec;
}

// Sub-folders with number matching: their pictures taken, the duplicate rule over the whole
// tree, the names shown below the picture folder; a link back up is not followed.
TEST_F(NameMatch, NumberMatchingOverATree) {
    const fs::path book = numbered_book();
    picture_file("1.png");
    picture_file("a/1.png");
    picture_file("a/b/2.png");
    picture_file("a/b/c/3.jpg");
    picture_file("a.png");  // no number: the notice
    const bool linked = folder_link(pics_, pics_ / "a" / "loop");

    // Without sub-folders, the folder alone (a sub-folder is no picture of its own).
    const std::vector<excel_handler::LogEvent> flat = {
        "[提示] 以下图片无法提取序号，将跳过: a.png",
        ok("S", 1, "1.png"),
        "[完成] 文件已保存: " + u8(save()),
    };
    EXPECT_EQ(run(book, MatchBy::number).messages, flat);

    std::vector<excel_handler::LogEvent> expected;
    if (linked) expected.push_back("[提示] 以下子文件夹是符号链接或连接点，未进入: " + shown({"a", "loop"}));
    const std::vector<excel_handler::LogEvent> rest = {
        "[警告] 序号 1 重复: 1.png 和 " + shown({"a", "1.png"}),
        "[提示] 以下图片无法提取序号，将跳过: a.png",
        ok("S", 1, "1.png"),
        ok("S", 2, shown({"a", "b", "2.png"})),
        ok("S", 3, shown({"a", "b", "c", "3.jpg"})),
        "[完成] 文件已保存: " + u8(save()),
    };
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(run(book, MatchBy::number, true).messages, expected);
    EXPECT_EQ(progress_[progress_.size() - 2], "插入: [S] 行3 - " + shown({"a", "b", "c", "3.jpg"}));
}

// Sub-folders with name matching: a folder named as a key gives its pictures to that key, a
// stem finds its key in any folder, names are shown below the picture folder.
TEST_F(NameMatch, NameMatchingOverATree) {
    const fs::path book = work_ / "book.xlsx";
    {
        testsupport::WorkbookWriter w;
        w.sheet("S").text("A1", "A1023").text("A2", "B77").text("A3", "X");
        w.save(book);
    }
    picture_file("A1023/front.jpg");
    picture_file("A1023/back.jpg");
    picture_file("B77/B77_2.png");
    picture_file("其他/X.png");
    picture_file("其他/备注.png");
    folder_link(pics_ / "A1023", pics_ / "其他" / "B77");  // not entered, so not B77's either

    const OperationResult r = run(book, MatchBy::name, true, Placement::in_cell);
    std::vector<excel_handler::LogEvent> expected;
    if (fs::is_symlink(pics_ / "其他" / "B77")) {
        expected.push_back("[提示] 以下子文件夹是符号链接或连接点，未进入: " + shown({"其他", "B77"}));
    }
    const std::vector<excel_handler::LogEvent> rest = {
        ok("S", 1, shown({"A1023", "back.jpg"})) + "（另有 1 张图片未插入：嵌入单元格只容一张图片）",
        ok("S", 2, shown({"B77", "B77_2.png"})),
        ok("S", 3, shown({"其他", "X.png"})),
        "[提示] 以下图片没有匹配的行: " + shown({"其他", "备注.png"}),
        "[完成] 文件已保存: " + u8(save()),
    };
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(r.messages, expected);
}

}  // namespace
