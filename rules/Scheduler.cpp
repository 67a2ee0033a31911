/*
 * Turns the schedules of four relays into signals by looking at the clock repeatedly. start() sets
 * m_checked; check() then reports the firings between that moment and now, moves m_checked to now
 * and has planNextLook() arm the one-shot timer that calls check() again. A valid m_checked also
 * marks the scheduler as running, so stop() clears it. With a manual clock the timer is not armed,
 * and whoever moves the clock has to call check().
 */
#include "Scheduler.h"

#include <QTimer>

#include <algorithm>

namespace {

// Array index to channel number: index 0 is relay 1. next() and last() subtract the 1 again, so
// the number they are given must be 1 to 4.
Channel relayAt(int index)
{
    return Channel{Channel::Kind::Relay, index + 1};
}

} // namespace

Scheduler::Scheduler(QObject *parent) : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    // Due at its minute, not a twentieth of the wait later.
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &Scheduler::check);
}

void Scheduler::setSchedules(const std::array<Schedule, 4> &schedules, const std::optional<Location> &where)
{
    m_schedules = schedules;
    m_where = where;
    if (isRunning())
        planNextLook();
}

bool Scheduler::isEmpty() const
{
    return std::all_of(m_schedules.begin(), m_schedules.end(), [](const Schedule &s) { return s.isEmpty(); });
}

void Scheduler::start()
{
    if (isEmpty())
        return;
    m_checked = m_clock.now();
    // Yesterday counts as looked at, so the check() below reports today's sunless entries too.
    m_sunCheckedUpTo = m_checked.toTimeZone(m_clock.zone).date().addDays(-1);
    check();
}

void Scheduler::stop()
{
    m_timer->stop();
    m_checked = QDateTime();
}

std::optional<Firing> Scheduler::next(const Channel &relay) const
{
    const QList<Firing> firings =
        m_schedules[relay.number - 1].firingsAfter(m_clock.now(), 1, m_clock.zone, m_where);
    if (firings.isEmpty())
        return std::nullopt;
    return firings.first();
}

std::optional<Firing> Scheduler::last(const Channel &relay) const
{
    return m_schedules[relay.number - 1].lastFiring(m_clock.now(), m_clock.zone, m_where);
}

void Scheduler::check()
{
    if (!isRunning())
        return;
    const QDateTime now = m_clock.now();
    // A clock set back: what lies between is not fired a second time.
    if (now > m_checked) {
        for (int i = 0; i < 4; ++i) {
            // The window leaves out m_checked and takes in now, so adjoining looks report no
            // firing twice. A firing 59,999 ms old is still due, one 60,000 ms old is missed.
            for (const Firing &firing : m_schedules[i].firingsBetween(m_checked, now, m_clock.zone, m_where)) {
                if (firing.at.msecsTo(now) < kLateMs)
                    emit due(relayAt(i), firing);
                else
                    emit missed(relayAt(i), firing);
            }
        }
    }
    m_checked = now;
    // A day the Sun keeps its entries from firing is said once, when it begins.
    const QDate today = now.toTimeZone(m_clock.zone).date();
    for (QDate date = m_sunCheckedUpTo.addDays(1); m_where && date <= today; date = date.addDays(1)) {
        const SunTimes sun = SunTimesOn(date, *m_where);
        for (int i = 0; i < 4; ++i) {
            for (const ScheduleEntry &entry : m_schedules[i].entries) {
                const bool rises = entry.at == ScheduleEntry::At::Sunrise && !sun.sunrise;
                const bool sets = entry.at == ScheduleEntry::At::Sunset && !sun.sunset;
                if (entry.isOnDay(date) && (rises || sets))
                    emit sunless(relayAt(i), entry, date);
            }
        }
    }
    // Moves only forward, so a clock set back to an earlier day does not repeat that day's sunless
    // signals.
    if (today > m_sunCheckedUpTo)
        m_sunCheckedUpTo = today;
    planNextLook();
}

void Scheduler::planNextLook()
{
    const QDateTime now = m_clock.now();
    qint64 wait = kLongestWaitMs;
    for (int i = 0; i < 4; ++i) {
        const std::optional<Firing> coming = next(relayAt(i));
        const std::optional<QDateTime> at = coming ? std::optional<QDateTime>(coming->at) : std::nullopt;
        if (at != m_next[i]) {
            m_next[i] = at;
            emit nextChanged(relayAt(i));
        }
        // The wait stays between 0 and kLongestWaitMs: a firing 12 s away gives 12,000 ms, one 5
        // minutes away leaves 30,000.
        if (at)
            wait = qMin(wait, qMax<qint64>(0, now.msecsTo(*at)));
    }
    // A clock its owner moves is looked at when its owner says.
    if (!m_clock.manual)
        m_timer->start(int(wait));
}
