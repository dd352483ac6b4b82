// Cell values as stored: kinds, text forms, shared formulas, rows and cells without r, and the
// agreement with openpyxl on every fixture and corpus workbook (what openpyxl reads of them is
// committed as tests/fixtures/xlsx/openpyxl_cells.tsv).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include <zlib.h>

#include "xlsx/formula.h"
#include "xlsx/shared_strings.h"
#include "xlsx/styles.h"
#include "xlsx_test_util.h"

namespace {

using namespace xlsxtest;
using K = xlsx::CellValue::Kind;

// Loads hand_cells.xlsx for each test and reads its sheet "cells" by A1-style references. gtest
// builds a new fixture object for every test, so each one works on a freshly loaded workbook and
// nothing carries over between them.
class HandCells : public ::testing::Test {
protected:
    void SetUp() override {
        wb = load(fixture("hand_cells.xlsx"));
        ws = sheet(*wb, "cells");
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use ws without
        // checking it for null.
        ASSERT_NE(ws, nullptr);
    }
    // Splits a reference into column letters and row, then turns the letters into a number counted
    // from 1: "Z99" is read as cell(99, 26).
    xlsx::CellValue at(const std::string& ref) const {
        const auto r = xlsx::split_cell_reference(ref);
        return ws->cell(r.row, xlsx::column_number(r.column));
    }
    std::string text(const std::string& ref) const { return xlsx::to_text(at(ref)); }
    // Owns the workbook that ws points into, so ws must not be used once wb is reset or replaced.
    std::unique_ptr<xlsx::Workbook> wb;
    xlsx::Worksheet* ws = nullptr;
};

TEST_F(HandCells, SharedInlineRichAndPhoneticStrings) {
    EXPECT_EQ(at("A1").kind, K::Text);
    EXPECT_EQ(text("A1"), "zero");
    EXPECT_EQ(text("B1"), "rich runs  ");     // runs joined, preserved spaces kept
    EXPECT_EQ(text("C1"), "東京");           // phonetic run left out
    EXPECT_EQ(text("D1"), "A_x0042_\xF0\x9F\x98\x80");  // _xHHHH_ decoded, _x005F_ is "_", pairs joined
    EXPECT_EQ(text("E1"), "  ");             // whitespace-only preserved text
    EXPECT_EQ(text("F1"), "a&b<c>中");       // entities and character references
    EXPECT_EQ(text("G3"), " inline ");
    EXPECT_EQ(text("H3"), "inline");
    EXPECT_EQ(text("I3"), "\rcr\r\n");       // CR kept (written as &#13;)
    EXPECT_EQ(text("J3"), "a\nb\nc");          // literal CR LF and CR read as LF, as XML wants
    EXPECT_EQ(at("D3").kind, K::Text);       // t="str"
    EXPECT_EQ(text("D3"), "formula 1 text");
}

TEST_F(HandCells, NumbersAsStored) {
    // The text form and the number are checked separately because neither can stand in for the
    // other. A2 and B2 both hold the number 12, and only whole and the text tell "12" from "12.0".
    // D2 has 30 digits, more than a double can hold, yet its text must keep every one. K2 is
    // -(2^64 + 1), outside the 64-bit integers, so whole must not depend on the value fitting one.
    const struct {
        const char* ref;
        bool whole;
        const char* text;
        double number;
    } cases[] = {
        {"A2", true, "12", 12},
        {"B2", false, "12.0", 12},
        {"C2", false, "1e-05", 1e-5},
        {"D2", true, "123456789012345678901234567890", 1.2345678901234568e29},
        {"E2", true, "-7", -7},
        {"F2", true, "0", 0},
        {"G2", false, "1e+16", 1e16},
        {"H2", false, "0.0001", 0.0001},
        {"I2", true, "5", 5},
        {"J2", true, "42", 42},
        {"K2", true, "-18446744073709551617", -18446744073709551617.0},
        {"L2", false, "2500.0", 2500},
    };
    for (const auto& c : cases) {
        const auto v = at(c.ref);
        EXPECT_EQ(v.kind, K::Number) << c.ref;
        EXPECT_EQ(v.whole, c.whole) << c.ref;
        EXPECT_EQ(xlsx::to_text(v), c.text) << c.ref;
        EXPECT_DOUBLE_EQ(v.number, c.number) << c.ref;
    }
}

TEST_F(HandCells, BooleansErrorsAndEmpty) {
    EXPECT_EQ(at("A3").kind, K::Boolean);
    EXPECT_TRUE(at("A3").boolean);
    EXPECT_EQ(text("A3"), "TRUE");
    EXPECT_EQ(text("B3"), "FALSE");
    EXPECT_EQ(at("C3").kind, K::Error);
    EXPECT_EQ(text("C3"), "#N/A");
    EXPECT_TRUE(at("E3").empty());  // <v></v>
    EXPECT_TRUE(at("F3").empty());  // styled, no value
    EXPECT_TRUE(at("Z99").empty());
    // Rows and columns count from 1 and the last column is XFD, 16384. Row 0, column 0 and column
    // 20000 therefore lie outside the sheet, and reading them must give an empty value, not an
    // error.
    EXPECT_TRUE(ws->cell(0, 1).empty());
    EXPECT_TRUE(ws->cell(1, 0).empty());
    EXPECT_TRUE(ws->cell(1, 20000).empty());
}

TEST_F(HandCells, DatesAndTimes) {
    // The kind follows from the number format and the value together: a date format on a whole
    // serial gives Date, with a fraction DateTime, and on a fraction of a day alone Time. Elapsed
    // formats go on counting past 24 hours, so a day and a half shows as 36:00:00.
    const struct {
        const char* ref;
        K kind;
        const char* text;
    } cases[] = {
        {"A4", K::Date, "2023-03-15"},        // custom yyyy/mm/dd
        {"B4", K::DateTime, "2023-03-15 18:00:00"},
        {"C4", K::Date, "2023-03-15"},        // East Asian built-in 31
        {"D4", K::Time, "36:00:00"},          // elapsed [h]:mm:ss (built-in 46)
        {"E4", K::Time, "06:00:00"},          // a date format on a fraction of a day
        {"F4", K::Date, "2024-01-05"},        // t="d"
        {"G4", K::DateTime, "2024-01-05 13:45:30"},
        {"H4", K::Time, "12:30:00"},
        {"I4", K::Number, "-5"},              // a negative serial is no date
    };
    for (const auto& c : cases) {
        EXPECT_EQ(at(c.ref).kind, c.kind) << c.ref;
        EXPECT_EQ(text(c.ref), c.text) << c.ref;
    }
    // The serial stays readable beside the date text: 45000 is 2023-03-15 and .75 of a day is
    // 18:00.
    EXPECT_DOUBLE_EQ(at("B4").number, 45000.75);
}

TEST_F(HandCells, FormulasAndSharedFormulas) {
    EXPECT_EQ(at("A5").kind, K::Formula);
    EXPECT_EQ(text("A5"), "=A1+$B$1+B$2+$C3+SUM(A1:B2)");
    EXPECT_EQ(text("B5"), "=B1+$B$1+C$2+$C3+SUM(B1:C2)");
    // C6 lies one row below and two columns right of A5, and its text is A5's moved by that much:
    // A1 becomes C2, B$2 becomes D$2 as its row is fixed, $C3 becomes $C4 as its column is fixed,
    // and $B$1 stays.
    EXPECT_EQ(text("C6"), "=C2+$B$1+D$2+$C4+SUM(C2:D3)");
    EXPECT_EQ(text("D6"), "=Sheet2!A2&\"A1\"&LOG10(A2)&SUM(A:A)&SUM(2:3)&'my sheet'!B3");
    EXPECT_EQ(text("E5"), "=A1:A2*2");  // array formula: its text
    EXPECT_EQ(text("F6"), "=");         // a dependent whose master is unknown
    EXPECT_EQ(text("G7"), "=A2");
}

TEST_F(HandCells, RowsAndCellsWithoutR) {
    EXPECT_EQ(text("A8"), "81");
    EXPECT_EQ(text("B8"), "82");
    EXPECT_EQ(text("E8"), "85");
    EXPECT_EQ(text("F8"), "86");  // follows E8
    EXPECT_EQ(text("A9"), "zero");
    EXPECT_EQ(text("A12"), "1");  // cells out of order in their row
    EXPECT_EQ(text("B12"), "2");
    EXPECT_EQ(text("C12"), "3");
    EXPECT_EQ(ws->max_row(), 20);
    EXPECT_EQ(ws->row_height(15), 30.0);
    // A row without a height of its own gives no value instead of a default height, so callers can
    // tell the two apart.
    EXPECT_FALSE(ws->row_height(14).has_value());
}

TEST(Values, SharedStringIndexBeyondTheTable) {
    auto wb = load(fixture("hand_bad_index.xlsx"));
    auto* ws = wb->worksheets().front();
    // A bad string index costs only its own cell: A1 reads as empty and the load does not fail,
    // while B1 still finds its string.
    EXPECT_TRUE(ws->cell(1, 1).empty());
    EXPECT_EQ(xlsx::to_text(ws->cell(1, 2)), "zero");
}

TEST(Values, Date1904) {
    auto wb = load(fixture("hand_1904.xlsx"));
    auto* ws = wb->worksheets().front();
    // Serial 0 is 1904-01-01 in the 1904 date system, so serial 1 is the date expected here; in
    // the 1900 system the same serial falls in January 1900.
    EXPECT_EQ(xlsx::to_text(ws->cell(1, 1)), "1904-01-02");
    EXPECT_EQ(xlsx::to_text(ws->cell(1, 2)), "12:00:00");
}

TEST(Values, XlsxWriterWorkbook) {
    auto wb = load(fixture("xw_values.xlsx"));
    std::vector<std::string> titles;
    for (auto* ws : wb->worksheets()) titles.push_back(ws->title());
    EXPECT_EQ(titles, (std::vector<std::string>{"values", "第二页", "empty"}));  // the chart sheet is left out
    auto* ws = sheet(*wb, "values");
    EXPECT_EQ(xlsx::to_text(ws->cell(2, 1)), "  leading and trailing  ");
    EXPECT_EQ(xlsx::to_text(ws->cell(6, 1)), "line1\nline2");
    EXPECT_EQ(xlsx::to_text(ws->cell(7, 1)), "literal _x0041_ escape");  // XlsxWriter escaped it as _x005F_
    EXPECT_EQ(xlsx::to_text(ws->cell(9, 1)), "   ");
    EXPECT_EQ(xlsx::to_text(ws->cell(1, 2)), "bold and italic");
    EXPECT_EQ(xlsx::to_text(ws->cell(5, 3)), "12");  // XlsxWriter writes 12.0 as 12
    EXPECT_EQ(xlsx::to_text(ws->cell(3, 5)), "=1/0");
    EXPECT_EQ(xlsx::to_text(ws->cell(4, 6)), "2023-03-15");
    EXPECT_EQ(xlsx::to_text(ws->cell(5, 6)), "2023-03-15");  // yyyy"年"m"月"d"日"
    EXPECT_EQ(xlsx::to_text(ws->cell(7, 6)), "45000.5");     // 0.00 is no date format
    EXPECT_EQ(xlsx::to_text(ws->cell(8, 6)), "45000");       // "d"0: a quoted d is no date
    EXPECT_EQ(xlsx::to_text(ws->cell(9, 6)), "45000");       // [Red]0.00
    EXPECT_EQ(ws->max_row(), 15);
    // A sheet without cells still reports one row, so a loop from 1 to max_row() runs once and
    // finds only empty cells.
    EXPECT_EQ(sheet(*wb, "empty")->max_row(), 1);
    EXPECT_TRUE(sheet(*wb, "empty")->cell(1, 1).empty());
}

TEST(Values, InlineStringsOfConstantMemoryMode) {
    auto wb = load(fixture("xw_inline.xlsx"));
    auto* ws = wb->worksheets().front();
    EXPECT_EQ(xlsx::to_text(ws->cell(1, 1)), "inline text");
    EXPECT_EQ(xlsx::to_text(ws->cell(1, 2)), "  spaced  ");
    EXPECT_EQ(xlsx::to_text(ws->cell(1, 3)), "7");
    EXPECT_EQ(xlsx::to_text(ws->cell(2, 1)), "second row");
}

TEST(Values, PrefixedWorksheet) {
    auto wb = load(fixture("hand_prefixed.xlsx"));
    auto* ws = wb->worksheets().front();
    EXPECT_EQ(xlsx::to_text(ws->cell(1, 1)), "prefixed");
    EXPECT_EQ(xlsx::to_text(ws->cell(1, 2)), "2");
    EXPECT_EQ(ws->max_row(), 3);
    EXPECT_EQ(ws->row_height(3), 20.0);
}

TEST(Values, UnsortedRows) {
    auto wb = load(fixture("hand_unsorted.xlsx"));
    auto* ws = wb->worksheets().front();
    // The last row is the highest row number, whatever order the row elements come in.
    EXPECT_EQ(ws->max_row(), 9);
    EXPECT_EQ(xlsx::to_text(ws->cell(5, 1)), "5");
    EXPECT_EQ(xlsx::to_text(ws->cell(2, 1)), "2");
    EXPECT_EQ(xlsx::to_text(ws->cell(2, 2)), "22");  // from the second element of row 2
    EXPECT_EQ(ws->row_height(2), 22.0);
}

// ---- agreement with openpyxl -----------------------------------------------------------------

// Cells where the layer and openpyxl differ on purpose, by file and "sheet!row,col".
const std::set<std::string> INTENDED = {
    "hand_cells.xlsx:cells!1,4",  // _xHHHH_ escapes decoded (openpyxl keeps them)
    "hand_cells.xlsx:cells!3,4",
    "hand_cells.xlsx:cells!4,3",  // East Asian built-in date format 31 (unknown to openpyxl)
    "hand_cells.xlsx:cells!4,9",  // a negative serial in a date format stays a number
    "xw_values.xlsx:values!7,1",  // XlsxWriter's _x005F_ escape (openpyxl drops "x005F_" only)
};

// Undoes the escapes of a dumped cell text: a backslash before t, r or n gives the control
// character, and before any other character that character itself. A lone backslash at the end is
// kept.
std::string unescape_dump(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            // Advancing i here consumes the escaped character as well. Two backslashes followed by
            // t thus give one backslash and a t; otherwise the second backslash would start an
            // escape of its own and yield a tab.
            const char c = s[++i];
            out += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Splits a line into n fields, for n of at least 1. The last field takes the whole rest of the
// line, further tabs included, and fields the line lacks come back empty, so callers may index all
// n without checking the size.
std::vector<std::string> tab_fields(const std::string& line, std::size_t n) {
    std::vector<std::string> f;
    std::size_t s = 0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const std::size_t t = line.find('\t', s);
        f.push_back(line.substr(s, t - s));
        // With no tab left, the substr above has already taken the rest. Setting s to line.size()
        // keeps later substr calls valid and makes them return empty strings; a position beyond
        // the size would throw.
        s = t == std::string::npos ? line.size() : t + 1;
    }
    f.push_back(line.substr(s));
    return f;
}

// What openpyxl read of one workbook, with the size and CRC-32 of the file it read.
struct OpenpyxlCells {
    // Read by the Corpus test, which looks for missing workbooks only among the "corpus" entries.
    std::string where;  // "fixture" or "corpus"
    std::uint64_t size = 0;
    std::string crc;    // 8 hex digits
    std::map<std::string, std::string> cells;  // "sheet!row,col" -> text
};

// tests/fixtures/xlsx/openpyxl_cells.tsv (made by openpyxl_cells.py --expectation), by file name.
const std::map<std::string, OpenpyxlCells>& openpyxl_cells() {
    // Parsed once, on the first call, and kept until the program ends, so references and iterators
    // into the map stay valid between calls.
    static const std::map<std::string, OpenpyxlCells> all = [] {
        std::map<std::string, OpenpyxlCells> m;
        std::istringstream in(testsupport::read_file(fixture("openpyxl_cells.tsv")));
        OpenpyxlCells* current = nullptr;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("workbook\t", 0) == 0) {
                const auto f = tab_fields(line, 5);
                // The lines that follow belong to this workbook until the next "workbook" line.
                // The pointer stays good while the map grows, because inserting into a std::map
                // does not move its elements.
                current = &m[f[2]];
                *current = OpenpyxlCells{f[1], std::stoull(f[3]), f[4], {}};
            } else if (current) {
                const auto f = tab_fields(line, 4);
                // The key has the form all_cells() builds, such as "cells!1,4" for D1, so both
                // maps can be searched with the same string. The text is unescaped only after the
                // split; done earlier, a tab inside a cell would look like a field separator.
                current->cells[f[0] + "!" + f[1] + "," + f[2]] = unescape_dump(f[3]);
            }
        }
        return m;
    }();
    return all;
}

