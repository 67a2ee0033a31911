// The channels' rules as the owner of a port enforces them: names,
// inverted inputs, interlocks, timed relays and a module's return.

#include "ChannelSetup.h"
#include "IniFile.h"
#include "Kavlet.h"
#include "ModuleScript.h"
#include "ModuleTopics.h"
#include "PortMap.h"
#include "PortOwner.h"
#include "FakeModule.h"
#include "SerialLink.h"
#include "Waits.h"

#include <QFile>
#include <QSignalSpy>


namespace {

constexpr quint16 kPort = 5;

Channel relay(int number)
{
    return Channel{Channel::Kind::Relay, number};
}

Channel input(int number)
{
    return Channel{Channel::Kind::Input, number};
}

// A port's owner with a module on the far end and the given rules.
struct Owner : PortOwner
{
    Owner(PortMap &map, FakeModule &module, const QStringList &rules, const Clock &clock = {})
        : PortOwner(map, module, rules, kPort, clock)
    {
    }
};

} // namespace

class ChannelsTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_map.emplace(); }
    void cleanup() { m_map.reset(); }

    void readsTheSetup();
    void refusesBadValues_data();
    void refusesBadValues();
    void namesAreChannels();
    void travelsInTheInfo();
    void invertedInputs();
    void interlocks_data();
    void interlocks();
    void timedRelays();
    void timedRelayEdges();
    void afterReturn_data();
    void afterReturn();

private:
    std::optional<PortMap> m_map;
};

void ChannelsTest::readsTheSetup()
{
    const ChannelSetupRead read = ReadChannelLines(m_map->directory(), {"; the pump house", "Input1Name=Dveře", "Input1Class=door",
                                                                 "input1inverted=1", "Relay1Name=Čerpadlo",
                                                                 "Relay1PulseMs=500", "Relay2AutoOffSeconds=600",
                                                                 "Relay3AfterReturn=Restore", "Interlocks=1+2, 4+3"});
    QCOMPARE(read.errors, QStringList());
    const ChannelSetup &setup = read.setup;
    QCOMPARE(setup.name(input(1)), QStringLiteral("Dveře"));
    QCOMPARE(setup.inputClass(input(1)), QStringLiteral("door"));
    QCOMPARE(setup.inputClass(input(2)), QString());
    QCOMPARE(setup.label(relay(1)), QStringLiteral("relay 1 (Čerpadlo)"));
    QCOMPARE(setup.label(relay(2)), QStringLiteral("relay 2"));
    QVERIFY(setup.isInverted(input(1)));
    QVERIFY(!setup.isInverted(input(2)));
    QCOMPARE(setup.pulseMsOf(relay(1)), 500);
    QCOMPARE(setup.autoOffSecondsOf(relay(2)), 600);
    QCOMPARE(setup.afterReturnOf(relay(3)), AfterReturn::Restore);
    QCOMPARE(setup.afterReturnOf(relay(4)), AfterReturn::Keep);
    QCOMPARE(setup.interlockedWith(relay(1)), QList<Channel>{relay(2)});
    QCOMPARE(setup.interlockedWith(relay(4)), QList<Channel>{relay(3)});
    QVERIFY(setup.interlockedWith(relay(3)).contains(relay(4)));

    // A name twice, whatever its case: the second is refused, naming the first's channel.
    const ChannelSetupRead twice = ReadChannelLines(m_map->directory(), {"Input2Name=Okno", "Relay3Name=OKNO"});
    QCOMPARE(twice.errors.size(), 1);
    QVERIFY2(twice.errors.first().endsWith("[Channels] Relay3Name=OKNO: input 2 has that name already"),
             qPrintable(twice.errors.first()));
    QCOMPARE(twice.setup.name(relay(3)), QString());

    // No section at all: nothing changes anywhere.
    const ChannelSetupRead none = ReadChannelLines(m_map->directory(), {});
    QVERIFY(none.errors.isEmpty());
    QVERIFY(none.setup.isEmpty());
}

