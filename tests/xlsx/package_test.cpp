// ZipReader (read-only ZIP access with limits) and parse_xml (safe XML).
#include <gtest/gtest.h>
#include <zlib.h>

#include "support/test_support.h"
#include "support/zip_files.h"
#include "xlsx/xlsx.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char holds for bytes above 127 on many platforms. The tests use this so that their checks
// on error texts ignore case.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A ZIP file of these entries (deflated, written by libzip).
fs::path make_zip(const TempDir& dir, const std::string& name, const std::vector<testsupport::ZipEntry>& entries) {
    const fs::path p = dir / name;
    testsupport::write_zip(p, entries);
    return p;
}

std::string repeated(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Inflates an entry's stored bytes with zlib directly, so that the reader's own result is checked
// against an independent one. The size must be the exact uncompressed size: the buffer is never
// grown, and a stream that ends early leaves NULs at the end, which the caller's comparison then
// shows.
std::string inflate_raw(const std::string& in, std::size_t size) {
    std::string out(size, '\0');
    z_stream zs{};
    // Negative window bits select raw deflate with a 32 KB window (2^15). ZIP entries carry no
    // zlib header or trailer, so a positive value would fail on the first bytes.
    inflateInit2(&zs, -15);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    // Z_FINISH does it in a single call, since the whole input and room for the whole output are
    // already in place.
    inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    return out;
}

TEST(ZipReader, ListsAndReadsCorpusWorkbook) {
    const auto zip = xlsx::ZipReader::open((testsupport::corpus_dir() / "excel-image01.xlsx").string());
    const auto names = zip.names();
    ASSERT_FALSE(names.empty());
    EXPECT_NE(std::find(names.begin(), names.end(), "[Content_Types].xml"), names.end());
    EXPECT_TRUE(zip.has("xl/workbook.xml"));
    // Lookup accepts a leading slash and, in the next check, any letter case, so one part name may
    // be spelled in several ways.
    EXPECT_TRUE(zip.has("/xl/workbook.xml"));
    EXPECT_TRUE(zip.has("XL/Workbook.XML"));
    EXPECT_FALSE(zip.has("xl/nothing.xml"));
    const std::string wb = zip.read("xl/workbook.xml");
    EXPECT_NE(wb.find("<sheets>"), std::string::npos);
    // Raw bytes inflate to the same content.
    const std::size_t idx = *zip.find("xl/workbook.xml");
    const auto& e = zip.entries()[idx];
    // Method 8 is deflate. inflate_raw understands nothing else, so the test stops here if the
    // entry is stored another way.
    ASSERT_EQ(e.method, 8);
    EXPECT_EQ(e.size, wb.size());
    const std::string raw = zip.read_raw(idx);
    EXPECT_EQ(raw.size(), e.compressed_size);
    EXPECT_EQ(inflate_raw(raw, wb.size()), wb);
    // The CRC in the directory covers the uncompressed bytes, hence wb and not raw. Zero is the
    // starting value of zlib's crc32.
    EXPECT_EQ(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(wb.data()), wb.size())), e.crc);
}

// An archive held in memory — made from bytes, or a file taken into memory (as a save over the
// workbook's own file does on Windows) — cannot be cut short: its stored bytes stay readable.
TEST(ZipReader, StoredBytesOfAnArchiveInMemory) {
    const std::string path = (testsupport::corpus_dir() / "excel-image01.xlsx").string();
    const auto file = xlsx::ZipReader::open(path);
    const auto from_bytes = xlsx::ZipReader::from_bytes(testsupport::read_file(path));
    auto loaded = xlsx::ZipReader::open(path);
    loaded.load_into_memory();
    // The loop below uses one index for all readers, so differing entry counts must end the test
    // before it.
    ASSERT_EQ(from_bytes.entries().size(), file.entries().size());
    for (std::size_t i = 0; i < file.entries().size(); ++i) {
        SCOPED_TRACE(file.entries()[i].name);
        EXPECT_EQ(from_bytes.stored_view(i), file.stored_view(i));
        EXPECT_EQ(loaded.stored_view(i), file.stored_view(i));
    }
    EXPECT_NO_THROW(loaded.check_intact());
}

TEST(ZipReader, MissingEntry) {
    const auto zip = xlsx::ZipReader::open((testsupport::corpus_dir() / "excel-image01.xlsx").string());
    try {
        zip.read("xl/missing.xml");
        // FAIL records the failure and returns from the test; it throws nothing, so the catch
        // below sees only what read threw.
        FAIL();
    } catch (const xlsx::Error& e) {
        EXPECT_NE(std::string(e.what()).find("xl/missing.xml"), std::string::npos);
    }
    // The same missing name gives an empty optional here, where read throws.
    EXPECT_FALSE(zip.try_read("xl/missing.xml").has_value());
}

