// The serial link's watch on its module: the port that changes, the
// module's going and coming back, the questions that notice it, and the
// wake-ups that the clocks ask for.

#include "SerialLink.h"

#include "Automation.h"

#include <QTimer>

void SerialLink::onPortChanged()
{
    // The port the operator chose: a device back at that name is the module back.
    const QString device = m_kavlet->devicePath(m_kavlet->ComNumber());
    if (answers()) {
        if (m_away) {
            const bool sameModule = device == m_awayDevice;
            // Another module: nothing commanded or seen before applies to it.
            if (!sameModule)
                m_account.forgetAll();
            // What it did not answer while away is tried at once now.
            m_account.paceAfresh();
            scheduleReturn(sameModule);
        }
        m_automation->moduleAnswers();
        for (const Channel &channel : Channel::all()) {
            if (m_account.channel(channel).unknown == Unknown::LinkDown)
                m_account.setUnknown(channel, Unknown::NotRead, now());
        }
        m_away = false;
        m_everOpen = true;
    } else {
        // What was known of a port that closed or went silent is known no more;
        // an input first seen again is no edge, as at the start.
        m_account.setAllUnknown(Unknown::LinkDown, now());
        m_automation->moduleGone();
        if (m_everOpen && !m_away) {
            m_away = true;
            m_awayDevice = device;
        }
    }
    planWake();
    // Said once for each change a front end can show.
    const LinkReport now = report();
    if (now == m_reported)
        return;
    m_reported = now;
    emit linkChanged();
}

void SerialLink::scheduleReturn(bool sameModule)
{
    if (m_returnScheduled)
        return;
    m_returnScheduled = true;
    // Not inside the exchange that heard it: what follows makes exchanges of its own.
    m_later->add([this, sameModule] { afterReturn(sameModule); });
}

void SerialLink::afterReturn(bool sameModule)
{
    m_returnScheduled = false;
    m_probe.afresh();
    if (!answers())
        return;
    // As it is now, then what its return asks, then what is owed.
    const QList<Channel> unknown = unknownToRead();
    if (!unknown.isEmpty())
        read(unknown);
    if (!answers())
        return;
    if (sameModule) {
        for (const Channel &relay : Channel::relays()) {
            const AfterReturn rule = m_setup.afterReturnOf(relay);
            const std::optional<RelayOrder> &commanded = m_account.relay(relay).commanded;
            if (rule == AfterReturn::Off)
                m_account.want(relay, WantedSwitch{.on = false, .source = SwitchSource::AfterReturn, .ifDifferent = true});
            else if (rule == AfterReturn::Restore && commanded)
                m_account.want(relay, WantedSwitch{.on = commanded->on, .source = SwitchSource::AfterReturn, .ifDifferent = true});
        }
    }
    settle();
}

bool SerialLink::returnRules() const
{
    for (const Channel &relay : Channel::relays()) {
        if (m_setup.afterReturnOf(relay) != AfterReturn::Keep)
            return true;
    }
    return false;
}

QList<Channel> SerialLink::unknownToRead() const
{
    QList<Channel> unknown;
    for (const Channel &channel : designedOrder()) {
        const Unknown why = m_account.channel(channel).unknown;
        if (why != Unknown::Known)
            unknown.append(channel);
    }
    return unknown;
}

bool SerialLink::needsProbe() const
{
    if (!m_kavlet->isOpen())
        return false;
    const bool watching = m_watchingPresence || returnRules() || m_automation->watchesReturn();
    if (!answers())
        return watching || m_account.owesAnything();
    // Nothing stays unknown without a reason while the module answers; the
    // first read is the front end's.
    for (const Channel &channel : Channel::all()) {
        const Unknown why = m_account.channel(channel).unknown;
        if (why == Unknown::NoAnswer || why == Unknown::Refused)
            return true;
    }
    return watching;
}

void SerialLink::planWake()
{
    const qint64 now = m_clock.steadyMs();
    m_probe.plan(needsProbe(), answers(), now);
    std::optional<qint64> next = m_account.nextDeadline();
    if (const std::optional<qint64> probe = m_probe.nextMs(); probe && (!next || *probe < *next))
        next = probe;
    // A try held back by its pace, while the module answers to make it.
    if (const std::optional<qint64> retry = m_account.nextRetry(); retry && answers() && (!next || *retry < *next))
        next = retry;
    if (const std::optional<qint64> lost = m_brokerLoss.dueMs(); lost && (!next || *lost < *next))
        next = lost;
    if (m_clock.manual)
        return;
    if (!next)
        m_wakeTimer->stop();
    else
        m_wakeTimer->start(int(qBound<qint64>(0, *next - now, 24LL * 3600 * 1000)));
}

void SerialLink::wake()
{
    checkBrokerLoss();
    if (m_probe.takeIfDue(m_clock.steadyMs()))
        probe();
    settle();
}

void SerialLink::probe()
{
    if (!m_kavlet->isOpen())
        return;
    if (answers()) {
        const QList<Channel> unknown = unknownToRead();
        if (!unknown.isEmpty()) {
            read(unknown);
            // Still unanswered: asked again later, not in a loop.
            m_probe.reread(!unknownToRead().isEmpty());
            planWake();
            return;
        }
    }
    // The first relay's state: any answer says the module is there.
    const Channel relay = Channel::relay(1);
    const std::optional<bool> before = knownState(relay);
    const std::optional<bool> state = shown(relay, m_kavlet->Probe(relay.letter()));
    if (state && answers()) {
        takeModuleState(relay, *state);
        if (before != state)
            emit stateRead(relay, state);
    }
    reportChanged();
}

void SerialLink::checkBrokerLoss()
{
    if (!m_brokerLoss.takeIfDue(m_clock.steadyMs()))
        return;
    emit notice(QStringLiteral("no broker for %1 s: each relay's WhenBrokerLost is done").arg(m_brokerLoss.afterMs() / 1000));
    applyBrokerLost();
}
