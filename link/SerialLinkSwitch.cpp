// The serial link's switches: what a person or a rule asks, with the
// interlocks, pulses and automatic offs, each switch confirmed or read back.

#include "SerialLink.h"

#include "LinkEvents.h"

#include <QScopeGuard>

namespace {

// Timed offs and the last switch's note: the rule that switched a relay
// off by its time leaves what a schedule wanted of it standing.
bool dropsWanted(SwitchSource source)
{
    switch (source) {
    case SwitchSource::Pulse:
    case SwitchSource::AutoOff:
    case SwitchSource::Stop:
    case SwitchSource::Pending:
    case SwitchSource::Refresh:
        return false;
    default:
        return true;
    }
}

} // namespace

QString SerialLink::clientOf(SwitchSource source) const
{
    if (source == SwitchSource::Asked)
        return m_requester.client;
    if (source == SwitchSource::Interlock)
        return m_askedClient;
    return QString();
}

void SerialLink::recordCommand(const Channel &relay, bool on, SwitchSource source)
{
    const std::optional<WantedSwitch> wanted = m_account.relay(relay).wanted;
    m_account.recordCommand(relay, on, ChannelEvent::sourceOf(source, m_requester), clientOf(source), now());
    // What a rule still wanted stands against an off by a timer.
    if (wanted && !dropsWanted(source))
        m_account.want(relay, *wanted);
}

bool SerialLink::switchNow(const Channel &relay, bool on, SwitchSource source)
{
    const std::optional<bool> before = m_account.channel(relay).lastKnown;
    // A closed port sends nothing: no try, and nothing for the pace.
    const bool sent = m_kavlet->isOpen();
    m_switching = relay;
    m_switchingOff = !on;
    std::optional<bool> state = m_kavlet->ChangeState(relay.letter(), on);
    const ExchangeOutcome outcome = m_kavlet->lastOutcome();
    const bool confirmed = state == on;
    if (state) {
        takeModuleState(relay, *state);
    } else {
        // Unconfirmed: the relay is read back, or it is unknown.
        state = m_kavlet->OutputState(relay.letter());
        if (state)
            takeModuleState(relay, *state);
        else if (answers())
            m_account.setUnknown(relay, unknownAfter(m_kavlet->lastOutcome()), now());
    }
    m_switching.reset();
    if (confirmed)
        m_account.note(relay, SwitchNote::None);
    else
        m_account.note(relay, outcome == ExchangeOutcome::Refused ? SwitchNote::Refused : SwitchNote::Unconfirmed);
    if (state && before != state)
        emit event(LinkEvents::change(m_clock, m_setup, relay, *state, before, ChannelEvent::sourceOf(source, m_requester),
                                      clientOf(source)));
    if (sent)
        m_faults.tried(relay, on, confirmed, outcome == ExchangeOutcome::Answered || outcome == ExchangeOutcome::Refused,
                       ChannelEvent::sourceOf(source, m_requester), clientOf(source));
    emit switched(relay, on, state, confirmed, source);
    reportChanged();
    return confirmed;
}

bool SerialLink::switchOff(const Channel &relay, SwitchSource source)
{
    bool off = false;
    for (int attempt = 0; attempt < kSwitchOffAttempts && !off; ++attempt)
        off = switchNow(relay, false, source);
    return off;
}

std::optional<Channel> SerialLink::clearInterlocks(const Channel &relay)
{
    for (const Channel &other : m_setup.interlockedWith(relay)) {
        std::optional<bool> state = knownState(other);
        if (!state)
            state = readChannel(other);
        // Unknown may be on: it must be seen to go off.
        if (state == false)
            continue;
        recordCommand(other, false, SwitchSource::Interlock);
        if (!switchOff(other, SwitchSource::Interlock))
            return other;
    }
    return std::nullopt;
}

void SerialLink::refuseOn(const Channel &relay, const Channel &by, SwitchSource source)
{
    m_account.note(relay, SwitchNote::Blocked, by);
    emit blocked(relay, by);
    // Shown as the module has it.
    std::optional<bool> state = knownState(relay);
    if (!state)
        state = readChannel(relay);
    emit switched(relay, true, state, false, source);
    reportChanged();
}

bool SerialLink::switchAsked(const Channel &relay, bool on, SwitchSource source)
{
    recordCommand(relay, on, source);
    if (!on)
        return switchNow(relay, false, source);
    if (const auto by = clearInterlocks(relay)) {
        // What was asked did not happen, and is not to be restored either.
        recordCommand(relay, false, source);
        refuseOn(relay, *by, source);
        return false;
    }
    // Owed before the on, so that it outlives this owner; an off owed
    // already keeps its time until the on is confirmed.
    const std::optional<OwedOff> owed = m_account.relay(relay).owedOff;
    const qint64 autoOffMs = m_setup.autoOffSecondsOf(relay) * 1000;
    if (autoOffMs > 0 && !owed)
        owe(relay, autoOffMs, false, SwitchSource::AutoOff, false);
    if (!switchNow(relay, true, source)) {
        if (!owed && m_account.relay(relay).owedOff)
            emit timedOffChanged(relay);
        return false;
    }
    // Switched on anew: the automatic off counts from now, and a pulse's
    // off is dropped, since what was asked last holds.
    if (autoOffMs > 0)
        owe(relay, autoOffMs, false, SwitchSource::AutoOff);
    else if (owed && owed->pulse)
        pay(relay, false);
    return true;
}

void SerialLink::switchRelay(const Channel &relay, bool on)
{
    switchFrom(relay, on, SwitchSource::Asked);
    planWake();
}

void SerialLink::switchFrom(const Channel &relay, bool on, SwitchSource source)
{
    // The interlock's offs on the way were asked for by the same client.
    const QString before = std::exchange(m_askedClient, source == SwitchSource::Asked ? m_requester.client : QString());
    const auto restore = qScopeGuard([&] { m_askedClient = before; });
    if (on && m_setup.pulseMsOf(relay) > 0)
        pulseFrom(relay, m_setup.pulseMsOf(relay), source);
    else
        switchAsked(relay, on, source);
}

void SerialLink::pulseRelay(const Channel &relay, qint64 ms)
{
    pulseFrom(relay, ms, SwitchSource::Asked);
    planWake();
}

void SerialLink::pulseFrom(const Channel &relay, qint64 ms, SwitchSource source)
{
    const QString before = std::exchange(m_askedClient, source == SwitchSource::Asked ? m_requester.client : QString());
    const auto restore = qScopeGuard([&] { m_askedClient = before; });
    // A pulse ends off, and so it is restored.
    recordCommand(relay, false, source);
    if (const auto by = clearInterlocks(relay)) {
        refuseOn(relay, *by, source);
        emit pulseEnded(relay, m_account.state(relay) == false);
        return;
    }
    // As for an on: owed before it, and counting from the confirmed on.
    if (!m_account.relay(relay).owedOff)
        owe(relay, ms, true, SwitchSource::Pulse, false);
    if (switchNow(relay, true, source)) {
        owe(relay, ms, true, SwitchSource::Pulse);
        return;
    }
    // Not confirmed on may still be on: it is switched off all the same, but
    // without waiting. Seen off, it is done already.
    if (m_account.relay(relay).owedOff)
        makeOwedOff(relay);
}
