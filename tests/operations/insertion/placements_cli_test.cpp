// --placement of tabrova-cli local-insert and link-insert, started as a process: a run whose log is
// that of a run over the cells and whose workbook holds the pictures in their cells; an unknown
// word refused like an unknown --format, before anything is read or written; a workbook damaged
// in its in-cell parts failing alone while the next one of the run goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/process.h"
#include "support/test_support.h"
#include "support/zip_files.h"
#include "xlsx/placement_test_util.h"

namespace {

namespace fs = std::filesystem;

fs::path fixture(const std::string& name) { return testsupport::fixtures_dir() / "insertion" / name; }
std::string u8(const fs::path& p) { return xlsx::path_to_utf8(p); }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

testsupport::ProcessResult run_cli(const testsupport::TempDir& work, const std::vector<std::string>& args) {
    const std::string tmp = u8(work / "tmp");
    fs::create_directories(work / "tmp");
    return testsupport::run_program(testsupport::program_path("tabrova-cli"), args,
                                    {"NO_COLOR=1", "TMPDIR=" + tmp, "TMP=" + tmp, "TEMP=" + tmp});
}

// The cells of a sheet's in-cell pictures, and how each cell shows it.
std::vector<std::string> in_cell_pictures(const fs::path& workbook) {
    const auto wb = xlsx::Workbook::load(u8(workbook));
    const xlsx::Worksheet& ws = *wb->worksheets().front();
    std::vector<std::string> out;
    for (const xlsx::Picture& p : ws.pictures()) {
        if (p.anchor() == nullptr || p.anchor()->kind != xlsx::Anchor::Kind::CellRef) continue;
        const xlsx::CellReference ref = xlsx::split_cell_reference(p.anchor()->cell_ref);
        const std::string text = xlsx::to_text(ws.cell(ref.row, xlsx::column_number(ref.column)));
        out.push_back(p.anchor()->cell_ref + " " + text.substr(0, text.find('(')));
    }
    return out;
}

// The log of a run with --placement is that of a run without it, but for the saved workbook's
// name; the workbook holds the pictures in their cells (in their notes with note). Without the
// option the pictures float over the cells as with over-cell.
TEST(PlacementCli, LocalInsertPutsThePicturesIntoTheirCells) {
    testsupport::TempDir work;
    const fs::path pics = work / "pics";
    fs::create_directories(pics);
    for (const char* name : {"1.jpg", "2.png", "3.jpg"}) fs::copy_file(fixture(std::string("pictures/") + name), pics / name);
    const fs::path book = fixture("insert.xlsx");
    const fs::path over = work / "over.xlsx", in_cell = work / "in_cell.xlsx";

    const auto plain = run_cli(work, {"local-insert", "--image-dir", u8(pics), "--save-path", u8(over), u8(book)});
    ASSERT_EQ(plain.rc, 0) << plain.err;
    const auto wps = run_cli(work, {"local-insert", "--image-dir", u8(pics), "--placement", "wps-in-cell",
                                    "--save-path", u8(in_cell), u8(book)});
    ASSERT_EQ(wps.rc, 0) << wps.err;
    EXPECT_EQ(wps.err, "");
    std::string log = wps.out;
    const std::size_t at = log.find(u8(in_cell));
    ASSERT_NE(at, std::string::npos);
    log.replace(at, u8(in_cell).size(), u8(over));
    EXPECT_EQ(log, plain.out);

    // Without --placement, the pictures are over the cells: the same entries, byte for byte, as with
    // over-cell (the entry times of two saves may differ).
    const fs::path named = work / "named.xlsx";
    const auto over_cell = run_cli(work, {"local-insert", "--image-dir", u8(pics), "--placement", "over-cell",
                                          "--save-path", u8(named), u8(book)});
    ASSERT_EQ(over_cell.rc, 0) << over_cell.err;
    EXPECT_EQ(testsupport::zip_entries(named), testsupport::zip_entries(over));

    EXPECT_EQ(in_cell_pictures(over), std::vector<std::string>{});
    EXPECT_EQ(in_cell_pictures(in_cell), (std::vector<std::string>{"B2 =_xlfn.DISPIMG", "B3 =_xlfn.DISPIMG",
                                                                   "B4 =_xlfn.DISPIMG"}));

    // --placement note: the same log; the pictures in the cells' notes.
    const fs::path in_notes = work / "notes.xlsx";
    const auto note = run_cli(work, {"local-insert", "--image-dir", u8(pics), "--placement", "note", "--save-path",
                                     u8(in_notes), u8(book)});
    ASSERT_EQ(note.rc, 0) << note.err;
    log = note.out;
    log.replace(log.find(u8(in_notes)), u8(in_notes).size(), u8(over));
    EXPECT_EQ(log, plain.out);
    const auto notes = xlsx::Workbook::load(u8(in_notes));
    std::vector<std::string> filled;
    for (const xlsx::Note& n : notes->worksheets().front()->notes()) filled.push_back(n.ref + " " + n.fill_part);
    EXPECT_EQ(filled, (std::vector<std::string>{"B2 /xl/media/image1.png", "B3 /xl/media/image2.png",
                                                "B4 /xl/media/image3.png"}));
    EXPECT_TRUE(fs::is_empty(work / "tmp"));
}

// An unknown word is refused in both insertion commands, in the words of the settings check, with
// exit code 2 and nothing written; the words are taken in any letter case.
TEST(PlacementCli, UnknownPlacementIsRefusedBeforeAnything) {
    testsupport::TempDir work;
    testsupport::HttpServer server;
    server.serve("/1.jpg", 200, testsupport::read_file(fixture("pictures/1.jpg")), "image/jpeg");
    const fs::path pics = work / "pics";
    fs::create_directories(pics);
    fs::copy_file(fixture("pictures/1.jpg"), pics / "1.jpg");
    // Links in C: the names of insert.xlsx become links.
    const fs::path book = placementtest::rewrite(fixture("insert.xlsx"), work / "book.xlsx",
                                                 {{"xl/sharedStrings.xml", placementtest::replace("商品1", server.url("/1.jpg"))}});
    const fs::path out = work / "out.xlsx";
    const std::string refused = "，仅支持 over-cell、move-and-size、in-cell、wps-in-cell 或 note\n";
    const struct {
        std::vector<std::string> args;
        std::string word;
    } cases[] = {
        {{"local-insert", "--image-dir", u8(pics)}, "under-cell"},
        {{"local-insert", "--image-dir", u8(pics)}, ""},
        {{"local-insert", "--image-dir", u8(pics)}, "in_cell"},
        {{"link-insert", "--url-col", "C", "--insert-col", "B"}, "嵌入单元格"},
        {{"link-insert", "--url-col", "C", "--insert-col", "B"}, "wps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        std::vector<std::string> args = c.args;
        for (const std::string& a : std::vector<std::string>{"--placement", c.word, "--save-path", u8(out), u8(book)}) {
            args.push_back(a);
        }
        const auto r = run_cli(work, args);
        EXPECT_EQ(r.rc, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "图片放置方式无效: " + c.word + refused);
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_EQ(server.request_count("/1.jpg"), 0u);

    const auto link = run_cli(work, {"link-insert", "--url-col", "C", "--insert-col", "B", "--placement", "In-Cell",
                                     "--save-path", u8(out), u8(book)});
    EXPECT_EQ(link.rc, 0) << link.err;
    EXPECT_EQ(in_cell_pictures(out), std::vector<std::string>{"B2 #VALUE!"});
}

// A workbook of the run damaged in its in-cell parts fails as a workbook, with the user's message,
// before the next one, which is saved; the damaged one stays as it was and gets no output.
TEST(PlacementCli, DamagedWorkbookFailsAloneAndTheRunGoesOn) {
    testsupport::TempDir work;
    const fs::path pics = work / "pics";
    fs::create_directories(pics);
    fs::copy_file(fixture("pictures/1.jpg"), pics / "1.jpg");
    const fs::path damaged = placementtest::rewrite(
        xlsxtest::corpus("excel-embed_image01.xlsx"), work / "damaged.xlsx",
        {{"xl/richData/rdrichvalue.xml", placementtest::replace("<v>0</v>", "<v>9</v>")},
         {"xl/worksheets/sheet1.xml", placementtest::replace("</sheetData>", "<row r=\"2\"><c r=\"A2\"><v>1</v></c></row></sheetData>")}});
    const std::string before = testsupport::read_file(damaged);
    const fs::path good = work / "good.xlsx";
    fs::copy_file(fixture("insert.xlsx"), good);
    const fs::path out = work / "out";
    fs::create_directories(out);

    const auto r = run_cli(work, {"local-insert", "--image-dir", u8(pics), "--placement", "in-cell", "--save-path",
                                  u8(out), u8(damaged), u8(good)});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "");
    const std::string sep(55, '=');
    const fs::path saved = out / fs::path(u8"good_已插入图片.xlsx");
    EXPECT_EQ(lines_of(r.out),
              (std::vector<std::string>{
                  sep, "开始处理 - 本地图片插入表格", "文件数: 2", "", ">>> 处理文件 [1/2]: damaged.xlsx",
                  "  [错误] damaged.xlsx: 工作簿中单元格图片的数据已损坏，无法嵌入单元格，文件未作修改 (damaged "
                  "workbook: xl/richData/rdrichvalue.xml: rich value 0 names picture '9', which "
                  "xl/richData/richValueRel.xml lacks)",
                  "", ">>> 处理文件 [2/2]: good.xlsx", "  插入: [商品] 行2 - 1.jpg", "  保存Excel文件...",
                  "  [成功] 商品 行2: 原图 1.jpg 已插入，显示尺寸 100x80",
                  "  [完成] 文件已保存: " + u8(saved), "", "处理完成!  成功: 1,  失败: 1", sep}));
    EXPECT_EQ(testsupport::read_file(damaged), before);
    EXPECT_FALSE(fs::exists(out / fs::path(u8"damaged_已插入图片.xlsx")));
    EXPECT_EQ(in_cell_pictures(saved), std::vector<std::string>{"B2 #VALUE!"});
}

}  // namespace
