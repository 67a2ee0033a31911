#include "Bridge.h"

#include "Kavlet.h"
#include "Log.h"
#include "ModuleAccess.h"
#include "ModuleLink.h"
#include "MqttClient.h"
#include "Limits.h"
#include "LinkTexts.h"
#include "StateWords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace {

using Payload::kOffline;
using Payload::kOnline;

// What a payload says, fit for one log line: printable, and not too long.
QString quoted(const QByteArray &payload)
{
    QString text;
    for (const char c : payload.left(32))
        text += (c >= 0x20 && c < 0x7f) ? QChar::fromLatin1(c) : QChar(u'?');
    return u'\'' + text + (payload.size() > 32 ? QStringLiteral("...'") : QStringLiteral("'"));
}

} // namespace

Bridge::Bridge(const BridgeConfig &config, const QString &deviceId, ModuleAccess *access, MqttClient *client,
               QObject *parent)
    : QObject(parent), m_config(config), m_deviceId(deviceId), m_topics(config.prefix, deviceId),
      m_access(access), m_kavlet(access->port()), m_link(access->link()), m_client(client),
      m_refreshTimer(new QTimer(this)), m_probeTimer(new QTimer(this))
{
    m_access->setChannels(config.channels);
    connect(m_client, &MqttClient::connected, this, &Bridge::onConnected);
    connect(m_client, &MqttClient::messageReceived, this, &Bridge::onMessage);

    connect(m_link, &ModuleLink::stateReported, this, [this](const Channel &channel, bool state) {
        Log(LogLevel::Debug, QStringLiteral("module reports %1 %2").arg(label(channel), StateName(state)));
        remember(channel);
    });
    // Read by the link on its own: its probe, or the module's return.
    connect(m_link, &ModuleLink::stateRead, this, [this](const Channel &channel) { remember(channel); });
    connect(m_link, &ModuleLink::switched, this, &Bridge::onSwitched);
    connect(m_link, &ModuleLink::blocked, this, [this](const Channel &relay, const Channel &by) {
        Log(LogLevel::Warning, m_link->knownState(by) == true
                                   ? QStringLiteral("%1 not switched on: %2 of its interlock is on and did not go off")
                                         .arg(label(relay), label(by))
                                   : QStringLiteral("%1 not switched on: %2 of its interlock did not answer; its state is unknown")
                                         .arg(label(relay), label(by)));
    });
    connect(m_link, &ModuleLink::pulseEnded, this, [this](const Channel &relay, bool off) {
        if (!off)
            Log(LogLevel::Error, QStringLiteral("%1 may still be on after its time").arg(label(relay)));
    });
    connect(m_link, &ModuleLink::timedOffChanged, this, [this](const Channel &relay) {
        if (const auto ms = m_link->msUntilOff(relay))
            Log(LogLevel::Info, QStringLiteral("%1 off again in %2 ms").arg(label(relay)).arg(*ms));
    });
    connect(m_link, &ModuleLink::timeLeft, this, &Bridge::publishRemaining);
    connect(m_link, &ModuleLink::linkChanged, this, &Bridge::updateAvailability);
    connect(m_kavlet, &TKavlet::reopened, this, [this] {
        Log(LogLevel::Info, QStringLiteral("the module's device is back; reading it"));
        refresh();
    });

    connect(m_refreshTimer, &QTimer::timeout, this, &Bridge::refresh);
    connect(m_probeTimer, &QTimer::timeout, this, &Bridge::refresh);
    m_probeTimer->setInterval(kProbeSilentMs);
}

QString Bridge::label(const Channel &channel) const
{
    return m_config.channels.label(channel);
}

void Bridge::start()
{
    if (m_config.refreshSeconds > 0)
        m_refreshTimer->start(m_config.refreshSeconds * 1000);
    refresh();
}

void Bridge::stop()
{
    m_refreshTimer->stop();
    m_probeTimer->stop();
    // A relay waiting for its off is not left on.
    m_access->stop();
    // The bridge first: a client then sees the bridge gone, not a module gone silent.
    m_client->publish(m_topics.status(), kOffline, true);
    m_client->publish(m_topics.availability(), kOffline, true);
    m_client->finish(2000);
}

