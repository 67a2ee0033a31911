/*
 * Gives a test both ends of an MQTT conversation: a real broker process and a client that records
 * what passes through it. The broker's constructor picks a port and writes the configuration, and
 * start launches the process and waits until it accepts a connection. The observer's callbacks run
 * on libmosquitto's own thread: connecting subscribes to everything, and each message is then
 * appended to a list. The test's thread reads that list through copies taken under the mutex.
 */
#include "MqttPeers.h"
#include "ChildProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <mosquitto.h>

#include <pwd.h>
#include <unistd.h>

QString BrokerProgram()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
    return found.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("mosquitto"), {"/usr/sbin", "/usr/local/sbin"})
                           : found;
}

Broker::Broker(const QString &folder, Access access, const QByteArray &listener) : m_config(folder + "/mosquitto.conf")
{
    // Run by root, the broker reads its password and certificate files as
    // the user it becomes, which may not enter the test's private folder:
    // it stays the test's user.
    const passwd *user = ::getpwuid(::getuid());
    QString login = QStringLiteral("user %1\n").arg(QString::fromLocal8Bit(user ? user->pw_name : "root"));
    if (access == Access::Login) {
        const QString passwords = folder + "/passwords";
        // execute waits for the tool to end, so the password file is there before the broker is
        // started on it.
        QProcess::execute(QStandardPaths::findExecutable(QStringLiteral("mosquitto_passwd")),
                          {"-c", "-b", passwords, kLoginUser, kLoginPassword});
        login += QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(passwords);
    } else {
        login += QStringLiteral("allow_anonymous true\n");
    }
    // These lines land below the listener line in the file, so TLS options among them apply to
    // that listener.
    login += QString::fromLocal8Bit(listener);
    QTcpServer probe;
    // Port 0 lets the system choose a free port; the probe is closed so that the broker can bind
    // the same number.
    probe.listen(QHostAddress::LocalHost, 0);
    m_port = probe.serverPort();
    probe.close();
    QFile file(m_config);
    if (file.open(QIODevice::WriteOnly))
        // Without set_tcp_nodelay the broker holds a small message back until
        // its previous one is acknowledged, up to 40 ms on Linux.
        file.write(QStringLiteral("listener %1 127.0.0.1\n%2set_tcp_nodelay true\n"
                                  "log_dest stderr\nlog_type error\nlog_type warning\nlog_type notice\n"
                                  "log_type information\nconnection_messages true\n")
                       .arg(m_port)
                       .arg(login)
                       .toLatin1());
}

Broker::~Broker()
{
    stop();
}

bool Broker::start()
{
    EndWithTheTest(m_process);
    m_process.start(BrokerProgram(), {"-c", m_config});
    if (!m_process.waitForStarted(5000))
        return false;
    // A started process may not be listening yet, so connections are tried for up to ten seconds,
    // with a short pause after each failure.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(m_port));
        if (socket.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

QString Broker::log()
{
    m_log += QString::fromLocal8Bit(m_process.readAllStandardError());
    return m_log;
}

void Broker::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    m_process.waitForFinished(5000);
}

struct ObserverCallbacks
{
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message)
    {
        auto *observer = static_cast<Observer *>(self);
        const std::lock_guard lock(observer->m_mutex);
        // Topic and payload are copied, since the library frees the message once the callback
        // returns. The payload is taken by its length, so zero bytes in it survive.
        observer->m_messages.append({QString::fromUtf8(message->topic),
                                     QByteArray(static_cast<const char *>(message->payload), message->payloadlen),
                                     message->retain});
    }
    static void onConnect(mosquitto *client, void *self, int)
    {
        // At QoS 0: the broker sends what it keeps at once, all of it before
        // it answers the next subscription; at QoS 1 it would hold back what
        // is beyond its in-flight window, and the answer would overtake it.
        mosquitto_subscribe(client, nullptr, "#", 0);
        // The broker answers this one after it has sent what it keeps for the first.
        auto *observer = static_cast<Observer *>(self);
        // The id is written under the same lock that onSubscribe takes to compare it.
        const std::lock_guard lock(observer->m_mutex);
        mosquitto_subscribe(client, &observer->m_syncId, "kavlet-observer/sync", 0);
    }
    static void onSubscribe(mosquitto *, void *self, int messageId, int, const int *)
    {
        auto *observer = static_cast<Observer *>(self);
        const std::lock_guard lock(observer->m_mutex);
        // The acknowledgement of the "#" subscription carries another id and is passed over; only
        // the second one shows that the kept messages are in.
        if (messageId == observer->m_syncId)
            observer->m_synced = true;
    }
};

Observer::Observer(int port)
{
    mosquitto_lib_init();
    // Without a client id the library makes one up, which it allows only with a clean session. The
    // last argument comes back to the callbacks as self.
    m_client = mosquitto_new(nullptr, true, this);
    mosquitto_int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);
    // The callbacks are set before connecting, so the first connection already finds them and
    // subscribes.
    mosquitto_message_callback_set(m_client, &ObserverCallbacks::onMessage);
    mosquitto_connect_callback_set(m_client, &ObserverCallbacks::onConnect);
    mosquitto_subscribe_callback_set(m_client, &ObserverCallbacks::onSubscribe);
    // True means that the connection was begun and the thread started, not that the broker has
    // accepted the client; synced tells when the subscriptions are in place.
    m_connected = mosquitto_connect(m_client, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS
                  && mosquitto_loop_start(m_client) == MOSQ_ERR_SUCCESS;
}

Observer::~Observer()
{
    mosquitto_disconnect(m_client);
    // The thread must have ended before the client is destroyed, as its callbacks use both the
    // client and this object.
    mosquitto_loop_stop(m_client, true);
    mosquitto_destroy(m_client);
}

void Observer::publish(const QString &topic, const QByteArray &payload, bool retain)
{
    mosquitto_publish(m_client, nullptr, topic.toUtf8().constData(), int(payload.size()), payload.constData(), 1, retain);
}

QList<Message> Observer::messages() const
{
    const std::lock_guard lock(m_mutex);
    return m_messages;
}

QByteArray Observer::last(const QString &topic) const
{
    // Searched from the newest message back, on a copy, so the library's thread can go on
    // appending meanwhile.
    const QList<Message> all = messages();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (it->topic == topic)
            return it->payload;
    }
    return QByteArray();
}

int Observer::count(const QString &topic) const
{
    int n = 0;
    for (const Message &message : messages())
        n += message.topic == topic;
    return n;
}

void Observer::clear()
{
    // Only the record is emptied: the subscriptions and synced stay as they are, so a later count
    // covers just what arrives from here on.
    const std::lock_guard lock(m_mutex);
    m_messages.clear();
}
