// The file-system helpers of xlsx/paths.h on paths past 260 characters, through folders whose
// names the Chinese ANSI code page (936) lacks; on Windows also on the "\\?\" form itself, with
// names ending in a dot or a space, which only that form keeps.
#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "xlsx/error.h"
#include "xlsx/mapped_file.h"
#include "xlsx/paths.h"
#include "xlsx/workbook.h"

namespace {

namespace fs = std::filesystem;
using xlsx::path_from_utf8;
using xlsx::path_to_utf8;

// German ß, Korean, an emoji (two UTF-16 units), a Latin letter with a double acute.
const std::vector<std::string> FOLDERS = {
    "Straße-Größe-数据-" + std::string(45, 'a'),
    "한국어-폴더-图片-" + std::string(50, 'b'),
    "表情-😀-🎉-" + std::string(52, 'c'),
    "Ő-Ű-ő-ű-结果-" + std::string(52, 'd'),
};

fs::path u8(const char* utf8) { return path_from_utf8(utf8); }

std::vector<fs::path> sorted(std::vector<fs::path> names) {
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<fs::path> sorted_entries(const fs::path& folder) {
    std::error_code ec;
    const std::vector<fs::path> names = xlsx::folder_entries(folder, ec);
    EXPECT_FALSE(ec) << xlsx::system_error_text(ec);
    return sorted(names);
}

// Marks a file read-only: on Windows its attribute (which keeps it from being deleted), elsewhere
// its permission bits.
void make_read_only(const fs::path& p) {
#ifdef _WIN32
    ASSERT_TRUE(SetFileAttributesW(xlsx::long_path(p).c_str(), FILE_ATTRIBUTE_READONLY)) << GetLastError();
#else
    std::error_code ec;
    fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, ec);
    ASSERT_FALSE(ec) << ec.message();
#endif
}

void write_bytes(const fs::path& p, const std::string& bytes) {
    std::FILE* f = xlsx::open_file(p, "wb");
    ASSERT_NE(f, nullptr) << path_to_utf8(p);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    EXPECT_EQ(std::fclose(f), 0);
}

// Through a file stream on the long form, as the programs read pictures and write the failures list.
std::string read_bytes(const fs::path& p) {
    std::ifstream in(xlsx::long_path(p), std::ios::binary);
    EXPECT_TRUE(in) << path_to_utf8(p);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes a text-mode stream would change.
const std::string BYTES = [] {
    std::string b;
    for (int i = 0; i < 3000; ++i) b += static_cast<char>(i % 7 == 0 ? '\n' : i % 11 == 0 ? '\0' : 'a' + i % 26);
    return b + "\r\n\x1a";
}();

class PathHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        top_ = tmp_.path() / path_from_utf8(FOLDERS.front());
        deep_ = tmp_.path();
        for (const std::string& name : FOLDERS) deep_ /= path_from_utf8(name);
        ASSERT_GT(deep_.native().size(), 260u);
    }
    // The folder's own clean-up goes through std::filesystem, which does not reach this far on
    // Windows.
    void TearDown() override {
        std::error_code ec;
        xlsx::remove_tree(top_, ec);
        EXPECT_FALSE(ec) << xlsx::system_error_text(ec);
    }

    void make_deep() {
        std::error_code ec;
        xlsx::create_folders(deep_, ec);
        ASSERT_FALSE(ec) << xlsx::system_error_text(ec);
    }

    testsupport::TempDir tmp_;
    fs::path top_, deep_;
};

