#pragma once

#include <QDateTime>
#include <QTimeZone>

#include <chrono>
#include <functional>

// The clocks that rules keep time by: the system's, or in tests the test's
// own. The wall clock and its zone say when a schedule fires and what a
// pending off's file holds; the steady clock says how long a relay has
// been on, and never jumps when the wall clock is set.
struct Clock
{
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    QTimeZone zone = QTimeZone::systemTimeZone();
    std::function<qint64()> steadyMs = [] {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    };
    // Time moves only when its owner moves it and then says so (a test's
    // simulated world): nothing waits on timers of its own.
    bool manual = false;
};
