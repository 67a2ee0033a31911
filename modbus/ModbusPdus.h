#pragma once

#include <QModbusPdu>
#include <QtEndian>

// What every part of kavlet-modbus reads and answers a PDU with.
namespace ModbusPdus {

// The big-endian word at this byte of a PDU's data.
inline quint16 word(const QByteArray &data, int at)
{
    return qFromBigEndian<quint16>(data.constData() + at);
}

// The request refused, with the exception that says why.
inline QModbusResponse refused(const QModbusRequest &request, QModbusPdu::ExceptionCode error)
{
    return QModbusExceptionResponse(request.functionCode(), error);
}

} // namespace ModbusPdus
