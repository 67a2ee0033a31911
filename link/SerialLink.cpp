#include "SerialLink.h"

#include "SettingsFile.h"

#include <QTimer>

namespace {

Channel relayAt(int index)
{
    return Channel{Channel::Kind::Relay, index + 1};
}

LinkState linkStateOf(PortState state)
{
    switch (state) {
    case PortState::Closed:
        return LinkState::Closed;
    case PortState::Lost:
        return LinkState::Lost;
    case PortState::Open:
        return LinkState::Open;
    case PortState::Silent:
        return LinkState::Silent;
    case PortState::BadData:
        break;
    }
    return LinkState::BadData;
}

} // namespace

SerialLink::SerialLink(TKavlet *kavlet, QObject *parent)
    : ModuleLink(parent), m_kavlet(kavlet), m_probeTimer(new QTimer(this))
{
    for (int i = 0; i < 4; ++i) {
        m_offTimers[i] = new QTimer(this);
        m_offTimers[i]->setSingleShot(true);
        // An off promised in so many seconds comes then, not a twentieth later.
        m_offTimers[i]->setTimerType(Qt::PreciseTimer);
        connect(m_offTimers[i], &QTimer::timeout, this, [this, i] {
            offDue(relayAt(i), m_offIsPulse[i] ? SwitchSource::Pulse : SwitchSource::AutoOff);
        });
    }
    m_probeTimer->setInterval(kReturnProbeMs);
    connect(m_probeTimer, &QTimer::timeout, this, &SerialLink::probe);
    m_kavlet->OnChange = [this](QObject *, char letter, bool state, TDateTime) {
        if (const auto channel = Channel::fromLetter(letter)) {
            const bool value = *shown(*channel, state);
            learn(*channel, value);
            emit stateReported(*channel, value);
        }
    };
    connect(m_kavlet, &SerialPortBase::linkChanged, this, &SerialLink::onPortChanged);
    onPortChanged();
}

void SerialLink::setSetup(const ChannelSetup &setup)
{
    m_setup = setup;
    onPortChanged();
    emit setupChanged();
}

void SerialLink::setWatchingPresence(bool on)
{
    m_watchingPresence = on;
    updateProbe();
}

LinkReport SerialLink::report() const
{
    LinkReport report;
    report.state = linkStateOf(m_kavlet->portState());
    report.title = PortTitle(m_kavlet->ComNumber());
    report.device = m_kavlet->devicePath(m_kavlet->ComNumber());
    report.waiting = m_kavlet->waitingForDevice();
    if (report.state == LinkState::Lost)
        report.lostAt = m_kavlet->lostAt();
    if (report.state == LinkState::Closed) {
        report.failure = m_kavlet->lastOpenFailure();
        if (report.failure == OpenFailure::InUse)
            report.holder = m_kavlet->portHolder();
    }
    return report;
}

std::optional<bool> SerialLink::shown(const Channel &channel, std::optional<bool> state) const
{
    if (state && m_setup.isInverted(channel))
        return !*state;
    return state;
}

void SerialLink::learn(const Channel &channel, std::optional<bool> state)
{
    m_known[ChannelIndex(channel)] = state;
    if (channel.kind != Channel::Kind::Relay || m_setup.autoOffSecondsOf(channel) == 0)
        return;
    const int i = channel.number - 1;
    if (state == true && !m_offTimers[i]->isActive())
        startOff(channel, m_setup.autoOffSecondsOf(channel) * 1000, false);
    else if (state == false && m_offTimers[i]->isActive() && !m_offIsPulse[i])
        stopOff(channel);
}

void SerialLink::read(const QList<Channel> &channels)
{
    for (const Channel &channel : channels) {
        const std::optional<bool> state = shown(channel, m_kavlet->ChannelState(channel));
        learn(channel, state);
        emit stateRead(channel, state);
    }
}

std::optional<bool> SerialLink::state(const Channel &channel)
{
    const std::optional<bool> state = shown(channel, m_kavlet->ChannelState(channel));
    learn(channel, state);
    return state;
}

