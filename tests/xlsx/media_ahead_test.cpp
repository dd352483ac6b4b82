// Media written ahead into the file of a later save: the saved workbook is the one a plain save
// writes, the media lie before the rest of the file, and no temporary file outlives the workbook
// (the file has no name of its own until the save: none is ever beside the target while it works).
#include <gtest/gtest.h>

#include <functional>

#include "support/held_files.h"
#include "xlsx_test_util.h"

namespace {

using namespace xlsxtest;
using testsupport::TempDir;

xlsx::NewPicture at_row(xlsx::NewPicture p, int row) {
    p.from = xlsx::Marker{1, 0, row, 0};
    return p;
}

// The pictures of one case: two PNG files (one added twice), a PNG and a JPEG in memory.
struct Pictures {
    std::string png_a, png_b;
    std::shared_ptr<const std::string> png_bytes, jpeg_bytes;
    explicit Pictures(const TempDir& dir)
        : png_a(make_png(dir / "a.png", 30, 20)),
          png_b(make_png(dir / "b.png", 12, 40, QColor(30, 30, 220))),
          png_bytes(std::make_shared<const std::string>(testsupport::picture_bytes(7, 9, QColor(20, 200, 20)))),
          jpeg_bytes(std::make_shared<const std::string>(testsupport::picture_bytes(40, 30, Qt::gray, "JPG"))) {}

    void add_to(xlsx::Worksheet& ws) const {
        ws.add_picture(at_row(xlsx::NewPicture::from_file(png_a), 1));
        ws.add_picture(at_row(xlsx::NewPicture::from_bytes(png_bytes), 4));
        ws.add_picture(at_row(xlsx::NewPicture::from_file(png_b), 7));
        ws.add_picture(at_row(xlsx::NewPicture::from_bytes(jpeg_bytes), 10));
        ws.add_picture(at_row(xlsx::NewPicture::from_file(png_a), 13));
    }
    std::vector<std::string> expected() const {
        return {testsupport::read_file(png_a), *png_bytes, testsupport::read_file(png_b), *jpeg_bytes,
                testsupport::read_file(png_a)};
    }
};

std::vector<std::string> picture_bytes_of(const xlsx::Workbook& wb) {
    std::vector<std::string> out;
    for (const auto& p : wb.worksheets().front()->pictures()) out.push_back(p.read_data());
    return out;
}

// The bytes of the file of the save to `target` while its media are written ahead: a file of the
// target's folder without a name of its own (on Linux none at all, on Windows a hidden one whose
// deletion is pending), with nothing at the temporary name.
std::string file_of_the_save(const fs::path& target) {
    const fs::path temp = xlsx::temporary_save_path(target.string());
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp))) << "a name beside the target";
    const std::vector<std::string> held = testsupport::files_held_unnamed(target.parent_path());
    EXPECT_EQ(held.size(), 1u);
    return held.empty() ? std::string() : held.front();
}

std::vector<std::string> folder_names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(MediaAhead, TheSaveGivesThePlainSavesWorkbookWithTheMediaFirst) {
    TempDir dir;
    const Pictures pics(dir);
    const fs::path plain = dir / "plain.xlsx", ahead = dir / "ahead.xlsx";
    {
        auto wb = load(fixture("xw_values.xlsx"));
        pics.add_to(*wb->worksheets().front());
        wb->save(plain.string());
    }
    auto wb = load(fixture("xw_values.xlsx"));
    wb->write_media_ahead(ahead.string());
    wb->write_media_ahead(ahead.string());  // again for the same path: nothing changes
    pics.add_to(*wb->worksheets().front());

    // Before the save the media are in the temporary file, and the pictures read from there.
    const fs::path temp = xlsx::temporary_save_path(ahead.string());
    const std::string early = file_of_the_save(ahead);
    for (const std::string& bytes : pics.expected()) EXPECT_NE(early.find(bytes), std::string::npos);
    EXPECT_EQ(picture_bytes_of(*wb), pics.expected());

    wb->save(ahead.string());
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(folder_names(dir.path()),
              (std::vector<std::string>{"a.png", "ahead.xlsx", "b.png", "plain.xlsx"}));
    // After the save they are read from the saved workbook.
    EXPECT_EQ(picture_bytes_of(*wb), pics.expected());

    // Entry for entry the plain save's workbook, listed in the same order.
    EXPECT_EQ(entry_order(ahead), entry_order(plain));
    const auto a = stored_entries(ahead), p = stored_entries(plain);
    ASSERT_EQ(a.size(), p.size());
    for (const auto& [name, entry] : p) {
        ASSERT_TRUE(a.count(name)) << name;
        EXPECT_EQ(a.at(name).stored, entry.stored) << name;
        EXPECT_EQ(a.at(name).crc, entry.crc) << name;
    }
    EXPECT_EQ(picture_bytes_of(*load(ahead)), pics.expected());

    // The four distinct pictures were written, each once, before every entry of the workbook.
    const auto zip = xlsx::ZipReader::open(ahead.string());
    const auto loaded = entry_order(fixture("xw_values.xlsx"));
    const char* first_other = nullptr;
    std::vector<const char*> media;
    for (std::size_t i = 0; i < zip.entries().size(); ++i) {
        const char* at = zip.stored_view(i).data();
        if (std::find(loaded.begin(), loaded.end(), zip.entries()[i].name) == loaded.end() &&
            zip.entries()[i].name.rfind("xl/media/", 0) == 0) {
            media.push_back(at);
        } else if (!first_other || at < first_other) {
            first_other = at;
        }
    }
    ASSERT_EQ(media.size(), 4u);
    for (const char* m : media) EXPECT_LT(m, first_other);
}

