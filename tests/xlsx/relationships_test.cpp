// Part names and relationships of a package: where relationships live, what a target names, the
// relationships parts themselves, and finding entries by their exact names.
#include <gtest/gtest.h>

#include <tuple>

#include "support/test_support.h"
#include "support/zip_files.h"
#include "xlsx/xlsx.h"

namespace {

// Checks how package part names and relationships are handled, using tables of literal inputs and
// expected results. The name tests cover the way from a part to its relationships part and back,
// and from a relationship target to a part and back. The later tests parse relationships XML, look
// entries up by id and read entry names from a real ZIP. Each test stands alone, and the rows are
// checked with EXPECT macros, so one failing row does not hide the ones after it.
TEST(PartNames, RelationshipsPartAndBack) {
    const struct {
        const char* part;
        const char* rels;
    } cases[] = {
        {"xl/worksheets/sheet1.xml", "xl/worksheets/_rels/sheet1.xml.rels"},
        {"xl/workbook.xml", "xl/_rels/workbook.xml.rels"},
        {"xl/drawings/drawing1.xml", "xl/drawings/_rels/drawing1.xml.rels"},
        {"book.xml", "_rels/book.xml.rels"},
        {"", "_rels/.rels"},
    };
    // Each row is checked in both directions, so the table can hold only pairs that map back
    // exactly. Names with leading slashes or without the relationships form work one way only and
    // are checked after the loop. The empty part name stands for the package itself, whose
    // relationships are in _rels/.rels.
    for (const auto& c : cases) {
        EXPECT_EQ(xlsx::rels_part_for(c.part), c.rels) << c.part;
        EXPECT_EQ(xlsx::part_for_rels(c.rels), c.part) << c.rels;
    }
    // Leading slashes are dropped both ways.
    EXPECT_EQ(xlsx::rels_part_for("/xl/drawings/drawing1.xml"), "xl/drawings/_rels/drawing1.xml.rels");
    // Two slashes here: the whole run of leading slashes goes, not just the first one.
    EXPECT_EQ(xlsx::part_for_rels("//xl/drawings/_rels/drawing1.xml.rels"), "xl/drawings/drawing1.xml");
    // A name that is no relationships part keeps its folder and its ending.
    EXPECT_EQ(xlsx::part_for_rels("xl/media/image1.png"), "xl/media/image1.png");
    // The .rels ending is dropped even without a _rels folder before it, while the folder
    // xl/drawings/ stays as it is.
    EXPECT_EQ(xlsx::part_for_rels("xl/drawings/drawing1.xml.rels"), "xl/drawings/drawing1.xml");
}

TEST(PartNames, FolderAndLastSegment) {
    const struct {
        const char* name;
        // The folder keeps its trailing slash, so folder plus last segment gives the name back,
        // less any leading slash. A name without a slash has an empty folder, and one ending in a
        // slash has an empty last segment.
        const char* folder;
        const char* last;
    } cases[] = {
        {"xl/media/image1.png", "xl/media/", "image1.png"},
        {"/xl/workbook.xml", "xl/", "workbook.xml"},
        {"workbook.xml", "", "workbook.xml"},
        {"xl/media/", "xl/media/", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xlsx::folder_of(c.name), c.folder) << c.name;
        EXPECT_EQ(xlsx::last_segment(c.name), c.last) << c.name;
    }
}

// `resolved` names the part (no fragment or query); `joined` keeps the target as written.
TEST(PartNames, Targets) {
    const struct {
        const char* source;
        const char* target;
        // Steps above the package root are ignored: from xl/drawings/, four ".." use up both
        // folders and the other two do nothing, leaving media/image1.png. A target with a leading
        // slash starts at the root instead of the source's folder.
        const char* resolved;
        // The two results part ways on "#frag/../x". Resolving cuts at the "#" first, so nothing
        // is left of the target and the source's folder comes back without its slash. Joining
        // takes "#frag" as an ordinary segment, which ".." then removes, giving xl/drawings/x.
        const char* joined;
    } cases[] = {
        {"xl/drawings/drawing1.xml", "../media/image1.png", "xl/media/image1.png", "xl/media/image1.png"},
        {"xl/workbook.xml", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"xl/workbook.xml", "/xl/worksheets/sheet2.xml", "xl/worksheets/sheet2.xml", "xl/worksheets/sheet2.xml"},
        {"xl/drawings/drawing1.xml", "/media/image1.png", "media/image1.png", "media/image1.png"},
        {"", "xl/workbook.xml", "xl/workbook.xml", "xl/workbook.xml"},
        {"xl/drawings/drawing1.xml", "./.././media/./image2.jpeg", "xl/media/image2.jpeg", "xl/media/image2.jpeg"},
        {"xl/drawings/drawing1.xml", "../../../../media/image1.png", "media/image1.png", "media/image1.png"},
        {"xl/drawings/drawing1.xml", "..//media//image1.png", "xl/media/image1.png", "xl/media/image1.png"},
        {"xl/drawings/drawing1.xml", "../media/image1.png#part", "xl/media/image1.png", "xl/media/image1.png#part"},
        {"xl/drawings/drawing1.xml", "../media/image1.png?v=2", "xl/media/image1.png", "xl/media/image1.png?v=2"},
        {"xl/drawings/drawing1.xml", "#frag/../x", "xl/drawings", "xl/drawings/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
        EXPECT_EQ(xlsx::resolve_target(c.source, c.target), c.resolved);
        EXPECT_EQ(xlsx::join_target(c.source, c.target), c.joined);
    }
}

TEST(PartNames, RelativeTargetsResolveBack) {
    const struct {
        const char* source;
        const char* part;
        // The shortest way from the source's folder to the part: from xl/a/b/ to xl/d/e.png only
        // xl/ is shared, so two ".." leave b and a, and d/e.png follows.
        const char* relative;
    } cases[] = {
        {"xl/drawings/drawing1.xml", "xl/media/image1.png", "../media/image1.png"},
        {"xl/worksheets/sheet1.xml", "xl/drawings/drawing1.xml", "../drawings/drawing1.xml"},
        {"xl/workbook.xml", "xl/worksheets/sheet1.xml", "worksheets/sheet1.xml"},
        {"xl/richData/richValueRel.xml", "/xl/media/image3.png", "../media/image3.png"},
        {"", "xl/workbook.xml", "xl/workbook.xml"},
        {"xl/a/b/c.xml", "xl/d/e.png", "../../d/e.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.part);
        EXPECT_EQ(xlsx::relative_target(c.source, c.part), c.relative);
        std::string_view part(c.part);
        // Resolved names carry no leading slash, so a part given with one must lose it before the
        // round trip can be compared.
        if (part.starts_with('/')) part.remove_prefix(1);
        EXPECT_EQ(xlsx::resolve_target(c.source, c.relative), part);
    }
}

TEST(RelationshipTypes, LastSegmentMatchesExactly) {
    const std::string transitional = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    const std::string strict = "http://purl.oclc.org/ooxml/officeDocument/relationships/";
    const struct {
        // Held as std::string because rows are built by concatenation; a pointer into such a
        // temporary would dangle by the time the loop reads it.
        std::string type;
        const char* suffix;
        // A match needs a slash directly before the suffix and the same case. So "/image" matches
        // but a bare "image" does not, "myimage" fails on the missing slash, and "image/extra"
        // fails because its last segment is "extra". What comes before that slash does not matter,
        // which lets both the transitional and the strict type match.
        bool matches;
    } cases[] = {
        {std::string(xlsx::REL_IMAGE), "image", true},
        {std::string(xlsx::REL_DRAWING), "drawing", true},
        {strict + "image", "image", true},
        {transitional + "vmlDrawing", "drawing", false},
        {transitional + "myimage", "image", false},
        {transitional + "image/extra", "image", false},
        {transitional + "Image", "image", false},
        {transitional + "image", "Image", false},
        {"http://schemas.microsoft.com/office/2007/relationships/hdphoto", "image", false},
        {"image", "image", false},
        {"/image", "image", true},
        {"", "image", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xlsx::rel_type_is(c.type, c.suffix), c.matches) << c.type << " / " << c.suffix;
    }
}

using Fields = std::tuple<std::string, std::string, std::string, std::string, bool>;

// Turns relationships into tuples, which compare as a whole. The order must follow Fields: the
// first four are all strings, so a swap would still compile.
std::vector<Fields> fields_of(const std::vector<xlsx::Relationship>& rels) {
    std::vector<Fields> out;
    for (const auto& r : rels) out.emplace_back(r.id, r.type, r.target, r.target_mode, r.external);
    return out;
}

TEST(Relationships, ParsedWithTheirTargetModes) {
    const std::string image(xlsx::REL_IMAGE);
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" + image + "\" Target=\"../media/image1.png\"/>"
        "<Relationship Id=\"rId2\" Type=\"" + image + "\" Target=\"http://example.invalid/p.png\" TargetMode=\"External\"/>"
        "<Relationship Id=\"rId3\" Type=\"" + image + "\" Target=\"file:///C:/p.png\" TargetMode=\"external\"/>"
        "<Relationship Id=\"rId4\" Type=\"" + image + "\" Target=\"../media/image4.png\" TargetMode=\"Internal\"/>"
        "<!-- a comment --><Other Id=\"rId5\" Type=\"t\" Target=\"x.png\"/>"
        "<r:Relationship xmlns:r=\"urn:x\" Id=\"rId6\" Target=\"a&amp;b.png\"/>"
        "<Relationship/>"
        "</Relationships>";
    // Elements are picked by local name, so the prefixed rId6 counts although its namespace
    // differs, and Other is left out. The mode is kept as written, while the external flag ignores
    // its case, as rId3 shows. Missing attributes become empty strings, and even a bare element
    // yields an entry.
    const std::vector<Fields> named{
        {"rId1", image, "../media/image1.png", "", false},
        {"rId2", image, "http://example.invalid/p.png", "External", true},
        {"rId3", image, "file:///C:/p.png", "external", true},
        {"rId4", image, "../media/image4.png", "Internal", false},
        {"rId6", "", "a&b.png", "", false},
        {"", "", "", "", false},
    };
    EXPECT_EQ(fields_of(xlsx::parse_relationships(xml, "xl/drawings/_rels/drawing1.xml.rels")), named);
    std::vector<Fields> any = named;
    // Entries come in document order, so rId5 belongs at index 4, between rId4 and rId6. Even in
    // this mode the root element and the comment add no entry.
    any.insert(any.begin() + 4, Fields{"rId5", "t", "x.png", "", false});
    EXPECT_EQ(fields_of(xlsx::parse_relationships(xml, "", xlsx::RelationshipElements::any)), any);
}

TEST(Relationships, FindsTheFirstWithAnId) {
    const std::vector<xlsx::Relationship> rels{{"rId1", "t", "a.png", "", false},
                                               {"rId2", "t", "b.png", "", false},
                                               {"rId1", "t", "c.png", "", false}};
    // An assertion that stops the test, since the next line dereferences the result.
    ASSERT_NE(xlsx::find_relationship(rels, "rId1"), nullptr);
    // With rId1 present twice, the earlier entry wins: a.png, not c.png.
    EXPECT_EQ(xlsx::find_relationship(rels, "rId1")->target, "a.png");
    EXPECT_EQ(xlsx::find_relationship(rels, "rId2")->target, "b.png");
    // Ids are compared with their case, so rid1 is not rId1.
    EXPECT_EQ(xlsx::find_relationship(rels, "rid1"), nullptr);
    EXPECT_EQ(xlsx::find_relationship(rels, ""), nullptr);
}

TEST(Relationships, BadPartsRefused) {
    const struct {
        const char* xml;
        // The full text is compared, part name and offset included. In the mismatch row the root
        // tag takes 15 characters and the unclosed element 24, so the closing tag starts at 39 and
        // its name at 41, the offset reported.
        const char* message;
    } cases[] = {
        {"<!DOCTYPE r [<!ENTITY e \"x\">]><Relationships/>", "refused XML in xl/_rels/workbook.xml.rels: it has a DOCTYPE (DTDs and entities are never processed)"},
        {"<Relationships><Relationship Id=\"rId1\"></Relationships>", "malformed XML in xl/_rels/workbook.xml.rels: Start-end tags mismatch at offset 41"},
        {"", "malformed XML in xl/_rels/workbook.xml.rels: No document element found at offset 0"},
    };
    for (const auto& c : cases) {
        // Which elements are wanted must not change what is refused, so both modes have to give
        // the same message.
        for (const auto elements : {xlsx::RelationshipElements::named, xlsx::RelationshipElements::any}) {
            try {
                (void)xlsx::parse_relationships(c.xml, "xl/_rels/workbook.xml.rels", elements);
                // Without this, a call that returned normally would skip the handler and the row
                // would pass unnoticed.
                ADD_FAILURE() << "accepted: " << c.xml;
            } catch (const xlsx::Error& e) {
                EXPECT_EQ(std::string(e.what()), c.message) << c.xml;
            }
        }
    }
}

// Entries by their exact names, as stored, beside the folding find.
TEST(ZipReaderNames, ExactAndFolded) {
    const testsupport::TempDir dir;
    // The expected indexes below are positions in this list, so reordering or inserting entries
    // means changing them too.
    testsupport::write_zip(dir / "p.zip", {{"xl/media/Image1.png", "a"}, {"/odd/slash.xml", "b"},
                                          {"xl/media/image2.png", "c"}});
    const auto zip = xlsx::ZipReader::open((dir / "p.zip").string());
    const struct {
        const char* name;
        // The folding find ignores case and drops a leading slash from the name asked for. That is
        // why it reaches entry 0 from three spellings yet misses /odd/slash.xml, which is stored
        // with its slash; only the exact lookup finds that one.
        std::optional<std::size_t> exact, folded;
    } cases[] = {
        {"xl/media/Image1.png", 0, 0},
        {"xl/media/image1.png", std::nullopt, 0},
        {"/xl/media/Image1.png", std::nullopt, 0},
        {"/odd/slash.xml", 1, std::nullopt},
        {"xl/media/image2.png", 2, 2},
        {"xl/media/image3.png", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zip.find_exact(c.name), c.exact) << c.name;
        EXPECT_EQ(zip.find(c.name), c.folded) << c.name;
    }
}

}  // namespace
