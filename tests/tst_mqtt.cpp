#include "BridgeProcess.h"
#include "ChannelEvent.h"
#include "EventOutbox.h"
#include "ModuleTopics.h"
#include "MqttPeers.h"
#include "PortMap.h"
#include "PtyPeer.h"
#include "SerialDevice.h"
#include "SimProcess.h"
#include "StateWords.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QFile>
#include <QHostInfo>
#include <QSysInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include "Waits.h"

#include <mosquitto.h>

#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <mutex>

namespace {

const QString kBase = QStringLiteral("kavlet/cab");

} // namespace

class TestMqtt : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void statesAtStart();
    void commands_data();
    void commands();
    void changeReportReachesItsTopic();
    void retainedCommandIsIgnored();
    void badPayloadsAreIgnored();
    void commandFloodInOrder();
    void lastWillAfterKillNotAfterStop();
    void reportedStateWins();
    void silentModuleIsUnavailable();
    void missingDeviceIsAwaited();
    void comTwoByDefault();
    void moduleGoingAwayAndBack();
    void brokerRestart();
    void discovery();
    void channelsOnTheBroker();
    void relayRestoredAfterAPowerCut();
    void removeAndDiscoveryOff();
    void brokerThatNeverAnswers();
    void tls();
    void aPasswordGoesOnlyThroughTls();
    void portMapAndPeriodicRefresh();
    void configuration_data();
    void configuration();
    void configurationFileNamed();
    void removeRefusedWhileTheBridgeRuns();
    void loginRefusedSaidPlainly();
    void triesAgainSoonerThanTheLongestPause();
    void brokerLostActsOnce();
    void eventsKeptForTheBrokerInTheirOrder();
    void timedOffSurvivesAKill();
    void nextSwitchOnTheBroker();
    void oneIdOneBridge();
    void eventsOnTheBroker();
    void eventEntityForHomeAssistant();
    void aRelayThatDoesNotObey();
    void offOfAPulsedRelayIsAnOff();

private:
    // The bridge on the test's broker; extra goes into [Mqtt], module is the
    // rest of the file (by default the simulator's device).
    bool startBridge(const QByteArray &extra = {}, const QByteArray &module = {});
    // Stops it as the service manager does; one that would not stop is killed
    // and its lock file removed.
    void stopBridge();
    // What the bridge has logged so far.
    QString bridgeLog();
    QString configPath() const { return m_map->directory() + "/bridge.ini"; }

    QScopedPointer<PortMap> m_map;
    QScopedPointer<Broker> m_broker;
    QScopedPointer<SimProcess> m_sim;
    QScopedPointer<Observer> m_observer;
    BridgeProcess m_bridge;
    QString m_link;
};

void TestMqtt::initTestCase()
{
    mosquitto_lib_init();
    if (BrokerProgram().isEmpty())
        QSKIP("needs the mosquitto broker (apt install mosquitto)");
}

void TestMqtt::init()
{
    m_map.reset(new PortMap);
    m_broker.reset(new Broker(m_map->directory()));
    QVERIFY(m_broker->start());
    m_link = m_map->directory() + "/module";
    m_sim.reset(new SimProcess({"--link", m_link, "--inputs", "1010", "--relays", "0100", "--trace"}));
    QVERIFY(m_sim->started());
    m_observer.reset(new Observer(m_broker->port()));
    QVERIFY(m_observer->connected());
}

void TestMqtt::cleanup()
{
    stopBridge();
    if (QTest::currentTestFailed())
        qInfo("the bridge logged:\n%s", qPrintable(bridgeLog()));
    m_observer.reset();
    m_sim.reset();
    m_broker.reset();
    m_map.reset();
}

bool TestMqtt::startBridge(const QByteArray &extra, const QByteArray &module)
{
    return m_bridge.startWith(configPath(), "[Mqtt]\nHost=127.0.0.1\nPort=" + QByteArray::number(m_broker->port())
                                                 + "\nDeviceId=cab\nRefreshSeconds=0\n" + extra + "\n"
                                                 + (module.isNull() ? "[Module]\nDevice=" + m_link.toLocal8Bit() + "\n"
                                                                    : module));
}

void TestMqtt::stopBridge()
{
    m_bridge.stopAsAService(m_link);
}

QString TestMqtt::bridgeLog()
{
    return m_bridge.log();
}

void TestMqtt::statesAtStart()
{
    QVERIFY(startBridge());
    QTRY_COMPARE(m_observer->last(kBase + "/relay/4/state"), QByteArray("OFF"));
    // A client that comes later gets every state, retained.
    Observer late(m_broker->port());
    const QStringList expected{"input/1/state=ON",  "input/2/state=OFF", "input/3/state=ON",  "input/4/state=OFF",
                               "relay/1/state=OFF", "relay/2/state=ON",  "relay/3/state=OFF", "relay/4/state=OFF",
                               "status=online",     "availability=online", "link=answering"};
    const auto retained = [&late] {
        QStringList found;
        for (const Message &message : late.messages()) {
            if (message.retained && message.topic.startsWith(kBase + "/") && message.topic != kBase + "/info")
                found << message.topic.mid(kBase.size() + 1) + "=" + QString::fromLatin1(message.payload);
        }
        found.sort();
        return found;
    };
    QStringList sortedExpected = expected;
    sortedExpected.sort();
    QTRY_COMPARE(retained(), sortedExpected);
    // What the bridge says of itself, for the clients that list modules, and
    // its run's token, so that a second bridge with this id knows it is not this one.
    const QJsonObject info = QJsonDocument::fromJson(late.last(kBase + "/info")).object();
    QCOMPARE(info.value("id").toString(), QStringLiteral("cab"));
    QCOMPARE(info.value("port").toString(), m_link);
    QCOMPARE(info.value("version").toString(), QStringLiteral(KAVLET_VERSION));
    QCOMPARE(info.value("host").toString(), QSysInfo::machineHostName());
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(info.value("token").toString()).hasMatch());
}

void TestMqtt::commands_data()
{
    QTest::addColumn<int>("relay");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<QString>("sent");
    QTest::newRow("relay 1 on") << 1 << QByteArray("ON") << QByteArray("ON") << "*R1";
    QTest::newRow("relay 2 off") << 2 << QByteArray("OFF") << QByteArray("OFF") << "*S0";
    QTest::newRow("relay 3, lower case and blanks") << 3 << QByteArray("  on\n") << QByteArray("ON") << "*T1";
    QTest::newRow("relay 4 on") << 4 << QByteArray("On") << QByteArray("ON") << "*U1";
    QTest::newRow("toggle relay 2 (on)") << 2 << QByteArray("TOGGLE") << QByteArray("OFF") << "*S0";
    QTest::newRow("toggle relay 1 (off)") << 1 << QByteArray("toggle") << QByteArray("ON") << "*R1";
}

void TestMqtt::commands()
{
    QFETCH(int, relay);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, state);
    QFETCH(QString, sent);
    QVERIFY(startBridge());
    const QString stateTopic = kBase + QStringLiteral("/relay/%1/state").arg(relay);
    QTRY_VERIFY(!m_observer->last(stateTopic).isNull());
    QTRY_COMPARE(m_sim->received().size(), 8);
    m_observer->clear();

    m_observer->publish(kBase + QStringLiteral("/relay/%1/set").arg(relay), payload);
    QTRY_COMPARE(m_observer->last(stateTopic), state);
    QTRY_COMPARE(m_sim->received().mid(8), QStringList{sent});
}

void TestMqtt::changeReportReachesItsTopic()
{
    QVERIFY(startBridge());
    QTRY_COMPARE(m_observer->last(kBase + "/input/2/state"), QByteArray("OFF"));
    m_sim->press("b");
    QTRY_COMPARE(m_observer->last(kBase + "/input/2/state"), QByteArray("ON"));
    m_sim->press("b");
    QTRY_COMPARE(m_observer->last(kBase + "/input/2/state"), QByteArray("OFF"));
}

void TestMqtt::retainedCommandIsIgnored()
{
    // Left on the broker before the bridge starts, as a stale command would be.
    m_observer->publish(kBase + "/relay/1/set", "ON", true);
    QTRY_COMPARE(m_observer->count(kBase + "/relay/1/set"), 1);
    QVERIFY(startBridge());
    QTRY_COMPARE(m_observer->last(kBase + "/relay/1/state"), QByteArray("OFF"));
    // A live command afterwards is carried out, so the retained one had its chance.
    m_observer->publish(kBase + "/relay/3/set", "ON");
    QTRY_COMPARE(m_observer->last(kBase + "/relay/3/state"), QByteArray("ON"));
    QTRY_COMPARE(m_sim->received().mid(8), QStringList{"*T1"});
}

