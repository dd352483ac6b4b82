// Embedded picture export of in-cell pictures: Excel's "Place in Cell" rich values and WPS Office's
// DISPIMG cell images, each exported at its own cell, beside the floating pictures of the same
// sheet; and a damaged part of a picture's chain, which leaves out only that picture.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <regex>

#include "operations/embedded/embedded_support.h"
#include "support/zip_files.h"

using excel_handler::ExcelHandler;
using excel_handler::OperationResult;
using namespace embedded_test;

namespace {

// Finds a workbook of this suite's own fixtures, as opposed to those that corpus() finds. The path
// is returned as a string because run() and zip_entry() are called with strings.
std::string xlsx_fixture(const std::string& name) {
    return (testsupport::env_path("TABROVA_FIXTURES", EMBEDDED_FIXTURES_DIR) / "xlsx" / name).string();
}

// Changes of one entry of a package, applied in turn (each must change the entry).
using testsupport::EntryChange;
using testsupport::remove_entry;
using testsupport::rename_to;
using testsupport::replace;
using testsupport::set_data;
using Edit = testsupport::PackageEdit;

// Makes one change out of several, since an Edit pairs an entry name with a single change. The
// returned lambda owns the list, so it can be kept in a table of cases after the caller's vector
// is gone. Each step is compared on its own: judged by the end result alone, a replacement that
// found nothing would hide behind a later one that did.
EntryChange in_turn(std::vector<EntryChange> changes) {
    return [changes = std::move(changes)](std::optional<testsupport::ZipEntry>& e) {
        for (const EntryChange& change : changes) {
            // A copy of the whole optional, so that creating or removing the entry counts as a
            // change just as new data does. The failed expectation is not fatal and the remaining
            // changes still run.
            const std::optional<testsupport::ZipEntry> before = e;
            change(e);
            EXPECT_NE(e, before) << "a change of " << (before ? before->name : "a new entry") << " changes nothing";
        }
    };
}

// The entry cut to its first `keep(size)` bytes.
EntryChange cut(std::function<std::size_t(std::size_t)> keep) {
    // `keep` maps the old size to the new one and must not give more than it was passed, as
    // resize() would then pad with zero bytes instead of cutting. A callback such as n - 20 needs
    // an entry of at least 20 bytes, because the unsigned result would wrap below that.
    return [keep = std::move(keep)](std::optional<testsupport::ZipEntry>& e) {
        // An absent entry stays absent.
        if (e) e->data.resize(keep(e->data.size()));
    };
}

// A copy of the workbook `src` with the edits applied. Every edit must change its entry (a
// replacement that finds nothing fails the test).
fs::path variant(const std::string& src, const fs::path& dst, const std::vector<Edit>& edits) {
    // Handing back `dst` lets a test build the copy and use its path in one expression.
    testsupport::copy_package(src, dst, edits);
    return dst;
}

// The pixels of a picture's bytes in one layout, as Qt decodes them.
QImage pixels(const std::string& bytes) {
    // QImage's equality also looks at the format, so both sides are brought to ARGB32 before they
    // are compared. Bytes that cannot be decoded give a null image, and two null images compare
    // equal; callers have to rule that out themselves.
    return QImage::fromData(QByteArray::fromStdString(bytes)).convertToFormat(QImage::Format_ARGB32);
}

// As text, a failed comparison prints both sizes, such as "296x154" against "413x218". A null
// image gives "0x0".
std::string size_of(const QImage& image) { return std::to_string(image.width()) + "x" + std::to_string(image.height()); }

// Mean difference of the colour channels of two pictures of one size (JPEG is lossy).
double mean_difference(const QImage& a, const QImage& b) {
    // Both pictures must have the same size, because `b` is read at the coordinates of `a`. Alpha
    // is left out of the sum.
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    // Average per channel and pixel, on the 0 to 255 scale. If two 2x1 pictures differ by 6 in one
    // channel of one pixel, the result is 6 / (3 * 2 * 1) = 1.0. An empty picture would give 0 /
    // 0, which is NaN and fails a "less than" expectation.
    return sum / (3.0 * a.width() * a.height());
}

// An exported file and the media entry of the workbook it must show.
struct Exported {
    // The bare name inside the output folder, which file() turns into a path.
    std::string file;
    // The entry's full name inside the zip package, which several exported files may share.
    std::string media;
};

// Runs an export and keeps what it leaves behind: files in `out_` and callback lines in `rec_`. A
// test calls run() first and then checks the returned result, progress() and expect_png_files(),
// which all describe the latest run only. gtest builds a new fixture object for each test, so
// nothing carries over between tests.
class InCellExport : public ::testing::Test {
protected:
    // Columns count from zero: 0 is A, 3 is D. Without `image_col` the pictures of all columns are
    // exported; without `naming_col` the files are named after their cell, as in img_A1.png.
    OperationResult run(const std::string& path, std::optional<int> image_col, const std::string& fmt = "png",
                        std::optional<int> naming_col = std::nullopt) {
        // Tests call run() repeatedly in a loop. Old lines or files would otherwise mix with those
        // of the next case and break its exact comparisons.
        rec_.lines.clear();
        // remove_all() accepts a folder that does not exist yet, as on the first run.
        fs::remove_all(out_);
        return ExcelHandler::export_embedded_images(path,
                                                    {.image_col = image_col,
                                                     .output_dir = xlsx::path_to_utf8(out_),
                                                     .fmt = fmt,
                                                     .naming_col = naming_col},
                                                    rec_.callback());
    }
    // Sorted by name, not in export order, so expected lists have to be sorted as well.
    std::vector<std::string> files() const { return sorted_file_names(out_); }
    // Names are UTF-8 in the tests. path_from_utf8() keeps Chinese names intact where a plain
    // narrow string would be read in the system's code page, as on Windows.
    std::string file(const std::string& name) const { return testsupport::read_file(out_ / xlsx::path_from_utf8(name)); }
    // The callback lines in the order they arrived. They are separate from the result's
    // `messages`: progress announces a scan or an export, while messages hold outcomes and
    // warnings.
    std::vector<std::string> progress() const {
        std::vector<std::string> lines;
        for (const Line& l : rec_.lines) {
            // Checked here so that callers can compare plain text. A line with another tag fails
            // the test but is still collected, which keeps the later list comparison readable.
            EXPECT_EQ(l.tag, "info") << l.message;
            lines.push_back(l.message);
        }
        return lines;
    }
    // Exactly these files were written, each a PNG with the pixels of its media entry.
    void expect_png_files(const std::string& workbook, const std::vector<Exported>& expected) {
        // `expected` is written in export order while files() is sorted. Comparing the whole lists
        // catches surplus files as well as missing ones.
        std::vector<std::string> names;
        for (const Exported& e : expected) names.push_back(e.file);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(files(), names);
        for (const Exported& e : expected) {
            SCOPED_TRACE(e.file);
            const std::string bytes = file(e.file);
            EXPECT_TRUE(is_png(bytes));
            // `workbook` supplies the reference picture and need not be the file that was
            // exported: tests that alter a copy pass the unaltered source.
            const QImage got = pixels(bytes), want = pixels(zip_entry(workbook, e.media));
            // Without this, an unreadable media entry and an unreadable export would both be null
            // and count as equal. A failure leaves this helper only; the calling test carries on
            // with its next case.
            ASSERT_FALSE(want.isNull());
            // The sizes go first because the pixel comparison below can only say that something
            // differs.
            EXPECT_EQ(size_of(got), size_of(want));
            EXPECT_TRUE(got == want) << "the pixels differ from " << e.media;
        }
    }

