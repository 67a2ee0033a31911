#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

class MqttClient;

// Subscribes to topics at every connect and says when the broker has sent
// all it keeps for them: a broker sends what it keeps for a subscription
// before it answers the next one, so the answer to the last topic,
// subscribed once more, says that all of it is in. The subscriptions ask
// for QoS 0: what a broker keeps and sends at QoS 1 beyond its in-flight
// window (Mosquitto's is 20) it holds back, and the answer overtakes it;
// at QoS 0 it goes out at once, in order, however many modules there are.
class RetainedSubscription : public QObject
{
    Q_OBJECT

public:
    RetainedSubscription(MqttClient *client, const QStringList &topics, QObject *parent = nullptr);
    ~RetainedSubscription() override;

    // All of it is in for the connection under way.
    bool isComplete() const { return m_barrier < 0 && m_subscribed; }
    // All of it came in once, on some connection.
    bool wasEverComplete() const { return m_everComplete; }

signals:
    // All of it is in, after each connect.
    void complete();
    // Subscribed afresh; what the broker keeps is on its way.
    void subscribing();

private:
    void subscribe();

    QPointer<MqttClient> m_client;
    QStringList m_topics;
    int m_barrier = -1;
    bool m_subscribed = false;
    bool m_everComplete = false;
};