void Bridge::refresh()
{
    if (m_kavlet->isOpen()) {
        m_reading = true;
        m_link->read(Channel::all());
        m_reading = false;
    }
    const bool wasAvailable = m_available;
    updateAvailability();
    // A refresh republishes everything, so that a report missed meanwhile
    // cannot leave a wrong retained state for long.
    if (m_available && wasAvailable) {
        for (const Channel &channel : Channel::all())
            publishState(channel);
    }
}

void Bridge::remember(const Channel &channel)
{
    if (m_available && !m_reading)
        publishState(channel);
}

void Bridge::publishState(const Channel &channel)
{
    if (const std::optional<bool> state = m_link->knownState(channel))
        m_client->publish(m_topics.state(channel), Payload::state(*state), true);
}

void Bridge::publishRemaining(const Channel &relay, std::optional<qint64> seconds)
{
    m_client->publish(m_topics.remaining(relay), QByteArray::number(seconds.value_or(0)), false);
}

void Bridge::onSwitched(const Channel &relay, bool asked, std::optional<bool> reported, bool confirmed)
{
    if (confirmed)
        Log(LogLevel::Info, QStringLiteral("%1 switched %2").arg(label(relay), StateName(asked)));
    else
        Log(LogLevel::Warning, QStringLiteral("%1: the module did not confirm %2; it reports %3")
                                   .arg(label(relay), StateName(asked),
                                        reported ? StateName(reported) : QStringLiteral("nothing")));
    updateAvailability();
    if (m_available)
        publishState(relay);
}

void Bridge::updateAvailability()
{
    // Nothing is known of a module that does not answer: the link forgets it.
    const bool available = m_link->report().isUp();
    if (m_kavlet->isOpen() && !available) {
        if (!m_probeTimer->isActive())
            m_probeTimer->start();
    } else {
        m_probeTimer->stop();
    }
    if (available == m_available && m_availabilityPublished)
        return;
    if (available != m_available) {
        Log(available ? LogLevel::Info : LogLevel::Warning,
            available ? QStringLiteral("the module answers")
                      : QStringLiteral("the module is unavailable: %1").arg(LinkTexts::status(m_link->report())));
    }
    m_available = available;
    if (!m_client->isConnected())
        return;
    // The states before the module's return, so that a client that sees it
    // back has them already.
    if (available) {
        for (const Channel &channel : Channel::all())
            publishState(channel);
    }
    m_client->publish(m_topics.availability(), available ? kOnline : kOffline, true);
    m_availabilityPublished = true;
}

void Bridge::onConnected()
{
    m_client->subscribe(m_topics.base() + QStringLiteral("/relay/+/set"));
    m_client->subscribe(m_topics.base() + QStringLiteral("/relay/+/pulse"));
    m_client->subscribe(m_topics.refresh());
    if (m_config.discovery)
        m_client->subscribe(m_config.discoveryPrefix + QStringLiteral("/status"));
    m_client->publish(m_topics.status(), kOnline, true);
    // Kept after a clean stop, so that clients list the module; status says whether it runs.
    m_client->publish(m_topics.info(), ModuleInfo{m_deviceId, m_portName, KAVLET_VERSION, m_config.channels}.toJson(),
                      true);
    if (m_config.discovery)
        publishDiscovery();
    else
        clearDiscovery();
    // Availability and every known state, as after any reconnect.
    m_availabilityPublished = false;
    updateAvailability();
}

namespace {

// Where Home Assistant finds an entity's configuration: the component, and
// the entity's own part of the topic.
struct DiscoveryEntity
{
    const char *component;
    QString objectId;
};

QList<DiscoveryEntity> discoveryEntities()
{
    QList<DiscoveryEntity> entities;
    for (const Channel &channel : Channel::all()) {
        entities.append({channel.kind == Channel::Kind::Relay ? "switch" : "binary_sensor",
                         QStringLiteral("%1_%2").arg(channel.kindName()).arg(channel.number)});
    }
    entities.append({"binary_sensor", QStringLiteral("link")});
    return entities;
}

QString discoveryTopic(const BridgeConfig &config, const QString &deviceId, const DiscoveryEntity &entity)
{
    return QStringLiteral("%1/%2/%3/%4/config")
        .arg(config.discoveryPrefix, QString::fromLatin1(entity.component), deviceId, entity.objectId);
}

} // namespace

QStringList Bridge::discoveryTopics(const BridgeConfig &config, const QString &deviceId)
{
    QStringList topics;
    for (const DiscoveryEntity &entity : discoveryEntities())
        topics << discoveryTopic(config, deviceId, entity);
    return topics;
}

