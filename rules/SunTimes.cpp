#include "SunTimes.h"

#include <QTimeZone>

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
// The Sun's centre at sunrise and sunset: refraction and its half diameter.
constexpr double kSunriseZenith = 90.833;

double radians(double degrees)
{
    return degrees * kPi / 180;
}

double degrees(double radians)
{
    return radians * 180 / kPi;
}

struct SolarPosition
{
    double declination;   // degrees
    double equationOfTime; // minutes
};

// The Sun at a moment given as a Julian day.
SolarPosition solarPosition(double julianDay)
{
    const double t = (julianDay - 2451545.0) / 36525.0;
    const double meanLongitude = std::fmod(280.46646 + t * (36000.76983 + t * 0.0003032), 360.0);
    const double meanAnomaly = 357.52911 + t * (35999.05029 - 0.0001537 * t);
    const double eccentricity = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
    const double centre = std::sin(radians(meanAnomaly)) * (1.914602 - t * (0.004817 + 0.000014 * t))
                          + std::sin(radians(2 * meanAnomaly)) * (0.019993 - 0.000101 * t)
                          + std::sin(radians(3 * meanAnomaly)) * 0.000289;
    const double trueLongitude = meanLongitude + centre;
    const double omega = 125.04 - 1934.136 * t;
    const double apparentLongitude = trueLongitude - 0.00569 - 0.00478 * std::sin(radians(omega));
    const double meanObliquity = 23 + (26 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60) / 60;
    const double obliquity = meanObliquity + 0.00256 * std::cos(radians(omega));
    const double declination = degrees(std::asin(std::sin(radians(obliquity)) * std::sin(radians(apparentLongitude))));
    const double y = std::pow(std::tan(radians(obliquity / 2)), 2);
    const double l0 = radians(meanLongitude);
    const double m = radians(meanAnomaly);
    const double equation = y * std::sin(2 * l0) - 2 * eccentricity * std::sin(m)
                            + 4 * eccentricity * y * std::sin(m) * std::cos(2 * l0)
                            - 0.5 * y * y * std::sin(4 * l0) - 1.25 * eccentricity * eccentricity * std::sin(2 * m);
    return {declination, 4 * degrees(equation)};
}

// cos of the hour angle at which the Sun's centre is at the sunrise zenith;
// above 1 it never rises, below -1 it never sets.
double hourAngleCosine(double latitude, double declination)
{
    return std::cos(radians(kSunriseZenith)) / (std::cos(radians(latitude)) * std::cos(radians(declination)))
           - std::tan(radians(latitude)) * std::tan(radians(declination));
}

double julianDayAtMidnight(const QDate &date)
{
    return double(date.toJulianDay()) - 0.5;
}

// Minutes after midnight UTC of the event: -1 rising, +1 setting. The Sun
// is taken where it is at the event's own moment, found in two rounds.
std::optional<double> eventMinutes(const QDate &date, const Location &where, int side, bool *alwaysUp)
{
    double minutes = 720 - 4 * where.longitude;
    for (int round = 0; round < 3; ++round) {
        const SolarPosition sun = solarPosition(julianDayAtMidnight(date) + minutes / 1440.0);
        const double cosine = hourAngleCosine(where.latitude, sun.declination);
        if (cosine > 1 || cosine < -1) {
            if (alwaysUp)
                *alwaysUp = cosine < -1;
            return std::nullopt;
        }
        const double hourAngle = degrees(std::acos(cosine));
        minutes = 720 - 4 * (where.longitude - side * hourAngle) - sun.equationOfTime;
    }
    return minutes;
}

} // namespace

SunTimes SunTimesOn(const QDate &date, const Location &where)
{
    SunTimes times;
    const QDateTime midnight(date, QTime(0, 0), QTimeZone::utc());
    bool alwaysUp = false;
    if (const auto rise = eventMinutes(date, where, -1, &alwaysUp))
        times.sunrise = midnight.addMSecs(qint64(std::llround(*rise * 60000)));
    if (const auto set = eventMinutes(date, where, +1, &alwaysUp))
        times.sunset = midnight.addMSecs(qint64(std::llround(*set * 60000)));
    if (!times.sunrise || !times.sunset) {
        times.alwaysUp = alwaysUp;
        times.alwaysDown = !alwaysUp;
    }
    return times;
}
