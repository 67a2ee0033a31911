// kavlet-modbus's parts a client cannot reach by itself: frames taken off
// a connection's bytes as they arrive, the address lists, and the map's
// answers for a channel unknown while the module answers, and while it is
// silent.
#include "AddressList.h"
#include "BoundedLog.h"
#include "FakeModule.h"
#include "ModbusAdu.h"
#include "ModbusConnection.h"
#include "ModbusService.h"
#include "ModuleAccess.h"
#include "ModuleLink.h"
#include "PortMap.h"
#include "RegisterMap.h"
#include "Units.h"
#include "Waits.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

// The class has no members: each test builds what it needs, so the tests do not depend on their
// order.
class TestModbusMap : public QObject
{
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void framesBackToBack();
    void addresses_data();
    void addresses();
    void addressRefusals();
    void unknownIsNeverOff();
    void idleConnectionIsClosed();
};

namespace {

using Taken = ModbusAdu::Taken;
using Error = QModbusPdu::ExceptionCode;

// Builds a Modbus TCP frame with transaction 7 and its numbers high byte first. The length is a
// parameter of its own, not counted from the rest, so that a row can claim a wrong one.
QByteArray frame(quint16 protocol, quint16 length, const QByteArray &rest)
{
    return QByteArray::fromHex("0007") + char(protocol >> 8) + char(protocol & 0xFF) + char(length >> 8)
           + char(length & 0xFF) + rest;
}

// A read of coils, discrete inputs or input registers, as its PDU.
QModbusRequest readOf(QModbusPdu::FunctionCode code, quint16 start, quint16 count)
{
    // Start and count go into one 32-bit number, written as eight hex digits. Start 4 and count 2
    // give 00040002; without the padding the leading zero bytes would be lost.
    return QModbusRequest(code, QByteArray::fromHex(QByteArray::number((quint32(start) << 16) | count, 16)
                                                        .rightJustified(8, '0')));
}

std::optional<Error> exceptionOf(const QModbusResponse &response)
{
    // A normal answer gives no value, so comparing the result with an exception code fails for it
    // too.
    if (!response.isException())
        return std::nullopt;
    return Error(quint8(response.data().at(0)));
}

} // namespace

void TestModbusMap::framing_data()
{
    // The last column is the number of bytes still in the buffer afterwards: a whole frame is
    // removed, and any other outcome leaves the buffer as it was.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("taken");
    QTest::addColumn<int>("left");

    // Unit 1, function 1, start 0, count 4: six bytes, which with the six of the header make a
    // frame of 12.
    const QByteArray read = QByteArray::fromHex("0101000000 04").replace(' ', "");
    QTest::newRow("whole") << frame(0, 6, read) << int(Taken::Frame) << 0;
    QTest::newRow("header in part") << frame(0, 6, read).left(5) << int(Taken::NeedMore) << 5;
    QTest::newRow("body in part") << frame(0, 6, read).left(10) << int(Taken::NeedMore) << 10;
    QTest::newRow("protocol not 0") << frame(1, 6, read) << int(Taken::Malformed) << 12;
    QTest::newRow("length under 2") << frame(0, 1, read) << int(Taken::Malformed) << 12;
    // The length counts the unit and the PDU. A PDU has at most 253 bytes, so 254 is the largest
    // length allowed.
    QTest::newRow("length over 254") << frame(0, 255, read) << int(Taken::Malformed) << 12;
    // A length at the limit is still good: 6 of the 254 bytes are there, and the frame waits for
    // the other 248.
    QTest::newRow("length 254 awaited") << frame(0, 254, read) << int(Taken::NeedMore) << 12;
    QTest::newRow("the least, a unit and a code") << frame(0, 2, QByteArray::fromHex("0107")) << int(Taken::Frame) << 0;
}

void TestModbusMap::framing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, taken);
    QFETCH(int, left);
    ModbusAdu adu;
    QCOMPARE(int(ModbusAdu::take(bytes, &adu)), taken);
    QCOMPARE(bytes.size(), left);
}

