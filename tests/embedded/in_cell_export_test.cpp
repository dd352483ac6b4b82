// Embedded picture export of in-cell pictures: Excel's "Place in Cell" rich values and WPS Office's
// DISPIMG cell images, each exported at its own cell, beside the floating pictures of the same
// sheet; and a damaged part of a picture's chain, which leaves out only that picture.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "embedded/embedded_support.h"

using excel_handler::ExcelHandler;
using excel_handler::OperationResult;
using namespace embedded_test;

namespace {

// The narrow string is used in two ways: passed to the export and pasted into Python source.
std::string xlsx_fixture(const std::string& name) {
    return (testsupport::env_path("TABROVA_FIXTURES", EMBEDDED_FIXTURES_DIR) / "xlsx" / name).string();
}

// A change of one entry of a package: a Python statement on `d`, the entry's bytes; `d = None`
// leaves the entry out, `n = '...'` renames it.
struct Edit {
    // Compared with the zip entry's name as a whole. A misspelt name matches nothing, so the edit
    // counts as unchanged and the test fails.
    std::string part;
    // Inserted as one line inside an `if` block, so it has to fit on one line. `d` is bytes, so
    // replacements need bytes on both sides.
    std::string python;
};

// A copy of the workbook `src` with the edits applied, written with Python's zipfile. Every edit
// must change its entry (a replacement that finds nothing fails the test).
fs::path variant(const std::string& src, const fs::path& dst, const std::vector<Edit>& edits) {
    // The script copies the entries in their order and lets the edits act on each. The paths stand
    // in raw Python strings, which keeps Windows backslashes as they are but means that a path
    // must not contain a single quote.
    std::string code = "import sys, zipfile\nchanged = set()\nsrc = zipfile.ZipFile(r'" + src +
                       "')\nwith zipfile.ZipFile(r'" + dst.string() +
                       "', 'w', zipfile.ZIP_DEFLATED) as z:\n    for i in src.infolist():\n"
                       "        d, n = src.read(i.filename), i.filename\n";
    // Several edits of one entry run in list order, each on the result of the one before. They
    // test `i.filename`, which keeps the old name until all of them have run, so a rename does not
    // hide the entry from later edits.
    for (std::size_t k = 0; k < edits.size(); ++k) {
        // Name and bytes are compared together, so a pure rename counts as a change just like a
        // replacement. The index goes into the set to tell later which edit did nothing.
        code += "        if i.filename == '" + edits[k].part + "':\n            before = (d, n)\n            " +
                edits[k].python + "\n            if (d, n) != before: changed.add(" + std::to_string(k) + ")\n";
    }
    // The new name is set only now, after reading by the old one. An entry whose `d` became None
    // is skipped, which is how a part is removed.
    code += "        i.filename = n\n        if d is not None:\n            z.writestr(i, d)\n";
    // With two edits of which only the first took effect, {0, 1} - {0} leaves {1}, and the script
    // exits with an error naming index 1. Without this, a changed fixture could make a damage case
    // pass with no damage done.
    code += "missed = sorted(set(range(" + std::to_string(edits.size()) +
            ")) - changed)\nif missed: sys.exit('edits that changed nothing: ' + repr(missed))\n";
    testsupport::run_python(code);
    // Returned so that a test can build the copy and name its path in one expression.
    return dst;
}

// The pixels of a picture's bytes in one layout, as Qt decodes them.
QImage pixels(const std::string& bytes) {
    // Both sides are brought to one format because images of different formats do not compare
    // equal even if they show the same. Bytes that can't be decoded give a null image.
    return QImage::fromData(QByteArray::fromStdString(bytes)).convertToFormat(QImage::Format_ARGB32);
}

// As text, so a failed comparison prints both sizes, such as 296x154. A null image gives 0x0.
std::string size_of(const QImage& image) { return std::to_string(image.width()) + "x" + std::to_string(image.height()); }

// Mean difference of the colour channels of two pictures of one size (JPEG is lossy).
double mean_difference(const QImage& a, const QImage& b) {
    // Both pictures must have the same size and at least one pixel: `b` is read at the coordinates
    // of `a`, and the sum is divided by the area. The callers' size check has to come first.
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // Alpha is left out, since a JPEG has no such channel.
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    // The result is in levels of 0 to 255 per channel. For a picture of 2x1 pixels where one
    // channel of one pixel is off by 12, it is 12 / (3 * 2 * 1) = 2.
    return sum / (3.0 * a.width() * a.height());
}

// An exported file and the media entry of the workbook it must show.
struct Exported {
    // The bare name in the output folder, not a path.
    std::string file;
    // Full entry name inside the workbook, such as xl/media/image1.png. Two files may name the
    // same entry when two cells show one picture.
    std::string media;
};

// `run` does one export and leaves its traces in `out_` and `rec_`; the other helpers read those,
// so they describe the latest run only.
class InCellExport : public ::testing::Test {
protected:
    // Columns count from 0, so 1 is B. No picture column means that pictures of all columns are
    // exported, and no naming column that files are called after their cell.
    OperationResult run(const std::string& path, std::optional<int> image_col, const std::string& fmt = "png",
                        std::optional<int> naming_col = std::nullopt) {
        // Messages of an earlier run would otherwise be counted as this run's progress, as tests
        // call this repeatedly in a loop.
        rec_.lines.clear();
        // Removes the files of an earlier run, so that the exact file list is meaningful. A folder
        // that does not exist yet is no error here. It is not created again, which leaves that to
        // the export.
        fs::remove_all(out_);
        // The folder's name is not ASCII, so it is passed as UTF-8 text like the paths a form
        // carries.
        return ExcelHandler::export_embedded_images(path,
                                                    {.image_col = image_col,
                                                     .output_dir = xlsx::path_to_utf8(out_),
                                                     .fmt = fmt,
                                                     .naming_col = naming_col},
                                                    rec_.callback());
    }
    std::vector<std::string> files() const { return sorted_file_names(out_); }
    // `name` is UTF-8 and converted explicitly, because a narrow string would be read in the ANSI
    // code page on Windows.
    std::string file(const std::string& name) const { return testsupport::read_file(out_ / xlsx::path_from_utf8(name)); }
    // Besides returning the messages this checks their tag, so a progress line of any other kind
    // fails the test that asks for them.
    std::vector<std::string> progress() const {
        std::vector<std::string> lines;
        for (const Line& l : rec_.lines) {
            // EXPECT and not ASSERT, because gtest's ASSERT macros work only in functions that
            // return nothing.
            EXPECT_EQ(l.tag, "info") << l.message;
            lines.push_back(l.message);
        }
        return lines;
    }
    // Exactly these files were written, each a PNG with the pixels of its media entry.
    void expect_png_files(const std::string& workbook, const std::vector<Exported>& expected) {
        // The expected list is in export order while `files()` is sorted, so the names are sorted
        // before the two are compared.
        std::vector<std::string> names;
        for (const Exported& e : expected) names.push_back(e.file);
        std::sort(names.begin(), names.end());
        // Comparing the complete lists makes an extra file fail as well as a lacking one.
        EXPECT_EQ(files(), names);
        for (const Exported& e : expected) {
            SCOPED_TRACE(e.file);
            const std::string bytes = file(e.file);
            EXPECT_TRUE(is_png(bytes));
            // The reference picture is read from the workbook passed in. Tests on edited copies
            // pass the untouched source.
            const QImage got = pixels(bytes), want = pixels(zip_entry(workbook, e.media));
            // Two null images would compare equal, so an unreadable reference must stop the check
            // before it could pass on nothing.
            ASSERT_FALSE(want.isNull());
            // Checked ahead of the pixels because its failure prints both sizes, while the next
            // line can only say that something differs.
            EXPECT_EQ(size_of(got), size_of(want));
            EXPECT_TRUE(got == want) << "the pixels differ from " << e.media;
        }
    }