void TestMqtt::badPayloadsAreIgnored()
{
    QVERIFY(startBridge());
    QTRY_COMPARE(m_sim->received().size(), 8);
    for (const QByteArray &payload : {QByteArray("maybe"), QByteArray(), QByteArray("ON OFF"), QByteArray(1 << 20, 'O'),
                                      QByteArray("\x00ON", 3), QByteArray("\xff\xfe")})
        m_observer->publish(kBase + "/relay/1/set", payload);
    m_observer->publish(kBase + "/relay/9/set", "ON");
    m_observer->publish(kBase + "/relay/1/2/set", "ON");
    // Then a good one: it is the only command that reaches the module.
    m_observer->publish(kBase + "/relay/2/set", "OFF");
    QTRY_COMPARE(m_sim->received().mid(8), QStringList{"*S0"});
    QCOMPARE(m_bridge.state(), QProcess::Running);
}

void TestMqtt::commandFloodInOrder()
{
    QVERIFY(startBridge());
    QTRY_COMPARE(m_sim->received().size(), 8);
    QStringList expected;
    for (int i = 0; i < 200; ++i) {
        const bool on = i % 3 != 0;
        m_observer->publish(kBase + "/relay/4/set", on ? "ON" : "OFF");
        expected << (on ? "*U1" : "*U0");
    }
    // Every one carried out, in the order sent, and the last state published.
    QTRY_COMPARE(m_sim->received().size(), 208);
    QCOMPARE(m_sim->received().mid(8), expected);
    QTRY_COMPARE(m_observer->last(kBase + "/relay/4/state"), QByteArray("ON"));
}

void TestMqtt::lastWillAfterKillNotAfterStop()
{
    const QByteArray named = "ClientId=kavlet-test-bridge\n";
    QVERIFY(startBridge(named));
    QTRY_COMPARE(m_observer->last(kBase + "/status"), QByteArray("online"));
    ::kill(pid_t(m_bridge.processId()), SIGKILL);
    QTRY_COMPARE(m_observer->last(kBase + "/status"), QByteArray("offline"));
    QTRY_COMPARE(m_bridge.state(), QProcess::NotRunning);
    // Kept: a client that comes later sees the bridge gone too.
    {
        Observer later(m_broker->port());
        QTRY_VERIFY(later.synced());
        QCOMPARE(later.last(kBase + "/status"), QByteArray("offline"));
    }
    // Killed, it could not take its lock file with it.
    QVERIFY(QFile::remove(SerialDevice::lockFilePath(m_link)));

    // SIGTERM: the bridge says offline itself, once, and says goodbye, so
    // the broker has no last will to publish.
    QVERIFY(startBridge(named));
    QTRY_COMPARE(m_observer->last(kBase + "/status"), QByteArray("online"));
    QTRY_COMPARE(m_observer->last(kBase + "/availability"), QByteArray("online"));
    m_observer->clear();
    m_bridge.terminate();
    QVERIFY(m_bridge.waitForFinished(10000));
    QCOMPARE(m_bridge.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_bridge.exitCode(), 0);
    QTRY_VERIFY2(m_broker->log().contains("Client kavlet-test-bridge disconnected.\n"), qPrintable(m_broker->log()));
    // A will would have gone out before the broker took anything after it.
    m_observer->publish("kavlet/test/after", "1");
    QTRY_VERIFY(!m_observer->last("kavlet/test/after").isNull());
    QCOMPARE(m_observer->count(kBase + "/status"), 1);
    QCOMPARE(m_observer->last(kBase + "/status"), QByteArray("offline"));
    QCOMPARE(m_observer->last(kBase + "/availability"), QByteArray("offline"));
    QVERIFY(SerialDevice::lockFilePath(m_link).isEmpty());
}

void TestMqtt::reportedStateWins()
{
    // Relay 1 is stuck off: the module answers every switch with its real state.
    m_sim.reset();
    PtyPeer stuck([](const std::string &command) {
        return command[1] == 'Q' ? "+" + command.substr(2) + "0\r" : "+" + command.substr(1, 1) + "0\r";
    });
    QVERIFY(QFile::link(stuck.path(), m_link));
    QVERIFY(startBridge());
    QTRY_COMPARE(m_observer->last(kBase + "/relay/1/state"), QByteArray("OFF"));
    QTRY_COMPARE(m_observer->last(kBase + "/availability"), QByteArray("online"));
    m_observer->clear();
    m_observer->publish(kBase + "/relay/1/set", "ON");
    // Published again after the switch, as the module reported it.
    QTRY_COMPARE(m_observer->last(kBase + "/relay/1/state"), QByteArray("OFF"));
    QCOMPARE(m_observer->count(kBase + "/relay/1/state"), 1);
    const std::vector<std::string> sent = stuck.commands();
    QVERIFY(std::find(sent.begin(), sent.end(), "*R1") != sent.end());
}

void TestMqtt::silentModuleIsUnavailable()
{
    // The port opens, but nothing answers: the bridge is up, the module is not.
    m_sim.reset();
    PtyPeer silent;
    QVERIFY(QFile::link(silent.path(), m_link));
    QVERIFY(startBridge());
    QTRY_COMPARE(m_observer->last(kBase + "/status"), QByteArray("online"));
    QTRY_COMPARE(m_observer->last(kBase + "/availability"), QByteArray("offline"));
    // Open all the while, and asked again and again.
    QTRY_VERIFY(silent.commands().size() > 8);
    QVERIFY(!SerialDevice::lockFilePath(m_link).isEmpty());
    for (const Message &message : m_observer->messages())
        QVERIFY2(!message.topic.endsWith("/state"), qPrintable(message.topic));
}

void TestMqtt::missingDeviceIsAwaited()
{
    m_sim.reset();
    QVERIFY(startBridge());
    QTRY_VERIFY(bridgeLog().contains("no such device; waiting for it"));
    QTRY_COMPARE(m_observer->last(kBase + "/availability"), QByteArray("offline"));
    QCOMPARE(m_bridge.state(), QProcess::Running);

    m_sim.reset(new SimProcess({"--link", m_link, "--relays", "0001"}));
    QVERIFY(m_sim->started());
    QTRY_COMPARE(m_observer->last(kBase + "/availability"), QByteArray("online"));
    QTRY_COMPARE(m_observer->last(kBase + "/relay/4/state"), QByteArray("ON"));
}

void TestMqtt::comTwoByDefault()
{
    // No port in the bridge's file and none in the window's: COM 2, mapped
    // as the window maps it.
    const QByteArray settings = "[Ports]\nCOM1=/no/such/device\nCOM2=" + m_link.toLocal8Bit() + "\n";
    QFile window(m_map->settingsPath());
    QVERIFY(window.open(QIODevice::WriteOnly) && window.write(settings) == settings.size());
    window.close();
    QVERIFY(startBridge({}, ""));
    QTRY_COMPARE(m_observer->last(kBase + "/relay/2/state"), QByteArray("ON"));
    QTRY_VERIFY2(bridgeLog().contains("opened COM2 (" + m_link + ")"), qPrintable(bridgeLog()));
}

void TestMqtt::moduleGoingAwayAndBack()
{
    QVERIFY(startBridge());
    QTRY_COMPARE(m_observer->last(kBase + "/availability"), QByteArray("online"));
    QTRY_COMPARE(m_observer->last(kBase + "/link"), QByteArray("answering"));
    m_sim.reset();
    QTRY_COMPARE(m_observer->last(kBase + "/availability"), QByteArray("offline"));
    // The lists of modules say how: its device away, the bridge waiting for it.
    QTRY_COMPARE(m_observer->last(kBase + "/link"), QByteArray("away"));
    // A device named by its path is called so in the log, never "COM 2".
    QTRY_VERIFY2(bridgeLog().contains("the module is unavailable: " + m_link + " – "), qPrintable(bridgeLog()));
    QVERIFY2(bridgeLog().contains("opened " + m_link + "\n") && !bridgeLog().contains("COM"), qPrintable(bridgeLog()));
    m_observer->clear();
    // Meanwhile a command switches nothing and no state goes out as a fact.
    m_observer->publish(kBase + "/relay/1/set", "ON");
    QTRY_VERIFY(bridgeLog().contains("relay 1 not switched: the port is closed"));
    QCOMPARE(m_observer->count(kBase + "/relay/1/state"), 0);

    // Back under the same name with other states: read and published again.
    m_sim.reset(new SimProcess({"--link", m_link, "--inputs", "0001", "--relays", "0010"}));
    QTRY_COMPARE(m_observer->last(kBase + "/availability"), QByteArray("online"));
    QTRY_COMPARE(m_observer->last(kBase + "/input/4/state"), QByteArray("ON"));
    QCOMPARE(m_observer->last(kBase + "/input/1/state"), QByteArray("OFF"));
    QCOMPARE(m_observer->last(kBase + "/relay/3/state"), QByteArray("ON"));
    // The command given while it was away was not kept for later.
    QCOMPARE(m_observer->last(kBase + "/relay/1/state"), QByteArray("OFF"));
}

