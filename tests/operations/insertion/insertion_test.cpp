// Inserted pictures as users expect them: within Excel's largest column width and row height in
// both insertion modes, upright by their EXIF orientation in every mode, and the two insertion
// options (compressed pictures, kept proportions). Real pictures, a real HTTP server on 127.0.0.1,
// the saved workbooks read back with the workbook layer and kept for openpyxl and LibreOffice.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "operations/excel_handler.h"
#include "operations/picture/picture_codec.h"
#include "operations/insertion/stored_pictures.h"
#include "support/http_server.h"
#include "support/saved_workbook_view.h"
#include "support/second_readers.h"
#include "support/test_support.h"
#include "support/workbook_writer.h"
#include "support/zip_files.h"
#include "xlsx/xlsx.h"

namespace {

namespace fs = std::filesystem;
using excel_handler::ExcelHandler;
using excel_handler::InsertOptions;
using excel_handler::OperationResult;
namespace picture = excel_handler::picture;
using insertiontest::stored_pictures;

fs::path fixture(const std::string& name) { return testsupport::fixtures_dir() / "insertion" / name; }

std::string u8(const fs::path& p) { return xlsx::path_to_utf8(p); }

// The largest difference of one colour channel between two pictures of the same size; -1 when
// their sizes differ.
int max_channel_difference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return worst;
}

QImage upright() { return picture::decode_file(u8(fixture("orientation/upright.png"))); }

// JPEG noise on the flat blocks of the fixtures stays far below this; a turned or mirrored
// picture differs by more than 100 somewhere.
constexpr int kJpegTolerance = 16;

// What a saved workbook shows, sheet by sheet ("sheet TITLE", then its col, row, cell and image
// lines: saved_workbook_view.h); openpyxl must read the same lines of the kept workbook.
// openpyxl hands a BMP picture over as a PNG (Pillow converts every format but PNG, JPEG and GIF
// when openpyxl reads it), at its size and layout; the stored bytes are checked by the tests.
std::string dump_workbook(const fs::path& workbook) {
    const testsupport::WorkbookView view = testsupport::view_of(workbook);
    testsupport::WorkbookReaders readers;
    readers.openpyxl.sheets(view.titles());
    for (const testsupport::SheetView& sheet : view.sheets) {
        testsupport::SheetExpectation& e = readers.openpyxl.sheet(sheet.title);
        for (const char* kind : {"col", "row", "cell", "image"}) {
            for (std::string line : sheet.lines_of(kind)) {
                if (const auto at = line.find(" BMP "); kind == std::string("image") && at != std::string::npos) {
                    line.replace(at, 5, " PNG ");
                }
                e.has(line);
            }
            e.only(kind);
        }
    }
    testsupport::keep_for_second_readers(workbook, readers);
    std::string text;
    for (const testsupport::SheetView& sheet : view.sheets) {
        text += "sheet " + sheet.title + "\n";
        for (const std::string& line : sheet.lines) text += line + "\n";
    }
    return text;
}

// The lines of `text` that begin with `prefix`.
std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
}

// What the dump shows of the anchor the placement rule gives a picture in a column and a row
// without sizes of their own (8.43 characters, 15 points), for a display box of width x height and
// the picture shown at shown_w x shown_h (the box unless it keeps its proportions):
// "oneCell COL OFFSET_X ROW OFFSET_Y ext CX CY". The column becomes width / 7 + 2 characters and
// the row height x 0.75 + 5 points, never narrower or lower, nor beyond Excel's 255 characters and
// 409.5 points; the picture is centred in that cell: half the free room, in EMU (9525 a pixel),
// truncated, never negative. Double precision, in the rule's order (1/7 is 0.14285714285714285).
std::string placed(int col, int row0, int width, int height, int shown_w, int shown_h) {
    const double characters = std::max(8.43, std::min(width * 0.14285714285714285 + 2, 255.0));
    const double points = std::max(15.0, std::min(height * 0.75 + 5, 409.5));
    const auto centred = [](double cell, int shown) {
        return std::to_string(std::max<long long>(0, static_cast<long long>(std::trunc((cell - shown) / 2 * 9525))));
    };
    return "oneCell " + std::to_string(col) + " " + centred(characters / 0.14285714285714285, shown_w) + " " +
           std::to_string(row0) + " " + centred(points / 0.75, shown_h) + " ext " +
           std::to_string(shown_w * 9525LL) + " " + std::to_string(shown_h * 9525LL);
}
std::string placed(int col, int row0, int width, int height) { return placed(col, row0, width, height, width, height); }