TEST(ZipReader, EncryptedWorkbooks) {
    for (const char* name : {"encrypted-aes.xlsx", "encrypted-passtika.xlsx"}) {
        try {
            xlsx::ZipReader::open((testsupport::corpus_dir() / name).string());
            FAIL() << name;
        } catch (const xlsx::Error& e) {
            const std::string t = lower(e.what());
            EXPECT_NE(t.find("encrypted"), std::string::npos) << t;
            EXPECT_NE(t.find("password"), std::string::npos) << t;
            // The kind is checked besides the words, as it is what tells this refusal from the
            // not_zip one in the next test.
            EXPECT_EQ(e.kind(), xlsx::ErrorKind::encrypted) << t;
        }
    }
}

TEST(ZipReader, NotAZip) {
    TempDir dir;
    testsupport::write_file(dir / "text.xlsx", "just some text, not a zip archive at all\n");
    testsupport::write_file(dir / "empty.xlsx", "");
    std::string ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    // Eight header bytes padded with NULs to 4096: nothing in the file speaks of encryption, so it
    // must be reported as not_zip, without the word "encrypt".
    ole.resize(4096, '\0');
    testsupport::write_file(dir / "old.xlsx", ole);
    for (const char* name : {"text.xlsx", "empty.xlsx", "old.xlsx"}) {
        try {
            xlsx::ZipReader::open((dir / name).string());
            FAIL() << name;
        } catch (const xlsx::Error& e) {
            const std::string t = lower(e.what());
            EXPECT_NE(t.find("zip"), std::string::npos) << t;
            EXPECT_EQ(t.find("encrypt"), std::string::npos) << t;
            EXPECT_EQ(e.kind(), xlsx::ErrorKind::not_zip) << t;
        }
    }
    const std::string absent = (dir / "absent.xlsx").string();
    // The system's own text: errno ENOENT, on Windows ERROR_FILE_NOT_FOUND (both 2).
    const std::string no_such = xlsx::system_error_text(std::error_code(2, std::system_category()));
    // Neither path yields any bytes to judge, so both are io errors and not not_zip. The whole
    // message is compared, so a change of wording in the reader has to be made here too.
    for (const auto& [path, text] : std::vector<std::pair<std::string, std::string>>{
             {absent, "cannot open " + absent + ": " + no_such},
             {dir.str(), "cannot read " + dir.str() + ": it is a folder"}}) {
        try {
            xlsx::ZipReader::open(path);
            // Unlike FAIL, this does not leave the test, so the folder is still tried after the
            // missing file.
            ADD_FAILURE() << path;
        } catch (const xlsx::Error& e) {
            EXPECT_EQ(std::string(e.what()), text);
            EXPECT_EQ(e.kind(), xlsx::ErrorKind::io) << e.what();
        }
    }
}

TEST(ZipReader, TruncatedZip) {
    TempDir dir;
    const std::string bytes = testsupport::read_file(testsupport::corpus_dir() / "excel-image01.xlsx");
    // A ZIP file ends with a record of at least 22 bytes that leads to the central directory. Each
    // cut damages or loses it: dropping the last 10 bytes leaves it incomplete, and the other two
    // remove it whole.
    for (const std::size_t keep : {bytes.size() / 2, bytes.size() - 10, std::size_t(30)}) {
        testsupport::write_file(dir / "cut.xlsx", bytes.substr(0, keep));
        try {
            xlsx::ZipReader::open((dir / "cut.xlsx").string());
            FAIL() << keep;
        } catch (const xlsx::Error& e) {
            EXPECT_NE(lower(e.what()).find("zip"), std::string::npos) << e.what();
        }
    }
}

TEST(ZipReader, EntryLargerThanLimit) {
    TempDir dir;
    // 8 << 20 is 8,388,608 zero bytes, eight times the limit of 1 << 20 set below, yet they
    // deflate to a few kilobytes.
    const fs::path p = make_zip(dir, "bomb.zip", {{"big.xml", std::string(8 << 20, '\0')}, {"small.xml", "<a/>"}});
    xlsx::ZipReader::Limits limits;
    limits.max_entry_size = 1 << 20;
    const auto zip = xlsx::ZipReader::open(p.string(), limits);
    // The archive itself is far below the limit, so the refusal that follows can only come from
    // the uncompressed size. Opening succeeds: the limit is applied per entry on reading, which
    // leaves small.xml readable.
    EXPECT_LT(zip.file_size(), 100000u);
    try {
        zip.read("big.xml");
        FAIL();
    } catch (const xlsx::Error& e) {
        EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
    }
    EXPECT_EQ(zip.read("small.xml"), "<a/>");
}

