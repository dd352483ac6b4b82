// The per-call temporary folder of the insertion operations.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "operations/link/link_test_support.h"
#include "operations/excel_handler.h"
#include "operations/insertion/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using excel_handler::OperationError;
using excel_handler::insertion::TempFolder;
using testsupport::TempDir;

// Equality after masking with perms::all means exactly 0700 passes: a group or other bit fails the
// test, and so does a missing owner bit.
TEST(TempFolder, FolderIsPrivateToItsOwner) {
    TempDir tmp;
    linktest::ScopedTmpdir scoped(tmp.path());
    TempFolder folder("excel_link_insert_");
    EXPECT_EQ(fs::status(folder.path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(TempFolder, CounterNamesAndRemovedWithItsContents) {
    TempDir tmp;
    // Declared after tmp and before the folder, so destruction runs in reverse: the folder goes
    // first, then this redirection, then the directory they both rely on.
    linktest::ScopedTmpdir scoped(tmp.path());
    fs::path where;
    {
        // The inner block ends this object's life before the last two checks; its path is kept in
        // where for them.
        TempFolder folder("excel_link_insert_");
        where = folder.path();
        EXPECT_EQ(where.parent_path(), tmp.path());
        EXPECT_EQ(where.filename().string().rfind("excel_link_insert_", 0), 0u);
        ASSERT_TRUE(fs::is_directory(where));

        // Names never come from sheet titles, and never repeat.
        EXPECT_EQ(folder.next_png_path("img"), (where / "img_1.png").string());
        EXPECT_EQ(folder.next_png_path("img"), (where / "img_2.png").string());
        // One counter serves every prefix: after img_1 and img_2, the first "insert" name gets 3,
        // not 1.
        EXPECT_EQ(folder.next_png_path("insert"), (where / "insert_3.png").string());

        testsupport::write_file(where / "img_1.png", "x");
        // A file two levels down makes the removal recursive; deleting only the top-level files
        // would leave the folder behind.
        testsupport::write_file(where / "nested" / "deeper" / "file.bin", "y");
    }
    EXPECT_FALSE(fs::exists(where));
    EXPECT_TRUE(linktest::names_in(tmp.path()).empty());
}

TEST(TempFolder, EachCallGetsItsOwnFolder) {
    TempDir tmp;
    linktest::ScopedTmpdir scoped(tmp.path());
    TempFolder a("excel_link_insert_");
    // Both objects are alive at once with the same prefix, so the prefix alone cannot name the
    // folder.
    TempFolder b("excel_link_insert_");
    EXPECT_NE(a.path(), b.path());
    EXPECT_EQ(linktest::names_in(tmp.path()).size(), 2u);
}

TEST(TempFolder, UnusableTemporaryLocationIsAnOperationError) {
    TempDir tmp;
    const fs::path not_a_folder = tmp / "plain-file";
    testsupport::write_file(not_a_folder, "x");
    linktest::ScopedTmpdir scoped(not_a_folder);
    try {
        TempFolder folder("excel_link_insert_");
        FAIL() << "created " << folder.path();
    } catch (const OperationError& e) {
        // The expected text takes the system's own wording for not_a_directory, so it matches
        // whatever the platform's library calls that error.
        EXPECT_EQ(std::string(e.what()),
                  "无法创建临时文件夹: " +
                      std::make_error_code(std::errc::not_a_directory).message());
    }
}

}  // namespace