    // Has to stay above `out_`: members are initialised in the order they are declared, and `out_`
    // is built from this one.
    testsupport::TempDir tmp_;
    // A non-ASCII folder name, so each run also exercises the conversion of the output path.
    fs::path out_ = tmp_ / xlsx::path_from_utf8("导出");
    // Collects what the export reports through the callback while it runs, separately from the
    // messages in its result.
    Recorder rec_;
};

// The count is that of the sheet's picture objects before the picture column is applied. With
// column B, excel-embed_image06.xlsx still reports 2 although nothing is exported.
std::string scan(const std::string& sheet, int count) {
    return "扫描工作表 [" + sheet + "]，发现 " + std::to_string(count) + " 个图片对象...";
}
// The column as a letter and the row counted from 1, unlike the indexes passed to `run`. D7 of
// Sheet2 gives "导出: [Sheet2] D列 行7...".
std::string exporting(const std::string& sheet, const std::string& letter, int row) {
    return "导出: [" + sheet + "] " + letter + "列 行" + std::to_string(row) + "...";
}
// Expected right after a scan that found 0 pictures. A sheet with pictures in other columns than
// the chosen one does not get it.
std::string package_path(const std::string& sheet) { return "[" + sheet + "] tabrova未检测到图片，尝试ZIP存档提取..."; }
// Belongs to the messages of the result, while the two scan and package lines of the same sheet
// belong to the progress.
std::string nothing_here(const std::string& sheet) { return "[提示] " + sheet + ": 当前工作表中无图片，已跳过"; }

}  // namespace

