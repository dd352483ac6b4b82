// Pictures of a sheet: drawing order, anchors, media, part names, relationship ids; pictures
// that cannot be read; corpus workbooks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "support/second_readers.h"
#include "xlsx_test_util.h"

namespace {

using namespace xlsxtest;
using testsupport::TempDir;
using AK = xlsx::Anchor::Kind;

// Checks how the xlsx layer lists the pictures of a worksheet and how it takes new ones in. The
// reading tests load a workbook, take the picture list of its first sheet or of all sheets, and
// compare anchors, media bytes, part names and crops with known values. The writing tests build
// pictures from files or bytes, give them a cell, save, load the result again and leave
// expectations for openpyxl and LibreOffice. Picture indexes follow drawing order, so a fixture
// whose drawing is reordered breaks the expectations by index.
bool is_png(std::string_view d) { return d.size() > 8 && d.substr(1, 3) == "PNG"; }
// Reads the low two bytes of the big-endian width in the IHDR chunk, which fills offsets 16 to 19,
// so the result is right for widths up to 65535. The view must hold at least 20 bytes, because
// indexing is unchecked. The casts keep bytes above 0x7F from being sign-extended.
int png_width(std::string_view d) {
    return (static_cast<unsigned char>(d[18]) << 8) | static_cast<unsigned char>(d[19]);
}

TEST(Pictures, OpenpyxlAnchors) {
    auto wb = load(fixture("opx_anchors.xlsx"));
    const auto& pics = wb->worksheets().front()->pictures();
    // An ASSERT rather than an EXPECT, since the fixed indexes below would run past a shorter
    // list.
    ASSERT_EQ(pics.size(), 4u);
    // openpyxl writes two-cell anchors first, then one-cell, then absolute; the layer keeps the
    // drawing's order.
    const auto* a0 = pics[0].anchor();
    ASSERT_NE(a0, nullptr);
    EXPECT_EQ(a0->kind, AK::TwoCell);
    // Columns and rows count from 0, so col 3 with row 4 is cell D5.
    EXPECT_EQ(a0->from->col, 3);
    EXPECT_EQ(a0->from->col_off, 100);
    EXPECT_EQ(a0->from->row, 4);
    EXPECT_EQ(a0->from->row_off, 200);
    EXPECT_EQ(a0->to->col, 5);
    EXPECT_EQ(a0->to->row, 7);
    EXPECT_EQ(png_width(pics[0].data()), 12);
    for (int i : {1, 2}) {
        const auto* a = pics[i].anchor();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->kind, AK::OneCell);
        EXPECT_EQ(a->from->col, 1);
        EXPECT_EQ(a->from->row, 1);
        // Sizes are in EMU, 9525 to a pixel at 96 dpi: 11 pixels give 104775.
        EXPECT_EQ(a->cx, 11 * 9525);
        EXPECT_EQ(a->cy, 9 * 9525);
        EXPECT_EQ(png_width(pics[i].data()), 11);
    }
    const auto* ab = pics[3].anchor();
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(ab->kind, AK::Absolute);
    // An absolute anchor hangs on no cell, so its place comes from x and y, again in EMU: 300
    // pixels are 2857500.
    EXPECT_FALSE(ab->from.has_value());
    EXPECT_EQ(ab->x, 300 * 9525);
    EXPECT_EQ(ab->y, 40 * 9525);
    EXPECT_EQ(ab->cx, 13 * 9525);
    for (const auto& p : pics) {
        EXPECT_TRUE(is_png(p.data()));
        // rfind with position 0 can match just at the start, which makes it a prefix test.
        EXPECT_EQ(p.part_name().rfind("/xl/media/image", 0), 0u) << p.part_name();
        EXPECT_EQ(p.rel_id().rfind("rId", 0), 0u);
        EXPECT_EQ(p.drawing_rels_part(), "xl/drawings/_rels/drawing1.xml.rels");
        // The part name reads the same bytes from the package.
        std::string name = p.part_name().substr(1);
        // Package entries are named without the leading slash that part_name() carries, hence the
        // substr(1). A missing entry becomes an empty string, which cannot equal the picture's
        // data because is_png has already asked for more than 8 bytes.
        EXPECT_EQ(wb->read_entry(name).value_or(""), std::string(p.data()));
    }
}

