/*
 * Drives a module through an MQTT broker, with a bridge on the far side doing the actual
 * switching. Incoming messages update cached states, faults and promises per channel, and report()
 * condenses these and the connection into one value whose changes are signalled. Commands are only
 * published; their outcome arrives later as a relay state that is not retained, or as a timeout.
 * So a command is noted as pending and its timer started before it is published, and onState() or
 * the timer then ends the wait.
 */
#include "BrokerLink.h"

#include "MqttClient.h"
#include "RetainedSubscription.h"
#include "Timing.h"

#include <QTimer>

BrokerLink::BrokerLink(MqttClient *client, const QString &prefix, const QString &id, QObject *parent)
    : ModuleLink(parent), m_client(client), m_topics(prefix, id),
      m_subscription(new RetainedSubscription(client, {m_topics.all(), m_topics.status()}, this))
{
    // Each relay has two independent waits, one for a plain switch and one for a pulse. Index i is
    // the relay number less one throughout.
    for (int i = 0; i < 4; ++i) {
        m_confirmTimers[i] = new QTimer(this);
        m_confirmTimers[i]->setSingleShot(true);
        connect(m_confirmTimers[i], &QTimer::timeout, this, [this, i] { unconfirmed(i); });
        m_pulses[i].timer = new QTimer(this);
        m_pulses[i].timer->setSingleShot(true);
        connect(m_pulses[i].timer, &QTimer::timeout, this, [this, i] { pulseTimedOut(i); });
    }

    connect(m_client, &MqttClient::messageReceived, this, &BrokerLink::onMessage);
    connect(m_client, &MqttClient::disconnected, this, &BrokerLink::reportChanged);
    connect(m_client, &MqttClient::connectFailed, this, &BrokerLink::reportChanged);
    connect(m_subscription, &RetainedSubscription::subscribing, this, &BrokerLink::reportChanged);
    // The subscription can complete again after a reconnect, but ready() is emitted once only. The
    // report goes first, so listeners to ready() find it current.
    connect(m_subscription, &RetainedSubscription::complete, this, [this] {
        reportChanged();
        if (!m_readySaid) {
            m_readySaid = true;
            emit ready();
        }
    });
    // The starting point for reportChanged(), set without a signal; later reports are compared
    // with it.
    m_reported = report();
}

bool BrokerLink::isReady() const
{
    // Stays true through a lost connection, which lets report() tell a broker that went away from
    // one not reached yet.
    return m_subscription->wasEverComplete();
}

// Checks the chain from the near end to the far one: broker, subscription, bridge, module. The
// first link that fails names the state, since nothing beyond it can be known.
LinkReport BrokerLink::report() const
{
    LinkReport report;
    report.title = m_topics.id() + QStringLiteral(" (MQTT)");
    report.module = m_topics.id();
    report.moduleKnown = isKnown();
    if (!m_client->isConnected()) {
        report.problem = m_client->failureText();
        switch (m_client->failure()) {
        case MqttClient::Failure::Refused:
            report.state = LinkState::LoginRefused;
            report.user = m_client->settings().user;
            return report;
        case MqttClient::Failure::Unreachable:
            report.state = LinkState::BrokerAway;
            return report;
        case MqttClient::Failure::None:
            break;
        }
        report.state = isReady() ? LinkState::BrokerAway : LinkState::Connecting;
        return report;
    }
    // The two flags are compared with true, so one that has not been heard yet counts the same as
    // one that says offline.
    if (!m_subscription->isComplete())
        report.state = isReady() ? LinkState::BrokerAway : LinkState::Connecting;
    else if (m_bridgeOnline != true)
        report.state = LinkState::BridgeAway;
    else if (m_moduleAnswers != true)
        report.state = LinkState::Silent;
    else
        report.state = LinkState::Open;
    // Channel troubles are listed only on an open link; otherwise the state itself is the whole
    // explanation.
    if (report.state != LinkState::Open)
        return report;
    for (const Channel &channel : designedOrder()) {
        ChannelTrouble trouble;
        trouble.channel = channel;
        trouble.name = m_setup.name(channel);
        // A channel the bridge has not published is one it has not read.
        if (!m_states[ChannelIndex(channel)])
            trouble.unknown = Unknown::NotRead;
        if (channel.kind == Channel::Kind::Relay) {
            trouble.note = m_notes[channel.number - 1];
            trouble.fault = m_faults[channel.number - 1];
            trouble.faultSince = m_faultSince[channel.number - 1];
        }
        if (trouble.unknown != Unknown::Known || trouble.note != SwitchNote::None || trouble.fault != RelayFault::None)
            report.troubles.append(trouble);
    }
    return report;
}

