// Large packages: ZIP64 records, and a file cut short while it is mapped.
#include <gtest/gtest.h>


#include "support/test_support.h"
#include "xlsx/mapped_file.h"
#include "xlsx_test_util.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using namespace xlsxtest;
using testsupport::TempDir;
namespace fs = std::filesystem;

// Archives with ZIP64 records (tests/fixtures/xlsx/make_fixtures.py) and the same entries without.
struct Zip64Case {
    const char* what;
    fs::path with, without;
};

// Entries, their bytes as stored and inflated, must be those of the same archive without ZIP64
// records; the layer must find the stored data itself (flags_known: it followed the directory).
TEST(Zip64, ArchivesWithZip64RecordsReadLikeTheirPlainTwins) {
    const std::vector<Zip64Case> cases = {
        {"every record (local and central ZIP64 extras, ZIP64 end record and locator)",
         fixture("zip64_pictures.xlsx"), fixture("xw_pictures.xlsx")},
        {"Python's force_zip64 (ZIP64 extras in the local headers)", fixture("zip64_forced.zip"),
         fixture("zip64_plain.zip")},
    };
    for (const auto& [what, with, without] : cases) {
        SCOPED_TRACE(what);
        const auto zip = xlsx::ZipReader::open(with.string());
        const auto plain = xlsx::ZipReader::open(without.string());
        ASSERT_EQ(zip.names(), plain.names());
        for (std::size_t i = 0; i < zip.entries().size(); ++i) {
            const auto& e = zip.entries()[i];
            SCOPED_TRACE(e.name);
            EXPECT_TRUE(e.flags_known);
            EXPECT_EQ(e.size, plain.entries()[i].size);
            EXPECT_EQ(e.crc, plain.entries()[i].crc);
            EXPECT_EQ(zip.stored_view(i), plain.stored_view(i));
            EXPECT_EQ(zip.read(i), plain.read(i));
        }
    }
}

// The workbook layer on the ZIP64 fixture: the same pictures as its twin, and a save that copies
// every entry as it is stored.
TEST(Zip64, WorkbookWithZip64RecordsLoadsAndSaves) {
    TempDir dir;
    const auto wb = load(fixture("zip64_pictures.xlsx"));
    const auto twin = load(fixture("xw_pictures.xlsx"));
    const auto& pics = wb->worksheets().front()->pictures();
    const auto& twin_pics = twin->worksheets().front()->pictures();
    ASSERT_EQ(pics.size(), twin_pics.size());
    for (std::size_t i = 0; i < pics.size(); ++i) {
        EXPECT_FALSE(pics[i].data().empty());
        EXPECT_EQ(pics[i].data(), twin_pics[i].data());
        EXPECT_EQ(pics[i].read_data(), twin_pics[i].read_data());
    }
    const fs::path out = dir / "out.xlsx";
    wb->save(out.string());
    const auto saved = stored_entries(out), source = stored_entries(fixture("zip64_pictures.xlsx"));
    ASSERT_EQ(saved.size(), source.size());
    for (const auto& [name, entry] : source) {
        ASSERT_TRUE(saved.count(name)) << name;
        EXPECT_EQ(saved.at(name).stored, entry.stored) << name;
        EXPECT_EQ(saved.at(name).crc, entry.crc) << name;
    }
}

