#pragma once

#include "AddressList.h"

#include <QModbusPdu>
#include <QObject>

#include <functional>

class QHostAddress;
class Units;

// Answers each Modbus request from the account of the module its unit
// stands for: a read at once, a write once the module confirmed it.
class ModbusService : public QObject
{
    Q_OBJECT

public:
    using Answer = std::function<void(const QModbusResponse &response)>;

    ModbusService(Units *units, const AddressList &writeFrom, QObject *parent = nullptr);

    // answer is called once, at once or later; never after context is gone.
    void serve(const QHostAddress &peer, quint8 unit, const QModbusRequest &request, QObject *context, Answer answer);

private:
    void write(const QHostAddress &peer, quint8 unit, const QModbusRequest &request, QObject *context, Answer answer);

    Units *m_units;
    AddressList m_writeFrom;
};
