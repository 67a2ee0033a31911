#pragma once

#include "Channel.h"

#include <QList>
#include <QModbusPdu>

#include <variant>

// What a Modbus write asks of the relays: coils 0-3 switch relays 1-4
// (functions 5 and 15); holding registers 0-3 pulse them for N x 100 ms
// (functions 6 and 16). Checked whole, as Modbus orders its exceptions
// (the value, then the address), before anything is switched.
namespace ModbusWrites {

inline constexpr quint16 kPulseStepMs = 100;

// One switch a write asks for: on or off, or a pulse of pulseMs.
struct Switch
{
    Channel relay;
    bool on = false;
    qint64 pulseMs = 0;
};

bool isWrite(QModbusPdu::FunctionCode code);
// The switches, in the order written; else the exception that refuses them.
std::variant<QList<Switch>, QModbusPdu::ExceptionCode> writes(const QModbusRequest &request);
// The answer to a write once it is done: as Modbus answers each function.
QModbusResponse written(const QModbusRequest &request);

} // namespace ModbusWrites
