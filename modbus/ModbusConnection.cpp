#include "ModbusConnection.h"

#include "BoundedLog.h"
#include "ModbusService.h"

#include <QTcpSocket>

namespace {

// Two whole frames at most are read ahead of the requests in hand.
constexpr int kMostBuffered = 2 * (ModbusAdu::kHeaderSize - 1 + ModbusAdu::kMostLength);

} // namespace

ModbusConnection::ModbusConnection(QTcpSocket *socket, ModbusService *service, BoundedLog *log, int idleMs)
    : QObject(socket), m_socket(socket), m_service(service), m_log(log), m_peer(socket->peerAddress()), m_idleMs(idleMs)
{
    m_socket->setReadBufferSize(kMostBuffered);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(m_socket, &QTcpSocket::readyRead, this, &ModbusConnection::readFrames);
    connect(m_socket, &QTcpSocket::disconnected, m_socket, &QObject::deleteLater);
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this,
            [this] { close(QStringLiteral("no request for %1 s").arg(m_idleMs / 1000.0)); });
    m_idle.start(m_idleMs);
}

void ModbusConnection::readFrames()
{
    while (m_inHand.size() < kMostInHand) {
        if (m_buffer.size() < kMostBuffered)
            m_buffer.append(m_socket->read(kMostBuffered - m_buffer.size()));
        ModbusAdu adu;
        const ModbusAdu::Taken taken = ModbusAdu::take(m_buffer, &adu);
        if (taken == ModbusAdu::Taken::NeedMore)
            return;
        if (taken == ModbusAdu::Taken::Malformed) {
            close(QStringLiteral("not a Modbus TCP frame"));
            return;
        }
        m_idle.start(m_idleMs);
        take(adu);
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return;
    }
}

void ModbusConnection::take(const ModbusAdu &adu)
{
    const quint64 id = m_nextId++;
    m_inHand.append(InHand{id, adu, std::nullopt});
    m_service->serve(m_peer, adu.unit, adu.request, this,
                     [this, id](const QModbusResponse &response) { answered(id, response); });
}

void ModbusConnection::answered(quint64 id, const QModbusResponse &response)
{
    for (InHand &request : m_inHand) {
        if (request.id == id)
            request.answer = request.adu.answer(response);
    }
    const bool wasFull = m_inHand.size() >= kMostInHand;
    // Answers go in the order asked: one done early waits for those before it.
    while (!m_inHand.isEmpty() && m_inHand.first().answer) {
        m_socket->write(*m_inHand.first().answer);
        m_inHand.removeFirst();
    }
    // What waited in the socket while the hands were full is read now, on
    // the next turn of the loop rather than inside this answer.
    if (wasFull && m_inHand.size() < kMostInHand)
        QMetaObject::invokeMethod(this, &ModbusConnection::readFrames, Qt::QueuedConnection);
}

void ModbusConnection::close(const QString &why)
{
    m_log->warn(QStringLiteral("closed the connection of %1: %2").arg(AddressList::plain(m_peer).toString(), why));
    m_idle.stop();
    m_socket->abort();
    m_socket->deleteLater();
}
