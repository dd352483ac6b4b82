// The shared text and file helpers: white space, trimming, UTF-8 checks, ASCII case, export format
// names, numbered free paths, output folders and files written in batches.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "operations/excel_handler.h"
#include "operations/common/output_files.h"
#include "operations/common/unicode_text.h"
#include "support/held_files.h"
#include "support/test_support.h"
#include "xlsx/paths.h"

namespace {

namespace fs = std::filesystem;
using namespace excel_handler;

// White space is the set Python's str.isspace() accepts (listed by Python in the fixture),
// compared over every code point.
TEST(TextWhiteSpace, IsPythonsIsspaceOverAllCodePoints) {
    std::istringstream in(testsupport::read_file(testsupport::fixtures_dir() / "helpers" / "python_isspace.txt"));
    std::set<char32_t> python;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream numbers(line);
        for (unsigned long c; numbers >> c;) python.insert(static_cast<char32_t>(c));
    }
    ASSERT_GT(python.size(), 20u);
    std::vector<char32_t> differ;
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (common::is_space(c) != (python.count(c) > 0)) differ.push_back(c);
    }
    EXPECT_EQ(differ, std::vector<char32_t>{});
}

struct TrimCase {
    std::string in;
    std::string out;
};

TEST(TextTrim, RemovesWhiteSpaceAtBothEnds) {
    for (const TrimCase& c : std::vector<TrimCase>{
             {"", ""},
             {" \t\r\n", ""},
             {"  苹果 梨  ", "苹果 梨"},
             {"\u3000名\u3000", "名"},               // ideographic space
             {"\u00a0\u0085x\u2028", "x"},           // no-break space, NEL, line separator
             {"\x1c" "name" "\x1f", "name"},         // information separators
             {"\x1d\x1e", ""},
             {"a\u200b", "a\u200b"},                 // zero-width space is no white space
             {" \xff x ", "\xff x"},                 // a byte that is no UTF-8 is a character
             {" \xc0\xa0 ", "\xc0\xa0"},             // an overlong blank is no blank
         }) {
        EXPECT_EQ(std::string(common::trim(c.in)), c.out) << '"' << c.in << '"';
    }
}

TEST(TextUtf8, WellFormedOnly) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    for (const Case& c : std::vector<Case>{{"", true},
                                           {"abc", true},
                                           {"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", true},
                                           {"\xef\xbf\xbd", true},  // U+FFFD itself
                                           {"\x80", false},
                                           {"\xc0\xaf", false},          // overlong
                                           {"\xed\xa0\x80", false},      // surrogate
                                           {"\xf4\x90\x80\x80", false},  // past U+10FFFF
                                           {"\xe4\xb8", false},          // cut short
                                           {"a\xffz", false}}) {
        EXPECT_EQ(common::is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
    }
}

TEST(TextAsciiCase, LettersOnlyWhateverTheLocale) {
    EXPECT_EQ(common::lower_ascii("Book.XLSX"), "book.xlsx");
    EXPECT_EQ(common::lower_ascii("ÄÖ\xc0\xdd Z"), "ÄÖ\xc0\xdd z");  // bytes past ASCII stay as they are
    struct Case {
        std::string s, suffix;
        bool ends;
    };
    for (const Case& c : std::vector<Case>{{"a.xlsx", ".xlsx", true},
                                           {"A.XLSX", ".xlsx", true},
                                           {"a.XlSx", ".xlsx", true},
                                           {".xlsx", ".xlsx", true},
                                           {"xlsx", ".xlsx", false},
                                           {"a.xlsm", ".xlsx", false},
                                           {"a.xlsx ", ".xlsx", false}}) {
        EXPECT_EQ(common::ends_with_ascii_nocase(c.s, c.suffix), c.ends) << c.s;
    }
}

TEST(OutputFiles, MeansJpeg) {
    for (const char* f : {"jpg", "JPG", "jpeg", "JPEG", "Jpeg"}) EXPECT_TRUE(common::means_jpeg(f)) << f;
    for (const char* f : {"png", "", "jpe", "jpeg ", " jpg", "gif"}) EXPECT_FALSE(common::means_jpeg(f)) << f;
}