// An entry whose headers claim fewer bytes than its data inflates to.
TEST(ZipReader, EntryInflatingBeyondItsClaim) {
    TempDir dir;
    const fs::path p = make_zip(dir, "liar.zip", {{"a.xml", std::string(100000, 'x')}});
    std::string bytes = testsupport::read_file(p);
    // Patch the uncompressed size (100000 -> 100) in the local header (offset 22) and the central
    // directory entry (offset 24 from its signature).
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        // ZIP numbers are little-endian, lowest byte first: 100 becomes 64 00 00 00 in hex.
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    // The first entry's local header starts at byte 0 of the file, so its field offsets are also
    // file offsets.
    put32(22, 100);
    const std::size_t cd = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(cd, std::string::npos);
    put32(cd + 24, 100);
    const auto zip = xlsx::ZipReader::from_bytes(bytes);
    // Opening takes the claimed size as it stands. The lie only comes out while inflating, when
    // the data runs past 100 bytes, and read must then throw.
    EXPECT_EQ(zip.entries()[0].size, 100u);
    EXPECT_THROW(zip.read("a.xml"), xlsx::Error);
}

// A central directory claiming a compressed size past the end of the file: refused at once,
// before anything of that size is allocated.
TEST(ZipReader, CompressedSizeLargerThanTheFile) {
    TempDir dir;
    const fs::path p = make_zip(dir, "big-claim.zip", {{"a.xml", repeated("<a/>", 100)}, {"b.xml", "<b/>"}});
    std::string bytes = testsupport::read_file(p);
    const std::size_t cd = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(cd, std::string::npos);
    for (int i = 0; i < 4; ++i) bytes[cd + 20 + i] = static_cast<char>(0xF0);  // compressed size 0xF0F0F0F0
    // Two outcomes pass: the archive opens and only a.xml is refused, or opening refuses it whole
    // with a message that mentions zip.
    try {
        const auto zip = xlsx::ZipReader::from_bytes(bytes);
        EXPECT_EQ(zip.read("b.xml"), "<b/>");  // the other entries stay readable
        try {
            zip.read("a.xml");
            ADD_FAILURE() << "read an entry larger than the file";
        } catch (const xlsx::Error& e) {
            // rfind with position 0 can match only at the start, so this asks whether the message
            // begins with that text.
            EXPECT_EQ(std::string(e.what()).rfind("damaged zip entry 'a.xml'", 0), 0u) << e.what();
        }
        // These two hand out stored bytes without inflating them, so they have to check the
        // claimed range themselves.
        EXPECT_THROW(zip.stored_view(0), xlsx::Error);
        EXPECT_THROW(zip.read_raw(0), xlsx::Error);
    } catch (const xlsx::Error& e) {
        EXPECT_NE(lower(e.what()).find("zip"), std::string::npos) << e.what();  // or refused whole
    }
}