std::optional<bool> SerialLink::knownState(const Channel &channel) const
{
    if (!isUp())
        return std::nullopt;
    return m_known[ChannelIndex(channel)];
}

bool SerialLink::switchNow(const Channel &relay, bool on, SwitchSource source)
{
    std::optional<bool> state = m_kavlet->ChangeState(relay.letter(), on);
    const bool confirmed = state == on;
    if (!state)
        state = m_kavlet->OutputState(relay.letter());
    learn(relay, state);
    emit switched(relay, on, state, confirmed, source);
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
        std::optional<bool> state = m_known[ChannelIndex(other)];
        if (!state || !isUp()) {
            state = m_kavlet->OutputState(other.letter());
            learn(other, state);
        }
        // Unknown may be on: it must be seen to go off.
        if (state == false)
            continue;
        const bool wasPulsed = m_offTimers[other.number - 1]->isActive() && m_offIsPulse[other.number - 1];
        m_commanded[other.number - 1] = false;
        const bool off = switchOff(other, SwitchSource::Interlock);
        if (off) {
            stopOff(other);
            if (wasPulsed)
                emit pulseEnded(other, true);
        } else {
            return other;
        }
    }
    return std::nullopt;
}

bool SerialLink::switchAsked(const Channel &relay, bool on, SwitchSource source)
{
    const int i = relay.number - 1;
    m_commanded[i] = on;
    if (!on) {
        const bool wasPulsed = m_offTimers[i]->isActive() && m_offIsPulse[i];
        stopOff(relay);
        const bool off = switchNow(relay, false, source);
        if (wasPulsed)
            emit pulseEnded(relay, off);
        return off;
    }
    // On asked during a pulse: what was asked last holds, and the pulse's off is dropped.
    if (m_offTimers[i]->isActive() && m_offIsPulse[i])
        stopOff(relay);
    if (const auto by = clearInterlocks(relay)) {
        // What was asked did not happen, and is not to be restored either.
        m_commanded[i] = false;
        emit blocked(relay, *by);
        // Shown as the module has it: a read that went unanswered on the way
        // made every state unknown.
        std::optional<bool> state = knownState(relay);
        if (!state)
            state = this->state(relay);
        emit switched(relay, true, state, false, source);
        return false;
    }
    const bool confirmed = switchNow(relay, true, source);
    // Switched on anew, the automatic off counts from now.
    if (confirmed && m_setup.autoOffSecondsOf(relay) > 0)
        startOff(relay, m_setup.autoOffSecondsOf(relay) * 1000, false);
    return confirmed;
}

void SerialLink::switchRelay(const Channel &relay, bool on)
{
    if (on && m_setup.pulseMsOf(relay) > 0)
        pulseRelay(relay, m_setup.pulseMsOf(relay));
    else
        switchAsked(relay, on, SwitchSource::Asked);
}

void SerialLink::pulseRelay(const Channel &relay, qint64 ms)
{
    const int i = relay.number - 1;
    // A pulse ends off, and so it is restored.
    m_commanded[i] = false;
    if (const auto by = clearInterlocks(relay)) {
        emit blocked(relay, *by);
        std::optional<bool> state = knownState(relay);
        if (!state)
            state = this->state(relay);
        emit switched(relay, true, state, false, SwitchSource::Asked);
        emit pulseEnded(relay, state == false);
        return;
    }
    // Not confirmed on may still be on: it is switched off all the same, but
    // without waiting.
    if (switchNow(relay, true, SwitchSource::Asked))
        startOff(relay, ms, true);
    else
        offDue(relay, SwitchSource::Pulse);
}

void SerialLink::startOff(const Channel &relay, qint64 ms, bool pulse)
{
    const int i = relay.number - 1;
    m_offIsPulse[i] = pulse;
    m_offDue[i] = QDeadlineTimer(ms, Qt::PreciseTimer);
    m_offTimers[i]->start(std::chrono::milliseconds(ms));
    emit timedOffChanged(relay);
}

void SerialLink::stopOff(const Channel &relay)
{
    QTimer *timer = m_offTimers[relay.number - 1];
    if (!timer->isActive())
        return;
    timer->stop();
    emit timedOffChanged(relay);
}