// A workbook with one picture link per row in column B (rows 2...), column A a name.
void make_link_workbook(const fs::path& out, const std::vector<std::string>& links) {
    testsupport::WorkbookWriter book;
    testsupport::WorkbookWriter::Sheet& sheet = book.sheet("商品").text("A1", "名称").text("B1", "链接");
    for (std::size_t i = 0; i < links.size(); ++i) {
        const std::string row = std::to_string(i + 2);
        sheet.text("A" + row, "p" + row).text("B" + row, links[i]);
    }
    book.save(out);
}

// A private TMPDIR, a picture server on 127.0.0.1 serving the fixtures, and a work folder.
class Insertion : public ::testing::Test {
protected:
    Insertion() {
        fs::create_directories(tmp_);
        for (int v = 1; v <= 8; ++v) {
            const std::string name = "orientation_" + std::to_string(v) + ".jpg";
            server_.serve("/" + name, 200, testsupport::read_file(fixture("orientation/" + name)), "image/jpeg");
        }
        for (const char* name : {"1.jpg", "2.png", "3.jpg"}) {
            server_.serve(std::string("/") + name, 200,
                          testsupport::read_file(fixture(std::string("pictures/") + name)), "image/png");
        }
    }

    // Local insertion of `pics` into insert.xlsx (column B, sequence column A).
    OperationResult insert_local(const fs::path& pics, const fs::path& save, int width, int height,
                                 InsertOptions options = {}) {
        return ExcelHandler::insert_local_images(u8(fixture("insert.xlsx")),
                                                 {.image_dir = u8(pics),
                                                  .insert_col = 1,
                                                  .seq_col = 0,
                                                  .width = width,
                                                  .height = height,
                                                  .save_path = u8(save),
                                                  .options = options},
                                                 nullptr);
    }
    // Link insertion of the fixtures behind `paths` (one row each from row 2), into column C.
    OperationResult insert_links(const std::vector<std::string>& paths, const fs::path& save, int width,
                                 int height, InsertOptions options = {}) {
        std::vector<std::string> links;
        for (const auto& p : paths) links.push_back(server_.url(p));
        const fs::path book = work_ / ("links_" + save.stem().string() + ".xlsx");
        make_link_workbook(book, links);
        return ExcelHandler::insert_link_images(u8(book),
                                                {.url_col = 1,
                                                 .insert_col = 2,
                                                 .width = width,
                                                 .height = height,
                                                 .save_path = u8(save),
                                                 .options = options},
                                                nullptr);
    }
    // A folder of picture files: name in the folder -> fixture.
    fs::path picture_folder(const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& files) {
        const fs::path dir = work_ / name;
        fs::create_directories(dir);
        for (const auto& [to, from] : files) fs::copy_file(fixture(from), dir / to);
        return dir;
    }

    testsupport::TempDir work_;
    fs::path tmp_ = work_ / "tmp";
    testsupport::ScopedTmpdir scoped_tmp_{tmp_};
    testsupport::HttpServer server_;
};

// ---- EXIF orientation ------------------------------------------------------------------------

// Every orientation value, 1 to 8, decodes to the upright picture: 32 x 16, each block in place.
TEST(Orientation, EveryTagValueDecodesUpright) {
    const QImage expected = upright();
    ASSERT_EQ(expected.size(), QSize(32, 16));
    for (int v = 1; v <= 8; ++v) {
        const std::string path = u8(fixture("orientation/orientation_" + std::to_string(v) + ".jpg"));
        const QImage stored = QImage(QString::fromStdString(path));  // Qt's plain reading: as stored
        EXPECT_EQ(stored.size(), v >= 5 ? QSize(16, 32) : QSize(32, 16)) << "orientation " << v;
        const QImage decoded = picture::decode_file(path);
        const int diff = max_channel_difference(decoded, expected);
        EXPECT_GE(diff, 0) << "orientation " << v << ": size " << decoded.width() << "x" << decoded.height();
        EXPECT_LE(diff, kJpegTolerance) << "orientation " << v;
    }
}

