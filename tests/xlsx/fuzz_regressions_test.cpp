// Inputs the fuzz targets found, kept as fixtures (tests/fixtures/reliability). Each test states
// the sound outcome the workbook layer now gives for its input.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "operations/picture/picture_codec.h"
#include "support/reliability_support.h"
#include "xlsx/xlsx.h"

namespace {

using namespace reliability;
using excel_handler::ExcelHandler;

fs::path fixture(const std::string& name) {
    return testsupport::env_path("TABROVA_FIXTURES", source_dir() / "tests/fixtures") / "reliability" / name;
}

// A central directory whose picture entry has a name that is not UTF-8 (no UTF-8 flag) while
// its local header holds the original name. The layer loads it; what it saves must load again.
// The writer once set the UTF-8 flag (0x0800) for any non-ASCII name, also for bytes that are not
// UTF-8, and libzip refused such a package ("Zip archive inconsistent").
TEST(FuzzRegressions, ASavedWorkbookWithANonUtf8EntryNameLoadsAgain) {
    testsupport::TempDir work;
    auto wb = xlsx::Workbook::load(fixture("fuzz_save_invalid_utf8_name.xlsx").string());
    const std::string out = (work / "saved.xlsx").string();
    wb->save(out);
    auto again = xlsx::Workbook::load(out);
    EXPECT_EQ(again->worksheets().size(), wb->worksheets().size());
    EXPECT_EQ(again->entry_names(), wb->entry_names());
}

// xl/_rels/workbook.xml.rels claims a compressed size of 4294967071 bytes in a file of 8607 bytes.
// The reader once allocated the claimed compressed size (4 GiB, past the entry limit) before reading,
// checking the limit only on the inflated size. A compressed size larger than the file is damage
// and is refused at once.
TEST(FuzzRegressions, ACompressedSizeLargerThanTheFileIsRefusedAtOnce) {
    const std::string path = fixture("fuzz_compressed_size_4gib.xlsx").string();
    std::vector<std::string> lines;
    const auto map = ExcelHandler::extract_images_from_zip(
        path, std::nullopt, [&](const excel_handler::LogEvent& line) { lines.push_back(line.text); }, "Sheet1");
    EXPECT_TRUE(map.empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("  解析工作表关系失败: damaged zip entry 'xl/_rels/workbook.xml.rels'", 0), 0u) << lines[0];
    try {
        ExcelHandler::load_workbook(path);
        ADD_FAILURE() << "loaded";
    } catch (const excel_handler::OperationError& e) {
        EXPECT_STREQ(e.what(), "文件已损坏，无法处理损坏文件");
    }
}

// _rels/.rels claims a compressed size of 4143972529 bytes in a file of 2091 bytes: the same damage,
// met while loading the workbook.
TEST(FuzzRegressions, LoadingRefusesACompressedSizeLargerThanTheFile) {
    try {
        ExcelHandler::load_workbook(fixture("fuzz_load_compressed_size.xlsx").string());
        ADD_FAILURE() << "loaded";
    } catch (const excel_handler::OperationError& e) {
        EXPECT_STREQ(e.what(), "文件已损坏，无法处理损坏文件");
    }
}

// A package whose local headers and central directory disagree for five entries (uncompressed sizes
// of 10.7 MB and 3 GB where the data inflate to 689 and 258 bytes, a CRC-32 one bit off, a name, a
// local header that is none), six of whose entries fail their CRC; found by fuzz_workbook_save in
// an hour. The layer loaded it and saved it without a word; the saved package no longer loaded
// ("Zip archive inconsistent": a name with control characters marked as UTF-8). The package opens
// (its entries are listed and read by the central directory's word), but a workbook refuses it at
// load, so no insertion turns it into one the program itself calls damaged.
TEST(FuzzRegressions, AWorkbookWhoseLocalHeadersDisagreeIsRefusedAtLoad) {
    const std::string path = fixture("fuzz_save_headers_disagree.xlsx").string();
    const xlsx::ZipReader zip = xlsx::ZipReader::open(path);
    EXPECT_EQ(zip.entries().size(), 17u);
    try {
        xlsx::Workbook::load(path);
        ADD_FAILURE() << "loaded";
    } catch (const xlsx::Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "damaged zip entry 'xl/metadata.xml': its local header and the central directory disagree (size)");
        EXPECT_EQ(e.kind(), xlsx::ErrorKind::damaged);
    }
    try {
        ExcelHandler::load_workbook(path);
        ADD_FAILURE() << "loaded";
    } catch (const excel_handler::OperationError& e) {
        EXPECT_STREQ(e.what(), "文件已损坏，无法处理损坏文件");
    }
}

// The fixtures stay what the fuzz targets found: both are ZIP archives the layer opens as packages.
TEST(FuzzRegressions, FixturesArePackagesTheLayerOpens) {
    const std::vector<std::pair<std::string, std::size_t>> fixtures{
        {"fuzz_save_invalid_utf8_name.xlsx", 17}, {"fuzz_compressed_size_4gib.xlsx", 13},
        {"fuzz_load_compressed_size.xlsx", 6}};
    for (const auto& [name, entries] : fixtures) {
        SCOPED_TRACE(name);
        const xlsx::ZipReader zip = xlsx::ZipReader::open(fixture(name).string());
        EXPECT_EQ(zip.entries().size(), entries);
    }
}