void BrokerLink::setNote(int i, SwitchNote note)
{
    if (m_notes[i] == note)
        return;
    m_notes[i] = note;
    reportChanged();
}

// Notes of earlier switches are dropped before the new reading is asked for, so an old
// "unconfirmed" does not outlive it.
void BrokerLink::refresh()
{
    for (int i = 0; i < 4; ++i)
        setNote(i, SwitchNote::None);
    readAll();
}

// Can be called after any change, as an unchanged report emits nothing. Callers update their
// fields first, because the report is built from them here.
void BrokerLink::reportChanged()
{
    const LinkReport now = report();
    if (now == m_reported)
        return;
    // Worked out before m_reported is overwritten, and that in turn before the signals, so a slot
    // that leads back here compares with the new report.
    const bool openChanged = now.isUp() != m_reported.isUp();
    m_reported = now;
    emit linkChanged();
    // What the bridge promised holds only while it and its module are there.
    if (openChanged) {
        for (const Channel &relay : Channel::relays()) {
            emit timedOffChanged(relay);
            if (m_next[relay.number - 1])
                emit nextSwitchChanged(relay);
            if (m_faults[relay.number - 1] != RelayFault::None)
                emit faultChanged(relay);
        }
    }
}

// The cached state is kept while the link is down but not shown; it counts again once the link is
// open.
std::optional<bool> BrokerLink::knownState(const Channel &channel) const
{
    if (linkState() != LinkState::Open)
        return std::nullopt;
    return m_states[ChannelIndex(channel)];
}

// Gives three values: nothing for an empty payload, true for the online text, and false for
// anything else.
void BrokerLink::setFlag(std::optional<bool> &flag, const QByteArray &payload)
{
    // An empty retained message is a topic cleared: nothing is known.
    const std::optional<bool> value =
        payload.isEmpty() ? std::nullopt : std::optional<bool>(payload.trimmed() == Payload::kOnline);
    if (flag == value)
        return;
    flag = value;
    reportChanged();
}

void BrokerLink::onMessage(const QString &topic, const QByteArray &payload, bool retained)
{
    // Messages for other topics that arrive on the same client are dropped here; below, the first
    // kind of topic that matches ends the handling.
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
    if (topic == m_topics.event()) {
        // What happened before this client came is history the bridge keeps no more.
        if (retained)
            return;
        if (const std::optional<ChannelEvent> event = ChannelEvent::fromJson(payload))
            emit this->event(*event);
        return;
    }
    if (topic == m_topics.info()) {
        // Text that cannot be parsed, or a cleared topic, falls back to a default setup instead of
        // keeping the old one.
        const ChannelSetup setup = ModuleInfo::fromJson(payload).value_or(ModuleInfo()).channels;
        if (setup != m_setup) {
            m_setup = setup;
            emit setupChanged();
        }
        return;
    }
    // The seconds are turned into a local deadline, so the countdown runs on between messages:
    // "30" reads as about 20000 ms ten seconds later. Zero, empty or unreadable text clears it.
    if (const auto relay = m_topics.commandRelay(topic, QStringLiteral("remaining"))) {
        bool ok = false;
        const qint64 seconds = payload.trimmed().toLongLong(&ok);
        std::optional<QDeadlineTimer> &due = m_offDue[relay->number - 1];
        due.reset();
        if (ok && seconds > 0)
            due = QDeadlineTimer(std::chrono::seconds(seconds));
        emit timedOffChanged(*relay);
        return;
    }
    if (const auto relay = m_topics.commandRelay(topic, QStringLiteral("fault"))) {
        onFault(*relay, payload);
        return;
    }
    // A payload that does not parse leaves next empty, which withdraws the switch announced
    // before.
    if (const auto relay = m_topics.commandRelay(topic, QStringLiteral("next"))) {
        std::optional<NextSwitch> next;
        if (const auto parsed = Payload::parseNextSwitch(payload))
            next = NextSwitch{parsed->first, parsed->second};
        if (next != m_next[relay->number - 1]) {
            m_next[relay->number - 1] = next;
            emit nextSwitchChanged(*relay);
        }
        return;
    }
    // An empty payload makes the channel unread again, while other text that is no state is
    // ignored and the last state stands.
    if (const auto channel = m_topics.stateChannel(topic)) {
        if (const auto state = Payload::parseState(payload))
            onState(*channel, *state, retained);
        else if (payload.isEmpty()) {
            m_states[ChannelIndex(*channel)].reset();
            reportChanged();
        }
    }
}