void TestModbusMap::framesBackToBack()
{
    QByteArray bytes = frame(0, 6, QByteArray::fromHex("0301000000 04").replace(' ', ""))
                       + frame(0, 6, QByteArray::fromHex("0905000200 00").replace(' ', ""));
    ModbusAdu first;
    ModbusAdu second;
    // The first call must remove exactly its own 12 bytes, or the second would start in the middle
    // of a frame.
    QCOMPARE(ModbusAdu::take(bytes, &first), Taken::Frame);
    QCOMPARE(ModbusAdu::take(bytes, &second), Taken::Frame);
    QVERIFY(bytes.isEmpty());
    QCOMPARE(first.unit, quint8(3));
    QCOMPARE(first.request.functionCode(), QModbusPdu::ReadCoils);
    QCOMPARE(second.unit, quint8(9));
    QCOMPARE(second.request.functionCode(), QModbusPdu::WriteSingleCoil);
    // The data comes without the unit and the function code: coil 2, then the value 0 for off.
    QCOMPARE(second.request.data(), QByteArray::fromHex("00020000"));
    // The answer keeps the transaction and the unit, and the exception's bit.
    const QByteArray answer = second.answer(QModbusExceptionResponse(QModbusPdu::WriteSingleCoil, Error::ServerDeviceFailure));
    // After transaction 7 and protocol 0 comes the length 3, for the unit 09, the function 05 with
    // its top bit set, which is 85, and the exception 04.
    QCOMPARE(answer.toHex(), QByteArray("000700000003098504"));
}

void TestModbusMap::addresses_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("contained");

    QTest::newRow("in a range") << "192.168.1.0/24" << "192.168.1.77" << true;
    QTest::newRow("past a range") << "192.168.1.0/24" << "192.168.2.1" << false;
    QTest::newRow("one address") << "10.0.0.7" << "10.0.0.7" << true;
    QTest::newRow("its neighbour") << "10.0.0.7" << "10.0.0.8" << false;
    // An IPv4 client on a socket that serves both families shows up in this mapped form, and must
    // still match an IPv4 range.
    QTest::newRow("IPv4 seen through IPv6") << "192.168.1.0/24" << "::ffff:192.168.1.9" << true;
    QTest::newRow("an IPv6 range") << "10.0.0.1, fd00:1::/64" << "fd00:1::42" << true;
    QTest::newRow("past the IPv6 range") << "fd00:1::/64" << "fd00:2::42" << false;
    // An empty list is valid and holds no address, not even the machine's own.
    QTest::newRow("nothing named") << "" << "127.0.0.1" << false;
}

void TestModbusMap::addresses()
{
    QFETCH(QString, list);
    QFETCH(QString, address);
    QFETCH(bool, contained);
    const auto parsed = AddressList::parse(list);
    // Parsing gives either a list or a text; std::get would throw on the wrong one, so this is
    // checked first.
    QVERIFY(std::holds_alternative<AddressList>(parsed));
    QCOMPARE(std::get<AddressList>(parsed).contains(QHostAddress(address)), contained);
    QVERIFY(AddressList::loopback().contains(QHostAddress("127.0.0.9")));
    QVERIFY(AddressList::loopback().contains(QHostAddress("::1")));
    QVERIFY(!AddressList::loopback().contains(QHostAddress("192.0.2.1")));
}

void TestModbusMap::addressRefusals()
{
    // A prefix over 32 bits, a host name, a good address followed by a bad one, and an IPv6 prefix
    // over 128 bits. One bad entry refuses the whole list.
    for (const char *bad : {"10.0.0.0/33", "host.example", "10.0.0.1, 300.1.1.1", "fd00::/129"}) {
        const auto parsed = AddressList::parse(QString::fromLatin1(bad));
        QVERIFY2(std::holds_alternative<QString>(parsed), bad);
    }
}