std::optional<qint64> SerialLink::msUntilOff(const Channel &relay) const
{
    if (relay.kind != Channel::Kind::Relay)
        return std::nullopt;
    const int i = relay.number - 1;
    if (!m_offTimers[i]->isActive())
        return std::nullopt;
    return qMax<qint64>(0, m_offDue[i].remainingTime());
}

void SerialLink::offDue(const Channel &relay, SwitchSource source)
{
    const int i = relay.number - 1;
    m_offTimers[i]->stop();
    m_commanded[i] = false;
    const bool off = switchOff(relay, source);
    // An automatic off that failed starts again with the relay still seen on.
    if (!m_offTimers[i]->isActive())
        emit timedOffChanged(relay);
    emit pulseEnded(relay, off);
}

void SerialLink::endTimedOffs()
{
    if (!m_kavlet->isOpen())
        return;
    for (int i = 0; i < 4; ++i) {
        if (m_offTimers[i]->isActive())
            offDue(relayAt(i), SwitchSource::Stop);
    }
}

void SerialLink::onPortChanged()
{
    bool watchReturn = false;
    for (const Channel &relay : Channel::all())
        watchReturn = watchReturn || m_setup.afterReturnOf(relay) != AfterReturn::Keep;
    const QString device = m_kavlet->devicePath(m_kavlet->ComNumber());
    if (isUp()) {
        if (m_away && device == m_awayDevice && watchReturn && !m_returnScheduled) {
            // Not inside the exchange that heard it: the rules make exchanges of their own.
            m_returnScheduled = true;
            QTimer::singleShot(0, this, &SerialLink::afterReturn);
        } else if (m_away && device != m_awayDevice) {
            // Another module: nothing commanded before applies to it.
            m_commanded.fill(std::nullopt);
        }
        m_away = false;
        m_everOpen = true;
    } else {
        // What was known of a port that closed or went silent is known no more.
        m_known.fill(std::nullopt);
        if (m_everOpen && !m_away) {
            m_away = true;
            m_awayDevice = device;
        }
    }
    updateProbe();
    // Said once for each change a front end can show.
    const LinkReport now = report();
    if (now == m_reported)
        return;
    m_reported = now;
    emit linkChanged();
}

void SerialLink::updateProbe()
{
    bool watchReturn = m_watchingPresence;
    for (const Channel &relay : Channel::all())
        watchReturn = watchReturn || m_setup.afterReturnOf(relay) != AfterReturn::Keep;
    if (watchReturn && m_kavlet->isOpen()) {
        if (!m_probeTimer->isActive())
            m_probeTimer->start();
    } else {
        m_probeTimer->stop();
    }
}

void SerialLink::probe()
{
    // The first relay's state: any answer says the module is there.
    const Channel relay = relayAt(0);
    const std::optional<bool> before = m_known[ChannelIndex(relay)];
    const std::optional<bool> state = shown(relay, m_kavlet->OutputState(relay.letter()));
    if (isUp() && state) {
        learn(relay, state);
        if (before != state)
            emit stateRead(relay, state);
    }
}

void SerialLink::afterReturn()
{
    m_returnScheduled = false;
    if (!isUp())
        return;
    // As it is now, then the offs, then what goes back on, so that the
    // interlocks hold.
    readAll();
    QList<Channel> backOn;
    for (int i = 0; i < 4; ++i) {
        const Channel relay = relayAt(i);
        std::optional<bool> wanted;
        if (m_setup.afterReturnOf(relay) == AfterReturn::Off)
            wanted = false;
        else if (m_setup.afterReturnOf(relay) == AfterReturn::Restore)
            wanted = m_commanded[i];
        if (wanted == false)
            switchAsked(relay, false, SwitchSource::AfterReturn);
        else if (wanted == true && m_known[ChannelIndex(relay)] != true)
            backOn.append(relay);
    }
    for (const Channel &relay : std::as_const(backOn))
        switchAsked(relay, true, SwitchSource::AfterReturn);
}
