#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>

#include <atomic>
#include <mutex>

struct mosquitto;

// Debian puts the broker in /usr/sbin, which a user's PATH may lack; empty
// when it is not installed.
QString BrokerProgram();

// A real Mosquitto broker on a free local port, with a configuration of its own.
class Broker
{
public:
    // With a login, the broker takes only kLoginUser with kLoginPassword.
    enum class Access { Anonymous, Login };
    static constexpr char kLoginUser[] = "kavlet";
    static constexpr char kLoginPassword[] = "s3cret";

    // listener: more lines for its listener, e.g. TLS's cafile, certfile and keyfile.
    explicit Broker(const QString &folder, Access access = Access::Anonymous, const QByteArray &listener = {});
    ~Broker();

    // Starts it and waits until it takes connections.
    bool start();
    void stop();
    int port() const { return m_port; }
    // What the broker has logged so far: connections, disconnections and why.
    QString log();

private:
    QString m_config;
    QProcess m_process;
    int m_port = 0;
    QString m_log;
};

struct Message
{
    QString topic;
    QByteArray payload;
    bool retained;
};

// A second client, as Home Assistant or a script is: it subscribes to
// everything and publishes commands. libmosquitto's own thread runs it.
class Observer
{
public:
    explicit Observer(int port);
    ~Observer();
    bool connected() const { return m_connected; }
    // True once every retained message the broker had at the subscription is in.
    bool synced() const { return m_synced; }

    void publish(const QString &topic, const QByteArray &payload, bool retain = false);
    QList<Message> messages() const;
    // The last payload on the topic, or a null array.
    QByteArray last(const QString &topic) const;
    int count(const QString &topic) const;
    void clear();

private:
    friend struct ObserverCallbacks;
    mosquitto *m_client = nullptr;
    bool m_connected = false;
    std::atomic<bool> m_synced{false};
    int m_syncId = -1;
    mutable std::mutex m_mutex;
    QList<Message> m_messages;
};
