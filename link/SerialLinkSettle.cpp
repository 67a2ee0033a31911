// The serial link's account settled: the offs owed and the state file
// that keeps them, and what the rules wanted, carried out when due.

#include "SerialLink.h"


#include <QScopeGuard>

void SerialLink::owe(const Channel &relay, qint64 ms, bool pulse, SwitchSource source, bool tell)
{
    OwedOff off;
    off.dueMs = m_clock.steadyMs() + ms;
    off.dueWall = now().addMSecs(ms);
    off.pulse = pulse;
    off.source = source;
    m_account.oweOff(relay, off);
    writePendingOffs();
    if (tell)
        emit timedOffChanged(relay);
    planWake();
}

void SerialLink::pay(const Channel &relay, bool off)
{
    if (!m_account.payOff(relay))
        return;
    writePendingOffs();
    emit timedOffChanged(relay);
    if (off)
        emit pulseEnded(relay, true);
    planWake();
}

std::optional<qint64> SerialLink::msUntilOff(const Channel &relay) const
{
    if (relay.kind != Channel::Kind::Relay)
        return std::nullopt;
    const std::optional<OwedOff> &owed = m_account.relay(relay).owedOff;
    // An off tried and not done waits for the module, not for a time.
    if (!owed || owed->tried)
        return std::nullopt;
    return qMax<qint64>(0, owed->dueMs - m_clock.steadyMs());
}

bool SerialLink::dueNow() const
{
    const qint64 now = m_clock.steadyMs();
    for (const Channel &relay : Channel::relays()) {
        const RelayRecord &record = m_account.relay(relay);
        // A try that did not go as asked waits for its pace.
        if (!record.pace.mayTry(now))
            continue;
        if (record.wanted || (record.owedOff && record.owedOff->dueMs <= now && (answers() || !record.owedOff->tried)))
            return true;
    }
    return false;
}

void SerialLink::scheduleSettle()
{
    if (m_settleScheduled)
        return;
    m_settleScheduled = true;
    m_later->add([this] {
        m_settleScheduled = false;
        settle();
    });
}

void SerialLink::settle()
{
    if (m_settling) {
        // Asked for within its own exchanges (a report, a rule): once more after it.
        m_settleAgain = true;
        return;
    }
    m_settling = true;
    {
        const auto done = qScopeGuard([this] { m_settling = false; });
        settleOffs();
        settleWants();
    }
    planWake();
    reportChanged();
    if (std::exchange(m_settleAgain, false) && dueNow())
        scheduleSettle();
}

void SerialLink::settleOffs()
{
    const qint64 now = m_clock.steadyMs();
    for (const Channel &relay : Channel::relays()) {
        const std::optional<OwedOff> owed = m_account.relay(relay).owedOff;
        if (!owed || owed->dueMs > now)
            continue;
        if (!m_kavlet->isOpen()) {
            // Said once: whoever waits for it knows the relay may be on still.
            if (!owed->tried) {
                m_account.markTried(relay, true);
                emit timedOffChanged(relay);
                emit pulseEnded(relay, false);
            }
            continue;
        }
        // Tried once at its time; after that only a module that answers is
        // asked, and only at the pace of what did not go as asked.
        if ((owed->tried && !answers()) || !m_account.mayTry(relay, now))
            continue;
        makeOwedOff(relay);
    }
}

bool SerialLink::makeOwedOff(const Channel &relay)
{
    const std::optional<OwedOff> owed = m_account.relay(relay).owedOff;
    if (!owed)
        return true;
    if (knownState(relay) == false) {
        pay(relay, true);
        return true;
    }
    recordCommand(relay, false, owed->source);
    if (switchNow(relay, false, owed->source)) {
        pay(relay, true);
        return true;
    }
    // Still owed, with its deadline: tried again at its pace, and done when
    // the module answers again. Said once.
    if (!owed->tried) {
        m_account.markTried(relay, true);
        emit timedOffChanged(relay);
        emit pulseEnded(relay, false);
    }
    return false;
}

void SerialLink::settleWants()
{
    if (!answers())
        return;
    const qint64 now = m_clock.steadyMs();
    // The offs first, so that the interlocks hold.
    for (const bool on : {false, true}) {
        for (const Channel &relay : Channel::relays()) {
            const std::optional<WantedSwitch> wanted = m_account.relay(relay).wanted;
            if (!wanted || (!wanted->toggle && wanted->on != on) || !m_account.mayTry(relay, now) || !answers())
                continue;
            settleWant(relay, *wanted);
        }
    }
}

