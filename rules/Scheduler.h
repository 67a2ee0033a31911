#pragma once

#include "Channel.h"
#include "Clock.h"
#include "Schedule.h"

#include <QObject>

#include <array>
#include <optional>

class QTimer;

// Keeps the relays' schedules by the wall clock: what comes due is said
// once, at its time. The clock is looked at again at least every
// kLongestWaitMs, so that a clock set by hand, a jump after a suspend or a
// daylight-saving change moves what comes next with it. An entry found due
// late (the computer slept through it) is said due when it is less than
// kLateMs late, and missed otherwise.
class Scheduler : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kLateMs = 60 * 1000;
    static constexpr int kLongestWaitMs = 30 * 1000;

    explicit Scheduler(QObject *parent = nullptr);

    void setClock(const Clock &clock) { m_clock = clock; }
    const Clock &clock() const { return m_clock; }
    void setSchedules(const std::array<Schedule, 4> &schedules, const std::optional<Location> &where);
    bool isEmpty() const;

    // Keeps time from now on; nothing before now fires.
    void start();
    void stop();
    bool isRunning() const { return m_checked.isValid(); }

    // The relay's next firing as the clock stands now; empty when none.
    std::optional<Firing> next(const Channel &relay) const;
    // The last entry of the relay's schedule that fired before now.
    std::optional<Firing> last(const Channel &relay) const;

    // Looks at the clock: says what came due since the last look.
    void check();

signals:
    void due(const Channel &relay, const Firing &firing);
    // An entry more than kLateMs late when the clock was looked at.
    void missed(const Channel &relay, const Firing &firing);
    // A sunrise or sunset entry that does not fire on this local day:
    // the Sun does not rise, or does not set, there that day.
    void sunless(const Channel &relay, const ScheduleEntry &entry, const QDate &date);
    // What comes next for the relay changed.
    void nextChanged(const Channel &relay);

private:
    void planNextLook();

    Clock m_clock;
    std::array<Schedule, 4> m_schedules;
    std::optional<Location> m_where;
    QDateTime m_checked;
    QDate m_sunCheckedUpTo;
    std::array<std::optional<QDateTime>, 4> m_next;
    QTimer *m_timer;
};
