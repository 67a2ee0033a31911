/*
 * Turns the MQTT messages about one module into link signals, and switch requests into published
 * commands. onConnected() subscribes, onMessage() sorts what arrives by topic into flags and
 * states, and linkState() is worked out from those at each call. A command is confirmed by a state
 * message published after it, and timers report the ones that stay without. Each relay can have
 * one switch waiting, but the link follows a single pulse at a time.
 */
#include "BrokerLink.h"

#include "MqttClient.h"

#include <QTimer>

BrokerLink::BrokerLink(MqttClient *client, const QString &prefix, const QString &id, QObject *parent)
    : ModuleLink(parent), m_client(client), m_topics(prefix, id), m_pulseTimer(new QTimer(this))
{
    // Index i stands for relay i + 1 here and in the arrays of asked switches and off times.
    for (int i = 0; i < 4; ++i) {
        m_confirmTimers[i] = new QTimer(this);
        m_confirmTimers[i]->setSingleShot(true);
        connect(m_confirmTimers[i], &QTimer::timeout, this, [this, i] { unconfirmed(i); });
    }
    m_pulseTimer->setSingleShot(true);
    connect(m_pulseTimer, &QTimer::timeout, this, &BrokerLink::pulseTimedOut);

    connect(m_client, &MqttClient::connected, this, &BrokerLink::onConnected);
    connect(m_client, &MqttClient::messageReceived, this, &BrokerLink::onMessage);
    connect(m_client, &MqttClient::disconnected, this, &BrokerLink::linkChanged);
    connect(m_client, &MqttClient::connectFailed, this, &BrokerLink::linkChanged);
    connect(m_client, &MqttClient::subscribed, this, [this](int messageId) {
        // The client is shared, so answers to other subscriptions arrive here too; only the id
        // kept in m_barrier counts.
        if (messageId != m_barrier)
            return;
        m_barrier = -1;
        // ready() goes out once in the link's life; after a reconnect only linkChanged() tells
        // that the states are in again.
        const bool first = !m_ready;
        m_ready = true;
        if (first)
            emit ready();
        emit linkChanged();
    });
    // A client that is connected already gives no connected signal for this link, so the
    // subscriptions are made here.
    if (m_client->isConnected())
        onConnected();
}

BrokerLink::~BrokerLink()
{
    // The shared client goes on for others; this module's messages end here.
    if (m_client && m_client->isConnected())
        m_client->unsubscribe(m_topics.all());
}

QString BrokerLink::title() const
{
    return m_topics.id() + QStringLiteral(" (MQTT)");
}

void BrokerLink::onConnected()
{
    m_client->subscribe(m_topics.all());
    // The broker sends what it keeps for a subscription before it answers
    // the next one, so the second answer says that all of it is in.
    m_barrier = m_client->subscribe(m_topics.status());
    emit linkChanged();
}

// Checks the way to the module from the near end to the far one, and the first part that is
// missing names the state.
LinkState BrokerLink::linkState() const
{
    if (!m_client->isConnected()) {
        switch (m_client->failure()) {
        case MqttClient::Failure::Refused:
            return LinkState::LoginRefused;
        case MqttClient::Failure::Unreachable:
            return LinkState::BrokerAway;
        case MqttClient::Failure::None:
            return LinkState::Connecting;
        }
    }
    // While the barrier is out, the kept messages may not all be in. That reads as Connecting the
    // first time and as BrokerAway after a reconnect.
    if (!m_ready || m_barrier >= 0)
        return m_ready ? LinkState::BrokerAway : LinkState::Connecting;
    // The flag is optional: one not heard of yet differs from true just as false does.
    if (m_bridgeOnline != true)
        return LinkState::BridgeAway;
    if (m_moduleAnswers != true)
        return LinkState::Silent;
    return LinkState::Open;
}

QString BrokerLink::problem() const
{
    return m_client->isConnected() ? QString() : m_client->failureText();
}