// Excel 365 workbooks: in-cell pictures alone, beside a floating picture, with alt text, and two
// cells sharing one value metadata record; with and without a picture column.
TEST_F(InCellExport, ExcelCorpusWorkbooks) {
    struct Case {
        // Counted from 0, absent for all columns.
        std::string book;
        std::optional<int> image_col;
        std::vector<std::string> messages, progress;
        std::vector<Exported> files;
    };
    // Expected only without a picture column, when the pictures of one sheet lie in more than one
    // column. Choosing a column makes it disappear from the same workbook.
    const std::string many_in_sheet1 = "[警告] Sheet1: 图片分布在多列 ['B', 'D']，可能导致命名混乱。建议指定单列导出。";
    // A chosen column without pictures gives a warning for that sheet and counts neither as
    // success nor as failure; other sheets are still exported. Two cells that share a value
    // metadata record give two files with the same pixels, one for each cell.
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
        // One success per written file, so cells sharing a picture count separately.
        EXPECT_EQ(r.success, static_cast<int>(c.files.size()));
        // Stays 0 even in the cases where the chosen column holds nothing.
        EXPECT_EQ(r.fail, 0);
        EXPECT_EQ(progress(), c.progress);
        // The workbook is its own reference: each PNG has to show the same pixels as the media
        // entry it came from.
        expect_png_files(corpus(c.book), c.files);
    }
}

