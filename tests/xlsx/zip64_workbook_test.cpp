// A workbook saved with more entries than a ZIP file without ZIP64 records can count (65,535):
// 65,552 tiny pictures in column D of sixteen sheets, three more in column B of the first. The
// saved package ends with the ZIP64 end record and its locator; our reader and libzip (with its
// consistency checks between local headers and the central directory) read the same entries with
// the same bytes, and Python's zipfile the same number, every CRC-32 matching (after the suite);
// and embedded picture export finds the pictures of column B in it.
#include <gtest/gtest.h>

#include <zip.h>

#include <QImage>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "operations/embedded/embedded_support.h"
#include "operations/excel_handler.h"
#include "operations/picture/picture_codec.h"
#include "support/second_readers.h"
#include "support/sheet_workbook.h"
#include "support/test_support.h"
#include "xlsx/package.h"
#include "xlsx/xlsx.h"

namespace {

namespace fs = std::filesystem;
using excel_handler::ExcelHandler;
using namespace embedded_test;

constexpr int kSheets = 16;
constexpr int kTinyPerSheet = 4097;
constexpr int kTiny = kSheets * kTinyPerSheet;  // 65,552

// A one-pixel PNG of colour number n (distinct pictures are distinct media entries).
std::string tiny_png(int n) {
    QImage image(1, 1, QImage::Format_RGB32);
    image.fill(qRgb(n & 0xFF, (n >> 8) & 0xFF, (n >> 16) & 0xFF));
    return excel_handler::picture::encode_png(image);
}

std::uint32_t le32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | std::uint8_t(s[at + std::size_t(i)]);
    return v;
}

TEST(Zip64Workbook, MoreThan65535EntriesAreWrittenReadBackAndExportedFrom) {
    testsupport::TempDir dir;
    const fs::path plain = dir / "plain.xlsx";
    std::vector<testsupport::SheetData> sheets = {{"S", {{"name", "picture"}, {"a"}, {"b"}, {"c"}}}};
    std::vector<std::string> no_pictures_in_b;
    for (int k = 1; k <= kSheets; ++k) {
        const std::string title = "T" + std::to_string(k);
        sheets.push_back({title, {{"tiny"}}});
        no_pictures_in_b.push_back("[警告] " + title + ": B列中未找到图片");
    }
    testsupport::write_sheet_workbook(plain, sheets);
    auto wb = xlsx::Workbook::load(plain.string());
    const std::vector<xlsx::Worksheet*> all = wb->worksheets();
    ASSERT_EQ(all.size(), std::size_t(kSheets) + 1);
    for (int i = 0; i < kTiny; ++i) {
        xlsx::NewPicture p = xlsx::NewPicture::from_png_bytes(std::make_shared<const std::string>(tiny_png(i)));
        p.from.col = 3;
        p.from.row = i % kTinyPerSheet;
        all[std::size_t(1 + i / kTinyPerSheet)]->add_picture(std::move(p));
    }
    xlsx::Worksheet* ws = all.front();
    // Column B, rows 2 to 4: pictures told apart by their widths, 21 to 23 pixels.
    for (int i = 0; i < 3; ++i) {
        QImage image(21 + i, 5, QImage::Format_RGB32);
        image.fill(qRgb(200, 40 * i, 0));
        xlsx::NewPicture p = xlsx::NewPicture::from_png_bytes(
            std::make_shared<const std::string>(excel_handler::picture::encode_png(image)));
        p.from.col = 1;
        p.from.row = i + 1;
        ws->add_picture(std::move(p));
    }
    const fs::path book = dir / "many.xlsx";
    wb->save(book.string());
    wb.reset();
    // The end of the file: the ZIP64 end record, its locator, then the classic end record, whose
    // 16-bit entry counts are all ones.
    const std::string bytes = testsupport::read_file(book);
    ASSERT_GT(bytes.size(), 98u);
    const std::size_t eocd = bytes.size() - 22;
    EXPECT_EQ(le32(bytes, eocd), 0x06054b50u);
    EXPECT_EQ(std::uint8_t(bytes[eocd + 10]) | std::uint8_t(bytes[eocd + 11]) << 8, 0xFFFF);
    EXPECT_EQ(le32(bytes, eocd - 20), 0x07064b50u);
    EXPECT_EQ(le32(bytes, eocd - 20 - 56), 0x06064b50u);

    // Our reader and libzip: the same entries, in the same order, with the same bytes.
    const auto ours = xlsx::ZipReader::open(book.string());
    ASSERT_GT(ours.entries().size(), 65535u);
    EXPECT_GE(ours.entries().size(), std::size_t(kTiny) + 3);
    int error = 0;
    zip_t* z = zip_open(book.string().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(z, nullptr) << "libzip error " << error;
    ASSERT_EQ(zip_get_num_entries(z, 0), zip_int64_t(ours.entries().size()));
    std::size_t media = 0;
    for (std::size_t i = 0; i < ours.entries().size(); ++i) {
        const char* name = zip_get_name(z, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        ASSERT_NE(name, nullptr);
        ASSERT_EQ(std::string(name), ours.entries()[i].name) << i;
        zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), 0);
        ASSERT_NE(f, nullptr) << name;
        std::string data;
        char buf[65536];
        for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) data.append(buf, std::size_t(n));
        zip_fclose(f);
        ASSERT_EQ(data, ours.read(i)) << name;
        media += std::string(name).rfind("xl/media/", 0) == 0 ? 1 : 0;
    }
    zip_discard(z);
    EXPECT_EQ(media, std::size_t(kTiny) + 3);
    testsupport::keep_for_second_readers(
        book, testsupport::ZipExpectation{ours.entries().size(), {{"xl/media/", kTiny + 3}}, {{"xl/media/", "\x89PNG\r\n\x1a\n"}}});

    // Embedded picture export of column B, named after column A.
    const fs::path out = dir / "out";
    const excel_handler::OperationResult r =
        ExcelHandler::export_embedded_images(
            book.string(), {.image_col = 1, .output_dir = out.string(), .fmt = "png", .naming_col = 0}, nullptr);
    std::vector<excel_handler::LogEvent> messages = {"[成功] S: a.png", "[成功] S: b.png", "[成功] S: c.png"};
    messages.insert(messages.end(), no_pictures_in_b.begin(), no_pictures_in_b.end());
    EXPECT_EQ(r.messages, messages);
    EXPECT_EQ(sorted_file_names(out), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
    for (int i = 0; i < 3; ++i) {
        const std::string name = std::string(1, char('a' + i)) + ".png";
        EXPECT_EQ(png_width(testsupport::read_file(out / name)), 21 + i) << name;
    }
}

}  // namespace