// 131 bytes that are no picture: 02 00, then commas. Asked whether it could read them as a GIF,
// Qt's GIF reader decoded them as a screen of 11308 x 11308 pixels (half a gigabyte filled, past
// the fuzzer's time-out under the sanitizers) before saying no. The codec recognises a format by
// its first bytes alone, as Qt does when it recognises data, and refuses these at once.
TEST(FuzzRegressions, BytesOfNoFormatAreRefusedWithoutAnyReaderDecodingThem) {
    const std::string bytes = testsupport::read_file(fixture("fuzz_picture_gif_probe.bin"));
    EXPECT_EQ(excel_handler::picture::detect_format(bytes), "");
    try {
        excel_handler::picture::decode(bytes);
        ADD_FAILURE() << "decoded";
    } catch (const OperationError& e) {
        EXPECT_STREQ(e.what(), "cannot identify picture data: not a PNG, JPEG, BMP, GIF, TIFF, WebP, HEIF, AVIF or ICO picture");
    }
}

// 394 bytes starting "BM" whose header declares 536870912 x 1887007846 pixels of 26217 bits:
// the check that an uncompressed BMP holds every row it declares once multiplied the bytes of a
// row by the rows in a signed 64-bit number, which overflowed (found by the sanitizer build).
// The rows cannot be there, so the bytes are refused as a cut picture, without decoding them.
TEST(FuzzRegressions, ABmpDeclaringMoreRowsThanANumberHoldsIsRefusedAsCut) {
    const std::string bytes = testsupport::read_file(fixture("fuzz_picture_bmp_rows_overflow.bmp"));
    try {
        (void)excel_handler::picture::checked_original(bytes);
        ADD_FAILURE() << "taken as complete";
    } catch (const OperationError& e) {
        EXPECT_STREQ(e.what(), "cannot decode BMP picture: the data is truncated or damaged");
    }
}

// An AVIF whose nclx colour box holds a value libheif refuses: libheif then hands over the
// profile it made together with its error, which the codec once left unfreed (52 bytes a picture,
// reported by the leak check of the sanitizer build). The picture decodes, as stored.
TEST(FuzzRegressions, AnAvifWithARefusedColourBoxDecodes) {
    const std::string bytes = testsupport::read_file(fixture("fuzz_heif_nclx_refused.avif"));
    EXPECT_EQ(excel_handler::picture::detect_format(bytes), "avif");
    EXPECT_EQ(excel_handler::picture::decode(bytes).size(), QSize(64, 48));
}

// An AVIF whose coded image is empty: refused with libheif's reason. (Its AV1 decoder leaves 40
// bytes of dav1d's behind for it, which scripts/lsan.supp names.)
TEST(FuzzRegressions, AnAvifWithAnEmptyCodedImageIsRefused) {
    try {
        (void)excel_handler::picture::decode(testsupport::read_file(fixture("fuzz_heif_empty_av1_item.avif")));
        ADD_FAILURE() << "decoded";
    } catch (const OperationError& e) {
        EXPECT_STREQ(e.what(), "cannot decode AVIF picture: Decoder plugin generated an error: Unspecified");
    }
}

// A HEIC whose HEVC stream is damaged: libde265 decodes what it can and leaves the rest of the
// picture as its memory held it, so two decodes may differ there (the fuzz target once compared
// them byte for byte); the picture has its declared size every time.
TEST(FuzzRegressions, AHeicWithADamagedStreamDecodesAtItsSize) {
    const std::string bytes = testsupport::read_file(fixture("fuzz_picture_heif_damaged_stream.heic"));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(excel_handler::picture::decode(bytes).size(), QSize(64, 48));
}

#ifdef __linux__
// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"), -1 when absent.
long status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// Sets the peak resident memory of this process (VmHWM) back to what it holds now.
bool reset_peak_memory() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.close();
    return bool(out);
}
#endif

// 58 bytes of GIF whose logical screen is 10260 x 11821 pixels: Qt's GIF reader allocates and
// fills the whole screen (485 MB) for them, within the program's pixel limit (179 megapixels),
// which is what a real picture of that size needs too. Under a lower limit, as the fuzz target
// sets, the declared size is refused before any pixel memory is taken.
// The second GIF declares the same screen, but Qt's reader reports only its first frame's size
// for it; the screen in the header decides.
// On Linux the peak resident memory of the process during the refusal shows that no pixel memory
// was filled (a check after decoding would give the same message after filling 485 MB).
TEST(FuzzRegressions, AGifScreenPastTheLimitIsRefusedBeforeItIsAllocated) {
    for (const char* name : {"fuzz_picture_gif_screen.gif", "fuzz_picture_gif_screen_unsized.gif"}) {
        SCOPED_TRACE(name);
        const std::string bytes = testsupport::read_file(fixture(name));
        const excel_handler::picture::PixelLimitOverride limit(16'000'000);
#ifdef __linux__
        ASSERT_TRUE(reset_peak_memory());
        const long before = status_kib("VmRSS");
#endif
        try {
            excel_handler::picture::decode(bytes);
            ADD_FAILURE() << "decoded";
        } catch (const OperationError& e) {
            EXPECT_STREQ(e.what(), "picture too large to decode: 10260 x 11821 pixels (at most 16000000 pixels)");
        }
#ifdef __linux__
        // The screen is 10260 x 11821 x 4 bytes (about 474,000 KiB); reading the header takes
        // next to nothing.
        const long peak = status_kib("VmHWM");
        ASSERT_GT(before, 0);
        EXPECT_LT(peak - before, 32 * 1024) << "KiB more at the peak than before the decoding";
#endif
    }
}

}  // namespace