TEST(Pictures, XlsxWriterTwoCellAnchorsBesideAChart) {
    auto wb = load(fixture("xw_pictures.xlsx"));
    const auto& pics = wb->worksheets().front()->pictures();
    ASSERT_EQ(pics.size(), 4u);  // the chart is no picture
    // Expected from cells and pixel widths by picture index; the fourth picture repeats the first
    // one's image (width 11) at another cell, B8.
    const int cols[] = {1, 3, 5, 1}, rows[] = {1, 3, 5, 7}, widths[] = {11, 12, 13, 11};
    for (int i = 0; i < 4; ++i) {
        const auto* a = pics[i].anchor();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->kind, AK::TwoCell);
        EXPECT_EQ(a->from->col, cols[i]);
        EXPECT_EQ(a->from->row, rows[i]);
        EXPECT_EQ(png_width(pics[i].data()), widths[i]);
        EXPECT_GT(a->cx, 0);  // the picture's own xfrm extent
    }
    EXPECT_EQ(pics[1].anchor()->from->col_off, 5 * 9525);
    EXPECT_EQ(pics[0].part_name(), pics[3].part_name());  // XlsxWriter stores equal pictures once
    // Compares the addresses of the two buffers, not their contents: loading equal bytes twice
    // would fail here.
    EXPECT_EQ(pics[0].data().data(), pics[3].data().data());  // and the layer reads them once
}

TEST(Pictures, UnreadablePicturesAreCounted) {
    auto wb = load(fixture("hand_odd_drawing.xlsx"));
    const auto& pics = wb->worksheets().front()->pictures();
    // A picture with a bad anchor or without media keeps its place in the list, so the indexes of
    // those after it do not shift. Callers have to expect a null anchor() and empty data()
    // independently of each other.
    ASSERT_EQ(pics.size(), 6u);
    EXPECT_EQ(pics[0].anchor(), nullptr);          // col "abc"
    EXPECT_FALSE(pics[0].data().empty());
    EXPECT_NE(pics[1].anchor(), nullptr);
    EXPECT_TRUE(pics[1].data().empty());           // relationship rId9 missing
    // The id stays as the drawing wrote it although it leads nowhere; the part name is empty
    // because there is no target to take it from.
    EXPECT_EQ(pics[1].rel_id(), "rId9");
    EXPECT_TRUE(pics[1].part_name().empty());
    EXPECT_TRUE(pics[2].data().empty());           // linked, not embedded
    EXPECT_TRUE(pics[2].rel_id().empty());
    EXPECT_EQ(pics[3].anchor()->kind, AK::TwoCell);  // inside a group: the group's anchor
    EXPECT_EQ(pics[3].anchor()->from->col, 4);
    EXPECT_EQ(pics[3].name(), "P6");
    EXPECT_EQ(pics[3].description(), "alt 6");
    EXPECT_EQ(pics[4].anchor()->kind, AK::OneCell);  // inside mc:AlternateContent
    EXPECT_EQ(pics[4].anchor()->from->row, 5);
    EXPECT_EQ(pics[5].anchor()->kind, AK::Absolute);
    EXPECT_EQ(pics[5].anchor()->x, 100);
    EXPECT_EQ(pics[5].anchor()->y, 200);
}

