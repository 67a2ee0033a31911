#include "IdClaim.h"

#include "MqttClient.h"
#include "RetainedSubscription.h"

IdClaim::IdClaim(MqttClient *client, const ModuleTopics &topics, const ModuleInfo &mine, QObject *parent)
    : QObject(parent), m_client(client), m_topics(topics), m_mine(mine),
      m_subscription(new RetainedSubscription(client, {topics.info(), topics.status()}, this))
{
    connect(m_client, &MqttClient::messageReceived, this, &IdClaim::onMessage);
    connect(m_client, &MqttClient::disconnected, this, [this] {
        // A fresh look at the next connect.
        m_claimed = false;
        m_statusOnline.reset();
        m_info.reset();
    });
    connect(m_subscription, &RetainedSubscription::complete, this, &IdClaim::decide);
}

bool IdClaim::isOther(const ModuleInfo &info) const
{
    if (info.token == m_mine.token)
        return false;
    // An earlier run of this bridge: the same machine and the same port,
    // which no other process has while this one holds it.
    return !(info.host == m_mine.host && info.port == m_mine.port);
}

void IdClaim::decide()
{
    if (m_claimed)
        return;
    if (m_statusOnline == true && m_info && isOther(*m_info)) {
        emit heldBy(*m_info);
        return;
    }
    m_claimed = true;
    emit claimed();
}

void IdClaim::onMessage(const QString &topic, const QByteArray &payload, bool retained)
{
    if (topic == m_topics.status()) {
        m_statusOnline = payload.trimmed() == Payload::kOnline;
        return;
    }
    if (topic != m_topics.info())
        return;
    const std::optional<ModuleInfo> info = ModuleInfo::fromJson(payload);
    if (!m_claimed) {
        m_info = info;
        return;
    }
    // Published now by another bridge: it took the id.
    if (retained || !info || !isOther(*info))
        return;
    if (info->token.isEmpty() || info->token > m_mine.token)
        emit takenOver(*info);
    else
        emit contested();
}
