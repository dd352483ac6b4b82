// A changed large sheet is saved without deflating it all again: the blocks of its stored deflate
// stream that the changes leave alone are copied bit for bit, only the stretches around the
// changes are deflated. The stored streams here are made by zlib in every way it makes them (fast
// and best levels, Huffman codes only, fixed codes, full flushes); what is saved must inflate to
// exactly the text a save that deflates the whole sheet writes.
#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>

#include "xlsx/cores.h"
#include "xlsx/zip_writer.h"
#include "xlsx_test_util.h"

namespace {

using namespace xlsxtest;
using testsupport::TempDir;
using xlsx::detail::DeflateBlock;

std::uint32_t crc_of(std::string_view s) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Raw deflate by zlib; with `flush_every`, a full flush (a byte-aligned block end) every so many bytes.
std::string zlib_deflate(std::string_view text, int level, int strategy, std::size_t flush_every = 0) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    std::string out(deflateBound(&zs, static_cast<uLong>(text.size())) + text.size() / 1000 + 1024, '\0');
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const std::size_t step = flush_every ? flush_every : text.size();
    for (std::size_t at = 0; at < text.size() || at == 0;) {
        const std::size_t n = std::min(step, text.size() - at);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + at));
        zs.avail_in = static_cast<uInt>(n);
        at += n;
        const bool last = at >= text.size();
        EXPECT_EQ(deflate(&zs, last ? Z_FINISH : Z_FULL_FLUSH), last ? Z_STREAM_END : Z_OK);
        if (last) break;
    }
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Inflates a whole raw deflate stream with zlib; "<damaged>" when it is not one.
std::string zlib_inflate(std::string_view raw, std::size_t size) {
    std::string out(size + 1, '\0');
    z_stream zs{};
    inflateInit2(&zs, -15);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    zs.avail_in = static_cast<uInt>(raw.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return rc == Z_STREAM_END ? out : "<damaged>";
}

// Sheet-like text that is not one line repeated: numbers, shared strings, dates.
std::string sheet_text(int rows) {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet xmlns=\"http://schemas.openxmlformats.org/"
                    "spreadsheetml/2006/main\"><sheetData>";
    for (int r = 1; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        s += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n + "\" t=\"s\"><v>" +
             std::to_string(r % 3) + "</v></c><c r=\"C" + n + "\"><v>" + std::to_string((r * 7919) % 100003) + "." +
             std::to_string(r % 97) + "</v></c><c r=\"D" + n + "\" s=\"1\"><v>" + std::to_string(40000 + r % 3000) +
             "</v></c></row>";
    }
    return s + "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
               "footer=\"0.3\"/></worksheet>";
}

struct Original {
    const char* name;
    std::function<std::string(std::string_view)> deflate;
};
const Original ORIGINALS[] = {
    {"zlib level 9", [](std::string_view t) { return zlib_deflate(t, 9, Z_DEFAULT_STRATEGY); }},
    {"zlib level 1", [](std::string_view t) { return zlib_deflate(t, 1, Z_DEFAULT_STRATEGY); }},
    {"Huffman codes only", [](std::string_view t) { return zlib_deflate(t, 6, Z_HUFFMAN_ONLY); }},
    {"fixed codes", [](std::string_view t) { return zlib_deflate(t, 6, Z_FIXED); }},
    {"full flushes", [](std::string_view t) { return zlib_deflate(t, 6, Z_DEFAULT_STRATEGY, 100000); }},
    {"full flushes far apart", [](std::string_view t) { return zlib_deflate(t, 6, Z_DEFAULT_STRATEGY, 400000); }},
};

// The blocks the walk finds are where blocks begin: each, inflated on its own from its bit with
// the 32 KiB before it as the dictionary, gives exactly its stretch of the content. A stream that
// is not whole, or not of this size and CRC, gives none.
TEST(DeflateBlocks, EachFoundBlockInflatesOnItsOwnToItsStretch) {
    const std::string text = sheet_text(12000);
    for (const Original& o : ORIGINALS) {
        SCOPED_TRACE(o.name);
        const std::string stored = o.deflate(text);
        const std::vector<DeflateBlock> blocks = xlsx::detail::deflate_blocks(stored, text.size(), crc_of(text));
        ASSERT_GE(blocks.size(), 4u);
        EXPECT_EQ(blocks.front().bit, 0u);
        EXPECT_EQ(blocks.front().content, 0u);
        EXPECT_EQ(blocks.back().content, text.size());
        EXPECT_LE(blocks.back().bit, stored.size() * 8);
        EXPECT_GT(blocks.back().bit + 8, stored.size() * 8);
        for (std::size_t k = 0; k + 1 < blocks.size(); ++k) {
            const DeflateBlock& b = blocks[k];
            ASSERT_LE(b.content, blocks[k + 1].content);
            ASSERT_LT(b.bit, blocks[k + 1].bit);
            const std::size_t want = blocks[k + 1].content - b.content;
            z_stream zs{};
            inflateInit2(&zs, -15);
            const std::size_t dict_from = b.content > 32768 ? b.content - 32768 : 0;
            if (b.content > 0) {
                inflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(text.data() + dict_from),
                                     static_cast<uInt>(b.content - dict_from));
            }
            const std::size_t byte = b.bit / 8;
            const int skip = static_cast<int>(b.bit % 8);
            if (skip) inflatePrime(&zs, 8 - skip, static_cast<unsigned char>(stored[byte]) >> skip);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data() + byte + (skip ? 1 : 0)));
            zs.avail_in = static_cast<uInt>(stored.size() - byte - (skip ? 1 : 0));
            std::string got(want + 16, '\0');
            zs.next_out = reinterpret_cast<Bytef*>(got.data());
            zs.avail_out = static_cast<uInt>(got.size());
            // Z_BLOCK stops at the end of this block.
            inflate(&zs, Z_BLOCK);
            got.resize(zs.total_out);
            ASSERT_TRUE(zs.data_type & 128) << "block " << k << " does not end where the next begins";
            const std::uint64_t consumed = zs.total_in + byte + (skip ? 1 : 0);
            ASSERT_EQ(consumed * 8 - static_cast<std::uint64_t>(zs.data_type & 63), blocks[k + 1].bit) << k;
            inflateEnd(&zs);
            ASSERT_EQ(got, text.substr(b.content, want)) << "block " << k;
        }
        EXPECT_TRUE(xlsx::detail::deflate_blocks(stored, text.size() + 1, crc_of(text)).empty());
        EXPECT_TRUE(xlsx::detail::deflate_blocks(stored, text.size(), crc_of(text) ^ 1).empty());
        EXPECT_TRUE(xlsx::detail::deflate_blocks(std::string_view(stored).substr(0, stored.size() / 2), text.size(),
                                                 crc_of(text))
                        .empty());
        std::atomic_bool cancel{true};
        EXPECT_TRUE(xlsx::detail::deflate_blocks(stored, text.size(), crc_of(text), &cancel).empty());
    }
}