// Every corpus workbook loads and lists its pictures; the encrypted ones fail with a text about
// encryption and passwords.
TEST(Pictures, Corpus) {
    // Pictures per workbook, summed over its sheets. Encrypted samples do not belong here: the
    // loop leaves them before the lookup and does not count them in `seen`.
    const std::map<std::string, std::size_t> expected = {
        {"drawing-one-cell-anchor.xlsx", 1},    {"excel-background07.xlsx", 1}, {"excel-chart_bar01.xlsx", 0},
        {"excel-comment01.xlsx", 0},            {"excel-cond_format01.xlsx", 0}, {"excel-data_validation01.xlsx", 0},
        {"excel-drawing-in-cell.xlsx", 3},      {"excel-embed_image01.xlsx", 1}, {"excel-embed_image06.xlsx", 2},
        {"excel-embed_image08.xlsx", 1},        {"excel-hyperlink01.xlsx", 0},   {"excel-hyperlink05.xlsx", 0},
        {"excel-hyperlink09.xlsx", 0},          {"excel-hyperlink13.xlsx", 0},   {"excel-image01.xlsx", 1},       {"excel-image05.xlsx", 4},
        {"excel-image06.xlsx", 1},              {"excel-mac-book1.xlsx", 0},     {"libreoffice-grouped-images.xlsx", 5},
        {"libreoffice-pictures-chart.xlsx", 2}, {"poi-pictures-comments.xlsx", 1}, {"poi-with-drawing.xlsx", 5},
    };
    std::size_t seen = 0;
    for (const auto& p : corpus_workbooks()) {
        const std::string name = p.filename().string();
        SCOPED_TRACE(name);
        if (is_encrypted_sample(p)) {
            try {
                load(p);
                // Reached when load() returns without throwing; it records the failure and lets
                // the loop go on to the next workbook.
                ADD_FAILURE() << "loaded an encrypted workbook";
            } catch (const xlsx::Error& e) {
                // The message is lowercased first, so the test fixes the words but not their
                // capitals.
                EXPECT_NE(lower(e.what()).find("encrypt"), std::string::npos) << e.what();
                EXPECT_NE(lower(e.what()).find("password"), std::string::npos) << e.what();
            }
            continue;
        }
        auto wb = load(p);
        std::size_t pictures = 0;
        for (const auto* ws : wb->worksheets()) {
            for (const auto& pic : ws->pictures()) {
                ++pictures;
                EXPECT_FALSE(pic.data().empty()) << pic.part_name();
            }
        }
        // Has to stop the test, because expected.at(name) below would throw for a name that is not
        // in the map.
        ASSERT_TRUE(expected.count(name)) << "new corpus workbook: add its picture count";
        EXPECT_EQ(pictures, expected.at(name));
        ++seen;
    }
    // The reverse of the lookup above: a workbook listed in `expected` but gone from the corpus
    // leaves `seen` too small.
    EXPECT_EQ(seen, expected.size());
}

TEST(Pictures, GroupedPicturesTakeTheirGroupsAnchor) {
    auto wb = load(corpus("libreoffice-grouped-images.xlsx"));
    const auto& pics = wb->worksheets().front()->pictures();
    ASSERT_EQ(pics.size(), 5u);
    EXPECT_EQ(pics[0].anchor()->from->row, 24);
    EXPECT_EQ(pics[2].anchor()->from->row, 24);
    // A picture stored as a .tif part is listed like the others, though from_file refuses TIFF
    // bytes for a new picture.
    EXPECT_EQ(pics[2].part_name(), "/xl/media/image3.tif");
    EXPECT_EQ(pics[3].anchor()->from->row, 26);
}

TEST(Pictures, NewPictureFromPng) {
    TempDir dir;
    const auto path = make_png(dir / "p.png", 37, 21);
    const auto pic = xlsx::NewPicture::from_png_file(path);
    EXPECT_EQ(pic.width_px, 37);
    EXPECT_EQ(pic.height_px, 21);
    EXPECT_EQ(pic.cx, 37 * xlsx::EMU_PER_PIXEL);
    EXPECT_EQ(pic.cy, 21 * xlsx::EMU_PER_PIXEL);
    // The bytes are kept as they were in the file, with no decoding and encoding again.
    EXPECT_EQ(*pic.png->bytes(), testsupport::read_file(path));
    // The text is longer than a PNG signature, so the refusal has to come from the wrong first
    // bytes and not from the length.
    testsupport::write_file(dir / "not.png", "GIF89a not a png at all, but long enough to look at");
    EXPECT_THROW(xlsx::NewPicture::from_png_file((dir / "not.png").string()), xlsx::Error);
    EXPECT_THROW(xlsx::NewPicture::from_png_file((dir / "missing.png").string()), xlsx::Error);
    // A null pointer has to end in xlsx::Error, not in a dereference.
    EXPECT_THROW(xlsx::NewPicture::from_png_bytes(nullptr), xlsx::Error);
}

