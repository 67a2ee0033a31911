/*
 * Listens on the configured address and hands each accepted socket to a ModbusConnection of its
 * own, or aborts it. After start() has opened the port, newConnection leads to admit(), which
 * looks at the peer's address first and then asks the gate for a place. The connections share one
 * service and one log.
 */
#include "ModbusServer.h"

#include "Clock.h"
#include "ConnectionGate.h"
#include "ModbusConnection.h"

#include <QTcpServer>
#include <QTcpSocket>

ModbusServer::ModbusServer(const ModbusSettings &settings, ModbusService *service, QObject *parent)
    : QObject(parent), m_settings(settings), m_service(service), m_server(new QTcpServer(this)),
      m_gate(new ConnectionGate(ConnectionGate::mostConnectionsAllowed(kMostConnections, kReservedDescriptors),
                                kMostPerAddress, this)),
      m_log(Clock().steadyMs)
{
    connect(m_server, &QTcpServer::newConnection, this, &ModbusServer::admit);
}

QString ModbusServer::start()
{
    if (!m_server->listen(m_settings.listen.address, m_settings.listen.port))
        return m_server->errorString();
    return {};
}

quint16 ModbusServer::port() const
{
    // Where port 0 was asked for, this is the number the system picked.
    return m_server->serverPort();
}

bool ModbusServer::allowed(const QHostAddress &peer) const
{
    return m_loopback.contains(peer) || m_settings.allowFrom.contains(peer);
}

void ModbusServer::admit()
{
    // One signal may stand for several waiting sockets, so the queue is emptied until it gives
    // null.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        const QHostAddress peer = socket->peerAddress();
        QString refusal;
        if (!allowed(peer))
            refusal = QStringLiteral("not in AllowFrom");
        else if (!m_gate->admit(socket))
            refusal = QStringLiteral("too many connections");
        if (refusal.isEmpty()) {
            new ModbusConnection(socket, m_service, &m_log);
            continue;
        }
        m_log.warn(QStringLiteral("refused %1: %2").arg(AddressList::plain(peer).toString(), refusal));
        socket->abort();
        socket->deleteLater();
    }
}
