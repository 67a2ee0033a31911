/*
 * Keeps a directory of the modules a broker knows under one prefix. Info and status messages
 * arrive separately and fill two maps keyed by module id, which modules() joins. changed() follows
 * each such message, and ready() comes once, when the first kept messages are in.
 */
#include "ModuleDirectory.h"

#include "MqttClient.h"

ModuleDirectory::ModuleDirectory(MqttClient *client, const QString &prefix, QObject *parent)
    : QObject(parent), m_client(client), m_prefix(prefix)
{
    connect(m_client, &MqttClient::connected, this, &ModuleDirectory::onConnected);
    connect(m_client, &MqttClient::messageReceived, this,
            [this](const QString &topic, const QByteArray &payload, bool) { onMessage(topic, payload); });
    connect(m_client, &MqttClient::subscribed, this, [this](int messageId) {
        // Other subscriptions of the same client are answered here too.
        if (messageId != m_barrier)
            return;
        m_barrier = -1;
        if (!m_ready) {
            m_ready = true;
            emit ready();
        }
    });
    // The connected signal of a client already connected has gone by.
    if (m_client->isConnected())
        onConnected();
}

void ModuleDirectory::onConnected()
{
    m_client->subscribe(ModuleTopics::allInfo(m_prefix));
    m_client->subscribe(ModuleTopics::allStatus(m_prefix));
    // The broker sends what it keeps for a subscription before it answers
    // the next one: the answer to this one says that all of it is in.
    m_barrier = m_client->subscribe(ModuleTopics::allStatus(m_prefix));
}

void ModuleDirectory::onMessage(const QString &topic, const QByteArray &payload)
{
    if (const auto id = ModuleTopics::idOf(m_prefix, topic, QStringLiteral("info"))) {
        // An empty message clears a retired module's info.
        const auto info = ModuleInfo::fromJson(payload);
        // Info whose own id differs from the one in its topic is treated like a cleared one.
        if (info && info->id == *id)
            m_info.insert(*id, *info);
        else
            m_info.remove(*id);
        emit changed();
    } else if (const auto id = ModuleTopics::idOf(m_prefix, topic, QStringLiteral("status"))) {
        // Any other payload, an empty one included, counts as offline.
        m_online.insert(*id, payload.trimmed() == Payload::kOnline);
        emit changed();
    }
}

QList<ModuleDirectory::Entry> ModuleDirectory::modules() const
{
    QList<Entry> entries;
    // Info decides what is listed: a module with only a status is left out, one without a status
    // shows as offline.
    for (auto it = m_info.cbegin(); it != m_info.cend(); ++it)
        entries.append({it.value(), m_online.value(it.key(), false)});
    return entries;
}
