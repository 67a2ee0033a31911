#pragma once

#include "ModbusAdu.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTimer>

#include <optional>

class BoundedLog;
class ModbusService;
class QTcpSocket;

// One client's connection: frames read as they come, a few requests at
// once in hand, each answered in the order asked. A connection with no
// whole request for a minute, or one whose frame is no Modbus TCP frame,
// is closed; nothing of it holds up another.
class ModbusConnection : public QObject
{
    Q_OBJECT

public:
    static constexpr int kIdleMs = 60'000;
    // Requests in hand at once; more wait in the socket, and the client's
    // own sending waits behind them.
    static constexpr int kMostInHand = 16;

    // Takes the socket; ends with it. Closed after idleMs without a whole request.
    ModbusConnection(QTcpSocket *socket, ModbusService *service, BoundedLog *log, int idleMs = kIdleMs);

private:
    struct InHand
    {
        quint64 id = 0;
        ModbusAdu adu;
        std::optional<QByteArray> answer;
    };

    void readFrames();
    void take(const ModbusAdu &adu);
    void answered(quint64 id, const QModbusResponse &response);
    void close(const QString &why);

    QTcpSocket *m_socket;
    ModbusService *m_service;
    BoundedLog *m_log;
    QHostAddress m_peer;
    QByteArray m_buffer;
    QList<InHand> m_inHand;
    quint64 m_nextId = 0;
    int m_idleMs;
    QTimer m_idle;
};
