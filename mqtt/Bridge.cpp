#include "Bridge.h"

#include "BridgeCommands.h"
#include "CommandTexts.h"
#include "Discovery.h"
#include "IdClaim.h"
#include "Log.h"
#include "ModuleAccess.h"
#include "ModuleLink.h"
#include "MqttClient.h"
#include "StateWords.h"

#include <QRandomGenerator>
#include <QTimer>

namespace {

using Payload::kOffline;
using Payload::kOnline;

} // namespace

Bridge::Bridge(const BridgeConfig &config, const QString &deviceId, ModuleAccess *access, MqttClient *client,
               QObject *parent)
    : QObject(parent), m_config(config), m_deviceId(deviceId), m_topics(config.prefix, deviceId),
      m_access(access), m_link(access->link()), m_client(client),
      m_commands(new BridgeCommands(m_topics, [this](const SwitchRequest &request) { carryOut(request); }, this)),
      m_refreshTimer(new QTimer(this)), m_probeTimer(new QTimer(this)),
      m_events(EventLog::kDefaultCapacity,
               [this](const ChannelEvent &event) { publish(m_topics.event(), event.toJson(), false); })
{
    // What no client of the broker asked for is the bridge's own; a client
    // that names itself is named in the events of its commands.
    m_access->setRequester(Requester{QStringLiteral("broker"), QString()}, QString());
    // What happened as the port opened (offs an earlier owner left).
    for (int i = m_access->events().size() - 1; i >= 0; --i)
        onEvent(m_access->events().newest(i));
    // The broker's loss runs on the owner's clock, with its other rules.
    m_access->setBrokerLostAfterSeconds(m_config.lostAfterSeconds);
    connect(m_client, &MqttClient::disconnected, this, &Bridge::brokerGone);
    connect(m_client, &MqttClient::connectFailed, this, &Bridge::brokerGone);
    connect(m_client, &MqttClient::connected, this, [this] {
        // The broker is back: nothing is switched back, whoever holds the id.
        m_access->setBrokerConnected(true);
    });
    connect(m_client, &MqttClient::messageReceived, this, &Bridge::onMessage);
    // A token of this run: 128 bits from the system's generator.
    for (int i = 0; i < 4; ++i)
        m_token += QString::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, u'0');

    connect(m_link, &ModuleLink::stateReported, this, [this](const Channel &channel, bool state) {
        Log(LogLevel::Debug, QStringLiteral("module reports %1 %2").arg(label(channel), StateName(state)));
        publishStateWhenSettled(channel);
    });
    // Read by the link on its own: its probe, or the module's return.
    connect(m_link, &ModuleLink::stateRead, this, [this](const Channel &channel) { publishStateWhenSettled(channel); });
    connect(m_link, &ModuleLink::switched, this, &Bridge::onSwitched);
    connect(m_link, &ModuleLink::event, this, &Bridge::onEvent);
    connect(m_link, &ModuleLink::blocked, this, [this](const Channel &relay, const Channel &by) {
        Log(LogLevel::Warning, CommandTexts::blocked(*m_link, relay, by));
    });
    connect(m_link, &ModuleLink::pulseEnded, this, [this](const Channel &relay, bool off) {
        if (!off)
            Log(LogLevel::Error, QStringLiteral("%1 may still be on after its time").arg(label(relay)));
    });
    connect(m_link, &ModuleLink::timedOffChanged, this, &Bridge::logTimedOff);
    connect(m_link, &ModuleLink::timeLeft, this, &Bridge::publishRemaining);
    connect(m_link, &ModuleLink::nextSwitchChanged, this, &Bridge::publishNext);
    connect(m_link, &ModuleLink::faultChanged, this, &Bridge::publishFault);
    connect(m_link, &ModuleLink::linkChanged, this, &Bridge::onLinkChanged);
    m_wasOpen = portOpen();

    connect(m_refreshTimer, &QTimer::timeout, this, &Bridge::refresh);
    connect(m_probeTimer, &QTimer::timeout, this, &Bridge::refresh);
    m_probeTimer->setInterval(kProbeSilentMs);
}

QString Bridge::label(const Channel &channel) const
{
    return m_config.channels.label(channel);
}

void Bridge::brokerGone()
{
    // Counted once for each time the broker goes; the tries in between switch nothing.
    m_access->setBrokerConnected(false);
}

ModuleInfo Bridge::info() const
{
    return ModuleInfo{m_deviceId, m_portName, KAVLET_VERSION, m_config.channels, m_config.name, m_host, m_token};
}

void Bridge::start()
{
    // Only now are the port's name and the host known for the info.
    m_claim = new IdClaim(m_client, m_topics, info(), this);
    connect(m_claim, &IdClaim::claimed, this, &Bridge::onClaimed);
    // Out of the library's callback, inside which the goodbye cannot wait.
    connect(m_claim, &IdClaim::heldBy, this, &Bridge::onHeldBy, Qt::QueuedConnection);
    // At once: a command that came behind the other's notice is not this one's.
    connect(m_claim, &IdClaim::takenOver, this, &Bridge::giveWay);
    connect(m_claim, &IdClaim::contested, this, [this] {
        Log(LogLevel::Warning, QStringLiteral("another bridge claimed the id %1 at the same moment; it gives way").arg(m_deviceId));
        publish(m_topics.status(), kOnline, true);
        publish(m_topics.info(), info().toJson(), true);
    });
    // Offs owed by an earlier owner of the port were taken over on opening.
    for (int number = 1; number <= 4; ++number)
        logTimedOff(Channel{Channel::Kind::Relay, number});
    // Without its broker from the start until the first connect.
    brokerGone();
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
    // Nothing is promised that nobody will keep: the schedules stop with the bridge.
    for (const Channel &relay : Channel::relays()) {
        if (!m_config.channels.scheduleOf(relay).isEmpty())
            publish(m_topics.next(relay), QByteArray(), true);
    }
    // How the module stands is known only while the bridge runs.
    publish(m_topics.link(), QByteArray(), true);
    for (const Channel &relay : Channel::relays())
        publish(m_topics.fault(relay), QByteArray(), true);
    // The bridge first: a client then sees the bridge gone, not a module gone silent.
    publish(m_topics.status(), kOffline, true);
    publish(m_topics.availability(), kOffline, true);
    m_client->finish(2000);
}

