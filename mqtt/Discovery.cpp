#include "Discovery.h"

#include "ModuleTopics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString objectIdOf(const Channel &channel)
{
    return QStringLiteral("%1_%2").arg(channel.kindName()).arg(channel.number);
}

// The name Home Assistant shows: the operator's, or "Relay 2".
QString entityName(const ChannelSetup &setup, const Channel &channel)
{
    const QString own = setup.name(channel);
    if (!own.isEmpty())
        return own;
    return QStringLiteral("%1 %2").arg(channel.kind == Channel::Kind::Relay ? "Relay" : "Input").arg(channel.number);
}

} // namespace

Discovery::Discovery(const BridgeConfig &config, const QString &deviceId) : m_config(config), m_deviceId(deviceId)
{
}

QString Discovery::topic(const char *component, const QString &objectId) const
{
    return QStringLiteral("%1/%2/%3/%4/config")
        .arg(m_config.discoveryPrefix, QString::fromLatin1(component), m_deviceId, objectId);
}

QStringList Discovery::allTopics() const
{
    QStringList topics;
    for (const Channel &channel : Channel::all())
        topics << topic(channel.kind == Channel::Kind::Relay ? "switch" : "binary_sensor", objectIdOf(channel));
    topics << topic("binary_sensor", QStringLiteral("link"));
    for (const Channel &relay : Channel::relays())
        topics << topic("sensor", objectIdOf(relay) + QStringLiteral("_next"));
    for (const Channel &relay : Channel::relays())
        topics << topic("event", objectIdOf(relay) + QStringLiteral("_event"));
    for (const Channel &relay : Channel::relays())
        topics << topic("binary_sensor", objectIdOf(relay) + QStringLiteral("_fault"));
    return topics;
}

ModuleTopics Discovery::topics() const
{
    return ModuleTopics(m_config.prefix, m_deviceId);
}

QJsonObject Discovery::common(const QString &name, const QString &objectId, const char *component) const
{
    const QJsonObject device{{"identifiers", QJsonArray{"kavlet_" + m_deviceId}},
                             {"name", m_config.name.isEmpty() ? "Kavlet " + m_deviceId : m_config.name},
                             {"manufacturer", "Kavlet"},
                             {"model", "Kavlet module, 4 inputs and 4 relays"},
                             {"sw_version", KAVLET_VERSION}};
    const QJsonObject origin{{"name", "kavlet-mqtt"}, {"sw_version", KAVLET_VERSION}};
    const QJsonArray availability{QJsonObject{{"topic", topics().status()}},
                                  QJsonObject{{"topic", topics().availability()}}};
    return QJsonObject{{"name", name},
                       {"unique_id", m_deviceId + u'_' + objectId},
                       {"default_entity_id", QStringLiteral("%1.%2_%3").arg(QString::fromLatin1(component), m_deviceId, objectId)},
                       {"availability", availability},
                       {"availability_mode", "all"},
                       {"payload_available", "online"},
                       {"payload_not_available", "offline"},
                       {"device", device},
                       {"origin", origin}};
}

namespace {

DiscoveryMessage message(const QString &topic, const QJsonObject &config)
{
    return DiscoveryMessage{topic, QJsonDocument(config).toJson(QJsonDocument::Compact)};
}

// Unavailable only when the bridge is: known while the bridge runs.
void availableWithTheBridge(QJsonObject &config, const ModuleTopics &topics)
{
    config.insert("availability", QJsonArray{QJsonObject{{"topic", topics.status()}}});
    config.remove("availability_mode");
}

} // namespace

DiscoveryMessage Discovery::channelEntity(const Channel &channel) const
{
    const ChannelSetup &setup = m_config.channels;
    const bool relay = channel.kind == Channel::Kind::Relay;
    const char *component = relay ? "switch" : "binary_sensor";
    QJsonObject config = common(entityName(setup, channel), objectIdOf(channel), component);
    config.insert("state_topic", topics().state(channel));
    config.insert("payload_on", "ON");
    config.insert("payload_off", "OFF");
    if (const QString type = setup.inputClass(channel); !type.isEmpty())
        config.insert("device_class", type);
    if (relay) {
        config.insert("command_topic", topics().set(channel));
        config.insert("state_on", "ON");
        config.insert("state_off", "OFF");
        // A retained command would switch the relay again at every restart.
        config.insert("retain", false);
        config.insert("optimistic", false);
    }
    return message(topic(component, objectIdOf(channel)), config);
}