// JPEG output of the in-cell pictures of excel-drawing-in-cell.xlsx (pictures with an alpha
// channel), named after column A: "  产品/甲　" (trimmed, the slash replaced) for both pictures of
// row 2, "乙" for D7 of Sheet2.
TEST_F(InCellExport, NamingColumnAndJpeg) {
    const std::string book = corpus("excel-drawing-in-cell.xlsx");
    // The new cell goes in front of the picture's cell because cells stand in column order within
    // a row. Inline strings avoid touching the shared strings. The replacements are text turned
    // into bytes with `encode()`, as a Python bytes literal can't hold these characters, and
    // `xml:space` keeps the blanks that the trimming is to remove.
    const fs::path named = variant(
        book, tmp_ / "named.xlsx",
        {{"xl/worksheets/sheet1.xml",
          "d = d.replace(b'<c r=\"B2\"', '<c r=\"A2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">  产品/甲\u3000</t>"
          "</is></c><c r=\"B2\"'.encode())"},
         {"xl/worksheets/sheet2.xml",
          "d = d.replace(b'<c r=\"D7\"', '<c r=\"A7\" t=\"inlineStr\"><is><t>乙</t></is></c><c r=\"D7\"'.encode())"}});
    // The format is given in upper case, yet the files are expected with the lower-case extension.
    // Naming column 0 is A.
    const OperationResult r = run(named.string(), std::nullopt, "JPG", 0);
    // B2 and D2 both take their name from A2. After trimming, "产品/甲" becomes "产品_甲", and the
    // second file gets _1 so that it does not overwrite the first.
    EXPECT_EQ(r.messages, (std::vector<std::string>{
                              "[警告] Sheet1: 图片分布在多列 ['B', 'D']，可能导致命名混乱。建议指定单列导出。",
                              "[成功] Sheet1: 产品_甲.jpg",
                              "[成功] Sheet1: 产品_甲_1.jpg",
                              "[成功] Sheet2: 乙.jpg",
                          }));
    EXPECT_EQ(r.success, 3);
    EXPECT_EQ(r.fail, 0);
    // Byte order of the UTF-8 names: 乙 comes before 产, and the dot of the first name before the
    // underscore of the second.
    EXPECT_EQ(files(), (std::vector<std::string>{"乙.jpg", "产品_甲.jpg", "产品_甲_1.jpg"}));
    // Both files of row 2 go back to the same entry, since their cells share one picture.
    const std::map<std::string, std::string> media{
        {"产品_甲.jpg", "xl/media/image1.png"}, {"产品_甲_1.jpg", "xl/media/image1.png"}, {"乙.jpg", "xl/media/image2.png"}};
    for (const auto& [name, part] : media) {
        SCOPED_TRACE(name);
        const std::string bytes = file(name);
        EXPECT_TRUE(is_jpeg(bytes));
        // Read from the original workbook; the edits touched only the sheets, not the media.
        const QImage got = pixels(bytes), want = pixels(zip_entry(book, part));
        // Must hold before the next line, which reads both pictures at the same coordinates.
        ASSERT_EQ(size_of(got), size_of(want));
        // JPEG changes pixels slightly, so the average may be off by less than 2 of 255 levels per
        // channel instead of being equal.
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
    const std::string shape = testsupport::run_python(
        "import re, zipfile\nz = zipfile.ZipFile(r'" + book + "')\n"
        "for ref, body in re.findall(r'<c r=\"([A-Z]+[0-9]+)\"[^>]*>(.*?)</c>', z.read('xl/worksheets/sheet1.xml').decode()):\n"
        "    print(ref, ' '.join(re.findall(r'ID_[0-9A-F]+', body)), 'formula' if '<f>' in body else 'text')\n"
        "for name, rid in re.findall(r'name=\"(ID_[0-9A-F]+)\".*?r:embed=\"(\\w+)\"', z.read('xl/cellimages.xml').decode()):\n"
        "    print('cellimage', name, rid)\n"
        "for rid, target in re.findall(r'Id=\"(\\w+)\"[^>]*Target=\"([^\"]+)\"', z.read('xl/_rels/cellimages.xml.rels').decode()):\n"
        "    print('rel', rid, target)\n");
    // The two IDs whose pictures can be resolved: `a` leads through rId1 to image1.png, `b`
    // through rId2 to image2.png.
    const std::string a = "ID_0123456789ABCDEF0123456789ABCDEF", b = "ID_FEDCBA9876543210FEDCBA9876543210";
    // If the fixture changes, this fails first and explains later failures. A1 and B6 both hold an
    // ID without a formula, but only B6 is among the expected pictures, so an ID in a cell's text
    // is not enough by itself. The third picture refers to rId7, which the relationships do not
    // have.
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
        std::vector<std::string> messages, progress;
        std::vector<Exported> files;
    };
    // Pictures come in row order, so B6 follows D4 although B was seen before. The warning names
    // each column once, hence B, C and D for four pictures. E5 is not counted in the 4, so a run
    // for column E reports that nothing was found there.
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
        // `media` repeats where two cells name the same ID; each of them still gets a file of its
        // own.
        expect_png_files(book, c.files);
    }
    // Red is 11 pixels wide, green 12.
    run(book, std::nullopt);
    // The last case of the table exported nothing and emptied the folder, so these files come from
    // the additional run. The different widths show that the two IDs were not mixed up.
    EXPECT_EQ(png_width(file("img_B2.png")), 11);
    EXPECT_EQ(png_width(file("img_C3.png")), 12);
}