void TestMqtt::brokerRestart()
{
    // Down when the bridge starts: it keeps trying.
    m_observer.reset();
    m_broker->stop();
    QVERIFY(startBridge());
    QTRY_VERIFY(bridgeLog().contains("cannot reach the broker"));
    QVERIFY(m_broker->start());
    m_observer.reset(new Observer(m_broker->port()));
    QVERIFY(m_observer->connected());
    QTRY_VERIFY(m_observer->last(kBase + "/relay/2/state") == "ON");
    m_observer.reset();
    m_broker->stop();
    // A fresh broker keeps nothing: what it holds afterwards the bridge sent again.
    QVERIFY(m_broker->start());
    m_observer.reset(new Observer(m_broker->port()));
    QVERIFY(m_observer->connected());
    QTRY_VERIFY(m_observer->last(kBase + "/relay/2/state") == "ON");
    QCOMPARE(m_observer->last(kBase + "/status"), QByteArray("online"));
    m_observer->publish(kBase + "/relay/2/set", "OFF");
    QTRY_COMPARE(m_observer->last(kBase + "/relay/2/state"), QByteArray("OFF"));
}

void TestMqtt::discovery()
{
    QVERIFY(startBridge("Name=Skříň 3\n"));
    const QString switchTopic = "homeassistant/switch/cab/relay_3/config";
    const QString sensorTopic = "homeassistant/binary_sensor/cab/input_1/config";
    QTRY_VERIFY(!m_observer->last(switchTopic).isNull());
    QTRY_VERIFY(!m_observer->last(sensorTopic).isNull());
    QJsonParseError error{};
    const QJsonObject relay = QJsonDocument::fromJson(m_observer->last(switchTopic), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(relay.value("unique_id").toString(), QStringLiteral("cab_relay_3"));
    QCOMPARE(relay.value("command_topic").toString(), kBase + "/relay/3/set");
    QCOMPARE(relay.value("state_topic").toString(), kBase + "/relay/3/state");
    QCOMPARE(relay.value("availability_mode").toString(), QStringLiteral("all"));
    QCOMPARE(relay.value("retain").toBool(true), false);
    QStringList availability;
    for (const QJsonValue &entry : relay.value("availability").toArray())
        availability << entry.toObject().value("topic").toString();
    QCOMPARE(availability, QStringList({kBase + "/status", kBase + "/availability"}));
    QCOMPARE(relay.value("device").toObject().value("identifiers").toArray().first().toString(), QStringLiteral("kavlet_cab"));
    QCOMPARE(relay.value("device").toObject().value("name").toString(), QStringLiteral("Skříň 3"));
    // As Home Assistant reads it today: default_entity_id, and no object_id.
    QCOMPARE(relay.value("default_entity_id").toString(), QStringLiteral("switch.cab_relay_3"));
    QVERIFY(!relay.contains("object_id"));
    QVERIFY(!relay.value("origin").toObject().value("name").toString().isEmpty());
    const QJsonObject input = QJsonDocument::fromJson(m_observer->last(sensorTopic)).object();
    QCOMPARE(input.value("unique_id").toString(), QStringLiteral("cab_input_1"));
    QCOMPARE(input.value("default_entity_id").toString(), QStringLiteral("binary_sensor.cab_input_1"));
    QVERIFY(!input.contains("object_id"));
    QCOMPARE(input.value("device"), relay.value("device"));
    QVERIFY(!input.contains("command_topic"));

    // The module's link, unavailable only when the bridge is.
    const QString linkTopic = "homeassistant/binary_sensor/cab/link/config";
    QTRY_VERIFY(!m_observer->last(linkTopic).isNull());
    const QJsonObject link = QJsonDocument::fromJson(m_observer->last(linkTopic)).object();
    QCOMPARE(link.value("device_class").toString(), QStringLiteral("connectivity"));
    QCOMPARE(link.value("entity_category").toString(), QStringLiteral("diagnostic"));
    QCOMPARE(link.value("state_topic").toString(), kBase + "/availability");
    QCOMPARE(link.value("payload_on").toString(), QStringLiteral("online"));
    QCOMPARE(link.value("payload_off").toString(), QStringLiteral("offline"));
    QCOMPARE(link.value("availability").toArray(), QJsonArray({QJsonObject{{"topic", kBase + "/status"}}}));
    QCOMPARE(link.value("unique_id").toString(), QStringLiteral("cab_link"));
    QCOMPARE(link.value("default_entity_id").toString(), QStringLiteral("binary_sensor.cab_module_link"));
    QCOMPARE(link.value("device"), relay.value("device"));
    QVERIFY(!link.contains("object_id"));

    // Home Assistant coming back asks for it again.
    const int before = m_observer->count(switchTopic);
    m_observer->publish("homeassistant/status", "online");
    QTRY_COMPARE(m_observer->count(switchTopic), before + 1);
}

void TestMqtt::channelsOnTheBroker()
{
    // The simulator has input 1 and relay 2 on.
    QVERIFY(startBridge({}, "[Module]\nDevice=" + m_link.toLocal8Bit()
                                + "\n[Channels]\nInput1Inverted=1\nInput1Class=door\nRelay1Name=Čerpadlo\nRelay2AutoOffSeconds=600\n"
                                  "Relay4AutoOffSeconds=600\nInterlocks=2+4\n"));
    // Names and rules for remote panels, the name for Home Assistant.
    QTRY_VERIFY(!m_observer->last(kBase + "/info").isNull());
    const std::optional<ModuleInfo> info = ModuleInfo::fromJson(m_observer->last(kBase + "/info"));
    QVERIFY(info);
    QCOMPARE(info->channels.name(Channel{Channel::Kind::Relay, 1}), QStringLiteral("Čerpadlo"));
    QCOMPARE(info->channels.interlocks, QList<QList<int>>{QList<int>({2, 4})});
    const QString pumpConfig = "homeassistant/switch/cab/relay_1/config";
    QTRY_VERIFY(!m_observer->last(pumpConfig).isNull());
    QCOMPARE(QJsonDocument::fromJson(m_observer->last(pumpConfig)).object().value("name").toString(),
             QStringLiteral("Čerpadlo"));
    const QString doorConfig = "homeassistant/binary_sensor/cab/input_1/config";
    QTRY_VERIFY(!m_observer->last(doorConfig).isNull());
    const QJsonObject door = QJsonDocument::fromJson(m_observer->last(doorConfig)).object();
    QCOMPARE(door.value("device_class").toString(), QStringLiteral("door"));
    QCOMPARE(door.value("name").toString(), QStringLiteral("Input 1"));
    QVERIFY(!QJsonDocument::fromJson(m_observer->last(pumpConfig)).object().contains("device_class"));
    // Inverted as published; the module says on.
    QTRY_COMPARE(m_observer->last(kBase + "/input/1/state"), QByteArray("OFF"));
    // Relay 2 was found on: its time runs, and is published.
    QTRY_VERIFY(!m_observer->last(kBase + "/relay/2/remaining").isNull());
    const int left = m_observer->last(kBase + "/relay/2/remaining").toInt();
    QVERIFY2(left > 590 && left <= 600, qPrintable(QString::number(left)));

    // Relay 4 on: relay 2 of its group goes off first, and its time ends.
    m_observer->publish(kBase + "/relay/4/set", "ON");
    QTRY_COMPARE(m_observer->last(kBase + "/relay/4/state"), QByteArray("ON"));
    QCOMPARE(m_observer->last(kBase + "/relay/2/state"), QByteArray("OFF"));
    // The simulator's own account of it may come a moment after the broker's.
    QTRY_VERIFY2(m_sim->received().indexOf("*S0") >= 0
                     && m_sim->received().indexOf("*S0") < m_sim->received().indexOf("*U1"),
                 qPrintable(m_sim->received().join(' ')));
    QTRY_COMPARE(m_observer->last(kBase + "/relay/2/remaining"), QByteArray("0"));

    // Stopped, the bridge switches off what waits to go off.
    stopBridge();
    QTRY_COMPARE(m_sim->received().last(), QStringLiteral("*U0"));
}

void TestMqtt::relayRestoredAfterAPowerCut()
{
    QVERIFY(startBridge({}, "[Module]\nDevice=" + m_link.toLocal8Bit() + "\n[Channels]\nRelay3AfterReturn=restore\n"));
    QTRY_COMPARE(m_observer->last(kBase + "/availability"), QByteArray("online"));
    m_observer->publish(kBase + "/relay/3/set", "ON");
    QTRY_COMPARE(m_observer->last(kBase + "/relay/3/state"), QByteArray("ON"));
    // The simulator loses its power for three seconds, and every relay with it.
    m_sim->press("p");
    QTRY_COMPARE(m_observer->last(kBase + "/availability"), QByteArray("offline"));
    m_observer->clear();
    QTRY_COMPARE(m_observer->last(kBase + "/availability"), QByteArray("online"));
    // Back: relay 3 as commanded, relay 2 (on before the cut, never commanded) as found.
    QTRY_COMPARE(m_observer->last(kBase + "/relay/3/state"), QByteArray("ON"));
    QTRY_COMPARE(m_observer->last(kBase + "/relay/2/state"), QByteArray("OFF"));
    // The simulator's own account of it may come a moment after the broker's.
    QTRY_COMPARE(m_sim->received().count("*T1"), 2);
    QVERIFY(!m_sim->received().contains("*S1"));
}

void TestMqtt::removeAndDiscoveryOff()
{
    // What a new observer finds kept on the broker of this module.
    const auto kept = [this] {
        Observer fresh(m_broker->port());
        QStringList topics;
        if (!QTest::qWaitFor([&] { return fresh.synced(); }, kWaitMs))
            return QStringList{"(not synced)"};
        for (const Message &message : fresh.messages()) {
            if (message.retained && (message.topic.startsWith(kBase + "/") || message.topic.contains("/cab/")))
                topics << message.topic;
        }
        return topics;
    };
    QVERIFY(startBridge());
    QTRY_VERIFY(!m_observer->last("homeassistant/binary_sensor/cab/link/config").isNull());
    stopBridge();
    // Eight channels, the link, four relays' switches as events and four relays' faults.
    QCOMPARE(kept().filter("homeassistant/").size(), 17);

    // Discovery turned off: what was announced goes, the states stay.
    QVERIFY(startBridge("Discovery=0\n"));
    QTRY_COMPARE(m_observer->last("homeassistant/switch/cab/relay_1/config"), QByteArray(""));
    QTRY_COMPARE(kept().filter("homeassistant/"), QStringList());
    QVERIFY(kept().contains(kBase + "/relay/2/state"));
    stopBridge();

    // --remove clears everything the configuration gives, also discovery
    // that this file no longer sends, and opens no port.
    QVERIFY(startBridge());
    QTRY_VERIFY(!m_observer->last("homeassistant/binary_sensor/cab/link/config").isEmpty());
    stopBridge();
    m_sim->stop();
    QProcess remove;
    remove.start(QStringLiteral(KAVLET_MQTT_PATH), {"--config", configPath(), "--remove"});
    QVERIFY(remove.waitForFinished(kWaitMs));
    QCOMPARE(remove.exitCode(), 0);
    QCOMPARE(kept(), QStringList());
}

void TestMqtt::brokerThatNeverAnswers()
{
    // A listener whose queue is full: the kernel drops further connection
    // requests, as a host that drops packets does.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), length) == 0);
    QVERIFY(::listen(listener, 0) == 0);
    QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    QList<int> queued;
    for (int i = 0; i < 3; ++i) {
        queued << ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(queued.last(), reinterpret_cast<sockaddr *>(&address), length);
    }
    const auto closeAll = qScopeGuard([&] {
        for (int fd : queued)
            ::close(fd);
        ::close(listener);
    });

    QVERIFY(m_bridge.startWith(configPath(),
                               "[Mqtt]\nHost=127.0.0.1\nPort=" + QByteArray::number(ntohs(address.sin_port))
                                   + "\nDeviceId=cab\n[Module]\nDevice=" + m_link.toLocal8Bit() + "\n",
                               {"--verbose"}));
    QTRY_VERIFY(bridgeLog().contains("connecting to 127.0.0.1"));
    // The serial line is served meanwhile: a report is taken as it comes.
    QTRY_VERIFY((m_sim->press("a"), bridgeLog().contains("module reports input 1 off")));
    // A try the network holds up is given up after its time (15 s; the
    // margin is for a loaded machine) and made again.
    QTRY_VERIFY_WITH_TIMEOUT(bridgeLog().contains("no answer within 15 s; trying again"), 3 * kWaitMs);
    // And a stop is a stop.
    m_bridge.terminate();
    QVERIFY(m_bridge.waitForFinished(kWaitMs));
    QCOMPARE(m_bridge.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_bridge.exitCode(), 0);

    // A port that takes the connection and never answers it: given up after
    // the same time, and tried again.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QVERIFY(m_bridge.startWith(configPath(),
                               "[Mqtt]\nHost=127.0.0.1\nPort=" + QByteArray::number(silent.serverPort())
                                   + "\nDeviceId=cab\n[Module]\nDevice=" + m_link.toLocal8Bit() + "\n"));
    QTRY_VERIFY_WITH_TIMEOUT(bridgeLog().contains("cannot reach the broker 127.0.0.1:" + QString::number(silent.serverPort())
                                                  + ": no answer within 15 s"),
                             3 * kWaitMs);
    QVERIFY(silent.hasPendingConnections());
    m_bridge.terminate();
    QVERIFY(m_bridge.waitForFinished(kWaitMs));
    QCOMPARE(m_bridge.exitCode(), 0);
}

