// The web panel's requests as they arrive: what the reader takes and what
// it refuses, the panel's own host names, JSON's keys as written, and the
// connections counted per address.
#include "ConnectionGate.h"
#include "HostNames.h"
#include "HttpLimits.h"
#include "JsonKeys.h"
#include "RequestReader.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

// Checks four parts of a web server's front door: splitting bytes into requests, recognising the
// server's own Host and Origin, listing a JSON object's keys, and limiting connections per
// address. Qt Test runs each private slot as a test and calls it once per row where a slot of the
// same name ending in _data exists. The request tests build raw bytes with get() and post() and
// push them through feedAll(), which repeats the reader's steps until it needs more, finishes or
// refuses. Only the gate test opens real sockets, all on the local machine.
class TestWebHttp : public QObject
{
    Q_OBJECT

private slots:
    void reader_data();
    void reader();
    void headTooBigAfterItsLine();
    void chunkedBodyIsCountedAsItComes();
    void pipelinedRequestsOneAtATime();
    void hostNames_data();
    void hostNames();
    void jsonKeys_data();
    void jsonKeys();
    void gateCountsPerAddress();
};

namespace {

// Extra header lines must each end in CRLF, since the blank line that ends the head is added right
// after them. A Host line is already there, so one passed in becomes a second.
QByteArray get(const QByteArray &extra = {})
{
    return "GET /api/module HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + extra + "\r\n";
}

// Adds no length of its own: the caller's headers must say how the body is framed. Without a body
// the result can be a request that is deliberately unfinished.
QByteArray post(const QByteArray &headers, const QByteArray &body = {})
{
    return "POST /api/relay/1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + headers + "\r\n" + body;
}

// The names run from X-0 to X-(count - 1), so no header repeats. Passed to get(), the request
// carries count + 1 headers, because Host counts too.
QByteArray manyHeaders(int count)
{
    QByteArray headers;
    for (int i = 0; i < count; ++i)
        headers += "X-" + QByteArray::number(i) + ": x\r\n";
    return headers;
}

// The reader fed as a connection feeds it: what arrived and was not taken.
RequestReader::Outcome feedAll(RequestReader &reader, const QByteArray &bytes)
{
    qsizetype taken = 0;
    RequestReader::Outcome outcome;
    // Goes on after a finished head, and after NeedMore as long as something was consumed, because
    // the bytes behind it may allow another step. NeedMore with nothing consumed means the reader
    // is stuck until new bytes arrive; Complete and Refused end the loop at once.
    do {
        outcome = reader.feed(bytes.constData() + taken, bytes.size() - taken);
        taken += outcome.consumed;
    } while (outcome.step == RequestReader::Step::Head || (outcome.step == RequestReader::Step::NeedMore && outcome.consumed > 0));
    // The last step's count is replaced by the sum of all steps, so callers can cut the taken part
    // off with mid(outcome.consumed).
    outcome.consumed = taken;
    return outcome;
}

} // namespace

