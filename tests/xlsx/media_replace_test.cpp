// Replacing a media part's bytes (Workbook::replace_media): in the floating pictures' drawing, in
// Excel's in-cell pictures (rich data) and in WPS's (cellimages.xml); the part keeps its name under
// its own extension and is renamed, with every relationship that targets it, under another; every
// other part is saved byte for byte.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "support/picture_files.h"
#include "support/second_readers.h"
#include "xlsx/relationships.h"
#include "xlsx_test_util.h"

namespace {

using namespace xlsxtest;

struct Source {
    const char* name;
    fs::path path;
    const char* rels;  // the relationships part that targets the first picture's media
};

std::vector<Source> sources() {
    return {{"floating (Excel)", corpus("excel-image01.xlsx"), "xl/drawings/_rels/drawing1.xml.rels"},
            {"in-cell (Excel)", corpus("excel-drawing-in-cell.xlsx"), "xl/richData/_rels/richValueRel.xml.rels"},
            {"in-cell (WPS)", fixture("hand_wps_cellimages.xlsx"), "xl/_rels/cellimages.xml.rels"}};
}

const xlsx::Picture* first_picture(xlsx::Workbook& wb) {
    for (xlsx::Worksheet* ws : wb.worksheets()) {
        for (const xlsx::Picture& p : ws->pictures()) {
            if (!p.part_name().empty()) return &p;
        }
    }
    return nullptr;
}

// The targets (resolved) of every relationship of a package's part `rels`.
std::set<std::string> targets(const xlsx::Workbook& wb, const std::string& rels) {
    std::set<std::string> out;
    const auto text = wb.read_entry(rels);
    if (!text) return out;
    for (const auto& r : xlsx::parse_relationships(*text, rels, xlsx::RelationshipElements::any)) {
        out.insert(xlsx::resolve_target(xlsx::part_for_rels(rels), r.target));
    }
    return out;
}

// Under its own extension (in another letter case) the part keeps its name and only its bytes
// change; under another it is renamed, its relationships and the content types follow.
TEST(MediaReplace, NewBytesUnderTheSameOrAnotherExtension) {
    const struct {
        const char* name;
        std::string bytes;
        const char* ext;
        const char* type;
        bool renamed;
    } kinds[] = {{"png", testsupport::picture_bytes(7, 5), "PNG", "image/png", false},
                 {"jpeg", testsupport::picture_bytes(8, 6, Qt::gray, "JPG"), "jpeg", "image/jpeg", true}};
    for (const auto& kind : kinds) {
        for (const Source& s : sources()) {
            SCOPED_TRACE(std::string(kind.name) + " into " + s.name);
            testsupport::TempDir tmp;
            auto wb = load(s.path);
            const xlsx::Picture* pic = first_picture(*wb);
            ASSERT_NE(pic, nullptr);
            const std::string old_part = pic->part_name().substr(1);
            const auto bytes = std::make_shared<const std::string>(kind.bytes);
            const std::string part = wb->replace_media(pic->part_name(), bytes, kind.ext, kind.type);
            EXPECT_EQ(pic->part_name(), "/" + part);
            EXPECT_EQ(pic->data(), *bytes);  // the loaded picture gives the new bytes at once
            if (kind.renamed) {
                EXPECT_NE(part, old_part);
                EXPECT_EQ(part.rfind("xl/media/", 0), 0u) << part;
                EXPECT_EQ(part.substr(part.size() - 5), ".jpeg");
            } else {
                EXPECT_EQ(part, old_part);
            }
            const fs::path out = tmp / "out.xlsx";
            wb->save(out.string());

            auto back = load(out);
            EXPECT_EQ(back->read_entry(part), *bytes);
            const xlsx::Picture* again = first_picture(*back);
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(again->part_name(), "/" + part);
            EXPECT_EQ(again->data(), *bytes);
            const std::set<std::string> t = targets(*back, s.rels);
            EXPECT_TRUE(t.count(part)) << s.rels;
            // Every part but the picture (and, renamed, its relationships and the content types)
            // as it was stored, in its place.
            std::set<std::string> changed{old_part};
            if (kind.renamed) {
                EXPECT_FALSE(back->read_entry(old_part).has_value());
                EXPECT_FALSE(t.count(old_part)) << s.rels;
                const std::string types = back->read_entry("[Content_Types].xml").value_or("");
                EXPECT_NE(lower(types).find("extension=\"jpeg\""), std::string::npos) << types;
                changed.insert({s.rels, "[Content_Types].xml"});
            } else {
                EXPECT_EQ(entry_order(out), entry_order(s.path));
            }
            EXPECT_EQ(entries_not_kept(s.path, out, changed), std::vector<std::string>{});
            // Both other readers open it and find the sheet's pictures.
            testsupport::WorkbookReaders readers;
            if (s.rels == std::string("xl/drawings/_rels/drawing1.xml.rels")) {
                const std::string title = back->worksheets().front()->title();
                readers.openpyxl.sheet(title).at_least("image", 1);
                readers.libreoffice.sheet(title).at_least("picture", 1);
            }
            testsupport::keep_for_second_readers(out, readers);
        }
    }
}

TEST(MediaReplace, APartThePackageLacksIsRefused) {
    auto wb = load(corpus("excel-image01.xlsx"));
    EXPECT_THROW(wb->replace_media("/xl/media/image9.png", std::make_shared<const std::string>("x"), "png", "image/png"),
                 xlsx::Error);
}

}  // namespace