namespace {

// A CA, a server certificate for "localhost", a client certificate, and a
// CA that signed none of them, made now in the folder.
bool makeCertificates(const QString &dir)
{
    if (!QDir().mkpath(dir))
        return false;
    const auto openssl = [&dir](const QStringList &arguments) {
        QProcess process;
        process.setWorkingDirectory(dir);
        process.start(QStringLiteral("openssl"), arguments);
        return process.waitForFinished(kWaitMs) && process.exitCode() == 0;
    };
    const QStringList ecKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    for (const QString &ca : {QStringLiteral("ca"), QStringLiteral("other-ca")}) {
        if (!openssl(QStringList{"req", "-x509"} + ecKey
                     + QStringList{"-keyout", ca + ".key", "-out", ca + ".pem", "-days", "2", "-subj", "/CN=Kavlet test " + ca}))
            return false;
    }
    QFile extensions(dir + "/server.ext");
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write("subjectAltName=DNS:localhost\n");
    extensions.close();
    for (const QString &name : {QStringLiteral("server"), QStringLiteral("client")}) {
        if (!openssl(QStringList{"req"} + ecKey + QStringList{"-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name}))
            return false;
        QStringList sign{"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                         "-out", name + ".pem", "-days", "2"};
        if (name == "server")
            sign << "-extfile" << "server.ext";
        if (!openssl(sign))
            return false;
    }
    return true;
}

} // namespace

void TestMqtt::tls()
{
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        QSKIP("needs openssl (apt install openssl)");
    const QString dir = m_map->directory() + "/tls";
    QVERIFY(makeCertificates(dir));

    // A broker that speaks only TLS and wants a client certificate.
    const QByteArray tlsListener = "cafile " + dir.toLocal8Bit() + "/ca.pem\ncertfile " + dir.toLocal8Bit()
                                   + "/server.pem\nkeyfile " + dir.toLocal8Bit() + "/server.key\n";
    QVERIFY(QDir().mkpath(dir + "/broker"));
    Broker secure(dir + "/broker", Broker::Access::Anonymous, tlsListener + "require_certificate true\n");
    QVERIFY(secure.start());
    const auto run = [&](const QByteArray &host, const QByteArray &tlsKeys) {
        return m_bridge.startWith(configPath(), "[Mqtt]\nHost=" + host + "\nPort=" + QByteArray::number(secure.port())
                                                     + "\nDeviceId=cab\nDiscovery=0\n" + tlsKeys + "[Module]\nDevice="
                                                     + m_link.toLocal8Bit() + "\n");
    };
    const QByteArray clientKeys = "CertFile=" + dir.toLocal8Bit() + "/client.pem\nKeyFile=" + dir.toLocal8Bit() + "/client.key\n";

    // The bridge page's example: the CA, and the client's certificate and key.
    QVERIFY(run("localhost", "CaFile=" + dir.toLocal8Bit() + "/ca.pem\n" + clientKeys));
    QTRY_VERIFY(bridgeLog().contains("connected to the broker localhost"));
    stopBridge();

    // A CA that did not sign the broker's certificate, and a name the
    // certificate does not carry: refused, said, and tried again.
    QVERIFY(run("localhost", "CaFile=" + dir.toLocal8Bit() + "/other-ca.pem\n" + clientKeys));
    // Two refusals: it was tried again.
    QTRY_VERIFY(bridgeLog().count(QRegularExpression("cannot reach the broker localhost:\\d+: .*certificate verify failed")) >= 2);
    stopBridge();
    QVERIFY(run("127.0.0.1", "CaFile=" + dir.toLocal8Bit() + "/ca.pem\n" + clientKeys));
    QTRY_VERIFY(bridgeLog().count(QRegularExpression("cannot reach the broker 127.0.0.1:\\d+: .*certificate verify failed")) >= 2);
    QVERIFY(!bridgeLog().contains("connected to the broker"));
    stopBridge();

    // Without a client certificate, where the broker requires one: not taken.
    QVERIFY(run("localhost", "CaFile=" + dir.toLocal8Bit() + "/ca.pem\n"));
    QTRY_VERIFY(bridgeLog().contains("cannot reach the broker localhost") || bridgeLog().contains("lost the broker localhost"));
    QVERIFY(!bridgeLog().contains("connected to the broker"));
    stopBridge();
}

void TestMqtt::aPasswordGoesOnlyThroughTls()
{
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        QSKIP("needs openssl (apt install openssl)");
    const QString dir = m_map->directory() + "/tls";
    QVERIFY(makeCertificates(dir));

    // A password goes only through TLS: a listener that takes the bytes
    // sees a TLS handshake, never the password.
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost));
    QByteArray heard;
    connect(&plain, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = plain.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [&heard, socket] { heard += socket->readAll(); });
    });
    QFile config(configPath());
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    config.close();
    QVERIFY(m_bridge.startWith(configPath(), "[Mqtt]\nHost=localhost\nPort=" + QByteArray::number(plain.serverPort())
                                                 + "\nDeviceId=cab\nUser=bridge\nPassword=Pa55word-in-the-clear\nCaFile="
                                                 + dir.toLocal8Bit() + "/ca.pem\n[Module]\nDevice=" + m_link.toLocal8Bit() + "\n"));
    QTRY_VERIFY(heard.size() > 5);
    QCOMPARE(heard.at(0), char(0x16)); // a TLS handshake record
    QVERIFY(!heard.contains("Pa55word"));
}

