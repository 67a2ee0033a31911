#pragma once

#include <QDate>
#include <QDateTime>

#include <optional>

// Where on Earth a module is, for its sunrise and sunset.
struct Location
{
    double latitude = 0;  // degrees, north positive
    double longitude = 0; // degrees, east positive

    friend bool operator==(const Location &, const Location &) = default;
};

// Sunrise and sunset of one day at a place, in UTC: the Sun's centre 0.833°
// below the horizon (refraction and its radius), by the NOAA solar
// calculator's formulas (after Meeus). Empty when the Sun does not rise (a
// polar night) or does not set (a polar day) that day.
struct SunTimes
{
    std::optional<QDateTime> sunrise;
    std::optional<QDateTime> sunset;
    // The Sun stays above the horizon all day: a polar day.
    bool alwaysUp = false;
    // It stays below: a polar night.
    bool alwaysDown = false;
};

// For the civil date given, as UTC counts it.
SunTimes SunTimesOn(const QDate &date, const Location &where);
