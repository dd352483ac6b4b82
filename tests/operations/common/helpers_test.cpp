// Column letters, links, file-name numbers, file-name cleaning and free output paths.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "operations/excel_handler.h"
#include "support/test_support.h"
#include "xlsx/paths.h"

using namespace excel_handler;
namespace fs = std::filesystem;

namespace {

// Checks the small text and path helpers that the operations build on. The first three groups are
// tables: each row pairs an input with its expected result, and a parameterised test runs once per
// row. The device-name and forbidden-character tests need no files, while the free-path tests
// create real entries in a temporary folder and ask for the next free name. Inputs are UTF-8 text,
// and an absent value is kept apart from an empty one where the helper takes an optional.
struct ColumnCase {
    std::optional<std::string> input;
    std::optional<int> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// struct. It makes a failing row show its input text.
void PrintTo(const ColumnCase& c, std::ostream* os) { *os << '"' << c.input.value_or("<absent>") << '"'; }

class HelpersValidateColumn : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(HelpersValidateColumn, GivesIndexOrAbsent) {
    const ColumnCase& c = GetParam();
    std::optional<std::string_view> arg;
    // The view points into the parameter, which outlives the call. An absent input leaves `arg`
    // without a value, so it does not collapse into the empty-string case.
    if (c.input) arg = *c.input;
    EXPECT_EQ(validate_column(arg), c.expected) << (c.input ? *c.input : "<absent>");
}

// Indexes are zero-based over base-26 letters with A as 1: AB is 1*26 + 2 - 1 = 27, and XFD is
// 24*676 + 6*26 + 4 - 1 = 16383. XFE would be 16384, one past the limit. The run of thirty As
// would overflow an int if it were summed without a bound.
INSTANTIATE_TEST_SUITE_P(
    Table, HelpersValidateColumn,
    ::testing::Values(
        ColumnCase{"a", 0}, ColumnCase{"  aa  ", 26}, ColumnCase{"Z", 25}, ColumnCase{"AB", 27},
        ColumnCase{"AZ", 51}, ColumnCase{"BA", 52}, ColumnCase{"zz", 701}, ColumnCase{"AAA", 702},
        ColumnCase{"xfd", 16383},                       // the last column of a sheet
        ColumnCase{"XFE", std::nullopt}, ColumnCase{"ZZZZ", std::nullopt},
        ColumnCase{"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", std::nullopt},
        ColumnCase{"\t\u3000b\u00a0\n", 1},                // tab, ideographic and no-break space
        ColumnCase{"", std::nullopt}, ColumnCase{"   ", std::nullopt},
        ColumnCase{"\u3000", std::nullopt}, ColumnCase{"A1", std::nullopt},
        ColumnCase{"A-B", std::nullopt}, ColumnCase{"$A", std::nullopt},
        ColumnCase{"A B", std::nullopt}, ColumnCase{"1", std::nullopt},
        ColumnCase{"\uff21", std::nullopt},                // full-width A
        ColumnCase{"\u0391", std::nullopt},                // Greek capital alpha
        ColumnCase{"\u017f", std::nullopt},                // long s (upper-cases to S elsewhere)
        ColumnCase{"\xff", std::nullopt},                  // not UTF-8
        ColumnCase{std::nullopt, std::nullopt}));

struct UrlCase {
    std::optional<std::string> input;
    bool expected;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << '"' << c.input.value_or("<absent>") << '"'; }

class HelpersIsUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(HelpersIsUrl, RecognisesHttpLinks) {
    const UrlCase& c = GetParam();
    std::optional<std::string_view> arg;
    if (c.input) arg = *c.input;
    EXPECT_EQ(is_url(arg), c.expected) << (c.input ? *c.input : "<absent>");
}

INSTANTIATE_TEST_SUITE_P(
    Table, HelpersIsUrl,
    ::testing::Values(
        UrlCase{"  HTTP://EXAMPLE.COM/A.PNG  ", true}, UrlCase{"https://x", true},
        UrlCase{"hTTpS://img.example.com/p?id=1&s=2#f", true},
        UrlCase{"\u3000http://example.com/1.jpg\u3000\n", true},
        UrlCase{"http://例子.中国/图片.png", true},
        UrlCase{"http://a\u200bb", true},  // a zero-width space is not white space
        UrlCase{"https://", false}, UrlCase{"http://", false},
        UrlCase{"http:// ", false}, UrlCase{"http://a b.png", false},
        UrlCase{"http://a\u3000b.png", false}, UrlCase{"http://a\u00a0b.png", false},
        UrlCase{"ftp://example.com/a.png", false}, UrlCase{"http:/example.com", false},
        UrlCase{"www.example.com/a.png", false}, UrlCase{"see http://a.png", false},
        UrlCase{"httpx://a", false}, UrlCase{"", false}, UrlCase{"   ", false},
        UrlCase{std::nullopt, false}));

struct NumberCase {
    std::string input;
    std::optional<std::uint64_t> expected;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class HelpersExtractNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(HelpersExtractNumber, ReadsTheSequenceNumber) {
    const NumberCase& c = GetParam();
    EXPECT_EQ(extract_number_from_filename(c.input), c.expected) << c.input;
}

// The last run of digits in the stem counts: a12b34.png gives 34, and 1.5.png has the stem 1.5 and
// gives 5. Folders and the extension are ignored, so a.7 gives nothing, yet the leading dots of
// ..7 start no extension and it gives 7. A minus sign is not part of the number. A value one above
// the 64-bit maximum gives no number instead of wrapping round.
INSTANTIATE_TEST_SUITE_P(
    Table, HelpersExtractNumber,
    ::testing::Values(
        NumberCase{"1.jpg", 1}, NumberCase{"product_005.png", 5}, NumberCase{"图片3.bmp", 3},
        NumberCase{"a12b34.png", 34}, NumberCase{"img12_a.png", 12}, NumberCase{"v2_final.jpg", 2},
        NumberCase{"photo.png", std::nullopt}, NumberCase{"C:/pics/07.jpg", 7},
        NumberCase{"C:\\pics\\2024\\08.jpg", 8}, NumberCase{"/pics/12/photo.png", std::nullopt},
        NumberCase{"pic 12 .png", 12}, NumberCase{"pic 12\u3000.png", 12},
        NumberCase{".png", std::nullopt}, NumberCase{"..7", 7}, NumberCase{"a.7", std::nullopt},
        NumberCase{"1.5.png", 5}, NumberCase{"-3.png", 3}, NumberCase{"12", 12},
        NumberCase{"图片\uff11\uff12.png", 12},          // full-width digits
        NumberCase{"第\u0663\u0664张.jpg", 34},           // Arabic-Indic digits
        NumberCase{"p\U0001D7D5.png", 7},                 // mathematical bold 7, outside the BMP
        NumberCase{"x\u2460.png", std::nullopt},          // circled one is no decimal digit
        NumberCase{"18446744073709551615.png", 18446744073709551615ull},
        NumberCase{"18446744073709551616.png", std::nullopt},  // too long for the number width
        NumberCase{"", std::nullopt}));

TEST(HelpersAvoidDeviceName, DeviceStemsGetAPrefixOthersPassUnchanged) {
    // The match ignores case and covers the whole stem before the dot, with trailing blanks
    // dropped, so `aux .x` is caught while COM10 and xCON are not. The superscript one counts as a
    // port digit. The prefix leaves the original spelling intact.
    const std::pair<const char*, const char*> cases[] = {
        {"CON", "_CON"},           {"nul", "_nul"},         {"Com1", "_Com1"},
        {"LPT9.txt", "_LPT9.txt"}, {"aux .x", "_aux .x"},   {"CONOUT$", "_CONOUT$"},
        {"COM\u00b9", "_COM\u00b9"},
        {"CONSOLE", "CONSOLE"},    {"COM10", "COM10"},      {"xCON", "xCON"},
        {"..", ".."},              {"", ""},                {"报表CON", "报表CON"},
        {"row_5", "row_5"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(avoid_device_name(in), out) << in;
}

TEST(HelpersSanitizeFilename, ReplacesEachForbiddenCharacterOneForOne) {
    EXPECT_EQ(sanitize_filename("第一行\n第二行: 值"), "第一行_第二行_ 值");
    // Twelve characters in, twelve underscores out: a carriage return and line feed become two,
    // not one.
    EXPECT_EQ(sanitize_filename("\\/:*?\"<>|\r\n\t"), "____________");
    // Nothing else changes: dots, blanks, device names, non-ASCII text.
    EXPECT_EQ(sanitize_filename(" ..CON. 报表\u3000"), " ..CON. 报表\u3000");
    EXPECT_EQ(sanitize_filename(""), "");
}

// GoogleTest builds a new fixture object for each test, so every test starts with an empty folder
// and numbering left by one cannot affect another.
class HelpersUniquePath : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    // Names as UTF-8 text both ways (a narrow path on Windows is in the ANSI code page).
    std::string at(const std::string& name) const { return xlsx::path_to_utf8(dir / xlsx::path_from_utf8(name)); }
    void touch(const std::string& name) const { testsupport::write_file(dir / xlsx::path_from_utf8(name), "x"); }
};

TEST_F(HelpersUniquePath, FreeNameIsReturnedUnchanged) {
    EXPECT_EQ(get_unique_filepath(dir.str(), "x.png"), at("x.png"));
    EXPECT_FALSE(fs::exists(dir / "x.png"));  // nothing is created
}

// The counter moves on only once the previous candidate exists on disk. The call reserves nothing,
// so two calls with no file written between them give the same path.
TEST_F(HelpersUniquePath, CountsFromOneToTheFirstFreeName) {
    touch("x.png");
    EXPECT_EQ(get_unique_filepath(dir.str(), "x.png"), at("x_1.png"));
    touch("x_1.png");
    EXPECT_EQ(get_unique_filepath(dir.str(), "x.png"), at("x_2.png"));
    // The counter is appended to the full stem, so the 5 in row_5 is not raised to 6. The search
    // also stops at the first gap: _1 is free and is chosen although _2 is taken.
    touch("row_5.png");
    touch("row_5_2.png");
    EXPECT_EQ(get_unique_filepath(dir.str(), "row_5.png"), at("row_5_1.png"));
}

// The suffix goes before the last extension only, so a.b.png becomes a.b_1.png. A name that merely
// starts with a dot has no extension, and its suffix goes at the end.
TEST_F(HelpersUniquePath, NamesWithoutExtensionAndDotNames) {
    touch("abc");
    EXPECT_EQ(get_unique_filepath(dir.str(), "abc"), at("abc_1"));
    touch(".png");
    EXPECT_EQ(get_unique_filepath(dir.str(), ".png"), at(".png_1"));
    touch("a.b.png");
    EXPECT_EQ(get_unique_filepath(dir.str(), "a.b.png"), at("a.b_1.png"));
}

TEST_F(HelpersUniquePath, FoldersCountAsTaken) {
    fs::create_directory(dir / "x.png");
    EXPECT_EQ(get_unique_filepath(dir.str(), "x.png"), at("x_1.png"));
}

// `fs::exists` follows links and reports false for this one, so the helper has to look at the link
// itself. Otherwise a later write to y.png could go through the link and create nowhere.png.
TEST_F(HelpersUniquePath, DanglingLinksCountAsTaken) {
    fs::create_symlink(dir / "nowhere.png", dir / "y.png");
    EXPECT_EQ(get_unique_filepath(dir.str(), "y.png"), at("y_1.png"));
}

// The _1 already in the name belongs to the stem, so the candidates are 图片_1_1.jpg, which is
// taken, and then 图片_1_2.jpg.
TEST_F(HelpersUniquePath, NonAsciiNames) {
    touch("图片_1.jpg");
    touch("图片_1_1.jpg");
    EXPECT_EQ(get_unique_filepath(dir.str(), "图片_1.jpg"), at("图片_1_2.jpg"));
}

}  // namespace