void TestMqtt::portMapAndPeriodicRefresh()
{
    // COM 3 mapped in the bridge's own file; no device id, no discovery.
    QFile config(configPath());
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[Mqtt]\nHost=127.0.0.1\nPort=" + QByteArray::number(m_broker->port())
                 + "\nRefreshSeconds=1\nDiscovery=0\n[Module]\nPort=3\n[Ports]\nCOM3=" + m_link.toLocal8Bit() + "\n");
    config.close();
    m_bridge.start(QStringLiteral(KAVLET_MQTT_PATH), {"--config", configPath()});
    QString base = "kavlet/" + QHostInfo::localHostName().toLower() + "_com3";
    for (QChar &c : base) {
        if (!(c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'/'))
            c = u'_';
    }
    QTRY_COMPARE(m_observer->last(base + "/relay/2/state"), QByteArray("ON"));

    // A wrong retained state, as a missed report would leave, is put right by the next refresh.
    m_observer->publish(base + "/relay/2/state", "OFF", true);
    QTRY_COMPARE(m_observer->last(base + "/relay/2/state"), QByteArray("OFF"));
    QTRY_COMPARE(m_observer->last(base + "/relay/2/state"), QByteArray("ON"));
    // Without discovery, nothing is announced; only cleared.
    for (const Message &message : m_observer->messages())
        QVERIFY2(!message.topic.startsWith("homeassistant/") || message.payload.isEmpty(), qPrintable(message.topic));
}

void TestMqtt::configuration_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("message");
    QTest::newRow("password others can read") << QByteArray("User=kavlet\nPassword=s3cret-word") << 0604
                                              << "holds a password and other users can read or change it";
    QTest::newRow("password its group can read") << QByteArray("User=kavlet\nPassword=s3cret-word") << 0640
                                                 << "holds a password and other users can read or change it";
    QTest::newRow("password its group can change") << QByteArray("User=kavlet\nPassword=s3cret-word") << 0620
                                                   << "holds a password and other users can read or change it";
    QTest::newRow("password others can change") << QByteArray("User=kavlet\nPassword=s3cret-word") << 0602
                                                << "holds a password and other users can read or change it";
    QTest::newRow("wildcard in the prefix") << QByteArray("Prefix=kavlet/#") << 0600 << "may not be empty or hold '+'";
    QTest::newRow("broker port") << QByteArray("Port=70000") << 0600 << "Port must be 1 to 65535";
    QTest::newRow("device id") << QByteArray("DeviceId=Cab 1") << 0600 << "DeviceId may hold only";
    QTest::newRow("channel value") << QByteArray("[Channels]\nRelay1PulseMs=soon") << 0600
                                   << "[Channels] Relay1PulseMs=soon: milliseconds";
    // A typing mistake would leave a default in force unseen.
    QTest::newRow("misspelt key") << QByteArray("Hots=broker") << 0600 << "[Mqtt] Hots=broker: unknown key (Host?)";
    QTest::newRow("misspelt section") << QByteArray("[Modul]\nDevice=/dev/ttyUSB0") << 0600
                                      << "[Modul]: unknown section ([Module]?)";
    QTest::newRow("key of another section") << QByteArray("[Module]\nDeviceId=cab") << 0600
                                            << "[Module] DeviceId=cab: unknown key";
}

