#include "SerialLink.h"

#include <QTimer>

SerialLink::SerialLink(TKavlet *kavlet, QObject *parent)
    : ModuleLink(parent), m_kavlet(kavlet), m_pulseTimer(new QTimer(this))
{
    m_pulseTimer->setSingleShot(true);
    connect(m_pulseTimer, &QTimer::timeout, this, &SerialLink::pulseOff);
    m_kavlet->OnChange = [this](QObject *, char letter, bool state, TDateTime) {
        if (const auto channel = Channel::fromLetter(letter)) {
            m_known[ChannelIndex(*channel)] = state;
            emit stateReported(*channel, state);
        }
    };
    connect(m_kavlet, &SerialPortBase::linkChanged, this, [this] {
        // What was known of a port that closed or went silent is known no more.
        if (m_kavlet->linkState() != LinkState::Open)
            m_known.fill(std::nullopt);
        emit linkChanged();
    });
}

QString SerialLink::title() const
{
    return QStringLiteral("COM %1").arg(m_kavlet->ComNumber());
}

void SerialLink::read(const QList<Channel> &channels)
{
    for (const Channel &channel : channels) {
        const std::optional<bool> state = m_kavlet->ChannelState(channel);
        m_known[ChannelIndex(channel)] = state;
        emit stateRead(channel, state);
    }
}

std::optional<bool> SerialLink::state(const Channel &channel)
{
    const std::optional<bool> state = m_kavlet->ChannelState(channel);
    m_known[ChannelIndex(channel)] = state;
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
    const bool confirmed = state == on;
    if (!state)
        state = m_kavlet->OutputState(relay.letter());
    m_known[ChannelIndex(relay)] = state;
    emit switched(relay, on, state, confirmed);
    return confirmed;
}

void SerialLink::switchRelay(const Channel &relay, bool on)
{
    switchNow(relay, on);
}

void SerialLink::pulseRelay(const Channel &relay, qint64 ms)
{
    m_pulsed = relay;
    // Not confirmed on may still be on: it is switched off all the same, but
    // without waiting.
    if (switchNow(relay, true))
        m_pulseTimer->start(std::chrono::milliseconds(ms));
    else if (m_pulsed == relay)
        pulseOff();
}

void SerialLink::endPulse()
{
    if (m_pulsed)
        pulseOff();
}

void SerialLink::pulseOff()
{
    m_pulseTimer->stop();
    if (!m_pulsed)
        return;
    const Channel relay = *m_pulsed;
    m_pulsed.reset();
    bool off = false;
    for (int attempt = 0; attempt < kSwitchOffAttempts && !off; ++attempt)
        off = switchNow(relay, false);
    emit pulseEnded(relay, off);
}
