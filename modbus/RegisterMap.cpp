/*
 * Answers reads from what the link knows at the moment. read() picks the table by function code,
 * range() checks start and count against its size, and readBits() or readRegisters() builds the
 * data. They differ on an unknown state: a bit has no room for it, so the read fails, while a
 * register says 2.
 */
#include "RegisterMap.h"

#include "ModbusPdus.h"
#include "ModuleLink.h"

#include <algorithm>

namespace RegisterMap {

namespace {

using ModbusPdus::refused;
using ModbusPdus::word;
using Code = QModbusPdu::FunctionCode;
using Error = QModbusPdu::ExceptionCode;

// The most a request may ask for at once, as Modbus sets it.
constexpr int kMostBits = 2000;
constexpr int kMostRegisters = 125;

// Start and count of a read, checked as Modbus orders it: the count, then
// the addresses.
std::variant<std::pair<int, int>, Error> range(const QModbusRequest &request, int most, int size)
{
    const QByteArray data = request.data();
    if (data.size() != 4)
        return Error::IllegalDataValue;
    const int start = word(data, 0);
    const int count = word(data, 2);
    if (count < 1 || count > most)
        return Error::IllegalDataValue;
    // Input registers 9 to 12 (start 9, count 4) reach 13 and pass; start 10 with count 4 is
    // refused. Five coils from 0 are within the count limit, so they get the address exception,
    // not the value one.
    if (start + count > size)
        return Error::IllegalDataAddress;
    return std::pair{start, count};
}

Error unknownError(const ModuleLink &link)
{
    return link.report().isUp() ? Error::ServerDeviceFailure : Error::GatewayTargetDeviceFailedToRespond;
}

QModbusResponse readBits(const QModbusRequest &request, const ModuleLink &link, Channel::Kind kind)
{
    // With four bits at most, the answer fits one byte; a larger table would need more than the
    // single quint8 below.
    const auto asked = range(request, kMostBits, 4);
    if (const Error *error = std::get_if<Error>(&asked))
        return refused(request, *error);
    const auto [start, count] = std::get<std::pair<int, int>>(asked);
    quint8 bits = 0;
    for (int i = 0; i < count; ++i) {
        const std::optional<bool> state = link.knownState(Channel{kind, start + i + 1});
        // Part of a read is never shown as off: it fails whole.
        if (!state)
            return refused(request, unknownError(link));
        // The first channel asked for is bit 0: from start 1, relays 2 on, 3 off and 4 on give
        // 0x05.
        bits |= quint8(*state ? 1 : 0) << i;
    }
    QByteArray data(2, Qt::Uninitialized);
    data[0] = char(1);
    data[1] = char(bits);
    return QModbusResponse(request.functionCode(), data);
}

quint16 channelValue(const ModuleLink &link, const Channel &channel)
{
    // Tested before the state, so a relay that does not obey reads as 3 even where its state is
    // known.
    if (channel.kind == Channel::Kind::Relay && link.fault(channel) != RelayFault::None)
        return quint16(Value::Fault);
    const std::optional<bool> state = link.knownState(channel);
    return quint16(!state ? Value::Unknown : *state ? Value::On : Value::Off);
}

quint16 inputRegister(const ModuleLink &link, int address)
{
    if (address < kChannelRegisters) {
        // Addresses 0 to 3 are inputs 1 to 4, and 4 to 7 are relays 1 to 4.
        const Channel channel = address < 4 ? Channel::input(address + 1) : Channel::relay(address - 3);
        return channelValue(link, channel);
    }
    if (address == kModuleRegister)
        return moduleValue(link);
    // Address 9 gives relay 1 and 12 gives relay 4; range() has already kept out anything higher.
    const std::optional<qint64> left = link.secondsUntilOff(Channel::relay(address - kTimeRegisters + 1));
    // No time set reads as 0. A longer time stays at 65535, where a bare cast would turn 65536
    // into 0.
    return quint16(std::clamp<qint64>(left.value_or(0), 0, 65535));
}

// A null link stands for the holding registers, which read as 0 whatever the module does.
QModbusResponse readRegisters(const QModbusRequest &request, const ModuleLink *link, int size)
{
    const auto asked = range(request, kMostRegisters, size);
    if (const Error *error = std::get_if<Error>(&asked))
        return refused(request, *error);
    const auto [start, count] = std::get<std::pair<int, int>>(asked);
    QByteArray data(1 + 2 * count, Qt::Uninitialized);
    // The byte count, at most 26 since the largest table has 13 registers.
    data[0] = char(2 * count);
    for (int i = 0; i < count; ++i)
        qToBigEndian<quint16>(link ? inputRegister(*link, start + i) : 0, data.data() + 1 + 2 * i);
    return QModbusResponse(request.functionCode(), data);
}

} // namespace

QModbusResponse read(const QModbusRequest &request, const ModuleLink &link)
{
    switch (request.functionCode()) {
    case Code::ReadCoils:
        return readBits(request, link, Channel::Kind::Relay);
    case Code::ReadDiscreteInputs:
        return readBits(request, link, Channel::Kind::Input);
    case Code::ReadInputRegisters:
        return readRegisters(request, &link, kInputRegisters);
    case Code::ReadHoldingRegisters:
        return readRegisters(request, nullptr, 4);
    default:
        return refused(request, Error::IllegalFunction);
    }
}

quint16 moduleValue(const ModuleLink &link)
{
    // There is no default case, so a compiler can warn when a new LinkState is not placed here. A
    // link still connecting counts as silent.
    switch (link.linkState()) {
    case LinkState::Open:
        return 0;
    case LinkState::Silent:
    case LinkState::BadData:
    case LinkState::Connecting:
        return 1;
    case LinkState::Lost:
    case LinkState::BridgeAway:
    case LinkState::BrokerAway:
        return 2;
    case LinkState::Closed:
    case LinkState::LoginRefused:
        return 3;
    }
    return 3;
}

} // namespace RegisterMap