void TestWebHttp::reader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // 0: taken whole; 1: more is awaited; else the status it is refused with.
    QTest::addColumn<int>("status");
    // Compared only in rows with status 0; in the others the value has no effect.
    QTest::addColumn<bool>("keepAlive");
    const QByteArray json = "Content-Type: application/json\r\n";
    QTest::newRow("a GET") << get() << 0 << true;
    QTest::newRow("HTTP/1.0 closes") << QByteArray("GET / HTTP/1.0\r\nHost: a\r\n\r\n") << 0 << false;
    QTest::newRow("Connection: close") << get("Connection: close\r\n") << 0 << false;
    QTest::newRow("a body of its length") << post(json + "Content-Length: 14\r\n", "{\"state\":\"ON\"}") << 0 << true;
    // Five of the fourteen announced bytes are there, so the reader has to wait for nine more.
    QTest::newRow("the body still coming") << post(json + "Content-Length: 14\r\n", "{\"sta") << 1 << true;
    QTest::newRow("the head still coming") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n") << 1 << true;
    QTest::newRow("a chunked body") << post("Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\n\r\n") << 0 << true;
    QTest::newRow("length and chunked") << post("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\n\r\n")
                                        << 400 << false;
    // The same conflict as the row above with the headers swapped: the refusal must not depend on
    // which comes first.
    QTest::newRow("chunked and length") << post("Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", "abc") << 400 << false;
    QTest::newRow("two lengths") << post("Content-Length: 3\r\nContent-Length: 4\r\n", "abcd") << 400 << false;
    // Repeating a length is accepted only when the values agree; the row above, with 3 and 4,
    // leaves the end of the body ambiguous.
    QTest::newRow("the same length twice") << post("Content-Length: 3\r\nContent-Length: 3\r\n", "abc") << 0 << true;
    // Ends in the word "chunked" without being it, so a match on part of the value would wrongly
    // take this body.
    QTest::newRow("an encoding not chunked") << post("Transfer-Encoding: xchunked\r\n", "3\r\nabc\r\n0\r\n\r\n") << 400 << false;
    QTest::newRow("chunked behind another") << post("Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n") << 400 << false;
    QTest::newRow("a negative length") << post("Content-Length: -5\r\n") << 400 << false;
    QTest::newRow("a length in hex") << post("Content-Length: 0x10\r\n") << 400 << false;
    // This is 2^64 - 1, the largest unsigned 64-bit number. It must count as too big (413), not
    // wrap round to a small or negative length.
    QTest::newRow("the longest length") << post("Content-Length: 18446744073709551615\r\n") << 413 << false;
    // No body byte is sent, so the refusal has to come from the header alone.
    QTest::newRow("a body just too big, before it comes")
        << post("Content-Length: " + QByteArray::number(HttpLimits::kMaxBodyBytes + 1) + "\r\n") << 413 << false;
    // Exactly at the limit, and so still taken; together with the row above this pins the boundary
    // to the byte.
    QTest::newRow("the biggest body") << post("Content-Length: " + QByteArray::number(HttpLimits::kMaxBodyBytes) + "\r\n",
                                              QByteArray(HttpLimits::kMaxBodyBytes, 'x'))
                                      << 0 << true;
    QTest::newRow("no Host") << QByteArray("GET / HTTP/1.1\r\n\r\n") << 400 << false;
    QTest::newRow("two Hosts") << get("Host: evil.example\r\n") << 400 << false;
    // One less than the limit, because get() adds Host: the request then has exactly kMaxHeaders
    // headers. The next row has one more.
    QTest::newRow("a hundred headers") << get(manyHeaders(HttpLimits::kMaxHeaders - 1)) << 0 << true;
    QTest::newRow("one header too many") << get(manyHeaders(HttpLimits::kMaxHeaders)) << 431 << false;
    // The request line is short and complete, so the size is blamed on the head (431) and not on
    // the address (414).
    QTest::newRow("a head too big") << get("X-Big: " + QByteArray(HttpLimits::kMaxHeadBytes, 'x') + "\r\n") << 431 << false;
    // There is no line end at all: the reader must give up on an endless request line instead of
    // waiting for its end.
    QTest::newRow("an address too long") << "GET /" + QByteArray(HttpLimits::kMaxHeadBytes + 10, 'a') << 414 << false;
    QTest::newRow("no path") << QByteArray("GET * HTTP/1.1\r\nHost: a\r\n\r\n") << 400 << false;
    QTest::newRow("garbage") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n") << 400 << false;
}

void TestWebHttp::reader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(bool, keepAlive);
    RequestReader reader;
    const RequestReader::Outcome outcome = feedAll(reader, bytes);
    switch (status) {
    case 0:
        QCOMPARE(outcome.step, RequestReader::Step::Complete);
        // Nothing may be left over: bytes that stay behind would be read as the start of the next
        // request.
        QCOMPARE(outcome.consumed, bytes.size());
        QCOMPARE(reader.request().keepAlive, keepAlive);
        QVERIFY(!reader.isUpgrade());
        break;
    case 1:
        QCOMPARE(outcome.step, RequestReader::Step::NeedMore);
        break;
    default:
        QCOMPARE(outcome.step, RequestReader::Step::Refused);
        // For refusals the status column is itself the expected HTTP code, so a new refusal row
        // needs no new case here.
        QCOMPARE(reader.refusal(), status);
    }
}

