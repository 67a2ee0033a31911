// The channels' account, settled whenever the module answers: what the
// rules owed or wanted while the module was silent, unplugged or without
// power is done when it answers again, once, with its own source; an owed
// off keeps its deadline.
#include "FakeModule.h"
#include "LinkTexts.h"
#include "ModuleScript.h"
#include "PortMap.h"
#include "PortOwner.h"
#include "Waits.h"

#include <QFile>
#include <QSignalSpy>

namespace {

constexpr quint16 kPort = 7;
const QTimeZone kPrague(QByteArrayLiteral("Europe/Prague"));

Channel relay(int number)
{
    return Channel{Channel::Kind::Relay, number};
}

// The switches the module confirmed, as "S0 auto-off".
QStringList confirmed(const QSignalSpy &spy)
{
    QStringList said;
    for (const QList<QVariant> &arguments : spy) {
        if (!arguments[3].toBool())
            continue;
        const Channel switched = arguments[0].value<Channel>();
        said << QStringLiteral("%1%2 %3")
                    .arg(QChar::fromLatin1(switched.letter()))
                    .arg(arguments[1].toBool() ? 1 : 0)
                    .arg(ChannelEvent::sourceOf(arguments[4].value<SwitchSource>(), Requester()));
    }
    return said;
}

} // namespace

class TestAccount : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_map.emplace(); }
    void cleanup() { m_map.reset(); }

    void settledWhenTheModuleAnswers_data();
    void settledWhenTheModuleAnswers();
    void aStuckRelayIsTriedAtAPace();
    void anOffNotDoneKeepsTheAutomaticOff();
    void aRefusedRuleIsWantedStill();
    void aRefusedRuleWaitsItsPace();
    void aSettleAskedDuringOneRunsAfterIt();
    void aFreedRelaySeenOffObeysAgain();
    void theModulesReturnStartsThePaceAfresh();
    void aPushWaitsForTheRelaysState();
    void pendingOffsBelongToTheDevice();
    void pendingOffsKeptUnderALinksNameAreTakenOverOnce();

private:
    std::optional<PortMap> m_map;
};

void TestAccount::settledWhenTheModuleAnswers_data()
{
    QTest::addColumn<QStringList>("rules");
    QTest::addColumn<QString>("relays"); // as the module has them at the start
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("switches"); // confirmed, after the start
    QTest::addColumn<QString>("after");        // the module's relays at the end

    // The steps are ModuleScript's; the owner starts at 12:00:30 and reads
    // the module.
    QTest::newRow("a pulse's off across silence")
        << QStringList{} << "0000" << "pulse r1 2000; silent; +3000; answers; heard"
        << QStringList{"R1 window", "R0 pulse"} << "0000";
    QTest::newRow("an automatic off keeps its deadline")
        << QStringList{"Relay2AutoOffSeconds=600"} << "0000" << "click r2 on; +540000; silent; +120000; answers; heard"
        << QStringList{"S1 window", "S0 auto-off"} << "0000";
    QTest::newRow("the broker's loss while the module is silent")
        << QStringList{"Relay3WhenBrokerLost=off"} << "0010" << "silent; brokerlost; answers; heard"
        << QStringList{"T0 broker-lost"} << "0000";
    QTest::newRow("a schedule's entry while the module is silent")
        << QStringList{"Relay1Schedule=daily 12:01 on"} << "0000" << "silent; at 12:01:10; answers; heard"
        << QStringList{"R1 schedule"} << "1000";
    QTest::newRow("a later entry replaces one not made")
        << QStringList{"Relay1Schedule=daily 12:01 on, daily 12:02 off"} << "0000"
        << "silent; at 12:01:10; at 12:02:10; answers; heard" << QStringList{"R0 schedule"} << "0000";
    QTest::newRow("someone's switch since replaces an entry not made")
        << QStringList{"Relay1Schedule=daily 12:01 on"} << "0000" << "silent; at 12:01:10; click r1 off; answers; heard"
        << QStringList{} << "0000";
    QTest::newRow("a schedule's state after a power cut, without a click")
        << QStringList{"Relay1Schedule=daily 12:00 on", "Relay1ScheduleAtStart=1"} << "0000"
        << "powercut; +1000; answers; heard" << QStringList{"R1 schedule"} << "1000";
    QTest::newRow("a clean stop switches off an off that failed")
        << QStringList{"Relay2AutoOffSeconds=3"} << "0000" << "click r2 on; silent; +4000; answers; stop"
        << QStringList{"S1 window", "S0 stop"} << "0000";
}

