#pragma once

#include "ModuleTopics.h"

#include <QMap>
#include <QObject>

class MqttClient;
class RetainedSubscription;

// Every module whose bridge left its info on a broker, and whether that
// bridge runs; kept up to date for as long as it lives.
class ModuleDirectory : public QObject
{
    Q_OBJECT

public:
    struct Entry
    {
        ModuleInfo info;
        bool online = false;
        // What the bridge says of its module, while it runs.
        std::optional<ModuleState> module;
    };

    ModuleDirectory(MqttClient *client, const QString &prefix, QObject *parent = nullptr);

    // By id.
    QList<Entry> modules() const;
    // True once the broker has given what it keeps (ready() follows once).
    bool isReady() const;

signals:
    void ready();
    void changed();

private:
    void onMessage(const QString &topic, const QByteArray &payload);

    QString m_prefix;
    RetainedSubscription *m_subscription;
    QMap<QString, ModuleInfo> m_info;
    QMap<QString, bool> m_online;
    QMap<QString, ModuleState> m_module;
    bool m_readySaid = false;
};