void TestMqtt::configuration()
{
    QFETCH(QByteArray, extra);
    QFETCH(int, mode);
    QFETCH(QString, message);
    QFile config(configPath());
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[Mqtt]\nHost=127.0.0.1\n" + extra + "\n");
    config.close();
    QVERIFY(QFile::setPermissions(configPath(), QFileDevice::Permissions(
                                                    ((mode & 0600) ? QFileDevice::ReadOwner | QFileDevice::WriteOwner : QFileDevice::Permissions())
                                                    | ((mode & 0040) ? QFileDevice::ReadGroup : QFileDevice::Permissions())
                                                    | ((mode & 0004) ? QFileDevice::ReadOther : QFileDevice::Permissions())
                                                    | ((mode & 0020) ? QFileDevice::WriteGroup : QFileDevice::Permissions())
                                                    | ((mode & 0002) ? QFileDevice::WriteOther : QFileDevice::Permissions()))));
    QProcess bridge;
    bridge.start(QStringLiteral(KAVLET_MQTT_PATH), {"--config", configPath()});
    QVERIFY(bridge.waitForFinished(10000));
    QCOMPARE(bridge.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(bridge.readAllStandardError());
    QVERIFY2(err.contains(message) && err.contains(configPath()), qPrintable(err));
    if (extra.contains("Password"))
        QVERIFY2(err.contains("chmod 600") && !err.contains("s3cret-word"), qPrintable(err));
    QCOMPARE(m_observer->count(kBase + "/status"), 0);
}

void TestMqtt::configurationFileNamed()
{
    // A relative path is the current folder's, not the configuration folder's,
    // where a file of the same name would be read without complaint.
    QVERIFY(QDir().mkpath(m_map->directory() + "/here"));
    for (const QString &path : {m_map->directory() + "/here/mine.ini", m_map->directory() + "/mine.ini"}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(path.contains("/here/") ? "[Mqtt]\nPort=70000\n" : "[Mqtt]\nHost=127.0.0.1\n");
    }
    QProcess bridge;
    bridge.setWorkingDirectory(m_map->directory() + "/here");
    bridge.start(QStringLiteral(KAVLET_MQTT_PATH), {"--config", "mine.ini"});
    QVERIFY(bridge.waitForFinished(10000));
    QCOMPARE(bridge.exitCode(), 2);
    QString err = QString::fromLocal8Bit(bridge.readAllStandardError());
    QVERIFY2(err.contains(m_map->directory() + "/here/mine.ini: [Mqtt] Port must be"), qPrintable(err));

    // A file named that is not there is a mistake, not all defaults.
    bridge.start(QStringLiteral(KAVLET_MQTT_PATH), {"--config=absent.ini"});
    QVERIFY(bridge.waitForFinished(10000));
    QCOMPARE(bridge.exitCode(), 2);
    err = QString::fromLocal8Bit(bridge.readAllStandardError());
    QVERIFY2(err.contains(m_map->directory() + "/here/absent.ini: no such file"), qPrintable(err));
    QCOMPARE(m_observer->count(kBase + "/status"), 0);
}

void TestMqtt::removeRefusedWhileTheBridgeRuns()
{
    QVERIFY(startBridge());
    QTRY_COMPARE(m_observer->last(kBase + "/status"), QByteArray("online"));
    QTRY_VERIFY(!m_observer->last(kBase + "/info").isEmpty());
    // Its status and info would vanish under a bridge that runs.
    QProcess remove;
    remove.start(QStringLiteral(KAVLET_MQTT_PATH), {"--config", configPath(), "--remove"});
    QVERIFY(remove.waitForFinished(kWaitMs));
    QCOMPARE(remove.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(remove.readAllStandardError());
    QVERIFY2(said.contains("the bridge of cab runs (its status is online)") && said.contains("--force"), qPrintable(said));
    QCOMPARE(m_observer->last(kBase + "/status"), QByteArray("online"));
    QVERIFY(!m_observer->last(kBase + "/info").isEmpty());

    // Forced, it is done all the same.
    remove.start(QStringLiteral(KAVLET_MQTT_PATH), {"--config", configPath(), "--remove", "--force"});
    QVERIFY(remove.waitForFinished(kWaitMs));
    QCOMPARE(remove.exitCode(), 0);
    // Cleared one after the other, the status last.
    QTRY_COMPARE(m_observer->last(kBase + "/info"), QByteArray());
    QTRY_COMPARE(m_observer->last(kBase + "/status"), QByteArray());
}

void TestMqtt::loginRefusedSaidPlainly()
{
    if (QStandardPaths::findExecutable(QStringLiteral("mosquitto_passwd")).isEmpty())
        QSKIP("needs mosquitto_passwd (apt install mosquitto)");
    QVERIFY(QDir().mkpath(m_map->directory() + "/guarded"));
    Broker locked(m_map->directory() + "/guarded", Broker::Access::Login);
    QVERIFY(locked.start());
    QFile config(configPath());
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    config.write("[Mqtt]\nHost=127.0.0.1\nPort=" + QByteArray::number(locked.port()) + "\nUser="
                 + Broker::kLoginUser + "\nPassword=wrong\nDeviceId=cab\n[Module]\nDevice=" + m_link.toLocal8Bit() + "\n");
    config.close();
    m_bridge.start(QStringLiteral(KAVLET_MQTT_PATH), {"--config", configPath()});
    QTRY_VERIFY2(bridgeLog().contains(QStringLiteral("the broker refused the login for user %1 (127.0.0.1:%2, not authorised)")
                                          .arg(QLatin1String(Broker::kLoginUser))
                                          .arg(locked.port())),
                 qPrintable(bridgeLog()));
    QVERIFY(!bridgeLog().contains("cannot reach the broker"));
}

void TestMqtt::triesAgainSoonerThanTheLongestPause()
{
    // No broker: each try says when the next comes, and the pause grows step
    // by step, so that a broker restarted a moment later is found within
    // seconds, not after the longest pause.
    const int port = m_broker->port();
    m_observer.reset();
    m_broker->stop();
    QVERIFY(startBridge());
    const QRegularExpression pause(QStringLiteral("cannot reach the broker 127.0.0.1:%1: .*; trying again in ([0-9.]+) s").arg(port));
    QList<double> pauses;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 pauses.clear();
                                 for (auto it = pause.globalMatch(bridgeLog()); it.hasNext();)
                                     pauses << it.next().captured(1).toDouble();
                                 return pauses.size() >= 4;
                             }()),
                             kWaitMs);
    QCOMPARE(pauses.mid(0, 4), QList<double>({0.5, 1, 2, 4}));
}

void TestMqtt::brokerLostActsOnce()
{
    // Relay 2 is on; without the broker for a second, it goes off, once.
    QVERIFY(startBridge("LostAfterSeconds=1\n", "[Module]\nDevice=" + m_link.toLocal8Bit()
                                                   + "\n[Channels]\nRelay2WhenBrokerLost=off\n"));
    QTRY_COMPARE(m_observer->last(kBase + "/relay/2/state"), QByteArray("ON"));
    m_observer.reset();
    m_broker->stop();
    QTRY_COMPARE(m_sim->received().count("*S0"), 1);
    // Tries at the broker go on, and switch nothing more.
    const int tries = int(bridgeLog().count("cannot reach the broker"));
    QTRY_VERIFY(bridgeLog().count("cannot reach the broker") >= tries + 2);
    QCOMPARE(m_sim->received().count("*S0"), 1);
    // Back: the real states go out, nothing is switched back.
    QVERIFY(m_broker->start());
    m_observer.reset(new Observer(m_broker->port()));
    QVERIFY(m_observer->connected());
    QTRY_COMPARE(m_observer->last(kBase + "/relay/2/state"), QByteArray("OFF"));
    QVERIFY(!m_sim->received().contains("*S1"));
    QTRY_VERIFY(bridgeLog().contains("no broker for 1 s"));
    // The event of that off, kept while there was no broker, goes out now.
    QTRY_VERIFY(!m_observer->last(kBase + "/event").isEmpty());
    const std::optional<ChannelEvent> event = ChannelEvent::fromJson(m_observer->last(kBase + "/event"));
    QVERIFY(event);
    QCOMPARE(event->channel.name(), QStringLiteral("relay 2"));
    QCOMPARE(event->source, QStringLiteral("broker-lost"));
    QTRY_VERIFY(bridgeLog().contains("relay 2 off (was on), by broker-lost"));
}

void TestMqtt::eventsKeptForTheBrokerInTheirOrder()
{
    // Sent at once while the broker has the bridge; kept while it has not,
    // the oldest let go past the capacity, and sent in their order after.
    QStringList sent;
    EventOutbox outbox(3, [&sent](const ChannelEvent &event) { sent << event.name; });
    const auto event = [](const QString &name) {
        ChannelEvent made;
        made.name = name;
        return made;
    };
    outbox.add(event("a"), true);
    QCOMPARE(sent, QStringList{"a"});
    for (const char *name : {"b", "c", "d", "e"})
        outbox.add(event(name), false);
    QCOMPARE(sent, QStringList{"a"});
    outbox.sendKept();
    QCOMPARE(sent, QStringList({"a", "c", "d", "e"}));
    outbox.sendKept();
    QCOMPARE(sent.size(), 4);
}

void TestMqtt::timedOffSurvivesAKill()
{
    const QByteArray module = "[Module]\nDevice=" + m_link.toLocal8Bit() + "\n[Channels]\nRelay4AutoOffSeconds=10\n";
    QVERIFY(startBridge({}, module));
    QTRY_COMPARE(m_observer->last(kBase + "/availability"), QByteArray("online"));
    m_observer->publish(kBase + "/relay/4/set", "ON");
    QTRY_COMPARE(m_observer->last(kBase + "/relay/4/state"), QByteArray("ON"));
    // Killed with a few seconds of its off gone.
    QTRY_VERIFY(!m_observer->last(kBase + "/relay/4/remaining").isEmpty()
                && m_observer->last(kBase + "/relay/4/remaining").toInt() <= 8);
    ::kill(pid_t(m_bridge.processId()), SIGKILL);
    QTRY_COMPARE(m_bridge.state(), QProcess::NotRunning);
    QFile::remove(SerialDevice::lockFilePath(m_link));
    m_observer->clear();
    // Started again, it keeps the time the relay was owed, not a new one.
    QVERIFY(startBridge({}, module));
    QTRY_VERIFY(!m_observer->last(kBase + "/relay/4/remaining").isEmpty());
    int left = -1;
    for (const Message &message : m_observer->messages()) {
        if (message.topic == kBase + "/relay/4/remaining") {
            left = message.payload.toInt();
            break;
        }
    }
    QVERIFY2(left >= 1 && left <= 8, qPrintable(QString::number(left)));
    QTRY_COMPARE(m_observer->last(kBase + "/relay/4/state"), QByteArray("OFF"));
    QTRY_COMPARE(m_sim->received().count("*U0"), 1);
    QTRY_VERIFY(bridgeLog().contains("off again in"));
}

