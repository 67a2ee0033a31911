#pragma once

#include "ModuleTopics.h"

#include <QObject>

#include <optional>

class MqttClient;
class RetainedSubscription;

// One id, one bridge. Before a bridge says anything under its id, it looks
// at what the broker keeps of it: a status "online" with the info of
// another run (another token) means another bridge runs with the same id,
// given it by mistake (a copied file). It keeps looking while it runs, so
// that a bridge that took the id while this one was away is noticed.
//
// The info of an earlier run of this very bridge (this host and this port,
// which this run holds alone) is no other bridge: it was left online when a
// broker restarted while the bridge died.
class IdClaim : public QObject
{
    Q_OBJECT

public:
    IdClaim(MqttClient *client, const ModuleTopics &topics, const ModuleInfo &mine, QObject *parent = nullptr);

    // The id is this bridge's on the connection under way.
    bool isClaimed() const { return m_claimed; }

signals:
    // The id is free, or this bridge's: after each connect.
    void claimed();
    // Another running bridge holds the id, found at a connect.
    void heldBy(const ModuleInfo &other);
    // Another bridge published its info under the id while this one held
    // it. Two that claimed it at the same moment see each other: the one
    // with the lower token gives way (one without a token never does), and
    // the other says its own info again (contested).
    void takenOver(const ModuleInfo &other);
    void contested();

private:
    void onMessage(const QString &topic, const QByteArray &payload, bool retained);
    void decide();
    bool isOther(const ModuleInfo &info) const;

    MqttClient *m_client;
    ModuleTopics m_topics;
    ModuleInfo m_mine;
    RetainedSubscription *m_subscription;
    std::optional<bool> m_statusOnline;
    std::optional<ModuleInfo> m_info;
    bool m_claimed = false;
};