    // Must stay ahead of `out_`, which is initialised from it: members are initialised in the
    // order of their declaration.
    testsupport::TempDir tmp_;
    // A Chinese folder name, so that each export also has to handle a UTF-8 output path outside
    // ASCII.
    fs::path out_ = tmp_ / xlsx::path_from_utf8("导出");
    // Holds the callback's lines beyond the end of run(), for progress() to read.
    Recorder rec_;
};

std::string scan(const std::string& sheet, int count) {
    return "扫描工作表 [" + sheet + "]，发现 " + std::to_string(count) + " 个图片对象...";
}
// `row` is the row number as Excel shows it, counted from 1, unlike the zero-based columns passed
// to run().
std::string exporting(const std::string& sheet, const std::string& letter, int row) {
    return "导出: [" + sheet + "] " + letter + "列 行" + std::to_string(row) + "...";
}
// Expected in progress right after a scan that counted 0 pictures.
std::string package_path(const std::string& sheet) { return "[" + sheet + "] tabrova未检测到图片，尝试ZIP存档提取..."; }
// The outcome for a sheet where the package path found nothing either. It belongs in the result's
// messages, not in progress.
std::string nothing_here(const std::string& sheet) { return "[提示] " + sheet + ": 当前工作表中无图片，已跳过"; }

}  // namespace

