#pragma once

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>

struct mosquitto;
struct mosquitto_message;
class QSocketNotifier;

// Where the broker is and how to log in; read from the configuration.
struct BrokerSettings
{
    QString host = QStringLiteral("localhost");
    int port = 1883;
    QString clientId;
    QString user;
    QString password;
    QString caFile; // TLS when set
    QString certFile;
    QString keyFile;
    // Published by the broker when the connection breaks without a goodbye.
    QString willTopic;
    QByteArray willPayload;
    int keepAliveSeconds = 30;
    // The longest pause between tries at a broker that cannot be reached.
    int longestRetryMs = 30000;
    // A try at connecting (name, TCP, TLS) that has not ended by then is given up.
    int connectTimeoutMs = 15000;
};
class QTimer;

// An MQTT connection through libmosquitto, driven from Qt's event loop by its
// socket, so that the bridge stays one thread. It connects, and reconnects
// after a failure or a lost connection with a growing pause, for as long as
// it lives.
class MqttClient : public QObject
{
    Q_OBJECT

public:
    using Settings = BrokerSettings;

    static constexpr int kFirstRetryMs = 500;

    explicit MqttClient(const Settings &settings, QObject *parent = nullptr);
    ~MqttClient() override;

    // False when the library refused the settings (the reason is logged).
    bool start();
    bool isConnected() const { return m_connected; }
    const Settings &settings() const { return m_settings; }

    // Why the last try at connecting failed, while it is not connected.
    enum class Failure { None, Unreachable, Refused };
    Failure failure() const { return m_failure; }
    QString failureText() const { return m_failureText; }

    // Dropped, and said in the debug log, while not connected.
    void publish(const QString &topic, const QByteArray &payload, bool retain);
    // The message id, which subscribed() gives back when the broker has
    // taken the subscription; -1 when not connected. qos: the most the
    // broker sends with: 1 for commands, 0 for what it keeps, which it then
    // sends at once, never held back behind its in-flight window.
    int subscribe(const QString &topic, int qos = 1);
    void unsubscribe(const QString &topic);
    // Sends what is queued, waits until the broker has taken it, and says
    // goodbye, so that the broker publishes no last will; at most timeoutMs.
    void finish(int timeoutMs);

signals:
    void connected();
    void disconnected();
    void messageReceived(const QString &topic, const QByteArray &payload, bool retained);
    void subscribed(int messageId);
    // A try at connecting failed: failure() says how.
    void connectFailed();

private:
    static void onConnect(mosquitto *, void *self, int result);
    static void onDisconnect(mosquitto *, void *self, int result);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);
    static void onPublished(mosquitto *, void *self, int messageId);
    static void onSubscribed(mosquitto *, void *self, int messageId, int count, const int *granted);

    // One try at connecting, on a thread of its own.
    struct Attempt
    {
        std::mutex mutex;
        bool abandoned = false;
    };

    bool createClient();
    void tryConnect();
    void attemptEnded(const std::shared_ptr<Attempt> &attempt, int result, const QString &reason);
    void attemptTimedOut();
    // Leaves the client to the thread of a try under way; false when none is.
    bool abandonAttempt();
    void connectFailedWith(const QString &reason);
    static void onLibraryLog(mosquitto *, void *self, int level, const char *text);
    void watchSocket();
    void dropSocket();
    void afterLoop(int result);
    void updateWriteWatch();
    void connectionLost(const QString &reason, Failure failure = Failure::Unreachable);
    void scheduleRetry();

    Settings m_settings;
    mosquitto *m_client = nullptr;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QTimer *m_misc;
    QTimer *m_retry;
    QTimer *m_attemptDeadline;
    QTimer *m_connackDeadline;
    std::shared_ptr<Attempt> m_attempt;
    std::mutex m_libraryErrorMutex;
    QString m_libraryError;
    int m_retryMs = kFirstRetryMs;
    bool m_connected = false;
    bool m_finishing = false;
    Failure m_failure = Failure::None;
    QString m_failureText;
    // Sent, and not yet acknowledged by the broker.
    QSet<int> m_unacknowledged;
};
