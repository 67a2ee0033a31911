// The rules that act by themselves, as the owner of a port keeps them:
// schedules through the same rules as a click, input rules, the action when
// the broker is gone, and offs owed across the owner's death.
#include "FakeModule.h"
#include "PortMap.h"
#include "PortOwner.h"
#include "SerialLink.h"
#include "Waits.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

namespace {

constexpr quint16 kPort = 6;
const QTimeZone kPrague(QByteArrayLiteral("Europe/Prague"));

Channel relay(int number)
{
    return Channel{Channel::Kind::Relay, number};
}

QDateTime prague(const QString &text)
{
    return QDateTime::fromString(text, Qt::ISODate).toTimeZone(kPrague).isValid()
               ? QDateTime(QDate::fromString(text.left(10), Qt::ISODate),
                           QTime::fromString(text.mid(11), QStringLiteral("HH:mm:ss")), kPrague)
               : QDateTime();
}

// A port's owner, with a module on the far end, rules and a clock of the test's own.
struct Owner : PortOwner
{
    Owner(PortMap &map, FakeModule &module, const QStringList &rules, QDateTime *now, bool automation = true)
        : PortOwner(map, module, rules, kPort, Clock{[now] { return *now; }, kPrague}, automation)
    {
    }
};

// Every switch the link makes, as "S0 interlock".
QStringList switchesOf(const QSignalSpy &spy)
{
    static const QStringList sources{"asked", "refresh", "interlock", "pulse", "auto-off", "after-return",
                                     "stop", "schedule", "input", "broker-lost", "pending"};
    QStringList said;
    for (const QList<QVariant> &arguments : spy) {
        const Channel switched = arguments[0].value<Channel>();
        said << QStringLiteral("%1%2 %3")
                    .arg(QChar::fromLatin1(switched.letter()))
                    .arg(arguments[1].toBool() ? 1 : 0)
                    .arg(sources[int(arguments[4].value<SwitchSource>())]);
    }
    return said;
}

} // namespace

class TestAutomation : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_map.emplace(); }
    void cleanup() { m_map.reset(); }

    void scheduleGoesThroughTheRules();
    void scheduleOffOfAPulsedRelayIsAnOff();
    void scheduleAtStartAndReturn();
    void inputRules_data();
    void inputRules();
    void inputSeenAgainIsNoEdge();
    void eachOnGivesTheWholeTime_data();
    void eachOnGivesTheWholeTime();
    void brokerLost();
    void pendingOffsOutliveTheirOwner();
    void pendingFileThatCannotBeRead();

private:
    std::optional<PortMap> m_map;
};

void TestAutomation::scheduleGoesThroughTheRules()
{
    // Relay 2 on; relay 1 interlocked with it, scheduled, and off by itself.
    FakeModule module(QStringLiteral("0100"));
    QDateTime now = prague("2027-03-29T06:29:50");
    Owner owner(*m_map, module, {"Relay1Schedule=Mon-Fri 06:30 on", "Relay1AutoOffSeconds=600", "Interlocks=1+2"},
                &now);
    QVERIFY(owner.opened);
    QSignalSpy switched(&owner.link, &ModuleLink::switched);
    QTRY_COMPARE(owner.link.nextSwitch(relay(1)), (NextSwitch{prague("2027-03-29T06:30:00"), true}));

    now = prague("2027-03-29T06:30:02");
    owner.link.checkClock();
    QTRY_COMPARE(module.relays(), QStringLiteral("1000"));
    QCOMPARE(switchesOf(switched), QStringList({"S0 interlock", "R1 schedule"}));
    // The automatic off runs from the scheduled on.
    QCOMPARE(owner.link.secondsUntilOff(relay(1)), 600);
    QCOMPARE(owner.link.nextSwitch(relay(1)), (NextSwitch{prague("2027-03-30T06:30:00"), true}));

    // A switch by hand holds until the next entry.
    owner.link.switchRelay(relay(1), false);
    now = prague("2027-03-29T18:00:00");
    owner.link.checkClock();
    QCOMPARE(module.relays(), QStringLiteral("0000"));
}