void TestAccount::settledWhenTheModuleAnswers()
{
    QFETCH(QStringList, rules);
    QFETCH(QString, relays);
    QFETCH(QString, script);
    QFETCH(QStringList, switches);
    QFETCH(QString, after);

    FakeModule module(relays);
    ManualClock time;
    PortOwner owner(*m_map, module, rules, kPort, time.clock(), true);
    QVERIFY(owner.opened);
    QSignalSpy switched(&owner.link, &ModuleLink::switched);
    owner.link.readAll();
    QCoreApplication::processEvents();
    const int fromStart = int(confirmed(switched).size());
    const QString problem = ModuleScript(module, owner.link, time).run(script);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(confirmed(switched).mid(fromStart), switches);
    QCOMPARE(module.relays(), after);
    // Nothing is owed that was done, and the file keeps what is.
    for (int r = 1; r <= 4; ++r)
        QVERIFY(!owner.link.account().relay(relay(r)).owedOff || module.relays()[r - 1] == u'1');
}

namespace {

int count(const FakeModule &module, const QString &command)
{
    return int(module.switches().split(u' ', Qt::SkipEmptyParts).count(command));
}

} // namespace

void TestAccount::anOffNotDoneKeepsTheAutomaticOff()
{
    // Relay 2 has an automatic off. An off asked by hand is answered "still
    // on": the relay is on, so its automatic off stays owed at its time,
    // rather than the relay staying on for good.
    FakeModule module("0000");
    ManualClock time;
    PortOwner owner(*m_map, module, {"Relay2AutoOffSeconds=10"}, kPort, time.clock(), true);
    QVERIFY(owner.opened);
    owner.link.readAll();
    owner.link.switchRelay(relay(2), true);
    time.pass(owner.link, 4000);
    module.refuseOff('S');
    owner.link.switchRelay(relay(2), false);
    QCOMPARE(owner.link.knownState(relay(2)), true);
    QCOMPARE(owner.link.msUntilOff(relay(2)).value_or(-1), 6000);
    module.refuseOff(0);
    time.pass(owner.link, 5999);
    QCOMPARE(module.relays(), QStringLiteral("0100"));
    time.pass(owner.link, 1);
    QCOMPARE(module.relays(), QStringLiteral("0000"));
    QCOMPARE(module.switches(), QStringLiteral("S1 S0 S0"));
}

void TestAccount::aStuckRelayIsTriedAtAPace()
{
    // Relay 2's contact has welded: every off is answered "still on".
    FakeModule module("0000");
    module.refuseOff('S');
    ManualClock time;
    PortOwner owner(*m_map, module, {"Relay2AutoOffSeconds=2"}, kPort, time.clock(), true);
    QVERIFY(owner.opened);
    QSignalSpy notices(&owner.link, &ModuleLink::notice);
    QSignalSpy faults(&owner.link, &ModuleLink::faultChanged);
    owner.link.readAll();
    owner.link.switchRelay(relay(2), true);
    time.pass(owner.link, 2000);
    // At its time, and at once again: then it does not go off, said once.
    QCOMPARE(count(module, "S0"), 2);
    QCOMPARE(owner.link.fault(relay(2)), RelayFault::StuckOn);
    QCOMPARE(faults.count(), 1);
    QCOMPARE(notices.count(), 1);
    QVERIFY2(notices.first().first().toString().contains("relay 2 does not go off: 2 tries"),
             qPrintable(notices.first().first().toString()));
    QVERIFY(LinkTexts::status(owner.link.report()).contains(QStringLiteral("nejde vypnout: Rele 2")));
    // A refresh clears the notes of the last switches, not the fault.
    owner.link.refresh();
    QVERIFY(LinkTexts::status(owner.link.report()).contains(QStringLiteral("nejde vypnout: Rele 2")));
    // Then each pause twice the last, up to a minute; nothing in between.
    QList<qint64> tries;
    qint64 since = 0;
    for (qint64 ms = 100; ms <= 200000; ms += 100) {
        const int before = count(module, "S0");
        time.pass(owner.link, 100);
        QVERIFY(count(module, "S0") - before <= 1);
        if (count(module, "S0") > before) {
            tries << ms - since;
            since = ms;
        }
    }
    QCOMPARE(tries, QList<qint64>({1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}));
    QCOMPARE(notices.count(), 1);
    QCOMPARE(faults.count(), 1);
    // The contact frees itself: the next try works, and that is said once;
    // the pace starts again.
    module.refuseOff(0);
    time.pass(owner.link, 60000);
    QCOMPARE(module.relays(), QStringLiteral("0000"));
    QCOMPARE(owner.link.fault(relay(2)), RelayFault::None);
    QVERIFY(!owner.link.account().relay(relay(2)).owedOff);
    QCOMPARE(owner.link.account().relay(relay(2)).pace.failures(), 0);
    QCOMPARE(faults.count(), 2);
    QCOMPARE(notices.count(), 2);
    QVERIFY2(notices.last().first().toString().contains("relay 2 goes off again (10 tries did not)"),
             qPrintable(notices.last().first().toString()));
    // Both said as events, each with its source.
    QStringList said;
    for (const ChannelEvent &event : owner.events) {
        if (event.fault != RelayFault::None)
            said << QStringLiteral("%1 %2 %3").arg(FaultName(event.fault), event.faultEnded ? "ended" : "began", event.source);
    }
    QCOMPARE(said, QStringList({"stuck-on began auto-off", "stuck-on ended auto-off"}));
}