void ChannelsTest::refusesBadValues_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("why");

    QTest::newRow("comment after a value") << "Relay1PulseMs=500 ; half a second" << "milliseconds";
    QTest::newRow("no pulse") << "Relay1PulseMs=0" << "milliseconds";
    QTest::newRow("over a day") << "Relay2AutoOffSeconds=86401" << "seconds";
    QTest::newRow("inverted yes") << "Input2Inverted=yes" << "1 (inverted) or 0";
    QTest::newRow("after return") << "Relay3AfterReturn=on" << "keep, off or restore";
    QTest::newRow("relay 5") << "Interlocks=1+5" << "relay numbers 1 to 4";
    QTest::newRow("group of one") << "Interlocks=1, 2+3" << "at least two";
    QTest::newRow("twice") << "Interlocks=2+2" << "twice";
    QTest::newRow("long name") << "Relay1Name=" + QString(33, u'x') << "at most 32";
    QTest::newRow("control") << QStringLiteral("Relay1Name=a\u0007b") << "control";
    QTest::newRow("not utf-8") << QString::fromLatin1("Relay1Name=\xe8") << "UTF-8";
    QTest::newRow("another's name") << "Relay1Name=input 2" << "input 2's own name";
    QTest::newRow("misspelt") << "Relay1PulsMs=500" << "unknown key (Relay1PulseMs?)";
    QTest::newRow("class") << "Input1Class=Door" << "a class Home Assistant knows: battery";
}

void ChannelsTest::refusesBadValues()
{
    QFETCH(QString, line);
    QFETCH(QString, why);
    const QString path = m_map->directory() + QStringLiteral("/Channels.ini");
    // Written as bytes, so that a byte that is no UTF-8 reaches the file.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Channels]\nRelay4Name=Světlo\n" + (line.contains(u'\xe8') ? line.toLatin1() : line.toUtf8()) + '\n');
    file.close();
    const ChannelSetupRead read = ReadChannelSetup(IniFile(path));
    QCOMPARE(read.errors.size(), 1);
    const QString error = read.errors.first();
    // The file, the key and its value, and why.
    QVERIFY2(error.startsWith(path + QStringLiteral(": [Channels] ")), qPrintable(error));
    if (!line.contains(u'\xe8'))
        QVERIFY2(error.contains(line), qPrintable(error));
    QVERIFY2(error.contains(why), qPrintable(error));
    // That key is unset; the others stand.
    ChannelSetup expected;
    expected.names[ChannelIndex(relay(4))] = QStringLiteral("Světlo");
    QCOMPARE(read.setup, expected);
}

void ChannelsTest::namesAreChannels()
{
    QStringList names(8);
    names[ChannelIndex(relay(1))] = QStringLiteral("Čerpadlo");
    names[ChannelIndex(input(2))] = QStringLiteral("Zadní dveře");
    const QList<Channel> pump{relay(1)};
    QCOMPARE(ParseChannels({"čerpadlo"}, nullptr, names), pump);
    QCOMPARE(ParseChannels({"ČERPADLO"}, nullptr, names), pump);
    QCOMPARE(ParseChannels({"zadní", "DVEŘE"}, nullptr, names), QList<Channel>{input(2)});
    QCOMPARE(ParseChannels({"Čerpadlo", "input 3"}, nullptr, names), (QList<Channel>{relay(1), input(3)}));
    QString error;
    QVERIFY(!ParseChannels({"Studna"}, &error, names));
    QCOMPARE(error, QStringLiteral("unknown channel 'studna'"));
}

void ChannelsTest::travelsInTheInfo()
{
    const ChannelSetupRead read = ReadChannelLines(m_map->directory(), {"Input3Name=Okno", "Input3Inverted=1", "Input3Class=window",
                                                                 "Relay2PulseMs=250", "Relay3AutoOffSeconds=60",
                                                                 "Relay4AfterReturn=off", "Interlocks=1+2+3"});
    QVERIFY(read.errors.isEmpty());
    const ModuleInfo info{"cabinet", "COM 2", "1.0", read.setup, "Kotelna", "pc-7", "t1"};
    const std::optional<ModuleInfo> back = ModuleInfo::fromJson(info.toJson());
    QVERIFY(back);
    QCOMPARE(back->channels, read.setup);
    QCOMPARE(back->name, QStringLiteral("Kotelna"));
    QCOMPARE(back->host, QStringLiteral("pc-7"));
    QCOMPARE(back->token, QStringLiteral("t1"));
    // A bridge of before, without channels, gives none.
    QVERIFY(ModuleInfo::fromJson(R"({"id":"old","port":"COM 1","version":"0.9"})")->channels.isEmpty());
}