// A JPEG file is recognised by its signature; its pixel size comes from the frame header, found
// by walking the segments before it. Files cut short or without a frame header are refused.
TEST(Pictures, NewPictureFromJpegFile) {
    TempDir dir;
    // Builds one JPEG segment: 0xFF, the marker, a big-endian length, the payload. The length
    // counts its own two bytes but not the marker, so the 9-byte frame payload is written with
    // length 11.
    const auto segment = [](unsigned char marker, const std::string& payload) {
        const std::size_t len = payload.size() + 2;
        return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(len >> 8),
                           static_cast<char>(len & 0xFF)} + payload;
    };
    const std::string soi("\xFF\xD8", 2);
    // Frame header: precision 8, height 300 (0x012C), width 400 (0x0190), one component.
    const std::string frame = segment(0xC0, std::string("\x08\x01\x2C\x01\x90\x01\x01\x11\x00", 9));
    // The payload of 306 bytes gives length 308 (0x0134). With a high byte that is not zero, a
    // walker that reads one byte of the length or swaps the two misses the frame header.
    const std::string app1 = segment(0xE1, std::string("Exif\0\0", 6) + std::string(300, 'x'));
    const std::string scan = segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)) + "data\xFF\xD9";

    // The two extra 0xFF are fill bytes, which JPEG allows before a marker; the walk has to skip
    // them to reach the frame.
    testsupport::write_file(dir / "p.jpg", soi + app1 + std::string("\xFF\xFF", 2) + frame + scan);
    const auto pic = xlsx::NewPicture::from_file((dir / "p.jpg").string());
    EXPECT_EQ(pic.format, xlsx::NewPicture::Format::Jpeg);
    EXPECT_EQ(pic.width_px, 400);
    EXPECT_EQ(pic.height_px, 300);
    EXPECT_EQ(pic.cx, 400 * xlsx::EMU_PER_PIXEL);
    const auto png = xlsx::NewPicture::from_file(make_png(dir / "q.png", 37, 21));
    EXPECT_EQ(png.format, xlsx::NewPicture::Format::Png);
    EXPECT_EQ(png.width_px, 37);

    // Each entry breaks one step of the walk. The first keeps 36 payload bytes of a segment that
    // declares 306; the second ends right after the height, before the width. A declared length of
    // 1 cannot even cover the length field, and a walker that trusted it would land inside the
    // segment.
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"cut in the segment before the frame", soi + app1.substr(0, 40)},
        {"cut in the frame header", soi + app1 + frame.substr(0, 7)},
        {"scan before any frame header", soi + scan},
        {"segment length below 2", soi + std::string("\xFF\xE0\x00\x01", 4) + frame},
        {"stray byte between segments", soi + "x" + frame},
        {"zero width", soi + segment(0xC0, std::string("\x08\x01\x2C\x00\x00\x01\x01\x11\x00", 9))},
        {"signature only", std::string("\xFF\xD8\xFF", 3)},
        {"none of the formats taken", std::string("II*\0", 4) + "a TIFF, which a workbook's media cannot be"},
    };
    for (const auto& [what, bytes] : bad) {
        testsupport::write_file(dir / "bad.jpg", bytes);
        EXPECT_THROW(xlsx::NewPicture::from_file((dir / "bad.jpg").string()), xlsx::Error) << what;
    }
}

