#pragma once

#include "ModuleLink.h"
#include "ModuleTopics.h"

#include <QDeadlineTimer>
#include <QPointer>

#include <array>

class MqttClient;
class RetainedSubscription;
class QTimer;

// A module behind a broker: the bridge (kavlet-mqtt) holds its port, and
// this link reads the states the bridge publishes and publishes commands to
// it. Nothing is published because a state was read. The client is the
// owner's, shared with others, and may connect before or after this starts.
class BrokerLink : public ModuleLink
{
    Q_OBJECT

public:
    BrokerLink(MqttClient *client, const QString &prefix, const QString &id, QObject *parent = nullptr);

    const QString &id() const { return m_topics.id(); }
    // True once the broker has said anything of the module's bridge.
    bool isKnown() const { return m_bridgeOnline.has_value(); }

    LinkReport report() const override;
    bool isReady() const override;
    void read(const QList<Channel> &channels) override;
    void refresh() override;
    std::optional<bool> state(const Channel &channel) override { return knownState(channel); }
    std::optional<bool> knownState(const Channel &channel) const override;
    void switchRelay(const Channel &relay, bool on) override;
    void pulseRelay(const Channel &relay, qint64 ms) override;
    // What this program switched on and the bridge is to switch off by its
    // time is switched off now.
    void endTimedOffs() override;
    ChannelSetup setup() const override { return m_setup; }
    std::optional<qint64> msUntilOff(const Channel &relay) const override;
    // The bridge runs the time: a timed relay seen on goes off by it.
    bool offPending(const Channel &relay) const override;
    std::optional<NextSwitch> nextSwitch(const Channel &relay) const override;
    RelayFault fault(const Channel &relay) const override;
    QDateTime faultSince(const Channel &relay) const override;

private:
    enum class PulsePhase { None, WaitOn, WaitOff };

    // A pulse of one relay this program asked for, until its end is seen.
    struct Pulse
    {
        PulsePhase phase = PulsePhase::None;
        qint64 ms = 0;
        QTimer *timer = nullptr;
    };

    void onMessage(const QString &topic, const QByteArray &payload, bool retained);
    void onState(const Channel &channel, bool state, bool retained);
    void unconfirmed(int relayIndex);
    void pulseTimedOut(int relayIndex);
    void onFault(const Channel &relay, const QByteArray &payload);
    void setFlag(std::optional<bool> &flag, const QByteArray &payload);
    void setNote(int relayIndex, SwitchNote note);
    // linkChanged, once for each change of the report.
    void reportChanged();

    QPointer<MqttClient> m_client;
    ModuleTopics m_topics;
    RetainedSubscription *m_subscription;
    // As last published, whatever the link's state.
    std::array<std::optional<bool>, 8> m_states{};
    std::optional<bool> m_bridgeOnline;
    std::optional<bool> m_moduleAnswers;
    // A switch per relay that waits for its state, and its deadline.
    std::array<std::optional<bool>, 4> m_asked{};
    std::array<QTimer *, 4> m_confirmTimers{};
    // How the last switch of each relay asked from here went.
    std::array<SwitchNote, 4> m_notes{};
    // Timed relays this program switched on, for stop().
    std::array<bool, 4> m_timedOn{};
    // Each relay's own pulse: several may run at once.
    std::array<Pulse, 4> m_pulses{};
    // What the bridge says of each relay's obedience, and since when seen so.
    std::array<RelayFault, 4> m_faults{};
    std::array<QDateTime, 4> m_faultSince{};
    ChannelSetup m_setup;
    // When each relay goes off by its bridge's time, as the bridge last said.
    std::array<std::optional<QDeadlineTimer>, 4> m_offDue{};
    // What each relay's schedule does next, as the bridge last said.
    std::array<std::optional<NextSwitch>, 4> m_next{};
    LinkReport m_reported;
    bool m_readySaid = false;
};