TEST_F(PathHelpers, FoldersAreMadeWithEveryFolderAboveThem) {
    EXPECT_FALSE(xlsx::path_exists(top_));
    std::error_code ec;
    xlsx::create_folders(deep_, ec);
    ASSERT_FALSE(ec) << xlsx::system_error_text(ec);
    for (fs::path p = deep_; p != tmp_.path(); p = p.parent_path()) {
        EXPECT_TRUE(xlsx::is_folder(p)) << path_to_utf8(p);
        EXPECT_TRUE(xlsx::path_exists(p)) << path_to_utf8(p);
        EXPECT_FALSE(xlsx::is_file(p)) << path_to_utf8(p);
    }
    xlsx::create_folders(deep_, ec);  // there already
    EXPECT_FALSE(ec) << xlsx::system_error_text(ec);
    EXPECT_EQ(sorted_entries(deep_), std::vector<fs::path>{});

    // Typed with a separator at the end.
    const fs::path typed = path_from_utf8(path_to_utf8(deep_ / u8("输出 ß")) + "/");
    xlsx::create_folders(typed, ec);
    EXPECT_FALSE(ec) << xlsx::system_error_text(ec);
    EXPECT_TRUE(xlsx::is_folder(deep_ / u8("输出 ß")));

    // A file in the way, a missing path.
    write_bytes(deep_ / u8("文件 한국어"), "x");
    xlsx::create_folders(deep_ / u8("文件 한국어") / u8("子"), ec);
    EXPECT_TRUE(ec);
    xlsx::create_folders(fs::path(), ec);
    EXPECT_TRUE(ec);
}

TEST_F(PathHelpers, AFileIsWrittenReadSizedCopiedReplacedAndRemoved) {
    make_deep();
    const fs::path file = deep_ / u8("数据 😀 한국어.bin");
    write_bytes(file, BYTES);
    EXPECT_TRUE(xlsx::is_file(file));
    EXPECT_FALSE(xlsx::is_folder(file));
    EXPECT_TRUE(xlsx::path_exists(file));
    EXPECT_TRUE(xlsx::name_taken(file));
    std::error_code ec;
    EXPECT_EQ(xlsx::size_of_file(file, ec), BYTES.size());
    EXPECT_FALSE(ec) << xlsx::system_error_text(ec);
    EXPECT_EQ(read_bytes(file), BYTES);

    // The size of a folder, or of nothing, is an error.
    EXPECT_EQ(xlsx::size_of_file(deep_, ec), 0u);
    EXPECT_TRUE(ec);
    const fs::path missing = deep_ / u8("无 Ő.bin");
    EXPECT_EQ(xlsx::size_of_file(missing, ec), 0u);
    EXPECT_TRUE(ec);
    EXPECT_FALSE(xlsx::path_exists(missing));
    EXPECT_FALSE(xlsx::name_taken(missing));
    EXPECT_FALSE(xlsx::is_file(missing));

    // A copy, but never over a file that is there.
    const fs::path copy = deep_ / u8("副本 Ő.bin");
    xlsx::copy_new_file(file, copy, ec);
    EXPECT_FALSE(ec) << xlsx::system_error_text(ec);
    EXPECT_EQ(read_bytes(copy), BYTES);
    const fs::path other = deep_ / u8("其他 ß.bin");
    write_bytes(other, "other");
    xlsx::copy_new_file(other, copy, ec);
    EXPECT_TRUE(ec);
    EXPECT_EQ(read_bytes(copy), BYTES);

    // One file, however spelled.
    EXPECT_TRUE(xlsx::same_file(file, deep_ / "." / file.filename()));
    EXPECT_TRUE(xlsx::same_file(file, deep_ / ".." / deep_.filename() / file.filename()));
    EXPECT_FALSE(xlsx::same_file(file, copy));
    EXPECT_FALSE(xlsx::same_file(file, missing));
    EXPECT_EQ(sorted_entries(deep_), sorted({other.filename(), copy.filename(), file.filename()}));

    // Replaced: the new bytes under the old name, the moved name gone.
    xlsx::replace_file(other, copy, ec);
    EXPECT_FALSE(ec) << xlsx::system_error_text(ec);
    EXPECT_EQ(read_bytes(copy), "other");
    EXPECT_FALSE(xlsx::name_taken(other));

    EXPECT_TRUE(xlsx::remove_file(copy, ec));
    EXPECT_FALSE(ec) << xlsx::system_error_text(ec);
    EXPECT_FALSE(xlsx::name_taken(copy));
    EXPECT_FALSE(xlsx::remove_file(copy, ec));  // nothing there: no error
    EXPECT_FALSE(ec) << xlsx::system_error_text(ec);
    EXPECT_EQ(sorted_entries(deep_), std::vector<fs::path>{file.filename()});
}

