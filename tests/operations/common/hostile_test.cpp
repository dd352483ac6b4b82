// Hostile workbooks through the real operations and tabrova-cli: each one gives a message in the
// program's own words or a per-picture failure, the batch goes on, and nothing is written outside
// the output folder. The workbooks are made at test time by make_hostile.py.
#include <gtest/gtest.h>

#include "support/reliability_support.h"

namespace {

using namespace reliability;
using excel_handler::ExcelHandler;

struct ExportCase {
    const char* file;
    // The error that ends the workbook, or "" when the operation runs to its end.
    const char* error;
    int success;
    int fail;
    // Files expected in the output folder (sorted).
    std::vector<std::string> files;
};

void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.file; }

class HostileExport : public ::testing::TestWithParam<ExportCase> {};

TEST_P(HostileExport, GivesItsMessageAndWritesOnlyIntoTheOutputFolder) {
    const ExportCase& c = GetParam();
    testsupport::TempDir work;
    const fs::path input = work / "in" / c.file;
    fs::create_directories(input.parent_path());
    fs::copy_file(hostile(c.file), input);
    const std::string before = testsupport::read_file(input);
    const fs::path out = work / "out";

    const Outcome o = capture([&](const excel_handler::ProgressCallback& cb) {
        return ExcelHandler::export_embedded_images(
            input.string(),
            {.image_col = std::nullopt, .output_dir = out.string(), .fmt = "png", .naming_col = 0},
            cb);
    });

    if (*c.error) {
        ASSERT_TRUE(o.error.has_value()) << "no error; messages: " << ::testing::PrintToString(o.result.messages);
        EXPECT_EQ(*o.error, c.error);
    } else {
        ASSERT_FALSE(o.error.has_value()) << *o.error;
        EXPECT_EQ(o.result.success, c.success) << ::testing::PrintToString(o.result.messages);
        EXPECT_EQ(o.result.fail, c.fail) << ::testing::PrintToString(o.result.messages);
    }
    std::vector<std::string> expected_tree{"in/", "in/" + std::string(c.file)};
    if (!c.files.empty() || !*c.error) expected_tree.push_back("out/");
    for (const auto& f : c.files) expected_tree.push_back("out/" + f);
    std::sort(expected_tree.begin(), expected_tree.end());
    EXPECT_EQ(tree(work.path()), expected_tree);
    EXPECT_EQ(testsupport::read_file(input), before) << "the input workbook was changed";
    for (const char* escaped : {"/tmp/tabrova-escape.png", "/tmp/tabrova-absolute.png"})
        EXPECT_FALSE(fs::exists(escaped)) << escaped;
}

const char* const kDamaged = "文件已损坏，无法处理损坏文件";

INSTANTIATE_TEST_SUITE_P(
    Workbooks, HostileExport,
    ::testing::Values(
        ExportCase{"good.xlsx", "", 2, 0, {"good1.png", "good2.png"}},
        ExportCase{"sheet_claims_huge.xlsx", kDamaged, 0, 0, {}},
        ExportCase{"media_claims_huge.xlsx", "", 1, 1, {"good2.png"}},
        ExportCase{"sheet_inflates_gigabyte.xlsx", kDamaged, 0, 0, {}},
        ExportCase{"media_inflates_gigabyte.xlsx", "", 1, 1, {"good2.png"}},
        ExportCase{"traversal_names.xlsx", "", 1, 1, {"good1.png"}},
        ExportCase{"duplicate_entries.xlsx", "", 2, 0, {"good1.png", "good2.png"}},
        ExportCase{"doctype_entities.xlsx", kDamaged, 0, 0, {}},
        // A million nested unknown elements are passed over like any unknown element.
        ExportCase{"deep_sheet.xlsx", "", 2, 0, {"good1.png", "good2.png"}},
        ExportCase{"deep_drawing.xlsx", "", 2, 0, {"good1.png", "good2.png"}},
        ExportCase{"huge_pixels.xlsx", "", 1, 2, {"good3.png"}},
        ExportCase{"truncated.xlsx", "", 1, 2, {"good4.png"}},
        ExportCase{"forbidden_title.xlsx", "", 2, 0, {"good1.png", "good2.png"}}),
    [](const ::testing::TestParamInfo<ExportCase>& i) {
        std::string n = i.param.file;
        n = n.substr(0, n.find('.'));
        return n;
    });

// Loading alone: every hostile workbook either loads or fails with one of load_workbook's texts.
TEST(HostileLoad, EveryWorkbookLoadsOrGivesALoadMessage) {
    for (const auto& entry : fs::directory_iterator(hostile_dir())) {
        SCOPED_TRACE(entry.path().filename().string());
        try {
            auto wb = ExcelHandler::load_workbook(entry.path().string());
            ASSERT_NE(wb, nullptr);
            for (auto* ws : wb->worksheets()) {
                for (int r = 1; r <= std::min(ws->max_row(), 50); ++r)
                    for (int col = 1; col <= 5; ++col) (void)xlsx::to_text(ws->cell(r, col));
                for (const auto& p : ws->pictures()) (void)ExcelHandler::extract_image_data(p, wb.get());
            }
        } catch (const OperationError& e) {
            const std::string text = e.what();
            EXPECT_TRUE(text == kDamaged || text == "文件已加密，无法处理加密文件" ||
                        text.rfind("无法打开文件: ", 0) == 0)
                << text;
        }
    }
}

