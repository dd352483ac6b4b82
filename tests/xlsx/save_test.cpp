// Saving: round trips of every corpus workbook, saving over the input, failed saves that leave the
// target alone, what openpyxl and LibreOffice read from what the layer writes (kept for the second
// readers), large sheets.
#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <functional>
#include <iostream>
#include <sstream>

#include <zlib.h>

#include "support/second_readers.h"
#include "xlsx/zip_writer.h"
#include "xlsx_test_util.h"

namespace {

using namespace xlsxtest;
using testsupport::TempDir;

xlsx::NewPicture picture_at(const std::string& png_path, int col, int row, int w = 100, int h = 80) {
    auto p = xlsx::NewPicture::from_png_file(png_path);
    p.from = xlsx::Marker{col, 66675, row, 31750};
    p.cx = w * xlsx::EMU_PER_PIXEL;
    p.cy = h * xlsx::EMU_PER_PIXEL;
    return p;
}

std::vector<fs::path> readable_corpus() {
    std::vector<fs::path> out;
    for (const auto& p : corpus_workbooks()) {
        if (!is_encrypted_sample(p)) out.push_back(p);
    }
    return out;
}

TEST(RoundTrip, UntouchedCorpusWorkbooksAreCopiedEntryForEntry) {
    TempDir dir;
    for (const auto& p : readable_corpus()) {
        SCOPED_TRACE(p.filename().string());
        const fs::path out = dir / p.filename();
        load(p)->save(out.string());
        EXPECT_EQ(entry_order(out), entry_order(p));
        const auto a = stored_entries(p), b = stored_entries(out);
        ASSERT_EQ(a.size(), b.size());
        for (const auto& [name, e] : a) {
            EXPECT_EQ(b.at(name).stored, e.stored) << name;
            EXPECT_EQ(b.at(name).crc, e.crc) << name;
        }
    }
}

// Widths, heights and two pictures on every sheet of every corpus workbook: the workbook still
// loads with the same values, the pictures are there, every entry the change did not need is
// byte-identical, and libzip reads every entry with its CRC right.
TEST(RoundTrip, ChangedCorpusWorkbooks) {
    TempDir dir;
    const auto png = make_png(dir / "p.png", 30, 20);
    for (const auto& p : readable_corpus()) {
        SCOPED_TRACE(p.filename().string());
        const fs::path out = dir / p.filename();
        auto wb = load(p);
        const auto cells = all_cells(*wb);
        std::vector<std::size_t> counts;
        for (auto* ws : wb->worksheets()) {
            counts.push_back(ws->pictures().size());
            ws->set_column_width("B", 16.285714285714285);
            ws->set_row_height(2, 65);
            ws->add_picture(picture_at(png, 1, 1));
            ws->add_picture(picture_at(png, 3, 40));
        }
        wb->save(out.string());
        auto again = load(out);
        EXPECT_EQ(all_cells(*again), cells);
        std::size_t k = 0;
        for (auto* ws : again->worksheets()) {
            EXPECT_EQ(ws->pictures().size(), counts[k++] + 2);
            EXPECT_EQ(ws->column_width("B"), 16.285714285714285);
            EXPECT_EQ(ws->row_height(2), 65.0);
        }
        // Only sheets, drawings, relationships and content types may change.
        const auto a = stored_entries(p), b = stored_entries(out);
        for (const auto& [name, e] : a) {
            const bool may_change = name == "[Content_Types].xml" || name.rfind("xl/worksheets/", 0) == 0 ||
                                    name.rfind("xl/drawings/", 0) == 0;
            if (!may_change) {
                EXPECT_EQ(b.at(name).stored, e.stored) << name;
            }
        }
        EXPECT_EQ(testsupport::zip_problems(out), "");
    }
}

// Entry names keep their bytes and their UTF-8 flag as they came: a name that is not UTF-8 is
// not marked UTF-8 (a reader would refuse it), a UTF-8 one keeps its mark.
TEST(Save, EntryNamesKeepTheirEncodingFlag) {
    TempDir dir;
    const fs::path in = dir / "names.xlsx", out = dir / "out.xlsx";
    const std::string utf8_name = "docProps/图片.txt", latin_name = "docProps/l\xe4tin.txt";
    testsupport::copy_package(fixture("xw_cols.xlsx"), in,
                              {{utf8_name, testsupport::set_data("utf-8 name")},
                               {latin_name, testsupport::set_data("cp437 name")}});
    const auto utf8_flag = [](const fs::path& p, const std::string& name) {
        const auto zip = xlsx::ZipReader::open(p.string());
        return zip.entries()[zip.find(name).value()].flags & 0x800;
    };
    ASSERT_EQ(utf8_flag(in, utf8_name), 0x800);
    ASSERT_EQ(utf8_flag(in, latin_name), 0);
    auto wb = load(in);
    wb->worksheets().front()->set_column_width("A", 20);
    wb->save(out.string());
    EXPECT_EQ(entry_order(out), entry_order(in));
    EXPECT_EQ(utf8_flag(out, utf8_name), 0x800);
    EXPECT_EQ(utf8_flag(out, latin_name), 0);
    // libzip, following the flag, reads the one as UTF-8 and the other as code page 437 (0xE4 is Σ).
    const auto names = testsupport::zip_names(out);
    EXPECT_NE(std::find(names.begin(), names.end(), "docProps/图片.txt"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "docProps/lΣtin.txt"), names.end());
    EXPECT_EQ(load(out)->worksheets().front()->column_width("A"), 20.0);
}

// An entry whose flags are unknown (the central directory could not be followed) gets the UTF-8
// mark only for a name a reader takes as UTF-8: none for one with control characters (readers
// call a marked name holding them an inconsistent archive), whatever else it holds.
TEST(Save, NamesWithControlCharactersAreNotMarkedUtf8) {
    TempDir dir;
    const fs::path out = dir / "out.zip";
    const std::vector<std::pair<std::string, std::uint16_t>> names{
        {"xl/styl\xde\xaa\x01  a", 0}, {"xl/\xde\xaa\ttab", 0x800}, {"xl/\xe5\x9b\xbe.xml", 0x800}};
    {
        xlsx::detail::ZipWriter w(out);
        for (const auto& [name, flag] : names) {
            xlsx::ZipReader::Entry meta;
            meta.name = name;
            meta.flags_known = false;
            w.add_raw(meta, "");
        }
        w.finish();
    }
    const auto zip = xlsx::ZipReader::open(out.string());
    ASSERT_EQ(zip.entries().size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(zip.entries()[i].name, names[i].first);
        EXPECT_EQ(zip.entries()[i].flags & 0x800, names[i].second) << i;
    }
}

TEST(Save, OverTheInputItself) {
    TempDir dir;
    const fs::path book = dir / "book.xlsx";
    fs::copy_file(fixture("xw_values.xlsx"), book);
    const auto png = make_png(dir / "p.png", 10, 10);
    auto wb = load(book);
    wb->worksheets().front()->add_picture(picture_at(png, 0, 0));
    wb->save(book.string());
    wb->save(book.string());  // twice: the workbook in memory does not depend on the file
    EXPECT_EQ(load(book)->worksheets().front()->pictures().size(), 1u);
    EXPECT_FALSE(fs::exists(xlsx::temporary_save_path(book.string())));
}

// Every save flushes its file to the disk before it is named over the target (once, at the end),
// whichever way it was written: a rename of a file still in the system's cache can leave, after a
// crash, an empty or partial workbook at the target's name.
TEST(Save, FlushesTheFileToTheDiskBeforeTheRename) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& dir, const fs::path& target)> save;
    };
    const std::vector<Case> cases{
        {"a plain save",
         [](const fs::path& dir, const fs::path& target) {
             auto wb = load(fixture("xw_values.xlsx"));
             wb->worksheets().front()->add_picture(picture_at(make_png(dir / "p.png", 10, 10), 0, 0));
             wb->save(target.string());
         }},
        {"a save over the input itself",
         [](const fs::path& dir, const fs::path& target) {
             fs::copy_file(fixture("xw_values.xlsx"), target);
             auto wb = load(target);
             wb->worksheets().front()->add_picture(picture_at(make_png(dir / "p.png", 10, 10), 0, 0));
             wb->save(target.string());
         }},
        {"a save onto media written ahead",
         [](const fs::path& dir, const fs::path& target) {
             auto wb = load(fixture("xw_values.xlsx"));
             wb->write_media_ahead(target.string());
             wb->worksheets().front()->add_picture(picture_at(make_png(dir / "p.png", 10, 10), 0, 0));
             wb->save(target.string());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path target = dir / "target.xlsx";
        const std::uint64_t before = xlsx::files_flushed_to_disk();
        c.save(dir.path(), target);
        EXPECT_EQ(xlsx::files_flushed_to_disk() - before, 1u);
        EXPECT_EQ(load(target)->worksheets().front()->pictures().size(), 1u);
    }
}

void expect_failed_save_leaves_target(const std::function<void(const fs::path& target)>& arrange,
                                      const std::function<void(const fs::path& target)>& undo = {}) {
    TempDir dir;
    const fs::path target = dir / "target.xlsx";
    fs::copy_file(fixture("xw_cols.xlsx"), target);
    const std::string before = testsupport::read_file(target);
    auto wb = load(fixture("xw_values.xlsx"));
    arrange(target);
    try {
        wb->save(target.string());
        ADD_FAILURE() << "saved";
    } catch (const xlsx::Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("cannot save " + target.string() + ": ", 0), 0u) << e.what();
        EXPECT_EQ(e.kind(), xlsx::ErrorKind::io) << e.what();
    }
    if (undo) undo(target);
    EXPECT_EQ(testsupport::read_file(target), before);
}

