// Reaching the broker: each try on a thread of its own within its deadline,
// the retry's pace, and the loss of a connection said once.

#include "MqttClient.h"

#include "Log.h"
#include "MqttLibrary.h"

#include <QTimer>

#include <thread>

using MqttLibrary::errorText;

bool MqttClient::abandonAttempt()
{
    if (!m_attempt)
        return false;
    {
        const std::lock_guard lock(m_attempt->mutex);
        m_attempt->abandoned = true;
    }
    m_attempt.reset();
    // Nothing of it may reach this object any more.
    mosquitto_log_callback_set(m_client, nullptr);
    // Its thread may still be inside the library with it: it is left to
    // that thread, and kept reachable for as long as the program runs.
    static std::mutex keptMutex;
    static std::vector<mosquitto *> kept;
    const std::lock_guard lock(keptMutex);
    kept.push_back(m_client);
    m_client = nullptr;
    return true;
}

void MqttClient::tryConnect()
{
    if (m_finishing || m_attempt)
        return;
    Log(LogLevel::Debug, QStringLiteral("connecting to %1:%2").arg(m_settings.host).arg(m_settings.port));
    {
        const std::lock_guard lock(m_libraryErrorMutex);
        m_libraryError.clear();
    }
    // The name lookup, the TCP connect and a TLS handshake block for as long
    // as the network lets them: they run on a thread of their own, so that
    // the serial line, the timers and a stop go on meanwhile.
    auto attempt = std::make_shared<Attempt>();
    m_attempt = attempt;
    m_attemptDeadline->start(m_settings.connectTimeoutMs);
    std::thread([attempt, self = this, client = m_client, host = m_settings.host.toUtf8(), port = m_settings.port,
                 keepAlive = m_settings.keepAliveSeconds] {
        const int result = mosquitto_connect(client, host.constData(), port, keepAlive);
        const QString reason = errorText(result);
        const std::lock_guard lock(attempt->mutex);
        if (attempt->abandoned)
            return;
        QMetaObject::invokeMethod(self, [self, attempt, result, reason] { self->attemptEnded(attempt, result, reason); },
                                  Qt::QueuedConnection);
    }).detach();
}

void MqttClient::attemptEnded(const std::shared_ptr<Attempt> &attempt, int result, const QString &reason)
{
    if (attempt != m_attempt)
        return;
    m_attempt.reset();
    m_attemptDeadline->stop();
    if (m_finishing)
        return;
    if (result == MOSQ_ERR_SUCCESS) {
        watchSocket();
        // A broker that takes the connection and never answers it is given
        // up after the same time.
        m_connackDeadline->start(m_settings.connectTimeoutMs);
        return;
    }
    QString why = reason;
    {
        const std::lock_guard lock(m_libraryErrorMutex);
        if (!m_libraryError.isEmpty())
            why += QStringLiteral(" (%1)").arg(m_libraryError);
    }
    connectFailedWith(why);
}

void MqttClient::attemptTimedOut()
{
    if (!m_attempt)
        return;
    // A host that drops packets, or a port that takes the connection and
    // never answers the handshake: given up, and tried again afresh.
    abandonAttempt();
    if (!createClient())
        return;
    connectFailedWith(QStringLiteral("no answer within %1 s").arg(m_settings.connectTimeoutMs / 1000.0));
}

void MqttClient::connectFailedWith(const QString &reason)
{
    Log(LogLevel::Warning, QStringLiteral("cannot reach the broker %1:%2: %3; trying again in %4 s")
                               .arg(m_settings.host)
                               .arg(m_settings.port)
                               .arg(reason)
                               .arg(m_retryMs / 1000.0));
    m_failure = Failure::Unreachable;
    m_failureText = reason;
    scheduleRetry();
    emit connectFailed();
}

void MqttClient::scheduleRetry()
{
    m_retry->start(m_retryMs);
    m_retryMs = qMin(m_retryMs * 2, qMax(kFirstRetryMs, m_settings.longestRetryMs));
}

void MqttClient::connectionLost(const QString &reason, Failure failure)
{
    // The library may say so twice: from its callback and from the loop call.
    if (!m_readNotifier && !m_connected)
        return;
    dropSocket();
    const bool was = m_connected;
    m_connected = false;
    if (m_finishing)
        return;
    m_failure = failure;
    m_failureText = reason;
    {
        // A TLS handshake that fails in the loop says why only in the library's log.
        const std::lock_guard lock(m_libraryErrorMutex);
        if (!m_libraryError.isEmpty())
            m_failureText += QStringLiteral(" (%1)").arg(m_libraryError);
    }
    if (failure == Failure::Refused) {
        // Not a broker away: a login that a retry alone will not mend.
        const QString where = QStringLiteral("%1:%2").arg(m_settings.host).arg(m_settings.port);
        Log(LogLevel::Error, m_settings.user.isEmpty()
                                 ? QStringLiteral("the broker refused the login (%1, %2); no user is given")
                                       .arg(where, m_failureText)
                                 : QStringLiteral("the broker refused the login for user %1 (%2, %3)")
                                       .arg(m_settings.user, where, m_failureText));
    } else {
        Log(LogLevel::Warning, QStringLiteral("%1 the broker %2:%3: %4")
                                   .arg(was ? QStringLiteral("lost") : QStringLiteral("cannot reach"))
                                   .arg(m_settings.host)
                                   .arg(m_settings.port)
                                   .arg(m_failureText));
    }
    if (!m_retry->isActive())
        scheduleRetry();
    if (was)
        emit disconnected();
    else
        emit connectFailed();
}