// A file of create_unnamed_file, deep in the tree: read back from any place while it has no name
// of its own, given only a free name (a taken one is refused and left as it was), and gone once
// closed without one, a refused name included. On Windows its hidden name, deletion pending, is
// the one entry it shows meanwhile, and it is read through its writer.
TEST_F(PathHelpers, AnUnnamedFileGoesWhenClosedUnlessNamed) {
    make_deep();
    const fs::path taken = deep_ / u8("已有 ß.xlsx"), free = deep_ / u8("新 ß.xlsx");
    write_bytes(taken, "taken");
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "closed unnamed");
        std::string read_path;
        std::FILE* f = xlsx::create_unnamed_file(deep_, read_path);
        ASSERT_NE(f, nullptr) << std::strerror(errno);
        ASSERT_EQ(std::fwrite(BYTES.data(), 1, BYTES.size(), f), BYTES.size());
        ASSERT_EQ(std::fflush(f), 0);
        std::vector<fs::path> meanwhile = sorted_entries(deep_);
#ifdef _WIN32
        // (Listed by the helper: the C runtime's folder reading stops at 260 characters.)
        const std::string hidden = path_to_utf8(path_from_utf8(read_path).filename());
        EXPECT_EQ(hidden.front(), '.');
        EXPECT_TRUE(hidden.ends_with(".tabrova-tmp")) << hidden;
        EXPECT_EQ(std::erase(meanwhile, path_from_utf8(hidden)), 1u);
        std::string tail(BYTES.size(), '\0');
        EXPECT_EQ(xlsx::read_held_file(read_path, 1000, tail.data(), tail.size()), std::int64_t(BYTES.size() - 1000));
        tail.resize(BYTES.size() - 1000);
#else
        EXPECT_EQ(xlsx::read_held_file(read_path, 1000, nullptr, 0), -1);  // read by its read path instead
        std::string tail = read_bytes(path_from_utf8(read_path)).substr(1000);
#endif
        EXPECT_EQ(meanwhile, std::vector<fs::path>{taken.filename()});
        EXPECT_EQ(tail, BYTES.substr(1000));

        std::error_code ec;
        xlsx::name_file(f, taken, ec);
        EXPECT_TRUE(ec);
        EXPECT_EQ(read_bytes(taken), "taken");
        if (named) {
            xlsx::name_file(f, free, ec);
            EXPECT_FALSE(ec) << xlsx::system_error_text(ec);
        }
        EXPECT_EQ(std::fclose(f), 0);
        if (named) {
            EXPECT_EQ(sorted_entries(deep_), (std::vector<fs::path>{taken.filename(), free.filename()}));
            EXPECT_EQ(read_bytes(free), BYTES);
            EXPECT_TRUE(xlsx::remove_file(free, ec));
        } else {
            EXPECT_EQ(sorted_entries(deep_), std::vector<fs::path>{taken.filename()});
        }
    }
}

TEST_F(PathHelpers, APathIsResolvedHoweverItIsSpelled) {
    make_deep();
    const fs::path resolved = xlsx::resolved_path(deep_);
    EXPECT_TRUE(resolved.is_absolute()) << path_to_utf8(resolved);
    // Past the limit, with names that are there and names that are not.
    const fs::path book = resolved / u8("订单 ß.xlsx");
    EXPECT_EQ(xlsx::resolved_path(deep_ / u8("订单 ß.xlsx")), book);
    EXPECT_EQ(xlsx::resolved_path(deep_ / "." / u8("无 😀") / ".." / u8("订单 ß.xlsx")), book);
    EXPECT_EQ(xlsx::resolved_path(deep_ / ".." / deep_.filename() / u8("订单 ß.xlsx")), book);
    write_bytes(deep_ / u8("订单 ß.xlsx"), "x");
    EXPECT_EQ(xlsx::resolved_path(deep_ / "." / u8("订单 ß.xlsx")), book);
    EXPECT_EQ(xlsx::resolved_path(deep_ / u8("订单 ß.xlsx") / u8("下 Ő")), book / u8("下 Ő"));
    // A relative path, from the current folder.
    EXPECT_EQ(xlsx::resolved_path(u8("甲 한") / ".." / u8("乙 ß")), xlsx::resolved_path(fs::current_path() / u8("乙 ß")));
}