// Scaled decoding turns the picture first, then fits it: a picture stored 16 x 32 with tag 6 is
// 32 x 16 upright and fits a 16 x 16 box as 16 x 8, never scaled up in a larger box.
TEST(Orientation, ScaledDecodingFitsTheUprightPicture) {
    const std::string bytes = testsupport::read_file(fixture("orientation/orientation_6.jpg"));
    const picture::Decoded small = picture::decode_within(bytes, 16, 16);
    EXPECT_EQ(small.format, "jpeg");
    EXPECT_EQ(small.image.size(), QSize(16, 8));
    const QImage expected = upright().scaled(16, 8, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_LE(max_channel_difference(small.image, expected), 40);  // block edges blur when scaled
    EXPECT_EQ(picture::decode_within(bytes, 400, 400).image.size(), QSize(32, 16));
}

// The four modes store or write the upright picture: local and link insertion (turned and
// mirrored tags), link export and embedded export.
TEST_F(Insertion, EveryModeStoresOrExportsTheUprightPicture) {
    const QImage expected = upright();
    const auto check = [&](const QImage& image, const std::string& what) {
        EXPECT_LE(max_channel_difference(image, expected), kJpegTolerance) << what;
        EXPECT_GE(max_channel_difference(image, expected), 0) << what << ": " << image.width() << "x" << image.height();
    };

    const fs::path pics = picture_folder("turned", {{"1.jpg", "orientation/orientation_6.jpg"},
                                                    {"2.jpg", "orientation/orientation_5.jpg"},
                                                    {"3.jpg", "orientation/orientation_8.jpg"}});
    const fs::path local = work_ / "local.xlsx";
    const OperationResult lr = insert_local(pics, local, 100, 80);
    EXPECT_EQ(lr.success, 3);
    const std::vector<QImage> local_pictures = stored_pictures(local);
    ASSERT_EQ(local_pictures.size(), 3u);
    for (const QImage& image : local_pictures) check(image, "local insertion");
    EXPECT_EQ(lines_with(dump_workbook(local), "image"),
              (std::vector<std::string>{"image " + placed(1, 1, 100, 80) + " PNG 32x16 RGB",
                                        "image " + placed(1, 2, 100, 80) + " PNG 32x16 RGB",
                                        "image " + placed(1, 3, 100, 80) + " PNG 32x16 RGB"}));

    const fs::path linked = work_ / "linked.xlsx";
    const OperationResult kr =
        insert_links({"/orientation_7.jpg", "/orientation_3.jpg", "/orientation_2.jpg"}, linked, 100, 80);
    EXPECT_EQ(kr.success, 3);
    const std::vector<QImage> link_pictures = stored_pictures(linked);
    ASSERT_EQ(link_pictures.size(), 3u);
    for (const QImage& image : link_pictures) check(image, "link insertion");

    const fs::path book = work_ / "export_links.xlsx";
    make_link_workbook(book, {server_.url("/orientation_6.jpg"), server_.url("/orientation_4.jpg")});
    const fs::path out = work_ / "link_export";
    const OperationResult er = ExcelHandler::export_link_images(
        u8(book), {.url_col = 1, .output_dir = u8(out), .fmt = "png", .naming_col = 0}, nullptr);
    EXPECT_EQ(er.success, 2);
    check(picture::decode_file(u8(out / "p2.png")), "link export, orientation 6");
    check(picture::decode_file(u8(out / "p3.png")), "link export, orientation 4");

    const fs::path embedded_out = work_ / "embedded_export";
    const OperationResult mr = ExcelHandler::export_embedded_images(
        u8(fixture("orientation/embedded.xlsx")),
        {.image_col = 2, .output_dir = u8(embedded_out), .fmt = "png", .naming_col = 0}, nullptr);
    EXPECT_EQ(mr.success, 1);
    check(picture::decode_file(u8(embedded_out / "turned.png")), "embedded export");
}

// ---- Excel's limits --------------------------------------------------------------------------

// Display sizes up to the form's 2000 x 2000 work in both insertion modes: the column and the row
// stop at 255 characters and 409.5 points, the picture keeps its requested size and is centred in
// the clamped cell, at offset 0 where it is larger than the cell.
TEST_F(Insertion, DisplaySizesAtExcelsLimitsInBothModes) {
    const struct {
        int width, height;
        std::string column, row;  // as openpyxl reads them
    } cases[] = {
        {1771, 539, "255.0", "409.25"},  // just within the limits
        {1772, 540, "255.0", "409.5"},   // just beyond: clamped, picture centred
        {2000, 2000, "255.0", "409.5"},  // the picture is larger than the cell
    };
    const fs::path pics = picture_folder("photo", {{"1.jpg", "pictures/1.jpg"}});
    for (const auto& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);

        // The saved workbook of one mode: its column (letter, 0-based index) and row 2.
        const auto check = [&](const fs::path& saved, const OperationResult& r, const std::string& success,
                               const std::string& letter, int col) {
            EXPECT_EQ(r.messages, (std::vector<excel_handler::LogEvent>{success, "[完成] 文件已保存: " + u8(saved)})) << size;
            const std::string d = dump_workbook(saved);
            EXPECT_EQ(lines_with(d, "col " + letter), std::vector<std::string>{"col " + letter + " " + c.column})
                << size;
            EXPECT_EQ(lines_with(d, "row 2"), std::vector<std::string>{"row 2 " + c.row}) << size;
            EXPECT_EQ(lines_with(d, "image"),
                      std::vector<std::string>{"image " + placed(col, 1, c.width, c.height) + " PNG 400x300 RGB"})
                << size;
        };
        const fs::path local = work_ / ("local_" + size + ".xlsx");
        check(local, insert_local(pics, local, c.width, c.height),
              "[成功] 商品 行2: 原图 1.jpg 已插入，显示尺寸 " + size, "B", 1);
        const fs::path linked = work_ / ("link_" + size + ".xlsx");
        check(linked, insert_links({"/1.jpg"}, linked, c.width, c.height),
              "[成功] 商品 行2: 原图已插入到 C2，显示尺寸 " + size, "C", 2);
    }
}