// An added JPEG is saved as a .jpeg part with its content type, beside a PNG, and reads back.
TEST(Pictures, AddedJpegIsSavedAsJpegPart) {
    TempDir dir;
    const std::string jpeg = testsupport::read_file(testsupport::fixtures_dir() / "insertion" / "pictures" / "1.jpg");
    testsupport::write_file(dir / "p.jpg", jpeg);
    auto wb = load(fixture("xw_values.xlsx"));
    xlsx::Worksheet& ws = *wb->worksheets().front();
    auto pic = xlsx::NewPicture::from_file((dir / "p.jpg").string());
    // The order is column, column offset, row, row offset, all from 0, so this is B2 and the PNG's
    // {1, 0, 3, 0} is B4. The reader expectations below name the same cells.
    pic.from = {1, 0, 1, 0};
    ws.add_picture(std::move(pic));
    auto png = xlsx::NewPicture::from_file(make_png(dir / "q.png", 5, 4));
    png.from = {1, 0, 3, 0};
    ws.add_picture(std::move(png));
    wb->save((dir / "out.xlsx").string());

    auto back = load(dir / "out.xlsx");
    const auto& pics = back->worksheets().front()->pictures();
    ASSERT_EQ(pics.size(), 2u);
    // The source file ends in .jpg, so the extension of the saved part does not come from the file
    // name.
    EXPECT_TRUE(pics[0].part_name().ends_with(".jpeg")) << pics[0].part_name();
    EXPECT_EQ(std::string(pics[0].data()), jpeg);
    EXPECT_TRUE(pics[1].part_name().ends_with(".png")) << pics[1].part_name();
    const std::string types = entry_text(dir / "out.xlsx", "[Content_Types].xml");
    EXPECT_NE(types.find("Extension=\"jpeg\" ContentType=\"image/jpeg\""), std::string::npos) << types;
    // openpyxl, with Pillow, reads both pictures at their cells.
    testsupport::find_picture_plugins();
    // Qt measures the JPEG here, so the size expected from openpyxl does not rest on the header
    // parser under test.
    const QSize jpeg_size = QImage::fromData(QByteArray::fromStdString(jpeg)).size();
    testsupport::WorkbookReaders readers;
    readers.openpyxl.sheet(back->worksheets().front()->title())
        .has("picture B2 JPEG " + std::to_string(jpeg_size.width()) + "x" + std::to_string(jpeg_size.height()))
        .has("picture B4 PNG 5x4")
        .only("picture");
    testsupport::keep_for_second_readers(dir / "out.xlsx", readers);
}

// Added GIF and BMP pictures are saved as .gif and .bmp parts with their content types, their
// bytes as given; the pixel size comes from the header alone (a GIF's logical screen, a BMP's
// information header, rows stored top down too). Headers that declare no size are refused.
TEST(Pictures, AddedGifAndBmpAreSavedAsTheirOwnParts) {
    TempDir dir;
    const fs::path pictures = testsupport::fixtures_dir() / "helpers" / "pictures";
    const std::string gif = testsupport::read_file(pictures / "p.gif");   // 96 x 64
    const std::string bmp = testsupport::read_file(pictures / "rgb.bmp");  // 96 x 64, rows bottom up
    std::string top_down = bmp;
    const std::int32_t minus64 = -64;
    // Offset 22 is the height field: 14 bytes of file header, then 4 for the header size and 4 for
    // the width. A negative height marks rows stored top down, and the size must still be read as
    // 64, not -64.
    std::memcpy(top_down.data() + 22, &minus64, 4);  // little-endian height
    testsupport::write_file(dir / "p.gif", gif);
    auto wb = load(fixture("xw_values.xlsx"));
    xlsx::Worksheet& ws = *wb->worksheets().front();
    const struct {
        xlsx::NewPicture picture;
        xlsx::NewPicture::Format format;
    } added[] = {
        {xlsx::NewPicture::from_file((dir / "p.gif").string()), xlsx::NewPicture::Format::Gif},
        {xlsx::NewPicture::from_bytes(std::make_shared<const std::string>(bmp)), xlsx::NewPicture::Format::Bmp},
        {xlsx::NewPicture::from_bytes(std::make_shared<const std::string>(top_down)), xlsx::NewPicture::Format::Bmp},
    };
    int row = 1;
    for (const auto& a : added) {
        EXPECT_EQ(a.picture.format, a.format);
        EXPECT_EQ(a.picture.width_px, 96);
        EXPECT_EQ(a.picture.height_px, 64);
        // The array is const, so a copy is placed and moved into the sheet. Rows 1, 3 and 5 put
        // the pictures at B2, B4 and B6.
        xlsx::NewPicture p = a.picture;
        p.from = {1, 0, row, 0};
        row += 2;
        ws.add_picture(std::move(p));
    }
    wb->save((dir / "out.xlsx").string());

    auto back = load(dir / "out.xlsx");
    const auto& pics = back->worksheets().front()->pictures();
    ASSERT_EQ(pics.size(), 3u);
    EXPECT_TRUE(pics[0].part_name().ends_with(".gif")) << pics[0].part_name();
    EXPECT_EQ(std::string(pics[0].data()), gif);
    EXPECT_TRUE(pics[1].part_name().ends_with(".bmp")) << pics[1].part_name();
    EXPECT_EQ(std::string(pics[1].data()), bmp);
    // The negative height survives the save: the rows are not turned round on the way.
    EXPECT_EQ(std::string(pics[2].data()), top_down);
    const std::string types = entry_text(dir / "out.xlsx", "[Content_Types].xml");
    EXPECT_NE(types.find("Extension=\"gif\" ContentType=\"image/gif\""), std::string::npos) << types;
    EXPECT_NE(types.find("Extension=\"bmp\" ContentType=\"image/bmp\""), std::string::npos) << types;
    // openpyxl reads all three; it hands a BMP over as a PNG (Pillow converts every format but PNG,
    // JPEG and GIF when openpyxl reads it), at its size.
    testsupport::WorkbookReaders readers;
    readers.openpyxl.sheet(back->worksheets().front()->title())
        .has("picture B2 GIF 96x64")
        .has("picture B4 PNG 96x64")
        .has("picture B6 PNG 96x64")
        .only("picture");
    readers.libreoffice.sheet(back->worksheets().front()->title()).count("picture", 3);
    testsupport::keep_for_second_readers(dir / "out.xlsx", readers);

    // The zero-width GIF declares height 64 and is padded with 20 bytes, so it is refused for its
    // width and not for being short. The cut GIF ends after one byte of the width; the cut BMP
    // ends at byte 20, in the middle of the width at 18 to 21.
    const std::vector<std::pair<std::string, std::string>> bad{
        {"GIF of no width", std::string("GIF89a\0\0\x40\0", 10) + std::string(20, '\0')},
        {"GIF cut in its header", "GIF89a\x60"},
        {"BMP of no height", bmp.substr(0, 22) + std::string(4, '\0') + bmp.substr(26)},
        {"BMP cut in its header", bmp.substr(0, 20)},
    };
    for (const auto& [what, bytes] : bad) {
        EXPECT_THROW(xlsx::NewPicture::from_bytes(std::make_shared<const std::string>(bytes)), xlsx::Error) << what;
    }
}

}  // namespace

