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

QList<DiscoveryMessage> Discovery::messages() const
{
    const ModuleTopics topics(m_config.prefix, m_deviceId);
    const ChannelSetup &setup = m_config.channels;
    const QJsonObject device{{"identifiers", QJsonArray{"kavlet_" + m_deviceId}},
                             {"name", m_config.name.isEmpty() ? "Kavlet " + m_deviceId : m_config.name},
                             {"manufacturer", "Kavlet"},
                             {"model", "Kavlet module, 4 inputs and 4 relays"},
                             {"sw_version", KAVLET_VERSION}};
    const QJsonObject origin{{"name", "kavlet-mqtt"}, {"sw_version", KAVLET_VERSION}};
    const QJsonArray availability{QJsonObject{{"topic", topics.status()}}, QJsonObject{{"topic", topics.availability()}}};
    const auto common = [&](const QString &name, const QString &objectId, const char *component) {
        return QJsonObject{{"name", name},
                           {"unique_id", m_deviceId + u'_' + objectId},
                           {"default_entity_id",
                            QStringLiteral("%1.%2_%3").arg(QString::fromLatin1(component), m_deviceId, objectId)},
                           {"availability", availability},
                           {"availability_mode", "all"},
                           {"payload_available", "online"},
                           {"payload_not_available", "offline"},
                           {"device", device},
                           {"origin", origin}};
    };
    const auto message = [](const QString &topic, const QJsonObject &config) {
        return DiscoveryMessage{topic, QJsonDocument(config).toJson(QJsonDocument::Compact)};
    };

    QList<DiscoveryMessage> messages;
    for (const Channel &channel : Channel::all()) {
        const bool relay = channel.kind == Channel::Kind::Relay;
        const char *component = relay ? "switch" : "binary_sensor";
        QJsonObject config = common(entityName(setup, channel), objectIdOf(channel), component);
        config.insert("state_topic", topics.state(channel));
        config.insert("payload_on", "ON");
        config.insert("payload_off", "OFF");
        if (const QString type = setup.inputClass(channel); !type.isEmpty())
            config.insert("device_class", type);
        if (relay) {
            config.insert("command_topic", topics.set(channel));
            config.insert("state_on", "ON");
            config.insert("state_off", "OFF");
            // A retained command would switch the relay again at every restart.
            config.insert("retain", false);
            config.insert("optimistic", false);
        }
        messages.append(message(topic(component, objectIdOf(channel)), config));
    }
    // The module's link as an entity of its own, so that an automation can
    // react to a module lost while the bridge runs; only the bridge's status
    // makes it unavailable.
    QJsonObject link = common(QStringLiteral("Module link"), QStringLiteral("link"), "binary_sensor");
    link.insert("default_entity_id", QStringLiteral("binary_sensor.%1_module_link").arg(m_deviceId));
    link.insert("device_class", "connectivity");
    link.insert("entity_category", "diagnostic");
    link.insert("state_topic", topics.availability());
    link.insert("payload_on", "online");
    link.insert("payload_off", "offline");
    link.insert("availability", QJsonArray{QJsonObject{{"topic", topics.status()}}});
    link.remove("availability_mode");
    messages.append(message(topic("binary_sensor", QStringLiteral("link")), link));
    // A scheduled relay's next switch, as a time Home Assistant shows and
    // automations use; the action is an attribute.
    for (const Channel &relay : Channel::relays()) {
        const QString objectId = objectIdOf(relay) + QStringLiteral("_next");
        if (setup.scheduleOf(relay).isEmpty()) {
            messages.append({topic("sensor", objectId), QByteArray()});
            continue;
        }
        QJsonObject next = common(entityName(setup, relay) + QStringLiteral(" next switch"), objectId, "sensor");
        next.insert("device_class", "timestamp");
        next.insert("state_topic", topics.next(relay));
        next.insert("value_template", "{{ value.split(' ')[0] if value else None }}");
        next.insert("json_attributes_topic", topics.next(relay));
        next.insert("json_attributes_template", "{{ {'action': value.split(' ')[1]} | tojson if value else '{}' }}");
        next.insert("icon", "mdi:calendar-clock");
        messages.append(message(topic("sensor", objectId), next));
    }
    // Each relay's switches as events, with who or what made them, so that
    // Home Assistant's logbook says why a relay switched. The module's one
    // event topic carries every channel: the template keeps this relay's,
    // and an empty object is no event.
    for (const Channel &relay : Channel::relays()) {
        const QString objectId = objectIdOf(relay) + QStringLiteral("_event");
        QJsonObject event = common(entityName(setup, relay) + QStringLiteral(" switched"), objectId, "event");
        event.insert("state_topic", topics.event());
        event.insert("event_types", QJsonArray{"on", "off"});
        // A relay that stops doing as it is told, or does so again, is no switch.
        event.insert("value_template",
                     QStringLiteral("{% if value_json.kind == 'relay' and value_json.channel == %1 and not value_json.fault %}"
                                    "{{ {'event_type': value_json.state | lower, 'source': value_json.source, "
                                    "'client': value_json.client, 'previous': value_json.previous | lower} | tojson }}"
                                    "{% else %}{}{% endif %}")
                         .arg(relay.number));
        event.insert("icon", "mdi:history");
        messages.append(message(topic("event", objectId), event));
    }
    // A relay that does not do as it is told (a welded contact) as a
    // problem Home Assistant shows and an automation can act on; known
    // while the bridge runs.
    for (const Channel &relay : Channel::relays()) {
        const QString objectId = objectIdOf(relay) + QStringLiteral("_fault");
        QJsonObject fault = common(entityName(setup, relay) + QStringLiteral(" does not obey"), objectId, "binary_sensor");
        fault.insert("device_class", "problem");
        fault.insert("entity_category", "diagnostic");
        fault.insert("state_topic", topics.fault(relay));
        fault.insert("value_template", "{{ 'ON' if value else 'OFF' }}");
        fault.insert("payload_on", "ON");
        fault.insert("payload_off", "OFF");
        fault.insert("json_attributes_topic", topics.fault(relay));
        fault.insert("json_attributes_template", "{{ {'fault': value} | tojson }}");
        fault.insert("availability", QJsonArray{QJsonObject{{"topic", topics.status()}}});
        fault.remove("availability_mode");
        messages.append(message(topic("binary_sensor", objectId), fault));
    }
    return messages;
}
