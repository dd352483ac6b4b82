// What 图片整理 leaves in the package after moving floating pictures into their cells: the media a
// picture was shown from goes when nothing names it any more (its bytes shown from the new cell's
// part, or turned from GIF into PNG on the way), and stays while another drawing still shows it.
// Each output is checked whole (every relationship's target there, every part named by one,
// content types for all), read back by our reader and kept for the second readers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "operations/excel_handler.h"
#include "support/picture_files.h"
#include "support/second_readers.h"
#include "support/sheet_workbook.h"
#include "support/test_support.h"
#include "support/zip_files.h"
#include "xlsx/package.h"

namespace {

namespace fs = std::filesystem;
using excel_handler::ExcelHandler;
using excel_handler::Placement;
using excel_handler::TidyParams;

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The media parts of a package, in the order stored.
std::vector<std::string> media_of(const fs::path& package) {
    std::vector<std::string> out;
    for (const testsupport::ZipEntry& e : testsupport::zip_entries(package)) {
        if (e.name.rfind("xl/media/", 0) == 0) out.push_back(e.name);
    }
    return out;
}

// A floating picture of `bytes` with its top-left corner in cell (col, row), 0-based.
xlsx::NewPicture floating(const std::string& bytes, int col, int row) {
    xlsx::NewPicture p = xlsx::NewPicture::from_bytes(std::make_shared<const std::string>(bytes));
    p.from = {col, 0, row, 0};
    p.cx = 40 * xlsx::EMU_PER_PIXEL;
    p.cy = 30 * xlsx::EMU_PER_PIXEL;
    p.placement = xlsx::Placement::OneCell;
    return p;
}

struct Source {
    std::string name;
    fs::path book;
    std::optional<int> image_col;  // what the run moves; all when absent
    std::size_t moved;             // pictures that go into their cells
    std::size_t media_after;       // media parts the output keeps
    std::size_t floating_after;    // floating pictures the output keeps
};

std::vector<Source> sources(const fs::path& dir) {
    std::vector<Source> out;
    const fs::path corpus = dir / "excel-image01.xlsx";
    fs::copy_file(testsupport::corpus_dir() / "excel-image01.xlsx", corpus);
    out.push_back({"corpus floating PNG", corpus, std::nullopt, 1, 1, 0});

    // Three pictures, PNG and JPEG, one media part each.
    const fs::path three = dir / "three.xlsx";
    testsupport::write_sheet_workbook(three, {{"S", {{"名称", "图片"}, {"甲", ""}, {"乙", ""}, {"丙", ""}}}});
    {
        auto wb = xlsx::Workbook::load(three.string());
        xlsx::Worksheet& ws = *wb->worksheets().front();
        EXPECT_EQ(ws.add_picture(floating(testsupport::picture_bytes(40, 30, Qt::red), 1, 1)), xlsx::Worksheet::Added::placed);
        EXPECT_EQ(ws.add_picture(floating(testsupport::picture_bytes(40, 30, Qt::gray, "JPG"), 1, 2)),
                  xlsx::Worksheet::Added::placed);
        EXPECT_EQ(ws.add_picture(floating(testsupport::picture_bytes(30, 40, Qt::blue), 1, 3)), xlsx::Worksheet::Added::placed);
        wb->save(three.string());
    }
    out.push_back({"own PNG and JPEG", three, std::nullopt, 3, 3, 0});

    // A GIF turns into a PNG on its way into the cell: the GIF goes once nothing shows it, and
    // stays while something else still does: the picture in column D of the same drawing, the
    // drawing of another sheet, the fill of a note on another sheet.
    const std::string gif = file_bytes(testsupport::fixtures_dir() / "pictures" / "animated.gif");
    const struct {
        const char* name;
        const char* file;
        int sheet;  // where the other showing is: 0 the same sheet, 1 the second; -1 none
        xlsx::Placement placement;
        std::size_t floating_after;
    } gifs[] = {{"GIF", "gif.xlsx", -1, xlsx::Placement::OneCell, 0},
                {"GIF shown twice in one drawing", "gif-twice.xlsx", 0, xlsx::Placement::OneCell, 1},
                {"GIF shown on another sheet", "gif-other-sheet.xlsx", 1, xlsx::Placement::OneCell, 1},
                {"GIF as another sheet's note", "gif-note.xlsx", 1, xlsx::Placement::Note, 0}};
    for (const auto& g : gifs) {
        const fs::path book = dir / g.file;
        testsupport::write_sheet_workbook(book, {{"S", {{"名称", "图片", "", "其他"}, {"甲", "", "", ""}}},
                                                 {"T", {{"名称", "图片", "", "其他"}, {"乙", "", "", "丙"}}}});
        auto wb = xlsx::Workbook::load(book.string());
        EXPECT_EQ(wb->worksheets()[0]->add_picture(floating(gif, 1, 1)), xlsx::Worksheet::Added::placed);
        if (g.sheet >= 0) {
            xlsx::NewPicture other = floating(gif, 3, 1);
            other.placement = g.placement;
            EXPECT_EQ(wb->worksheets()[static_cast<std::size_t>(g.sheet)]->add_picture(std::move(other)),
                      xlsx::Worksheet::Added::placed);
        }
        wb->save(book.string());
        if (g.sheet < 0) {
            // The GIF declared by an override of its own, which must go with it.
            const fs::path declared = dir / "gif-override.xlsx";
            testsupport::copy_package(book, declared,
                                      {{"[Content_Types].xml",
                                        testsupport::replace("</Types>", "<Override PartName=\"/xl/media/image1.gif\" "
                                                                         "ContentType=\"image/gif\"/></Types>")}});
            out.push_back({"GIF with an override", declared, std::nullopt, 1, 1, 0});
        }
        out.push_back({g.name, book, g.sheet >= 0 ? std::optional<int>(1) : std::nullopt, 1, g.sheet >= 0 ? 2u : 1u,
                       g.floating_after});
    }
    return out;
}

TEST(TidyUnusedMedia, MediaNothingShowsLeaveThePackageAndTheRestStay) {
    testsupport::TempDir dir;
    for (const Source& s : sources(dir.path())) {
        ASSERT_EQ(testsupport::package_problems(s.book), std::vector<std::string>{}) << s.name;
        for (const Placement placement : {Placement::in_cell, Placement::wps_in_cell}) {
            SCOPED_TRACE(s.name + (placement == Placement::in_cell ? " into Excel's cells" : " into WPS's cells"));
            const fs::path out = dir / (s.book.stem().string() + (placement == Placement::in_cell ? "-excel" : "-wps") + ".xlsx");
            const TidyParams params{.image_col = s.image_col, .placement = placement, .save_path = out.string()};
            const auto result = ExcelHandler::tidy_images(s.book.string(), params, {});
            EXPECT_EQ(result.success, static_cast<int>(s.moved));
            EXPECT_EQ(result.fail, 0);
            EXPECT_EQ(testsupport::package_problems(out), std::vector<std::string>{});
            EXPECT_EQ(media_of(out).size(), s.media_after) << testing::PrintToString(media_of(out));
            auto saved = xlsx::Workbook::load(out.string());
            std::size_t in_cell = 0, floating_left = 0;
            std::set<std::string> shown;
            for (const xlsx::Worksheet* ws : saved->worksheets()) {
                for (const xlsx::Picture& p : ws->pictures()) {
                    const bool cell = p.anchor() && p.anchor()->kind == xlsx::Anchor::Kind::CellRef;
                    (cell ? in_cell : floating_left) += 1;
                    EXPECT_FALSE(p.data().empty());
                    shown.insert(p.part_name().substr(1));
                }
                for (const xlsx::Note& n : ws->notes()) {
                    if (!n.fill_part.empty()) shown.insert(n.fill_part.substr(1));
                }
            }
            EXPECT_EQ(in_cell, s.moved);
            EXPECT_EQ(floating_left, s.floating_after);
            // Every media part kept is one a picture or a note's fill shows.
            for (const std::string& m : media_of(out)) EXPECT_TRUE(shown.count(m)) << m;
            testsupport::keep_for_second_readers(out, testsupport::WorkbookReaders{});
        }
    }
}

}  // namespace