std::string crc_hex(const std::string& bytes) {
    // Eight digits and the terminating null. The zero padding and lower case matter because the
    // result is compared as a string with the one in the table.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x",
                  static_cast<unsigned>(::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()))));
    return hex;
}

// Compares the text forms in both directions: first each cell openpyxl has, then the cells only
// the layer has. A failed ASSERT leaves this function alone, so the callers' loops go on with the
// next workbook.
void expect_agreement(const fs::path& path) {
    const std::string file = path.filename().string();
    const auto found = openpyxl_cells().find(file);
    ASSERT_NE(found, openpyxl_cells().end())
        << file << " is not in openpyxl_cells.tsv: remake it with tests/fixtures/xlsx/openpyxl_cells.py --expectation";
    const OpenpyxlCells& theirs = found->second;
    const std::string bytes = testsupport::read_file(path);
    // Checked before any cell, so that a workbook changed since the table was made gives this one
    // message instead of a list of cell differences.
    ASSERT_TRUE(bytes.size() == theirs.size && crc_hex(bytes) == theirs.crc)
        << file << " is not the file openpyxl_cells.tsv was made from: remake it with "
                   "tests/fixtures/xlsx/openpyxl_cells.py --expectation";
    auto wb = load(path);
    // Columns past 120 are not read. A cell that openpyxl has further right would be reported as
    // missing from the layer, so the limit must cover the widest workbook in the table.
    const auto ours = all_cells(*wb, 120);
    for (const auto& [ref, text] : theirs.cells) {
        if (INTENDED.count(file + ":" + ref)) continue;
        const auto it = ours.find(ref);
        if (it == ours.end()) {
            ADD_FAILURE() << file << " " << ref << ": openpyxl has '" << text << "', the layer nothing";
        } else {
            EXPECT_EQ(it->second, text) << file << " " << ref;
        }
    }
    // Cells that both sides have were compared above, so this pass reports only those openpyxl
    // lacks.
    for (const auto& [ref, text] : ours) {
        if (!theirs.cells.count(ref) && !INTENDED.count(file + ":" + ref)) {
            ADD_FAILURE() << file << " " << ref << ": the layer has '" << text << "', openpyxl nothing";
        }
    }
}

