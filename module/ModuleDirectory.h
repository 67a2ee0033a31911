#pragma once

#include "ModuleTopics.h"

#include <QMap>
#include <QObject>

class MqttClient;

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
    };

    ModuleDirectory(MqttClient *client, const QString &prefix, QObject *parent = nullptr);

    // By id.
    QList<Entry> modules() const;
    // True once the broker has given what it keeps (ready() follows once).
    bool isReady() const { return m_ready; }

signals:
    void ready();
    void changed();

private:
    void onConnected();
    void onMessage(const QString &topic, const QByteArray &payload);

    MqttClient *m_client;
    QString m_prefix;
    QMap<QString, ModuleInfo> m_info;
    QMap<QString, bool> m_online;
    int m_barrier = -1;
    bool m_ready = false;
};