void TestAutomation::scheduleOffOfAPulsedRelayIsAnOff()
{
    // Relay 1 pulses when it goes on; its schedule's off switches it off,
    // and never pulses it.
    FakeModule module(QStringLiteral("1000"));
    QDateTime now = prague("2027-03-29T06:29:50");
    Owner owner(*m_map, module, {"Relay1Schedule=daily 06:30 off", "Relay1PulseMs=500"}, &now);
    QVERIFY(owner.opened);
    now = prague("2027-03-29T06:30:02");
    owner.link.checkClock();
    QTRY_COMPARE(module.relays(), QStringLiteral("0000"));
    QCOMPARE(module.switches(), QStringLiteral("R0"));
}

void TestAutomation::scheduleAtStartAndReturn()
{
    FakeModule module;
    // The last entry before the start said on: the relay is set so.
    QDateTime now = prague("2027-03-29T07:00:00");
    Owner owner(*m_map, module,
                {"Relay3Schedule=daily 06:30 on, daily 22:00 off", "Relay3ScheduleAtStart=1", "Relay4Schedule=daily 06:00 on"},
                &now);
    QVERIFY(owner.opened);
    QTRY_COMPARE(module.relays(), QStringLiteral("0010"));

    // The module away past the off and back: set to what was asked last.
    module.setSilent(true);
    QVERIFY(!owner.link.state(relay(1)));
    QVERIFY(!owner.link.state(relay(2)));
    now = prague("2027-03-29T23:00:00");
    module.setSilent(false);
    QVERIFY(owner.link.state(relay(1)));
    QTRY_COMPARE(module.relays(), QStringLiteral("0000"));
    // Relay 4 has no ScheduleAtStart: nothing switched it.
    QVERIFY(!module.switches().contains(QStringLiteral("U")));
}

void TestAutomation::inputRules_data()
{
    QTest::addColumn<QStringList>("rules");
    QTest::addColumn<QString>("inputAtStart"); // input 1 as the module has it when the owner starts
    QTest::addColumn<QString>("inputs");       // input 1 as it changes afterwards, one report each
    QTest::addColumn<bool>("brokerConnected");
    QTest::addColumn<QString>("relays");       // relay 1 after each report
    QTest::addColumn<QString>("atStart");      // relay 1 once the start is done

    // follow: the relay takes the input's state, also its first known one.
    QTest::newRow("follow") << QStringList{"Relay1Input=1 follow"} << "1" << "010" << false << "010" << "1";
    // toggle: each on-edge toggles (a push button); the start is no edge.
    QTest::newRow("toggle") << QStringList{"Relay1Input=1 toggle"} << "1" << "0101" << false << "0110" << "0";
    // on: each on-edge switches on; the off stays the off of its time.
    QTest::newRow("on") << QStringList{"Relay1Input=1 on"} << "0" << "1010" << false << "1111" << "0";
    // offline: only while the bridge has no broker.
    QTest::newRow("offline, broker there") << QStringList{"Relay1Input=1 toggle", "Relay1InputWhen=offline"} << "0"
                                           << "10" << true << "00" << "0";
    QTest::newRow("offline, broker gone") << QStringList{"Relay1Input=1 toggle", "Relay1InputWhen=offline"} << "0"
                                          << "10" << false << "11" << "0";
    // An inverted input counts as shown.
    QTest::newRow("inverted") << QStringList{"Relay1Input=1 follow", "Input1Inverted=1"} << "1" << "01" << false
                              << "10" << "0";
}

void TestAutomation::inputRules()
{
    QFETCH(QStringList, rules);
    QFETCH(QString, inputAtStart);
    QFETCH(QString, inputs);
    QFETCH(bool, brokerConnected);
    QFETCH(QString, relays);
    QFETCH(QString, atStart);
    FakeModule module(QStringLiteral("0000"), inputAtStart + QStringLiteral("000"));
    QDateTime now = prague("2027-03-29T12:00:00");
    Owner owner(*m_map, module, rules, &now);
    QVERIFY(owner.opened);
    owner.link.setBrokerConnected(brokerConnected);
    // The owner's first read: no edge, but a state to follow.
    owner.link.readAll();
    QCoreApplication::processEvents();
    QTRY_COMPARE(module.relays().at(0), atStart.at(0));
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        QVERIFY(module.setInput(1, inputs[i] == u'1'));
        QTRY_COMPARE(owner.link.knownState(Channel{Channel::Kind::Input, 1}),
                     std::optional<bool>((inputs[i] == u'1') != rules.contains("Input1Inverted=1")));
        // What the report set off runs after it, at the next turn of the loop.
        QCoreApplication::processEvents();
        QTRY_COMPARE(module.relays().at(0), relays.at(i));
    }
}

