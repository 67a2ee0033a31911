#pragma once

#include <QDateTime>
#include <QTimeZone>

#include <functional>

// The wall clock and the time zone that rules keep time by: the system's,
// or in tests one of their own.
struct Clock
{
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    QTimeZone zone = QTimeZone::systemTimeZone();
};
