// The insertion options on the command line: --compress, --keep-aspect and --keep-original of tabrova-cli
// local-insert and link-insert, the saved workbook read back with the workbook layer and kept for
// openpyxl.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/process.h"
#include "support/saved_workbook_view.h"
#include "support/second_readers.h"
#include "support/test_support.h"
#include "support/workbook_writer.h"

namespace {

namespace fs = std::filesystem;

fs::path fixture(const std::string& name) { return testsupport::fixtures_dir() / "insertion" / name; }

// Runs tabrova-cli with `args`, its temporary files in the work folder.
testsupport::ProcessResult run_cli(const testsupport::TempDir& work, const std::vector<std::string>& args) {
    fs::create_directories(work / "tmp");
    const std::string tmp = (work / "tmp").string();
    return testsupport::run_program(testsupport::program_path("tabrova-cli"), args,
                                    {"NO_COLOR=1", "TMPDIR=" + tmp, "TMP=" + tmp, "TEMP=" + tmp});
}

// The pictures of the only sheet (anchor, extent, stored format, size and layout, sorted as
// texts); openpyxl must read the same of the kept workbook.
std::vector<std::string> pictures_of(const fs::path& workbook) {
    const testsupport::WorkbookView view = testsupport::view_of(workbook);
    testsupport::WorkbookReaders readers;
    view.expect_of(readers.openpyxl, {"image"});
    testsupport::keep_for_second_readers(workbook, readers);
    EXPECT_EQ(view.sheets.size(), 1u);
    return view.sheets.empty() ? std::vector<std::string>{} : view.sheets.front().lines_of("image");
}

// Each option set of local-insert against the default: the log differs only in the saved
// workbook's name; the stored pictures are those the options make (--keep-original: the files' own
// JPEGs and PNG, at their sizes and layouts).
TEST(InsertionOptionsCli, LocalInsertOptionsChangeOnlyTheStoredPictures) {
    testsupport::TempDir work;
    const fs::path pics = work / "pics";
    fs::create_directories(pics);
    for (const char* name : {"1.jpg", "2.png", "3.jpg"}) fs::copy_file(fixture(std::string("pictures/") + name), pics / name);
    const fs::path book = work / "book.xlsx";
    fs::copy_file(fixture("insert.xlsx"), book);

    const fs::path plain = work / "plain.xlsx";
    const testsupport::ProcessResult plain_run =
        run_cli(work, {"local-insert", "--image-dir", pics.string(), "--save-path", plain.string(), book.string()});
    ASSERT_EQ(plain_run.rc, 0);
    EXPECT_EQ(pictures_of(plain), (std::vector<std::string>{
                                      "image oneCell 1 66675 1 31750 ext 952500 762000 PNG 400x300 RGB",
                                      "image oneCell 1 66675 2 31750 ext 952500 762000 PNG 300x400 RGBA",
                                      "image oneCell 1 66675 3 31750 ext 952500 762000 PNG 50x40 RGB",
                                  }));
    const struct {
        std::string name;
        std::vector<std::string> flags;  // the first before --image-dir, the others after it
        std::vector<std::string> pictures;
    } cases[] = {
        {"both", {"--compress", "--keep-aspect"},
         {"image oneCell 1 257175 2 31750 ext 571500 762000 PNG 120x160 RGBA",
          "image oneCell 1 66675 1 55562 ext 952500 714375 JPEG 200x150 RGB",
          "image oneCell 1 66675 3 31750 ext 952500 762000 JPEG 50x40 RGB"}},
        {"kept", {"--keep-original"},
         {"image oneCell 1 66675 1 31750 ext 952500 762000 JPEG 400x300 RGB",
          "image oneCell 1 66675 2 31750 ext 952500 762000 PNG 300x400 RGBA",
          "image oneCell 1 66675 3 31750 ext 952500 762000 JPEG 50x40 RGB"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path save = work / (c.name + ".xlsx");
        std::vector<std::string> args{"local-insert", c.flags.front(), "--image-dir", pics.string()};
        args.insert(args.end(), c.flags.begin() + 1, c.flags.end());
        args.insert(args.end(), {"--save-path", save.string(), book.string()});
        const testsupport::ProcessResult run = run_cli(work, args);
        ASSERT_EQ(run.rc, 0);
        EXPECT_EQ(run.err, "");
        std::string log = run.out;
        const std::string::size_type at = log.find(save.string());
        ASSERT_NE(at, std::string::npos);
        log.replace(at, save.string().size(), plain.string());
        EXPECT_EQ(log, plain_run.out);
        EXPECT_EQ(pictures_of(save), c.pictures);
    }
}

// link-insert takes the options too; they are flags and take no value.
TEST(InsertionOptionsCli, LinkInsertTakesTheFlagsWhichTakeNoValue) {
    testsupport::TempDir work;
    testsupport::HttpServer server;
    server.serve("/1.jpg", 200, testsupport::read_file(fixture("pictures/1.jpg")), "image/jpeg");
    const fs::path book = work / "links.xlsx";
    testsupport::WorkbookWriter writer;
    writer.sheet("Sheet").text("B2", server.url("/1.jpg"));
    writer.save(book);
    const fs::path save = work / "out.xlsx";
    ASSERT_EQ(run_cli(work, {"link-insert", "--compress", "--save-path", save.string(), book.string()}).rc, 0);
    EXPECT_EQ(pictures_of(save),
              std::vector<std::string>{"image oneCell 0 66675 1 31750 ext 952500 762000 JPEG 200x150 RGB"});

    EXPECT_EQ(run_cli(work, {"link-insert", "--compress=yes", "--save-path", save.string(), book.string()}).rc, 2);
    EXPECT_EQ(run_cli(work, {"link-insert", "--keep-original=1", "--save-path", save.string(), book.string()}).rc, 2);
    EXPECT_EQ(run_cli(work, {"image-export", "--compress", "--output-dir", (work / "x").string(), book.string()}).rc,
              2);
}

}  // namespace
