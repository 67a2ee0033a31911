// The serial link's account kept and settled: the offs owed and the state
// file that keeps them, what the rules wanted, the module's going and
// coming back, and the questions that notice it.

#include "SerialLink.h"

#include "Automation.h"
#include "SerialDevice.h"
#include "SettingsFile.h"

#include <QScopeGuard>
#include <QTimer>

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
    later([this] {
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
    if (!m_pending.isKept() || m_pendingDevice.isEmpty())
        return;
    QList<PendingOffs::Entry> entries;
    for (const Channel &relay : Channel::relays()) {
        if (const std::optional<OwedOff> &owed = m_account.relay(relay).owedOff)
            entries.append({relay.number, owed->dueWall, owed->pulse});
    }
    QString problem;
    m_pending.save(m_pendingDevice, entries, &problem);
    // A folder that cannot be written is said once, not at every switch;
    // nothing to write proves nothing about it.
    if (problem != m_writeProblem && !(problem.isEmpty() && entries.isEmpty())) {
        m_writeProblem = problem;
        if (!problem.isEmpty())
            emit stateFileProblem(problem, false);
    }
}

void SerialLink::takeOverPendingOffs()
{
    const QString given = m_kavlet->devicePath(m_kavlet->ComNumber());
    const QString device = SerialDevice::deviceIdentity(given, m_stableNames);
    if (!m_kavlet->isOpen() || device == m_pendingDevice)
        return;
    // Another device's offs are its own file's, for its next owner: nothing
    // here switches that module any more, nor is what was seen of it a
    // state of this one.
    for (const Channel &relay : Channel::relays()) {
        if (m_account.payOff(relay))
            emit timedOffChanged(relay);
    }
    if (!m_pendingDevice.isEmpty())
        m_account.forgetAll();
    m_pendingDevice = device;
    QList<PendingOffs::Entry> entries = loadPendingOffs(device);
    // An owner that kept them under the name it was given (a link to the
    // device): taken over too, and kept under the device's own from now on.
    if (given != device) {
        entries += loadPendingOffs(given);
        m_pending.save(given, {});
    }
    const QDateTime wall = now();
    const qint64 steady = m_clock.steadyMs();
    for (const PendingOffs::Entry &entry : std::as_const(entries)) {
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

QList<PendingOffs::Entry> SerialLink::loadPendingOffs(const QString &device)
{
    QString problem;
    const QList<PendingOffs::Entry> entries = m_pending.load(device, &problem);
    if (!problem.isEmpty())
        emit stateFileProblem(problem, true);
    return entries;
}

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
    later([this, sameModule] { afterReturn(sameModule); });
}

void SerialLink::afterReturn(bool sameModule)
{
    m_returnScheduled = false;
    m_rereadMs = kReturnProbeMs;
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
    if (!needsProbe())
        m_nextProbeMs = -1;
    else if (m_nextProbeMs < 0)
        m_nextProbeMs = now + (answers() ? m_rereadMs : kReturnProbeMs);
    std::optional<qint64> next = m_account.nextDeadline();
    if (m_nextProbeMs >= 0 && (!next || m_nextProbeMs < *next))
        next = m_nextProbeMs;
    // A try held back by its pace, while the module answers to make it.
    if (const std::optional<qint64> retry = m_account.nextRetry(); retry && answers() && (!next || *retry < *next))
        next = retry;
    if (m_brokerLostDueMs && (!next || *m_brokerLostDueMs < *next))
        next = m_brokerLostDueMs;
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
    if (m_nextProbeMs >= 0 && m_clock.steadyMs() >= m_nextProbeMs) {
        m_nextProbeMs = -1;
        probe();
    }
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
            const bool again = !unknownToRead().isEmpty();
            m_rereadMs = again ? qMin(2 * m_rereadMs, kLongestRereadMs) : kReturnProbeMs;
            m_nextProbeMs = -1;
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
