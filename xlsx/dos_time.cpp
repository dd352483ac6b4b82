/*
 * Packs a time_t into the two 16-bit fields by splitting it into local calendar parts and shifting
 * them into place; now() is of() on the current clock.
 */
#include "xlsx/dos_time.h"

namespace xlsx::detail {

DosTime DosTime::of(std::time_t t) {
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    DosTime d;
    if (tm.tm_year >= 80) {
        d.time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
        d.date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    }
    return d;
}

DosTime DosTime::now() { return of(std::time(nullptr)); }

}  // namespace xlsx::detail