TEST(Save, FolderAtTheTemporaryName) {
    fs::path temp;
    expect_failed_save_leaves_target([&](const fs::path& target) {
        temp = xlsx::temporary_save_path(target.string());
        fs::create_directory(temp);
    });
}

TEST(Save, DiskFullWhileWriting) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    fs::path temp;
    expect_failed_save_leaves_target(
        [&](const fs::path& target) {
            temp = xlsx::temporary_save_path(target.string());
            fs::create_symlink("/dev/full", temp);
        },
        [&](const fs::path&) {
            // The failed save removed what it created (here the link).
            EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
        });
}

TEST(Save, ReadOnlyFolder) {
#ifdef _WIN32
    GTEST_SKIP() << "a folder's read-only attribute does not stop writing on Windows";
#else
    if (geteuid() == 0) GTEST_SKIP() << "running as root: a read-only folder does not stop writing";
#endif
    expect_failed_save_leaves_target(
        [](const fs::path& target) { fs::permissions(target.parent_path(), fs::perms::owner_read | fs::perms::owner_exec); },
        [](const fs::path& target) { fs::permissions(target.parent_path(), fs::perms::owner_all); });
}

#ifdef _WIN32
// A target held open by another program without delete sharing (as Excel holds a workbook): the
// save fails as FileInUse, the target keeps its bytes and nothing is left beside it.
TEST(Save, TargetOpenInAnotherProgram) {
    TempDir dir;
    const fs::path target = dir / fs::path(L"已打开.xlsx");
    fs::copy_file(fixture("xw_cols.xlsx"), target);
    const std::string before = testsupport::read_file(target);
    HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto wb = load(fixture("xw_values.xlsx"));
    EXPECT_THROW(wb->save(xlsx::path_to_utf8(target)), xlsx::FileInUse);
    CloseHandle(held);
    EXPECT_EQ(testsupport::read_file(target), before);
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{fs::path(L"已打开.xlsx")});
    // Once it is closed, the same save goes through.
    wb->save(xlsx::path_to_utf8(target));
    EXPECT_NE(testsupport::read_file(target), before);
}

