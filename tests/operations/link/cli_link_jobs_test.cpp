// tabrova-cli --jobs: the number of parallel downloads of the link modes. Checked whole; the same
// workbook with --jobs 1 and with the default gives the same log and the same files.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "operations/link/link_test_support.h"
#include "support/process.h"
#include "support/workbook_writer.h"

namespace {

namespace fs = std::filesystem;

using CliRun = testsupport::ProcessResult;

// Each run sets NO_COLOR=1, so the output holds no color codes and can be compared whole.
CliRun run_cli(const std::vector<std::string>& args) {
    return testsupport::run_program(testsupport::program_path("tabrova-cli", linktest::bin_dir()), args,
                                    {"NO_COLOR=1"});
}

// "a b c" -> {"a", "b", "c"}
std::vector<std::string> words(const std::string& text) {
    // Splits at whitespace without any quoting: "link-export --jobs 0" gives three arguments,
    // while "--jobs=" stays one argument with an empty value.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The usage text, as printed after every argument error.
std::string usage_text() {
    // A run without arguments is itself an argument error, so its first line is a reason. Dropping
    // that line leaves the usage text to expect after other reasons.
    const std::string err = run_cli({}).err;
    return err.substr(err.find('\n') + 1);
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct BadJobs {
    const char* name;
    const char* args;   // after the command
    const char* shown;  // the reason line
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of the
// struct's raw bytes.
void PrintTo(const BadJobs& c, std::ostream* os) { *os << c.name; }

class CliJobsRefused : public ::testing::TestWithParam<BadJobs> {};

TEST_P(CliJobsRefused, PrintsTheReasonAndTheUsageAndExitsWithTwo) {
    const BadJobs& c = GetParam();
    testsupport::TempDir dir;
    std::vector<std::string> args = words(c.args);
    // The paths are added after the split, so a space in the temporary directory can't break them.
    // none.xlsx is never created, yet the expected reason is the option's.
    args.insert(args.end(), {"--output-dir", (dir / "o").string(), (dir / "none.xlsx").string()});
    const CliRun r = run_cli(args);
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("tabrova-cli: ") + c.shown + "\n" + usage_text());
    EXPECT_FALSE(fs::exists(dir / "o"));
}

// A macro, because only adjacent string literals join at compile time: JOBS_REASON "33" is one
// literal ending in "33".
#define JOBS_REASON "--jobs 须为 1~32 的整数 / --jobs takes a whole number from 1 to 32: "
// 0 and 33 lie just outside the range. The last case has a valid number, but its command doesn't
// know the option.
INSTANTIATE_TEST_SUITE_P(
    Values, CliJobsRefused,
    ::testing::Values(BadJobs{"zero", "link-export --jobs 0", JOBS_REASON "0"},
                      BadJobs{"above_32", "link-export --jobs=33", JOBS_REASON "33"},
                      BadJobs{"negative", "link-insert --jobs=-1", JOBS_REASON "-1"},
                      BadJobs{"fraction", "link-export --jobs 1.5", JOBS_REASON "1.5"},
                      BadJobs{"word", "link-export --jobs many", JOBS_REASON "many"},
                      BadJobs{"empty", "link-export --jobs=", JOBS_REASON},
                      BadJobs{"not_a_link_mode", "image-export --jobs 4",
                              "未知选项 / unknown option: --jobs"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliJobs, OneAtATimeAndTheDefaultGiveTheSameLogAndFiles) {
    linktest::PictureServer server;
    testsupport::TempDir dir;
    const std::string b = server.base();
    const fs::path book = dir / "links.xlsx";
    // Names repeat so that suffixes depend on row order. Row 5 is the fourth "p" row but is
    // expected as p_2.png, so a failed row before it takes no suffix.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"p", b + "/alpha.png"}, {"p", b + "/missing"}, {"p", b + "/go"},   {"q", b + "/page.html"},
        {"p", b + "/pic.gif"},   {"q", b + "/pic.bmp"}, {"p", b + "/error"}, {"q", b + "/pic.webp"},
    };
    testsupport::WorkbookWriter writer;
    auto& ws = writer.sheet("Sheet");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string row = std::to_string(i + 1);
        ws.text("A" + row, rows[i].first).text("B" + row, rows[i].second);
    }
    writer.save(book);

    // Each run gets its own output directory, so files of the first can't affect the names in the
    // second.
    const CliRun one = run_cli({"link-export", "--url-col", "B", "--naming-col", "A", "--jobs", "1",
                                "--output-dir", (dir / "one").string(), book.string()});
    const CliRun dflt = run_cli({"link-export", "--url-col", "B", "--naming-col", "A", "--output-dir",
                                 (dir / "default").string(), book.string()});
    EXPECT_EQ(one.rc, 1);
    EXPECT_EQ(dflt.rc, one.rc);
    EXPECT_EQ(one.err, "");
    EXPECT_EQ(dflt.err, "");
    EXPECT_NE(one.out.find("  [成功] Sheet 行5: p_2.png\n"), std::string::npos) << one.out;
    // Equal text includes line order, so the order in which parallel downloads finish must not
    // show.
    EXPECT_EQ(dflt.out, one.out);
    const auto names = linktest::names_in(dir / "one");
    EXPECT_EQ(names, (std::vector<std::string>{"p.png", "p_1.png", "p_2.png", "q.png", "q_1.png"}));
    EXPECT_EQ(linktest::names_in(dir / "default"), names);
    // Comparing bytes catches pictures swapped between names, which equal name lists would miss.
    for (const std::string& n : names) {
        EXPECT_EQ(testsupport::read_file(dir / "default" / n), testsupport::read_file(dir / "one" / n)) << n;
    }
}

}  // namespace
