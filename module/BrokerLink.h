#pragma once

#include "ModuleLink.h"
#include "ModuleTopics.h"

#include <QDeadlineTimer>
#include <QPointer>

#include <array>

class MqttClient;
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
    ~BrokerLink() override;

    const QString &id() const { return m_topics.id(); }
    // True once the broker has said anything of the module's bridge.
    bool isKnown() const { return m_bridgeOnline.has_value(); }

    QString title() const override;
    LinkState linkState() const override;
    QString problem() const override;
    bool isReady() const override { return m_ready; }
    void read(const QList<Channel> &channels) override;
    std::optional<bool> state(const Channel &channel) override { return knownState(channel); }
    std::optional<bool> knownState(const Channel &channel) const override;
    void switchRelay(const Channel &relay, bool on) override;
    void pulseRelay(const Channel &relay, qint64 ms) override;
    void endTimedOffs() override;
    ChannelSetup setup() const override { return m_setup; }
    std::optional<qint64> msUntilOff(const Channel &relay) const override;

private:
    enum class PulsePhase { None, WaitOn, WaitOff };

    void onConnected();
    void onMessage(const QString &topic, const QByteArray &payload, bool retained);
    void onState(const Channel &channel, bool state, bool retained);
    void unconfirmed(int relayIndex);
    void pulseTimedOut();
    void setFlag(std::optional<bool> &flag, const QByteArray &payload);

    QPointer<MqttClient> m_client;
    ModuleTopics m_topics;
    // As last published, whatever the link's state.
    std::array<std::optional<bool>, 8> m_states{};
    std::optional<bool> m_bridgeOnline;
    std::optional<bool> m_moduleAnswers;
    bool m_ready = false;
    int m_barrier = -1;
    // A switch per relay that waits for its state, and its deadline.
    std::array<std::optional<bool>, 4> m_asked{};
    std::array<QTimer *, 4> m_confirmTimers{};
    std::optional<Channel> m_pulsed;
    PulsePhase m_pulsePhase = PulsePhase::None;
    QTimer *m_pulseTimer;
    qint64 m_pulseMs = 0;
    ChannelSetup m_setup;
    // When each relay goes off by its bridge's time, as the bridge last said.
    std::array<std::optional<QDeadlineTimer>, 4> m_offDue{};
};