std::optional<bool> BrokerLink::knownState(const Channel &channel) const
{
    // The stored states outlive a lost link, but they are not given out as current until it is
    // open again.
    if (linkState() != LinkState::Open)
        return std::nullopt;
    return m_states[ChannelIndex(channel)];
}

void BrokerLink::setFlag(std::optional<bool> &flag, const QByteArray &payload)
{
    // An empty retained message is a topic cleared: nothing is known.
    const std::optional<bool> value =
        payload.isEmpty() ? std::nullopt : std::optional<bool>(payload.trimmed() == Payload::kOnline);
    if (flag == value)
        return;
    // The link's state is taken before and after the flag changes, so a change that makes no
    // difference to it stays silent, such as the module's flag while the bridge is away.
    const LinkState before = linkState();
    flag = value;
    if (linkState() != before)
        emit linkChanged();
}

void BrokerLink::onMessage(const QString &topic, const QByteArray &payload, bool retained)
{
    // Messages for other users of the shared client end here.
    if (!topic.startsWith(m_topics.base()))
        return;
    if (topic == m_topics.status()) {
        setFlag(m_bridgeOnline, payload);
        return;
    }
    if (topic == m_topics.availability()) {
        setFlag(m_moduleAnswers, payload);
        return;
    }
    if (topic == m_topics.info()) {
        // Info that is empty or cannot be read falls back to the default setup.
        const ChannelSetup setup = ModuleInfo::fromJson(payload).value_or(ModuleInfo()).channels;
        if (setup != m_setup) {
            m_setup = setup;
            emit setupChanged();
        }
        return;
    }
    if (const auto relay = m_topics.commandRelay(topic, QStringLiteral("remaining"))) {
        bool ok = false;
        const qint64 seconds = payload.trimmed().toLongLong(&ok);
        // The time counts from the arrival: "90" sets a deadline 90 seconds from now. Zero, a
        // negative number or anything that is no number clears it.
        std::optional<QDeadlineTimer> &due = m_offDue[relay->number - 1];
        due.reset();
        if (ok && seconds > 0)
            due = QDeadlineTimer(std::chrono::seconds(seconds));
        emit timedOffChanged(*relay);
        return;
    }
    if (const auto channel = m_topics.stateChannel(topic)) {
        // An empty payload makes the state unknown again; any other text that does not parse
        // leaves the last state in place.
        if (const auto state = Payload::parseState(payload))
            onState(*channel, *state, retained);
        else if (payload.isEmpty())
            m_states[ChannelIndex(*channel)].reset();
    }
}

void BrokerLink::onState(const Channel &channel, bool state, bool retained)
{
    std::optional<bool> &known = m_states[ChannelIndex(channel)];
    // An unknown state differs from both on and off, so the first one heard counts as a change. It
    // is stored before the signal, so a slot asking knownState() gets the new value.
    const bool changed = known != state;
    known = state;
    if (changed && linkState() == LinkState::Open)
        emit stateReported(channel, state);
    // Only a state published now, after the command, confirms it; one the
    // broker kept from before says nothing about it.
    if (retained || channel.kind != Channel::Kind::Relay)
        return;
    const int i = channel.number - 1;
    // The opposite state does not end the wait: with on asked, an off leaves the request open
    // until on arrives or the timer runs out.
    if (m_asked[i] == state) {
        // Cleared before the signal, so that a new request made from a slot is not wiped
        // afterwards.
        m_asked[i].reset();
        m_confirmTimers[i]->stop();
        emit switched(channel, state, state, true);
    }
    if (m_pulsed == channel) {
        // A pulse is confirmed twice, by the on and then by the off. For 500 ms the wait for the
        // off is 500 plus kConfirmMs plus 25 ms for each attempt at switching off.
        if (m_pulsePhase == PulsePhase::WaitOn && state) {
            emit switched(channel, true, true, true);
            m_pulsePhase = PulsePhase::WaitOff;
            // The bridge's time, and its tries at the off.
            m_pulseTimer->start(std::chrono::milliseconds(m_pulseMs + kConfirmMs
                                                          + kSwitchOffAttempts * TKavlet::kAnswerTimeoutMs));
        } else if (m_pulsePhase == PulsePhase::WaitOff && !state) {
            m_pulseTimer->stop();
            m_pulsed.reset();
            m_pulsePhase = PulsePhase::None;
            emit switched(channel, false, false, true);
            emit pulseEnded(channel, true);
        }
    }
}

