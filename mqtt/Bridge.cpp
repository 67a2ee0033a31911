#include "Bridge.h"

#include "Kavlet.h"
#include "Log.h"
#include "MqttClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace {

const QByteArray kOn = "ON";
const QByteArray kOff = "OFF";
const QByteArray kOnline = "online";
const QByteArray kOffline = "offline";

// What a payload says, fit for one log line: printable, and not too long.
QString quoted(const QByteArray &payload)
{
    QString text;
    for (const char c : payload.left(32))
        text += (c >= 0x20 && c < 0x7f) ? QChar::fromLatin1(c) : QChar(u'?');
    return u'\'' + text + (payload.size() > 32 ? QStringLiteral("...'") : QStringLiteral("'"));
}

} // namespace

Bridge::Bridge(const BridgeConfig &config, const QString &deviceId, TKavlet *kavlet, MqttClient *client,
               QObject *parent)
    : QObject(parent), m_config(config), m_deviceId(deviceId), m_base(config.prefix + u'/' + deviceId),
      m_kavlet(kavlet), m_client(client), m_refreshTimer(new QTimer(this)), m_probeTimer(new QTimer(this))
{
    connect(m_client, &MqttClient::connected, this, &Bridge::onConnected);
    connect(m_client, &MqttClient::messageReceived, this, &Bridge::onMessage);

    m_kavlet->OnChange = [this](QObject *, char letter, bool state, TDateTime) {
        if (const auto channel = Channel::fromLetter(letter)) {
            Log(LogLevel::Debug, QStringLiteral("module reports %1 %2").arg(channel->name(), state ? "on" : "off"));
            remember(*channel, state);
        }
    };
    connect(m_kavlet, &SerialPortBase::linkChanged, this, &Bridge::updateAvailability);
    connect(m_kavlet, &TKavlet::reopened, this, [this] {
        Log(LogLevel::Info, QStringLiteral("the module's device is back; reading it"));
        refresh();
    });

    connect(m_refreshTimer, &QTimer::timeout, this, &Bridge::refresh);
    connect(m_probeTimer, &QTimer::timeout, this, &Bridge::refresh);
    m_probeTimer->setInterval(kProbeSilentMs);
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
    m_client->publish(m_base + QStringLiteral("/availability"), kOffline, true);
    m_client->publish(m_base + QStringLiteral("/status"), kOffline, true);
    m_client->finish(2000);
}

std::optional<bool> &Bridge::known(const Channel &channel)
{
    return m_known[(channel.kind == Channel::Kind::Input ? 0 : 4) + channel.number - 1];
}

QString Bridge::stateTopic(const Channel &channel) const
{
    return QStringLiteral("%1/%2/%3/state").arg(m_base, channel.kindName()).arg(channel.number);
}

void Bridge::refresh()
{
    if (m_kavlet->isOpen()) {
        for (const Channel &channel : Channel::all()) {
            known(channel) = m_kavlet->ChannelState(channel);
        }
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

void Bridge::remember(const Channel &channel, std::optional<bool> state)
{
    known(channel) = state;
    if (m_available)
        publishState(channel);
}

void Bridge::publishState(const Channel &channel)
{
    if (const std::optional<bool> state = known(channel))
        m_client->publish(stateTopic(channel), *state ? kOn : kOff, true);
}

void Bridge::updateAvailability()
{
    const bool available = m_kavlet->linkState() == LinkState::Open;
    if (!available) {
        // Nothing is known of a module that does not answer.
        m_known.fill(std::nullopt);
    }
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
                      : QStringLiteral("the module is unavailable (%1)")
                            .arg(m_kavlet->isOpen() ? QStringLiteral("it does not answer")
                                                    : QStringLiteral("its port is closed")));
    }
    m_available = available;
    if (!m_client->isConnected())
        return;
    m_client->publish(m_base + QStringLiteral("/availability"), available ? kOnline : kOffline, true);
    m_availabilityPublished = true;
    if (available) {
        for (const Channel &channel : Channel::all())
            publishState(channel);
    }
}

void Bridge::onConnected()
{
    m_client->subscribe(m_base + QStringLiteral("/relay/+/set"));
    if (m_config.discovery)
        m_client->subscribe(m_config.discoveryPrefix + QStringLiteral("/status"));
    m_client->publish(m_base + QStringLiteral("/status"), kOnline, true);
    if (m_config.discovery)
        publishDiscovery();
    // Availability and every known state, as after any reconnect.
    m_availabilityPublished = false;
    updateAvailability();
}