void TestAutomation::inputSeenAgainIsNoEdge()
{
    // A button read on after the module was silent was not seen pressed.
    FakeModule module;
    QDateTime now = prague("2027-03-29T12:00:00");
    Owner owner(*m_map, module, {"Relay1Input=1 toggle", "Relay2Input=1 follow"}, &now);
    QVERIFY(owner.opened);
    owner.link.readAll();
    QCoreApplication::processEvents();
    module.setSilent(true);
    QVERIFY(!owner.link.state(Channel{Channel::Kind::Input, 1}));
    QVERIFY(!owner.link.state(Channel{Channel::Kind::Input, 2}));
    // Pressed while the module was silent: no report of it came.
    QVERIFY(module.setInput(1, true, false));
    module.setSilent(false);
    QVERIFY(owner.link.state(Channel{Channel::Kind::Input, 1}));
    QCoreApplication::processEvents();
    // The follow rule takes the state; the toggle does not fire.
    QTRY_COMPARE(module.relays(), QStringLiteral("0100"));
    QVERIFY(!module.switches().contains(QStringLiteral("R1")));
}

void TestAutomation::eachOnGivesTheWholeTime_data()
{
    QTest::addColumn<QString>("again");
    QTest::newRow("a second on-edge of an input rule") << "edge";
    QTest::newRow("a second switch on") << "click";
}

void TestAutomation::eachOnGivesTheWholeTime()
{
    // A motion light: on at each edge, off a minute after the last one.
    QFETCH(QString, again);
    FakeModule module;
    QDateTime now = prague("2027-03-29T12:00:00");
    qint64 steady = 0;
    Clock clock{[&now] { return now; }, kPrague};
    clock.steadyMs = [&steady] { return steady; };
    clock.manual = true;
    PortOwner owner(*m_map, module, {"Relay2AutoOffSeconds=60", "Relay2Input=1 on"}, kPort, clock, true);
    QVERIFY(owner.opened);
    owner.link.readAll();
    const auto pass = [&](qint64 ms) {
        steady += ms;
        now = now.addMSecs(ms);
        owner.link.checkClock();
    };
    QVERIFY(module.setInput(1, true));
    QTRY_COMPARE(module.relays(), QStringLiteral("0100"));
    pass(50000);
    if (again == QStringLiteral("edge")) {
        QVERIFY(module.setInput(1, false));
        QTRY_COMPARE(owner.link.knownState(Channel{Channel::Kind::Input, 1}), std::optional<bool>(false));
        QVERIFY(module.setInput(1, true));
        QTRY_COMPARE(module.switches(), QStringLiteral("S1 S1"));
    } else {
        owner.link.switchRelay(relay(2), true);
        QCOMPARE(module.switches(), QStringLiteral("S1 S1"));
    }
    // The minute counts from the second on: still on where the first would be off.
    QCOMPARE(owner.link.secondsUntilOff(relay(2)), 60);
    pass(50000);
    QCOMPARE(module.relays(), QStringLiteral("0100"));
    QCOMPARE(owner.link.secondsUntilOff(relay(2)), 10);
    pass(10000);
    QCOMPARE(module.relays(), QStringLiteral("0000"));
}

void TestAutomation::brokerLost()
{
    FakeModule module(QStringLiteral("1100"));
    QDateTime now = prague("2027-03-29T12:00:00");
    Owner owner(*m_map, module, {"Relay1WhenBrokerLost=off", "Relay3WhenBrokerLost=on"}, &now);
    QVERIFY(owner.opened);
    QSignalSpy switched(&owner.link, &ModuleLink::switched);
    owner.link.applyBrokerLost();
    QCOMPARE(module.relays(), QStringLiteral("0110"));
    QCOMPARE(switchesOf(switched), QStringList({"R0 broker-lost", "T1 broker-lost"}));
}