TEST(OpenpyxlAgreement, Fixtures) {
    // The list is fixed: a new fixture is compared only once it is named here, and it then needs
    // its entry in openpyxl_cells.tsv too.
    for (const char* name : {"xw_values.xlsx", "xw_inline.xlsx", "xw_cols.xlsx", "xw_pictures.xlsx", "opx_values.xlsx",
                             "opx_iso_dates.xlsx", "opx_anchors.xlsx", "hand_cells.xlsx", "hand_1904.xlsx",
                             "hand_unsorted.xlsx", "hand_preserve.xlsx"}) {
        SCOPED_TRACE(name);
        expect_agreement(fixture(name));
    }
}

// Every readable corpus workbook, and no expectation for a corpus workbook that is gone.
TEST(OpenpyxlAgreement, Corpus) {
    std::set<std::string> seen;
    for (const auto& p : corpus_workbooks()) {
        // Skipped before it enters seen, so a corpus entry for such a file in the table would fail
        // the check below.
        if (is_encrypted_sample(p)) continue;
        SCOPED_TRACE(p.filename().string());
        seen.insert(p.filename().string());
        expect_agreement(p);
    }
    for (const auto& [name, cells] : openpyxl_cells()) {
        if (cells.where == "corpus") {
            EXPECT_TRUE(seen.count(name)) << name << " is no longer in the corpus";
        }
    }
    // Without this, a corpus folder with no readable workbook would pass as long as the table
    // names none either.
    EXPECT_FALSE(seen.empty());
}

