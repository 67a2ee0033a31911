/*
 * Turns the host's local clock into a day count with the time of day as fraction, the date part by
 * integer calendar arithmetic alone.
 */
#include "DateTime.h"

#include <chrono>
#include <ctime>

int DaysSince18991230(int year, int month, int day)
{
    // Civil date to a day count (H. Hinnant's algorithm), moved to the 1899-12-30 epoch.
    year -= month <= 2 ? 1 : 0;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = year - era * 400;
    // Months count from March, so a leap day comes last in its year: 1 March gives 0 and 28
    // February gives (153 * 11 + 2) / 5 + 27 = 364.
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const int daysSince1970 = era * 146097 + dayOfEra - 719468;
    // 1970-01-01 has day count 0 before this shift, so it gives 25569.
    return daysSince1970 + 25569;
}

TDateTime Now()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto fraction = duration_cast<microseconds>(now - system_clock::from_time_t(seconds)).count();
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    const double secondsOfDay = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec
                                + double(fraction) / 1e6;
    return DaysSince18991230(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) + secondsOfDay / 86400.0;
}
