#pragma once

#include <QByteArray>
#include <QModbusPdu>

#include <optional>

// One Modbus TCP frame: the MBAP header (transaction, protocol 0, length,
// unit) and the request it carries.
struct ModbusAdu
{
    // What the MBAP header may say: the length counts the unit and the PDU,
    // which holds at most 253 bytes.
    static constexpr int kHeaderSize = 7;
    static constexpr int kMostLength = 254;
    static constexpr int kLeastLength = 2;

    quint16 transaction = 0;
    quint8 unit = 0;
    QModbusRequest request;

    enum class Taken { NeedMore, Frame, Malformed };
    // Takes the first whole frame off the front of what a connection
    // received. Malformed: the header is no Modbus TCP header, and nothing
    // after it can be trusted to start a frame.
    static Taken take(QByteArray &buffer, ModbusAdu *adu);
    // The answer to this frame, framed the same way.
    QByteArray answer(const QModbusResponse &response) const;
};
