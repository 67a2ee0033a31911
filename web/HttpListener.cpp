#include "HttpListener.h"

#include "ConnectionGate.h"
#include "HttpLimits.h"
#include "Log.h"

#include <QSslSocket>
#include <QTimer>

namespace {

// The first pause after a failed accept, and the longest.
constexpr int kFirstAcceptPauseMs = 50;
constexpr int kLongestAcceptPauseMs = 2000;

} // namespace

HttpListener::HttpListener(ConnectionGate *gate, const std::optional<QSslConfiguration> &tls, QObject *parent)
    : QTcpServer(parent), m_gate(gate), m_tls(tls)
{
    connect(this, &QTcpServer::acceptError, this, &HttpListener::onAcceptError);
}

void HttpListener::incomingConnection(qintptr handle)
{
    if (m_acceptPauseMs > 0) {
        Log(LogLevel::Info, QStringLiteral("accepting connections again"));
        m_acceptPauseMs = 0;
    }
    QTcpSocket *socket = m_tls ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle) || !m_gate->admit(socket)) {
        // Over a limit: closed now, before anything of it is read or kept.
        socket->abort();
        delete socket;
        return;
    }
    // What is read ahead of the parser; the rest waits in the system.
    socket->setReadBufferSize(HttpLimits::kReadAheadBytes);
    if (m_tls)
        startHandshake(socket);
    else
        emit connectionReady(socket);
}

void HttpListener::startHandshake(QTcpSocket *plain)
{
    auto *socket = static_cast<QSslSocket *>(plain);
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, &QObject::deleteLater);
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QAbstractSocket::errorOccurred, socket, [socket] {
        if (!socket->isEncrypted())
            socket->deleteLater();
    });
    connect(socket, &QSslSocket::encrypted, this, [this, socket, deadline] {
        delete deadline;
        socket->disconnect(this);
        disconnect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        disconnect(socket, &QAbstractSocket::errorOccurred, socket, nullptr);
        emit connectionReady(socket);
    });
    deadline->start(HttpLimits::kHandshakeMs);
    socket->setSslConfiguration(*m_tls);
    socket->startServerEncryption();
}

void HttpListener::onAcceptError()
{
    // Accepting is paused by the server itself: resumed after a pause that
    // grows while accepting keeps failing.
    if (m_acceptPauseMs == 0)
        Log(LogLevel::Warning, QStringLiteral("cannot accept connections: %1; trying again shortly").arg(errorString()));
    m_acceptPauseMs = m_acceptPauseMs == 0 ? kFirstAcceptPauseMs : qMin(2 * m_acceptPauseMs, kLongestAcceptPauseMs);
    QTimer::singleShot(m_acceptPauseMs, this, &QTcpServer::resumeAccepting);
}
