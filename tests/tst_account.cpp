// The channels' account, settled whenever the module answers: what the
// rules owed or wanted while the module was silent, unplugged or without
// power is done when it answers again, once, with its own source; an owed
// off keeps its deadline.
#include "FakeModule.h"
#include "PortMap.h"
#include "PortOwner.h"
#include "Waits.h"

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

    // "+MS": time passes and the owner looks at its clocks (its timers, in
    // a real world); "at HH:MM:SS": the wall clock moves there. The owner
    // starts at 12:00:30 and reads the module.
    QTest::newRow("a pulse's off across silence")
        << QStringList{} << "0000" << "pulse r1 2000; silent; +3000; answers; +1000"
        << QStringList{"R1 window", "R0 pulse"} << "0000";
    QTest::newRow("an automatic off keeps its deadline")
        << QStringList{"Relay2AutoOffSeconds=600"} << "0000" << "click r2 on; +540000; silent; +120000; answers; +1000"
        << QStringList{"S1 window", "S0 auto-off"} << "0000";
    QTest::newRow("the broker's loss while the module is silent")
        << QStringList{"Relay3WhenBrokerLost=off"} << "0010" << "silent; brokerlost; answers; +1000"
        << QStringList{"T0 broker-lost"} << "0000";
    QTest::newRow("a schedule's entry while the module is silent")
        << QStringList{"Relay1Schedule=daily 12:01 on"} << "0000" << "silent; at 12:01:10; answers; +1000"
        << QStringList{"R1 schedule"} << "1000";
    QTest::newRow("a later entry replaces one not made")
        << QStringList{"Relay1Schedule=daily 12:01 on, daily 12:02 off"} << "0000"
        << "silent; at 12:01:10; at 12:02:10; answers; +1000" << QStringList{"R0 schedule"} << "0000";
    QTest::newRow("someone's switch since replaces an entry not made")
        << QStringList{"Relay1Schedule=daily 12:01 on"} << "0000" << "silent; at 12:01:10; click r1 off; answers; +1000"
        << QStringList{} << "0000";
    QTest::newRow("a schedule's state after a power cut, without a click")
        << QStringList{"Relay1Schedule=daily 12:00 on", "Relay1ScheduleAtStart=1"} << "0000"
        << "powercut; +1000; answers; +1000" << QStringList{"R1 schedule"} << "1000";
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
    QDateTime wall(QDate(2027, 3, 29), QTime(12, 0, 30), kPrague);
    qint64 steady = 1000000;
    Clock clock;
    clock.now = [&wall] { return wall; };
    clock.zone = kPrague;
    clock.steadyMs = [&steady] { return steady; };
    clock.manual = true;
    PortOwner owner(*m_map, module, rules, kPort, clock, true);
    QVERIFY(owner.opened);
    QSignalSpy switched(&owner.link, &ModuleLink::switched);
    owner.link.readAll();
    QCoreApplication::processEvents();
    const int fromStart = int(confirmed(switched).size());

    for (const QString &step : script.split(QStringLiteral("; "))) {
        const QStringList words = step.split(u' ');
        if (words[0] == QStringLiteral("click")) {
            owner.link.switchRelay(relay(words[1].mid(1).toInt()), words[2] == QStringLiteral("on"));
        } else if (words[0] == QStringLiteral("pulse")) {
            owner.link.pulseRelay(relay(words[1].mid(1).toInt()), words[2].toInt());
        } else if (step == QStringLiteral("silent")) {
            module.setSilent(true);
        } else if (step == QStringLiteral("answers")) {
            module.setSilent(false);
        } else if (step == QStringLiteral("powercut")) {
            module.powerCut();
        } else if (step == QStringLiteral("brokerlost")) {
            owner.link.applyBrokerLost();
        } else if (step == QStringLiteral("stop")) {
            owner.link.stop();
        } else if (words[0].startsWith(u'+')) {
            steady += words[0].mid(1).toLongLong();
            wall = wall.addMSecs(words[0].mid(1).toLongLong());
            owner.link.checkClock();
        } else if (words[0] == QStringLiteral("at")) {
            const QDateTime then(wall.date(), QTime::fromString(words[1], QStringLiteral("HH:mm:ss")), kPrague);
            steady += wall.msecsTo(then);
            wall = then;
            owner.link.checkClock();
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
        // What the owner deferred to after the exchange that heard the module.
        for (int round = 0; round < 4; ++round)
            QCoreApplication::processEvents();
    }
    QCOMPARE(confirmed(switched).mid(fromStart), switches);
    QCOMPARE(module.relays(), after);
    // Nothing is owed that was done, and the file keeps what is.
    for (int r = 1; r <= 4; ++r)
        QVERIFY(!owner.link.account().relay(relay(r)).owedOff || module.relays()[r - 1] == u'1');
}

QTEST_GUILESS_MAIN(TestAccount)
#include "tst_account.moc"