void TestMqtt::nextSwitchOnTheBroker()
{
    QVERIFY(startBridge({}, "[Module]\nDevice=" + m_link.toLocal8Bit()
                                + "\n[Channels]\nRelay1Name=Světlo\nRelay1Schedule=daily 23:59 on, daily 06:00 off\n"));
    // The next switch, with the bridge's offset, retained.
    QTRY_VERIFY(!m_observer->last(kBase + "/relay/1/next").isEmpty());
    const QList<QByteArray> next = m_observer->last(kBase + "/relay/1/next").split(' ');
    QCOMPARE(next.size(), 2);
    const QDateTime at = QDateTime::fromString(QString::fromLatin1(next[0]), Qt::ISODate);
    QVERIFY2(at.isValid() && at > QDateTime::currentDateTimeUtc(), next[0].constData());
    QVERIFY(next[1] == "on" || next[1] == "off");
    QVERIFY(m_observer->last(kBase + "/relay/2/next").isNull());
    // Home Assistant: a timestamp sensor for the scheduled relay, none for the others.
    const QString config = "homeassistant/sensor/cab/relay_1_next/config";
    QTRY_VERIFY(!m_observer->last(config).isEmpty());
    const QJsonObject sensor = QJsonDocument::fromJson(m_observer->last(config)).object();
    QCOMPARE(sensor.value("device_class").toString(), QStringLiteral("timestamp"));
    QCOMPARE(sensor.value("state_topic").toString(), kBase + "/relay/1/next");
    QCOMPARE(sensor.value("name").toString(), QStringLiteral("Světlo next switch"));
    QCOMPARE(m_observer->last("homeassistant/sensor/cab/relay_2_next/config"), QByteArray());
    // The schedule in the info, for remote panels.
    const std::optional<ModuleInfo> info = ModuleInfo::fromJson(m_observer->last(kBase + "/info"));
    QVERIFY(info);
    QCOMPARE(info->channels.scheduleOf(Channel{Channel::Kind::Relay, 1}).text(),
             QStringLiteral("daily 23:59 on, daily 06:00 off"));

    // What Home Assistant takes out of the real message is the time, in a
    // form a timestamp sensor accepts (ISO 8601 with its offset), rendered
    // as Home Assistant renders it; the action is its attribute.
    if (QProcess::execute("python3", {"-c", "import jinja2"}) == 0) {
        const auto render = [&sensor, this](const char *key) {
            QProcess python;
            python.start("python3", {"-c", "import sys, jinja2\n"
                                           "print(jinja2.Environment().from_string(sys.argv[1]).render(value=sys.argv[2]))",
                                     sensor.value(key).toString(),
                                     QString::fromUtf8(m_observer->last(kBase + "/relay/1/next"))});
            python.waitForFinished(kWaitMs);
            return QString::fromUtf8(python.readAllStandardOutput().trimmed());
        };
        const QString time = render("value_template");
        QProcess parse;
        parse.start("python3", {"-c", "import datetime, sys\n"
                                      "t = datetime.datetime.fromisoformat(sys.argv[1])\n"
                                      "sys.exit(0 if t.tzinfo is not None else 1)",
                                time});
        QVERIFY(parse.waitForFinished(kWaitMs));
        QVERIFY2(parse.exitCode() == 0, qPrintable(time));
        QCOMPARE(QDateTime::fromString(time, Qt::ISODate), at);
        const QJsonObject attributes = QJsonDocument::fromJson(render("json_attributes_template").toUtf8()).object();
        QCOMPARE(attributes.value("action").toString(), QString::fromLatin1(next[1]));
    }

    // A clean stop promises nothing that nobody will keep: the next switch
    // and how the module stands are no longer kept on the broker.
    QTRY_COMPARE(m_observer->last(kBase + "/link"), QByteArray("answering"));
    stopBridge();
    Observer fresh(m_broker->port());
    QTRY_VERIFY(fresh.synced());
    QCOMPARE(fresh.last(kBase + "/status"), QByteArray("offline"));
    QVERIFY2(fresh.last(kBase + "/relay/1/next").isNull(), fresh.last(kBase + "/relay/1/next").constData());
    QVERIFY2(fresh.last(kBase + "/link").isNull(), fresh.last(kBase + "/link").constData());
}

void TestMqtt::oneIdOneBridge()
{
    QVERIFY(startBridge("ClientId=kavlet-first-bridge\n"));
    QTRY_COMPARE(m_observer->last(kBase + "/status"), QByteArray("online"));
    const QJsonObject info = QJsonDocument::fromJson(m_observer->last(kBase + "/info")).object();
    QCOMPARE(info.value("host").toString(), QSysInfo::machineHostName());
    QCOMPARE(info.value("token").toString().size(), 32);

    // A second bridge given the same id by mistake, on another module: it
    // refuses to start, names the id and where the other runs, and says
    // nothing on the broker.
    const QString otherLink = m_map->directory() + "/other";
    SimProcess other({"--link", otherLink, "--trace"});
    QVERIFY(other.started());
    BridgeProcess second;
    QVERIFY(second.startWith(m_map->directory() + "/second.ini",
                             "[Mqtt]\nHost=127.0.0.1\nPort=" + QByteArray::number(m_broker->port())
                                 + "\nDeviceId=cab\n[Module]\nDevice=" + otherLink.toLocal8Bit() + "\n"));
    QVERIFY(second.waitForFinished(kWaitMs));
    QCOMPARE(second.exitCode(), 2);
    const QString said = second.log();
    QVERIFY2(said.contains(QStringLiteral("the id cab is held by another running bridge, on %1 with port %2")
                               .arg(QHostInfo::localHostName(), m_link)),
             qPrintable(said));
    QCOMPARE(m_observer->last(kBase + "/status"), QByteArray("online"));
    QCOMPARE(QJsonDocument::fromJson(m_observer->last(kBase + "/info")).object().value("token"), info.value("token"));

    // Another bridge takes the id while this one runs (as a bridge does
    // that started while this one had lost its broker): this one says so,
    // gives way, acts on no command, and its stop leaves the other online.
    // The commands right behind the other's notice are the other's already.
    m_observer->publish(kBase + "/info",
                        R"({"id":"cab","port":"/dev/ttyUSB9","version":"1.0","host":"elsewhere","token":"ffffffffffffffffffffffffffffffff"})",
                        true);
    m_observer->publish(kBase + "/relay/1/set", "ON");
    m_observer->publish(kBase + "/refresh", "1");
    QTRY_VERIFY(bridgeLog().contains("another bridge took the id cab, on elsewhere with port /dev/ttyUSB9"));
    // Its goodbye to the broker comes after anything it took in before it;
    // its exit after anything it did about it.
    QTRY_VERIFY2(m_broker->log().contains("Client kavlet-first-bridge disconnected.\n"), qPrintable(m_broker->log()));
    stopBridge();
    QVERIFY2(!m_sim->received().contains("*R1"), qPrintable(m_sim->received().join(' ')));
    Observer fresh(m_broker->port());
    QTRY_VERIFY(fresh.synced());
    QCOMPARE(fresh.last(kBase + "/status"), QByteArray("online"));
    QVERIFY(fresh.last(kBase + "/info").contains("elsewhere"));
}

void TestMqtt::eventsOnTheBroker()
{
    QVERIFY(startBridge({}, "[Module]\nDevice=" + m_link.toLocal8Bit()
                                + "\n[Channels]\nRelay1Name=Čerpadlo\nInterlocks=1+2\n"));
    QTRY_COMPARE(m_observer->last(kBase + "/relay/2/state"), QByteArray("ON"));
    const auto events = [this] {
        QList<Message> found;
        for (const Message &message : m_observer->messages()) {
            if (message.topic == kBase + "/event")
                found << message;
        }
        return found;
    };
    // A client that names itself: its name on its command's events, the
    // interlock's off among them.
    m_observer->publish(kBase + "/relay/1/set", R"({"state":"ON","client":"panel u dveří"})");
    QTRY_COMPARE(events().size(), 2);
    QStringList said;
    for (const Message &message : events()) {
        QVERIFY(!message.retained);
        const std::optional<ChannelEvent> event = ChannelEvent::fromJson(message.payload);
        QVERIFY2(event, message.payload.constData());
        said << QStringLiteral("%1 %2 %3 %4 %5: %6")
                    .arg(event->channel.name(), event->name, StateName(event->state), StateName(event->previous),
                         event->source, event->client);
    }
    QCOMPARE(said, QStringList({"relay 2  off on interlock: panel u dveří",
                                "relay 1 Čerpadlo on off broker: panel u dveří"}));
    // Each event comes before the state it explains.
    const QList<Message> all = m_observer->messages();
    const auto at = [&all](const QString &topic, const QByteArray &payload) {
        for (int i = 0; i < all.size(); ++i) {
            if (all[i].topic == topic && (payload.isNull() || all[i].payload.contains(payload)))
                return i;
        }
        return -1;
    };
    QVERIFY(at(kBase + "/event", "\"channel\":1") < at(kBase + "/relay/1/state", "ON"));
    QTRY_VERIFY(bridgeLog().contains("relay 1 (Čerpadlo) on (was off), by broker: panel u dveří"));

    // A plain command, as Home Assistant or mosquitto_pub sends it: the broker, nobody named.
    m_observer->publish(kBase + "/relay/1/set", "OFF");
    QTRY_COMPARE(events().size(), 3);
    const std::optional<ChannelEvent> plain = ChannelEvent::fromJson(events().last().payload);
    QVERIFY(plain);
    QCOMPARE(plain->source, QStringLiteral("broker"));
    QCOMPARE(plain->client, QString());
    QTRY_VERIFY(bridgeLog().contains("relay 1 (Čerpadlo) off (was on), by broker\n"));

    // A pulse in the JSON form; a name with a line break cannot forge a log line.
    m_observer->publish(kBase + "/relay/3/pulse", "{\"ms\":100,\"client\":\"evil\\ninfo: forged\"}");
    QTRY_COMPARE(events().size(), 5);
    const std::optional<ChannelEvent> pulsed = ChannelEvent::fromJson(events()[3].payload);
    QVERIFY(pulsed);
    QCOMPARE(pulsed->client, QStringLiteral("evil?info: forged"));
    QCOMPARE(ChannelEvent::fromJson(events()[4].payload)->source, QStringLiteral("pulse"));
    QTRY_VERIFY(bridgeLog().contains("evil?info: forged"));
    QVERIFY(!bridgeLog().contains("\ninfo: forged"));
    // A JSON command without its value is refused, and said.
    m_observer->publish(kBase + "/relay/3/set", R"({"client":"x"})");
    QTRY_VERIFY(bridgeLog().contains("ignored command"));
    QCOMPARE(events().size(), 5);
}