void TestWebHttp::headTooBigAfterItsLine()
{
    // The line comes first and is taken; the head that follows is too big,
    // not the address.
    RequestReader reader;
    const QByteArray line = "GET / HTTP/1.1\r\n";
    RequestReader::Outcome outcome = feedAll(reader, line);
    QCOMPARE(outcome.step, RequestReader::Step::NeedMore);
    QByteArray waiting = line.mid(outcome.consumed) + "Host: a\r\nX-Big: ";
    // At most 40 rounds of 1 KiB, so a reader that never refuses fails the check below instead of
    // looping for ever. A head limit raised past about 40 KiB would need more rounds.
    for (int i = 0; i < 40 && outcome.step != RequestReader::Step::Refused; ++i) {
        waiting += QByteArray(1024, 'x');
        outcome = feedAll(reader, waiting);
        // Only the untaken bytes are offered again, as a connection's buffer would do it.
        waiting = waiting.mid(outcome.consumed);
    }
    QCOMPARE(outcome.step, RequestReader::Step::Refused);
    QCOMPARE(reader.refusal(), 431);
}

void TestWebHttp::chunkedBodyIsCountedAsItComes()
{
    RequestReader reader;
    QByteArray head = post("Transfer-Encoding: chunked\r\n");
    QCOMPARE(feedAll(reader, head).step, RequestReader::Step::NeedMore);
    // Chunk after chunk, each taken as it comes, and refused at the limit:
    // never more than the limit is held.
    const QByteArray chunk = "1000\r\n" + QByteArray(0x1000, 'x') + "\r\n";
    RequestReader::Outcome outcome;
    QByteArray waiting;
    int sent = 0;
    // The cap of 100 chunks of 4096 bytes is 409600 bytes; the body limit must stay below that for
    // the refusal to be reached.
    for (; sent < 100; ++sent) {
        waiting += chunk;
        outcome = feedAll(reader, waiting);
        if (outcome.step == RequestReader::Step::Refused)
            break;
        waiting = waiting.mid(outcome.consumed);
        // A few bytes of framing may wait, but not chunk data: a reader that left whole chunks in
        // the caller's buffer would fail here.
        QVERIFY(waiting.size() < 16);
    }
    QCOMPARE(outcome.step, RequestReader::Step::Refused);
    QCOMPARE(reader.refusal(), 413);
    // The break skips the increment, so sent counts the accepted chunks only. With a limit of
    // 65536, for example, 16 chunks fit and the 17th is refused with sent at 16.
    QCOMPARE(sent, HttpLimits::kMaxBodyBytes / 0x1000);
}

void TestWebHttp::pipelinedRequestsOneAtATime()
{
    RequestReader reader;
    const QByteArray first = get();
    const QByteArray both = first + "GET /api/modules HTTP/1.1\r\nHost: a\r\n\r\n";
    RequestReader::Outcome outcome = feedAll(reader, both);
    QCOMPARE(outcome.step, RequestReader::Step::Complete);
    // The second request is already in the buffer, yet must stay untouched until the first has
    // been dealt with.
    QCOMPARE(outcome.consumed, first.size());
    QCOMPARE(reader.request().path, QByteArray("/api/module"));
    // The finished request is held until reset(), which has to come before the next request's
    // bytes are fed.
    reader.reset();
    outcome = feedAll(reader, both.mid(first.size()));
    QCOMPARE(outcome.step, RequestReader::Step::Complete);
    QCOMPARE(reader.request().path, QByteArray("/api/modules"));
    // A live connection's handshake is left for its own server to read.
    reader.reset();
    outcome = feedAll(reader, get("Connection: Upgrade\r\nUpgrade: websocket\r\n"));
    QCOMPARE(outcome.step, RequestReader::Step::Complete);
    QVERIFY(reader.isUpgrade());
    // feedAll() sums every step, so zero means that not even the request line was taken and the
    // whole handshake can still be read by someone else.
    QCOMPARE(outcome.consumed, 0);
}