// ---- the options -----------------------------------------------------------------------------

// Compressed insertion stores each picture at most twice its display box, a JPEG source as a JPEG
// and everything else as PNG, never scaled up; the log, the anchors, the column and the rows are
// those of the default insertion. Keeping proportions fits each picture inside the box, centred.
TEST_F(Insertion, CompressedAndProportionalLocalInsertion) {
    const fs::path pics = picture_folder("mixed", {{"1.jpg", "pictures/1.jpg"},    // 400 x 300
                                                   {"2.png", "pictures/2.png"},    // 300 x 400, alpha
                                                   {"3.jpg", "pictures/3.jpg"}});  // 50 x 40

    const fs::path plain = work_ / "plain.xlsx";
    const OperationResult pr = insert_local(pics, plain, 100, 80);
    const fs::path compressed = work_ / "compressed.xlsx";
    const OperationResult cr = insert_local(pics, compressed, 100, 80, {.compress = true});
    const fs::path fitted = work_ / "fitted.xlsx";
    const OperationResult fr = insert_local(pics, fitted, 100, 80, {.compress = true, .keep_aspect = true});

    EXPECT_EQ(pr.success, 3);
    // Every log line is the same; only the file name differs in the last one.
    const auto without_last = [](std::vector<excel_handler::LogEvent> m) { m.pop_back(); return m; };
    EXPECT_EQ(without_last(cr.messages), without_last(pr.messages));
    EXPECT_EQ(without_last(fr.messages), without_last(pr.messages));
    EXPECT_EQ(cr.messages.back(), "[完成] 文件已保存: " + u8(compressed));

    const std::string pd = dump_workbook(plain), cd = dump_workbook(compressed), fd = dump_workbook(fitted);
    EXPECT_EQ(lines_with(pd, "image"),
              (std::vector<std::string>{"image " + placed(1, 1, 100, 80) + " PNG 400x300 RGB",
                                        "image " + placed(1, 2, 100, 80) + " PNG 300x400 RGBA",
                                        "image " + placed(1, 3, 100, 80) + " PNG 50x40 RGB"}));
    EXPECT_EQ(lines_with(cd, "image"),
              (std::vector<std::string>{"image " + placed(1, 1, 100, 80) + " JPEG 200x150 RGB",
                                        "image " + placed(1, 2, 100, 80) + " PNG 120x160 RGBA",
                                        "image " + placed(1, 3, 100, 80) + " JPEG 50x40 RGB"}));
    // Fitted: 100 x 75, 60 x 80 and 100 x 80 (the small picture is shown larger, stored as it is).
    // The lines come sorted as texts.
    EXPECT_EQ(lines_with(fd, "image"),
              (std::vector<std::string>{"image " + placed(1, 2, 100, 80, 60, 80) + " PNG 120x160 RGBA",
                                        "image " + placed(1, 1, 100, 80, 100, 75) + " JPEG 200x150 RGB",
                                        "image " + placed(1, 3, 100, 80) + " JPEG 50x40 RGB"}));
    // Columns, rows and cells as in the default insertion.
    const auto layout = [](const std::string& d) {
        std::vector<std::string> l = lines_with(d, "col");
        for (const auto& prefix : {"row", "cell"}) {
            for (auto& line : lines_with(d, prefix)) l.push_back(line);
        }
        return l;
    };
    EXPECT_EQ(layout(cd), layout(pd));
    EXPECT_EQ(layout(fd), layout(pd));

    // The scaled pictures are the source pictures, smaller: compared with Qt's smooth scaling of
    // the full-size picture, no channel is off by much.
    const std::vector<QImage> stored = stored_pictures(compressed);
    ASSERT_EQ(stored.size(), 3u);
    const QImage photo = picture::decode_file(u8(pics / "1.jpg"));
    EXPECT_LE(max_channel_difference(stored[0], photo.scaled(200, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)), 48);
    const QImage tall = picture::decode_file(u8(pics / "2.png"));
    const QImage tall_small = tall.scaled(120, 160, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_LE(max_channel_difference(stored[1], tall_small), 8);

    // The workbook is far smaller: the 400 x 300 PNG alone outweighs all three compressed pictures.
    EXPECT_LT(fs::file_size(compressed) * 3, fs::file_size(plain));
}

// Link insertion with both options: the downloaded JPEG stored as a 200 x 150 JPEG, shown at
// 100 x 75 centred; a PNG source stays PNG.
TEST_F(Insertion, CompressedAndProportionalLinkInsertion) {
    const fs::path save = work_ / "links_out.xlsx";
    const OperationResult r =
        insert_links({"/1.jpg", "/2.png"}, save, 100, 80, {.compress = true, .keep_aspect = true});
    EXPECT_EQ(r.messages, (std::vector<excel_handler::LogEvent>{"[成功] 商品 行2: 原图已插入到 C2，显示尺寸 100x80",
                                                    "[成功] 商品 行3: 原图已插入到 C3，显示尺寸 100x80",
                                                    "[完成] 文件已保存: " + u8(save)}));
    const std::string d = dump_workbook(save);
    EXPECT_EQ(lines_with(d, "image"),
              (std::vector<std::string>{"image " + placed(2, 2, 100, 80, 60, 80) + " PNG 120x160 RGBA",
                                        "image " + placed(2, 1, 100, 80, 100, 75) + " JPEG 200x150 RGB"}));
    EXPECT_EQ(lines_with(d, "col C"), std::vector<std::string>{"col C 16.285714285714285"});
}

// LibreOffice opens a compressed, proportional insertion and writes it out again with its
// pictures, their formats and their sizes (checked by the second readers on the kept workbook).
TEST_F(Insertion, LibreOfficeReadsCompressedPictures) {
    const fs::path pics = picture_folder("lo", {{"1.jpg", "pictures/1.jpg"}, {"2.png", "pictures/2.png"}});
    const fs::path save = work_ / "lo_in.xlsx";
    ASSERT_EQ(insert_local(pics, save, 100, 80, {.compress = true, .keep_aspect = true}).success, 2);

    const testsupport::WorkbookView view = testsupport::view_of(save);
    ASSERT_FALSE(view.sheets.empty());
    const std::string title = view.sheets.front().title;
    EXPECT_EQ(view.sheets.front().lines_of("image"),
              (std::vector<std::string>{"image " + placed(1, 2, 100, 80, 60, 80) + " PNG 120x160 RGBA",
                                        "image " + placed(1, 1, 100, 80, 100, 75) + " JPEG 200x150 RGB"}));
    testsupport::WorkbookReaders readers;
    readers.libreoffice.sheet(title).has("picture B2 JPEG 200x150").has("picture B3 PNG 120x160").only("picture");
    testsupport::keep_for_second_readers(save, readers);
}

// ---- 保留原图格式 ----------------------------------------------------------------------------

fs::path helpers_picture(const std::string& name) { return testsupport::fixtures_dir() / "helpers" / "pictures" / name; }

// The media entries of a saved workbook (libzip's reading, not the layer's), by name.
std::map<std::string, std::string> media_of(const fs::path& workbook) {
    std::map<std::string, std::string> media;
    for (const testsupport::ZipEntry& e : testsupport::zip_entries(workbook)) {
        if (e.name.starts_with("xl/media/")) media[e.name] = e.data;
    }
    return media;
}

std::string entry_of(const fs::path& workbook, const std::string& name) {
    for (const testsupport::ZipEntry& e : testsupport::zip_entries(workbook)) {
        if (e.name == name) return e.data;
    }
    return {};
}

// The stored bytes of the pictures of the first sheet, by the 1-based row of their anchor.
std::map<int, std::string> stored_bytes_by_row(const fs::path& workbook) {
    auto wb = xlsx::Workbook::load(u8(workbook));
    std::map<int, std::string> found;
    for (const xlsx::Picture& pic : wb->worksheets().front()->pictures()) {
        found[pic.anchor()->from->row + 1] = std::string(pic.data()) + "|" + pic.part_name();
    }
    return found;
}

// Every format with 保留原图格式 in local insertion: a JPEG (with and without an EXIF orientation
// of 1), PNG, GIF and BMP go in as their own bytes, under the media extension and content type of
// their format; a photo turned by its orientation, a CMYK JPEG, a TIFF and a WebP are stored as
// without the option (the upright picture as PNG). The log, the anchors, the columns and the rows
// are those of the default insertion, and a file serving two rows, or two files of equal bytes,
// are stored once.
TEST_F(Insertion, KeptOriginalsInLocalInsertion) {
    struct Case {
        std::string file;
        fs::path source;
        std::string kept_extension;  // of the media part when kept; empty: encoded as PNG
    };
    const std::vector<Case> cases{
        {"1.jpg", fixture("pictures/1.jpg"), ".jpeg"},
        {"2.png", fixture("pictures/2.png"), ".png"},
        {"3.gif", helpers_picture("p.gif"), ".gif"},
        {"4.bmp", helpers_picture("rgb.bmp"), ".bmp"},
        {"5.jpg", fixture("orientation/orientation_1.jpg"), ".jpeg"},
        {"6.jpg", fixture("orientation/orientation_6.jpg"), ""},
        {"7.jpg", helpers_picture("cmyk.jpg"), ""},
        {"8.tif", helpers_picture("rgb.tiff"), ""},
        {"9.webp", helpers_picture("rgb.webp"), ""},
        {"10.jpg", fixture("pictures/1.jpg"), ".jpeg"},  // the bytes of 1.jpg again
    };
    const fs::path pics = work_ / "kept";
    fs::create_directories(pics);
    testsupport::WorkbookWriter book;
    auto& sheet = book.sheet("商品").text("A1", "序号");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        fs::copy_file(cases[i].source, pics / cases[i].file);
        sheet.number("A" + std::to_string(i + 2), double(i + 1));
    }
    sheet.number("A" + std::to_string(cases.size() + 2), 3);  // the GIF again
    const fs::path input = work_ / "kept_in.xlsx";
    book.save(input);
    const auto insert = [&](const fs::path& save, InsertOptions options) {
        return ExcelHandler::insert_local_images(u8(input),
                                                 {.image_dir = u8(pics), .insert_col = 1, .seq_col = 0, .width = 100,
                                                  .height = 80, .save_path = u8(save), .options = options},
                                                 nullptr);
    };
    const fs::path plain = work_ / "plain.xlsx", kept = work_ / "kept.xlsx";
    const OperationResult pr = insert(plain, {});
    const OperationResult kr = insert(kept, {.keep_original = true});
    ASSERT_EQ(kr.success, int(cases.size()) + 1);
    EXPECT_EQ(kr.fail, 0);
    auto last_differs = [](std::vector<excel_handler::LogEvent> m) { m.pop_back(); return m; };
    EXPECT_EQ(last_differs(kr.messages), last_differs(pr.messages));

    // Anchors, columns, rows and cells as by default; only the stored pictures differ.
    const std::string pd = dump_workbook(plain), kd = dump_workbook(kept);
    const auto anchors = [](const std::string& d) {  // each image line without its last three words
        std::vector<std::string> a;
        for (std::string line : lines_with(d, "image ")) {
            for (int k = 0; k < 3; ++k) line.erase(line.rfind(' '));
            a.push_back(line);
        }
        std::sort(a.begin(), a.end());
        return a;
    };
    EXPECT_EQ(anchors(kd), anchors(pd));
    for (const char* prefix : {"col", "row", "cell"}) EXPECT_EQ(lines_with(kd, prefix), lines_with(pd, prefix)) << prefix;

    const std::map<int, std::string> plain_stored = stored_bytes_by_row(plain);
    const std::map<int, std::string> kept_stored = stored_bytes_by_row(kept);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.file);
        const int row = int(i) + 2;
        const std::string& got = kept_stored.at(row);
        const std::string part = got.substr(got.rfind('|') + 1);
        const std::string bytes = got.substr(0, got.rfind('|'));
        if (c.kept_extension.empty()) {
            // As without the option: the same PNG.
            EXPECT_TRUE(part.ends_with(".png")) << part;
            const std::string& before = plain_stored.at(row);
            EXPECT_EQ(bytes, before.substr(0, before.rfind('|')));
        } else {
            EXPECT_TRUE(part.ends_with(c.kept_extension)) << part;
            EXPECT_EQ(bytes, testsupport::read_file(c.source));
        }
    }
    // Equal bytes share one entry: 1.jpg and 10.jpg, the GIF's two rows.
    const std::map<std::string, std::string> media = media_of(kept);
    std::set<std::string> distinct;
    for (const auto& [row, stored] : kept_stored) distinct.insert(stored.substr(0, stored.rfind('|')));
    EXPECT_EQ(media.size(), distinct.size());
    EXPECT_LT(media.size(), cases.size());
    EXPECT_EQ(kept_stored.at(2).substr(kept_stored.at(2).rfind('|')), kept_stored.at(11).substr(kept_stored.at(11).rfind('|')));
    EXPECT_EQ(kept_stored.at(4).substr(kept_stored.at(4).rfind('|')), kept_stored.at(12).substr(kept_stored.at(12).rfind('|')));
    // Each kept format's content type is declared.
    const std::string types = entry_of(kept, "[Content_Types].xml");
    for (const char* declared : {"Extension=\"jpeg\" ContentType=\"image/jpeg\"", "Extension=\"png\" ContentType=\"image/png\"",
                                 "Extension=\"gif\" ContentType=\"image/gif\"", "Extension=\"bmp\" ContentType=\"image/bmp\""}) {
        EXPECT_NE(types.find(declared), std::string::npos) << declared;
    }
    // The workbook is smaller than the default one, whose PNGs of the photos are larger than the photos.
    EXPECT_LT(fs::file_size(kept), fs::file_size(plain));

    // LibreOffice opens it and writes every picture out again.
    const testsupport::WorkbookView view = testsupport::view_of(kept);
    testsupport::WorkbookReaders readers;
    readers.libreoffice.sheet("商品").count("picture", int(cases.size()) + 1).has("picture B2 JPEG 400x300");
    testsupport::keep_for_second_readers(kept, readers);
}

