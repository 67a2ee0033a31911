#pragma once

#include "BoundedLog.h"
#include "ModbusSettings.h"

#include <QObject>

class ConnectionGate;
class ModbusService;
class QTcpServer;

// kavlet-modbus's listening socket: whom it lets in (this machine, and
// AllowFrom), how many (8 from an address, 64 in all), each connection
// then served on its own.
class ModbusServer : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMostConnections = 64;
    static constexpr int kMostPerAddress = 8;
    // Descriptors kept for the port, the broker, files and the log.
    static constexpr int kReservedDescriptors = 32;

    ModbusServer(const ModbusSettings &settings, ModbusService *service, QObject *parent = nullptr);

    // Why it cannot listen; empty when it listens.
    QString start();
    quint16 port() const;

private:
    void admit();
    bool allowed(const QHostAddress &peer) const;

    ModbusSettings m_settings;
    const AddressList m_loopback = AddressList::loopback();
    ModbusService *m_service;
    QTcpServer *m_server;
    ConnectionGate *m_gate;
    BoundedLog m_log;
};