void TestWebHttp::hostNames_data()
{
    QTest::addColumn<QString>("listen");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("https");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("own");
    QTest::newRow("its address") << "127.0.0.1" << 8080 << false << QByteArray("127.0.0.1:8080") << true;
    QTest::newRow("localhost on loopback") << "127.0.0.1" << 8080 << false << QByteArray("localhost:8080") << true;
    QTest::newRow("LOCALHOST") << "127.0.0.1" << 8080 << false << QByteArray("LocalHost:8080") << true;
    QTest::newRow("another port") << "127.0.0.1" << 8080 << false << QByteArray("127.0.0.1:8081") << false;
    // A Host without a port means the scheme's default, 80 for http, which is not 8080. In the
    // next row the server listens on 80 and the same form is accepted.
    QTest::newRow("no port, not the default") << "127.0.0.1" << 8080 << false << QByteArray("127.0.0.1") << false;
    QTest::newRow("no port, the default") << "127.0.0.1" << 80 << false << QByteArray("localhost") << true;
    QTest::newRow("a rebound name") << "127.0.0.1" << 8080 << false << QByteArray("evil.example:8080") << false;
    QTest::newRow("a configured name") << "192.0.2.7" << 8443 << true << QByteArray("Panel.Example.org:8443") << true;
    // The name localhost belongs to the panel only while it listens on a loopback address.
    QTest::newRow("localhost off loopback") << "192.0.2.7" << 8443 << true << QByteArray("localhost:8443") << false;
    QTest::newRow("IPv6 loopback") << "::1" << 8080 << false << QByteArray("[::1]:8080") << true;
    // Without brackets the port cannot be told from the address's own colons, so this is refused.
    QTest::newRow("IPv6 unbracketed") << "::1" << 8080 << false << QByteArray("::1:8080") << false;
    QTest::newRow("empty") << "127.0.0.1" << 8080 << false << QByteArray() << false;
    QTest::newRow("a port that is none") << "127.0.0.1" << 8080 << false << QByteArray("127.0.0.1:80a") << false;
}

void TestWebHttp::hostNames()
{
    QFETCH(QString, listen);
    QFETCH(int, port);
    QFETCH(bool, https);
    QFETCH(QByteArray, host);
    QFETCH(bool, own);
    // The configured name is in lower case while its row asks in mixed case, so that row also
    // checks that case is ignored.
    const HostNames names(QHostAddress(listen), quint16(port), https, {QStringLiteral("panel.example.org")});
    QCOMPARE(names.isOwnHost(host), own);
    // The page's origin is its scheme and its host.
    QCOMPARE(names.isOwnOrigin((https ? "https://" : "http://") + host), own && !host.isEmpty());
    // Holds for every row: the right host under the other scheme is still a foreign origin.
    QVERIFY(!names.isOwnOrigin((https ? "http://" : "https://") + host));
}

void TestWebHttp::jsonKeys_data()
{
    QTest::addColumn<QByteArray>("text");
    // In the order written and with duplicates kept, which a parsed JSON object could not show.
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<bool>("object");
    QTest::newRow("one") << QByteArray(R"({"state":"ON"})") << QStringList{"state"} << true;
    QTest::newRow("twice") << QByteArray(R"({"state":"ON", "state" : "OFF"})") << QStringList{"state", "state"} << true;
    QTest::newRow("twice, once escaped") << QByteArray(R"({"state":"ON","st\u0061te":"OFF"})")
                                         << QStringList{"state", "state"} << true;
    // Colons and an escaped quote inside string values must not be mistaken for the end of a key,
    // and the inner "state" belongs to another object.
    QTest::newRow("nested keys are not the object's")
        << QByteArray(R"({"a":{"state":1},"b":["x:", "y"],"c":"d\":"})") << QStringList{"a", "b", "c"} << true;
    QTest::newRow("no object") << QByteArray(R"(["state"])") << QStringList() << false;
    QTest::newRow("no JSON") << QByteArray("state=ON") << QStringList() << false;
}

