#pragma once

#include "BridgeConfig.h"
#include "Channel.h"
#include "ChannelEvent.h"
#include "EventOutbox.h"
#include "ModuleAccess.h"
#include "ModuleTopics.h"

#include <QObject>

#include <array>
#include <optional>

class BridgeCommands;
class IdClaim;
class ModuleLink;
class MqttClient;
class QTimer;

// One module on an MQTT broker: its states as retained topics, its relays
// switched by command topics, its link as an availability topic, and Home
// Assistant's discovery. A state the module did not report is never
// published; while the module does not answer, availability says offline.
// The bridge holds the port, so the channels' rules (interlocks, timed
// offs, after return) are enforced here for every client.
class Bridge : public QObject
{
    Q_OBJECT

public:
    // While the port is open but the module silent, how often it is tried again.
    static constexpr int kProbeSilentMs = 5000;


    // The module is the one the access has open (or waits for), its port's
    // owner set up with the configuration's channels and rules.
    Bridge(const BridgeConfig &config, const QString &deviceId, ModuleAccess *access, MqttClient *client,
           QObject *parent = nullptr);

    // What the retained info says of the port ("COM 2" or a device path)
    // and of the machine the bridge runs on; before start().
    void setPortName(const QString &name) { m_portName = name; }
    void setHost(const QString &host) { m_host = host; }
    // Reads the module once; the client publishes when it connects and has
    // made sure that no other bridge holds the id.
    void start();
    // Switches off what waits to go off, and says offline, both for the
    // bridge and the module.
    void stop();

    QString baseTopic() const { return m_topics.base(); }

    // Every topic the bridge of this configuration keeps on the broker.
    static QStringList retainedTopics(const BridgeConfig &config, const QString &deviceId);

signals:
    // Another running bridge holds the id at the start: this one says
    // nothing on the broker and is to end (why: for the log).
    void refused(const QString &why);

private:
    // "relay 1 (Čerpadlo)", for the log.
    QString label(const Channel &channel) const;
    // The module's port is open (the module may still be silent).
    bool portOpen() const;
    // The module answers, and every channel was read since it came back.
    bool allRead() const;
    void onLinkChanged();
    // The id is this bridge's on the connection under way: it subscribes and
    // says everything it knows.
    void onClaimed();
    void onHeldBy(const ModuleInfo &other);
    // Another bridge has the id: this one says nothing more on the broker
    // and acts on no command, and goes on keeping its port's rules.
    void giveWay(const ModuleInfo &other);
    // Published only while the id is this bridge's.
    void publish(const QString &topic, const QByteArray &payload, bool retain);
    bool publishing() const;
    ModuleInfo info() const;
    void onMessage(const QString &topic, const QByteArray &payload, bool retained);
    void refresh();
    // A state the module said, published unless a read of every channel is under way.
    void publishStateWhenSettled(const Channel &channel);
    void logTimedOff(const Channel &relay);
    void publishState(const Channel &channel);
    void onSwitched(const Channel &relay, bool asked, std::optional<bool> state, bool confirmed);
    // A pending off's seconds, and 0 for one that ended.
    void publishRemaining(const Channel &relay, std::optional<qint64> seconds);
    void updateAvailability();
    ModuleState moduleState() const;
    void publishDiscovery();
    void clearDiscovery();
    void publishNext(const Channel &relay);
    // Whether the relay does as it is told: retained, empty when it does.
    void publishFault(const Channel &relay);
    void brokerGone();
    // A client's command, taken off the queue: the relay asked.
    void carryOut(const SwitchRequest &request);
    // Logged at once; published now, or when the broker is back.
    void onEvent(const ChannelEvent &event);
    void logEvent(const ChannelEvent &event);

    BridgeConfig m_config;
    QString m_deviceId;
    ModuleTopics m_topics;
    QString m_portName;
    QString m_host;
    // This run's token in the retained info.
    QString m_token;
    ModuleAccess *m_access;
    ModuleLink *m_link;
    // The port was open when the link last changed.
    bool m_wasOpen = false;
    MqttClient *m_client;
    IdClaim *m_claim = nullptr;
    bool m_everClaimed = false;
    bool m_gaveWay = false;
    BridgeCommands *m_commands;
    QTimer *m_refreshTimer;
    QTimer *m_probeTimer;
    // A refresh publishes once all eight are read.
    bool m_reading = false;
    bool m_available = false;
    bool m_availabilityPublished = false;
    // How the module stands, as last published on its link topic.
    std::optional<ModuleState> m_linkPublished;
    // Events while the broker was away (the broker's loss among them) wait here.
    EventOutbox m_events;
};