DiscoveryMessage Discovery::linkEntity() const
{
    // The module's link as an entity of its own, so that an automation can
    // react to a module lost while the bridge runs.
    QJsonObject link = common(QStringLiteral("Module link"), QStringLiteral("link"), "binary_sensor");
    link.insert("default_entity_id", QStringLiteral("binary_sensor.%1_module_link").arg(m_deviceId));
    link.insert("device_class", "connectivity");
    link.insert("entity_category", "diagnostic");
    link.insert("state_topic", topics().availability());
    link.insert("payload_on", "online");
    link.insert("payload_off", "offline");
    availableWithTheBridge(link, topics());
    return message(topic("binary_sensor", QStringLiteral("link")), link);
}

DiscoveryMessage Discovery::nextSwitchEntity(const Channel &relay) const
{
    // A scheduled relay's next switch, as a time Home Assistant shows and
    // automations use; the action is an attribute. A relay without a
    // schedule has none: its entity is taken away.
    const ChannelSetup &setup = m_config.channels;
    const QString objectId = objectIdOf(relay) + QStringLiteral("_next");
    if (setup.scheduleOf(relay).isEmpty())
        return {topic("sensor", objectId), QByteArray()};
    QJsonObject next = common(entityName(setup, relay) + QStringLiteral(" next switch"), objectId, "sensor");
    next.insert("device_class", "timestamp");
    next.insert("state_topic", topics().next(relay));
    next.insert("value_template", "{{ value.split(' ')[0] if value else None }}");
    next.insert("json_attributes_topic", topics().next(relay));
    next.insert("json_attributes_template", "{{ {'action': value.split(' ')[1]} | tojson if value else '{}' }}");
    next.insert("icon", "mdi:calendar-clock");
    return message(topic("sensor", objectId), next);
}

DiscoveryMessage Discovery::switchEventEntity(const Channel &relay) const
{
    // The relay's switches as events, with who or what made them, so that
    // Home Assistant's logbook says why a relay switched. The module's one
    // event topic carries every channel: the template keeps this relay's,
    // and an empty object is no event.
    const QString objectId = objectIdOf(relay) + QStringLiteral("_event");
    QJsonObject event = common(entityName(m_config.channels, relay) + QStringLiteral(" switched"), objectId, "event");
    event.insert("state_topic", topics().event());
    event.insert("event_types", QJsonArray{"on", "off"});
    // A relay that stops doing as it is told, or does so again, is no switch.
    event.insert("value_template",
                 QStringLiteral("{% if value_json.kind == 'relay' and value_json.channel == %1 and not value_json.fault %}"
                                "{{ {'event_type': value_json.state | lower, 'source': value_json.source, "
                                "'client': value_json.client, 'previous': value_json.previous | lower} | tojson }}"
                                "{% else %}{}{% endif %}")
                     .arg(relay.number));
    event.insert("icon", "mdi:history");
    return message(topic("event", objectId), event);
}

DiscoveryMessage Discovery::faultEntity(const Channel &relay) const
{
    // A relay that does not do as it is told (a welded contact) as a
    // problem Home Assistant shows and an automation can act on.
    const QString objectId = objectIdOf(relay) + QStringLiteral("_fault");
    QJsonObject fault =
        common(entityName(m_config.channels, relay) + QStringLiteral(" does not obey"), objectId, "binary_sensor");
    fault.insert("device_class", "problem");
    fault.insert("entity_category", "diagnostic");
    fault.insert("state_topic", topics().fault(relay));
    fault.insert("value_template", "{{ 'ON' if value else 'OFF' }}");
    fault.insert("payload_on", "ON");
    fault.insert("payload_off", "OFF");
    fault.insert("json_attributes_topic", topics().fault(relay));
    fault.insert("json_attributes_template", "{{ {'fault': value} | tojson }}");
    availableWithTheBridge(fault, topics());
    return message(topic("binary_sensor", objectId), fault);
}

QList<DiscoveryMessage> Discovery::messages() const
{
    QList<DiscoveryMessage> messages;
    for (const Channel &channel : Channel::all())
        messages.append(channelEntity(channel));
    messages.append(linkEntity());
    for (const Channel &relay : Channel::relays())
        messages.append(nextSwitchEntity(relay));
    for (const Channel &relay : Channel::relays())
        messages.append(switchEventEntity(relay));
    for (const Channel &relay : Channel::relays())
        messages.append(faultEntity(relay));
    return messages;
}