std::optional<qint64> BrokerLink::msUntilOff(const Channel &relay) const
{
    // A deadline that has passed gives 0, not null, until the bridge sends a new value.
    if (relay.kind != Channel::Kind::Relay || !m_offDue[relay.number - 1] || linkState() != LinkState::Open)
        return std::nullopt;
    return m_offDue[relay.number - 1]->remainingTime();
}

void BrokerLink::read(const QList<Channel> &)
{
    // The bridge reads all eight and publishes each, changed or not.
    m_client->publish(m_topics.refresh(), "1", false);
}

void BrokerLink::switchRelay(const Channel &relay, bool on)
{
    const int i = relay.number - 1;
    if (linkState() != LinkState::Open) {
        emit switched(relay, on, knownState(relay), false);
        return;
    }
    // Noted before publishing, so that the answer finds the request. A second request for the same
    // relay takes the place of the first and restarts its time.
    m_asked[i] = on;
    m_confirmTimers[i]->start(kConfirmMs);
    m_client->publish(m_topics.set(relay), Payload::state(on), false);
}

void BrokerLink::unconfirmed(int i)
{
    if (!m_asked[i])
        return;
    const bool asked = *m_asked[i];
    m_asked[i].reset();
    // The known state is null here when the link has gone in the meantime.
    const Channel relay{Channel::Kind::Relay, i + 1};
    emit switched(relay, asked, knownState(relay), false);
}

void BrokerLink::pulseRelay(const Channel &relay, qint64 ms)
{
    if (linkState() != LinkState::Open) {
        emit switched(relay, true, knownState(relay), false);
        emit pulseEnded(relay, false);
        return;
    }
    m_pulsed = relay;
    m_pulseMs = ms;
    m_pulsePhase = PulsePhase::WaitOn;
    m_pulseTimer->start(kConfirmMs);
    m_client->publish(m_topics.pulse(relay), QByteArray::number(ms), false);
}

void BrokerLink::pulseTimedOut()
{
    if (!m_pulsed)
        return;
    const Channel relay = *m_pulsed;
    // Runs out up to twice for one pulse: the first time reports the on as unconfirmed and keeps
    // waiting for the off, the second gives the pulse up.
    if (m_pulsePhase == PulsePhase::WaitOn) {
        // Not confirmed on may still be on; the bridge's time runs all the same.
        emit switched(relay, true, knownState(relay), false);
        m_pulsePhase = PulsePhase::WaitOff;
        // Without kConfirmMs, since that time has already passed while waiting for the on.
        m_pulseTimer->start(std::chrono::milliseconds(m_pulseMs + kSwitchOffAttempts * TKavlet::kAnswerTimeoutMs));
        return;
    }
    m_pulsed.reset();
    m_pulsePhase = PulsePhase::None;
    emit switched(relay, false, knownState(relay), false);
    emit pulseEnded(relay, false);
}

void BrokerLink::endTimedOffs()
{
    if (!m_pulsed)
        return;
    // An explicit off ends the bridge's pulse too; its state ends the wait.
    m_pulsePhase = PulsePhase::WaitOff;
    // Replaces the longer wait for the pulse's own end; if no off arrives in this time,
    // pulseTimedOut() reports the failure.
    m_pulseTimer->start(kConfirmMs);
    m_client->publish(m_topics.set(*m_pulsed), Payload::kOff, false);
}