QStringList Bridge::retainedTopics(const BridgeConfig &config, const QString &deviceId)
{
    const ModuleTopics topics(config.prefix, deviceId);
    QStringList all = discoveryTopics(config, deviceId);
    for (const Channel &channel : Channel::all())
        all << topics.state(channel);
    all << topics.availability() << topics.info() << topics.status();
    return all;
}

void Bridge::clearDiscovery()
{
    // What an earlier run of this configuration announced would stay, unavailable for ever.
    for (const QString &topic : discoveryTopics(m_config, m_deviceId))
        m_client->publish(topic, QByteArray(), true);
}

void Bridge::publishDiscovery()
{
    const QJsonObject device{{"identifiers", QJsonArray{"kavlet_" + m_deviceId}},
                             {"name", m_config.name.isEmpty() ? "Kavlet " + m_deviceId : m_config.name},
                             {"manufacturer", "Kavlet"},
                             {"model", "Kavlet module, 4 inputs and 4 relays"},
                             {"sw_version", KAVLET_VERSION}};
    const QJsonObject origin{{"name", "kavlet-mqtt"}, {"sw_version", KAVLET_VERSION}};
    const QJsonArray availability{QJsonObject{{"topic", m_topics.status()}},
                                  QJsonObject{{"topic", m_topics.availability()}}};
    const QList<DiscoveryEntity> entities = discoveryEntities();
    for (const Channel &channel : Channel::all()) {
        const bool relay = channel.kind == Channel::Kind::Relay;
        const DiscoveryEntity &entity = entities[ChannelIndex(channel)];
        // default_entity_id replaced object_id (deprecated in Home Assistant
        // 2025.10, ignored since 2026.4); unique_id stays, so entities stay.
        // The operator's name, as every front end shows it.
        const QString name = m_config.channels.name(channel);
        QJsonObject config{{"name", name.isEmpty() ? QStringLiteral("%1 %2").arg(relay ? "Relay" : "Input").arg(channel.number)
                                                   : name},
                           {"unique_id", m_deviceId + u'_' + entity.objectId},
                           {"default_entity_id", QStringLiteral("%1.%2_%3")
                                                     .arg(QString::fromLatin1(entity.component), m_deviceId, entity.objectId)},
                           {"state_topic", m_topics.state(channel)},
                           {"payload_on", "ON"},
                           {"payload_off", "OFF"},
                           {"availability", availability},
                           {"availability_mode", "all"},
                           {"payload_available", "online"},
                           {"payload_not_available", "offline"},
                           {"device", device},
                           {"origin", origin}};
        if (const QString type = m_config.channels.inputClass(channel); !type.isEmpty())
            config.insert("device_class", type);
        if (relay) {
            config.insert("command_topic", m_topics.set(channel));
            config.insert("state_on", "ON");
            config.insert("state_off", "OFF");
            // A retained command would switch the relay again at every restart.
            config.insert("retain", false);
            config.insert("optimistic", false);
        }
        m_client->publish(discoveryTopic(m_config, m_deviceId, entity),
                          QJsonDocument(config).toJson(QJsonDocument::Compact), true);
    }
    // The module's link as an entity of its own, so that an automation can
    // react to a module lost while the bridge runs; only the bridge's status
    // makes it unavailable.
    const QJsonObject link{{"name", "Module link"},
                           {"unique_id", m_deviceId + QStringLiteral("_link")},
                           {"default_entity_id", QStringLiteral("binary_sensor.%1_module_link").arg(m_deviceId)},
                           {"device_class", "connectivity"},
                           {"entity_category", "diagnostic"},
                           {"state_topic", m_topics.availability()},
                           {"payload_on", "online"},
                           {"payload_off", "offline"},
                           {"availability", QJsonArray{QJsonObject{{"topic", m_topics.status()}}}},
                           {"payload_available", "online"},
                           {"payload_not_available", "offline"},
                           {"device", device},
                           {"origin", origin}};
    m_client->publish(discoveryTopic(m_config, m_deviceId, entities.last()), QJsonDocument(link).toJson(QJsonDocument::Compact),
                      true);
}

