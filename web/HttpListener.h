#pragma once

#include <QSslConfiguration>
#include <QTcpServer>

#include <optional>

class ConnectionGate;
class QTcpSocket;

// The panel's listening socket. Every connection is accepted at once and
// either admitted by the gate or closed straight away, so the queue of the
// system never fills; a TLS handshake has HttpLimits::kHandshakeMs to
// finish. A failed accept (no descriptor left) pauses accepting for a
// moment that grows while it keeps failing, never a tight loop.
class HttpListener : public QTcpServer
{
    Q_OBJECT

public:
    HttpListener(ConnectionGate *gate, const std::optional<QSslConfiguration> &tls, QObject *parent = nullptr);

signals:
    // A connection ready for requests (encrypted, under TLS); the receiver
    // takes it over.
    void connectionReady(QTcpSocket *socket);

protected:
    void incomingConnection(qintptr handle) override;

private:
    void startHandshake(QTcpSocket *socket);
    void onAcceptError();

    ConnectionGate *m_gate;
    std::optional<QSslConfiguration> m_tls;
    int m_acceptPauseMs = 0;
};