// --compress before 保留原图格式: a picture larger than twice its box is scaled as compress says
// (a JPEG as a JPEG, anything else as PNG); one that fits goes in as its own bytes.
TEST_F(Insertion, CompressGoesBeforeKeptOriginals) {
    const fs::path pics = picture_folder("cmp", {{"1.jpg", "pictures/1.jpg"},    // 400 x 300
                                                 {"2.png", "pictures/2.png"},    // 300 x 400
                                                 {"3.jpg", "pictures/3.jpg"}});  // 50 x 40
    const fs::path compressed = work_ / "compressed.xlsx", both = work_ / "both.xlsx";
    const OperationResult cr = insert_local(pics, compressed, 100, 80, {.compress = true});
    const OperationResult br = insert_local(pics, both, 100, 80, {.compress = true, .keep_original = true});
    auto last_differs = [](std::vector<excel_handler::LogEvent> m) { m.pop_back(); return m; };
    EXPECT_EQ(last_differs(br.messages), last_differs(cr.messages));
    EXPECT_EQ(lines_with(dump_workbook(both), "image"),
              (std::vector<std::string>{"image " + placed(1, 1, 100, 80) + " JPEG 200x150 RGB",
                                        "image " + placed(1, 2, 100, 80) + " PNG 120x160 RGBA",
                                        "image " + placed(1, 3, 100, 80) + " JPEG 50x40 RGB"}));
    const std::map<int, std::string> kept = stored_bytes_by_row(both), scaled = stored_bytes_by_row(compressed);
    // The large two as compress stores them; the small JPEG as it is (compress alone encodes it again).
    EXPECT_EQ(kept.at(2), scaled.at(2));
    EXPECT_EQ(kept.at(3), scaled.at(3));
    const std::string small = kept.at(4).substr(0, kept.at(4).rfind('|'));
    EXPECT_EQ(small, testsupport::read_file(pics / "3.jpg"));
    EXPECT_NE(scaled.at(4).substr(0, scaled.at(4).rfind('|')), small);
}

