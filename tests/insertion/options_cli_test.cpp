// The two insertion options on the command line: --compress and --keep-aspect of tabrova-cli
// local-insert and link-insert, the saved workbook read back with openpyxl.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/process.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

fs::path fixture(const std::string& name) { return testsupport::fixtures_dir() / "insertion" / name; }

// Runs tabrova-cli with `args`, its temporary files in the work folder.
testsupport::ProcessResult run_cli(const testsupport::TempDir& work, const std::vector<std::string>& args) {
    // Succeeds when the folder already exists, so one test can call this repeatedly with the same
    // work folder.
    fs::create_directories(work / "tmp");
    const std::string tmp = (work / "tmp").string();
    // Three names are set because platforms and runtimes differ in which one they consult for the
    // temporary folder.
    return testsupport::run_program(testsupport::program_path("tabrova-cli"), args,
                                    {"NO_COLOR=1", "TMPDIR=" + tmp, "TMP=" + tmp, "TEMP=" + tmp});
}

// Per picture of the first sheet, in row order: row, offsets, extent, stored format and size.
std::string pictures_of(const fs::path& workbook) {
    // Anchor columns and rows count from zero, so "1 1" is cell B2. Offsets and extent are in EMU,
    // 9525 to a pixel at 96 dpi, while the last two numbers are the pixels of the stored image.
    return testsupport::run_python(
        "import io\nfrom openpyxl import load_workbook\nfrom PIL import Image\n"
        "wb = load_workbook('" + workbook.string() + "')\n"
        "for img in sorted(wb.active._images, key=lambda i: i.anchor._from.row):\n"
        "    p = Image.open(io.BytesIO(img._data()))\n"
        "    a = img.anchor\n"
        "    print(a._from.col, a._from.row, a._from.colOff, a._from.rowOff, a.ext.width, a.ext.height,"
        " p.format, p.width, p.height)\n");
}

TEST(InsertionOptionsCli, LocalInsertCompressesAndKeepsProportions) {
    testsupport::TempDir work;
    const fs::path pics = work / "pics";
    fs::create_directories(pics);
    for (const char* name : {"1.jpg", "2.png", "3.jpg"}) fs::copy_file(fixture(std::string("pictures/") + name), pics / name);
    const fs::path book = work / "book.xlsx";
    fs::copy_file(fixture("insert.xlsx"), book);

    const fs::path plain = work / "plain.xlsx", both = work / "both.xlsx";
    const testsupport::ProcessResult plain_run =
        run_cli(work, {"local-insert", "--image-dir", pics.string(), "--save-path", plain.string(), book.string()});
    ASSERT_EQ(plain_run.rc, 0);
    // Each flag stands directly before an option that has a value, so a parser that let a flag
    // take an argument would swallow --image-dir or --save-path.
    const testsupport::ProcessResult both_run =
        run_cli(work, {"local-insert", "--compress", "--image-dir", pics.string(), "--keep-aspect", "--save-path",
                       both.string(), book.string()});
    ASSERT_EQ(both_run.rc, 0);
    EXPECT_EQ(both_run.err, "");
    // The log differs only in the saved workbook's name.
    std::string log = both_run.out;
    const std::string::size_type at = log.find(both.string());
    // Stops the test here, since replace() throws when given npos as its position.
    ASSERT_NE(at, std::string::npos);
    log.replace(at, both.string().size(), plain.string());
    EXPECT_EQ(log, plain_run.out);

    // Without the options every picture is stretched to the same 100 x 80 pixel box, whatever its
    // own proportions.
    EXPECT_EQ(pictures_of(plain), "1 1 66675 31750 952500 762000 PNG 400 300\n"
                                  "1 2 66675 31750 952500 762000 PNG 300 400\n"
                                  "1 3 66675 31750 952500 762000 PNG 50 40\n");
    // The 400 x 300 picture fits the box at 100 x 75, and half the spare height moves it down:
    // 31750 + (762000 - 714375) / 2 = 55562, rounded down. The 300 x 400 one becomes 60 x 80 and
    // moves right by 190500. Stored pixels are twice the shown size, but the 50 x 40 picture is
    // not enlarged.
    EXPECT_EQ(pictures_of(both), "1 1 66675 55562 952500 714375 JPEG 200 150\n"
                                 "1 2 257175 31750 571500 762000 PNG 120 160\n"
                                 "1 3 66675 31750 952500 762000 JPEG 50 40\n");
}

// link-insert takes the options too; they are flags and take no value.
TEST(InsertionOptionsCli, LinkInsertTakesTheFlagsWhichTakeNoValue) {
    testsupport::TempDir work;
    testsupport::HttpServer server;
    server.serve("/1.jpg", 200, testsupport::read_file(fixture("pictures/1.jpg")), "image/jpeg");
    const fs::path book = work / "links.xlsx";
    testsupport::run_python("from openpyxl import Workbook\nwb = Workbook()\nws = wb.active\n"
                            "ws['B2'] = '" + server.url("/1.jpg") + "'\nwb.save('" + book.string() + "')\n");
    const fs::path save = work / "out.xlsx";
    ASSERT_EQ(run_cli(work, {"link-insert", "--compress", "--save-path", save.string(), book.string()}).rc, 0);
    // The link is in B2 and the picture lands in A2. Without --keep-aspect it fills the whole box,
    // yet its stored pixels keep the 4:3 shape.
    EXPECT_EQ(pictures_of(save), "0 1 66675 31750 952500 762000 JPEG 200 150\n");

    EXPECT_EQ(run_cli(work, {"link-insert", "--compress=yes", "--save-path", save.string(), book.string()}).rc, 2);
    // Exit code 2 is also expected when a subcommand without this option is given it.
    EXPECT_EQ(run_cli(work, {"image-export", "--compress", "--output-dir", (work / "x").string(), book.string()}).rc,
              2);
}

}  // namespace