// An entry whose local header tells another story than the central directory on its method, CRC or
// sizes is still read by the directory's word, and check_local_headers names it as damage (a
// workbook refuses it at load). A local header that leaves the CRC and sizes to a data descriptor,
// and one that spells the name otherwise, agree.
TEST(ZipReader, LocalHeadersThatDisagreeWithTheCentralDirectory) {
    TempDir dir;
    const fs::path p = make_zip(dir, "two.zip", {{"a.xml", repeated("<a/>", 100)}, {"b.xml", "<b/>"}});
    const std::string good = testsupport::read_file(p);
    // The offsets in the cases below count from the start of the file, which is right only if
    // a.xml's local header is the first thing in it.
    ASSERT_EQ(good.compare(0, 4, "PK\x03\x04"), 0);
    struct Case {
        const char* what;
        std::size_t at;  // in the local header of a.xml, the first entry
        char value;
        std::string error;  // empty: loads
    };
    const std::string head = "damaged zip entry 'a.xml': its local header and the central directory disagree (";
    // Each case changes one byte of a.xml's local header and leaves the central directory alone.
    // Offset 6 holds the flags, 8 the method, 14 the CRC-32, 18 the compressed size, 22 the size
    // and 30 the name. Adding 1 to a low byte makes a difference even if it wraps from 255 to 0.
    const std::vector<Case> cases{
        {"another spelling of the name", 30, 'A', ""},
        {"another method", 8, 0, head + "compression method)"},
        {"a CRC-32 one bit off", 14, static_cast<char>(good[14] ^ 1), head + "CRC-32)"},
        {"another size", 22, static_cast<char>(good[22] + 1), head + "size)"},
        {"another compressed size", 18, static_cast<char>(good[18] + 1), head + "compressed size)"},
        {"sizes left to a data descriptor", 6, static_cast<char>(good[6] | 0x08), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = good;
        bytes[c.at] = c.value;
        // Twelve bytes are replaced by twelve: CRC at 14, compressed size at 18, size at 22. The
        // length stays the same, so the offsets kept in the central directory still hold.
        if (c.at == 6) bytes.replace(14, 12, 12, '\0');  // CRC and sizes zero in the local header
        const auto zip = xlsx::ZipReader::from_bytes(bytes);
        EXPECT_EQ(zip.read("b.xml"), "<b/>");
        try {
            zip.check_local_headers();
            // Reached only when nothing was thrown, so a case that expects an error fails here,
            // and one that expects none fails in the catch.
            EXPECT_EQ(c.error, "");
        } catch (const xlsx::Error& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
            EXPECT_EQ(e.kind(), xlsx::ErrorKind::damaged);
        }
    }
}

TEST(ZipReader, CorruptedData) {
    TempDir dir;
    std::string all_bytes;
    for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
    const fs::path p = make_zip(dir, "bad.zip", {{"a.xml", repeated(all_bytes, 400)}});
    std::string bytes = testsupport::read_file(p);
    // This holds for a local header without an extra field, where the data follows the name
    // directly, at byte 35.
    const std::size_t data = 30 + 5;  // local header + name "a.xml"
    // Flips bits in bytes 45 to 74, past the first ten bytes of the deflate stream. XOR with a
    // nonzero value changes every one of them, and the headers stay intact, so the archive opens
    // and only read fails.
    for (std::size_t i = data + 10; i < data + 40; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    const auto zip = xlsx::ZipReader::from_bytes(bytes);
    try {
        zip.read("a.xml");
        FAIL();
    } catch (const xlsx::Error& e) {
        EXPECT_NE(lower(e.what()).find("damaged zip"), std::string::npos) << e.what();
    }
}

TEST(Xml, ParsesAndRefusesDoctype) {
    pugi::xml_document doc;
    xlsx::parse_xml(doc, "<?xml version=\"1.0\"?><a xmlns:r=\"urn:r\"><b r:id=\"x\">t &amp; u</b></a>", "test");
    EXPECT_STREQ(doc.child("a").child("b").text().get(), "t & u");
    // The attribute is found by namespace URI and local name, so a document that binds another
    // prefix to urn:r would give the same result.
    EXPECT_EQ(xlsx::attribute_ns(doc.child("a").child("b"), "urn:r", "id").value(), std::string("x"));

    const char* xxe =
        "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>";
    const char* laughs =
        "<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;\">]><lolz>&lol2;</lolz>";
    // Both are refused for the DOCTYPE itself, before any entity could matter. The message must
    // also name the part passed as the last argument.
    for (const char* text : {xxe, laughs}) {
        try {
            xlsx::parse_xml(doc, text, "xl/evil.xml");
            FAIL() << text;
        } catch (const xlsx::Error& e) {
            EXPECT_NE(std::string(e.what()).find("DOCTYPE"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("xl/evil.xml"), std::string::npos) << e.what();
        }
    }
    // Mismatched tags and an empty text both throw, so a caller never goes on with a half-built
    // document.
    EXPECT_THROW(xlsx::parse_xml(doc, "<a><b></a>", "x"), xlsx::Error);
    EXPECT_THROW(xlsx::parse_xml(doc, "", "x"), xlsx::Error);
    // A DOCTYPE-looking text inside the root is just text.
    EXPECT_NO_THROW(xlsx::parse_xml(doc, "<a><![CDATA[<!DOCTYPE x>]]></a>", "x"));
    // Whitespace-only preserved text survives.
    xlsx::parse_xml(doc, "<si><t xml:space=\"preserve\">  </t></si>");
    // pugixml drops text made of whitespace alone by default, which would turn this cell text into
    // an empty one.
    EXPECT_STREQ(doc.child("si").child("t").text().get(), "  ");
}

TEST(Xml, Escape) {
    // Parsers turn literal line breaks and tabs in attribute values into spaces, so they are
    // written as character references: 13, 10 and 9.
    EXPECT_EQ(xlsx::xml_escape("a<b>&\"c'\r\n\t"), "a&lt;b&gt;&amp;&quot;c&apos;&#13;&#10;&#9;");
    // With false, line feed and tab stay literal, as element text keeps them. The carriage return
    // is still escaped, because a parser would read a literal CR LF as a single LF.
    EXPECT_EQ(xlsx::xml_escape("a\r\n\t", false), "a&#13;\n\t");
}

}  // namespace
