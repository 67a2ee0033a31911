/*
 * Runs a libmosquitto client on the Qt event loop. Socket notifiers call the library's read and
 * write steps and a timer its upkeep; their results go through afterLoop(), which reports a
 * failure to connectionLost(). The library's callbacks run inside such calls and turn its events
 * into signals and state. start() must come first, since it creates the client. Publishing and
 * subscribing work just while m_connected is set, and finish() drains what is under way before it
 * closes the connection.
 */
#include "MqttClient.h"

#include "Log.h"
#include "MqttLibrary.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <mosquitto.h>

namespace {

using MqttLibrary::errorText;

// At least once: the broker acknowledges a publish, which is what m_unacknowledged waits for, and
// a receiver may see a message twice.
constexpr int kQos = 1;

struct Library
{
    Library() { mosquitto_lib_init(); }
    ~Library() { mosquitto_lib_cleanup(); }
};

QByteArray bytes(const QString &text)
{
    return text.toUtf8();
}

// The library takes null as "not given". The pointer belongs to the argument, so a temporary
// passed here lasts just until the end of the calling expression.
const char *orNull(const QByteArray &text)
{
    return text.isEmpty() ? nullptr : text.constData();
}

} // namespace

MqttClient::MqttClient(const Settings &settings, QObject *parent)
    : QObject(parent), m_settings(settings), m_misc(new QTimer(this)), m_retry(new QTimer(this)),
      m_attemptDeadline(new QTimer(this)), m_connackDeadline(new QTimer(this))
{
    // Set up when the first client is made, shared by later ones, and cleaned up at program exit:
    // the library must be initialised before its other calls.
    static Library library;
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &MqttClient::tryConnect);
    // Keep-alive pings and retries of unacknowledged messages.
    m_misc->setInterval(1000);
    connect(m_misc, &QTimer::timeout, this, [this] {
        // Not while a connect has the client on its own thread.
        if (m_client && !m_attempt)
            afterLoop(mosquitto_loop_misc(m_client));
    });
    m_attemptDeadline->setSingleShot(true);
    connect(m_attemptDeadline, &QTimer::timeout, this, &MqttClient::attemptTimedOut);
    m_connackDeadline->setSingleShot(true);
    connect(m_connackDeadline, &QTimer::timeout, this, [this] {
        // A read notifier means that a socket is being watched, so a deadline that fires after the
        // socket was dropped does nothing. Dividing by 1000.0 keeps fractions: 2500 ms is shown as
        // 2.5 s.
        if (!m_connected && m_readNotifier)
            connectionLost(QStringLiteral("no answer within %1 s").arg(m_settings.connectTimeoutMs / 1000.0));
    });
}

MqttClient::~MqttClient()
{
    dropSocket();
    // When this returns true the client is not destroyed here, as a connect may still be using it
    // on its own thread.
    if (abandonAttempt())
        return;
    if (m_client)
        mosquitto_destroy(m_client);
}

bool MqttClient::start()
{
    if (!createClient())
        return false;
    m_misc->start();
    tryConnect();
    return true;
}

bool MqttClient::createClient()
{
    const QByteArray clientId = bytes(m_settings.clientId);
    // True asks for a clean session: the broker keeps no subscriptions from one connection to the
    // next, so they have to be made again after each connected(). The last argument comes back as
    // self in the callbacks.
    m_client = mosquitto_new(orNull(clientId), true, this);
    if (!m_client) {
        Log(LogLevel::Error, QStringLiteral("MQTT client: %1").arg(errorText(MOSQ_ERR_ERRNO)));
        return false;
    }
    mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // A state goes out at once, not held back behind the acknowledgement just sent.
    mosquitto_int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(m_client, &MqttClient::onConnect);
    mosquitto_disconnect_callback_set(m_client, &MqttClient::onDisconnect);
    mosquitto_message_callback_set(m_client, &MqttClient::onMessage);
    mosquitto_publish_callback_set(m_client, &MqttClient::onPublished);
    mosquitto_subscribe_callback_set(m_client, &MqttClient::onSubscribed);
    mosquitto_log_callback_set(m_client, &MqttClient::onLibraryLog);

    // The first setting that fails keeps the later ones from being tried, so the text logged below
    // belongs to that one.
    int result = MOSQ_ERR_SUCCESS;
    if (!m_settings.willTopic.isEmpty()) {
        // The will is handed to the broker as part of connecting, so it has to be set before the
        // first attempt. It is retained, so those who subscribe later see it too.
        result = mosquitto_will_set(m_client, bytes(m_settings.willTopic).constData(), int(m_settings.willPayload.size()),
                                    m_settings.willPayload.constData(), kQos, true);
    }
    if (result == MOSQ_ERR_SUCCESS && !m_settings.user.isEmpty()) {
        result = mosquitto_username_pw_set(m_client, bytes(m_settings.user).constData(),
                                           orNull(bytes(m_settings.password)));
    }
    if (result == MOSQ_ERR_SUCCESS && !m_settings.caFile.isEmpty()) {
        result = mosquitto_tls_set(m_client, bytes(m_settings.caFile).constData(), nullptr,
                                   orNull(bytes(m_settings.certFile)), orNull(bytes(m_settings.keyFile)), nullptr);
    }
    // The client stays in m_client after a refusal, and the destructor frees it.
    if (result != MOSQ_ERR_SUCCESS) {
        m_failureText = errorText(result);
        Log(LogLevel::Error, QStringLiteral("MQTT client settings refused: %1").arg(m_failureText));
        return false;
    }
    return true;
}