// The system's error texts come in the ANSI code page; the layer hands them on as UTF-8: valid
// UTF-8 that is the same text again in the ANSI code page.
TEST(SystemErrorText, WindowsTextsComeAsUtf8) {
    for (int code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL}) {
        const std::error_code ec(code, std::system_category());
        const std::string text = xlsx::system_error_text(ec);
        ASSERT_FALSE(text.empty()) << code;
        const int wn = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
        ASSERT_GT(wn, 0) << "not UTF-8: " << text;
        std::wstring wide(std::size_t(wn), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), wn);
        const int an = WideCharToMultiByte(CP_ACP, 0, wide.data(), wn, nullptr, 0, nullptr, nullptr);
        std::string ansi(std::size_t(an), '\0');
        WideCharToMultiByte(CP_ACP, 0, wide.data(), wn, ansi.data(), an, nullptr, nullptr);
        EXPECT_EQ(ansi, ec.message()) << "code page " << GetACP() << ": " << text;
        std::cout << "code page " << GetACP() << ", error " << code << ": " << text << "\n";
    }
}
#endif

TEST(Save, MissingFolderAndFolderTarget) {
    TempDir dir;
    auto wb = load(fixture("xw_values.xlsx"));
    EXPECT_THROW(wb->save((dir / "no" / "such" / "x.xlsx").string()), xlsx::Error);
    EXPECT_FALSE(fs::exists(dir / "no"));
    fs::create_directory(dir / "folder.xlsx");
    EXPECT_THROW(wb->save((dir / "folder.xlsx").string()), xlsx::Error);
    EXPECT_TRUE(fs::is_directory(dir / "folder.xlsx"));
}