// A part of an in-cell picture's chain that is damaged or missing leaves that picture out: not
// counted, no message of its own, the other pictures exported. A sheet left without any picture
// object takes the package path, which finds no drawing for it.
TEST_F(InCellExport, DamagedChainsLeaveOnlyTheirPicturesOut) {
    // In the first workbook the in-cell picture stands beside a floating one; the second has
    // in-cell pictures on two sheets. Either way something intact remains to show that the damage
    // does not spread.
    const std::string e06 = "excel-embed_image06.xlsx", cells = "excel-drawing-in-cell.xlsx";
    struct Case {
        std::string name;
        std::string book;  // corpus workbook, else an xlsx fixture
        // One damage each. The vm value 4294967297 is 2^32 + 1: cut down to 32 bits it would be 1,
        // the valid record, and the picture would wrongly be found. The relation index -1 likewise
        // has to be refused before it is used as a position.
        std::vector<Edit> edits;
        // Expected from what is left, not from what the workbook had. Once D2 loses its vm, only
        // column B has a picture on Sheet1 and the warning about several columns goes away.
        // Without the second WPS picture B2 and D4 remain, and the warning lists just B and D.
        std::vector<std::string> messages, progress;
        std::vector<Exported> files;
    };
    // excel-embed_image06.xlsx without its in-cell picture: the floating one alone.
    const std::vector<std::string> floating_only_messages{"[成功] Sheet1: img_E9.png"};
    // The count is 1 and not 2: a picture that can't be resolved is dropped before the scan
    // reports its number.
    const std::vector<std::string> floating_only_progress{scan("Sheet1", 1), exporting("Sheet1", "E", 9)};
    const std::vector<Exported> floating_only_files{{"img_E9.png", "xl/media/image2.png"}};
    // excel-drawing-in-cell.xlsx without D7 of Sheet2.
    const std::vector<std::string> no_d7_messages{
        "[警告] Sheet1: 图片分布在多列 ['B', 'D']，可能导致命名混乱。建议指定单列导出。", "[成功] Sheet1: img_B2.png",
        "[成功] Sheet1: img_D2.png", nothing_here("Sheet2")};
    // Sheet2 reports 0 pictures and then tries the package path; Sheet1 goes on as if nothing were
    // wrong.
    const std::vector<std::string> no_d7_progress{scan("Sheet1", 2), exporting("Sheet1", "B", 2),
                                                  exporting("Sheet1", "D", 2), scan("Sheet2", 0),
                                                  package_path("Sheet2")};
    const std::vector<Exported> no_d7_files{{"img_B2.png", "xl/media/image1.png"}, {"img_D2.png", "xl/media/image1.png"}};
    // excel-drawing-in-cell.xlsx without B2 and D2 of Sheet1.
    const std::vector<std::string> no_sheet1_messages{nothing_here("Sheet1"), "[成功] Sheet2: img_D7.png"};
    // The empty sheet comes first here, so this also shows that the export carries on with the
    // next sheet after it.
    const std::vector<std::string> no_sheet1_progress{scan("Sheet1", 0), package_path("Sheet1"), scan("Sheet2", 1),
                                                      exporting("Sheet2", "D", 7)};
    const std::vector<Exported> no_sheet1_files{{"img_D7.png", "xl/media/image2.png"}};

    // The cases follow the chain link by link. A cell's vm picks a value metadata record, counting
    // from 1, so 0 and 2 both miss when there is one. The record's t picks the metadata type, also
    // from 1, and its v the futureMetadata block, from 0. That block's i picks the rich value,
    // whose s picks its structure; the value then gives the index of a relation, and its
    // relationship names the media entry. Damage at any of these links has to end in the same
    // result.
    const std::vector<Case> cases{
        {"metadata.xml cut in half", e06, {{"xl/metadata.xml", "d = d[:len(d) // 2]"}},
         floating_only_messages, floating_only_progress, floating_only_files},
        {"metadata.xml not XML at all", e06, {{"xl/metadata.xml", "d = b'\\x00\\xff not xml'"}},
         floating_only_messages, floating_only_progress, floating_only_files},
        {"rdrichvalue.xml missing", e06, {{"xl/richData/rdrichvalue.xml", "d = None"}},
         floating_only_messages, floating_only_progress, floating_only_files},
        {"richValueRel.xml missing", e06, {{"xl/richData/richValueRel.xml", "d = None"}},
         floating_only_messages, floating_only_progress, floating_only_files},
        {"futureMetadata index out of range", e06,
         {{"xl/metadata.xml", "d = d.replace(b'<rc t=\"1\" v=\"0\"/>', b'<rc t=\"1\" v=\"7\"/>')"}},
         floating_only_messages, floating_only_progress, floating_only_files},
        {"metadata type index out of range", e06,
         {{"xl/metadata.xml", "d = d.replace(b'<rc t=\"1\" v=\"0\"/>', b'<rc t=\"2\" v=\"0\"/>')"}},
         floating_only_messages, floating_only_progress, floating_only_files},
        {"rich value index out of range", e06,
         {{"xl/metadata.xml", "d = d.replace(b'<xlrd:rvb i=\"0\"/>', b'<xlrd:rvb i=\"1\"/>')"}},
         floating_only_messages, floating_only_progress, floating_only_files},
        {"structure index out of range", e06,
         {{"xl/richData/rdrichvalue.xml", "d = d.replace(b's=\"0\"', b's=\"1\"')"}},
         floating_only_messages, floating_only_progress, floating_only_files},
        {"negative relation index", e06,
         {{"xl/richData/rdrichvalue.xml", "d = d.replace(b'<v>0</v>', b'<v>-1</v>')"}},
         floating_only_messages, floating_only_progress, floating_only_files},
        {"media entry missing", e06, {{"xl/media/image1.png", "d = None"}},
         floating_only_messages, floating_only_progress, floating_only_files},
        {"cell vm past the records", e06,
         {{"xl/worksheets/sheet1.xml", "d = d.replace(b'vm=\"1\"', b'vm=\"2\"')"}},
         floating_only_messages, floating_only_progress, floating_only_files},
        {"cell vm zero", e06,
         {{"xl/worksheets/sheet1.xml", "d = d.replace(b'vm=\"1\"', b'vm=\"0\"')"}},
         floating_only_messages, floating_only_progress, floating_only_files},
        {"cell vm beyond 32 bits", e06,
         {{"xl/worksheets/sheet1.xml", "d = d.replace(b'vm=\"1\"', b'vm=\"4294967297\"')"}},
         floating_only_messages, floating_only_progress, floating_only_files},
        // Sheet2's record points past futureMetadata; Sheet1's is whole.
        {"second futureMetadata index out of range", cells,
         {{"xl/metadata.xml", "d = d.replace(b'<rc t=\"1\" v=\"1\"/>', b'<rc t=\"1\" v=\"2\"/>')"}},
         no_d7_messages, no_d7_progress, no_d7_files},
        {"second relation index out of range", cells,
         {{"xl/richData/rdrichvalue.xml", "d = d.replace(b'<v>1</v><v>5</v>', b'<v>4</v><v>5</v>')"}},
         no_d7_messages, no_d7_progress, no_d7_files},
        {"second picture's media missing", cells, {{"xl/media/image2.png", "d = None"}},
         no_d7_messages, no_d7_progress, no_d7_files},
        {"first relationship names a missing entry", cells,
         {{"xl/richData/_rels/richValueRel.xml.rels", "d = d.replace(b'../media/image1.png', b'../media/gone.png')"}},
         no_sheet1_messages, no_sheet1_progress, no_sheet1_files},
        {"D2 of two cells sharing a record loses its vm", cells,
         {{"xl/worksheets/sheet1.xml", "d = d.replace(b'<c r=\"D2\" t=\"e\" vm=\"1\">', b'<c r=\"D2\" t=\"e\" vm=\"x\">')"}},
         {"[成功] Sheet1: img_B2.png", "[成功] Sheet2: img_D7.png"},
         {scan("Sheet1", 1), exporting("Sheet1", "B", 2), scan("Sheet2", 1), exporting("Sheet2", "D", 7)},
         {{"img_B2.png", "xl/media/image1.png"}, {"img_D7.png", "xl/media/image2.png"}}},
        {"cellimages.xml not well-formed", "hand_wps_cellimages.xlsx",
         {{"xl/cellimages.xml", "d = d[:len(d) - 20]"}},
         {nothing_here("WPS")},
         {scan("WPS", 0), package_path("WPS")},
         {}},
        {"cellimages.xml.rels missing", "hand_wps_cellimages.xlsx",
         {{"xl/_rels/cellimages.xml.rels", "d = None"}},
         {nothing_here("WPS")},
         {scan("WPS", 0), package_path("WPS")},
         {}},
        {"second WPS picture's media missing", "hand_wps_cellimages.xlsx",
         {{"xl/media/image2.png", "d = None"}},
         {"[警告] WPS: 图片分布在多列 ['B', 'D']，可能导致命名混乱。建议指定单列导出。", "[成功] WPS: img_B2.png",
          "[成功] WPS: img_D4.png"},
         {scan("WPS", 2), exporting("WPS", "B", 2), exporting("WPS", "D", 4)},
         {{"img_B2.png", "xl/media/image1.png"}, {"img_D4.png", "xl/media/image1.png"}}},
    };
    // Numbers the copies, so each case writes and reads a workbook of its own.
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `rfind` with position 0 can match only at the start, so this asks whether the name
        // begins with "hand_". Such books are fixtures; the others come from the corpus.
        const std::string src = c.book.rfind("hand_", 0) == 0 ? xlsx_fixture(c.book) : corpus(c.book);
        const fs::path damaged = variant(src, tmp_ / ("damaged" + std::to_string(k++) + ".xlsx"), c.edits);
        const OperationResult r = run(damaged.string(), std::nullopt);
        EXPECT_EQ(r.messages, c.messages);
        EXPECT_EQ(r.success, static_cast<int>(c.files.size()));
        // A dropped picture is not a failed one, so the count stays 0 in all these cases.
        EXPECT_EQ(r.fail, 0);
        EXPECT_EQ(progress(), c.progress);
        // The pixels are compared with the undamaged source, so damage can't affect the reference
        // as well.
        expect_png_files(src, c.files);
    }
}