bool Bridge::publishing() const
{
    return m_client->isConnected() && m_claim && m_claim->isClaimed() && !m_gaveWay;
}

void Bridge::publish(const QString &topic, const QByteArray &payload, bool retain)
{
    if (publishing())
        m_client->publish(topic, payload, retain);
}

void Bridge::onHeldBy(const ModuleInfo &other)
{
    if (m_everClaimed) {
        giveWay(other);
        return;
    }
    m_gaveWay = true;
    m_client->finish(2000);
    emit refused(QStringLiteral("the id %1 is held by another running bridge, on %2 with port %3; give this "
                                "one its own [Mqtt] DeviceId, or stop the other")
                     .arg(m_deviceId, other.host.isEmpty() ? QStringLiteral("an unknown host") : other.host,
                          other.port.isEmpty() ? QStringLiteral("(unknown)") : other.port));
}

void Bridge::giveWay(const ModuleInfo &other)
{
    if (m_gaveWay)
        return;
    m_gaveWay = true;
    Log(LogLevel::Error, QStringLiteral("another bridge took the id %1, on %2 with port %3: this one says nothing "
                                        "more on the broker and acts on no command; give each bridge its own "
                                        "[Mqtt] DeviceId")
                             .arg(m_deviceId, other.host.isEmpty() ? QStringLiteral("an unknown host") : other.host,
                                  other.port.isEmpty() ? QStringLiteral("(unknown)") : other.port));
    // A goodbye, so that the broker publishes no last will over the other's
    // status; out of the library's callback, inside which it cannot wait.
    QTimer::singleShot(0, m_client, [client = m_client] { client->finish(2000); });
}

void Bridge::onEvent(const ChannelEvent &event)
{
    logEvent(event);
    m_events.add(event, publishing());
}

void Bridge::logEvent(const ChannelEvent &event)
{
    if (const QString line = CommandTexts::eventLine(m_config.channels, event); !line.isEmpty())
        Log(LogLevel::Info, line);
}

void Bridge::onClaimed()
{
    m_everClaimed = true;
    m_client->subscribe(m_topics.base() + QStringLiteral("/relay/+/set"));
    m_client->subscribe(m_topics.base() + QStringLiteral("/relay/+/pulse"));
    m_client->subscribe(m_topics.refresh());
    if (m_config.discovery)
        m_client->subscribe(m_config.discoveryPrefix + QStringLiteral("/status"));
    publish(m_topics.status(), kOnline, true);
    // Kept after a clean stop, so that clients list the module; status says whether it runs.
    publish(m_topics.info(), info().toJson(), true);
    if (m_config.discovery)
        publishDiscovery();
    else
        clearDiscovery();
    // What happened meanwhile, in its order and with its time.
    m_events.sendKept();
    // Availability and every known state, as after any reconnect.
    m_availabilityPublished = false;
    m_linkPublished.reset();
    updateAvailability();
    for (const Channel &relay : Channel::relays()) {
        publishNext(relay);
        publishFault(relay);
    }
}

QStringList Bridge::retainedTopics(const BridgeConfig &config, const QString &deviceId)
{
    const ModuleTopics topics(config.prefix, deviceId);
    QStringList all = Discovery(config, deviceId).allTopics();
    for (const Channel &channel : Channel::all())
        all << topics.state(channel);
    for (const Channel &relay : Channel::relays())
        all << topics.next(relay) << topics.fault(relay);
    all << topics.availability() << topics.link() << topics.info() << topics.status();
    return all;
}

void Bridge::clearDiscovery()
{
    // What an earlier run of this configuration announced would stay, unavailable for ever.
    for (const QString &topic : Discovery(m_config, m_deviceId).allTopics())
        publish(topic, QByteArray(), true);
}

void Bridge::publishDiscovery()
{
    for (const DiscoveryMessage &message : Discovery(m_config, m_deviceId).messages())
        publish(message.topic, message.payload, true);
}

void Bridge::onMessage(const QString &topic, const QByteArray &payload, bool retained)
{
    // Another bridge has the id: its commands are its own.
    if (m_gaveWay)
        return;
    Log(LogLevel::Debug, QStringLiteral("<- %1 %2%3").arg(topic, BridgeCommands::quoted(payload), retained ? " (retained)" : ""));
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
    m_commands->take(topic, payload, retained);
}

void Bridge::carryOut(const SwitchRequest &request)
{
    if (!portOpen())
        Log(LogLevel::Warning, QStringLiteral("%1 not switched: the port is closed").arg(label(request.relay)));
    else if (!m_access->ask(request))
        Log(LogLevel::Warning, QStringLiteral("%1 not toggled: its state is unknown").arg(label(request.relay)));
}
