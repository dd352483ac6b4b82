/*
 * Turns doubles and serial day numbers into text. format_double takes the shortest digits from
 * std::to_chars and places the decimal point itself; to_text calls it for numbers not marked
 * whole. serial_to_date_text rounds a serial to seconds, splits off the time of day and converts
 * the rest through two calendar helpers, which are inverses of each other and count days from
 * 1970-01-01. The functions share no state.
 */
#include "xlsx/values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace xlsx {

std::string format_double(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    // Shortest round-trip digits in the form [-]D[.DDDD]e(+|-)XX.
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (!s.empty() && s.front() == '-') {
        out.push_back('-');
        s.remove_prefix(1);
    }
    const std::size_t e = s.find('e');
    std::string digits;
    for (const char c : s.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    const int exp10 = std::atoi(std::string(s.substr(e + 1)).c_str());
    // 2.5 arrives as "2.5e+00": digits "25", exp10 0, decpt 1, so the point goes after the first
    // digit. Zero has digits "0" and decpt 1 and ends as "0.0".
    const int decpt = exp10 + 1;  // value = 0.DIGITS x 10^decpt
    // 0.0001 has decpt -3 and stays fixed, with three zeros put before its "1"; 0.00001 has decpt
    // -4 and takes the exponent form, as does 1e16 with decpt 17.
    if (decpt <= -4 || decpt > 16) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1, std::string::npos);
        }
        char eb[16];
        std::snprintf(eb, sizeof eb, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
        out += eb;
    } else if (decpt <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-decpt), '0');
        out += digits;
    } else if (static_cast<std::size_t>(decpt) < digits.size()) {
        out.append(digits, 0, static_cast<std::size_t>(decpt));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(decpt), std::string::npos);
    } else {
        // The point lies at or past the last digit, so zeros fill the gap: 1500 has digits "15"
        // and decpt 4 and becomes "1500.0".
        out += digits;
        out.append(static_cast<std::size_t>(decpt) - digits.size(), '0');
        out += ".0";
    }
    return out;
}

std::string to_text(const CellValue& v) {
    switch (v.kind) {
        case CellValue::Kind::Empty:
            return {};
        case CellValue::Kind::Number:
            return v.whole ? v.text : format_double(v.number);
        case CellValue::Kind::Boolean:
            return v.boolean ? "TRUE" : "FALSE";
        default:
            return v.text;
    }
}

namespace {

// Days since 0001-01-01 (proleptic Gregorian, day 0) -> y, m, d.
void civil_from_days(long long z, int& y, int& m, int& d) {
    // Howard Hinnant's algorithm, shifted to the 1970 epoch.
    z += 719468;
    // Division truncates toward zero, so negative day numbers are shifted first to get the floor;
    // doe then stays within 0..146096.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March (mp 0), which puts the leap day at the end of the year; January and
    // February therefore belong to the next calendar year below.
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

long long days_from_civil(int y, int m, int d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace

bool serial_to_date_text(double serial, bool date1904, CellValue::Kind& kind, std::string& text) {
    // Refusing NaN, infinities and huge serials here keeps llround in range. kind and text are
    // left untouched whenever the result is false.
    if (!std::isfinite(serial) || serial < 0 || serial > 2958466.0 + 1462) return false;
    // Whole seconds, rounded to nearest (as the text form shows seconds).
    const long long total_seconds = std::llround(serial * 86400.0);
    long long day = total_seconds / 86400;
    const long long secs = total_seconds % 86400;
    const int hh = static_cast<int>(secs / 3600), mi = static_cast<int>(secs / 60 % 60),
              ss = static_cast<int>(secs % 60);
    char buf[48];
    // The day is taken after rounding: 0.5 gives "12:00:00", while 0.999999 rounds up to 86400
    // seconds, hence day 1, and goes on to the date branches.
    if (day == 0 && serial < 1.0) {
        kind = CellValue::Kind::Time;
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hh, mi, ss);
        text = buf;
        return true;
    }
    long long days;
    // In the 1900 system the extra day ends at 60, so serials 59 and 60 both give 1900-02-28 and
    // 61 gives 1900-03-01.
    if (date1904) {
        days = days_from_civil(1904, 1, 1) + day;
    } else {
        // 1900 system: serial 1 = 1900-01-01; serial 60 is the fictitious 1900-02-29 (shown as
        // 1900-02-28 + 1 day by Python's openpyxl, which counts from 1899-12-30 after day 60).
        days = days_from_civil(1899, 12, 30) + day + (day < 60 ? 1 : 0);
    }
    int y, m, d;
    civil_from_days(days, y, m, d);
    if (y < 1 || y > 9999) return false;
    // The rounded seconds decide the kind: 45292 gives the Date 2024-01-01, 45292.5 the DateTime
    // 2024-01-01 12:00:00.
    if (secs == 0) {
        kind = CellValue::Kind::Date;
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    } else {
        kind = CellValue::Kind::DateTime;
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, hh, mi, ss);
    }
    text = buf;
    return true;
}

}  // namespace xlsx