void MqttClient::onLibraryLog(mosquitto *, void *self, int level, const char *text)
{
    // The library says why a TLS handshake failed only here.
    if (level != MOSQ_LOG_ERR || !text)
        return;
    auto *client = static_cast<MqttClient *>(self);
    // A connect runs on its own thread and can log from there, so the text is guarded by a mutex.
    // A newer error replaces the older one.
    const std::lock_guard lock(client->m_libraryErrorMutex);
    client->m_libraryError = QString::fromUtf8(text);
}

void MqttClient::watchSocket()
{
    // The old notifiers go first, since they are tied to the previous socket's descriptor.
    dropSocket();
    const int socket = mosquitto_socket(m_client);
    if (socket < 0)
        return;
    m_readNotifier = new QSocketNotifier(socket, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, [this] {
        afterLoop(mosquitto_loop_read(m_client, 1));
    });
    m_writeNotifier = new QSocketNotifier(socket, QSocketNotifier::Write, this);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] {
        afterLoop(mosquitto_loop_write(m_client, 1));
    });
    // A new notifier starts enabled; this turns the write side off unless something is waiting to
    // go out.
    updateWriteWatch();
}

void MqttClient::dropSocket()
{
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
}

void MqttClient::updateWriteWatch()
{
    // Watching for writability when nothing waits would wake the loop forever.
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(m_client && mosquitto_want_write(m_client));
}

void MqttClient::afterLoop(int result)
{
    // No connection is news just while the socket is still watched. Without a notifier the socket
    // has been dropped already, and the loss is not reported again.
    if (result == MOSQ_ERR_SUCCESS || result == MOSQ_ERR_NO_CONN) {
        if (result == MOSQ_ERR_NO_CONN && m_readNotifier)
            connectionLost(QStringLiteral("connection closed"));
        updateWriteWatch();
        return;
    }
    connectionLost(errorText(result));
}

void MqttClient::onConnect(mosquitto *, void *self, int result)
{
    auto *client = static_cast<MqttClient *>(self);
    if (result != 0) {
        // Refused (bad credentials, not authorised): the connection is closed.
        // "Connection Refused: not authorised." says "not authorised".
        QString reason = QString::fromUtf8(mosquitto_connack_string(result));
        reason.remove(QStringLiteral("Connection Refused: "));
        if (reason.endsWith(u'.'))
            reason.chop(1);
        client->connectionLost(reason, Failure::Refused);
        return;
    }
    client->m_connackDeadline->stop();
    client->m_connected = true;
    // The next loss starts again from the shortest wait instead of the one the earlier failures
    // had reached.
    client->m_retryMs = kFirstRetryMs;
    client->m_failure = Failure::None;
    client->m_failureText.clear();
    // A new session: what the old one had in flight is not waited for.
    client->m_unacknowledged.clear();
    Log(LogLevel::Info, QStringLiteral("connected to the broker %1:%2")
                            .arg(client->m_settings.host)
                            .arg(client->m_settings.port));
    // m_connected is set by now, so a slot can subscribe and publish straight away. What it leaves
    // queued is picked up by the write watch after it.
    emit client->connected();
    client->updateWriteWatch();
}