TEST(OutputFiles, FirstFreeNumbered) {
    struct Case {
        std::string name;
        std::set<std::string> taken;  // names in the folder that are not free
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{{"a.png", {}, "a_1.png"},
                                           {"a.png", {"a_1.png", "a_2.png"}, "a_3.png"},
                                           {"a.b.png", {}, "a.b_1.png"},
                                           {"noext", {}, "noext_1"},
                                           {"a.", {}, "a_1."},
                                           {".png", {}, ".png_1"},
                                           {"..xlsx", {}, "..xlsx_1"},
                                           {"名字.xlsx", {"名字_1.xlsx"}, "名字_2.xlsx"}}) {
        // Names are UTF-8 text (a narrow path on Windows would be in the ANSI code page).
        const fs::path folder = fs::path("out") / "sub";
        const std::string got = common::first_free_numbered(folder, c.name, [&](const std::string& p) {
            return c.taken.count(xlsx::path_to_utf8(xlsx::path_from_utf8(p).filename())) == 0;
        });
        EXPECT_EQ(got, xlsx::path_to_utf8(folder / xlsx::path_from_utf8(c.expected))) << c.name;
    }
}

TEST(OutputFiles, FoldersAreMadeOrTheFailureSaysWhy) {
    testsupport::TempDir work;
    const std::string deep = (work / "a" / "b").string();
    common::create_output_folder(deep);
    EXPECT_TRUE(fs::is_directory(deep));
    common::create_save_folder((work / "c" / "d" / "book.xlsx").string());
    EXPECT_TRUE(fs::is_directory(work / "c" / "d"));
    common::create_save_folder("book.xlsx");  // a bare name: the current folder, nothing made

    testsupport::write_file(work / "file", "x");
    const std::string reason = xlsx::system_error_text(std::make_error_code(std::errc::not_a_directory));
    const std::string under_file = (work / "file" / "out").string();
    try {
        common::create_output_folder(under_file);
        ADD_FAILURE() << "no error";
    } catch (const OperationError& e) {
        EXPECT_EQ(std::string(e.what()), "无法创建输出文件夹: " + under_file + ": " + reason);
    }
    try {
        common::create_save_folder((work / "file" / "out" / "book.xlsx").string());
        ADD_FAILURE() << "no error";
    } catch (const OperationError& e) {
        EXPECT_EQ(std::string(e.what()), "无法创建保存文件夹: " + under_file + ": " + reason);
    }
}

std::vector<std::string> folder_names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(xlsx::path_to_utf8(e.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
}

// Until the batch is settled its files hold no name of their own (on Linux none at all: they go
// with the process); then each gets the name asked for it in its turn, with its bytes, and nothing
// else is left in the folder.
TEST(OutputFiles, ABatchNamesItsFilesInOrderOnlyWhenSettled) {
    testsupport::TempDir work;
    const std::string dir = xlsx::path_to_utf8(work.path());
    testsupport::write_file(work / "a.png", "there before");
    common::FileBatch batch;
    const std::vector<std::string> contents = {"first", "second", std::string(300000, 'x')};
    for (const std::string& c : contents) batch.add(dir, "a.png", c);
    EXPECT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch.bytes(), 5u + 6u + 300000u);
    // Without a name of their own until named (on Windows hidden ones, deletion pending): the
    // bytes in files this process holds open.
    std::vector<std::string> visible = folder_names(work.path());
#ifdef _WIN32
    for (const std::string& pending : testsupport::pending_files(work.path())) std::erase(visible, pending);
#endif
    EXPECT_EQ(visible, std::vector<std::string>{"a.png"});
    std::vector<std::string> held = testsupport::files_held_unnamed(work.path());
    std::sort(held.begin(), held.end());
    std::vector<std::string> sorted = contents;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(held, sorted);

    std::vector<std::size_t> asked;
    const auto settled = batch.settle([&](std::size_t k) {
        asked.push_back(k);
        return get_unique_filepath(dir, "a.png");  // sees the names given before
    });
    EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1, 2}));
    ASSERT_EQ(settled.size(), 3u);
    const std::vector<std::string> names = {"a_1.png", "a_2.png", "a_3.png"};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(settled[k].path, xlsx::path_to_utf8(work / names[k])) << k;
        EXPECT_EQ(settled[k].error, "") << k;
        EXPECT_EQ(testsupport::read_file(work / names[k]), contents[k]) << k;
    }
    EXPECT_EQ(folder_names(work.path()), (std::vector<std::string>{"a.png", "a_1.png", "a_2.png", "a_3.png"}));
    EXPECT_EQ(testsupport::read_file(work / "a.png"), "there before");
    EXPECT_EQ(batch.size(), 0u);
    EXPECT_EQ(batch.bytes(), 0u);
}

