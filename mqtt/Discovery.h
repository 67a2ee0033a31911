#pragma once

#include "ModuleTopics.h"

#include <QJsonObject>

#include "BridgeConfig.h"

#include <QByteArray>
#include <QList>
#include <QString>

// One retained message of Home Assistant's discovery: an entity's
// configuration, or an empty payload that removes the entity.
struct DiscoveryMessage
{
    QString topic;
    QByteArray payload;
};

// How Home Assistant sees one module: a switch per relay, a binary sensor
// per input, the module's link, and for each scheduled relay a timestamp
// sensor of its next switch. Entity ids come from default_entity_id (Home
// Assistant 2025.10 on), unique ids stay what they were.
class Discovery
{
public:
    Discovery(const BridgeConfig &config, const QString &deviceId);

    // Every entity's configuration topic a bridge of this id may announce,
    // whatever this configuration holds: what --remove and Discovery=0 clear.
    QStringList allTopics() const;
    // What to publish: each entity this configuration has, and an empty
    // message for each it has not (a schedule taken out, say).
    QList<DiscoveryMessage> messages() const;

private:
    QString topic(const char *component, const QString &objectId) const;
    ModuleTopics topics() const;
    // What every entity of the module says: its name and ids, the device
    // and the availability.
    QJsonObject common(const QString &name, const QString &objectId, const char *component) const;
    DiscoveryMessage channelEntity(const Channel &channel) const;
    DiscoveryMessage linkEntity() const;
    DiscoveryMessage nextSwitchEntity(const Channel &relay) const;
    DiscoveryMessage switchEventEntity(const Channel &relay) const;
    DiscoveryMessage faultEntity(const Channel &relay) const;

    BridgeConfig m_config;
    QString m_deviceId;
};