void TestAccount::aRefusedRuleIsWantedStill()
{
    // A schedule's on that the module refuses is not given up: it is tried
    // again at the pace until it is done.
    FakeModule module("0000");
    ManualClock time;
    PortOwner owner(*m_map, module, {"Relay1Schedule=daily 12:01 on"}, kPort, time.clock(), true);
    owner.link.readAll();
    module.refuseSwitch('R');
    time.pass(owner.link, 40000);
    QCOMPARE(module.relays(), QStringLiteral("0000"));
    QVERIFY(owner.link.account().relay(relay(1)).wanted);
    QCOMPARE(owner.link.fault(relay(1)), RelayFault::StuckOff);
    module.refuseSwitch(0);
    time.pass(owner.link, 60000);
    QCOMPARE(module.relays(), QStringLiteral("1000"));
    QVERIFY(!owner.link.account().relay(relay(1)).wanted);
    QCOMPARE(owner.link.fault(relay(1)), RelayFault::None);
}

void TestAccount::aRefusedRuleWaitsItsPace()
{
    // A schedule's on that the module refuses is tried again at its pace,
    // however often something else makes the owner settle its account:
    // here an input that reports every tenth of a second.
    FakeModule module("0000");
    ManualClock time;
    PortOwner owner(*m_map, module, {"Relay1Schedule=daily 12:01 on"}, kPort, time.clock(), true);
    owner.link.readAll();
    module.refuseSwitch('R');
    time.pass(owner.link, 30500);
    const int first = count(module, "R1");
    QCOMPARE(first, 2);
    bool input = false;
    for (int step = 0; step < 100; ++step) {
        input = !input;
        QVERIFY(module.setInput(2, input));
        QTRY_COMPARE(owner.link.knownState(Channel::input(2)), std::optional<bool>(input));
        time.pass(owner.link, 100);
    }
    // After 1, 2 and 4 s: three more in those ten seconds, not one a report.
    const int more = count(module, "R1") - first;
    QVERIFY2(more >= 2 && more <= 4, qPrintable(QString::number(more)));
    QVERIFY(owner.link.account().relay(relay(1)).wanted);
}

void TestAccount::aSettleAskedDuringOneRunsAfterIt()
{
    // Relay 3's schedule is settled; its event reaches a handler that runs
    // an event loop of its own (a message box, say), and meanwhile input 1
    // reports on, which relay 1 follows. The settle asked for then, while
    // the first one still runs, runs right after it, not at the next look
    // at the clocks.
    FakeModule module("0000");
    ManualClock time;
    PortOwner owner(*m_map, module, {"Relay3Schedule=daily 12:01 on", "Relay1Input=1 follow"}, kPort, time.clock(), true);
    owner.link.readAll();
    bool reported = false;
    QObject::connect(&owner.link, &ModuleLink::event, &owner.link, [&](const ChannelEvent &event) {
        if (event.channel != relay(3) || reported)
            return;
        reported = true;
        QVERIFY(module.setInput(1, true));
        QTRY_COMPARE(owner.link.knownState(Channel::input(1)), std::optional<bool>(true));
        ManualClock::settle();
    });
    time.pass(owner.link, 30500);
    QVERIFY(reported);
    QCOMPARE(module.relays(), QStringLiteral("1010"));
}

void TestAccount::aFreedRelaySeenOffObeysAgain()
{
    // Relay 2 does not go off; someone frees the contact and the relay is
    // seen off by a read: it obeys again at once, with nothing more tried.
    FakeModule module("0000");
    module.refuseOff('S');
    ManualClock time;
    PortOwner owner(*m_map, module, {"Relay2AutoOffSeconds=2"}, kPort, time.clock(), true);
    owner.link.readAll();
    owner.link.switchRelay(relay(2), true);
    time.pass(owner.link, 2000);
    QCOMPARE(owner.link.fault(relay(2)), RelayFault::StuckOn);
    module.refuseOff(0);
    module.setRelay(2, false);
    QCOMPARE(owner.link.state(relay(2)), std::optional<bool>(false));
    QCOMPARE(owner.link.fault(relay(2)), RelayFault::None);
    QVERIFY(!owner.link.account().relay(relay(2)).owedOff);
}

