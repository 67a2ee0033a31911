/*
 * Cuts request frames out of a connection's byte buffer and frames the answers to them. The buffer
 * shrinks only when a whole frame is taken, so a caller can append more bytes and try again.
 */
#include "ModbusAdu.h"

#include "ModbusPdus.h"

using ModbusPdus::word;

ModbusAdu::Taken ModbusAdu::take(QByteArray &buffer, ModbusAdu *adu)
{
    if (buffer.size() < kHeaderSize)
        return Taken::NeedMore;
    const quint16 protocol = word(buffer, 2);
    const quint16 length = word(buffer, 4);
    if (protocol != 0 || length < kLeastLength || length > kMostLength)
        return Taken::Malformed;
    // The length counts from the unit, the header's last byte, so six bytes come before it: a
    // length of 6 makes a frame of 12 bytes.
    const int size = kHeaderSize - 1 + length;
    if (buffer.size() < size)
        return Taken::NeedMore;
    adu->transaction = word(buffer, 0);
    adu->unit = quint8(buffer.at(6));
    const auto code = QModbusPdu::FunctionCode(quint8(buffer.at(7)));
    adu->request = QModbusRequest(code, buffer.mid(8, size - 8));
    buffer.remove(0, size);
    return Taken::Frame;
}

QByteArray ModbusAdu::answer(const QModbusResponse &response) const
{
    const QByteArray data = response.data();
    QByteArray frame(kHeaderSize + 1, Qt::Uninitialized);
    qToBigEndian<quint16>(transaction, frame.data());
    qToBigEndian<quint16>(0, frame.data() + 2);
    // The 2 counts the unit and the function code.
    qToBigEndian<quint16>(quint16(2 + data.size()), frame.data() + 4);
    frame[6] = char(unit);
    // An exception's code carries its high bit: the function code as sent.
    frame[7] = char(quint8(response.isException() ? response.functionCode() | QModbusPdu::ExceptionByte
                                                   : response.functionCode()));
    return frame + data;
}