TEST_F(PathHelpers, ATreeIsRemovedWithAllItHolds) {
    make_deep();
    std::error_code ec;
    xlsx::create_folders(deep_ / u8("甲 ß") / u8("乙 😀"), ec);
    xlsx::create_folders(deep_ / u8("空"), ec);
    write_bytes(deep_ / u8("甲 ß") / u8("乙 😀") / u8("图 1.png"), BYTES);
    write_bytes(deep_ / u8("甲 ß") / u8("表 Ő.xlsx"), "x");
    write_bytes(deep_ / u8("根.txt"), "");
    // Read-only files (a copy of a read-only workbook keeps the attribute) go with the rest.
    write_bytes(deep_ / u8("只读 ß.xlsx"), "x");
    make_read_only(deep_ / u8("只读 ß.xlsx"));
    write_bytes(deep_ / u8("甲 ß") / u8("乙 😀") / u8("只读 한.png"), BYTES);
    make_read_only(deep_ / u8("甲 ß") / u8("乙 😀") / u8("只读 한.png"));

    xlsx::remove_tree(top_, ec);
    EXPECT_FALSE(ec) << xlsx::system_error_text(ec);
    EXPECT_FALSE(xlsx::name_taken(top_));
    EXPECT_EQ(sorted_entries(tmp_.path()), std::vector<fs::path>{});
    xlsx::remove_tree(top_, ec);  // nothing there: no error
    EXPECT_FALSE(ec) << xlsx::system_error_text(ec);

    // A file alone, and a read-only one.
    make_deep();
    write_bytes(deep_ / u8("单 한.bin"), "x");
    xlsx::remove_tree(deep_ / u8("单 한.bin"), ec);
    EXPECT_FALSE(ec) << xlsx::system_error_text(ec);
    write_bytes(deep_ / u8("只读 Ő.bin"), "x");
    make_read_only(deep_ / u8("只读 Ő.bin"));
    xlsx::remove_tree(deep_ / u8("只读 Ő.bin"), ec);
    EXPECT_FALSE(ec) << xlsx::system_error_text(ec);
    EXPECT_EQ(sorted_entries(deep_), std::vector<fs::path>{});
}

TEST_F(PathHelpers, APrivateFolderIsMadeOnce) {
    make_deep();
    const fs::path folder = deep_ / u8("临时 ß 😀");
    std::error_code ec;
    EXPECT_TRUE(xlsx::create_private_folder(folder, ec));
    EXPECT_FALSE(ec) << xlsx::system_error_text(ec);
    EXPECT_TRUE(xlsx::is_folder(folder));
#ifndef _WIN32
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
    // Taken: false without an error, as the temporary folder's search for a free name needs.
    EXPECT_FALSE(xlsx::create_private_folder(folder, ec));
    EXPECT_FALSE(ec) << xlsx::system_error_text(ec);
    // A file of that name, or no folder to make it in: errors.
    write_bytes(deep_ / u8("文件"), "x");
    EXPECT_FALSE(xlsx::create_private_folder(deep_ / u8("文件"), ec));
    EXPECT_TRUE(ec);
    EXPECT_FALSE(xlsx::create_private_folder(deep_ / u8("无") / u8("子"), ec));
    EXPECT_TRUE(ec);
}

TEST_F(PathHelpers, AFileIsMappedButAFolderIsRefusedByName) {
    make_deep();
    const fs::path file = deep_ / u8("映射 😀 ß.bin");
    write_bytes(file, BYTES);
    const xlsx::MappedFile mapped = xlsx::MappedFile::open(file);
    ASSERT_EQ(mapped.size(), BYTES.size());
    EXPECT_EQ(std::string(mapped.data(), mapped.size()), BYTES);
    EXPECT_TRUE(mapped.still_covers(BYTES.size()));

    try {
        xlsx::MappedFile::open(deep_);
        ADD_FAILURE() << "a folder was mapped";
    } catch (const xlsx::Error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read " + path_to_utf8(deep_) + ": it is a folder");
    }
}