// However the workbook ends, nothing of the temporary file is left beside the target.
TEST(MediaAhead, NoTemporaryFileOutlivesTheWorkbook) {
    struct Case {
        const char* what;
        std::function<void(xlsx::Workbook&, const fs::path& dir)> end;
        std::vector<std::string> left;  // in the folder, besides the pictures
    };
    const std::vector<Case> cases{
        {"gone without a save", [](xlsx::Workbook&, const fs::path&) {}, {}},
        {"saved to another path",
         [](xlsx::Workbook& wb, const fs::path& dir) {
             wb.save((dir / "other.xlsx").string());
             EXPECT_NE(file_of_the_save(dir / "target.xlsx"), "");
         },
         {"other.xlsx"}},
        {"a failed save to the target",
         [](xlsx::Workbook& wb, const fs::path& dir) {
             fs::create_directory(dir / "target.xlsx");
             EXPECT_THROW(wb.save((dir / "target.xlsx").string()), xlsx::Error);
         },
         {"target.xlsx"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const Pictures pics(dir);
        {
            auto wb = load(fixture("xw_values.xlsx"));
            wb->write_media_ahead((dir / "target.xlsx").string());
            pics.add_to(*wb->worksheets().front());
            c.end(*wb, dir.path());
        }
        std::vector<std::string> left = c.left;
        left.insert(left.end(), {"a.png", "b.png"});
        std::sort(left.begin(), left.end());
        EXPECT_EQ(folder_names(dir.path()), left);
        if (fs::exists(dir / "other.xlsx")) {
            EXPECT_EQ(picture_bytes_of(*load(dir / "other.xlsx")), pics.expected());
        }
    }
}

TEST(MediaAhead, AnotherPathOnceMediaGoAheadIsRefused) {
    TempDir dir;
    auto wb = load(fixture("xw_values.xlsx"));
    const std::string first = (dir / "first.xlsx").string(), second = (dir / "second.xlsx").string();
    wb->write_media_ahead(first);
    try {
        wb->write_media_ahead(second);
        ADD_FAILURE() << "a second path was taken";
    } catch (const xlsx::Error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write pictures ahead for " + second + ": they go to " + first +
                                             " already");
    }
    EXPECT_FALSE(fs::exists(xlsx::temporary_save_path(second)));
}

// A disk that takes nothing: the picture being added fails, and so does every later one and the
// save, each with the text of the write that failed; the target is left alone.
TEST(MediaAhead, AFailedWriteFailsEveryLaterPictureAndTheSave) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    const fs::path target = dir / "target.xlsx";
    testsupport::write_file(target, "the earlier workbook");
    const std::string temp = xlsx::temporary_save_path(target.string());
    fs::create_symlink("/dev/full", temp);
    const std::string failure = "cannot write " + temp + ": No space left on device";
    const Pictures pics(dir);
    {
        auto wb = load(fixture("xw_values.xlsx"));
        wb->write_media_ahead(target.string());
        auto& ws = *wb->worksheets().front();
        for (int i = 0; i < 2; ++i) {
            try {
                ws.add_picture(at_row(xlsx::NewPicture::from_bytes(pics.png_bytes), i));
                ADD_FAILURE() << "picture " << i << " was added";
            } catch (const xlsx::Error& e) {
                EXPECT_EQ(std::string(e.what()), failure) << i;
            }
        }
        EXPECT_TRUE(ws.pictures().empty());
        try {
            wb->save(target.string());
            ADD_FAILURE() << "the save went through";
        } catch (const xlsx::Error& e) {
            EXPECT_EQ(std::string(e.what()), "cannot save " + target.string() + ": " + failure);
        }
    }
    EXPECT_EQ(testsupport::read_file(target), "the earlier workbook");
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
}

}  // namespace
