#include "ConnectionGate.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

// Lives as a child of its socket and ends with it. A signal would not do:
// whoever takes the socket over may cut all its connections (QWebSocket
// does), and a connection counted for good shuts the panel for good.
class ConnectionGate::Ticket : public QObject
{
public:
    Ticket(ConnectionGate *gate, QTcpSocket *socket) : QObject(socket), m_gate(gate), m_socket(socket) {}
    ~Ticket() override
    {
        if (m_gate)
            m_gate->forget(m_socket);
    }

private:
    QPointer<ConnectionGate> m_gate;
    const QObject *m_socket;
};

ConnectionGate::ConnectionGate(int mostConnections, int perAddress, QObject *parent)
    : QObject(parent), m_most(mostConnections), m_perAddress(perAddress)
{
}

int ConnectionGate::mostConnectionsAllowed(int wanted, int reserved)
{
    int most = wanted;
#ifdef Q_OS_UNIX
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        most = int(qMin<rlim_t>(rlim_t(most), limit.rlim_cur > rlim_t(reserved)
                                                  ? limit.rlim_cur - rlim_t(reserved)
                                                  : 1));
#endif
    return qMax(1, most);
}

QByteArray ConnectionGate::addressKey(const QHostAddress &address)
{
    bool ipv4 = false;
    const quint32 v4 = address.toIPv4Address(&ipv4);
    if (ipv4)
        return QByteArray::number(v4);
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    return QByteArray(reinterpret_cast<const char *>(v6.c), 8);
}

bool ConnectionGate::admit(QTcpSocket *socket)
{
    if (total() >= m_most)
        return false;
    const QByteArray key = addressKey(socket->peerAddress());
    const int count = m_unvouched.value(key);
    if (count >= m_perAddress)
        return false;
    m_unvouched.insert(key, count + 1);
    m_sockets.insert(socket, Entry{key, false});
    // However the socket ends, and whoever owns it by then (a live
    // connection takes it over), it is counted until it is gone.
    new Ticket(this, socket);
    return true;
}

void ConnectionGate::vouch(const QTcpSocket *socket)
{
    const auto it = m_sockets.find(socket);
    if (it == m_sockets.end() || it->vouched)
        return;
    release(*it);
}

void ConnectionGate::release(Entry &entry)
{
    entry.vouched = true;
    const auto count = m_unvouched.find(entry.key);
    if (count != m_unvouched.end() && --*count <= 0)
        m_unvouched.erase(count);
}

void ConnectionGate::forget(const QObject *socket)
{
    const auto it = m_sockets.find(socket);
    if (it == m_sockets.end())
        return;
    if (!it->vouched)
        release(*it);
    m_sockets.erase(it);
}