void Bridge::publishDiscovery()
{
    const QJsonObject device{{"identifiers", QJsonArray{"kavlet_" + m_deviceId}},
                             {"name", "Kavlet " + m_deviceId},
                             {"manufacturer", "Kavlet"},
                             {"model", "Kavlet module, 4 inputs and 4 relays"},
                             {"sw_version", KAVLET_VERSION}};
    const QJsonObject origin{{"name", "kavlet-mqtt"}, {"sw_version", KAVLET_VERSION}};
    const QJsonArray availability{QJsonObject{{"topic", m_base + "/status"}},
                                  QJsonObject{{"topic", m_base + "/availability"}}};
    for (const Channel &channel : Channel::all()) {
        const bool relay = channel.kind == Channel::Kind::Relay;
        const QString objectId = QStringLiteral("%1_%2").arg(channel.kindName()).arg(channel.number);
        QJsonObject config{{"name", QStringLiteral("%1 %2").arg(relay ? "Relay" : "Input").arg(channel.number)},
                           {"unique_id", m_deviceId + u'_' + objectId},
                           {"object_id", m_deviceId + u'_' + objectId},
                           {"state_topic", stateTopic(channel)},
                           {"payload_on", "ON"},
                           {"payload_off", "OFF"},
                           {"availability", availability},
                           {"availability_mode", "all"},
                           {"payload_available", "online"},
                           {"payload_not_available", "offline"},
                           {"device", device},
                           {"origin", origin}};
        if (relay) {
            config.insert("command_topic", QStringLiteral("%1/relay/%2/set").arg(m_base).arg(channel.number));
            config.insert("state_on", "ON");
            config.insert("state_off", "OFF");
            // A retained command would switch the relay again at every restart.
            config.insert("retain", false);
            config.insert("optimistic", false);
        }
        const QString topic = QStringLiteral("%1/%2/%3/%4/config")
                                  .arg(m_config.discoveryPrefix, relay ? "switch" : "binary_sensor", m_deviceId, objectId);
        m_client->publish(topic, QJsonDocument(config).toJson(QJsonDocument::Compact), true);
    }
}

void Bridge::onMessage(const QString &topic, const QByteArray &payload, bool retained)
{
    Log(LogLevel::Debug, QStringLiteral("<- %1 %2%3").arg(topic, quoted(payload), retained ? " (retained)" : ""));
    if (m_config.discovery && topic == m_config.discoveryPrefix + QStringLiteral("/status")) {
        if (payload.trimmed() == kOnline)
            publishDiscovery();
        return;
    }
    const QString relayPrefix = m_base + QStringLiteral("/relay/");
    if (!topic.startsWith(relayPrefix) || !topic.endsWith(QStringLiteral("/set")))
        return;
    const QString number = topic.mid(relayPrefix.size(), topic.size() - relayPrefix.size() - 4);
    if (number.size() != 1 || number[0] < u'1' || number[0] > u'4') {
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
    const QByteArray word = payload.trimmed().toUpper();
    Action action;
    if (word == "ON")
        action = Action::On;
    else if (word == "OFF")
        action = Action::Off;
    else if (word == "TOGGLE")
        action = Action::Toggle;
    else {
        Log(LogLevel::Warning, QStringLiteral("ignored command %1 on %2 (ON, OFF or TOGGLE)").arg(quoted(payload), topic));
        return;
    }
    if (m_commands.size() >= kMaxQueuedCommands) {
        Log(LogLevel::Error, QStringLiteral("%1 commands wait already; refused one on %2").arg(m_commands.size()).arg(topic));
        return;
    }
    m_commands.enqueue({Channel{Channel::Kind::Relay, number.toInt()}, action});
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
        Log(LogLevel::Warning, QStringLiteral("%1 not switched: the port is closed").arg(relay.name()));
    } else {
        std::optional<bool> wanted;
        if (command.action == Action::Toggle) {
            std::optional<bool> now = known(relay);
            if (!now)
                now = m_kavlet->OutputState(relay.letter());
            if (now)
                wanted = !*now;
            else
                Log(LogLevel::Warning, QStringLiteral("%1 not toggled: its state is unknown").arg(relay.name()));
        } else {
            wanted = command.action == Action::On;
        }
        if (wanted) {
            std::optional<bool> reported = m_kavlet->ChangeState(relay.letter(), *wanted);
            const bool confirmed = reported == *wanted;
            if (!reported)
                reported = m_kavlet->OutputState(relay.letter());
            if (confirmed)
                Log(LogLevel::Info, QStringLiteral("%1 switched %2").arg(relay.name(), *wanted ? "on" : "off"));
            else
                Log(LogLevel::Warning, QStringLiteral("%1: the module did not confirm %2; it reports %3")
                                           .arg(relay.name(), *wanted ? "on" : "off",
                                                reported ? (*reported ? "on" : "off") : "nothing"));
            known(relay) = reported;
            updateAvailability();
            if (m_available)
                publishState(relay);
        }
    }
    if (!m_commands.isEmpty() && !m_commandScheduled) {
        m_commandScheduled = true;
        QTimer::singleShot(0, this, &Bridge::runNextCommand);
    }
}