void ChannelsTest::invertedInputs()
{
    FakeModule module(QStringLiteral("0000"), QStringLiteral("1100"));
    Owner owner(*m_map, module, {"Input1Inverted=1"});
    QVERIFY(owner.opened);
    QSignalSpy reported(&owner.link, &ModuleLink::stateReported);
    // Read: the module says on for both; the first is inverted.
    QCOMPARE(owner.link.state(input(1)), false);
    QCOMPARE(owner.link.state(input(2)), true);
    QCOMPARE(owner.link.knownState(input(1)), false);
    // A report of its own, as the module sent it: on is off for input 1.
    QVERIFY(module.peer.send("#A1\r#B0\r"));
    QTRY_COMPARE(reported.size(), 2);
    QCOMPARE(reported[0][0].value<Channel>(), input(1));
    QCOMPARE(reported[0][1].toBool(), false);
    QCOMPARE(reported[1][1].toBool(), false);
}

void ChannelsTest::interlocks_data()
{
    QTest::addColumn<QString>("relaysBefore");
    // Relay 2 does not go off, or nothing of it is heard.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("asked");
    QTest::addColumn<QString>("switches");
    QTest::addColumn<QString>("relaysAfter");

    // Interlocks=1+2, 3+4 in every row.
    QTest::newRow("partner off") << "0000" << "" << 1 << "R1" << "1000";
    QTest::newRow("partner on") << "0100" << "" << 1 << "S0 R1" << "1000";
    QTest::newRow("other group on") << "0010" << "" << 1 << "R1" << "1010";
    QTest::newRow("both groups") << "0110" << "" << 4 << "T0 U1" << "0101";
    QTest::newRow("partner stuck") << "0100" << "stuck" << 1 << "S0 S0 S0" << "0100";
    // Unknown may be on: it has to be seen going off.
    QTest::newRow("partner unheard") << "0000" << "unheard" << 1 << "S0 S0 S0" << "0000";
}

void ChannelsTest::interlocks()
{
    QFETCH(QString, relaysBefore);
    QFETCH(QString, fault);
    const bool stuck = !fault.isEmpty();
    QFETCH(int, asked);
    QFETCH(QString, switches);
    QFETCH(QString, relaysAfter);

    FakeModule module(relaysBefore);
    if (fault == "stuck")
        module.refuseOff('S');
    else if (fault == "unheard")
        module.ignore('S');
    Owner owner(*m_map, module, {"Interlocks=1+2, 3+4"});
    QVERIFY(owner.opened);
    QSignalSpy blocked(&owner.link, &ModuleLink::blocked);
    QSignalSpy switched(&owner.link, &ModuleLink::switched);
    owner.link.switchRelay(relay(asked), true);
    QCOMPARE(module.switches(), switches);
    QCOMPARE(module.relays(), relaysAfter);
    // The asked relay's outcome comes last, and says whether it is on.
    QVERIFY(!switched.isEmpty());
    QCOMPARE(switched.last()[0].value<Channel>(), relay(asked));
    QCOMPARE(switched.last()[3].toBool(), !stuck);
    QCOMPARE(blocked.size(), stuck ? 1 : 0);
    if (stuck) {
        QCOMPARE(blocked[0][0].value<Channel>(), relay(asked));
        QCOMPARE(blocked[0][1].value<Channel>(), relay(2));
    }
    // Off is never held back.
    owner.link.switchRelay(relay(asked), false);
    QCOMPARE(module.relays()[asked - 1], u'0');
}

