/*
 * Turns one reading of the system time into local calendar fields and their UTC offset.
 */
#include "Clock.h"

#include <ctime>

namespace pagrim {

LocalTime SystemClock::Now() const
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    LocalTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec;
    // tm_gmtoff is in seconds, positive east of UTC: 19800 / 60 gives 330.
    t.utcOffsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
    return t;
}

} // namespace pagrim