void SerialLink::settleWant(const Channel &relay, const WantedSwitch &wanted)
{
    std::optional<bool> state = knownState(relay);
    if (!state && (wanted.toggle || wanted.ifDifferent))
        state = readChannel(relay);
    // The other state of a state unknown: wanted still, until a read says it.
    if (wanted.toggle && !state)
        return;
    const bool to = wanted.toggle ? !*state : wanted.on;
    if (wanted.ifDifferent && state == to) {
        m_account.takeWanted(relay);
        return;
    }
    // What a push meant is fixed now: a try again never pushes it back.
    WantedSwitch fixed = wanted;
    fixed.toggle = false;
    fixed.on = to;
    m_account.want(relay, fixed);
    switchFrom(relay, to, wanted.source);
    const RelayRecord &record = m_account.relay(relay);
    // Made (the command took the want), or replaced meanwhile by a new one.
    if (record.wanted || m_account.state(relay) == to)
        return;
    if (record.note == SwitchNote::Blocked) {
        // Its interlock partner stays on: given up, and said.
        emit notice(QStringLiteral("%1: %2 by %3 given up: %4 of its interlock stays on")
                        .arg(m_setup.label(relay), to ? QStringLiteral("on") : QStringLiteral("off"),
                             ChannelEvent::sourceOf(wanted.source, m_requester),
                             record.blockedBy ? m_setup.label(*record.blockedBy) : QString()));
        return;
    }
    // Not done by a module that answered, or one that went away on the
    // way: still wanted, tried again at its pace or when it is back.
    m_account.want(relay, WantedSwitch{.on = to, .source = wanted.source, .ifDifferent = wanted.ifDifferent});
}

void SerialLink::endTimedOffs()
{
    if (!m_kavlet->isOpen())
        return;
    // Every off owed, also one that failed before.
    for (const Channel &relay : Channel::relays()) {
        if (!m_account.relay(relay).owedOff)
            continue;
        recordCommand(relay, false, SwitchSource::Stop);
        if (switchOff(relay, SwitchSource::Stop)) {
            pay(relay, true);
        } else {
            m_account.markTried(relay, true);
            emit timedOffChanged(relay);
            emit pulseEnded(relay, false);
        }
    }
    planWake();
}

void SerialLink::writePendingOffs()
{
    QList<PendingOffs::Entry> entries;
    for (const Channel &relay : Channel::relays()) {
        if (const std::optional<OwedOff> &owed = m_account.relay(relay).owedOff)
            entries.append({relay.number, owed->dueWall, owed->pulse});
    }
    if (const std::optional<QString> problem = m_offsFile.save(entries))
        emit stateFileProblem(*problem, false);
}

void SerialLink::takeOverPendingOffs()
{
    const QString given = m_kavlet->devicePath(m_kavlet->ComNumber());
    const QString device = m_offsFile.identityOf(given);
    if (!m_kavlet->isOpen() || device == m_offsFile.device())
        return;
    // Another device's offs are its own file's, for its next owner: nothing
    // here switches that module any more, nor is what was seen of it a
    // state of this one.
    for (const Channel &relay : Channel::relays()) {
        if (m_account.payOff(relay))
            emit timedOffChanged(relay);
    }
    if (!m_offsFile.device().isEmpty())
        m_account.forgetAll();
    QStringList problems;
    const QList<PendingOffs::Entry> entries = m_offsFile.takeOver(given, device, &problems);
    for (const QString &problem : std::as_const(problems))
        emit stateFileProblem(problem, true);
    const QDateTime wall = now();
    const qint64 steady = m_clock.steadyMs();
    for (const PendingOffs::Entry &entry : entries) {
        OwedOff off;
        // An off taken over keeps the time it was owed at.
        off.dueMs = steady + wall.msecsTo(entry.due);
        off.dueWall = entry.due;
        off.pulse = entry.pulse;
        off.source = SwitchSource::Pending;
        m_account.oweOff(Channel::relay(entry.relay), off);
        emit timedOffChanged(Channel::relay(entry.relay));
    }
    writePendingOffs();
    // Those due go off now, before the new owner does anything else.
    settleOffs();
    planWake();
}