void ChannelsTest::timedRelays()
{
    ManualClock time;
    FakeModule module(QStringLiteral("0010"));
    Owner owner(*m_map, module,
                {"Relay1PulseMs=300", "Relay2AutoOffSeconds=1", "Relay3AutoOffSeconds=1", "Relay4AutoOffSeconds=600"},
                time.clock());
    QVERIFY(owner.opened);
    QSignalSpy ended(&owner.link, &ModuleLink::pulseEnded);

    // Switching on a pulsed relay is a pulse: on, and off by itself at its end.
    owner.link.switchRelay(relay(1), true);
    QCOMPARE(module.relays(), QStringLiteral("1010"));
    QCOMPARE(owner.link.msUntilOff(relay(1)), 300);
    time.pass(owner.link, 299);
    QCOMPARE(module.relays(), QStringLiteral("1010"));
    time.pass(owner.link, 1);
    QTRY_COMPARE(module.relays(), QStringLiteral("0010"));
    QCOMPARE(module.switches(), QStringLiteral("R1 R0"));

    // Switched on, it goes off after its time; the one found on also.
    owner.link.switchRelay(relay(2), true);
    QVERIFY(!owner.link.msUntilOff(relay(3)));
    QCOMPARE(owner.link.state(relay(3)), true);
    QCOMPARE(owner.link.msUntilOff(relay(3)), 1000);
    QCOMPARE(owner.link.msUntilOff(relay(2)), 1000);
    time.pass(owner.link, 1000);
    QTRY_COMPARE(module.relays(), QStringLiteral("0000"));
    QCOMPARE(module.switches(), QStringLiteral("R1 R0 S1 S0 T0"));
    QTRY_COMPARE(ended.size(), 3);
    QVERIFY(!owner.link.msUntilOff(relay(2)));

    // Switched off by hand, nothing more is due.
    owner.link.switchRelay(relay(4), true);
    QVERIFY(owner.link.msUntilOff(relay(4)));
    // In whole seconds, rounded up: all of them are still to go.
    QCOMPARE(owner.link.secondsUntilOff(relay(4)), 600);
    owner.link.switchRelay(relay(4), false);
    QVERIFY(!owner.link.msUntilOff(relay(4)));
    time.pass(owner.link, 600'000);
    QCOMPARE(module.switches(), QStringLiteral("R1 R0 S1 S0 T0 U1 U0"));

    // The owner stops: what is due goes off now, tried three times.
    owner.link.switchRelay(relay(4), true);
    module.refuseOff('U');
    owner.link.endTimedOffs();
    QVERIFY2(module.switches().endsWith(QStringLiteral("U1 U0 U0 U0")), qPrintable(module.switches()));
    QCOMPARE(ended.last()[0].value<Channel>(), relay(4));
    QCOMPARE(ended.last()[1].toBool(), false);
}

void ChannelsTest::timedRelayEdges()
{
    ManualClock time;
    FakeModule module;
    Owner owner(*m_map, module, {"Relay2AutoOffSeconds=600", "Relay3AutoOffSeconds=1"}, time.clock());
    QVERIFY(owner.opened);

    // An on asked during a pulse holds: the pulse's end switches nothing. A
    // later pulse's end says the first one's time is past.
    owner.link.pulseRelay(relay(1), 300);
    owner.link.switchRelay(relay(1), true);
    QVERIFY(!owner.link.msUntilOff(relay(1)));
    owner.link.pulseRelay(relay(4), 400);
    time.pass(owner.link, 400);
    QTRY_COMPARE(module.relays(), QStringLiteral("1000"));
    QCOMPARE(module.switches(), QStringLiteral("R1 R1 U1 U0"));

    // Found off, a relay's countdown stops; on again, later, it gets all
    // its time once more.
    owner.link.switchRelay(relay(2), true);
    owner.link.switchRelay(relay(3), true);
    QCOMPARE(owner.link.secondsUntilOff(relay(2)), 600);
    QCOMPARE(module.relays(), QStringLiteral("1110"));
    time.pass(owner.link, 1000);
    QTRY_COMPARE(module.relays(), QStringLiteral("1100"));
    module.setRelay(2, false);
    QCOMPARE(owner.link.state(relay(2)), false);
    QVERIFY(!owner.link.msUntilOff(relay(2)));
    time.pass(owner.link, 2000);
    owner.link.switchRelay(relay(2), true);
    QCOMPARE(owner.link.msUntilOff(relay(2)), 600'000);
    QCOMPARE(owner.link.secondsUntilOff(relay(2)), 600);
    // Rounded up, not down, once part of a second has passed: the seconds
    // said cover the time left after them, and by less than a second.
    for (int step = 0; step < 60; ++step) {
        time.pass(owner.link, 37);
        const std::optional<qint64> said = owner.link.secondsUntilOff(relay(2));
        const std::optional<qint64> ms = owner.link.msUntilOff(relay(2));
        QVERIFY(said && ms);
        QVERIFY2(*said * 1000 >= *ms && *said * 1000 - *ms < 1000,
                 qPrintable(QStringLiteral("%1 s said, %2 ms left").arg(*said).arg(*ms)));
    }

    // The seconds left are rounded up: a relay still on has at least one.
    owner.link.switchRelay(relay(3), true);
    QCOMPARE(owner.link.secondsUntilOff(relay(3)), 1);
    for (qint64 passed = 0; passed < 999; passed += 111) {
        time.pass(owner.link, 111);
        QCOMPARE(owner.link.secondsUntilOff(relay(3)), 1);
    }
    time.pass(owner.link, 1);
    QVERIFY(!owner.link.msUntilOff(relay(3)));
    QTRY_COMPARE(module.relays(), QStringLiteral("1100"));
}

void ChannelsTest::afterReturn_data()
{
    QTest::addColumn<QStringList>("rules");
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("powerCut");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("never"); // a switch that must not be sent after the return

    // Each row: relays 1 and 3 switched on by this owner, then the module away and back.
    QTest::newRow("keep") << QStringList{} << "1010" << true << "0000" << "";
    QTest::newRow("keep, no cut") << QStringList{"Relay2AfterReturn=keep"} << "1010" << false << "1010" << "";
    QTest::newRow("off") << QStringList{"Relay1AfterReturn=off"} << "1010" << false << "0010" << "";
    QTest::newRow("restore") << QStringList{"Relay1AfterReturn=restore", "Relay3AfterReturn=restore"} << "1010"
                             << true << "1010" << "";
    // Relay 2 was never commanded: nothing to restore.
    QTest::newRow("restore uncommanded") << QStringList{"Relay2AfterReturn=restore"} << "1010" << true << "0000"
                                         << "";
    // Relay 4 on when the module is back: relay 3's restore switches it off first.
    QTest::newRow("restore with interlock")
        << QStringList{"Relay3AfterReturn=restore", "Interlocks=3+4"} << "1010" << true << "0010" << "";
    // Relay 3 went off by its time before the power cut: that off is what is
    // restored, and it is not switched on even for the second its time would give it.
    QTest::newRow("restore after a timed off")
        << QStringList{"Relay1AfterReturn=restore", "Relay3AfterReturn=restore", "Relay3AutoOffSeconds=1"} << "1010"
        << true << "1000" << "T1";
}

void ChannelsTest::afterReturn()
{
    QFETCH(QStringList, rules);
    QFETCH(QString, before);
    QFETCH(bool, powerCut);
    QFETCH(QString, after);
    QFETCH(QString, never);

    ManualClock time;
    FakeModule module;
    Owner owner(*m_map, module, rules, time.clock());
    QVERIFY(owner.opened);
    owner.link.switchRelay(relay(1), true);
    owner.link.switchRelay(relay(3), true);
    QCOMPARE(module.relays(), before);
    if (const std::optional<qint64> left = owner.link.msUntilOff(relay(3))) {
        time.pass(owner.link, *left);
        QTRY_COMPARE(module.relays(), QStringLiteral("1000"));
    }
    const bool probes = rules.join(u' ').contains(QStringLiteral("=off")) || rules.join(u' ').contains(QStringLiteral("=restore"));
    // The link's probe asks at its pace, as its timer would: time passes
    // until the probe has found what it looks for, or long past that.
    const auto probedUntil = [&](PortState wanted) {
        for (int probe = 0; probe < 30 && owner.kavlet.portState() != wanted; ++probe)
            time.pass(owner.link, SerialLink::kReturnProbeMs);
        return owner.kavlet.portState() == wanted;
    };

    if (powerCut)
        module.powerCut();
    else
        module.setSilent(true);
    // Away: an exchange hears nothing. The link's own probe finds that when
    // a rule needs it; otherwise a read does.
    if (probes)
        QVERIFY(probedUntil(PortState::Silent));
    else
        owner.link.readAll();
    QTRY_COMPARE(owner.kavlet.portState(), PortState::Silent);
    // The module comes back with relay 4 on, as a hand on its switch left it.
    if (QTest::currentDataTag() == QByteArray("restore with interlock"))
        module.setRelay(4, true);
    const QString commandsAway = module.switches();
    module.setSilent(false);
    if (probes)
        QVERIFY(probedUntil(PortState::Open));
    else
        owner.link.readAll();
    QTRY_COMPARE(owner.kavlet.portState(), PortState::Open);
    if (probes)
        QTRY_COMPARE(module.relays(), after);
    QCOMPARE(module.relays(), after);
    if (!probes)
        QCOMPARE(module.switches(), commandsAway);
    if (!never.isEmpty())
        QVERIFY2(!module.switches().mid(commandsAway.size()).split(u' ').contains(never), qPrintable(module.switches()));
}

QTEST_GUILESS_MAIN(ChannelsTest)
#include "tst_channels.moc"