TEST(Save, KeepsThePermissionsOfTheReplacedFile) {
    TempDir dir;
    const fs::path target = dir / "t.xlsx";
    fs::copy_file(fixture("xw_cols.xlsx"), target);
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    load(fixture("xw_values.xlsx"))->save(target.string());
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// ---- added pictures kept in their files until the save ---------------------------------------

// Bytes with a valid PNG header whose CRC-32 is the same for every `tail` of one length: the
// message is followed by its own CRC (little endian), which leaves the CRC of the whole a constant.
std::string same_crc_variant(const std::string& png, const std::string& tail) {
    std::string s = png + tail;
    const std::uint32_t crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
    for (int i = 0; i < 4; ++i) s += static_cast<char>((crc >> (8 * i)) & 0xFF);
    return s;
}

std::uint32_t crc_of(const std::string& s) {
    return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

TEST(AddedPictureFiles, EqualBytesShareOneEntryAndLookAlikesDoNot) {
    TempDir dir;
    const std::string png = testsupport::read_file(make_png(dir / "p.png", 12, 9));
    const std::string a = same_crc_variant(png, "tail-a"), b = same_crc_variant(png, "tail-b");
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(crc_of(a), crc_of(b));  // the look-alikes differ only after the first bytes
    ASSERT_NE(a, b);
    testsupport::write_file(dir / "a.png", a);
    testsupport::write_file(dir / "a_copy.png", a);
    testsupport::write_file(dir / "b.png", b);

    auto wb = load(fixture("xw_values.xlsx"));
    auto* ws = wb->worksheets().front();
    ws->add_picture(picture_at((dir / "a.png").string(), 0, 0));
    ws->add_picture(picture_at((dir / "b.png").string(), 0, 5));
    ws->add_picture(picture_at((dir / "a_copy.png").string(), 0, 10));
    auto in_memory = xlsx::NewPicture::from_png_bytes(std::make_shared<const std::string>(b));
    in_memory.from = xlsx::Marker{0, 0, 15, 0};
    ws->add_picture(in_memory);
    const auto& pics = ws->pictures();
    ASSERT_EQ(pics.size(), 4u);
    EXPECT_EQ(pics[0].part_name(), pics[2].part_name());
    EXPECT_EQ(pics[1].part_name(), pics[3].part_name());
    EXPECT_NE(pics[0].part_name(), pics[1].part_name());
    EXPECT_EQ(std::string(pics[1].data()), b);  // read from the file when asked

    const fs::path out = dir / "out.xlsx";
    wb->save(out.string());
    auto back = load(out);
    const auto& saved = back->worksheets().front()->pictures();
    ASSERT_EQ(saved.size(), 4u);
    const std::vector<std::string> expected{a, b, a, b};
    for (std::size_t i = 0; i < saved.size(); ++i) EXPECT_EQ(std::string(saved[i].data()), expected[i]) << i;
    EXPECT_EQ(saved[0].part_name(), saved[2].part_name());
    EXPECT_NE(saved[0].part_name(), saved[1].part_name());
}

// A picture file changed or removed after it was added fails the save; the target stays as it was.
TEST(AddedPictureFiles, ChangedOrRemovedBeforeTheSave) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> spoil;
        std::string message;  // after "cannot save <target>: "
    };
    const std::vector<Case> cases{
        {"rewritten, same size", [](const fs::path& p) {
             std::string s = testsupport::read_file(p);
             s.back() = static_cast<char>(s.back() ^ 1);
             testsupport::write_file(p, s);
         }, "the picture file {png} changed after it was added"},
        {"grown", [](const fs::path& p) { testsupport::write_file(p, testsupport::read_file(p) + "more"); },
         "the picture file {png} changed after it was added"},
        {"cut short", [](const fs::path& p) { testsupport::write_file(p, testsupport::read_file(p).substr(0, 40)); },
         "the picture file {png} changed after it was added"},
        {"removed", [](const fs::path& p) { fs::remove(p); }, "cannot open {png}: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string png = make_png(dir / "p.png", 30, 20);
        const fs::path target = dir / "target.xlsx";
        fs::copy_file(fixture("xw_cols.xlsx"), target);
        const std::string before = testsupport::read_file(target);
        auto wb = load(fixture("xw_values.xlsx"));
        wb->worksheets().front()->add_picture(picture_at(png, 1, 1));
        c.spoil(png);
        std::string message = c.message;
        message.replace(message.find("{png}"), 5, png);
        try {
            wb->save(target.string());
            ADD_FAILURE() << "the save went through";
        } catch (const xlsx::Error& e) {
            EXPECT_EQ(std::string(e.what()), "cannot save " + target.string() + ": " + message);
        }
        EXPECT_EQ(testsupport::read_file(target), before);
        EXPECT_FALSE(fs::exists(xlsx::temporary_save_path(target.string())));
    }
}

// ---- load failures ---------------------------------------------------------------------------

TEST(LoadErrors, Texts) {
    TempDir dir;
    auto text_of = [](const fs::path& p) {
        try {
            load(p);
        } catch (const xlsx::Error& e) {
            return std::string(e.what());
        }
        return std::string("(loaded)");
    };
    for (const char* name : {"text_renamed.xlsx", "truncated.xlsx"}) {
        const std::string t = lower(text_of(fixture(name)));
        EXPECT_NE(t.find("zip"), std::string::npos) << name << ": " << t;
        EXPECT_EQ(t.find("encrypt"), std::string::npos) << t;
    }
    EXPECT_NE(text_of(dir / "missing.xlsx").find("cannot open"), std::string::npos);
    EXPECT_NE(text_of(dir.path()).find("folder"), std::string::npos);
    // A ZIP that is no workbook.
    testsupport::write_zip(dir / "other.xlsx", {{"hello.txt", "hi"}});
    EXPECT_NE(text_of(dir / "other.xlsx").find("not an xlsx workbook"), std::string::npos);
    // A damaged worksheet part.
    testsupport::copy_package(fixture("xw_cols.xlsx"), dir / "bad.xlsx",
                              {{"xl/worksheets/sheet1.xml", [](auto& e) { e->data.resize(e->data.size() / 2); }}});
    const std::string bad = text_of(dir / "bad.xlsx");
    EXPECT_NE(bad.find("damaged"), std::string::npos) << bad;
    EXPECT_NE(bad.find("xl/worksheets/sheet1.xml"), std::string::npos) << bad;
}

// ---- what other programs read from our output ------------------------------------------------

// "COL COLOFF ROW ROWOFF CX CY" of every one-cell anchor of a sheet.
std::vector<std::string> one_cell_anchors(const xlsx::Worksheet& ws) {
    std::vector<std::string> out;
    for (const auto& pic : ws.pictures()) {
        const xlsx::Anchor* a = pic.anchor();
        if (!a || a->kind != xlsx::Anchor::Kind::OneCell) continue;
        out.push_back(std::to_string(a->from->col) + " " + std::to_string(a->from->col_off) + " " +
                      std::to_string(a->from->row) + " " + std::to_string(a->from->row_off) + " " +
                      std::to_string(a->cx) + " " + std::to_string(a->cy));
    }
    return out;
}

// A width, a height and two pictures on the first sheet of workbooks of several makers: the layer
// reads them back, and so does openpyxl (the second readers).
TEST(Readers, OpenpyxlSeesAnchorsExtentsWidthsAndHeights) {
    TempDir dir;
    const auto png = make_png(dir / "p.png", 30, 20);
    for (const fs::path& p : {fixture("xw_values.xlsx"), fixture("opx_values.xlsx"), corpus("excel-image06.xlsx"),
                              corpus("excel-mac-book1.xlsx"), fixture("xw_cols.xlsx"), fixture("opx_anchors.xlsx")}) {
        SCOPED_TRACE(p.filename().string());
        const fs::path out = dir / p.filename();
        auto wb = load(p);
        auto* ws = wb->worksheets().front();
        ws->set_column_width("C", 16.285714285714285);
        ws->set_row_height(4, 65);
        ws->add_picture(picture_at(png, 2, 3, 100, 80));
        ws->add_picture(picture_at(png, 4, 9, 50, 50));
        wb->save(out.string());

        const auto back = load(out);
        const xlsx::Worksheet& first = *back->worksheets().front();
        EXPECT_EQ(first.column_width("C"), 16.285714285714285);
        EXPECT_EQ(first.row_height(4), 65.0);
        const auto anchors = one_cell_anchors(first);
        for (const char* added : {"2 66675 3 31750 952500 762000", "4 66675 9 31750 476250 476250"}) {
            EXPECT_NE(std::find(anchors.begin(), anchors.end(), added), anchors.end()) << added;
        }
        testsupport::WorkbookReaders readers;
        readers.openpyxl.sheet(first.title())
            .has("col C 16.285714285714285")
            .has("row 4 65.0")
            .has("image oneCell 2 66675 3 31750 ext 952500 762000 PNG 30x20 RGB")
            .has("image oneCell 4 66675 9 31750 ext 476250 476250 PNG 30x20 RGB");
        testsupport::keep_for_second_readers(out, readers);
    }
}

// LibreOffice opens what the layer wrote and writes it back with the pictures still there (the
// second readers), every sheet with at least the pictures the layer reads back.
TEST(Readers, LibreOfficeKeepsThePictures) {
    TempDir dir;
    const auto png = make_png(dir / "p.png", 30, 20);
    for (const fs::path& p : {fixture("xw_values.xlsx"), corpus("excel-image06.xlsx"), corpus("excel-mac-book1.xlsx"),
                              fixture("hand_prefixed.xlsx")}) {
        SCOPED_TRACE(p.filename().string());
        const fs::path out = dir / p.filename();
        auto wb = load(p);
        std::vector<std::size_t> before;
        for (auto* ws : wb->worksheets()) {
            before.push_back(ws->pictures().size());
            ws->set_column_width("B", 16.285714285714285);
            ws->add_picture(picture_at(png, 1, 1));
        }
        wb->save(out.string());
        testsupport::WorkbookReaders readers;
        const auto back = load(out);
        std::size_t k = 0;
        for (const auto* ws : back->worksheets()) {
            EXPECT_EQ(ws->pictures().size(), before[k++] + 1) << ws->title();
            readers.libreoffice.sheet(ws->title())
                .at_least("picture", static_cast<int>(ws->pictures().size()))
                .has("picture B2 PNG 30x20");
        }
        testsupport::keep_for_second_readers(out, readers);
    }
}

// ---- large sheets: indexed in parts, deflated in parallel spans ------------------------------

// variant: "plain", "comments" (a "<row" inside a comment before every row), "no-r" (rows and
// cells without r).
fs::path make_big(const TempDir& dir, const std::string& variant, int rows) {
    const fs::path p = dir / ("big-" + variant + ".xlsx");
    std::string sheet = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet xmlns=\"http://schemas.openxmlformats.org/"
                        "spreadsheetml/2006/main\"><sheetData>";
    for (int r = 1; r <= rows; ++r) {
        const std::string n = std::to_string(r), s = std::to_string(r % 3);
        if (variant == "comments") sheet += "<!-- <row r=\"" + n + "\"><c r=\"A1\"><v>0</v></c></row> -->";
        if (variant == "no-r") {
            sheet += "<row><c><v>" + n + "</v></c><c t=\"s\"><v>" + s + "</v></c><c><v>" + n + ".5</v></c></row>";
        } else {
            sheet += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n + "\" t=\"s\"><v>" + s +
                     "</v></c><c r=\"C" + n + "\"><v>" + n + ".5</v></c></row>";
        }
    }
    sheet += "</sheetData></worksheet>";
    testsupport::copy_package(fixture("hand_bad_index.xlsx"), p,
                              {{"xl/worksheets/sheet1.xml", testsupport::set_data(std::move(sheet))}});
    return p;
}

TEST(LargeSheets, IndexedInPartsAndDeflatedInSpans) {
    TempDir dir;
    for (const std::string variant : {"plain", "comments", "no-r"}) {
        SCOPED_TRACE(variant);
        const fs::path in = make_big(dir, variant, 150000);
        auto wb = load(in);
        auto* ws = wb->worksheets().front();
        ASSERT_EQ(ws->max_row(), 150000);
        for (int r : {1, 2, 74999, 75000, 75001, 100000, 149999, 150000}) {
            EXPECT_EQ(xlsx::to_text(ws->cell(r, 1)), std::to_string(r)) << r;
            const char* sst[] = {"zero", "rich runs  ", "東京"};
            EXPECT_EQ(xlsx::to_text(ws->cell(r, 2)), sst[r % 3]) << r;
            EXPECT_EQ(xlsx::to_text(ws->cell(r, 3)), std::to_string(r) + ".5") << r;
        }
        int seen = 0;
        for (int r = 1; r <= ws->max_row(); ++r) seen += !ws->cell(r, 1).empty();
        EXPECT_EQ(seen, 150000);
        ws->set_column_width("B", 20);
        ws->set_row_height(75000, 30);
        const fs::path out = dir / ("out-" + variant + ".xlsx");
        wb->save(out.string());
        EXPECT_EQ(testsupport::zip_problems(out), "");
        auto again = load(out);
        auto* w2 = again->worksheets().front();
        EXPECT_EQ(w2->row_height(75000), 30.0);
        EXPECT_EQ(xlsx::to_text(w2->cell(150000, 3)), "150000.5");
        EXPECT_EQ(xlsx::to_text(w2->cell(75000, 1)), "75000");
    }
}

}  // namespace
