// Column letters, cell references, the text form of values (format_double, dates), paths.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "xlsx/xlsx.h"

namespace {

// Letters count in base 26 with digits A=1 to Z=26 and no zero digit, so the width changes after
// 26, 702 and so on: 702 = 26*26 + 26 is ZZ and 703 = 1*676 + 1*26 + 1 is AAA. The last column,
// XFD, is 24*676 + 6*26 + 4 = 16384.
TEST(ColumnLetters, TableOfNumbers) {
    const struct {
        int n;
        const char* letters;
    } cases[] = {{1, "A"},     {2, "B"},     {25, "Y"},     {26, "Z"},      {27, "AA"},   {28, "AB"},
                 {52, "AZ"},   {53, "BA"},   {702, "ZZ"},   {703, "AAA"},   {704, "AAB"}, {16384, "XFD"},
                 {16383, "XFC"}, {18, "R"}, {731, "ABC"}};
    for (const auto& c : cases) {
        EXPECT_EQ(xlsx::column_letters(c.n), c.letters) << c.n;
        EXPECT_EQ(xlsx::column_number(c.letters), c.n) << c.letters;
    }
}

TEST(ColumnLetters, RoundTripEveryColumn) {
    // The bound is inclusive, as columns count from 1. ASSERT stops at the first mismatch instead
    // of reporting thousands.
    for (int n = 1; n <= xlsx::MAX_COLUMN; ++n) {
        ASSERT_EQ(xlsx::column_number(xlsx::column_letters(n)), n);
    }
}

TEST(ColumnLetters, LowerCaseAccepted) {
    EXPECT_EQ(xlsx::column_number("a"), 1);
    EXPECT_EQ(xlsx::column_number("aa"), 27);
    EXPECT_EQ(xlsx::column_number("xfd"), 16384);
    EXPECT_EQ(xlsx::column_number("Ab"), 28);
}

TEST(ColumnLetters, Rejected) {
    // 18278 is ZZZ, the largest number three letters can spell, so the limit has to come from the
    // column count and not from the length of the text.
    for (const int n : {0, -1, 16385, 18278, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
        EXPECT_THROW(xlsx::column_letters(n), xlsx::Error) << n;
    }
    // XFE is 16385, one past the last column. The throwing and the non-throwing form must refuse
    // the same inputs; 0 can stand for failure because no column has that number.
    for (const char* s : {"", "XFE", "ZZZ", "AAAA", "A1", "1", "$A", " A", "A ", "Ä", "-", "A-B"}) {
        EXPECT_THROW(xlsx::column_number(s), xlsx::Error) << s;
        EXPECT_EQ(xlsx::column_number_or_zero(s), 0) << s;
    }
}

TEST(CellReference, Split) {
    // The $ marks are dropped, the letters come back in upper case and the row is read as a
    // number, so B03 gives row 3.
    const struct {
        const char* ref;
        const char* col;
        int row;
    } cases[] = {{"B3", "B", 3},           {"A1", "A", 1},        {"$B$3", "B", 3},   {"$C7", "C", 7},
                 {"D$9", "D", 9},          {"xfd1048576", "XFD", 1048576},             {"aa10", "AA", 10},
                 {"B03", "B", 3},          {"ZZ99", "ZZ", 99}};
    for (const auto& c : cases) {
        const auto r = xlsx::split_cell_reference(c.ref);
        EXPECT_EQ(r.column, c.col) << c.ref;
        EXPECT_EQ(r.row, c.row) << c.ref;
    }
}

TEST(CellReference, Malformed) {
    // XFE1 and A1048577 are each one past the sheet's edge. The row of twenty digits does not fit
    // an int and must be refused, not wrapped into a valid row.
    for (const char* s : {"", "B", "3", "B0", "3B", "B-3", "B3 ", " B3", "AAAA1", "XFE1", "A1048577", "$$A1",
                          "A$$1", "A1:B2", "B3.5", "Sheet1!B3", "B99999999999999999999"}) {
        EXPECT_THROW(xlsx::split_cell_reference(s), xlsx::Error) << s;
    }
    // This form reports failure by its result and gives the column as a number, column before row.
    // Unlike split_cell_reference it takes no $ marks.
    int c = 0, r = 0;
    EXPECT_TRUE(xlsx::parse_cell_reference("C12", c, r));
    EXPECT_EQ(c, 3);
    EXPECT_EQ(r, 12);
    EXPECT_FALSE(xlsx::parse_cell_reference("$C$12", c, r));
}

// Expected texts are Python's repr() of the same doubles.
TEST(FormatDouble, PythonRepr) {
    // The digits are the fewest that read back as the same double. Plain notation holds from
    // 0.0001 up to just below 1e+16, and whole values keep their ".0"; outside that range the
    // exponent has a sign and at least two digits.
    const struct {
        double d;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {2.5, "2.5"},
        {12.0, "12.0"},
        {1e-05, "1e-05"},
        {1e+16, "1e+16"},
        {9999999999999998.0, "9999999999999998.0"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {9.999999999999999e-05, "9.999999999999999e-05"},
        {1000000000000000.0, "1000000000000000.0"},
        {123456789012345.6, "123456789012345.6"},
        {1234567890123456.8, "1234567890123456.8"},
        {0.1, "0.1"},
        {0.30000000000000004, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {-1.5, "-1.5"},
        {1e-300, "1e-300"},
        {5e-324, "5e-324"},
        {1.7976931348623157e+308, "1.7976931348623157e+308"},
        {1e+22, "1e+22"},
        {100.0, "100.0"},
        {-1e-05, "-1e-05"},
        {3.14159, "3.14159"},
        {2.220446049250313e-16, "2.220446049250313e-16"},
        {45000.5, "45000.5"},
        {0.5, "0.5"},
        {1.5e-07, "1.5e-07"},
        {1.5e+16, "1.5e+16"},
        {1e+100, "1e+100"},
        {16.285714285714285, "16.285714285714285"},
    };
    // Comparing texts also tells -0.0 from 0.0, which are equal as doubles.
    for (const auto& c : cases) EXPECT_EQ(xlsx::format_double(c.d), c.text) << c.text;
    EXPECT_EQ(xlsx::format_double(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(xlsx::format_double(-std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(xlsx::format_double(std::nan("")), "nan");
}

TEST(ToText, Kinds) {
    using K = xlsx::CellValue::Kind;
    xlsx::CellValue v;
    EXPECT_EQ(xlsx::to_text(v), "");
    v.kind = K::Number;
    v.whole = true;
    // Thirty digits are more than a double can hold, so a whole number has to be shown from its
    // text.
    v.text = "123456789012345678901234567890";
    EXPECT_EQ(xlsx::to_text(v), "123456789012345678901234567890");
    // The long text is still set here; with whole off, the result must come from number alone.
    v.whole = false;
    v.number = 12.0;
    EXPECT_EQ(xlsx::to_text(v), "12.0");
    v.number = 1e-5;
    EXPECT_EQ(xlsx::to_text(v), "1e-05");
    // Starting afresh keeps the number's fields from hiding a mistake in the next kind.
    v = {};
    v.kind = K::Boolean;
    v.boolean = true;
    EXPECT_EQ(xlsx::to_text(v), "TRUE");
    v.boolean = false;
    EXPECT_EQ(xlsx::to_text(v), "FALSE");
    v = {};
    v.kind = K::Error;
    v.text = "#N/A";
    EXPECT_EQ(xlsx::to_text(v), "#N/A");
    v.kind = K::Formula;
    v.text = "=SUM(A1:A3)";
    EXPECT_EQ(xlsx::to_text(v), "=SUM(A1:A3)");
    v.kind = K::Text;
    v.text = "文本 text";
    EXPECT_EQ(xlsx::to_text(v), "文本 text");
}

// Expected texts follow openpyxl's from_excel (the 1900 leap-year bug included), shown in the
// layer's text form.
TEST(SerialDates, TextForm) {
    using K = xlsx::CellValue::Kind;
    // Serial 60 is the 29 February 1900 that never existed; it shares 28 February with 59, and 61
    // goes on with 1 March. Below 1 there is only a time of day. In the 1904 system day 0 is 1
    // January 1904, so 1 is the 2nd.
    const struct {
        double serial;
        bool d1904;
        K kind;
        const char* text;
    } cases[] = {
        {0, false, K::Time, "00:00:00"},
        {0.5, false, K::Time, "12:00:00"},
        {0.999988425925926, false, K::Time, "23:59:59"},
        {1, false, K::Date, "1900-01-01"},
        {59, false, K::Date, "1900-02-28"},
        {60, false, K::Date, "1900-02-28"},
        {61, false, K::Date, "1900-03-01"},
        {45000, false, K::Date, "2023-03-15"},
        {45000.5, false, K::DateTime, "2023-03-15 12:00:00"},
        {45000.25 + 1.0 / 86400, false, K::DateTime, "2023-03-15 06:00:01"},
        {2958465, false, K::Date, "9999-12-31"},
        {1, true, K::Date, "1904-01-02"},
        {1.5, true, K::DateTime, "1904-01-02 12:00:00"},
        {0.25, true, K::Time, "06:00:00"},
    };
    for (const auto& c : cases) {
        K kind{};
        std::string text;
        // ASSERT, because kind and text are worth comparing only after a conversion that
        // succeeded.
        ASSERT_TRUE(xlsx::serial_to_date_text(c.serial, c.d1904, kind, text)) << c.serial;
        EXPECT_EQ(text, c.text) << c.serial;
        EXPECT_EQ(kind, c.kind) << c.serial;
    }
    K kind{};
    std::string text;
    // 3e6 lies past 2958465, the last day of 9999. NaN compares false with every bound, so a range
    // check must be written to catch it.
    EXPECT_FALSE(xlsx::serial_to_date_text(-1, false, kind, text));
    EXPECT_FALSE(xlsx::serial_to_date_text(3e6, false, kind, text));
    EXPECT_FALSE(xlsx::serial_to_date_text(std::nan(""), false, kind, text));
}

TEST(Paths, Utf8RoundTrip) {
    const std::string name = "目录/文件 name.xlsx";
    EXPECT_EQ(xlsx::path_to_utf8(xlsx::path_from_utf8(name)), name);
    // The slash must still separate directories after the conversion, with the non-ASCII file name
    // whole.
    EXPECT_EQ(xlsx::path_from_utf8(name).filename(), xlsx::path_from_utf8("文件 name.xlsx"));
}

}  // namespace
