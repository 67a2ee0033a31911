/*
 * Turns the outcomes of switches into the beginning and end of a relay's fault. The failures are
 * counted and the fault is kept in the account, not here, so both are read from there on each
 * call. A confirmed try takes the same path as a relay seen to obey, and each beginning or end
 * goes out as a notice, an event and then a change.
 */
#include "RelayFaultWatch.h"

#include "ChannelAccount.h"
#include "LinkEvents.h"

RelayFaultWatch::RelayFaultWatch(ChannelAccount &account, const ChannelSetup &setup, const Clock &clock,
                                 Sayings sayings)
    : m_account(account), m_setup(setup), m_clock(clock), m_sayings(std::move(sayings))
{
}

void RelayFaultWatch::tried(const Channel &relay, bool on, bool confirmed, bool heard, const QString &source,
                            const QString &client)
{
    if (confirmed) {
        obeyed(relay, on, source, client);
        return;
    }
    // Counted even when the module did not hear the try, so an unheard failure followed by a heard
    // one reaches 2 and starts the fault.
    const int failures = m_account.failedTry(relay, m_clock.steadyMs());
    // Heard, and answered otherwise or refused, try after try: a contact
    // that does not move, not a line that lost a word.
    if (heard && failures >= kTriesBeforeFault && m_account.relay(relay).fault == RelayFault::None)
        start(relay, FaultOf(on), failures, source, client);
}

void RelayFaultWatch::obeyed(const Channel &relay, bool state, const QString &source, const QString &client)
{
    const RelayRecord &record = m_account.relay(relay);
    // Taken before the account is told, which starts the pace afresh.
    const int tries = record.pace.failures();
    m_account.obeyed(relay);
    // Only the opposite movement ends a fault: a StuckOn relay seen on stays at fault, and seen
    // off it recovers.
    if (record.fault != FaultOf(state))
        return;
    m_sayings.notice(QStringLiteral("%1 goes %2 again (%3 tries did not)")
                         .arg(m_setup.label(relay), state ? QStringLiteral("on") : QStringLiteral("off"))
                         .arg(tries));
    // Said before the fault is cleared, so that the event names the fault that ended.
    say(relay, record.fault, true, source, client);
    m_account.setFault(relay, RelayFault::None, m_clock.now());
    m_sayings.changed(relay);
}

void RelayFaultWatch::start(const Channel &relay, RelayFault fault, int tries, const QString &source,
                            const QString &client)
{
    // Set before changed is called, since SerialLink then compares troubles taken from the
    // account.
    m_account.setFault(relay, fault, m_clock.now());
    m_sayings.notice(QStringLiteral("%1 does not go %2: %3 tries did not; tried again after 1 s, 2 s, 4 s ... at "
                                    "most a minute apart while it is owed or wanted")
                         .arg(m_setup.label(relay), fault == RelayFault::StuckOn ? QStringLiteral("off") : QStringLiteral("on"))
                         .arg(tries));
    say(relay, fault, false, source, client);
    m_sayings.changed(relay);
}

void RelayFaultWatch::say(const Channel &relay, RelayFault fault, bool ended, const QString &source,
                             const QString &client)
{
    m_sayings.event(LinkEvents::fault(m_clock, m_setup, relay, fault, ended, source, client));
}
