// The test support that makes inputs (tests/support): what the workbook writer writes, the layer
// reads and openpyxl and LibreOffice read (second readers); copies of packages with edits; the
// libzip check; pictures made with QImage.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QImage>

#include "support/second_readers.h"
#include "support/workbook_writer.h"
#include "xlsx_test_util.h"

namespace {

using namespace xlsxtest;
using testsupport::TempDir;

// Flattens an anchor into "col col_off row row_off cx cy", so one string comparison checks all six
// values and a failure prints them together. Columns and rows count from 0: a picture at D2 starts
// "3 0 1 0". A null anchor or one of another kind gives "?", which makes the comparison fail
// instead of dereferencing a missing marker.
std::string anchor_text(const xlsx::Picture& p) {
    const xlsx::Anchor* a = p.anchor();
    if (!a || a->kind != xlsx::Anchor::Kind::OneCell) return "?";
    return std::to_string(a->from->col) + " " + std::to_string(a->from->col_off) + " " + std::to_string(a->from->row) +
           " " + std::to_string(a->from->row_off) + " " + std::to_string(a->cx) + " " + std::to_string(a->cy);
}

TEST(WorkbookWriter, WhatItWritesIsReadBackAsGiven) {
    TempDir dir;
    const std::string png = testsupport::picture_bytes(40, 30, QColor(30, 200, 30));
    const std::string jpeg = testsupport::picture_bytes(24, 18, QColor(30, 30, 220), "JPG");
    testsupport::WorkbookWriter book;
    // B1 holds leading and trailing blanks, markup characters and quotes, which survive only if
    // the writer escapes them and marks the blanks as significant. Row 7 gets a height but no
    // cell, and AB10 lies past column Z to exercise two-letter columns.
    book.sheet("商品")
        .text("A1", "名称")
        .text("B1", "  blanks & <marks> \"kept\"  ")
        .number("A2", 12345)
        .number("B2", 3.9)
        .number("C2", -0.5)
        .formula("D3", "\"http://127.0.0.1/a.png\"")
        .text("AB10", "名称")  // a text used twice
        .column_width("B", 20)
        .row_height(3, 40)
        .row_height(7, 100)
        .picture("D2", png)
        .picture("B5", jpeg, "jpeg");
    // The title stands in an XML attribute, so its quotes and angle brackets need escaping there
    // too.
    book.sheet("Pics|\"<1>\"").text("A1", "第二页");
    const fs::path out = dir / "made.xlsx";
    book.save(out);

    auto wb = load(out);
    ASSERT_EQ(wb->worksheets().size(), 2u);
    const xlsx::Worksheet& ws = *wb->worksheets()[0];
    EXPECT_EQ(ws.title(), "商品");
    EXPECT_EQ(wb->worksheets()[1]->title(), "Pics|\"<1>\"");
    // Keys are "title!row,column", both from 1: AB10 becomes 10,28, as AB is 1 * 26 + 2. The
    // formula was given without "=" and reads back with it. Comparing the whole map also catches
    // cells nobody asked for.
    EXPECT_EQ(all_cells(*wb), (std::map<std::string, std::string>{
                                  {"商品!1,1", "名称"},
                                  {"商品!1,2", "  blanks & <marks> \"kept\"  "},
                                  {"商品!2,1", "12345"},
                                  {"商品!2,2", "3.9"},
                                  {"商品!2,3", "-0.5"},
                                  {"商品!3,4", "=\"http://127.0.0.1/a.png\""},
                                  {"商品!10,28", "名称"},
                                  {"Pics|\"<1>\"!1,1", "第二页"},
                              }));
    EXPECT_EQ(ws.column_width("B"), 20.0);
    // A column that was given no width reads back as an empty optional, not as a default width.
    EXPECT_FALSE(ws.column_width("C").has_value());
    EXPECT_EQ(ws.row_height(3), 40.0);
    EXPECT_EQ(ws.row_height(7), 100.0);
    EXPECT_EQ(ws.max_row(), 10);
    const auto& pics = ws.pictures();
    ASSERT_EQ(pics.size(), 2u);
    EXPECT_EQ(anchor_text(pics[0]), "3 0 1 0 381000 285750");  // 40 x 30 px at 9525 EMU a pixel
    // B5 is column 1, row 4 from 0; 24 * 9525 = 228600 and 18 * 9525 = 171450.
    EXPECT_EQ(anchor_text(pics[1]), "1 0 4 0 228600 171450");
    // The bytes must match exactly: the writer has to store pictures as given, without encoding
    // them again.
    EXPECT_EQ(std::string(pics[0].data()), png);
    EXPECT_EQ(std::string(pics[1].data()), jpeg);
    EXPECT_TRUE(pics[1].part_name().ends_with(".jpeg")) << pics[1].part_name();
    EXPECT_TRUE(wb->worksheets()[1]->pictures().empty());
    EXPECT_EQ(testsupport::zip_problems(out), "");

    // What the two other programs should find is described here and handed over with the saved
    // file at the end. The openpyxl lines give picture positions from 0, as anchor_text does,
    // while the LibreOffice lines name the cell, so "3 0 1 0" and D2 are the same place.
    testsupport::WorkbookReaders readers;
    readers.openpyxl.sheets({"商品", "Pics|\"<1>\""});
    readers.openpyxl.sheet("商品")
        .has("cell A1 名称")
        .has("cell B1   blanks & <marks> \"kept\"  ")
        .has("cell A2 12345")
        .has("cell B2 3.9")
        .has("cell C2 -0.5")
        .has("cell D3 =\"http://127.0.0.1/a.png\"")
        .has("cell AB10 名称")
        .has("col B 20.0")
        .has("row 3 40.0")
        .has("row 7 100.0")
        .has("image oneCell 3 0 1 0 ext 381000 285750 PNG 40x30 RGB")
        .has("image oneCell 1 0 4 0 ext 228600 171450 JPEG 24x18 RGB")
        .only("cell")
        .only("col")
        .only("row")
        .only("image");
    // The second sheet must show no picture, which would catch a drawing attached to the wrong
    // sheet.
    readers.openpyxl.sheet("Pics|\"<1>\"").has("cell A1 第二页").only("cell").count("image", 0);
    readers.libreoffice.sheet("商品")
        .has("picture D2 PNG 40x30")
        .has("picture B5 JPEG 24x18")
        .count("picture", 2)
        .has("cell B2 3.9")
        .has("cell AB10 名称");
    testsupport::keep_for_second_readers(out, readers);
}

// Titles that differ only in letter case (which Excel refuses and openpyxl renames) are written as
// given; bytes that are no picture are stored as they are, shown at 96 x 96 pixels.
TEST(WorkbookWriter, OddTitlesAndBytesThatAreNoPicture) {
    TempDir dir;
    testsupport::WorkbookWriter book;
    book.sheet("data").text("B2", "x");
    book.sheet("DATA").picture("A1", "not a picture", "png");
    book.sheet("data").number("B3", 1);  // the first sheet again
    book.save(dir / "odd.xlsx");
    auto wb = load(dir / "odd.xlsx");
    // Two sheets, not one or three: titles are matched with their letter case, and asking for
    // "data" again continues the sheet already begun.
    ASSERT_EQ(wb->worksheets().size(), 2u);
    EXPECT_EQ(wb->worksheets()[0]->title(), "data");
    EXPECT_EQ(wb->worksheets()[1]->title(), "DATA");
    EXPECT_EQ(xlsx::to_text(wb->worksheets()[0]->cell(3, 2)), "1");
    const auto& pics = wb->worksheets()[1]->pictures();
    ASSERT_EQ(pics.size(), 1u);
    EXPECT_EQ(std::string(pics[0].data()), "not a picture");
    // 96 pixels * 9525 EMU = 914400 for each side.
    EXPECT_EQ(anchor_text(pics[0]), "0 0 0 0 914400 914400");
    // Each refusal uses a writer of its own, so none depends on an earlier failure: a reference
    // with its digits first, a row below 1, and a workbook without sheets.
    EXPECT_THROW(testsupport::WorkbookWriter().sheet("S").text("1A", "x"), std::runtime_error);
    EXPECT_THROW(testsupport::WorkbookWriter().sheet("S").row_height(0, 10), std::runtime_error);
    EXPECT_THROW(testsupport::WorkbookWriter().save(dir / "none.xlsx"), std::runtime_error);
}

TEST(PackageCopies, EditsChangeRenameRemoveAndAddEntries) {
    TempDir dir;
    const fs::path in = fixture("xw_cols.xlsx"), out = dir / "edited.xlsx";
    testsupport::copy_package(in, out,
                              {{"xl/workbook.xml", testsupport::replace("<sheets>", "<sheets><!-- x -->")},
                               {"docProps/app.xml", testsupport::remove_entry()},
                               {"docProps/core.xml", testsupport::rename_to("docProps/core2.xml")},
                               {"docProps/new.txt", testsupport::set_data("added")}});
    // The expected list is derived from the source's own order, so it also checks positions: a
    // renamed entry keeps its place and an added one comes last. The fixture has to contain both
    // docProps parts, because the search results are used directly.
    auto names = entry_order(in);
    names.erase(std::find(names.begin(), names.end(), "docProps/app.xml"));
    *std::find(names.begin(), names.end(), "docProps/core.xml") = "docProps/core2.xml";
    names.push_back("docProps/new.txt");
    EXPECT_EQ(entry_order(out), names);
    std::string workbook = entry_text(in, "xl/workbook.xml");
    // The 8 is the length of "<sheets>"; the expected text is built here without the edit helper
    // being tested.
    workbook.replace(workbook.find("<sheets>"), 8, "<sheets><!-- x -->");
    EXPECT_EQ(entry_text(out, "xl/workbook.xml"), workbook);
    EXPECT_EQ(entry_text(out, "docProps/core2.xml"), entry_text(in, "docProps/core.xml"));
    EXPECT_EQ(entry_text(out, "docProps/new.txt"), "added");
    // Untouched entries are copied as they are stored.
    EXPECT_EQ(stored_entries(out).at("xl/styles.xml").stored, stored_entries(in).at("xl/styles.xml").stored);
    EXPECT_EQ(testsupport::zip_problems(out), "");

    // An edit that changes nothing would test nothing: it fails the test.
    EXPECT_NONFATAL_FAILURE(testsupport::copy_package(in, dir / "same.xlsx",
                                                      {{"xl/workbook.xml", testsupport::replace("no such text", "x")}}),
                            "the edit of xl/workbook.xml in a copy of");
    // Removing an entry that does not exist counts as an edit without effect. The macro passes
    // only if the call reports exactly one nonfatal failure containing this text, so copy_package
    // must not report it by throwing.
    EXPECT_NONFATAL_FAILURE(testsupport::copy_package(in, dir / "same.xlsx", {{"xl/none.xml", testsupport::remove_entry()}}),
                            "changes nothing");
}

TEST(PackageCopies, LibzipFindsDamagedEntries) {
    TempDir dir;
    const fs::path p = dir / "a.zip";
    testsupport::write_zip(p, {{"a.xml", std::string(5000, 'a')}, {"b.xml", std::string(5000, 'b')}});
    EXPECT_EQ(testsupport::zip_problems(p), "");
    // One byte is damaged at 30 + 5 + 2 = 37, where 5 is the length of "a.xml", so the third
    // stored byte changes. XOR with a nonzero value is certain to alter it; renaming the entry
    // means adjusting the offset.
    std::string bytes = testsupport::read_file(p);
    // The first entry's stored bytes begin after its 30-byte header and its name.
    bytes[30 + 5 + 2] = static_cast<char>(bytes[30 + 5 + 2] ^ 0x55);
    testsupport::write_file(dir / "bad.zip", bytes);
    const std::string problems = testsupport::zip_problems(dir / "bad.zip");
    // rfind with position 0 is a prefix test: the report has to begin with the damaged entry's
    // name.
    EXPECT_EQ(problems.rfind("a.xml: ", 0), 0u) << problems;
    // A ZIP ends with its central directory and an end record of at least 22 bytes, so dropping 30
    // bytes damages the archive's structure rather than an entry's data.
    testsupport::write_file(dir / "cut.zip", bytes.substr(0, bytes.size() - 30));
    EXPECT_NE(testsupport::zip_problems(dir / "cut.zip"), "");
}

TEST(MadePictures, SizeColourAndNoise) {
    const QImage red = QImage::fromData(QByteArray::fromStdString(testsupport::picture_bytes(7, 5)), "PNG");
    EXPECT_EQ(red.size(), QSize(7, 5));
    // Pixel (6, 4) is the last one of a 7 x 5 picture, and the colour is the default used when
    // none is passed. The JPEG below is checked for size alone, since its compression may shift
    // colours.
    EXPECT_EQ(red.pixelColor(6, 4), QColor(200, 30, 30));
    const QImage jpeg = QImage::fromData(QByteArray::fromStdString(testsupport::picture_bytes(9, 8, Qt::gray, "JPG")), "JPG");
    EXPECT_EQ(jpeg.size(), QSize(9, 8));
    const std::string noise = testsupport::noise_picture(200, 100, 7);
    // The third argument decides the noise: the same value must repeat the bytes exactly, and
    // another must change them.
    EXPECT_EQ(noise, testsupport::noise_picture(200, 100, 7));
    EXPECT_NE(noise, testsupport::noise_picture(200, 100, 8));
    // The raw pixels take 200 * 100 * 3 = 60000 bytes, so the file must exceed 54000. The product
    // is evaluated from left to right; 9 / 10 on its own would be 0 in integers.
    EXPECT_GT(noise.size(), 200u * 100u * 3u * 9 / 10);  // noise does not compress
}

}  // namespace