// Link insertion with 保留原图格式: the downloaded bytes of a JPEG and a GIF go in as they came; a
// turned photo is stored upright as PNG; the log is that of the default insertion.
TEST_F(Insertion, KeptOriginalsInLinkInsertion) {
    server_.serve("/p.gif", 200, testsupport::read_file(helpers_picture("p.gif")), "image/gif");
    const fs::path plain = work_ / "links_plain.xlsx", kept = work_ / "links_kept.xlsx";
    const std::vector<std::string> paths{"/1.jpg", "/p.gif", "/orientation_6.jpg"};
    const OperationResult pr = insert_links(paths, plain, 100, 80);
    const OperationResult kr = insert_links(paths, kept, 100, 80, {.keep_original = true});
    auto last_differs = [](std::vector<excel_handler::LogEvent> m) { m.pop_back(); return m; };
    EXPECT_EQ(kr.success, 3);
    EXPECT_EQ(last_differs(kr.messages), last_differs(pr.messages));
    const std::map<int, std::string> k = stored_bytes_by_row(kept), p = stored_bytes_by_row(plain);
    EXPECT_EQ(k.at(2).substr(0, k.at(2).rfind('|')), testsupport::read_file(fixture("pictures/1.jpg")));
    EXPECT_TRUE(k.at(2).ends_with(".jpeg")) << k.at(2).substr(k.at(2).rfind('|'));
    EXPECT_EQ(k.at(3).substr(0, k.at(3).rfind('|')), testsupport::read_file(helpers_picture("p.gif")));
    EXPECT_TRUE(k.at(3).ends_with(".gif")) << k.at(3).substr(k.at(3).rfind('|'));
    EXPECT_EQ(k.at(4).substr(0, k.at(4).rfind('|')), p.at(4).substr(0, p.at(4).rfind('|')));
    EXPECT_EQ(lines_with(dump_workbook(kept), "image"),
              (std::vector<std::string>{"image " + placed(2, 1, 100, 80) + " JPEG 400x300 RGB",
                                        "image " + placed(2, 2, 100, 80) + " GIF 96x64 P",
                                        "image " + placed(2, 3, 100, 80) + " PNG 32x16 RGB"}));
}

}  // namespace