void Bridge::onMessage(const QString &topic, const QByteArray &payload, bool retained)
{
    Log(LogLevel::Debug, QStringLiteral("<- %1 %2%3").arg(topic, quoted(payload), retained ? " (retained)" : ""));
    if (m_config.discovery && topic == m_config.discoveryPrefix + QStringLiteral("/status")) {
        if (payload.trimmed() == kOnline)
            publishDiscovery();
        return;
    }
    if (topic == m_topics.refresh()) {
        if (retained) {
            Log(LogLevel::Warning, QStringLiteral("ignored a retained refresh on %1").arg(topic));
            return;
        }
        // Every state again, also the unchanged, for a client that asks.
        refresh();
        return;
    }
    onCommand(topic, payload, retained);
}

void Bridge::onCommand(const QString &topic, const QByteArray &payload, bool retained)
{
    const bool isPulse = topic.endsWith(QStringLiteral("/pulse"));
    if (!topic.startsWith(m_topics.base() + QStringLiteral("/relay/")) || !(isPulse || topic.endsWith(QStringLiteral("/set"))))
        return;
    const std::optional<Channel> relay = m_topics.commandRelay(topic, isPulse ? QStringLiteral("pulse") : QStringLiteral("set"));
    if (!relay) {
        Log(LogLevel::Warning, QStringLiteral("ignored a command for no relay: %1").arg(topic));
        return;
    }
    if (retained) {
        // A stale retained command must never switch a relay at a restart.
        Log(LogLevel::Warning, QStringLiteral("ignored a retained command on %1").arg(topic));
        return;
    }
    if (payload.size() > kMaxCommandBytes) {
        Log(LogLevel::Warning, QStringLiteral("ignored a command of %1 bytes on %2").arg(payload.size()).arg(topic));
        return;
    }
    if (isPulse) {
        const std::optional<qint64> ms = ParsePulseMs(payload);
        if (!ms) {
            Log(LogLevel::Warning, QStringLiteral("ignored pulse %1 on %2 (milliseconds, 1 to %3)")
                                       .arg(quoted(payload), topic)
                                       .arg(kMaxPulseMs));
            return;
        }
        enqueue({*relay, Action::Pulse, *ms}, topic);
        return;
    }
    const QString word = QString::fromUtf8(payload);
    Action action;
    if (const std::optional<bool> state = ParseOnOff(word))
        action = *state ? Action::On : Action::Off;
    else if (word.trimmed().compare(QStringLiteral("TOGGLE"), Qt::CaseInsensitive) == 0)
        action = Action::Toggle;
    else {
        Log(LogLevel::Warning, QStringLiteral("ignored command %1 on %2 (ON, OFF or TOGGLE)").arg(quoted(payload), topic));
        return;
    }
    enqueue({*relay, action}, topic);
}

void Bridge::enqueue(const Command &command, const QString &topic)
{
    if (m_commands.size() >= kMaxQueuedCommands) {
        Log(LogLevel::Error, QStringLiteral("%1 commands wait already; refused one on %2").arg(m_commands.size()).arg(topic));
        return;
    }
    m_commands.enqueue(command);
    if (!m_commandScheduled) {
        m_commandScheduled = true;
        // Carried out one per turn of the loop, so the broker is served meanwhile.
        QTimer::singleShot(0, this, &Bridge::runNextCommand);
    }
}

void Bridge::runNextCommand()
{
    m_commandScheduled = false;
    if (m_commands.isEmpty())
        return;
    const Command command = m_commands.dequeue();
    const Channel relay = command.relay;
    if (!m_kavlet->isOpen()) {
        Log(LogLevel::Warning, QStringLiteral("%1 not switched: the port is closed").arg(label(relay)));
    } else {
        switch (command.action) {
        case Action::Toggle: {
            std::optional<bool> now = m_link->knownState(relay);
            if (!now)
                now = m_link->state(relay);
            if (now)
                m_link->switchRelay(relay, !*now);
            else
                Log(LogLevel::Warning, QStringLiteral("%1 not toggled: its state is unknown").arg(label(relay)));
            break;
        }
        case Action::On:
        case Action::Off:
            m_link->switchRelay(relay, command.action == Action::On);
            break;
        case Action::Pulse:
            m_link->pulseRelay(relay, command.pulseMs);
            break;
        }
    }
    if (!m_commands.isEmpty() && !m_commandScheduled) {
        m_commandScheduled = true;
        QTimer::singleShot(0, this, &Bridge::runNextCommand);
    }
}