// The workbook layer end to end: the workbook mapped, pictures read from files beside it, saved
// over itself (through a temporary file renamed over it) and under a new name in a new folder.
TEST_F(PathHelpers, AWorkbookIsReadGivenPicturesAndSavedOverItself) {
    make_deep();
    const fs::path book = deep_ / u8("商品 Straße 😀.xlsx");
    const fs::path png = deep_ / u8("图 ß.png"), jpeg = deep_ / u8("照片 한국어.jpg");
    std::error_code ec;
    xlsx::copy_new_file(testsupport::corpus_dir() / "excel-image01.xlsx", book, ec);
    ASSERT_FALSE(ec) << xlsx::system_error_text(ec);
    xlsx::copy_new_file(testsupport::fixtures_dir() / "pictures" / "interlaced.png", png, ec);
    ASSERT_FALSE(ec) << xlsx::system_error_text(ec);
    xlsx::copy_new_file(testsupport::fixtures_dir() / "pictures" / "progressive.jpg", jpeg, ec);
    ASSERT_FALSE(ec) << xlsx::system_error_text(ec);

    const auto pictures_of = [](const fs::path& p) {
        return xlsx::Workbook::load(path_to_utf8(p))->worksheets().front()->pictures().size();
    };
    const std::size_t before = pictures_of(book);
    {
        const auto wb = xlsx::Workbook::load(path_to_utf8(book));
        int row = 20;
        for (const fs::path& picture : {png, jpeg}) {
            xlsx::NewPicture p = xlsx::NewPicture::from_file(path_to_utf8(picture));
            p.from = xlsx::Marker{1, 0, row, 0};
            row += 10;
            ASSERT_EQ(wb->worksheets().front()->add_picture(std::move(p)), xlsx::Worksheet::Added::placed);
        }
        wb->save(path_to_utf8(book));
        const fs::path elsewhere = deep_ / u8("结果 Ő") / u8("已插入 ß.xlsx");
        xlsx::create_folders(elsewhere.parent_path(), ec);
        ASSERT_FALSE(ec) << xlsx::system_error_text(ec);
        wb->save(path_to_utf8(elsewhere));
        EXPECT_EQ(pictures_of(elsewhere), before + 2);
    }
    EXPECT_EQ(pictures_of(book), before + 2);
    // No temporary file left beside either.
    EXPECT_EQ(sorted_entries(deep_), sorted({book.filename(), png.filename(), jpeg.filename(), u8("结果 Ő")}));
    EXPECT_EQ(sorted_entries(deep_ / u8("结果 Ő")), std::vector<fs::path>{u8("已插入 ß.xlsx")});
}

#ifndef _WIN32
// (Symbolic links need a privilege on Windows.)
TEST_F(PathHelpers, ALinkIsFollowedButTakesItsNameEvenLeadingNowhere) {
    make_deep();
    const fs::path file = deep_ / u8("图 Ő.png");
    write_bytes(file, BYTES);
    const fs::path to_file = deep_ / u8("到文件"), to_folder = tmp_.path() / u8("到文件夹"),
                   nowhere = deep_ / u8("断链 ß");
    fs::create_symlink(file, to_file);
    fs::create_directory_symlink(deep_, to_folder);
    fs::create_symlink(deep_ / u8("无"), nowhere);

    EXPECT_TRUE(xlsx::is_file(to_file));
    std::error_code ec;
    EXPECT_EQ(xlsx::size_of_file(to_file, ec), BYTES.size());
    EXPECT_TRUE(xlsx::same_file(to_file, file));
    EXPECT_TRUE(xlsx::is_folder(to_folder));
    EXPECT_EQ(xlsx::resolved_path(to_folder / u8("订单 ß.xlsx")), xlsx::resolved_path(deep_) / u8("订单 ß.xlsx"));
    EXPECT_FALSE(xlsx::path_exists(nowhere));
    EXPECT_TRUE(xlsx::name_taken(nowhere));

    // The link is removed, not what it leads to.
    xlsx::remove_tree(to_folder, ec);
    EXPECT_FALSE(ec) << xlsx::system_error_text(ec);
    EXPECT_FALSE(xlsx::name_taken(to_folder));
    EXPECT_TRUE(xlsx::is_file(file));
}
#endif