void TestAccount::theModulesReturnStartsThePaceAfresh()
{
    // Relay 2's off is tried a minute apart by now; the module goes silent
    // and comes back freed: the off is made as soon as it is heard, not a
    // minute after the last try.
    FakeModule module("0000");
    module.refuseOff('S');
    ManualClock time;
    PortOwner owner(*m_map, module, {"Relay2AutoOffSeconds=2"}, kPort, time.clock(), true);
    owner.link.readAll();
    owner.link.switchRelay(relay(2), true);
    time.pass(owner.link, 2000);
    for (int second = 0; second < 130; ++second)
        time.pass(owner.link, 1000);
    const int tries = count(module, "S0");
    ModuleScript script(module, owner.link, time);
    QString problem = script.run(QStringLiteral("silent; read r1 unknown; read r1 unknown"));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(!owner.link.report().isUp());
    module.refuseOff(0);
    problem = script.run(QStringLiteral("answers; heard; +1000"));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY2(count(module, "S0") > tries, qPrintable(module.switches()));
    QCOMPARE(module.relays(), QStringLiteral("0000"));
}

void TestAccount::aPushWaitsForTheRelaysState()
{
    // A push button toggles relay 3; pressed while the relay's state cannot
    // be read, the push waits for a read, and is made once, to the other
    // state of the one then read.
    FakeModule module("0010");
    ManualClock time;
    PortOwner owner(*m_map, module, {"Relay3Input=1 toggle"}, kPort, time.clock(), true);
    module.ignore('T');
    owner.link.readAll();
    QVERIFY(!owner.link.knownState(relay(3)));
    module.setInput(1, true);
    QTRY_VERIFY(owner.link.account().relay(relay(3)).wanted);
    for (int i = 0; i < 4; ++i)
        time.pass(owner.link, 1000);
    QVERIFY(owner.link.account().relay(relay(3)).wanted);
    QCOMPARE(count(module, "T0") + count(module, "T1"), 0);
    module.ignore(0);
    time.pass(owner.link, 60000);
    QCOMPARE(module.relays(), QStringLiteral("0000"));
    QCOMPARE(count(module, "T0"), 1);
    QVERIFY(!owner.link.account().relay(relay(3)).wanted);
    // Running the settle again changes nothing that is right already.
    for (int i = 0; i < 3; ++i)
        time.pass(owner.link, 60000);
    QCOMPARE(count(module, "T0") + count(module, "T1"), 1);
}

void TestAccount::pendingOffsBelongToTheDevice()
{
    // An owner that opened the module by a link to its device owes relay 1
    // an off and dies; an owner that opens the device by its own name, or
    // by another link to it, takes the off over.
    FakeModule module("0000");
    ManualClock time;
    const QString named = m_map->directory() + QStringLiteral("/by-id-link");
    QVERIFY(QFile::link(module.peer.path(), named));
    {
        TKavlet kavlet;
        SerialLink link(&kavlet);
        link.setClock(time.clock());
        link.setPendingOffs(PendingOffs(m_map->stateFolder()));
        QVERIFY(kavlet.OpenDevice(named));
        link.takeOverPendingOffs();
        link.pulseRelay(relay(1), 60000);
        QCOMPARE(module.relays(), QStringLiteral("1000"));
        // Dies without a stop: the off stays owed in the state file.
    }
    time.steady += 61000;
    time.wall = time.wall.addMSecs(61000);
    TKavlet kavlet;
    SerialLink link(&kavlet);
    link.setClock(time.clock());
    link.setPendingOffs(PendingOffs(m_map->stateFolder()));
    QVERIFY(kavlet.OpenDevice(module.peer.path()));
    link.takeOverPendingOffs();
    QCOMPARE(module.relays(), QStringLiteral("0000"));
    QVERIFY(QFile::remove(named));
}

void TestAccount::pendingOffsKeptUnderALinksNameAreTakenOverOnce()
{
    // An owner of old kept its offs under the name it was given, a link to
    // the device: the next owner by that name takes them over, and keeps
    // them under the device's own name from then on.
    FakeModule module("1000");
    ManualClock time;
    const QString named = m_map->directory() + QStringLiteral("/by-id-link");
    QVERIFY(QFile::link(module.peer.path(), named));
    const PendingOffs store(m_map->stateFolder());
    QVERIFY(store.save(named, {{1, time.wall.toUTC().addSecs(-1), false}}));
    TKavlet kavlet;
    SerialLink link(&kavlet);
    link.setClock(time.clock());
    link.setPendingOffs(store);
    QVERIFY(kavlet.OpenDevice(named));
    link.takeOverPendingOffs();
    QCOMPARE(module.relays(), QStringLiteral("0000"));
    // Nothing is left under the link's name for a later owner to do again.
    QVERIFY(!QFile::exists(store.fileFor(named)));
    QVERIFY(QFile::remove(named));
}

QTEST_GUILESS_MAIN(TestAccount)
#include "tst_account.moc"