void TestMqtt::eventEntityForHomeAssistant()
{
    QVERIFY(startBridge({}, "[Module]\nDevice=" + m_link.toLocal8Bit() + "\n[Channels]\nRelay1Name=Čerpadlo\n"));
    const QString topic = "homeassistant/event/cab/relay_1_event/config";
    QTRY_VERIFY(!m_observer->last(topic).isEmpty());
    const QJsonObject entity = QJsonDocument::fromJson(m_observer->last(topic)).object();
    QCOMPARE(entity.value("name").toString(), QStringLiteral("Čerpadlo switched"));
    QCOMPARE(entity.value("state_topic").toString(), kBase + "/event");
    QCOMPARE(entity.value("event_types").toArray(), QJsonArray({"on", "off"}));
    QCOMPARE(entity.value("unique_id").toString(), QStringLiteral("cab_relay_1_event"));
    QTRY_VERIFY(!m_observer->last("homeassistant/event/cab/relay_4_event/config").isEmpty());

    // The template, rendered as Home Assistant renders it (Jinja): relay 1's
    // events become its event type with the source and client, any other
    // channel's an empty object, which is no event.
    if (QProcess::execute("python3", {"-c", "import jinja2"}) != 0)
        QSKIP("needs python3-jinja2 to render the template");
    const auto render = [&entity](const QByteArray &event) {
        QProcess python;
        python.start("python3", {"-c", "import json, sys, jinja2\n"
                                       "t = jinja2.Environment().from_string(sys.argv[1])\n"
                                       "print(t.render(value_json=json.loads(sys.argv[2]), value=sys.argv[2]))",
                                 entity.value("value_template").toString(), QString::fromUtf8(event)});
        python.waitForFinished(kWaitMs);
        return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    };
    ChannelEvent event;
    event.time = QDateTime::currentDateTime();
    event.channel = Channel{Channel::Kind::Relay, 1};
    event.state = true;
    event.previous = false;
    event.source = QStringLiteral("broker");
    event.client = QStringLiteral("panel \"A\"");
    QCOMPARE(render(event.toJson()), (QJsonObject{{"event_type", "on"}, {"source", "broker"},
                                                   {"client", "panel \"A\""}, {"previous", "off"}}));
    event.channel = Channel{Channel::Kind::Relay, 2};
    QCOMPARE(render(event.toJson()), QJsonObject());
    event.channel = Channel{Channel::Kind::Input, 1};
    QCOMPARE(render(event.toJson()), QJsonObject());
}

void TestMqtt::offOfAPulsedRelayIsAnOff()
{
    // Relay 2 pulses when it goes on, and is on: OFF switches it off, and never pulses it.
    QVERIFY(startBridge({}, "[Module]\nDevice=" + m_link.toLocal8Bit() + "\n[Channels]\nRelay2PulseMs=500\n"));
    QTRY_COMPARE(m_observer->last(kBase + "/relay/2/state"), QByteArray("ON"));
    m_observer->publish(kBase + "/relay/2/set", "OFF");
    QTRY_COMPARE(m_observer->last(kBase + "/relay/2/state"), QByteArray("OFF"));
    QTRY_VERIFY(m_sim->received().contains("*S0"));
    QVERIFY2(!m_sim->received().contains("*S1"), qPrintable(m_sim->received().join(' ')));
}

void TestMqtt::aRelayThatDoesNotObey()
{
    // Relay 2 is on, and its contact has welded: its automatic off is tried
    // at a pace, and the broker and Home Assistant are told, once.
    m_sim.reset(new SimProcess({"--link", m_link, "--relays", "0100", "--stuck", "2", "--trace"}));
    QVERIFY(m_sim->started());
    QVERIFY(startBridge({}, "[Module]\nDevice=" + m_link.toLocal8Bit() + "\n[Channels]\nRelay2AutoOffSeconds=1\n"));
    const QString fault = kBase + "/relay/2/fault";
    QTRY_COMPARE(m_observer->last(fault), QByteArray("stuck-on"));
    const qint64 at = QDateTime::currentMSecsSinceEpoch();
    // The module's trace may come after the broker's news of it.
    QTRY_VERIFY(m_sim->received().count("*S0") >= 2);
    const int tries = int(m_sim->received().count("*S0"));
    QVERIFY2(tries <= 3, qPrintable(QString::number(tries)));
    // Its event says what asked the relay off.
    QTRY_VERIFY(m_observer->count(kBase + "/event") > 0);
    std::optional<ChannelEvent> began;
    for (const Message &message : m_observer->messages()) {
        if (message.topic == kBase + "/event")
            if (const auto event = ChannelEvent::fromJson(message.payload); event && event->fault != RelayFault::None)
                began = event;
    }
    QVERIFY(began);
    QCOMPARE(began->fault, RelayFault::StuckOn);
    QVERIFY(!began->faultEnded);
    QCOMPARE(began->source, QStringLiteral("auto-off"));
    // Two tries more, at its pace (a loop would have made thousands by
    // then); said once in the log.
    QTRY_VERIFY_WITH_TIMEOUT(m_sim->received().count("*S0") >= tries + 2, 20000);
    const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - at;
    QVERIFY2(m_sim->received().count("*S0") - tries <= 2 + elapsed / 1000, qPrintable(QString::number(m_sim->received().count("*S0"))));
    QCOMPARE(bridgeLog().count("does not go off"), 1);
    // Home Assistant's problem sensor reads the topic.
    const QJsonObject sensor =
        QJsonDocument::fromJson(m_observer->last("homeassistant/binary_sensor/cab/relay_2_fault/config")).object();
    QCOMPARE(sensor.value("device_class").toString(), QStringLiteral("problem"));
    QCOMPARE(sensor.value("state_topic").toString(), fault);
    if (QProcess::execute("python3", {"-c", "import jinja2"}) == 0) {
        const auto render = [&sensor](const QString &value) {
            QProcess python;
            python.start("python3", {"-c", "import sys, jinja2\n"
                                           "print(jinja2.Environment().from_string(sys.argv[1]).render(value=sys.argv[2]))",
                                     sensor.value("value_template").toString(), value});
            python.waitForFinished(kWaitMs);
            return python.readAllStandardOutput().trimmed();
        };
        QCOMPARE(render("stuck-on"), QByteArray("ON"));
        QCOMPARE(render(""), QByteArray("OFF"));
    }
    // The contact frees itself: the next try works, the fault is cleared.
    m_sim->press("u");
    QTRY_COMPARE_WITH_TIMEOUT(m_observer->last(kBase + "/relay/2/state"), QByteArray("OFF"), 70000);
    QTRY_COMPARE(m_observer->last(fault), QByteArray(""));
    QTRY_COMPARE(bridgeLog().count("relay 2 goes off again"), 1);
}

QTEST_GUILESS_MAIN(TestMqtt)
#include "tst_mqtt.moc"