namespace {

// The crop of a picture (a:srcRect of its fill), as written by the transitional schema
// (thousandths of a percent) or the strict one (percentages); what cannot be read cuts nothing.
TEST(Pictures, CropOfTheFill) {
    TempDir tmp;
    // Crop lists left, top, right, bottom in thousandths of a percent, so 12.5% becomes 12500 and
    // 0.125% becomes 125. Spaces around a number are accepted and negative values are kept.
    // 1.2345% would need a fraction of a thousandth and counts as unreadable. Huge values are
    // clamped to 10000000 either way.
    const struct {
        const char* rect;  // "" : no a:srcRect at all
        xlsx::Crop crop;
    } cases[] = {
        {"", {}},
        {"<a:srcRect/>", {}},
        {"<a:srcRect l=\"25000\" t=\"0\" r=\"25000\" b=\"50000\"/>", {25000, 0, 25000, 50000}},
        {"<a:srcRect t=\" 1200 \" b=\"-3000\"/>", {0, 1200, 0, -3000}},
        {"<a:srcRect l=\"12.5%\" r=\"-5%\" t=\"0.125%\"/>", {12500, 125, -5000, 0}},
        {"<a:srcRect l=\"abc\" t=\"1.2345%\" r=\"7x\" b=\"%\"/>", {}},
        {"<a:srcRect l=\"99999999999\" r=\"-99999999999\"/>", {10000000, 0, -10000000, 0}},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rect);
        fs::path book = corpus("drawing-one-cell-anchor.xlsx");
        // The case without a rectangle reads the corpus workbook as it is; the others get a copy
        // with the element put before a:stretch, its place in the schema's order. The counter
        // gives each copy its own file name.
        if (*c.rect) {
            const fs::path copy = tmp / ("crop" + std::to_string(k++) + ".xlsx");
            testsupport::copy_package(book, copy,
                                      {{"xl/drawings/drawing1.xml",
                                        testsupport::replace("<a:stretch>", std::string(c.rect) + "<a:stretch>")}});
            book = copy;
        }
        auto wb = load(book);
        const auto& pics = wb->worksheets().front()->pictures();
        ASSERT_EQ(pics.size(), 1u);
        EXPECT_EQ(pics[0].crop(), c.crop);
        // A crop that cannot be read must not cost the picture its media.
        EXPECT_FALSE(pics[0].data().empty());
    }
}

}  // namespace