void TestAutomation::pendingOffsOutliveTheirOwner()
{
    // Relay 4 is on already: found on, its time starts then, and is owed as well.
    FakeModule module(QStringLiteral("0001"));
    QDateTime now = prague("2027-03-29T12:00:00");
    const QStringList rules{"Relay2AutoOffSeconds=600", "Relay3PulseMs=60000", "Relay4AutoOffSeconds=600"};
    {
        // Relays 2 and 3 switched on, relay 4 read; the owner dies before their offs.
        Owner dying(*m_map, module, rules, &now, false);
        QVERIFY(dying.opened);
        dying.link.switchRelay(relay(2), true);
        dying.link.switchRelay(relay(3), true);
        QCOMPARE(dying.link.state(relay(4)), true);
        QCOMPARE(module.relays(), QStringLiteral("0111"));
        QCOMPARE(QDir(m_map->stateFolder()).entryList(QDir::Files).size(), 1);
    }
    QCOMPARE(module.relays(), QStringLiteral("0111"));

    // The next owner of the port, five minutes on: relay 3's pulse is due,
    // relays 2 and 4 keep the time they were owed.
    now = now.addSecs(300);
    {
        Owner next(*m_map, module, rules, &now, false);
        QVERIFY(next.opened);
        QCOMPARE(module.relays(), QStringLiteral("0101"));
        QCOMPARE(next.link.secondsUntilOff(relay(2)), 300);
        QVERIFY(!next.link.msUntilOff(relay(3)));
        QCOMPARE(next.link.secondsUntilOff(relay(4)), 300);
        // Its own end: what waits goes off, and nothing more is owed.
        next.link.stop();
        QCOMPARE(module.relays(), QStringLiteral("0000"));
    }
    QCOMPARE(QDir(m_map->stateFolder()).entryList(QDir::Files), QStringList());
    QVERIFY2(module.switches().endsWith(QStringLiteral("T0 S0 U0")), qPrintable(module.switches()));
}

void TestAutomation::pendingFileThatCannotBeRead()
{
    FakeModule module(QStringLiteral("0100"));
    QVERIFY(QDir().mkpath(m_map->stateFolder()));
    const QString file = PendingOffs(m_map->stateFolder()).fileFor(module.peer.path());
    QFile broken(file);
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("{ not json");
    broken.close();
    QDateTime now = prague("2027-03-29T12:00:00");
    TKavlet kavlet;
    SerialLink link(&kavlet);
    QSignalSpy problems(&link, &ModuleLink::stateFileProblem);
    link.setPendingOffs(PendingOffs(m_map->stateFolder()));
    m_map->map(kPort, module.peer.path());
    QVERIFY(kavlet.OpenPort(kPort));
    link.takeOverPendingOffs();
    // Said, and the owner goes on; nothing switched.
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems[0][0].toString().contains(file), qPrintable(problems[0][0].toString()));
    QCOMPARE(problems[0][1].toBool(), true);
    QCOMPARE(link.state(relay(2)), true);
    QCOMPARE(module.switches(), QString());

    // A folder that cannot be written: said once, not at every switch, and
    // the relays switch all the same.
    // The unreadable file was replaced by what this owner keeps: none.
    QVERIFY(!QFile::exists(file));
    QVERIFY(QDir().rmdir(m_map->stateFolder()));
    QVERIFY(QFile(m_map->stateFolder()).open(QIODevice::WriteOnly));
    ChannelSetup setup;
    setup.autoOffSeconds[0] = 60;
    link.setSetup(setup);
    for (int i = 0; i < 2; ++i) {
        link.switchRelay(relay(1), true);
        link.switchRelay(relay(1), false);
    }
    QCOMPARE(module.switches(), QStringLiteral("R1 R0 R1 R0"));
    QCOMPARE(problems.size(), 2);
    QCOMPARE(problems[1][1].toBool(), false);
    QVERIFY(QFile::remove(m_map->stateFolder()));
}

QTEST_GUILESS_MAIN(TestAutomation)
#include "tst_automation.moc"