// A naming column holding "..", ".", device names and an overlong text: every picture is saved
// inside the output folder under a name that is a plain file there, or fails alone.
TEST(HostileNames, NamingTextsStayInsideTheOutputFolder) {
    testsupport::TempDir work;
    const fs::path out = work / "out";
    const Outcome o = capture([&](const excel_handler::ProgressCallback& cb) {
        return ExcelHandler::export_embedded_images(
            hostile("hostile_names.xlsx").string(),
            {.image_col = std::nullopt, .output_dir = out.string(), .fmt = "png", .naming_col = 0},
            cb);
    });
    ASSERT_FALSE(o.error.has_value()) << *o.error;
    const std::vector<std::string> names = tree(work.path());
    for (const auto& n : names) {
        EXPECT_TRUE(n.rfind("out/", 0) == 0 || n == "out/") << n;
        EXPECT_EQ(n.find("/", 4), std::string::npos) << "a sub-folder was made: " << n;
    }
    // Seven short names are written; the 300-character name is longer than a file name may be.
    EXPECT_EQ(o.result.success, 7) << ::testing::PrintToString(o.result.messages);
    EXPECT_EQ(o.result.fail, 1) << ::testing::PrintToString(o.result.messages);
    // Device names get "_" in front, so nothing is ever written to a device on Windows.
    EXPECT_EQ(names, (std::vector<std::string>{"out/", "out/...png", "out/..png", "out/_COM1.png", "out/_CON.png",
                                               "out/_LPT9.txt.png", "out/_nul.png", "out/a_.._.._b.png"}));
}

// One run of tabrova-cli over every hostile workbook, then the good one: the good one's pictures
// are all written, and each hostile one gives its own line.
TEST(HostileBatch, TheRunGoesOnWithTheNextWorkbook) {
    testsupport::TempDir work;
    std::vector<std::string> args{"image-export", "--image-col", "", "--naming-col", "A",
                                  "--output-dir", (work / "out").string()};
    for (const char* f : {"sheet_claims_huge.xlsx", "sheet_inflates_gigabyte.xlsx", "media_inflates_gigabyte.xlsx",
                          "doctype_entities.xlsx", "deep_sheet.xlsx", "deep_drawing.xlsx", "huge_pixels.xlsx",
                          "truncated.xlsx", "traversal_names.xlsx", "good.xlsx"})
        args.push_back(hostile(f).string());
    const CliOutcome o = run_cli(args);
    EXPECT_EQ(o.signal, 0) << o.err;
    EXPECT_EQ(o.rc, 1) << o.out << o.err;  // some workbooks failed
    EXPECT_EQ(lines_with(o.out, "[错误]"),
              (std::vector<std::string>{"  [错误] sheet_claims_huge.xlsx: 文件已损坏，无法处理损坏文件",
                                        "  [错误] sheet_inflates_gigabyte.xlsx: 文件已损坏，无法处理损坏文件",
                                        "  [错误] doctype_entities.xlsx: 文件已损坏，无法处理损坏文件"}))
        << o.out;
    EXPECT_EQ(lines_with(o.out, "[失败]"),
              (std::vector<std::string>{
                  "  [失败] Sheet1 C列行2: 无法提取图片数据",
                  "  [失败] Sheet1 C列行2: 保存失败 - picture too large to decode: 100000 x 100000 pixels (at most 178956970 pixels)",
                  "  [失败] Sheet1 C列行3: 保存失败 - picture too large to decode: 65000 x 65000 pixels (at most 178956970 pixels)",
                  "  [失败] Sheet1 C列行2: 保存失败 - cannot decode PNG picture: the data is truncated or damaged",
                  "  [失败] Sheet1 C列行3: 保存失败 - cannot decode JPEG picture: the data is truncated or damaged",
                  "  [失败] Sheet1 C列行3: 无法提取图片数据"}))
        << o.out;
    EXPECT_EQ(lines_with(o.out, "处理完成!"), (std::vector<std::string>{"处理完成!  成功: 10,  失败: 9"}));
    // The last workbook's pictures are all written (beside the same-named ones of earlier workbooks).
    EXPECT_EQ(tree(work / "out"),
              (std::vector<std::string>{"good1.png", "good1_1.png", "good1_2.png", "good1_3.png", "good2.png",
                                        "good2_1.png", "good2_2.png", "good2_3.png", "good3.png", "good4.png"}));
}

}  // namespace
