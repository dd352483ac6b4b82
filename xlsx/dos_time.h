// The date and time of a ZIP entry in the MS-DOS form of its headers (local time, two-second steps,
// from 1980 on): one conversion for the entries read and the entries written.
#pragma once

#include <cstdint>
#include <ctime>

namespace xlsx::detail {

struct DosTime {
    std::uint16_t time = 0, date = (1 << 5) | 1;  // 1980-01-01 00:00
    // A time before 1980 gives 1980-01-01 00:00, the earliest the form holds.
    static DosTime of(std::time_t t);
    static DosTime now();
};

}  // namespace xlsx::detail
