// Second readers: what the program writes is confirmed by readers other than our own — openpyxl
// and LibreOffice for workbooks, Pillow for pictures, Python's csv module for CSV files. They run
// once, after the suite, on the Linux side (tests/second_readers/check.py, started by
// scripts/second-readers.sh from the test scripts), over the outputs that the test programs kept;
// the Windows programs under Wine keep theirs the same way. No test starts python3 or LibreOffice.
//
// A test reads its output back with our own reader (the xlsx/ layer, libzip, Qt) and asserts what
// it must; then it keeps the output with what each second reader must see of it:
//
//     testsupport::WorkbookReaders readers;
//     readers.openpyxl.sheet("订单")
//         .has("col B 16.285714285714285").has("row 2 65.0")
//         .has("image oneCell 1 66675 1 31750 ext 952500 762000 PNG 40x30 RGB")
//         .only("image");                        // and no other picture
//     readers.libreoffice.sheet("订单").count("picture", 4).has("picture B2 PNG 40x30");
//     testsupport::keep_for_second_readers(saved, readers);
//
//     testsupport::keep_for_second_readers(out / "a.png", testsupport::PictureExpectation{"PNG", "96x64", "RGBA"});
//     testsupport::keep_for_second_readers(csv, testsupport::CsvExpectation{{{"工作簿", "工作表"}, {"a.xlsx", "S"}}});
//     testsupport::keep_for_second_readers(book, testsupport::ZipExpectation{65627, {{"xl/media/", 65555}}});
//
// keep_for_second_readers copies the file at once (a temporary folder may go after the test) into
// the folder named by the environment variable TABROVA_SECOND_READERS, as
// "<Suite>.<Test>-<n>.<ext>", with the expectation beside it as "<Suite>.<Test>-<n>.json". When the
// variable is unset (a test run by hand, the sanitizer stage) nothing is kept. To check by hand:
//
//     TABROVA_SECOND_READERS=/tmp/kept ctest --test-dir build -R Readers
//     bash scripts/second-readers.sh /tmp/kept
//
// What the second readers see of a workbook, per sheet, is a list of lines (check.py):
//   col LETTER WIDTH           a column with a width of its own (every column of a <col> range)
//   row NUMBER HEIGHT          a row with a height of its own
//   cell REF TEXT              a cell that is not empty, in the workbook layer's text form (to_text;
//                              TAB, CR, LF and backslash written as \t \r \n \\)
//   note REF TEXT              a cell's note (a legacy comment) and its text, written as for cells
//   image ANCHOR FORMAT WxH MODE
//                              a picture with its anchor — "oneCell COL COLOFF ROW ROWOFF ext CX CY",
//                              "twoCell COL COLOFF ROW ROWOFF to COL COLOFF ROW ROWOFF" or "absolute";
//                              0-based cells, offsets and extents in EMU — and its bytes as Pillow
//                              reads them ("PNG 40x30 RGB", "JPEG 200x150 RGB")
//   picture CELL FORMAT WxH    the same picture by the cell of its top left corner ("picture B2 PNG
//                              40x30"; "picture absolute ..."): what survives LibreOffice's re-save
// Widths and heights as Python writes a float ("16.285714285714285", "65.0").
// Every kept workbook must open in openpyxl and in LibreOffice, and LibreOffice's re-save must keep
// the sheet titles; the rest is what the test asks for.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// What a reader must find in one sheet.
class SheetExpectation {
public:
    // The line is there (as often as it is asked for).
    SheetExpectation& has(const std::string& line);
    // The lines of this kind ("col", "row", "cell", "note", "image", "picture") are exactly those asked for
    // with has(), in any order.
    SheetExpectation& only(const std::string& kind);
    // There are exactly / at least n lines of this kind.
    SheetExpectation& count(const std::string& kind, int n);
    SheetExpectation& at_least(const std::string& kind, int n);

private:
    friend struct SecondReaderRecord;
    std::vector<std::string> has_, only_;
    std::map<std::string, int> count_, at_least_;
};

// What a reader must find in a workbook.
class WorkbookExpectation {
public:
    // The sheet titles, in order.
    WorkbookExpectation& sheets(std::vector<std::string> titles);
    SheetExpectation& sheet(const std::string& title);

private:
    friend struct SecondReaderRecord;
    std::vector<std::string> titles_;
    std::vector<std::pair<std::string, SheetExpectation>> sheets_;
};

// The second readers of a workbook: openpyxl reading the file itself, and openpyxl reading what
// LibreOffice makes of it (opened headless and saved as .xlsx again).
struct WorkbookReaders {
    WorkbookExpectation openpyxl;
    WorkbookExpectation libreoffice;
};

// A picture file as Pillow reads it; what is left empty (or negative) is not checked.
struct PictureExpectation {
    std::string format;  // "PNG", "JPEG", ...
    std::string size;    // "96x64"
    std::string mode;    // "RGB", "RGBA", "P", "L", ...
    // Compared with a reference picture, both taken to RGB: the largest and the mean difference
    // of a colour sample at most this; alpha_same: both have the same alpha channel (as RGBA).
    std::filesystem::path reference;
    int max_diff = -1;
    double mean_diff = -1;
    bool alpha_same = false;
};

// A CSV file as Python's csv module reads it (UTF-8, a byte order mark allowed): these rows.
struct CsvExpectation {
    std::vector<std::vector<std::string>> rows;
};

// A ZIP package as Python's zipfile reads it, every entry's CRC-32 checked: exactly `entries`
// entries, and under each name prefix (as "xl/media/") exactly that many; each entry under a prefix
// of `starting_with` begins with those bytes (a picture's signature).
struct ZipExpectation {
    std::size_t entries = 0;
    std::map<std::string, int> under;
    std::map<std::string, std::string> starting_with;
};

void keep_for_second_readers(const std::filesystem::path& output, const WorkbookReaders& expected);
void keep_for_second_readers(const std::filesystem::path& output, const ZipExpectation& expected);
void keep_for_second_readers(const std::filesystem::path& output, const PictureExpectation& expected);
void keep_for_second_readers(const std::filesystem::path& output, const CsvExpectation& expected);

}  // namespace testsupport
