#pragma once

#include "SunTimes.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <optional>

// One entry of a relay's schedule, as written: "Mon-Fri 06:30 on",
// "Sat,Sun sunset+0:15 on", "daily 23:30 off".
struct ScheduleEntry
{
    enum class At { Clock, Sunrise, Sunset };

    QString text;
    // Bit 0 Monday ... bit 6 Sunday.
    quint8 days = 0;
    At at = At::Clock;
    // Clock: minutes after midnight, local time; the Sun: minutes after
    // (or, negative, before) sunrise or sunset.
    int minutes = 0;
    bool on = false;

    bool isOnDay(const QDate &date) const { return days & (1 << (date.dayOfWeek() - 1)); }
    friend bool operator==(const ScheduleEntry &, const ScheduleEntry &) = default;
};

// A Sun entry that does not fire on some days, said as the logs and
// kavletctl say it: "relay 3: 'daily sunrise on' does not fire from
// 2026-06-20 to 2026-08-21: the Sun does not rise there" (one day: "on ...").
QString SunlessText(const QString &relayLabel, const ScheduleEntry &entry, const QDate &first, const QDate &last);

// When an entry fires, in UTC.
struct Firing
{
    QDateTime at;
    ScheduleEntry entry;
};

// A relay's schedule: the entries, and where and in which time zone they
// are read.
struct Schedule
{
    QList<ScheduleEntry> entries;

    bool isEmpty() const { return entries.isEmpty(); }
    bool usesTheSun() const;
    // The entries as written, joined again.
    QString text() const;

    // What fires after the moment (not at it), earliest first, as many as
    // asked; a local time that does not exist that day (the hour skipped
    // when the clocks go forward) fires when the clocks have gone forward,
    // one that happens twice fires the first time only. A sunrise or sunset
    // that does not happen that day (a polar day or night) fires not.
    QList<Firing> firingsAfter(const QDateTime &after, int count, const QTimeZone &zone,
                               const std::optional<Location> &where) const;
    // The entries that fire in (from, to], earliest first.
    QList<Firing> firingsBetween(const QDateTime &from, const QDateTime &to, const QTimeZone &zone,
                                 const std::optional<Location> &where) const;
    // The last entry that fired at or before the moment, within a week and a day.
    std::optional<Firing> lastFiring(const QDateTime &atOrBefore, const QTimeZone &zone,
                                     const std::optional<Location> &where) const;

    friend bool operator==(const Schedule &, const Schedule &) = default;
};

// Reads "Mon-Fri 06:30 on, Sat,Sun sunset+0:15 on, daily 23:30 off"; empty
// with why on anything else. Days: daily, Mon Tue Wed Thu Fri Sat Sun (any
// case), ranges (Mon-Fri, Fri-Mon) and lists (Sat,Sun); times HH:MM, or
// sunrise and sunset with an offset (+0:15, -1:00).
std::optional<Schedule> ParseSchedule(const QString &text, QString *why);

// "50.0755,14.4378": latitude, then longitude, in degrees; empty with why
// on anything else.
std::optional<Location> ParseLocation(const QString &text, QString *why);

// The moments a local date and time stands for in the zone: none when the
// clocks skip it, two when they go back over it.
QList<QDateTime> LocalMoments(const QDate &date, int minutes, const QTimeZone &zone);
