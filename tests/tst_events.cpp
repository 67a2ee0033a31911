// Every change the owner of a port makes or sees is an event with its
// source: each rule, a click, the refresh's echo, a report, a relay changed
// behind the owner's back; and a flood of reports keeps the log bounded.
#include "EventLog.h"
#include "FakeModule.h"
#include "ModuleAccess.h"
#include "ModuleScript.h"
#include "PendingOffs.h"
#include "PortMap.h"
#include "PortOwner.h"
#include "SerialLink.h"
#include "Waits.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>

#include <atomic>
#include <thread>

namespace {

constexpr quint16 kPort = 6;
const QTimeZone kPrague(QByteArrayLiteral("Europe/Prague"));

Channel relay(int number)
{
    return Channel{Channel::Kind::Relay, number};
}

// "relay 1 ON OFF window", and the client after a colon when there is one.
QStringList said(const QList<ChannelEvent> &events)
{
    QStringList lines;
    for (const ChannelEvent &event : events) {
        const QJsonObject json = QJsonDocument::fromJson(event.toJson()).object();
        QString line = QStringLiteral("%1 %2 %3 %4 %5")
                           .arg(json.value("kind").toString())
                           .arg(json.value("channel").toInt())
                           .arg(json.value("state").toString(), json.value("previous").toString(),
                                json.value("source").toString());
        if (!event.client.isEmpty())
            line += QStringLiteral(": ") + event.client;
        lines << line;
    }
    return lines;
}

} // namespace

class TestEvents : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_map.emplace(); }
    void cleanup() { m_map.reset(); }

    void json();
    void sources_data();
    void sources();
    void sameStateIsNoEvent();
    void fullLogDropsTheOldest();
    void reportFloodKeepsTheLogBounded();

private:
    std::optional<PortMap> m_map;
};

void TestEvents::json()
{
    // The documented form, keys in their order, and back.
    ChannelEvent event;
    event.time = QDateTime(QDate(2026, 12, 16), QTime(14, 3, 12, 345), kPrague);
    event.channel = relay(2);
    event.name = QStringLiteral("Čerpadlo");
    event.state = true;
    event.previous = false;
    event.source = QStringLiteral("schedule");
    const QByteArray documented = "{\"time\":\"2026-12-16T14:03:12.345+01:00\",\"kind\":\"relay\",\"channel\":2,"
                                  "\"name\":\"Čerpadlo\",\"state\":\"ON\",\"previous\":\"OFF\","
                                  "\"source\":\"schedule\",\"client\":\"\"}";
    QCOMPARE(event.toJson(), documented);
    const std::optional<ChannelEvent> back = ChannelEvent::fromJson(event.toJson());
    QVERIFY(back);
    QCOMPARE(back->time, event.time);
    QCOMPARE(*back, event);
    event.previous.reset();
    event.client = QStringLiteral("alice \"x\"");
    const QByteArray unknownBefore = "\"previous\":\"UNKNOWN\",\"source\":\"schedule\",\"client\":\"alice \\\"x\\\"\"}";
    QVERIFY2(event.toJson().endsWith(unknownBefore), event.toJson().constData());
    QCOMPARE(ChannelEvent::fromJson(event.toJson()), event);
    // Not an event: refused, not half read.
    QByteArray noRelay = documented;
    noRelay.replace("\"channel\":2", "\"channel\":5");
    QByteArray noState = documented;
    noState.replace("\"state\":\"ON\"", "\"state\":\"maybe\"");
    for (const QByteArray &bad : {QByteArray("{}"), QByteArray("ON"), noRelay, noState})
        QVERIFY2(!ChannelEvent::fromJson(bad), bad.constData());
}

