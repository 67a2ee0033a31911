/*
 * Follows the client's signals: each connect subscribes afresh, a disconnect marks the set as out
 * of date, and the answer carrying the remembered id ends the wait.
 */
#include "RetainedSubscription.h"

#include "MqttClient.h"

RetainedSubscription::RetainedSubscription(MqttClient *client, const QStringList &topics, QObject *parent)
    : QObject(parent), m_client(client), m_topics(topics)
{
    connect(m_client, &MqttClient::connected, this, &RetainedSubscription::subscribe);
    connect(m_client, &MqttClient::disconnected, this, [this] { m_subscribed = false; });
    connect(m_client, &MqttClient::subscribed, this, [this](int messageId) {
        // Answers to other subscriptions on the same client arrive through this signal too.
        if (messageId != m_barrier)
            return;
        m_barrier = -1;
        m_everComplete = true;
        emit complete();
    });
    // A client already connected gives no connected() for it, so the first round starts here.
    if (m_client->isConnected())
        subscribe();
}

RetainedSubscription::~RetainedSubscription()
{
    // The client may go on for others; these topics' messages end here.
    if (m_client && m_client->isConnected()) {
        for (const QString &topic : std::as_const(m_topics))
            m_client->unsubscribe(topic);
    }
}

void RetainedSubscription::subscribe()
{
    for (const QString &topic : std::as_const(m_topics))
        m_client->subscribe(topic, 0);
    m_barrier = m_client->subscribe(m_topics.last(), 0);
    m_subscribed = true;
    emit subscribing();
}