// New content as views into the old content and new text, deflated with the old stream taken
// over: it inflates to the new content, with its CRC and size, whatever the layout. The check
// that inflates it again from the blocks taken over, in stretches, finds it right, and finds a
// bit changed in it, or a block said to start where it does not, wrong.
TEST(DeflateBlocks, NewContentOverTheOldStream) {
    const std::string text = sheet_text(12000);
    const std::string_view t(text);
    const std::size_t mid = text.find("<row r=\"6000\"");
    struct Layout {
        const char* name;
        std::vector<std::string_view> pieces;
    };
    const std::vector<Layout> layouts = {
        {"unchanged", {t}},
        {"text after the end", {t, "<!-- after the end -->"}},
        {"text before the start", {"<!-- before -->", t}},
        {"a change in the middle", {t.substr(0, mid), "<row r=\"5999\" ht=\"30\"/>", t.substr(mid + 5)}},
        {"cut short", {t.substr(0, mid)}},
        {"the end left out", {t.substr(0, text.size() - 10)}},
        {"two views side by side", {t.substr(0, 40000), t.substr(40000)}},
        {"a stretch twice", {t.substr(0, mid), t.substr(0, mid)}},
        {"every 1000th row", {}},
    };
    std::vector<Layout> all = layouts;
    {
        std::vector<std::string_view>& p = all.back().pieces;
        std::size_t cur = 0;
        for (int r = 1000; r <= 12000; r += 1000) {
            const std::size_t at = text.find("<row r=\"" + std::to_string(r) + "\"");
            p.push_back(t.substr(cur, at - cur));
            p.push_back("<row r=\"0\"/>");
            cur = at;
        }
        p.push_back(t.substr(cur));
    }
    for (const Original& o : ORIGINALS) {
        const std::string stored = o.deflate(text);
        const std::vector<DeflateBlock> blocks = xlsx::detail::deflate_blocks(stored, text.size(), crc_of(text));
        ASSERT_FALSE(blocks.empty()) << o.name;
        const xlsx::detail::StoredDeflate old{stored, text, &blocks};
        std::vector<Layout> here = all;
        here.push_back({"cut where a block ends", {t.substr(0, blocks[blocks.size() / 2].content)}});
        for (const Layout& l : here) {
            SCOPED_TRACE(std::string(o.name) + ", " + l.name);
            std::string want;
            for (const auto& p : l.pieces) want.append(p);
            std::uint32_t crc = 0;
            std::uint64_t size = 0;
            std::string got;
            std::vector<DeflateBlock> restarts;
            std::vector<xlsx::detail::Chunk> chunks = xlsx::detail::deflate_chunks(l.pieces, 2, crc, size, &old, &restarts);
            for (const auto& c : chunks) got.append(c.view());
            EXPECT_EQ(size, want.size());
            EXPECT_EQ(crc, crc_of(want));
            EXPECT_TRUE(zlib_inflate(got, want.size()) == want);
            EXPECT_TRUE(xlsx::detail::inflates_to(chunks, l.pieces, size, crc, restarts));
            if (restarts.size() > 2 && xlsx::usable_cores() >= 2) {
                // Every block said to start a byte later in the content, or a bit later in the stream.
                for (const auto& [what, moved] :
                     {std::pair{"content", DeflateBlock{0, 1}}, std::pair{"stream", DeflateBlock{1, 0}}}) {
                    std::vector<DeflateBlock> wrong = restarts;
                    for (DeflateBlock& b : wrong) {
                        b.bit += moved.bit;
                        b.content += moved.content;
                    }
                    EXPECT_FALSE(xlsx::detail::inflates_to(chunks, l.pieces, size, crc, wrong)) << what;
                }
            }
            // A bit changed in the middle of the largest chunk (a copied stretch, where one is).
            auto largest = std::max_element(chunks.begin(), chunks.end(),
                                            [](const auto& a, const auto& b) { return a.size < b.size; });
            largest->data[largest->size / 2] ^= 0x10;
            EXPECT_FALSE(xlsx::detail::inflates_to(chunks, l.pieces, size, crc, restarts));
            if (std::string(l.name) == "unchanged") {
                EXPECT_TRUE(got == stored) << "the stream is not the stored one";
            }
        }
    }
}