// Another program cuts the workbook short after it was loaded: what is read later from the lost
// part is damage, reported as such; nothing crashes, and a save keeps the file it would replace.
// Windows refuses to cut short a file that is mapped: there the workbook stays whole.
TEST(MappedPackage, FileCutShortAfterLoad) {
    TempDir dir;
    const fs::path book = dir / "book.xlsx", target = dir / "target.xlsx";
    fs::copy_file(fixture("xw_pictures.xlsx"), book);
    testsupport::write_file(target, "the file that stands there");
    const auto wb = load(book);
#ifdef _WIN32
    const std::uintmax_t size = fs::file_size(book);
    std::error_code refused;
    fs::resize_file(book, 0, refused);
    EXPECT_TRUE(refused) << "a mapped file was cut short";
    EXPECT_EQ(fs::file_size(book), size);
    const xlsx::Picture& whole = wb->worksheets().front()->pictures().front();
    EXPECT_FALSE(whole.read_data().empty());
    wb->save(target.string());
    EXPECT_EQ(load(target)->worksheets().front()->pictures().front().read_data(), whole.read_data());
    EXPECT_FALSE(fs::exists(xlsx::temporary_save_path(target.string())));
#else
    fs::resize_file(book, 0);

    const xlsx::Picture& pic = wb->worksheets().front()->pictures().front();
    EXPECT_TRUE(pic.data().empty());
    EXPECT_TRUE(pic.read_data().empty());
    const auto media = wb->read_entry(pic.part_name().substr(1));
    EXPECT_FALSE(media.has_value());

    try {
        wb->save(target.string());
        FAIL() << "saved";
    } catch (const xlsx::Error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot save " + target.string() +
                                             ": damaged zip entry '[Content_Types].xml': the file is shorter than "
                                             "when it was opened");
    }
    EXPECT_EQ(testsupport::read_file(target), "the file that stands there");
    EXPECT_FALSE(fs::exists(xlsx::temporary_save_path(target.string())));

    // A ZipReader asked directly says which entry.
    fs::copy_file(fixture("xw_pictures.xlsx"), dir / "again.xlsx");
    const auto zip = xlsx::ZipReader::open((dir / "again.xlsx").string());
    fs::resize_file(dir / "again.xlsx", 0);
    try {
        zip.read("xl/workbook.xml");
        FAIL() << "read";
    } catch (const xlsx::Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "damaged zip entry 'xl/workbook.xml': the file is shorter than when it was opened");
    }
#endif
}

#ifndef _WIN32
// Reading a mapped page that the file no longer has would raise SIGBUS: the reader gets a
// zero-filled page instead, and the mapping counts the fault for its owner to see.
TEST(MappedPackage, ReadPastTheEndOfACutFileIsCountedNotFatal) {
    TempDir dir;
    const long page = sysconf(_SC_PAGESIZE);
    const fs::path p = dir / "three-pages.bin";
    testsupport::write_file(p, std::string(static_cast<std::size_t>(3 * page), 'x'));
    const xlsx::MappedFile map = xlsx::MappedFile::open(p);
    ASSERT_EQ(map.size(), static_cast<std::uint64_t>(3 * page));
    EXPECT_TRUE(map.still_covers(map.size()));
    fs::resize_file(p, static_cast<std::uintmax_t>(page));
    EXPECT_FALSE(map.still_covers(map.size()));
    EXPECT_TRUE(map.still_covers(static_cast<std::uint64_t>(page)));

    EXPECT_EQ(map.data()[0], 'x');
    EXPECT_EQ(map.faults(), 0u);
    const volatile char* lost = map.data() + 2 * page + 5;
    EXPECT_EQ(*lost, '\0');
    EXPECT_EQ(map.faults(), 1u);

    // Through the package: a stored view taken while the file was whole, read after it was cut.
    fs::copy_file(fixture("xw_pictures.xlsx"), dir / "book.xlsx");
    const auto zip = xlsx::ZipReader::open((dir / "book.xlsx").string());
    const std::size_t last = zip.entries().size() - 1;
    const std::string_view view = zip.stored_view(last);
    fs::resize_file(dir / "book.xlsx", 0);
    std::string copy(view);  // touches the lost pages
    try {
        zip.check_intact();
        FAIL() << "intact";
    } catch (const xlsx::Error& e) {
        EXPECT_EQ(std::string(e.what()), "damaged zip archive: the file was cut short while it was being read");
    }
}
#endif

}  // namespace
