#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>

class QHostAddress;
class QTcpSocket;

// Counts a server's connections for as long as their sockets live: all of
// them, and those of each address that nothing has vouched for yet (a
// login, where the server has one). A connection over either limit is not
// admitted, and its caller closes it.
class ConnectionGate : public QObject
{
    Q_OBJECT

public:
    ConnectionGate(int mostConnections, int perAddress, QObject *parent = nullptr);

    // wanted, or less where the process may open fewer descriptors (its
    // limit less the reserved ones it keeps for its files, ports and logs).
    static int mostConnectionsAllowed(int wanted, int reserved);
    // Who an address is for the count: an IPv4 address itself, an IPv6 one
    // by its /64, since one host commonly holds a whole /64.
    static QByteArray addressKey(const QHostAddress &address);

    bool admit(QTcpSocket *socket);
    // A login vouched for the connection: no longer counted against its address.
    void vouch(const QTcpSocket *socket);

    int total() const { return int(m_sockets.size()); }
    int unvouched(const QHostAddress &address) const { return m_unvouched.value(addressKey(address)); }

private:
    struct Entry
    {
        QByteArray key;
        bool vouched = false;
    };

    class Ticket;

    void forget(const QObject *socket);
    void release(Entry &entry);

    int m_most;
    int m_perAddress;
    QHash<const QObject *, Entry> m_sockets;
    QHash<QByteArray, int> m_unvouched;
};