// A sheet the index finds fault with is reported as a walk over the whole document reports it: a
// document that is not well-formed as such, wherever the fault lies, and only a well-formed one
// with what the index found.
TEST(DamagedSheets, ReportedAsTheWholeDocumentIs) {
    TempDir dir;
    const std::string head = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    const std::string row1 = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
    const std::string bad_row = "<row r=\"x\"><c r=\"A2\"><v>2</v></c></row>";
    const std::string where = "damaged workbook: worksheet xl/worksheets/sheet1.xml: ";
    const struct {
        std::string sheet, text;
    } cases[] = {
        {head + "<sheetData>" + row1 + "</sheetData>",
         where + "xl/worksheets/sheet1.xml: malformed XML at offset " + std::to_string(head.size() + 11 + row1.size() + 12) +
             ": element not closed"},
        {head + "<sheetData>" + bad_row + "</sheetData></worksheet>",
         where + "bad row number 'x' at offset " + std::to_string(head.size() + 11)},
        {head + "<sheetData>" + bad_row + "</sheetData><pageMargins></worksheet>",
         where + "xl/worksheets/sheet1.xml: malformed XML at offset " +
             std::to_string(head.size() + 11 + bad_row.size() + 12 + 13 + 12) + ": element not closed"},
        {head + "<sheetData>" + row1 + "</sheetData><pageMargins left=0.7/></worksheet>",
         where + "xl/worksheets/sheet1.xml: malformed XML at offset " +
             std::to_string(head.size() + 11 + row1.size() + 12 + 18) + ": unquoted attribute value"},
        {head + "<sheetData>" + row1 + "</sheetData></worksheet><!-- after the root -->", "(loaded)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sheet);
        const fs::path p = dir / "damaged.xlsx";
        testsupport::copy_package(fixture("hand_bad_index.xlsx"), p,
                                  {{"xl/worksheets/sheet1.xml", testsupport::set_data(c.sheet)}});
        std::string got = "(loaded)";
        try {
            load(p);
        } catch (const xlsx::Error& e) {
            got = e.what();
            EXPECT_EQ(e.kind(), xlsx::ErrorKind::damaged);
        }
        EXPECT_EQ(got, c.text);
    }
}

// A package of the fixture with its sheet replaced by `sheet`, the sheet's entry holding `stored`
// (a raw deflate stream of it), or the sheet uncompressed when `stored` is empty.
fs::path package_with_sheet(const TempDir& dir, const std::string& name, const std::string& sheet,
                            const std::string& stored) {
    const fs::path base = dir / "base.xlsx", out = dir / name;
    if (!fs::exists(base)) {
        testsupport::copy_package(fixture("hand_bad_index.xlsx"), base,
                                  {{"xl/worksheets/sheet1.xml", testsupport::set_data("<x/>")}});
    }
    const auto zip = xlsx::ZipReader::open(base.string());
    xlsx::detail::ZipWriter w(out);
    for (std::size_t i = 0; i < zip.entries().size(); ++i) {
        xlsx::ZipReader::Entry e = zip.entries()[i];
        if (e.name != "xl/worksheets/sheet1.xml") {
            w.add_raw(e, zip.stored_view(i));
        } else if (stored.empty()) {
            w.add_stored(e.name, sheet, xlsx::detail::DosTime{});
        } else {
            e.method = 8;
            e.size = sheet.size();
            e.crc = crc_of(sheet);
            w.add_raw(e, stored);
        }
    }
    w.finish();
    return out;
}

// Changes near the start, in the middle, at the end, all over, through the layer's own steps.
// The saved sheet is the one the same change writes to a twin package whose sheet is stored
// uncompressed (so deflated whole, in spans); a stream of Huffman codes only (about half the
// text's size, where a new deflate is a fraction of it) shows that it was taken over. The same
// whether the workbook was loaded to be read (the blocks walked from the first change on) or to
// be changed (walked while it loads).
TEST(DeflateBlocks, ChangedLargeSheetsSaveWhatADeflateOfTheWholeSheetSaves) {
    TempDir dir;
    const int rows = 35000;
    const std::string text = sheet_text(rows);
    ASSERT_GT(text.size(), std::size_t(4) << 20);  // deflated in spans when deflated whole
    const std::string png = make_png(dir / "p.png", 30, 20);
    struct Change {
        const char* name;
        std::function<void(xlsx::Worksheet&)> apply;
    };
    const std::vector<Change> changes = {
        {"width of B", [](xlsx::Worksheet& ws) { ws.set_column_width("B", 20); }},
        {"height of a middle row", [](xlsx::Worksheet& ws) { ws.set_row_height(rows / 2, 30); }},
        {"heights of the first and the last row",
         [](xlsx::Worksheet& ws) {
             ws.set_row_height(1, 30);
             ws.set_row_height(rows, 31);
         }},
        {"a row after the last", [](xlsx::Worksheet& ws) { ws.set_row_height(rows + 3, 30); }},
        {"a picture (a new drawing)",
         [&](xlsx::Worksheet& ws) {
             auto p = xlsx::NewPicture::from_png_file(png);
             p.from = xlsx::Marker{1, 0, 1, 0};
             p.cx = 30 * 9525;
             p.cy = 20 * 9525;
             ws.add_picture(std::move(p));
         }},
        {"heights of every 5000th row",
         [](xlsx::Worksheet& ws) {
             for (int r = 5000; r <= rows; r += 5000) ws.set_row_height(r, 20);
         }},
        {"all of them",
         [&](xlsx::Worksheet& ws) {
             ws.set_column_width("B", 20);
             for (int r = 1; r <= rows; r += 7001) ws.set_row_height(r, 20);
             ws.set_row_height(rows + 3, 30);
             auto p = xlsx::NewPicture::from_png_file(png);
             p.from = xlsx::Marker{1, 0, 1, 0};
             p.cx = 30 * 9525;
             p.cy = 20 * 9525;
             ws.add_picture(std::move(p));
         }},
    };
    const fs::path twin = package_with_sheet(dir, "twin.xlsx", text, "");
    std::vector<std::string> expected;
    for (std::size_t k = 0; k < changes.size(); ++k) {
        auto wb = load(twin);
        changes[k].apply(*wb->worksheets().front());
        const fs::path out = dir / ("twin-" + std::to_string(k) + ".xlsx");
        wb->save(out.string());
        expected.push_back(entry_text(out, "xl/worksheets/sheet1.xml"));
        ASSERT_NE(expected.back(), text) << changes[k].name;
    }
    for (const Original& o : ORIGINALS) {
        const std::string stored = o.deflate(text);
        const fs::path in = package_with_sheet(dir, "in.xlsx", text, stored);
        for (std::size_t k = 0; k < changes.size(); ++k) {
            for (const xlsx::LoadFor purpose : {xlsx::LoadFor::reading, xlsx::LoadFor::changing}) {
                SCOPED_TRACE(std::string(o.name) + ", " + changes[k].name +
                             (purpose == xlsx::LoadFor::changing ? ", loaded to be changed" : ", loaded to be read"));
                auto wb = load(in, purpose);
                changes[k].apply(*wb->worksheets().front());
                const fs::path out = dir / "out.xlsx";
                wb->save(out.string());
                EXPECT_EQ(testsupport::zip_problems(out), "");
                const auto saved = stored_entries(out).at("xl/worksheets/sheet1.xml");
                EXPECT_TRUE(zlib_inflate(saved.stored, saved.size) == expected[k]);
                if (std::string(o.name) == "Huffman codes only") {
                    const auto whole = stored_entries(dir / ("twin-" + std::to_string(k) + ".xlsx"))
                                           .at("xl/worksheets/sheet1.xml");
                    EXPECT_GT(saved.stored.size(), (stored.size() + whole.stored.size()) / 2)
                        << "saved " << saved.stored.size() << " bytes, stored " << stored.size() << ", deflated anew "
                        << whole.stored.size();
                }
                auto again = load(out);
                EXPECT_EQ(xlsx::to_text(again->worksheets().front()->cell(rows, 1)), std::to_string(rows));
            }
        }
    }
}

}  // namespace