void TestWebHttp::jsonKeys()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, keys);
    QFETCH(bool, object);
    const std::optional<QStringList> found = JsonObjectKeys(text);
    QCOMPARE(found.has_value(), object);
    // An empty optional must not be dereferenced; for text that is no object, the check above is
    // the whole test.
    if (object)
        QCOMPARE(*found, keys);
}

void TestWebHttp::gateCountsPerAddress()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    ConnectionGate gate(20, 3);
    QList<QTcpSocket *> clients;
    // Declared after the server on purpose of order: locals are destroyed in reverse, so these
    // sockets go before the server, which is their parent and would otherwise delete them first.
    std::vector<std::unique_ptr<QTcpSocket>> accepted;
    const auto connectFrom = [&](const QString &address) -> QTcpSocket * {
        auto *client = new QTcpSocket(this);
        // Binding the client to a chosen loopback address makes one machine look like several
        // peers to the server.
        client->bind(QHostAddress(address));
        client->connectToHost(QHostAddress::LocalHost, server.serverPort());
        clients.append(client);
        // Null after ten seconds without a connection; the callers test the pointer before handing
        // it to the gate.
        if (!server.waitForNewConnection(10000))
            return nullptr;
        accepted.emplace_back(server.nextPendingConnection());
        return accepted.back().get();
    };
    QTcpSocket *first = connectFrom("127.0.3.1");
    QVERIFY(first && gate.admit(first));
    QTcpSocket *second = connectFrom("127.0.3.1");
    QVERIFY(second && gate.admit(second));
    QTcpSocket *third = connectFrom("127.0.3.1");
    QVERIFY(third && gate.admit(third));
    // The fourth from one address is not admitted; another address's is.
    QTcpSocket *fourth = connectFrom("127.0.3.1");
    // Refused, but its socket stays open, so the same one can be tried again once a place is free.
    QVERIFY(fourth && !gate.admit(fourth));
    QTcpSocket *elsewhere = connectFrom("127.0.3.2");
    QVERIFY(elsewhere && gate.admit(elsewhere));
    // The refused fourth has left no trace in the count.
    QCOMPARE(gate.unvouched(QHostAddress("127.0.3.1")), 3);
    // A login vouches for one: its place is free, and so is a closed one's.
    gate.vouch(first);
    // With the first vouched for, two unvouched connections remain from this address, so the
    // fourth now fits under the limit of three.
    QVERIFY(gate.admit(fourth));
    // Vouched connections still count in the total: four from the first address and one from the
    // other.
    QCOMPARE(gate.total(), 5);
    // Whoever takes a socket over may cut all its connections (a live
    // connection does): it is still counted only until it is gone.
    for (const auto &socket : accepted)
        socket->disconnect();
    // Destroys the sockets after their signal connections were cut, so the counts must fall
    // without the gate hearing any signal from them.
    accepted.clear();
    QCOMPARE(gate.total(), 0);
    QCOMPARE(gate.unvouched(QHostAddress("127.0.3.1")), 0);
    // One host's IPv6 addresses are counted by their /64.
    QCOMPARE(ConnectionGate::addressKey(QHostAddress("2001:db8:1:2::1")),
             ConnectionGate::addressKey(QHostAddress("2001:db8:1:2:ffff::9")));
    // These differ in the fourth group, inside the first 64 bits, and so count as two hosts.
    QVERIFY(ConnectionGate::addressKey(QHostAddress("2001:db8:1:2::1"))
            != ConnectionGate::addressKey(QHostAddress("2001:db8:1:3::1")));
    // An IPv4 client seen through an IPv6 socket shares its count with the plain IPv4 form, so it
    // does not get a second allowance.
    QCOMPARE(ConnectionGate::addressKey(QHostAddress("::ffff:127.0.0.1")), ConnectionGate::addressKey(QHostAddress("127.0.0.1")));
    qDeleteAll(clients);
}

// Runs with a QCoreApplication and no GUI, so the tests need no display.
QTEST_GUILESS_MAIN(TestWebHttp)
#include "tst_webhttp.moc"
