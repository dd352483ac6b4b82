// Cell values as stored, and their text form.
#pragma once

#include <string>

namespace xlsx {

struct CellValue {
    enum class Kind { Empty, Number, Text, Boolean, Error, Formula, Date, DateTime, Time };
    Kind kind = Kind::Empty;
    // Number: `whole` tells whether the stored text is a whole number (digits only, no point or
    // exponent); then `text` holds its exact decimal digits (with "-" when negative, no matter how
    // large) and `number` the nearest double; else `number` holds the double.
    bool whole = false;
    double number = 0.0;  // Number; the serial for Date/DateTime/Time stored as numbers
    bool boolean = false;
    // Text: the text. Error: "#N/A" etc. Formula: "=" + formula text. Number (whole): digits.
    // Date/DateTime/Time: the text form (see to_text).
    std::string text;

    bool empty() const { return kind == Kind::Empty; }
};

// The text form of a value: "" for empty; text unchanged; whole numbers as their digits; other
// numbers as the shortest round-trip decimal with a decimal point ("2.5", "12.0", "1e-05", "1e+16");
// "TRUE"/"FALSE"; dates "YYYY-MM-DD", date-times "YYYY-MM-DD HH:MM:SS", times "HH:MM:SS";
// errors and formulas as stored.
std::string to_text(const CellValue& v);

// Shortest round-trip decimal of a double, as Python's repr gives it: fixed notation with at least
// one digit after the point for 1e-4 <= |d| < 1e16 ("2.5", "12.0", "0.0001"), else exponent form
// ("1e-05", "1.5e+16"); "nan", "inf", "-inf"; "-0.0".
std::string format_double(double d);

// Excel serial date -> text form and kind (Date for whole days, Time for 0 <= serial < 1, else
// DateTime), rounded to the nearest second. `date1904` selects the 1904 date system. Serials outside
// years 1..9999 give false.
bool serial_to_date_text(double serial, bool date1904, CellValue::Kind& kind, std::string& text);

}  // namespace xlsx