// ---- the pieces underneath -------------------------------------------------------------------

TEST(ShiftFormula, Table) {
    using xlsx::detail::shift_formula;
    // Relative parts move by rows and cols, parts fixed with $ stay, and a reference pushed off
    // the sheet becomes #REF!, as A1 moved up or XFD1 moved right. Several rows hold text that
    // only looks like a reference: LOG10 could be column LOG, row 10, but is a function name
    // before its parenthesis, and the A1 inside quotes or in Table1[Col A1] must stay as it is.
    const struct {
        const char* in;
        int rows, cols;
        const char* out;
    } cases[] = {
        {"A1+B2", 1, 1, "B2+C3"},
        {"$A$1+A$1+$A1", 2, 2, "$A$1+C$1+$A3"},
        {"SUM(A1:B2)", 0, 1, "SUM(B1:C2)"},
        {"SUM(A:A)", 0, 2, "SUM(C:C)"},
        {"SUM($A:B)", 0, 1, "SUM($A:C)"},
        {"SUM(1:2)", 3, 0, "SUM(4:5)"},
        {"\"A1\"&A1", 1, 0, "\"A1\"&A2"},
        {"'Sheet 1'!A1", 1, 0, "'Sheet 1'!A2"},
        {"Sheet1!A1", 0, 1, "Sheet1!B1"},
        {"LOG10(A1)", 1, 0, "LOG10(A2)"},
        {"A1", -1, 0, "#REF!"},
        {"XFD1", 0, 1, "#REF!"},
        {"Table1[Col A1]+A1", 1, 0, "Table1[Col A1]+A2"},
        {"TRUE+A1", 1, 0, "TRUE+A2"},
        {"1.5E+3+A1", 1, 0, "1.5E+3+A2"},
        {"_xlfn.CONCAT(A1)", 1, 0, "_xlfn.CONCAT(A2)"},
        {"表1!A1", 1, 0, "表1!A2"},
        {"#N/A", 1, 1, "#N/A"},
    };
    for (const auto& c : cases) EXPECT_EQ(shift_formula(c.in, c.rows, c.cols), c.out) << c.in;
}