void BrokerLink::onFault(const Channel &relay, const QByteArray &payload)
{
    const RelayFault fault = ParseFault(QString::fromUtf8(payload.trimmed())).value_or(RelayFault::None);
    const int i = relay.number - 1;
    // A repeated message returns here, so the time noted for the fault stays that of its first
    // arrival. That time is when this client heard of it, not when the relay failed.
    if (m_faults[i] == fault)
        return;
    m_faults[i] = fault;
    m_faultSince[i] = fault == RelayFault::None ? QDateTime() : QDateTime::currentDateTime();
    emit faultChanged(relay);
    reportChanged();
}

RelayFault BrokerLink::fault(const Channel &relay) const
{
    // Known while the bridge and its module are there to say it.
    if (relay.kind != Channel::Kind::Relay || linkState() != LinkState::Open)
        return RelayFault::None;
    return m_faults[relay.number - 1];
}

QDateTime BrokerLink::faultSince(const Channel &relay) const
{
    // Goes through fault(), so the time is hidden whenever the fault itself is.
    return fault(relay) == RelayFault::None ? QDateTime() : m_faultSince[relay.number - 1];
}

// Handles a state in three steps: store it, announce a change, then match it against a waiting
// switch or pulse. Retained states and inputs stop before the third.
void BrokerLink::onState(const Channel &channel, bool state, bool retained)
{
    std::optional<bool> &known = m_states[ChannelIndex(channel)];
    const bool changed = known != state;
    const bool first = !known;
    known = state;
    // A first state ends the channel's NotRead trouble, so the report changes even if nothing was
    // switched.
    if (first)
        reportChanged();
    // An input's change is the module's report; a relay's is the bridge's
    // reading of it after a switch or a read, whoever asked for them.
    if (changed && linkState() == LinkState::Open) {
        if (channel.kind == Channel::Kind::Relay)
            emit stateRead(channel, state);
        else
            emit stateReported(channel, state);
    }
    // Only a state published now, after the command, confirms it; one the
    // broker kept from before says nothing about it.
    if (retained || channel.kind != Channel::Kind::Relay)
        return;
    const int i = channel.number - 1;
    // Once seen off, the relay has nothing left for endTimedOffs() to end.
    if (!state)
        m_timedOn[i] = false;
    // An empty m_asked equals neither state, so this matches only a pending switch. The opposite
    // state leaves the wait running: with on asked, an off changes nothing here until on arrives
    // or the timer fires. The request is cleared before switched() goes out, so a slot can ask
    // again.
    if (m_asked[i] == state) {
        m_asked[i].reset();
        m_confirmTimers[i]->stop();
        setNote(i, SwitchNote::None);
        emit switched(channel, state, state, true, SwitchSource::Asked);
    }
    Pulse &pulse = m_pulses[i];
    // A pulse needs two live states in order, on and then off. Each step moves the phase on, so a
    // repeated on in WaitOff is not reported as a second confirmation.
    if (pulse.phase == PulsePhase::WaitOn && state) {
        emit switched(channel, true, true, true, SwitchSource::Asked);
        pulse.phase = PulsePhase::WaitOff;
        // The bridge's time, and its tries at the off.
        pulse.timer->start(std::chrono::milliseconds(pulse.ms + kConfirmMs + kSwitchOffAttempts * kAnswerTimeoutMs));
    } else if (pulse.phase == PulsePhase::WaitOff && !state) {
        pulse.timer->stop();
        // The phase is cleared before the signals, so a slot may start the next pulse on this
        // relay.
        pulse.phase = PulsePhase::None;
        emit switched(channel, false, false, true, SwitchSource::Pulse);
        emit pulseEnded(channel, true);
    }
}

std::optional<qint64> BrokerLink::msUntilOff(const Channel &relay) const
{
    if (relay.kind != Channel::Kind::Relay || !m_offDue[relay.number - 1] || linkState() != LinkState::Open)
        return std::nullopt;
    // An expired deadline gives 0, not an empty value, so the off still counts as pending until
    // the bridge clears it or the link closes.
    return m_offDue[relay.number - 1]->remainingTime();
}

bool BrokerLink::offPending(const Channel &relay) const
{
    // A timed relay known to be on counts as pending even when no remaining time has been received
    // for it.
    return msUntilOff(relay).has_value() || (m_setup.isTimed(relay) && knownState(relay) == true);
}

std::optional<NextSwitch> BrokerLink::nextSwitch(const Channel &relay) const
{
    // Nothing is promised while nobody is there to keep it.
    if (relay.kind != Channel::Kind::Relay || linkState() != LinkState::Open)
        return std::nullopt;
    return m_next[relay.number - 1];
}

void BrokerLink::read(const QList<Channel> &)
{
    // The bridge reads all eight and publishes each, changed or not.
    m_client->publish(m_topics.refresh(), "1", false);
}