void TestEvents::sources_data()
{
    QTest::addColumn<QStringList>("rules");
    QTest::addColumn<QString>("relays"); // as the module has them at the start
    QTest::addColumn<QString>("script"); // ModuleScript's steps
    QTest::addColumn<QStringList>("events");

    const QStringList none;
    QTest::newRow("a click") << none << "0000" << "click r1 on" << QStringList{"relay 1 ON OFF window"};
    QTest::newRow("kavletctl, with its client")
        << none << "0000" << "by kavletctl alice (pid 42); click r1 on"
        << QStringList{"relay 1 ON OFF kavletctl: alice (pid 42)"};
    QTest::newRow("a command through the broker")
        << none << "1000" << "by broker ha@home; click r1 off" << QStringList{"relay 1 OFF ON broker: ha@home"};
    QTest::newRow("the interlock's off, for the same client")
        << QStringList{"Interlocks=1+2"} << "0100" << "by broker ha@home; click r1 on"
        << QStringList{"relay 2 OFF ON interlock: ha@home", "relay 1 ON OFF broker: ha@home"};
    QTest::newRow("a pulse") << none << "0000" << "pulse r3 50; +50"
                             << QStringList{"relay 3 ON OFF window", "relay 3 OFF ON pulse"};
    QTest::newRow("an automatic off") << QStringList{"Relay1AutoOffSeconds=1"} << "0000" << "click r1 on; +1000"
                                      << QStringList{"relay 1 ON OFF window", "relay 1 OFF ON auto-off"};
    // The refresh sends the state it read back to the relay (the echo); the
    // change is the module's, found.
    QTest::newRow("a refresh finding a relay changed")
        << none << "0000" << "module r4 on; refresh" << QStringList{"relay 4 ON OFF module"};
    QTest::newRow("a report") << none << "0000" << "input 1 on" << QStringList{"input 1 ON OFF module"};
    QTest::newRow("a relay changed behind the owner's back")
        << none << "0000" << "behind r2 on" << QStringList{"relay 2 ON OFF module"};
    QTest::newRow("a schedule") << QStringList{"Relay1Schedule=daily 12:00 on"} << "0000" << "at 12:00:01"
                                << QStringList{"relay 1 ON OFF schedule"};
    QTest::newRow("an input rule") << QStringList{"Relay1Input=1 toggle"} << "0000" << "input 1 on"
                                   << QStringList{"input 1 ON OFF module", "relay 1 ON OFF input"};
    QTest::newRow("the broker lost") << QStringList{"Relay2WhenBrokerLost=on"} << "0000" << "brokerlost"
                                     << QStringList{"relay 2 ON OFF broker-lost"};
    QTest::newRow("the owner's stop") << QStringList{"Relay1AutoOffSeconds=600"} << "0000" << "click r1 on; stop"
                                      << QStringList{"relay 1 ON OFF window", "relay 1 OFF ON stop"};
    QTest::newRow("after the module's return")
        << QStringList{"Relay1AfterReturn=off"} << "1000" << "silent; read r1 unknown; read r2 unknown; answers; read r1 known"
        << QStringList{"relay 1 OFF ON after-return"};
    QTest::newRow("an off a dead owner left, state not known before")
        << none << "0010" << "" << QStringList{"relay 3 OFF UNKNOWN pending"};
}

void TestEvents::sources()
{
    QFETCH(QStringList, rules);
    QFETCH(QString, relays);
    QFETCH(QString, script);
    QFETCH(QStringList, events);

    FakeModule module(relays);
    const bool leftOwed = QTest::currentDataTag() == QByteArrayLiteral("an off a dead owner left, state not known before");
    if (leftOwed) {
        QVERIFY(PendingOffs(m_map->stateFolder())
                    .save(module.peer.path(), {{3, QDateTime::currentDateTimeUtc().addSecs(-5), false}}));
    }
    ManualClock time;
    time.wall = QDateTime(QDate(2027, 3, 29), QTime(11, 59, 59), kPrague);
    PortOwner owner(*m_map, module, rules, kPort, time.clock(), true);
    QVERIFY(owner.opened);
    SerialLink &link = owner.link;
    const QList<ChannelEvent> &seen = owner.events;
    // The first read finds the module as it is: nothing changed yet.
    link.readAll();
    QCoreApplication::processEvents();
    if (!leftOwed)
        QCOMPARE(said(seen), QStringList());

    const QString problem = ModuleScript(module, link, time).run(script);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // The refresh's echo is the one switch it sends.
    if (script.endsWith(QStringLiteral("refresh")))
        QCOMPARE(module.switches(), QStringLiteral("U1"));
    QTRY_COMPARE(said(seen), events);
    // Each carries its time, in the owner's zone.
    for (const ChannelEvent &event : std::as_const(seen))
        QVERIFY(event.time.isValid() && event.time.timeZone() == kPrague);
}