// Excel 365 workbooks: in-cell pictures alone, beside a floating picture, with alt text, and two
// cells sharing one value metadata record; with and without a picture column.
TEST_F(InCellExport, ExcelCorpusWorkbooks) {
    // One workbook may appear in several cases that differ only in the picture column, because the
    // column decides which warnings are due.
    struct Case {
        std::string book;
        std::optional<int> image_col;
        std::vector<excel_handler::LogEvent> messages;
        std::vector<std::string> progress;
        std::vector<Exported> files;
    };
    // Expected only when no picture column is given and the sheet's pictures lie in more than one
    // column. With column D chosen, the same workbook gives no such warning.
    const std::string many_in_sheet1 = "[警告] Sheet1: 图片分布在多列 ['B', 'D']，可能导致命名混乱。建议指定单列导出。";
    // The picture column applies to each sheet separately: with column B, Sheet1 exports B2 while
    // Sheet2 only gets a "not found" warning. An empty column is a warning and not a failure, so
    // `fail` stays 0. A picture shared by two cells is exported twice, once for each cell.
    const std::vector<Case> cases{
        {"excel-embed_image01.xlsx", std::nullopt,
         {"[成功] Sheet1: img_A1.png"},
         {scan("Sheet1", 1), exporting("Sheet1", "A", 1)},
         {{"img_A1.png", "xl/media/image1.png"}}},
        // The floating picture at E9 comes first (anchored pictures are listed before in-cell ones).
        {"excel-embed_image06.xlsx", std::nullopt,
         {"[警告] Sheet1: 图片分布在多列 ['A', 'E']，可能导致命名混乱。建议指定单列导出。", "[成功] Sheet1: img_E9.png",
          "[成功] Sheet1: img_A1.png"},
         {scan("Sheet1", 2), exporting("Sheet1", "E", 9), exporting("Sheet1", "A", 1)},
         {{"img_E9.png", "xl/media/image2.png"}, {"img_A1.png", "xl/media/image1.png"}}},
        {"excel-embed_image06.xlsx", 0,
         {"[成功] Sheet1: img_A1.png"},
         {scan("Sheet1", 2), exporting("Sheet1", "A", 1)},
         {{"img_A1.png", "xl/media/image1.png"}}},
        {"excel-embed_image06.xlsx", 1,
         {"[警告] Sheet1: B列中未找到图片"},
         {scan("Sheet1", 2)},
         {}},
        {"excel-embed_image08.xlsx", std::nullopt,
         {"[成功] Sheet1: img_A1.png"},
         {scan("Sheet1", 1), exporting("Sheet1", "A", 1)},
         {{"img_A1.png", "xl/media/image1.png"}}},
        // B2 and D2 share vm="1" (one picture, 296x154); D7 of Sheet2 has its own (413x218).
        {"excel-drawing-in-cell.xlsx", std::nullopt,
         {many_in_sheet1, "[成功] Sheet1: img_B2.png", "[成功] Sheet1: img_D2.png", "[成功] Sheet2: img_D7.png"},
         {scan("Sheet1", 2), exporting("Sheet1", "B", 2), exporting("Sheet1", "D", 2), scan("Sheet2", 1),
          exporting("Sheet2", "D", 7)},
         {{"img_B2.png", "xl/media/image1.png"},
          {"img_D2.png", "xl/media/image1.png"},
          {"img_D7.png", "xl/media/image2.png"}}},
        {"excel-drawing-in-cell.xlsx", 3,
         {"[成功] Sheet1: img_D2.png", "[成功] Sheet2: img_D7.png"},
         {scan("Sheet1", 2), exporting("Sheet1", "D", 2), scan("Sheet2", 1), exporting("Sheet2", "D", 7)},
         {{"img_D2.png", "xl/media/image1.png"}, {"img_D7.png", "xl/media/image2.png"}}},
        {"excel-drawing-in-cell.xlsx", 1,
         {"[成功] Sheet1: img_B2.png", "[警告] Sheet2: B列中未找到图片"},
         {scan("Sheet1", 2), exporting("Sheet1", "B", 2), scan("Sheet2", 1)},
         {{"img_B2.png", "xl/media/image1.png"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.book + " picture column " + (c.image_col ? std::to_string(*c.image_col) : "none"));
        const OperationResult r = run(corpus(c.book), c.image_col);
        EXPECT_EQ(r.messages, c.messages);
        // Successes count written files, not distinct pictures: B2 and D2 show the same media
        // entry but add two.
        EXPECT_EQ(r.success, static_cast<int>(c.files.size()));
        EXPECT_EQ(r.fail, 0);
        EXPECT_EQ(progress(), c.progress);
        expect_png_files(corpus(c.book), c.files);
    }
}

// JPEG output of the in-cell pictures of excel-drawing-in-cell.xlsx (pictures with an alpha
// channel), named after column A: "  产品/甲　" (trimmed, the slash replaced) for both pictures of
// row 2, "乙" for D7 of Sheet2.
TEST_F(InCellExport, NamingColumnAndJpeg) {
    // The unaltered workbook stays at hand as the source of the reference pictures; only the
    // sheets of the copy change.
    const std::string book = corpus("excel-drawing-in-cell.xlsx");
    const fs::path named = variant(
        book, tmp_ / "named.xlsx",
        {{"xl/worksheets/sheet1.xml", replace("<c r=\"B2\"", "<c r=\"A2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">  产品/甲\u3000</t></is></c><c r=\"B2\"")},
         {"xl/worksheets/sheet2.xml", replace("<c r=\"D7\"", "<c r=\"A7\" t=\"inlineStr\"><is><t>乙</t></is></c><c r=\"D7\"")}});
    // The format is given in capitals while the files must end in ".jpg". The last argument, 0,
    // takes the names from column A.
    const OperationResult r = run(named.string(), std::nullopt, "JPG", 0);
    // Both pictures of row 2 get the same name from A2, so the second receives the suffix "_1"
    // instead of overwriting the first. Sheet2 takes its name from its own A7.
    EXPECT_EQ(r.messages, (std::vector<excel_handler::LogEvent>{
                              "[警告] Sheet1: 图片分布在多列 ['B', 'D']，可能导致命名混乱。建议指定单列导出。",
                              "[成功] Sheet1: 产品_甲.jpg",
                              "[成功] Sheet1: 产品_甲_1.jpg",
                              "[成功] Sheet2: 乙.jpg",
                          }));
    EXPECT_EQ(r.success, 3);
    EXPECT_EQ(r.fail, 0);
    // Byte order of UTF-8: 乙 (U+4E59) sorts before 产 (U+4EA7), and "." before "_", which puts
    // 产品_甲.jpg ahead of 产品_甲_1.jpg.
    EXPECT_EQ(files(), (std::vector<std::string>{"乙.jpg", "产品_甲.jpg", "产品_甲_1.jpg"}));
    const std::map<std::string, std::string> media{
        {"产品_甲.jpg", "xl/media/image1.png"}, {"产品_甲_1.jpg", "xl/media/image1.png"}, {"乙.jpg", "xl/media/image2.png"}};
    for (const auto& [name, part] : media) {
        SCOPED_TRACE(name);
        const std::string bytes = file(name);
        EXPECT_TRUE(is_jpeg(bytes));
        const QImage got = pixels(bytes), want = pixels(zip_entry(book, part));
        // Fatal, because mean_difference() would read outside the smaller picture if the sizes
        // differed.
        ASSERT_EQ(size_of(got), size_of(want));
        // JPEG does not restore exact pixels, so a mean of less than 2 steps out of 255 per
        // channel passes; a wrong picture should be far beyond that.
        EXPECT_LT(mean_difference(got, want), 2.0);
    }
}

// WPS Office: two pictures in cellimages.xml shown by four cells (each ID in two cells, B6 by its
// cached text alone), E5 naming an ID that cellimages.xml lacks, and a picture of cellimages.xml
// whose relationship is missing.
TEST_F(InCellExport, WpsCellImages) {
    const std::string book = xlsx_fixture("hand_wps_cellimages.xlsx");
    // The fixture holds what this test is about: the cells and the IDs they name, the pictures of
    // cellimages.xml with the relationships of their blips, and those relationships.
    std::string shape;
    // Calls `found` for each match of `pattern`. The matches point into `text`, so it must outlive
    // the loop; a temporary passed as argument does, since it lives until the end of the calling
    // statement.
    const auto each = [](const std::string& text, const std::string& pattern, const auto& found) {
        const std::regex re(pattern);
        for (auto m = std::sregex_iterator(text.begin(), text.end(), re); m != std::sregex_iterator(); ++m) found(*m);
    };
    // The lazy group ends at the first closing tag, so one match covers one cell. "." does not
    // match a line break in this regex grammar, so a cell has to stand on one line.
    each(zip_entry(book, "xl/worksheets/sheet1.xml"), R"rx(<c r="([A-Z]+[0-9]+)"[^>]*>(.*?)</c>)rx", [&](const std::smatch& c) {
        // A string of its own, because the nested search needs a std::string and its matches point
        // into it.
        const std::string body = c[2];
        shape += c[1].str();
        // Every mention is listed, repeats included: B2 holds its ID twice and so adds it twice to
        // its line.
        each(body, "ID_[0-9A-F]+", [&](const std::smatch& id) { shape += " " + id.str(); });
        shape += body.find("<f>") != std::string::npos ? " formula\n" : " text\n";
    });
    // Pairs each picture's name with the next r:embed after it, which is the relationship ID of
    // its blip.
    each(zip_entry(book, "xl/cellimages.xml"), R"rx(name="(ID_[0-9A-F]+)".*?r:embed="(\w+)")rx",
         [&](const std::smatch& m) { shape += "cellimage " + m[1].str() + " " + m[2].str() + "\n"; });
    each(zip_entry(book, "xl/_rels/cellimages.xml.rels"), R"rx(Id="(\w+)"[^>]*Target="([^"]+)")rx",
         [&](const std::smatch& m) { shape += "rel " + m[1].str() + " " + m[2].str() + "\n"; });
    const std::string a = "ID_0123456789ABCDEF0123456789ABCDEF", b = "ID_FEDCBA9876543210FEDCBA9876543210";
    // Pins the fixture, so that a changed file fails here and not in some confusing way further
    // down. A1 mentions a known ID as text and yet is not among the four pictures counted below.
    // The third cell image refers to rId7, which has no relationship; no cell uses it, and it must
    // not disturb the other two.
    EXPECT_EQ(shape, "A1 " + a + " text\n"
                     "B2 " + a + " " + a + " formula\n"
                     "C3 " + b + " " + b + " formula\n"
                     "D4 " + a + " " + a + " formula\n"
                     "E5 ID_00000000000000000000000000000000 ID_00000000000000000000000000000000 formula\n"
                     "B6 " + b + " text\n"
                     "cellimage " + a + " rId1\n"
                     "cellimage " + b + " rId2\n"
                     "cellimage ID_11111111111111111111111111111111 rId7\n"
                     "rel rId1 media/image1.png\n"
                     "rel rId2 media/image2.png\n");

    struct Case {
        std::optional<int> image_col;
        std::vector<excel_handler::LogEvent> messages;
        std::vector<std::string> progress;
        std::vector<Exported> files;
    };
    // The warning names each column once, though B holds two pictures, and leaves out E because E5
    // yields none. Export follows the rows, so B6 comes after D4.
    const std::vector<Case> cases{
        {std::nullopt,
         {"[警告] WPS: 图片分布在多列 ['B', 'C', 'D']，可能导致命名混乱。建议指定单列导出。", "[成功] WPS: img_B2.png",
          "[成功] WPS: img_C3.png", "[成功] WPS: img_D4.png", "[成功] WPS: img_B6.png"},
         {scan("WPS", 4), exporting("WPS", "B", 2), exporting("WPS", "C", 3), exporting("WPS", "D", 4),
          exporting("WPS", "B", 6)},
         {{"img_B2.png", "xl/media/image1.png"},
          {"img_C3.png", "xl/media/image2.png"},
          {"img_D4.png", "xl/media/image1.png"},
          {"img_B6.png", "xl/media/image2.png"}}},
        {1,
         {"[成功] WPS: img_B2.png", "[成功] WPS: img_B6.png"},
         {scan("WPS", 4), exporting("WPS", "B", 2), exporting("WPS", "B", 6)},
         {{"img_B2.png", "xl/media/image1.png"}, {"img_B6.png", "xl/media/image2.png"}}},
        // E5's picture is not in cellimages.xml: no picture there at all.
        {4, {"[警告] WPS: E列中未找到图片"}, {scan("WPS", 4)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("picture column " + (c.image_col ? std::to_string(*c.image_col) : "none"));
        const OperationResult r = run(book, c.image_col);
        EXPECT_EQ(r.messages, c.messages);
        EXPECT_EQ(r.success, static_cast<int>(c.files.size()));
        EXPECT_EQ(r.fail, 0);
        EXPECT_EQ(progress(), c.progress);
        expect_png_files(book, c.files);
    }
    // Red is 11 pixels wide, green 12.
    run(book, std::nullopt);
    // The loop's last case exported nothing from column E, hence the repeated full run. Fixed
    // widths tell the two pictures apart without relying on the media entry names used above.
    EXPECT_EQ(png_width(file("img_B2.png")), 11);
    EXPECT_EQ(png_width(file("img_C3.png")), 12);
}

// A part of an in-cell picture's chain that is damaged or missing leaves that picture out: not
// counted, no message of its own, the other pictures exported. A sheet left without any picture
// object takes the package path, which finds no drawing for it.
TEST_F(InCellExport, DamagedChainsLeaveOnlyTheirPicturesOut) {
    // The edits break one link at a time in this chain: the cell's vm="1" is the first value
    // metadata record (counted from 1); its rc has t="1", the first metadata type (from 1), and
    // v="0", the first futureMetadata block (from 0); that block's rvb i="0" is rich value 0; its
    // s="0" names the structure and its first v the relation in richValueRel.xml; the relationship
    // there leads to the media entry.
    const std::string e06 = "excel-embed_image06.xlsx", cells = "excel-drawing-in-cell.xlsx";
    struct Case {
        std::string name;
        std::string book;  // corpus workbook, else an xlsx fixture
        std::vector<Edit> edits;
        std::vector<excel_handler::LogEvent> messages;
        std::vector<std::string> progress;
        std::vector<Exported> files;
    };
    // excel-embed_image06.xlsx without its in-cell picture: the floating one alone.
    const std::vector<excel_handler::LogEvent> floating_only_messages{"[成功] Sheet1: img_E9.png"};
    // The scan counts 1, not 2: a picture with a broken chain is never taken for a picture object.
    // With only column E left, the warning about several columns goes away too.
    const std::vector<std::string> floating_only_progress{scan("Sheet1", 1), exporting("Sheet1", "E", 9)};
    const std::vector<Exported> floating_only_files{{"img_E9.png", "xl/media/image2.png"}};
    // excel-drawing-in-cell.xlsx without D7 of Sheet2.
    const std::vector<excel_handler::LogEvent> no_d7_messages{
        "[警告] Sheet1: 图片分布在多列 ['B', 'D']，可能导致命名混乱。建议指定单列导出。", "[成功] Sheet1: img_B2.png",
        "[成功] Sheet1: img_D2.png", nothing_here("Sheet2")};
    // Sheet1 runs as if nothing were wrong. Sheet2 scans 0 pictures and therefore tries the
    // package path before it is skipped.
    const std::vector<std::string> no_d7_progress{scan("Sheet1", 2), exporting("Sheet1", "B", 2),
                                                  exporting("Sheet1", "D", 2), scan("Sheet2", 0),
                                                  package_path("Sheet2")};
    const std::vector<Exported> no_d7_files{{"img_B2.png", "xl/media/image1.png"}, {"img_D2.png", "xl/media/image1.png"}};
    // excel-drawing-in-cell.xlsx without B2 and D2 of Sheet1.
    const std::vector<excel_handler::LogEvent> no_sheet1_messages{nothing_here("Sheet1"), "[成功] Sheet2: img_D7.png"};
    // B2 and D2 depend on the same record, so one broken relationship empties the whole of Sheet1,
    // while Sheet2 still exports.
    const std::vector<std::string> no_sheet1_progress{scan("Sheet1", 0), package_path("Sheet1"), scan("Sheet2", 1),
                                                      exporting("Sheet2", "D", 7)};
    const std::vector<Exported> no_sheet1_files{{"img_D7.png", "xl/media/image2.png"}};

    // The vm 4294967297 is 2^32 + 1: cut to 32 bits it would become 1 and wrongly find the
    // picture. The junk metadata passes its length explicitly, because its first byte is zero and
    // would end a C string. When D2 alone loses its vm, B2 still uses the shared record and the
    // column warning disappears. Without the second WPS picture both C3 and B6 go, leaving B and
    // D.
    const std::vector<Case> cases{
        {"metadata.xml cut in half", e06, {{"xl/metadata.xml", cut([](std::size_t n) { return n / 2; })}},
         floating_only_messages, floating_only_progress, floating_only_files},
        {"metadata.xml not XML at all", e06, {{"xl/metadata.xml", set_data(std::string("\x00\xff", 2) + " not xml")}},
         floating_only_messages, floating_only_progress, floating_only_files},
        {"rdrichvalue.xml missing", e06, {{"xl/richData/rdrichvalue.xml", remove_entry()}},
         floating_only_messages, floating_only_progress, floating_only_files},
        {"richValueRel.xml missing", e06, {{"xl/richData/richValueRel.xml", remove_entry()}},
         floating_only_messages, floating_only_progress, floating_only_files},
        {"futureMetadata index out of range", e06,
         {{"xl/metadata.xml", replace("<rc t=\"1\" v=\"0\"/>", "<rc t=\"1\" v=\"7\"/>")}},
         floating_only_messages, floating_only_progress, floating_only_files},
        {"metadata type index out of range", e06,
         {{"xl/metadata.xml", replace("<rc t=\"1\" v=\"0\"/>", "<rc t=\"2\" v=\"0\"/>")}},
         floating_only_messages, floating_only_progress, floating_only_files},
        {"rich value index out of range", e06,
         {{"xl/metadata.xml", replace("<xlrd:rvb i=\"0\"/>", "<xlrd:rvb i=\"1\"/>")}},
         floating_only_messages, floating_only_progress, floating_only_files},
        {"structure index out of range", e06,
         {{"xl/richData/rdrichvalue.xml", replace("s=\"0\"", "s=\"1\"")}},
         floating_only_messages, floating_only_progress, floating_only_files},
        {"negative relation index", e06,
         {{"xl/richData/rdrichvalue.xml", replace("<v>0</v>", "<v>-1</v>")}},
         floating_only_messages, floating_only_progress, floating_only_files},
        {"media entry missing", e06, {{"xl/media/image1.png", remove_entry()}},
         floating_only_messages, floating_only_progress, floating_only_files},
        {"cell vm past the records", e06,
         {{"xl/worksheets/sheet1.xml", replace("vm=\"1\"", "vm=\"2\"")}},
         floating_only_messages, floating_only_progress, floating_only_files},
        {"cell vm zero", e06,
         {{"xl/worksheets/sheet1.xml", replace("vm=\"1\"", "vm=\"0\"")}},
         floating_only_messages, floating_only_progress, floating_only_files},
        {"cell vm beyond 32 bits", e06,
         {{"xl/worksheets/sheet1.xml", replace("vm=\"1\"", "vm=\"4294967297\"")}},
         floating_only_messages, floating_only_progress, floating_only_files},
        // Sheet2's record points past futureMetadata; Sheet1's is whole.
        {"second futureMetadata index out of range", cells,
         {{"xl/metadata.xml", replace("<rc t=\"1\" v=\"1\"/>", "<rc t=\"1\" v=\"2\"/>")}},
         no_d7_messages, no_d7_progress, no_d7_files},
        {"second relation index out of range", cells,
         {{"xl/richData/rdrichvalue.xml", replace("<v>1</v><v>5</v>", "<v>4</v><v>5</v>")}},
         no_d7_messages, no_d7_progress, no_d7_files},
        {"second picture's media missing", cells, {{"xl/media/image2.png", remove_entry()}},
         no_d7_messages, no_d7_progress, no_d7_files},
        {"first relationship names a missing entry", cells,
         {{"xl/richData/_rels/richValueRel.xml.rels", replace("../media/image1.png", "../media/gone.png")}},
         no_sheet1_messages, no_sheet1_progress, no_sheet1_files},
        {"D2 of two cells sharing a record loses its vm", cells,
         {{"xl/worksheets/sheet1.xml", replace("<c r=\"D2\" t=\"e\" vm=\"1\">", "<c r=\"D2\" t=\"e\" vm=\"x\">")}},
         {"[成功] Sheet1: img_B2.png", "[成功] Sheet2: img_D7.png"},
         {scan("Sheet1", 1), exporting("Sheet1", "B", 2), scan("Sheet2", 1), exporting("Sheet2", "D", 7)},
         {{"img_B2.png", "xl/media/image1.png"}, {"img_D7.png", "xl/media/image2.png"}}},
        {"cellimages.xml not well-formed", "hand_wps_cellimages.xlsx",
         {{"xl/cellimages.xml", cut([](std::size_t n) { return n - 20; })}},
         {nothing_here("WPS")},
         {scan("WPS", 0), package_path("WPS")},
         {}},
        {"cellimages.xml.rels missing", "hand_wps_cellimages.xlsx",
         {{"xl/_rels/cellimages.xml.rels", remove_entry()}},
         {nothing_here("WPS")},
         {scan("WPS", 0), package_path("WPS")},
         {}},
        {"second WPS picture's media missing", "hand_wps_cellimages.xlsx",
         {{"xl/media/image2.png", remove_entry()}},
         {"[警告] WPS: 图片分布在多列 ['B', 'D']，可能导致命名混乱。建议指定单列导出。", "[成功] WPS: img_B2.png",
          "[成功] WPS: img_D4.png"},
         {scan("WPS", 2), exporting("WPS", "B", 2), exporting("WPS", "D", 4)},
         {{"img_B2.png", "xl/media/image1.png"}, {"img_D4.png", "xl/media/image1.png"}}},
    };
    // Gives every altered copy a file name of its own.
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // rfind() with position 0 only tests for the prefix: "hand_" marks this suite's fixtures,
        // other names are corpus workbooks.
        const std::string src = c.book.rfind("hand_", 0) == 0 ? xlsx_fixture(c.book) : corpus(c.book);
        const fs::path damaged = variant(src, tmp_ / ("damaged" + std::to_string(k++) + ".xlsx"), c.edits);
        const OperationResult r = run(damaged.string(), std::nullopt);
        EXPECT_EQ(r.messages, c.messages);
        // A left-out picture counts neither as success nor as failure, which is why `fail` is 0
        // even when nothing could be exported.
        EXPECT_EQ(r.success, static_cast<int>(c.files.size()));
        EXPECT_EQ(r.fail, 0);
        EXPECT_EQ(progress(), c.progress);
        // Compared with the undamaged source, so the expected pixels cannot be affected by the
        // edit under test.
        expect_png_files(src, c.files);
    }
}

// Forms that Excel's own files do not take but that are valid all the same: each still gives the
// in-cell picture of excel-embed_image01.xlsx at A1.
TEST_F(InCellExport, ValidVariationsStillFindThePicture) {
    // This workbook has a single in-cell picture and nothing else to export, so a form that is not
    // understood shows up as a missing file.
    const std::string book = corpus("excel-embed_image01.xlsx");
    const std::string wbrels = "xl/_rels/workbook.xml.rels";
    // A cell without r takes its place from its position, here A1. With XLDAPR declared first, the
    // record's t becomes 2 but v stays 0, because v counts inside the XLRICHVALUE block and not
    // across all futureMetadata. A renamed part needs its .rels file renamed to match. The prefix
    // "rr" is bound to the same namespace as "r" was, and a target starting with "/" is resolved
    // from the package root, not from the part's folder.
    const std::vector<std::pair<std::string, std::vector<Edit>>> cases{
        {"blanks around the vm attribute's equals sign",
         {{"xl/worksheets/sheet1.xml", replace("vm=\"1\"", "vm = \"1\"")}}},
        {"vm in single quotes", {{"xl/worksheets/sheet1.xml", replace("vm=\"1\"", "vm='1'")}}},
        {"cell without r", {{"xl/worksheets/sheet1.xml", replace("<c r=\"A1\" ", "<c ")}}},
        // Dynamic arrays declare their metadata type first; the picture's record then says t="2".
        {"rich value type second, after XLDAPR",
         {{"xl/metadata.xml", in_turn({replace("<metadataTypes count=\"1\">", "<metadataTypes count=\"2\"><metadataType name=\"XLDAPR\" minSupportedVersion=\"120000\" copy=\"1\" pasteAll=\"1\" pasteValues=\"1\" merge=\"1\" splitFirst=\"1\" rowColShift=\"1\" clearFormats=\"1\" clearComments=\"1\" assign=\"1\" coerce=\"1\" cellMeta=\"1\"/>"), replace("<futureMetadata name=\"XLRICHVALUE\"", "<futureMetadata name=\"XLDAPR\" count=\"1\"><bk><extLst><ext uri=\"{bdbb8cdc-fa1e-496e-a857-3c3f30c029c3}\"><xda:dynamicArrayProperties xmlns:xda=\"http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray\" fDynamic=\"1\" fCollapsed=\"0\"/></ext></extLst></bk></futureMetadata><futureMetadata name=\"XLRICHVALUE\""), replace("<valueMetadata count=\"1\"><bk><rc t=\"1\" v=\"0\"/>", "<cellMetadata count=\"1\"><bk><rc t=\"1\" v=\"0\"/></bk></cellMetadata><valueMetadata count=\"1\"><bk><rc t=\"2\" v=\"0\"/>")})}}},
        // Parts under other names, found through the workbook's relationships.
        {"rich data parts renamed",
         {{"xl/richData/rdrichvalue.xml", rename_to("xl/richData/values.xml")},
          {"xl/richData/rdrichvaluestructure.xml", rename_to("xl/richData/structures.xml")},
          {"xl/richData/richValueRel.xml", rename_to("xl/richData/pictures.xml")},
          {"xl/richData/_rels/richValueRel.xml.rels", rename_to("xl/richData/_rels/pictures.xml.rels")},
          {"xl/metadata.xml", rename_to("xl/cellmeta.xml")},
          {wbrels, in_turn({replace("richData/rdrichvalue.xml", "richData/values.xml"), replace("richData/rdrichvaluestructure.xml", "richData/structures.xml"), replace("richData/richValueRel.xml", "richData/pictures.xml"), replace("Target=\"metadata.xml\"", "Target=\"cellmeta.xml\"")})}}},
        {"relationship id under another prefix",
         {{"xl/richData/richValueRel.xml", in_turn({replace("xmlns:r=", "xmlns:rr="), replace("r:id=", "rr:id=")})}}},
        {"media target from the package root",
         {{"xl/richData/_rels/richValueRel.xml.rels", replace("../media/image1.png", "/xl/media/image1.png")}}},
    };
    int k = 0;
    for (const auto& [name, edits] : cases) {
        SCOPED_TRACE(name);
        const fs::path changed = variant(book, tmp_ / ("valid" + std::to_string(k++) + ".xlsx"), edits);
        const OperationResult r = run(changed.string(), std::nullopt);
        // The whole list is compared, so an extra warning beside the success would fail too.
        EXPECT_EQ(r.messages, std::vector<excel_handler::LogEvent>{"[成功] Sheet1: img_A1.png"});
        EXPECT_EQ(r.success, 1);
        EXPECT_EQ(r.fail, 0);
        EXPECT_EQ(progress(), (std::vector<std::string>{scan("Sheet1", 1), exporting("Sheet1", "A", 1)}));
        // The original workbook supplies the reference; none of the variations touches the media
        // entry itself.
        expect_png_files(book, {{"img_A1.png", "xl/media/image1.png"}});
    }
}
