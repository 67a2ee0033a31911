/*
 * Puts the channel rules on top of plain exchanges with the module. Each state read, reported or
 * answered goes through learn, which keeps it and starts or stops the relay's automatic off.
 * Requests run through switchAsked or pulseRelay, which clear the interlocked partners before
 * switchNow makes the exchange, and a timer that runs out ends in offDue. onLinkChanged notes when
 * the module goes away, and once the same device is back it has afterReturn apply the return
 * rules.
 */
#include "SerialLink.h"

#include <QTimer>

namespace {

Channel relayAt(int index)
{
    return Channel{Channel::Kind::Relay, index + 1};
}

} // namespace

SerialLink::SerialLink(TKavlet *kavlet, QObject *parent)
    : ModuleLink(parent), m_kavlet(kavlet), m_probeTimer(new QTimer(this))
{
    for (int i = 0; i < 4; ++i) {
        m_offTimers[i] = new QTimer(this);
        m_offTimers[i]->setSingleShot(true);
        connect(m_offTimers[i], &QTimer::timeout, this, [this, i] { offDue(relayAt(i)); });
    }
    m_probeTimer->setInterval(kReturnProbeMs);
    connect(m_probeTimer, &QTimer::timeout, this, &SerialLink::probe);
    m_kavlet->OnChange = [this](QObject *, char letter, bool state, TDateTime) {
        if (const auto channel = Channel::fromLetter(letter)) {
            // A reported state is never empty, so shown gives a value here. It is learnt before
            // the signal, so that the slots find it already stored.
            const bool value = *shown(*channel, state);
            learn(*channel, value);
            emit stateReported(*channel, value);
        }
    };
    connect(m_kavlet, &SerialPortBase::linkChanged, this, &SerialLink::onLinkChanged);
    // The port may be open already, and the signal connected above tells only of later changes.
    onLinkChanged();
}

void SerialLink::setSetup(const ChannelSetup &setup)
{
    m_setup = setup;
    onLinkChanged();
    emit setupChanged();
}

QString SerialLink::title() const
{
    return QStringLiteral("COM %1").arg(m_kavlet->ComNumber());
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
    // Only an idle timer is started: with an automatic off of 30 s, a relay read on every second
    // would otherwise begin its 30000 ms anew each time and never go off. A pulse's timer is not
    // stopped here by a state of off; it runs on to offDue.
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
    if (m_kavlet->linkState() != LinkState::Open)
        return std::nullopt;
    return m_known[ChannelIndex(channel)];
}

bool SerialLink::switchNow(const Channel &relay, bool on)
{
    std::optional<bool> state = m_kavlet->ChangeState(relay.letter(), on);
    // An empty answer equals neither on nor off, so it counts as not confirmed, even when the
    // state read back afterwards is the one asked.
    const bool confirmed = state == on;
    if (!state)
        state = m_kavlet->OutputState(relay.letter());
    learn(relay, state);
    emit switched(relay, on, state, confirmed);
    return confirmed;
}

bool SerialLink::switchOff(const Channel &relay)
{
    bool off = false;
    for (int attempt = 0; attempt < kSwitchOffAttempts && !off; ++attempt)
        off = switchNow(relay, false);
    return off;
}

std::optional<Channel> SerialLink::clearInterlocks(const Channel &relay)
{
    for (const Channel &other : m_setup.interlockedWith(relay)) {
        std::optional<bool> state = m_known[ChannelIndex(other)];
        if (!state || m_kavlet->linkState() != LinkState::Open) {
            state = m_kavlet->OutputState(other.letter());
            learn(other, state);
        }
        // Unknown may be on: it must be seen to go off.
        if (state == false)
            continue;
        // Taken before stopOff, after which a running pulse can no longer be told.
        const bool wasPulsed = m_offTimers[other.number - 1]->isActive() && m_offIsPulse[other.number - 1];
        m_commanded[other.number - 1] = false;
        const bool off = switchOff(other);
        if (off) {
            stopOff(other);
            if (wasPulsed)
                emit pulseEnded(other, true);
        } else {
            // The first partner not confirmed off ends the loop: those switched off before it stay
            // off, and the caller must not switch its relay on.
            return other;
        }
    }
    return std::nullopt;
}

bool SerialLink::switchAsked(const Channel &relay, bool on)
{
    const int i = relay.number - 1;
    m_commanded[i] = on;
    if (!on) {
        const bool wasPulsed = m_offTimers[i]->isActive() && m_offIsPulse[i];
        // Stopped before the exchange: if the relay is then still seen on, learn can start a fresh
        // automatic off.
        stopOff(relay);
        const bool off = switchNow(relay, false);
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
        emit switched(relay, true, knownState(relay), false);
        return false;
    }
    const bool confirmed = switchNow(relay, true);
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
        switchAsked(relay, on);
}