// Every file of a batch is on the disk before the first of them is named (as the layer counts its
// flushes), and a name another program took after it was chosen gets the batch's file, as a rename
// over it would give it.
TEST(OutputFiles, ABatchIsOnTheDiskBeforeItIsNamedAndTakesANameTakenMeanwhile) {
    testsupport::TempDir work;
    const std::string dir = xlsx::path_to_utf8(work.path());
    common::FileBatch batch;
    batch.add(dir, "a.png", "first");
    batch.add(dir, "b.png", std::string(200000, 'b'));
    const std::uint64_t before = xlsx::files_flushed_to_disk();
    std::vector<std::uint64_t> flushed_when_named;
    const auto settled = batch.settle([&](std::size_t k) {
        flushed_when_named.push_back(xlsx::files_flushed_to_disk() - before);
        if (k == 1) testsupport::write_file(work / "b.png", "taken meanwhile");
        return xlsx::path_to_utf8(work / (k == 0 ? "a.png" : "b.png"));
    });
    EXPECT_EQ(flushed_when_named, (std::vector<std::uint64_t>{2, 2}));
    ASSERT_EQ(settled.size(), 2u);
    EXPECT_EQ(settled[0].error, "");
    EXPECT_EQ(settled[1].error, "");
    EXPECT_EQ(testsupport::read_file(work / "a.png"), "first");
    EXPECT_EQ(testsupport::read_file(work / "b.png"), std::string(200000, 'b'));
    EXPECT_EQ(folder_names(work.path()), (std::vector<std::string>{"a.png", "b.png"}));
}

// A file that cannot be written or named fails alone, with its text; a batch let go unsettled
// takes its files with it.
TEST(OutputFiles, ABatchFailsFilesAloneAndLeavesNoTemporaryFile) {
    testsupport::TempDir work;
    const std::string dir = xlsx::path_to_utf8(work.path());
    const std::string missing = xlsx::path_to_utf8(work / "missing");
    const std::string no_such = xlsx::system_error_text(std::make_error_code(std::errc::no_such_file_or_directory));
#ifdef _WIN32
    // A rename says it in Windows' own words: ERROR_PATH_NOT_FOUND.
    const std::string not_named = xlsx::system_error_text(std::error_code(3, std::system_category()));
#else
    const std::string not_named = no_such;
#endif
    {
        common::FileBatch batch;
        try {
            batch.add(missing, "x.png", "bytes");
            ADD_FAILURE() << "written into a missing folder";
        } catch (const OperationError& e) {
            EXPECT_EQ(std::string(e.what()), "cannot write " + xlsx::path_to_utf8(work / "missing" / "x.png") + ": " + no_such);
        }
        batch.add(dir, "a.png", "kept");
        batch.add(dir, "b.png", "lost");
        batch.add(dir, "c.png", "kept too");
        const auto settled = batch.settle([&](std::size_t k) {
            return k == 1 ? xlsx::path_to_utf8(work / "missing" / "b.png") : get_unique_filepath(dir, k == 0 ? "a.png" : "c.png");
        });
        ASSERT_EQ(settled.size(), 3u);
        EXPECT_EQ(settled[0].error, "");
        EXPECT_EQ(settled[1].path, "");
        EXPECT_EQ(settled[1].error, "cannot write " + xlsx::path_to_utf8(work / "missing" / "b.png") + ": " + not_named);
        EXPECT_EQ(settled[2].error, "");
        EXPECT_EQ(folder_names(work.path()), (std::vector<std::string>{"a.png", "c.png"}));

        batch.add(dir, "d.png", "never named");
        EXPECT_EQ(testsupport::files_held_unnamed(work.path()), std::vector<std::string>{"never named"});
    }
    EXPECT_EQ(folder_names(work.path()), (std::vector<std::string>{"a.png", "c.png"}));
}

}  // namespace