void TestModbusMap::unknownIsNeverOff()
{
    PortMap map;
    FakeModule module(QStringLiteral("1000"), QStringLiteral("0100"));
    ModuleAccess access;
    ModuleLink *link = access.openDevice(module.peer.path());
    QVERIFY(link->report().isUp());
    link->readAll();
    // Known: as the module says.
    QModbusResponse coils = RegisterMap::read(readOf(QModbusPdu::ReadCoils, 0, 4), *link);
    // The first byte is the count of bytes that follow, the second holds the coils from the lowest
    // bit up: 01 is relay 1 on and the other three off.
    QCOMPARE(coils.data().toHex(), QByteArray("0101"));

    // Relay 2's read refused while the module answers: unknown, never off.
    module.refuseNext('S');
    // Only relay 2 is read again, so the refusal falls on it and the other states stay known.
    link->read({Channel::relay(2)});
    QVERIFY(link->report().isUp());
    QVERIFY(!link->knownState(Channel::relay(2)));
    // A coil is one bit and cannot say "unknown", so one unknown relay among the four turns the
    // whole answer into an exception.
    QCOMPARE(exceptionOf(RegisterMap::read(readOf(QModbusPdu::ReadCoils, 0, 4), *link)), Error::ServerDeviceFailure);
    // The other coils and the registers are answered; relay 2 reads 2.
    QCOMPARE(RegisterMap::read(readOf(QModbusPdu::ReadCoils, 0, 1), *link).data().toHex(), QByteArray("0101"));
    // Four bytes follow: 0001 for relay 1, which is on, and 0002 for relay 2. A register has room
    // for a third value where a coil has not.
    QCOMPARE(RegisterMap::read(readOf(QModbusPdu::ReadInputRegisters, 4, 2), *link).data().toHex(),
             QByteArray("0400010002"));

    // Silent: every state unknown, and the module does not answer.
    module.setSilent(true);
    link->readAll();
    QTRY_VERIFY_WITH_TIMEOUT(!link->report().isUp(), kWaitMs);
    // A silent module gives a different exception from a single refused read, so a client can tell
    // the two apart.
    for (const auto code : {QModbusPdu::ReadCoils, QModbusPdu::ReadDiscreteInputs})
        QCOMPARE(exceptionOf(RegisterMap::read(readOf(code, 0, 1), *link)), Error::GatewayTargetDeviceFailedToRespond);
    QCOMPARE(RegisterMap::moduleValue(*link), quint16(1));
}

void TestModbusMap::idleConnectionIsClosed()
{
    PortMap map;
    FakeModule module;
    auto *access = new ModuleAccess;
    access->openDevice(module.peer.path());
    Units units(access);
    ModbusService service(&units, AddressList::loopback());
    BoundedLog log([] { return qint64(0); });
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QTRY_VERIFY(server.hasPendingConnections());
    constexpr int kIdleMs = 2000;
    // The pointer is not kept: the test watches the connection from the client's side, by the
    // state of its socket.
    new ModbusConnection(server.nextPendingConnection(), &service, &log, kIdleMs);
    QTRY_COMPARE(client.state(), QAbstractSocket::ConnectedState);
    // Requests keep it open past its idle time: one every tenth of it.
    QElapsedTimer held;
    held.start();
    // Three seconds of requests against an idle time of two: a connection whose time did not start
    // anew with each request would be closed within the loop.
    while (held.elapsed() < kIdleMs * 3 / 2) {
        const qint64 sent = client.write(frame(0, 6, QByteArray::fromHex("0101000000 04").replace(' ', "")));
        QCOMPARE(sent, 12);
        // The answer is awaited and then read away, so each round needs a fresh one to go on.
        QTRY_VERIFY(client.bytesAvailable() > 0);
        client.readAll();
        QTest::qWait(kIdleMs / 10);
    }
    QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
    // A frame that never ends, a byte at a time, is no request: the
    // connection goes all the same, long before the trickle would end.
    const QByteArray longest = frame(0, ModbusAdu::kMostLength, {});
    // Only the six bytes of the header, announcing the longest body. At one byte every 200 ms the
    // 260 bytes of such a frame would take 52 seconds, while the loop gives up after 10.
    held.restart();
    for (int sent = 0; client.state() == QAbstractSocket::ConnectedState && held.elapsed() < 5 * kIdleMs; ++sent) {
        // Once the header is sent, zeros follow as the body, so bytes keep arriving but no request
        // is ever complete.
        client.write(sent < longest.size() ? longest.mid(sent, 1) : QByteArray(1, '\0'));
        QTest::qWait(kIdleMs / 10);
    }
    QCOMPARE(client.state(), QAbstractSocket::UnconnectedState);
}

// Sockets need an event loop but no window, so a core application is enough.
QTEST_GUILESS_MAIN(TestModbusMap)
#include "tst_modbusmap.moc"
