/*
 * Gathers what the broker holds of every module under one prefix into three maps keyed by module
 * id: info, bridge status and module state. Messages from the shared client pass through
 * onMessage(), which picks the map by the topic's last level, and modules() joins the maps again
 * when asked.
 */
#include "ModuleDirectory.h"

#include "MqttClient.h"
#include "RetainedSubscription.h"

ModuleDirectory::ModuleDirectory(MqttClient *client, const QString &prefix, QObject *parent)
    : QObject(parent), m_prefix(prefix),
      m_subscription(new RetainedSubscription(
          client, {ModuleTopics::allInfo(prefix), ModuleTopics::allLink(prefix), ModuleTopics::allStatus(prefix)}, this))
{
    connect(client, &MqttClient::messageReceived, this,
            [this](const QString &topic, const QByteArray &payload, bool) { onMessage(topic, payload); });
    // The flag keeps ready() to a single emission, however often the subscription completes.
    connect(m_subscription, &RetainedSubscription::complete, this, [this] {
        if (!m_readySaid) {
            m_readySaid = true;
            emit ready();
        }
    });
}

bool ModuleDirectory::isReady() const
{
    return m_subscription->wasEverComplete();
}

void ModuleDirectory::onMessage(const QString &topic, const QByteArray &payload)
{
    if (const auto id = ModuleTopics::idOf(m_prefix, topic, QStringLiteral("info"))) {
        // An empty message clears a retired module's info.
        const auto info = ModuleInfo::fromJson(payload);
        // Info whose id differs from the one in its topic is treated like an empty message: the
        // entry goes.
        if (info && info->id == *id)
            m_info.insert(*id, *info);
        else
            m_info.remove(*id);
        emit changed();
    } else if (const auto id = ModuleTopics::idOf(m_prefix, topic, QStringLiteral("status"))) {
        // Any payload but "online", an empty one included, counts as offline.
        m_online.insert(*id, payload.trimmed() == Payload::kOnline);
        emit changed();
    } else if (const auto id = ModuleTopics::idOf(m_prefix, topic, QStringLiteral("link"))) {
        if (const std::optional<ModuleState> state = Payload::parseModuleState(payload))
            m_module.insert(*id, *state);
        else
            m_module.remove(*id);
        emit changed();
    }
}

QList<ModuleDirectory::Entry> ModuleDirectory::modules() const
{
    QList<Entry> entries;
    // Info decides what is listed: a status or link without it stays in its map unseen, and shows
    // once the info arrives.
    for (auto it = m_info.cbegin(); it != m_info.cend(); ++it) {
        Entry entry{it.value(), m_online.value(it.key(), false), std::nullopt};
        // Only a running bridge knows how its module stands.
        if (entry.online && m_module.contains(it.key()))
            entry.module = m_module.value(it.key());
        entries.append(entry);
    }
    return entries;
}