#ifdef _WIN32
// The long form reaches the system as it was given: a name that ends in a dot or a space is
// dropped to one without by the system's clean-up of a path, which the "\\?\" prefix turns off.
// Every helper given such names in the long form (past 260 characters) finds them on disk.
TEST_F(PathHelpers, TheLongFormReachesTheSystemAsItIs) {
    // What the long form is.
    EXPECT_EQ(xlsx::long_path(L"Z:\\甲\\乙\\..\\丙/./丁.xlsx").native(), L"\\\\?\\Z:\\甲\\丙\\丁.xlsx");
    EXPECT_EQ(xlsx::long_path(L"\\\\server\\share\\表格\\a.xlsx").native(), L"\\\\?\\UNC\\server\\share\\表格\\a.xlsx");
    EXPECT_EQ(xlsx::long_path(L"\\\\?\\Z:\\末尾.").native(), L"\\\\?\\Z:\\末尾.");
    // What the system does to such names without it.
    wchar_t cleaned[MAX_PATH];
    ASSERT_GT(GetFullPathNameW(L"Z:\\以点结尾.\\末尾空格 ", MAX_PATH, cleaned, nullptr), 0u);
    EXPECT_EQ(std::wstring(cleaned), L"Z:\\以点结尾\\末尾空格");

    make_deep();
    const fs::path base = xlsx::long_path(deep_);
    ASSERT_EQ(base.native().rfind(L"\\\\?\\", 0), 0u);
    const fs::path dotted = base / L"以点结尾." / L"末尾空格 ";
    std::error_code ec;
    xlsx::create_folders(dotted, ec);
    ASSERT_FALSE(ec) << xlsx::system_error_text(ec);
    EXPECT_TRUE(xlsx::is_folder(dotted));
    EXPECT_EQ(sorted_entries(base), std::vector<fs::path>{L"以点结尾."});
    EXPECT_EQ(sorted_entries(base / L"以点结尾."), std::vector<fs::path>{L"末尾空格 "});
    const DWORD attributes = GetFileAttributesW(dotted.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);

    const fs::path file = dotted / L"文件.";
    write_bytes(file, BYTES);
    EXPECT_TRUE(xlsx::is_file(file));
    EXPECT_TRUE(xlsx::path_exists(file));
    EXPECT_EQ(xlsx::size_of_file(file, ec), BYTES.size());
    EXPECT_EQ(read_bytes(file), BYTES);
    const fs::path copy = dotted / L"副本 ";
    xlsx::copy_new_file(file, copy, ec);
    EXPECT_FALSE(ec) << xlsx::system_error_text(ec);
    EXPECT_TRUE(xlsx::same_file(copy, copy));
    EXPECT_FALSE(xlsx::same_file(copy, file));
    EXPECT_TRUE(xlsx::create_private_folder(dotted / L"私有.", ec));
    EXPECT_EQ(sorted_entries(dotted), sorted({L"私有.", L"副本 ", L"文件."}));
    EXPECT_NE(GetFileAttributesW((dotted / L"文件.").c_str()), INVALID_FILE_ATTRIBUTES);

    write_bytes(dotted / L"新.", "new");
    xlsx::replace_file(dotted / L"新.", file, ec);
    EXPECT_FALSE(ec) << xlsx::system_error_text(ec);
    EXPECT_EQ(read_bytes(file), "new");
    EXPECT_TRUE(xlsx::remove_file(copy, ec));
    EXPECT_FALSE(xlsx::name_taken(copy));

    xlsx::remove_tree(base / L"以点结尾.", ec);
    EXPECT_FALSE(ec) << xlsx::system_error_text(ec);
    EXPECT_EQ(sorted_entries(base), std::vector<fs::path>{});
}
#endif

}  // namespace
