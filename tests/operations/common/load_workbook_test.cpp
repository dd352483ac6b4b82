// Opening a workbook for the operations: the user's message follows what went wrong, never words
// in the path or in the names of the workbook's parts.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "operations/excel_handler.h"
#include "support/test_support.h"
#include "xlsx/zip_writer.h"

using excel_handler::ExcelHandler;
using excel_handler::OperationError;
namespace fs = std::filesystem;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Entries are stored uncompressed and in the order given, so a case decides exactly which parts
// its package has. finish() comes last because a ZIP archive ends with a directory of its entries.
void write_zip(const fs::path& path, const Entries& entries) {
    xlsx::detail::ZipWriter w(path);
    for (const auto& [name, data] : entries) w.add_stored(name, data, xlsx::detail::DosTime{});
    w.finish();
}

// Only the xml extension is typed, with no entry for the workbook part itself. The last load case
// still expects a message quoting the root element of xl/workbook.xml, so the loader has to get
// that far with this much.
const std::string kContentTypes =
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="xml" ContentType="application/xml"/></Types>)";
const std::string kRootRels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";

// A workbook of one sheet, stored in the part named `sheet_part`, with `sheet_xml` in it.
Entries one_sheet(const std::string& sheet_part, const std::string& sheet_xml) {
    // The sheet's name is used twice and both uses must agree: as a relationship target relative
    // to xl/, and with xl/ in front as the entry name, here xl/worksheets/protected.xml. It goes
    // into the XML unescaped, so it must hold no quote or ampersand.
    return {{"[Content_Types].xml", kContentTypes},
            {"_rels/.rels", kRootRels},
            {"xl/workbook.xml",
             R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
             R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
             R"(<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
            {"xl/_rels/workbook.xml.rels",
             R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
             R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target=")" +
                 sheet_part + R"("/></Relationships>)"},
            {"xl/" + sheet_part, sheet_xml}};
}

// An OLE compound file that holds an EncryptedPackage stream: how a password-protected workbook is stored.
std::string encrypted_workbook_bytes() {
    // The eight-byte signature that opens an OLE compound file. The rest of the header stays zero,
    // so the signature and the stream name are all the loader has to go by.
    std::string b("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    b.resize(512, '\0');
    // Compound files keep entry names in UTF-16LE, so each ASCII letter is followed by a zero
    // byte: 16 letters fill bytes 512 to 543, right after the 512-byte header.
    for (const char c : std::string("EncryptedPackage")) {
        b.push_back(c);
        b.push_back('\0');
    }
    b.resize(1024, '\0');
    return b;
}

// Each value needs its own branch in the test's switch; without one nothing would be put at the
// path, and the case would try to load a missing file.
enum class Make { folder, empty_file, encrypted, damaged_sheet_named_protected, no_content_types, workbook_root_encrypted };

struct LoadCase {
    const char* name;
    const char* folder;  // the folder the workbook is in
    Make make;
    const char* message;  // "{path}" stands for the workbook's path
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadWorkbookMessage : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadWorkbookMessage, FollowsWhatWentWrong) {
    const LoadCase& c = GetParam();
    testsupport::TempDir work;
    const fs::path path = work / c.folder / "book.xlsx";
    fs::create_directories(path.parent_path());
    switch (c.make) {
        case Make::folder:
            fs::create_directory(path);
            break;
        case Make::empty_file:
            testsupport::write_file(path, "");
            break;
        case Make::encrypted:
            testsupport::write_file(path, encrypted_workbook_bytes());
            break;
        case Make::damaged_sheet_named_protected:
            // Both elements are left open, so the sheet is not well-formed XML. The part name must
            // not turn the expected damaged message into the encrypted one.
            write_zip(path, one_sheet("worksheets/protected.xml", "<worksheet><sheetData>"));
            break;
        case Make::no_content_types:
            write_zip(path, {{"_rels/.rels", kRootRels}});
            break;
        case Make::workbook_root_encrypted:
            write_zip(path, {{"[Content_Types].xml", kContentTypes},
                             {"_rels/.rels", kRootRels},
                             {"xl/workbook.xml", "<encrypted/>"}});
            break;
    }
    std::string expected = c.message;
    // 6 is the length of {path}. Only the first placeholder is replaced; a message without one,
    // such as kDamaged, stays as it is.
    if (const auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, path.string());
    try {
        ExcelHandler::load_workbook(path.string());
        // Without this, a workbook that loads would pass the test. Exceptions other than
        // OperationError are not caught here, and GoogleTest reports them as failures.
        ADD_FAILURE() << "loaded";
    } catch (const OperationError& e) {
        EXPECT_EQ(std::string(e.what()), expected);
    }
}

constexpr const char* kDamaged = "文件已损坏，无法处理损坏文件";
constexpr const char* kEncrypted = "文件已加密，无法处理加密文件";

// Cases that share a Make differ only in the folder name and must give the same message, as
// EmptyFile and EmptyFileInProtected do.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadWorkbookMessage,
    ::testing::Values(
        LoadCase{"FolderInZipFiles", "zip files", Make::folder, "无法打开文件: cannot read {path}: it is a folder"},
        LoadCase{"FolderInProtected", "protected", Make::folder, "无法打开文件: cannot read {path}: it is a folder"},
        LoadCase{"FolderInCorrupt", "corrupt", Make::folder, "无法打开文件: cannot read {path}: it is a folder"},
        LoadCase{"EmptyFile", "plain", Make::empty_file, kDamaged},
        LoadCase{"EmptyFileInProtected", "protected", Make::empty_file, kDamaged},
        LoadCase{"Encrypted", "plain", Make::encrypted, kEncrypted},
        LoadCase{"EncryptedInZipFiles", "zip files", Make::encrypted, kEncrypted},
        LoadCase{"DamagedSheetNamedProtected", "plain", Make::damaged_sheet_named_protected, kDamaged},
        LoadCase{"NotAWorkbookInZipFiles", "zip files", Make::no_content_types,
                 "无法打开文件: not an xlsx workbook: the package has no [Content_Types].xml"},
        LoadCase{"WorkbookPartHoldsEncrypted", "plain", Make::workbook_root_encrypted,
                 "无法打开文件: not an xlsx workbook: xl/workbook.xml holds <encrypted>"}),
    [](const ::testing::TestParamInfo<LoadCase>& i) { return std::string(i.param.name); });

}  // namespace