// Returns at once; the result comes through switched(). On a link that is not open it fails
// immediately and publishes nothing. The relay number must be 1 to 4, as it indexes the arrays.
void BrokerLink::switchRelay(const Channel &relay, bool on)
{
    const int i = relay.number - 1;
    if (linkState() != LinkState::Open) {
        emit switched(relay, on, knownState(relay), false, SwitchSource::Asked);
        return;
    }
    // A newer request replaces one still waiting and restarts its timer, so only the latest wish
    // is matched.
    m_asked[i] = on;
    setNote(i, SwitchNote::None);
    // Remembers a timed on that was asked for here; endTimedOffs() uses it to choose which relays
    // to switch off.
    m_timedOn[i] = on && m_setup.isTimed(relay);
    m_confirmTimers[i]->start(kConfirmMs);
    m_client->publish(m_topics.set(relay), Payload::setCommand(on, m_requester.client), false);
}

void BrokerLink::unconfirmed(int i)
{
    // Nothing is pending if the confirmation came first, and then no failure may be reported.
    if (!m_asked[i])
        return;
    const bool asked = *m_asked[i];
    m_asked[i].reset();
    setNote(i, SwitchNote::Unconfirmed);
    const Channel relay{Channel::Kind::Relay, i + 1};
    emit switched(relay, asked, knownState(relay), false, SwitchSource::Asked);
}

// Success and failure both finish with pulseEnded(), even when the link is not open, so a caller
// can rely on that signal alone to see the end.
void BrokerLink::pulseRelay(const Channel &relay, qint64 ms)
{
    if (linkState() != LinkState::Open) {
        emit switched(relay, true, knownState(relay), false, SwitchSource::Asked);
        emit pulseEnded(relay, false);
        return;
    }
    Pulse &pulse = m_pulses[relay.number - 1];
    setNote(relay.number - 1, SwitchNote::None);
    // The length is kept because the wait for the off is worked out from it later, in onState() or
    // pulseTimedOut().
    pulse.ms = ms;
    pulse.phase = PulsePhase::WaitOn;
    pulse.timer->start(kConfirmMs);
    m_client->publish(m_topics.pulse(relay), Payload::pulseCommand(ms, m_requester.client), false);
}

// Runs for either phase. A missing on is reported but the pulse is still followed to its off; a
// missing off ends it as failed.
void BrokerLink::pulseTimedOut(int i)
{
    Pulse &pulse = m_pulses[i];
    const Channel relay{Channel::Kind::Relay, i + 1};
    if (pulse.phase == PulsePhase::WaitOn) {
        // Not confirmed on may still be on; the bridge's time runs all the same.
        setNote(i, SwitchNote::Unconfirmed);
        emit switched(relay, true, knownState(relay), false, SwitchSource::Asked);
        pulse.phase = PulsePhase::WaitOff;
        // Shorter by kConfirmMs than the wait after a confirmed on, because that much has already
        // passed since the command was published.
        pulse.timer->start(std::chrono::milliseconds(pulse.ms + kSwitchOffAttempts * kAnswerTimeoutMs));
        return;
    }
    if (pulse.phase == PulsePhase::None)
        return;
    pulse.phase = PulsePhase::None;
    emit switched(relay, false, knownState(relay), false, SwitchSource::Pulse);
    emit pulseEnded(relay, false);
}

// Ends early what this link started: first its running pulses, then its timed switches. Each relay
// gets one off at most, since the second loop skips those with a pulse. The results follow as
// signals, from onState() or the timers.
void BrokerLink::endTimedOffs()
{
    for (int i = 0; i < 4; ++i) {
        Pulse &pulse = m_pulses[i];
        if (pulse.phase == PulsePhase::None)
            continue;
        // An explicit off ends the bridge's pulse too; its state ends the wait.
        pulse.phase = PulsePhase::WaitOff;
        // Replaces the pulse's longer wait, as the off is now expected promptly and not at the end
        // of its time.
        pulse.timer->start(kConfirmMs);
        m_client->publish(m_topics.set(Channel{Channel::Kind::Relay, i + 1}), Payload::setCommand(false, m_requester.client),
                          false);
    }
    for (int i = 0; i < 4; ++i) {
        if (!m_timedOn[i] || m_pulses[i].phase != PulsePhase::None)
            continue;
        m_timedOn[i] = false;
        // Recorded as an ordinary request, so the off is confirmed or times out just like one from
        // switchRelay().
        m_asked[i] = false;
        m_confirmTimers[i]->start(kConfirmMs);
        m_client->publish(m_topics.set(Channel{Channel::Kind::Relay, i + 1}), Payload::setCommand(false, m_requester.client),
                          false);
    }
}