void SerialLink::pulseRelay(const Channel &relay, qint64 ms)
{
    const int i = relay.number - 1;
    // A pulse ends off, and so it is restored.
    m_commanded[i] = false;
    if (const auto by = clearInterlocks(relay)) {
        emit blocked(relay, *by);
        emit switched(relay, true, knownState(relay), false);
        emit pulseEnded(relay, knownState(relay) == false);
        return;
    }
    // Not confirmed on may still be on: it is switched off all the same, but
    // without waiting.
    if (switchNow(relay, true))
        startOff(relay, ms, true);
    else
        offDue(relay);
}

// One timer serves both kinds of off, so a start replaces what runs: a pulse of 500 ms takes the
// place of the automatic off that learn may have begun when switchNow saw the relay on.
void SerialLink::startOff(const Channel &relay, qint64 ms, bool pulse)
{
    const int i = relay.number - 1;
    m_offIsPulse[i] = pulse;
    m_offMs[i] = ms;
    m_offStarted[i].start();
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
    // With 5000 ms set and 1200 gone, 3800 are left; an overdue timer gives 0 rather than a
    // negative time.
    return qMax<qint64>(0, m_offMs[i] - m_offStarted[i].elapsed());
}

void SerialLink::offDue(const Channel &relay)
{
    const int i = relay.number - 1;
    // endTimedOffs comes here with the timer still running; stopped now, it cannot fire for this
    // off again, and learn is free to restart it.
    m_offTimers[i]->stop();
    m_commanded[i] = false;
    const bool off = switchOff(relay);
    // An automatic off that failed starts again with the relay still seen on.
    if (!m_offTimers[i]->isActive())
        emit timedOffChanged(relay);
    emit pulseEnded(relay, off);
}

void SerialLink::endTimedOffs()
{
    // A failed automatic off may start its timer again, but each relay is visited once, so the
    // loop ends.
    for (int i = 0; i < 4; ++i) {
        if (m_offTimers[i]->isActive())
            offDue(relayAt(i));
    }
}

void SerialLink::onLinkChanged()
{
    bool watchReturn = false;
    for (const Channel &relay : Channel::all())
        watchReturn = watchReturn || m_setup.afterReturnOf(relay) != AfterReturn::Keep;
    const LinkState state = m_kavlet->linkState();
    const QString device = m_kavlet->devicePath(m_kavlet->ComNumber());
    if (state == LinkState::Open) {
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
        // Until the port was open once there is no return to wait for. The device is noted only on
        // the change to away: lost on one device and opened on another, the two paths differ and
        // the commands are forgotten.
        if (m_everOpen && !m_away) {
            m_away = true;
            m_awayDevice = device;
        }
    }
    // Asks for an open port, not for a link state of Open: a module gone silent must still be
    // probed, or its return would go unnoticed.
    if (watchReturn && m_kavlet->isOpen()) {
        if (!m_probeTimer->isActive())
            m_probeTimer->start();
    } else {
        m_probeTimer->stop();
    }
    emit linkChanged();
}

void SerialLink::probe()
{
    // The first relay's state: any answer says the module is there.
    const Channel relay = relayAt(0);
    // Kept from before learn overwrites it, so that stateRead goes out only when the state
    // differs.
    const std::optional<bool> before = m_known[ChannelIndex(relay)];
    const std::optional<bool> state = m_kavlet->OutputState(relay.letter());
    if (m_kavlet->linkState() == LinkState::Open && state) {
        learn(relay, state);
        if (before != state)
            emit stateRead(relay, state);
    }
}

void SerialLink::afterReturn()
{
    m_returnScheduled = false;
    // The link may have gone again since this call was scheduled; the flag is already cleared, so
    // the next return can schedule another.
    if (m_kavlet->linkState() != LinkState::Open)
        return;
    // As it is now, then the offs, then what goes back on, so that the
    // interlocks hold.
    const QList<Channel> all = Channel::all();
    read(all.mid(4) + all.mid(0, 4));
    QList<Channel> backOn;
    for (int i = 0; i < 4; ++i) {
        const Channel relay = relayAt(i);
        std::optional<bool> wanted;
        if (m_setup.afterReturnOf(relay) == AfterReturn::Off)
            wanted = false;
        else if (m_setup.afterReturnOf(relay) == AfterReturn::Restore)
            wanted = m_commanded[i];
        // An empty wanted leaves the relay as it is: no rule asks for a change, or nothing was
        // commanded to restore. An off is sent even to a relay read as off, while one already on
        // is not switched on again.
        if (wanted == false)
            switchAsked(relay, false);
        else if (wanted == true && m_known[ChannelIndex(relay)] != true)
            backOn.append(relay);
    }
    // Through switchAsked and not switchRelay, so that no pulse time turns a restore into a pulse;
    // interlocked partners are still cleared first.
    for (const Channel &relay : std::as_const(backOn))
        switchAsked(relay, true);
}
