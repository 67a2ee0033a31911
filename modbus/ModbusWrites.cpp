/*
 * Turns a write request into a list of relay switches, and builds the reply for when they are
 * done. writes() gives either the full list or one exception, so a request with a single bad value
 * switches nothing. Both register functions end in pulses(), while coils become plain on or off.
 * written() checks nothing itself and counts on a request that writes() has accepted.
 */
#include "ModbusWrites.h"

#include "ModbusPdus.h"

namespace ModbusWrites {

namespace {

using ModbusPdus::word;
using Code = QModbusPdu::FunctionCode;
using Error = QModbusPdu::ExceptionCode;

// The most a write may carry at once, as Modbus sets it.
constexpr int kMostCoilsWritten = 0x7B0;
// Either limit comes to 246 bytes of values (1968 / 8, or 123 x 2), which fits the one-byte count.
constexpr int kMostRegistersWritten = 123;

// Function 15 and 16: start, count, byte count, then the values, a bit
// (coils) or two bytes (registers) each.
std::variant<std::pair<int, QByteArray>, Error> multiple(const QModbusRequest &request, int most, bool bits)
{
    const QByteArray data = request.data();
    // word() does not check its bounds, so the five leading bytes must be there before they are
    // read.
    if (data.size() < 5)
        return Error::IllegalDataValue;
    const int start = word(data, 0);
    const int count = word(data, 2);
    const int bytes = quint8(data.at(4));
    // Coils round up to whole bytes: 10 coils need 2 bytes, 3 registers need 6.
    const int needed = bits ? (count + 7) / 8 : 2 * count;
    // The count, the byte count and the real length must agree; the loops over the values rely on
    // it and test no bounds.
    if (count < 1 || count > most || bytes != needed || data.size() != 5 + bytes)
        return Error::IllegalDataValue;
    // Start 3 with count 1 passes, with count 2 it does not. The sum is an int, so a start near
    // 65535 cannot wrap to a small one.
    if (start + count > 4)
        return Error::IllegalDataAddress;
    return std::pair{start, data.mid(5)};
}

std::variant<QList<Switch>, Error> pulses(int start, const QList<quint16> &values)
{
    QList<Switch> switches;
    for (int i = 0; i < values.size(); ++i) {
        if (values[i] == 0)
            return Error::IllegalDataValue;
        // Address 0 is relay 1. The longest pulse is 65535 x 100 = 6,553,500 ms, about 1 h 49 min.
        switches.append(Switch{Channel::relay(start + i + 1), true, qint64(values[i]) * kPulseStepMs});
    }
    return switches;
}

} // namespace

bool isWrite(QModbusPdu::FunctionCode code)
{
    return code == Code::WriteSingleCoil || code == Code::WriteMultipleCoils || code == Code::WriteSingleRegister
           || code == Code::WriteMultipleRegisters;
}

std::variant<QList<Switch>, QModbusPdu::ExceptionCode> writes(const QModbusRequest &request)
{
    const QByteArray data = request.data();
    switch (request.functionCode()) {
    case Code::WriteSingleCoil:
    case Code::WriteSingleRegister: {
        if (data.size() != 4)
            return Error::IllegalDataValue;
        const int address = word(data, 0);
        const quint16 value = word(data, 2);
        const bool coil = request.functionCode() == Code::WriteSingleCoil;
        if (coil && value != 0x0000 && value != 0xFF00)
            return Error::IllegalDataValue;
        if (!coil && value == 0)
            return Error::IllegalDataValue;
        if (address >= 4)
            return Error::IllegalDataAddress;
        if (!coil)
            return pulses(address, {value});
        return QList<Switch>{Switch{Channel::relay(address + 1), value == 0xFF00}};
    }
    case Code::WriteMultipleCoils: {
        const auto asked = multiple(request, kMostCoilsWritten, true);
        if (const Error *error = std::get_if<Error>(&asked))
            return *error;
        const auto &[start, bits] = std::get<std::pair<int, QByteArray>>(asked);
        // Read again from the request, as multiple() returns the start and the values but not the
        // count.
        const int count = word(data, 2);
        QList<Switch> switches;
        // The lowest bit comes first: start 1, count 3 and the byte 0x05 switch relay 2 on, 3 off
        // and 4 on.
        for (int i = 0; i < count; ++i)
            switches.append(Switch{Channel::relay(start + i + 1), bool(quint8(bits.at(i / 8)) & (1 << (i % 8)))});
        return switches;
    }
    case Code::WriteMultipleRegisters: {
        const auto asked = multiple(request, kMostRegistersWritten, false);
        if (const Error *error = std::get_if<Error>(&asked))
            return *error;
        const auto &[start, bytes] = std::get<std::pair<int, QByteArray>>(asked);
        QList<quint16> values;
        for (int at = 0; at < bytes.size(); at += 2)
            values.append(word(bytes, at));
        return pulses(start, values);
    }
    default:
        return Error::IllegalFunction;
    }
}

QModbusResponse written(const QModbusRequest &request)
{
    // A single write is echoed; a multiple one answers its start and count.
    const QByteArray data = request.data();
    if (request.functionCode() == Code::WriteSingleCoil || request.functionCode() == Code::WriteSingleRegister)
        return QModbusResponse(request.functionCode(), data);
    // The first four bytes are the start and the count.
    return QModbusResponse(request.functionCode(), data.left(4));
}

} // namespace ModbusWrites