// Forms that Excel's own files do not take but that are valid all the same: each still gives the
// in-cell picture of excel-embed_image01.xlsx at A1.
TEST_F(InCellExport, ValidVariationsStillFindThePicture) {
    // Holds a single picture, so each variation has one possible result and the table needs no
    // expectations of its own.
    const std::string book = corpus("excel-embed_image01.xlsx");
    // The part through which the rich data parts are found; renaming them works only if their
    // targets here are changed in the same case.
    const std::string wbrels = "xl/_rels/workbook.xml.rels";
    // A cell without r gets its place by counting, which gives A1 for the first cell of the first
    // row. With XLDAPR declared first, t="2" means XLRICHVALUE, and v="0" has to be looked up in
    // the futureMetadata of that name and not in the first one present. The renaming case leaves
    // the content types alone, so the relationships must be enough. A target with a leading slash
    // starts at the package root instead of at xl/richData.
    const std::vector<std::pair<std::string, std::vector<Edit>>> cases{
        {"blanks around the vm attribute's equals sign",
         {{"xl/worksheets/sheet1.xml", "d = d.replace(b'vm=\"1\"', b'vm = \"1\"')"}}},
        {"vm in single quotes", {{"xl/worksheets/sheet1.xml", "d = d.replace(b'vm=\"1\"', b\"vm='1'\")"}}},
        {"cell without r", {{"xl/worksheets/sheet1.xml", "d = d.replace(b'<c r=\"A1\" ', b'<c ')"}}},
        // Dynamic arrays declare their metadata type first; the picture's record then says t="2".
        {"rich value type second, after XLDAPR",
         {{"xl/metadata.xml",
           "d = d.replace(b'<metadataTypes count=\"1\">', b'<metadataTypes count=\"2\"><metadataType name=\"XLDAPR\" "
           "minSupportedVersion=\"120000\" copy=\"1\" pasteAll=\"1\" pasteValues=\"1\" merge=\"1\" splitFirst=\"1\" "
           "rowColShift=\"1\" clearFormats=\"1\" clearComments=\"1\" assign=\"1\" coerce=\"1\" cellMeta=\"1\"/>')"
           ".replace(b'<futureMetadata name=\"XLRICHVALUE\"', b'<futureMetadata name=\"XLDAPR\" count=\"1\"><bk><extLst>"
           "<ext uri=\"{bdbb8cdc-fa1e-496e-a857-3c3f30c029c3}\"><xda:dynamicArrayProperties "
           "xmlns:xda=\"http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray\" fDynamic=\"1\" "
           "fCollapsed=\"0\"/></ext></extLst></bk></futureMetadata><futureMetadata name=\"XLRICHVALUE\"')"
           ".replace(b'<valueMetadata count=\"1\"><bk><rc t=\"1\" v=\"0\"/>', b'<cellMetadata count=\"1\"><bk>"
           "<rc t=\"1\" v=\"0\"/></bk></cellMetadata><valueMetadata count=\"1\"><bk><rc t=\"2\" v=\"0\"/>')"}}},
        // Parts under other names, found through the workbook's relationships.
        {"rich data parts renamed",
         {{"xl/richData/rdrichvalue.xml", "n = 'xl/richData/values.xml'"},
          {"xl/richData/rdrichvaluestructure.xml", "n = 'xl/richData/structures.xml'"},
          {"xl/richData/richValueRel.xml", "n = 'xl/richData/pictures.xml'"},
          {"xl/richData/_rels/richValueRel.xml.rels", "n = 'xl/richData/_rels/pictures.xml.rels'"},
          {"xl/metadata.xml", "n = 'xl/cellmeta.xml'"},
          {wbrels,
           "d = d.replace(b'richData/rdrichvalue.xml', b'richData/values.xml').replace(b'richData/rdrichvaluestructure.xml', "
           "b'richData/structures.xml').replace(b'richData/richValueRel.xml', b'richData/pictures.xml')"
           ".replace(b'Target=\"metadata.xml\"', b'Target=\"cellmeta.xml\"')"}}},
        {"relationship id under another prefix",
         {{"xl/richData/richValueRel.xml", "d = d.replace(b'xmlns:r=', b'xmlns:rr=').replace(b'r:id=', b'rr:id=')"}}},
        {"media target from the package root",
         {{"xl/richData/_rels/richValueRel.xml.rels", "d = d.replace(b'../media/image1.png', b'/xl/media/image1.png')"}}},
    };
    int k = 0;
    for (const auto& [name, edits] : cases) {
        SCOPED_TRACE(name);
        // `variant` fails the test if a replacement finds nothing, so a case can't pass by
        // exporting the unchanged workbook.
        const fs::path changed = variant(book, tmp_ / ("valid" + std::to_string(k++) + ".xlsx"), edits);
        const OperationResult r = run(changed.string(), std::nullopt);
        // A single message also rules out warnings: the unusual form must be read as normal, not
        // merely tolerated.
        EXPECT_EQ(r.messages, std::vector<std::string>{"[成功] Sheet1: img_A1.png"});
        EXPECT_EQ(r.success, 1);
        EXPECT_EQ(r.fail, 0);
        // The scan has to count the picture as an ordinary object of the sheet, without the detour
        // through the package path.
        EXPECT_EQ(progress(), (std::vector<std::string>{scan("Sheet1", 1), exporting("Sheet1", "A", 1)}));
        expect_png_files(book, {{"img_A1.png", "xl/media/image1.png"}});
    }
}