void TestEvents::sameStateIsNoEvent()
{
    // A relay asked for the state it has, a report of an input's state again,
    // a switch the module refused: no change, no event.
    FakeModule module(QStringLiteral("1000"), QStringLiteral("1000"));
    module.refuseOff('S');
    TKavlet kavlet;
    SerialLink link(&kavlet);
    QSignalSpy events(&link, &ModuleLink::event);
    m_map->map(kPort, module.peer.path());
    QVERIFY(kavlet.OpenPort(kPort));
    link.readAll();
    link.switchRelay(relay(1), true);
    QVERIFY(module.setInput(1, true));
    QTRY_COMPARE(link.knownState(Channel{Channel::Kind::Input, 1}), std::optional<bool>(true));
    link.switchRelay(relay(2), true);
    QCOMPARE(module.relays(), QStringLiteral("1100"));
    link.switchRelay(relay(2), false);
    QCOMPARE(module.relays(), QStringLiteral("1100"));
    // Only relay 2's on was a change.
    QCOMPARE(events.size(), 1);
    QCOMPARE(events[0][0].value<ChannelEvent>().channel, relay(2));
}

void TestEvents::fullLogDropsTheOldest()
{
    // The history keeps what happened lately: the fifth event of a log of
    // three pushes out the first two, never one of the newer.
    EventLog log(3);
    for (int i = 1; i <= 5; ++i) {
        ChannelEvent event;
        event.channel = relay(1 + i % 2);
        event.state = i % 2 == 1;
        event.source = QString::number(i);
        log.add(event);
    }
    QCOMPARE(log.size(), 3);
    QStringList kept;
    for (int i = log.size() - 1; i >= 0; --i)
        kept << log.newest(i).source;
    QCOMPARE(kept, QStringList({"3", "4", "5"}));
    QCOMPARE(log.lastOf(relay(2))->source, QStringLiteral("5"));
    QCOMPARE(log.lastOf(relay(1))->source, QStringLiteral("4"));
}

void TestEvents::reportFloodKeepsTheLogBounded()
{
    // A module that reports input 1 on and off as fast as the line goes,
    // against the way into a module every front end uses.
    FakeModule module;
    m_map->map(kPort, module.peer.path());
    ModuleAccess access;
    int seen = 0;
    int largest = 0;
    connect(&access, &ModuleAccess::eventAdded, this, [&] {
        ++seen;
        largest = std::max(largest, access.events().size());
    });
    QVERIFY(access.openPort(kPort)->report().isUp());
    access.link()->readAll();
    // Four times what the log keeps; at the line's pace, as fast as a module goes.
    constexpr int kReports = 4 * EventLog::kDefaultCapacity;
    std::atomic<bool> sending{true};
    std::atomic<bool> sent{false};
    std::thread flood([&] {
        for (int i = 0; i < kReports && sending; ++i)
            module.peer.send(i % 2 == 0 ? "#A1\r" : "#A0\r");
        sent = true;
    });
    const auto join = qScopeGuard([&] {
        sending = false;
        flood.join();
    });
    QTRY_VERIFY_WITH_TIMEOUT(sent, kWaitMs * 4);
    // Then one report of another input, the newest: once it is an event,
    // the flood before it has been read. A reader that falls behind on a
    // busy machine loses the oldest of what waits (the port's own bound),
    // so not every report of the flood need be an event.
    QVERIFY(module.peer.send("#B1\r"));
    QTRY_VERIFY_WITH_TIMEOUT(access.events().size() > 0 && access.events().newest(0).channel == (Channel{Channel::Kind::Input, 2}),
                             kWaitMs * 4);
    QVERIFY2(seen > EventLog::kDefaultCapacity, qPrintable(QString::number(seen)));
    QCOMPARE(largest, EventLog::kDefaultCapacity);
    QCOMPARE(access.events().size(), EventLog::kDefaultCapacity);
    QCOMPARE(access.events().newest(0).state, true);
}

QTEST_GUILESS_MAIN(TestEvents)
#include "tst_events.moc"