void MqttClient::onDisconnect(mosquitto *, void *self, int result)
{
    auto *client = static_cast<MqttClient *>(self);
    // The library is still inside its own call here, so the loss is handled at a later turn of the
    // event loop. With the client as context, the call is dropped if the client is deleted before
    // then. A result of 0 means that this side asked to disconnect.
    if (result != 0 && !client->m_finishing)
        QTimer::singleShot(0, client, [client] { client->connectionLost(QStringLiteral("connection lost")); });
}

void MqttClient::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *client = static_cast<MqttClient *>(self);
    // Copied, because the library frees the message after the callback. A length of 0 gives an
    // empty payload, which is how the clearing of a retained topic arrives.
    const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
    emit client->messageReceived(QString::fromUtf8(message->topic), payload, message->retain);
}

void MqttClient::onPublished(mosquitto *, void *self, int messageId)
{
    static_cast<MqttClient *>(self)->m_unacknowledged.remove(messageId);
}

void MqttClient::publish(const QString &topic, const QByteArray &payload, bool retain)
{
    // Nothing is kept for later: what is published while disconnected is lost, so a state that
    // matters has to be published again after connected().
    if (!m_connected) {
        Log(LogLevel::Debug, QStringLiteral("not connected; not sent: %1 %2").arg(topic, QString::fromUtf8(payload)));
        return;
    }
    Log(LogLevel::Debug, QStringLiteral("-> %1 %2%3").arg(topic, QString::fromUtf8(payload), retain ? " (retained)" : ""));
    int messageId = 0;
    const int result = mosquitto_publish(m_client, &messageId, bytes(topic).constData(), int(payload.size()),
                                         payload.constData(), kQos, retain);
    // The id is noted before the socket is next read, so its acknowledgement cannot arrive first.
    // onPublished() takes it out again.
    if (result == MOSQ_ERR_SUCCESS)
        m_unacknowledged.insert(messageId);
    else
        Log(LogLevel::Warning, QStringLiteral("cannot publish %1: %2").arg(topic, errorText(result)));
    // Written now rather than at the next turn of the loop.
    afterLoop(mosquitto_loop_write(m_client, 1));
}

int MqttClient::subscribe(const QString &topic, int qos)
{
    if (!m_connected)
        return -1;
    // The id returned comes back in subscribed() once the broker answers; -1 says that no request
    // was made.
    int messageId = -1;
    if (mosquitto_subscribe(m_client, &messageId, bytes(topic).constData(), qos) != MOSQ_ERR_SUCCESS)
        messageId = -1;
    afterLoop(mosquitto_loop_write(m_client, 1));
    return messageId;
}

void MqttClient::unsubscribe(const QString &topic)
{
    // Nothing to undo without a connection, as the clean session ends the subscriptions with it.
    if (!m_connected)
        return;
    mosquitto_unsubscribe(m_client, nullptr, bytes(topic).constData());
    afterLoop(mosquitto_loop_write(m_client, 1));
}

void MqttClient::onSubscribed(mosquitto *, void *self, int messageId, int, const int *)
{
    emit static_cast<MqttClient *>(self)->subscribed(messageId);
}

void MqttClient::finish(int timeoutMs)
{
    // Stopped first, so that no new connect begins during the goodbye.
    m_retry->stop();
    if (!m_client || !m_connected || m_attempt) {
        // A connect under way is left to its thread.
        m_finishing = true;
        return;
    }
    // Set before the connection closes, so onDisconnect() does not take the close for a loss.
    m_finishing = true;
    // Out with what is queued (the last "offline"), and in with the broker's
    // acknowledgements: a connection closed with unread bytes is reset, and
    // the broker then drops the goodbye and publishes the last will.
    QElapsedTimer timer;
    timer.start();
    // Blocks the caller. A turn waits up to 50 ms for the socket, so the wait can run past
    // timeoutMs by about that much; with a timeout of 0 no turn is made.
    while ((mosquitto_want_write(m_client) || !m_unacknowledged.isEmpty()) && timer.elapsed() < timeoutMs) {
        if (mosquitto_loop(m_client, 50, 1) != MOSQ_ERR_SUCCESS)
            break;
    }
    // Written at once; the library closes the connection after it.
    mosquitto_disconnect(m_client);
    // The notifiers must not outlive the closed socket, and with m_connected cleared a later
    // publish() is just logged.
    dropSocket();
    m_connected = false;
}