TEST(DateFormats, Codes) {
    using xlsx::detail::is_date_format_code;
    for (const char* code : {"yyyy-mm-dd", "m/d/yy h:mm", "hh:mm:ss", "[h]:mm:ss", "mm:ss.0", "yyyy\"年\"m\"月\"d\"日\"",
                             "[$-409]mmmm d, yyyy", "d-mmm", "[DBNum1][$-804]yyyy\"年\"m\"月\"d\"日\"", "AM/PM h"}) {
        EXPECT_TRUE(is_date_format_code(code)) << code;
    }
    // Many of these contain a letter that would mean a date elsewhere: the d in quotes, after a
    // backslash or inside [Red]. A plain search for date letters would take them for dates.
    for (const char* code : {"General", "0.00", "#,##0", "0.00E+00", "\"d\"0", "[Red]0.00", "@", "\\d0", "0_)",
                             "#,##0.00 \"元\"", "0;[Red]-0"}) {
        EXPECT_FALSE(is_date_format_code(code)) << code;
    }
    // Only a time unit in brackets counts as elapsed; the same format with a bare hh is a time of
    // day.
    EXPECT_TRUE(xlsx::detail::is_elapsed_format_code("[h]:mm:ss"));
    EXPECT_TRUE(xlsx::detail::is_elapsed_format_code("[mm]:ss"));
    EXPECT_FALSE(xlsx::detail::is_elapsed_format_code("hh:mm:ss"));
}

TEST(OoxmlEscapes, Decode) {
    using xlsx::detail::decode_ooxml_escapes;
    EXPECT_EQ(decode_ooxml_escapes("a_x0041_b"), "aAb");
    // The decoded "_" is not read again as the start of another escape, so the x0041_ after it
    // stays literal. That is how a text can hold something that looks like an escape.
    EXPECT_EQ(decode_ooxml_escapes("_x005F_x0041_"), "_x0041_");
    EXPECT_EQ(decode_ooxml_escapes("_x000D__x000A_"), "\r\n");
    // The two halves of a surrogate pair are joined before being written as UTF-8: D83D and DE00
    // make U+1F600, four bytes. A half without its partner, as in the next line, becomes the
    // replacement character U+FFFD.
    EXPECT_EQ(decode_ooxml_escapes("_xD83D__xDE00_"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(decode_ooxml_escapes("_xD83D_"), "\xEF\xBF\xBD");
    // An escape needs exactly four hex digits and the closing underscore; anything else is left
    // unchanged.
    EXPECT_EQ(decode_ooxml_escapes("_x12_ _xZZZZ_ _x0041"), "_x12_ _xZZZZ_ _x0041");
}

}  // namespace
