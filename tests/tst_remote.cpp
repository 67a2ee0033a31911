// The front ends reaching a module through a broker: the real bridge on the
// simulator, a real Mosquitto broker, kavletctl as a process and the window.
#include "BoxWatcher.h"
#include "BridgeProcess.h"
#include "ErrorBox.h"
#include "HistoryWindow.h"
#include "IniFile.h"
#include "Main.h"
#include "MqttPeers.h"
#include "PortMap.h"
#include "SerialDevice.h"
#include "SimProcess.h"
#include "ModuleLink.h"
#include "Waits.h"
#include "WindowReads.h"

#include <QCheckBox>
#include <QTreeWidget>
#include <QDeadlineTimer>
#include <QDir>
#include <QHostInfo>
#include <QStandardPaths>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>

#include <mosquitto.h>

#include <csignal>

namespace {

const QString kBase = QStringLiteral("kavlet/cab");

struct Run
{
    int status = -1;
    QStringList out;
    QString err;
};

Run kavletctl(const QStringList &arguments, const QByteArray &password = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!password.isEmpty())
        environment.insert("KAVLET_MQTT_PASSWORD", QString::fromLatin1(password));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KAVLETCTL_PATH), arguments);
    Run run;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.status = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The module items of the port menu, opened as the operator opens it.
QStringList moduleItems(TfMain *window)
{
    window->Port1->popup(window->mapToGlobal(QPoint(0, 0)));
    QStringList items;
    for (QAction *item : window->Port1->actions()) {
        if (item->objectName() == "miModule")
            items << item->text() + (item->isChecked() ? "*" : "");
    }
    window->Port1->hide();
    return items;
}

QAction *moduleItem(TfMain *window, const QString &id)
{
    window->Port1->popup(window->mapToGlobal(QPoint(0, 0)));
    for (QAction *item : window->Port1->actions()) {
        if (item->objectName() == "miModule" && item->data().toString() == id)
            return item;
    }
    return nullptr;
}

} // namespace

class TestRemote : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void refreshPulseAndInfoTopics();
    void pulseOutlivesItsClient();
    void twoPulsesAtOnce();
    void unknownSourceShownAsItCame();
    void ctlCommands();
    void ctlExitStatuses();
    void ctlLoginRefusedAndAccepted();
    void inUseNamesTheBroker();
    void windowShowsTheModule();
    void windowUnconfirmedClick();
    void windowWhileBridgeOrBrokerAway();
    void nothingPromisedWhileAway();
    void windowModuleList();
    void theBridgesChannels();
    void ctlThroughTheBrokerEdges();
    void inUseNamesABridgeOnDefaults_data();
    void inUseNamesABridgeOnDefaults();
    void windowOneBoxForOneCause();

private:
    bool startBridge(BridgeProcess &bridge, const QString &id, const QString &device, const QByteArray &extra = {});
    QString brokerArgument() const { return QStringLiteral("127.0.0.1:%1").arg(m_broker->port()); }
    void writeSettings(const QByteArray &extra);
    TfMain *startWindow(const QString &module);

    QScopedPointer<PortMap> m_map;
    QScopedPointer<Broker> m_broker;
    QScopedPointer<SimProcess> m_sim;
    QScopedPointer<Observer> m_observer;
    BridgeProcess m_bridge;
    QString m_link;
    QScopedPointer<TfMain> m_window;
};

void TestRemote::initTestCase()
{
    mosquitto_lib_init();
    if (BrokerProgram().isEmpty())
        QSKIP("needs the mosquitto broker (apt install mosquitto)");
    InstallErrorBox();
}

void TestRemote::init()
{
    m_map.reset(new PortMap);
    m_broker.reset(new Broker(m_map->directory()));
    QVERIFY(m_broker->start());
    m_link = m_map->directory() + "/module";
    m_sim.reset(new SimProcess({"--link", m_link, "--inputs", "1010", "--relays", "0100", "--trace"}));
    QVERIFY(m_sim->started());
    m_observer.reset(new Observer(m_broker->port()));
    QVERIFY(m_observer->connected());
    QVERIFY(startBridge(m_bridge, "cab", m_link));
    QTRY_COMPARE(m_observer->last(kBase + "/availability"), QByteArray("online"));
}

void TestRemote::cleanup()
{
    m_window.reset();
    if (QTest::currentTestFailed())
        qInfo("the bridge logged:\n%s", qPrintable(m_bridge.log()));
    if (m_bridge.state() == QProcess::Running)
        ::kill(pid_t(m_bridge.processId()), SIGCONT);
    m_bridge.stopAsAService(m_link);
    // A bridge killed on purpose leaves its lock file.
    if (const QString lock = SerialDevice::lockFilePath(m_link); !lock.isEmpty())
        QFile::remove(lock);
    m_observer.reset();
    m_sim.reset();
    m_broker.reset();
    m_map.reset();
}

bool TestRemote::startBridge(BridgeProcess &bridge, const QString &id, const QString &device, const QByteArray &extra)
{
    return bridge.startWith(m_map->directory() + "/" + id + ".ini",
                            "[Mqtt]\nHost=127.0.0.1\nPort=" + QByteArray::number(m_broker->port()) + "\nDeviceId="
                                + id.toLatin1() + "\nRefreshSeconds=0\nDiscovery=0\n" + extra + "[Module]\nDevice="
                                + device.toLocal8Bit() + "\n");
}

void TestRemote::writeSettings(const QByteArray &extra)
{
    QFile file(m_map->settingsPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Mqtt]\nHost=127.0.0.1\nPort=" + QByteArray::number(m_broker->port()) + "\n" + extra);
}

TfMain *TestRemote::startWindow(const QString &module)
{
    m_window.reset(new TfMain);
    if (!module.isEmpty())
        m_window->setModuleForThisRun(module);
    m_window->show();
    return m_window.data();
}

void TestRemote::refreshPulseAndInfoTopics()
{
    // What the bridge says of itself is kept for clients that come later.
    const auto info = QJsonDocument::fromJson(m_observer->last(kBase + "/info")).object();
    QCOMPARE(info.value("id").toString(), QStringLiteral("cab"));
    QCOMPARE(info.value("port").toString(), m_link);
    QCOMPARE(info.value("version").toString(), QStringLiteral(KAVLET_VERSION));

    // A refresh reads every channel and publishes each again, unchanged or not.
    QTRY_COMPARE(m_observer->count(kBase + "/relay/4/state"), 1);
    m_observer->publish(kBase + "/refresh", "");
    QTRY_COMPARE(m_sim->received().mid(8, 8).size(), 8);
    for (const char *topic : {"input/1", "input/4", "relay/1", "relay/4"})
        QTRY_COMPARE(m_observer->count(kBase + "/" + topic + "/state"), 2);

    // A pulse: on, then off by the bridge's own clock.
    m_observer->publish(kBase + "/relay/3/pulse", "200");
    QTRY_COMPARE(m_sim->received().mid(16), QStringList({"*T1", "*T0"}));
    QTRY_COMPARE(m_observer->last(kBase + "/relay/3/state"), QByteArray("OFF"));

    // Malformed or out of range: refused, and nothing switched.
    for (const QByteArray &bad : {QByteArray("0"), QByteArray("-5"), QByteArray("86400001"), QByteArray("1.5"),
                                  QByteArray("abc")})
        m_observer->publish(kBase + "/relay/3/pulse", bad);
    QTRY_COMPARE(m_bridge.log().count("ignored pulse"), 5);
    m_observer->publish(kBase + "/relay/1/set", "ON");
    QTRY_COMPARE(m_sim->received().mid(18), QStringList({"*R1"}));

    // The info stays after a clean stop; the status says the bridge is gone.
    m_bridge.stopAsAService(m_link);
    Observer late(m_broker->port());
    QTRY_COMPARE(late.last(kBase + "/status"), QByteArray("offline"));
    QTRY_COMPARE(late.last(kBase + "/info"), m_observer->last(kBase + "/info"));

    // A pulse and a refresh left retained do not fire again at the next start.
    m_observer->publish(kBase + "/relay/3/pulse", "200", true);
    m_observer->publish(kBase + "/refresh", "1", true);
    QVERIFY(startBridge(m_bridge, "cab", m_link));
    QTRY_VERIFY(m_bridge.log().contains("ignored a retained command on " + kBase + "/relay/3/pulse")
                && m_bridge.log().contains("ignored a retained refresh"));
    // Its start reads the module once; nothing more.
    QTRY_COMPARE(m_sim->received().size(), 27);
    m_observer->publish(kBase + "/relay/1/set", "OFF");
    QTRY_COMPARE(m_sim->received().mid(27), QStringList({"*R0"}));
    m_observer->publish(kBase + "/relay/3/pulse", "", true);
    m_observer->publish(kBase + "/refresh", "", true);
}

void TestRemote::pulseOutlivesItsClient()
{
    // A client that starts a long pulse and goes away does not leave the relay on.
    QProcess client;
    client.start(QStringLiteral(KAVLETCTL_PATH), {"--broker", brokerArgument(), "--module", "cab", "pulse", "relay 4", "1500"});
    QTRY_COMPARE(m_observer->last(kBase + "/relay/4/state"), QByteArray("ON"));
    client.kill();
    QVERIFY(client.waitForFinished(10000));
    QTRY_COMPARE(m_sim->received().mid(8), QStringList({"*U1", "*U0"}));
    QTRY_COMPARE(m_observer->last(kBase + "/relay/4/state"), QByteArray("OFF"));
}

void TestRemote::twoPulsesAtOnce()
{
    // Two relays pulsed at once through the broker: each pulse ends, and
    // each is told so, not only the last one asked.
    writeSettings({});
    TfMain *window = startWindow("cab");
    ModuleLink *link = window->link();
    QTRY_VERIFY(link->report().isUp());
    QSignalSpy ended(link, &ModuleLink::pulseEnded);
    link->pulseRelay(Channel{Channel::Kind::Relay, 3}, 300);
    link->pulseRelay(Channel{Channel::Kind::Relay, 4}, 300);
    QTRY_COMPARE(ended.count(), 2);
    QStringList relays;
    for (const QList<QVariant> &arguments : ended) {
        QVERIFY(arguments[1].toBool());
        relays << arguments[0].value<Channel>().name();
    }
    relays.sort();
    QCOMPARE(relays, QStringList({"relay 3", "relay 4"}));
    QTRY_COMPARE(m_observer->last(kBase + "/relay/3/state"), QByteArray("OFF"));
    QTRY_COMPARE(m_observer->last(kBase + "/relay/4/state"), QByteArray("OFF"));
}

void TestRemote::unknownSourceShownAsItCame()
{
    // A newer bridge names a source this window has no word for: the box's
    // tooltip and the history show it as it came.
    writeSettings({});
    TfMain *window = startWindow("cab");
    QTRY_VERIFY(window->link()->report().isUp());
    ChannelEvent event;
    event.time = QDateTime::currentDateTime();
    event.channel = Channel{Channel::Kind::Relay, 2};
    event.state = true;
    event.previous = false;
    event.source = QStringLiteral("robot");
    event.client = QStringLiteral("arm 7");
    m_observer->publish(kBase + "/event", event.toJson());
    QTRY_VERIFY2(window->cbReleS->toolTip().contains(QStringLiteral(" – robot (arm 7)")),
                 qPrintable(window->cbReleS->toolTip()));
    QTest::keyClick(window, Qt::Key_H, Qt::ControlModifier);
    HistoryWindow *history = nullptr;
    QTRY_VERIFY((history = window->findChild<HistoryWindow *>()) && history->isVisible());
    QTRY_VERIFY(history->list()->topLevelItemCount() > 0);
    QCOMPARE(history->list()->topLevelItem(0)->text(4), QStringLiteral("robot (arm 7)"));
}

void TestRemote::ctlCommands()
{
    const QStringList remote{"--broker", brokerArgument(), "--module", "cab"};
    // The bridge's reads at its start.
    QTRY_COMPARE(m_sim->received().size(), 8);
    Run run = kavletctl(remote + QStringList{"get"});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QStringList({"input 1 on", "input 2 off", "input 3 on", "input 4 off", "relay 1 off",
                                   "relay 2 on", "relay 3 off", "relay 4 off"}));

    run = kavletctl(remote + QStringList{"--json", "set", "relay 1", "on"});
    QCOMPARE(run.status, 0);
    const QJsonObject switched = QJsonDocument::fromJson(run.out.value(0).toUtf8()).object();
    QCOMPARE(switched.value("state").toString(), QStringLiteral("on"));
    QCOMPARE(switched.value("confirmed").toBool(), true);
    // The switch, and nothing for the get before it: it asked the module nothing.
    QTRY_COMPARE(m_sim->received().mid(8), QStringList({"*R1"}));

    run = kavletctl(remote + QStringList{"pulse", "r3", "100"});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QStringList({"relay 3 on", "relay 3 off"}));
    QTRY_COMPARE(m_sim->received().mid(9), QStringList({"*T1", "*T0"}));

    // The module the window shows, from its settings, without an option.
    writeSettings("[Comunications]\nModule=cab\n");
    run = kavletctl({"get", "relay 1"});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QStringList({"relay 1 on"}));

    // A second bridge, stopped: listed, and offline.
    SimProcess other({"--link", m_map->directory() + "/other"});
    BridgeProcess second;
    // Also when the test fails half way: no lock file is left behind.
    const auto stopSecond = qScopeGuard([&] { second.stopAsAService(m_map->directory() + "/other"); });
    QVERIFY(startBridge(second, "two", m_map->directory() + "/other"));
    QTRY_COMPARE(m_observer->last("kavlet/two/availability"), QByteArray("online"));
    second.stopAsAService(m_map->directory() + "/other");
    run = kavletctl({"--broker", brokerArgument(), "modules"});
    QCOMPARE(run.status, 0);
    // Each with both states: the bridge's, and the module's as its bridge says.
    QCOMPARE(run.out, QStringList({"cab online answering " + m_link, "two offline unknown " + m_map->directory() + "/other"}));
    run = kavletctl({"--json", "modules"});
    QCOMPARE(run.out.size(), 2);
    QCOMPARE(run.out.value(0), R"({"id":"cab","online":true,"module":"answering","port":")" + m_link + R"(","version":")"
                                   KAVLET_VERSION R"("})");
    QCOMPARE(QJsonDocument::fromJson(run.out.value(1).toUtf8()).object().value("online"), QJsonValue(false));
    QCOMPARE(QJsonDocument::fromJson(run.out.value(1).toUtf8()).object().value("module"), QJsonValue("unknown"));

    // A watch prints what changes, and ends at the state awaited.
    QProcess watch;
    watch.start(QStringLiteral(KAVLETCTL_PATH), remote + QStringList{"watch", "--until", "input 2 on", "--for", "60"});
    QVERIFY(watch.waitForStarted());
    QByteArray printed;
    QDeadlineTimer deadline(kWaitMs);
    // The key is pressed again until the watch, once subscribed, sees the change.
    while (!printed.contains("input 2 on") && !deadline.hasExpired() && watch.state() == QProcess::Running) {
        m_sim->press("b");
        watch.waitForReadyRead(500);
        printed += watch.readAllStandardOutput();
    }
    QVERIFY2(printed.contains("input 2 on"), printed.constData());
    QVERIFY(watch.waitForFinished(kWaitMs));
    QCOMPARE(watch.exitCode(), 0);
}

void TestRemote::ctlExitStatuses()
{
    const QStringList remote{"--broker", brokerArgument(), "--module"};
    Run run = kavletctl(remote + QStringList{"nope", "get"});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("no module nope on the broker"), qPrintable(run.err));

    run = kavletctl({"--broker", QStringLiteral("127.0.0.1:%1").arg(freePort()), "--module", "cab", "get"});
    QCOMPARE(run.status, 3);
    QVERIFY2(run.err.contains("cannot reach the broker"), qPrintable(run.err));

    run = kavletctl({"--module", "cab", "get"});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains("no broker"), qPrintable(run.err));

    // A bridge that takes no command: the switch is not confirmed in time.
    ::kill(pid_t(m_bridge.processId()), SIGSTOP);
    run = kavletctl(remote + QStringList{"cab", "set", "relay 4", "on"});
    ::kill(pid_t(m_bridge.processId()), SIGCONT);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("did not confirm on"), qPrintable(run.err));
    QCOMPARE(run.out, QStringList({"relay 4 off"}));

    // The module silent behind its bridge, then the bridge gone.
    m_sim->stop();
    QTRY_COMPARE(m_observer->last(kBase + "/availability"), QByteArray("offline"));
    run = kavletctl(remote + QStringList{"cab", "get"});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("does not answer"), qPrintable(run.err));
    m_bridge.stopAsAService(m_link);
    run = kavletctl(remote + QStringList{"cab", "get"});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("its bridge does not run"), qPrintable(run.err));
}

void TestRemote::ctlLoginRefusedAndAccepted()
{
    if (QStandardPaths::findExecutable(QStringLiteral("mosquitto_passwd")).isEmpty())
        QSKIP("needs mosquitto_passwd (apt install mosquitto)");
    QVERIFY(QDir().mkpath(m_map->directory() + "/guarded"));
    Broker locked(m_map->directory() + "/guarded", Broker::Access::Login);
    QVERIFY(locked.start());
    const QStringList remote{"--broker", QStringLiteral("127.0.0.1:%1").arg(locked.port()), "--user",
                             Broker::kLoginUser, "modules"};
    Run run = kavletctl(remote, "wrong");
    QCOMPARE(run.status, 3);
    QVERIFY2(run.err.contains("refused the login"), qPrintable(run.err));
    // The password from the environment; never from the command line.
    run = kavletctl(remote, Broker::kLoginPassword);
    QCOMPARE(run.status, 0);
    run = kavletctl({"--password", "x", "modules"});
    QCOMPARE(run.status, 2);

    // The window says so too.
    QFile settings(m_map->settingsPath());
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    settings.write("[Mqtt]\nHost=127.0.0.1\nPort=" + QByteArray::number(locked.port()) + "\nUser="
                   + Broker::kLoginUser + "\nPassword=wrong\n[Comunications]\nModule=cab\n");
    settings.close();
    TfMain *window = startWindow({});
    QTRY_COMPARE(linkShown(window), QStringLiteral("Kavlet – cab (MQTT) – přihlášení odmítnuto"));
    QCOMPARE(lamps(window) + boxes(window), QStringLiteral("????????"));
}

void TestRemote::inUseNamesTheBroker()
{
    // The bridge holds the port: the message says where the module is.
    const Run run = kavletctl({"--device", m_link, "get"});
    QCOMPARE(run.status, 3);
    QVERIFY2(run.err.contains(QStringLiteral("in use by kavlet-mqtt (pid %1)").arg(m_bridge.processId()))
                 && run.err.contains("kavletctl --broker 127.0.0.1:" + QString::number(m_broker->port()) + " --module cab"),
             qPrintable(run.err));
}

void TestRemote::windowShowsTheModule()
{
    writeSettings("[Comunications]\nPort=3\n");
    TfMain *window = startWindow("cab");
    QTRY_COMPARE(lamps(window) + boxes(window), QStringLiteral("10100100"));
    QCOMPARE(linkShown(window), QStringLiteral("Kavlet – cab (MQTT)"));
    // The port is left to the bridge.
    QVERIFY(!portOf(window)->isOpen());

    m_sim->press("b");
    QTRY_COMPARE(lamps(window), QStringLiteral("1110"));
    click(window->cbReleR);
    QTRY_COMPARE(m_sim->received().mid(8), QStringList({"*R1"}));
    QTRY_COMPARE(boxes(window), QStringLiteral("1100"));
    QCOMPARE(linkShown(window), QStringLiteral("Kavlet – cab (MQTT)"));

    // Aktualizace asks the bridge, which reads every channel; no state read
    // is published back as a command. (The click's command is seen first, so
    // that it is not counted below.)
    QTRY_COMPARE(m_observer->count(kBase + "/relay/1/set"), 1);
    m_observer->clear();
    window->Aktualizace1->trigger();
    QTRY_COMPARE(m_observer->count(kBase + "/refresh"), 1);
    QTRY_COMPARE(m_sim->received().size(), 17);
    QTRY_COMPARE(m_observer->count(kBase + "/relay/4/state"), 1);
    QCOMPARE(m_observer->count(kBase + "/relay/1/set") + m_observer->count(kBase + "/relay/2/set"), 0);

    // --module is for this run: the settings keep what they had.
    window->close();
    QCOMPARE(IniFile(m_map->settingsPath()).readString("Comunications", "Module", "(none)"), QStringLiteral("(none)"));
    QCOMPARE(IniFile(m_map->settingsPath()).readInteger("Comunications", "Port", 0), 3);
}

void TestRemote::windowUnconfirmedClick()
{
    writeSettings({});
    TfMain *window = startWindow("cab");
    QTRY_COMPARE(boxes(window), QStringLiteral("0100"));
    ::kill(pid_t(m_bridge.processId()), SIGSTOP);
    click(window->cbReleT);
    QCOMPARE(boxes(window), QStringLiteral("0110"));
    // No state within its time: the box shows the last one published.
    QTRY_COMPARE(boxes(window), QStringLiteral("0100"));
    QCOMPARE(linkShown(window), QStringLiteral("Kavlet – cab (MQTT) – nepotvrzeno"));
    // The bridge takes the command late, and the box follows its state.
    ::kill(pid_t(m_bridge.processId()), SIGCONT);
    QTRY_COMPARE(boxes(window), QStringLiteral("0110"));
    click(window->cbReleT);
    QTRY_COMPARE(boxes(window), QStringLiteral("0100"));
    QTRY_COMPARE(linkShown(window), QStringLiteral("Kavlet – cab (MQTT)"));
}

void TestRemote::windowWhileBridgeOrBrokerAway()
{
    writeSettings({});
    TfMain *window = startWindow("cab");
    QTRY_COMPARE(lamps(window) + boxes(window), QStringLiteral("10100100"));

    // The bridge killed: its last will says so, and nothing is known.
    ::kill(pid_t(m_bridge.processId()), SIGKILL);
    QTRY_COMPARE(linkShown(window), QStringLiteral("Kavlet – cab (MQTT) – most nedostupný"));
    QCOMPARE(lamps(window) + boxes(window), QStringLiteral("????????"));
    QTRY_COMPARE(m_bridge.state(), QProcess::NotRunning);
    QFile::remove(SerialDevice::lockFilePath(m_link));
    QVERIFY(startBridge(m_bridge, "cab", m_link));
    QTRY_COMPARE(lamps(window) + boxes(window), QStringLiteral("10100100"));
    QCOMPARE(linkShown(window), QStringLiteral("Kavlet – cab (MQTT)"));

    // The module silent behind its bridge.
    ::kill(pid_t(m_bridge.processId()), SIGSTOP);
    m_observer->publish(kBase + "/availability", "offline", true);
    QTRY_COMPARE(linkShown(window), QStringLiteral("Kavlet – cab (MQTT) – bez spojení"));
    QCOMPARE(lamps(window) + boxes(window), QStringLiteral("????????"));
    m_observer->publish(kBase + "/availability", "online", true);
    ::kill(pid_t(m_bridge.processId()), SIGCONT);
    QTRY_COMPARE(linkShown(window), QStringLiteral("Kavlet – cab (MQTT)"));

    // The broker away, and back: the window finds it again by itself.
    m_broker->stop();
    QTRY_COMPARE(linkShown(window), QStringLiteral("Kavlet – cab (MQTT) – server nedostupný"));
    QCOMPARE(lamps(window) + boxes(window), QStringLiteral("????????"));
    QVERIFY(m_broker->start());
    QTRY_COMPARE(lamps(window) + boxes(window), QStringLiteral("10100100"));
    QCOMPARE(linkShown(window), QStringLiteral("Kavlet – cab (MQTT)"));
}

void TestRemote::nothingPromisedWhileAway()
{
    // Relay 2 on with its automatic off, relay 1 on a schedule: the bridge's
    // promises shown while it is there, and not while it is gone.
    m_bridge.stopAsAService(m_link);
    QVERIFY(startBridge(m_bridge, "cab", m_link,
                        "[Channels]\nRelay1Schedule=daily 23:59 on\nRelay2AutoOffSeconds=600\n"));
    writeSettings({});
    TfMain *window = startWindow("cab");
    QTRY_VERIFY2(window->cbReleS->toolTip().startsWith(QStringLiteral("Vypne se za 9 min")),
                 qPrintable(window->cbReleS->toolTip()));
    QTRY_VERIFY2(window->cbReleR->toolTip().contains(QStringLiteral("(plán)")), qPrintable(window->cbReleR->toolTip()));
    const Channel relay1{Channel::Kind::Relay, 1};
    const Channel relay2{Channel::Kind::Relay, 2};
    QVERIFY(window->link()->nextSwitch(relay1));

    ::kill(pid_t(m_bridge.processId()), SIGKILL);
    QTRY_COMPARE(linkShown(window), QStringLiteral("Kavlet – cab (MQTT) – most nedostupný"));
    QVERIFY(!window->link()->nextSwitch(relay1));
    QVERIFY(!window->link()->secondsUntilOff(relay2));
    QTRY_VERIFY2(!window->cbReleR->toolTip().contains(QStringLiteral("(plán)")), qPrintable(window->cbReleR->toolTip()));
    QTRY_VERIFY2(!window->cbReleS->toolTip().contains(QStringLiteral("Vypne se")), qPrintable(window->cbReleS->toolTip()));
}

void TestRemote::windowModuleList()
{
    const QString otherLink = m_map->directory() + "/other";
    SimProcess other({"--link", otherLink, "--inputs", "0001"});
    BridgeProcess second;
    const auto stopSecond = qScopeGuard([&] { second.stopAsAService(otherLink); });
    QVERIFY(startBridge(second, "two", otherLink));
    QTRY_COMPARE(m_observer->last("kavlet/two/availability"), QByteArray("online"));
    writeSettings("[Comunications]\nModule=cab\n");
    TfMain *window = startWindow({});
    QTRY_COMPARE(lamps(window), QStringLiteral("1010"));
    QTRY_COMPARE(moduleItems(window), QStringList({"cab – odpovídá*", "two – odpovídá"}));

    // Chosen from the menu: shown, and saved.
    QAction *two = moduleItem(window, "two");
    QVERIFY(two);
    two->trigger();
    window->Port1->hide();
    QTRY_COMPARE(lamps(window), QStringLiteral("0001"));
    QCOMPARE(linkShown(window), QStringLiteral("Kavlet – two (MQTT)"));
    second.stopAsAService(otherLink);
    QTRY_COMPARE(linkShown(window), QStringLiteral("Kavlet – two (MQTT) – most nedostupný"));
    QTRY_COMPARE(moduleItems(window), QStringList({"cab – odpovídá", "two – most neběží*"}));
    window->close();
    QCOMPARE(IniFile(m_map->settingsPath()).readString("Comunications", "Module", {}), QStringLiteral("two"));

    // A COM item goes back to the port, and the module is no longer saved.
    window = startWindow({});
    QTRY_COMPARE(linkShown(window), QStringLiteral("Kavlet – two (MQTT) – most nedostupný"));
    IniFile(m_map->settingsPath()).writeString("Ports", "COM2", otherLink);
    window->Port1->popup(window->mapToGlobal(QPoint(0, 0)));
    window->miCOM2->trigger();
    window->Port1->hide();
    QTRY_COMPARE(linkShown(window), QStringLiteral("Kavlet – COM 2"));
    QCOMPARE(lamps(window), QStringLiteral("0001"));
    window->close();
    QCOMPARE(IniFile(m_map->settingsPath()).readString("Comunications", "Module", "(none)"), QStringLiteral("(none)"));
}

void TestRemote::theBridgesChannels()
{
    // The bridge's own names and rules reach every panel; relay 2 is on.
    m_bridge.stopAsAService(m_link);
    QVERIFY(startBridge(m_bridge, "cab", m_link,
                        "[Channels]\nInput2Name=Dveře\nRelay1Name=Čerpadlo\nRelay2AutoOffSeconds=600\n"
                        "Interlocks=1+2\n"));
    QTRY_VERIFY(m_observer->last(kBase + "/info").contains("Čerpadlo"));
    // An event some other client left retained is old news, not a switch.
    m_observer->publish(kBase + "/event",
                        R"({"time":"2026-01-01T00:00:00.000+01:00","kind":"relay","channel":4,"name":"",)"
                        R"("state":"ON","previous":"OFF","source":"schedule","client":"stale"})",
                        true);
    const auto clearStale = qScopeGuard([this] { m_observer->publish(kBase + "/event", QByteArray(), true); });
    writeSettings({});
    TfMain *window = startWindow("cab");
    QTRY_COMPARE(window->cbReleR->text(), QStringLiteral("Čerpadlo"));
    QCOMPARE(window->Label2->text(), QStringLiteral("Dveře"));
    QTRY_COMPARE(boxes(window), QStringLiteral("0100"));
    // The bridge's time, as it publishes it.
    QTRY_VERIFY2(window->cbReleS->toolTip().startsWith(QStringLiteral("Vypne se za 9 min")),
                 qPrintable(window->cbReleS->toolTip()));

    // The bridge's interlock holds for a remote click.
    click(window->cbReleR);
    QTRY_COMPARE(boxes(window), QStringLiteral("1000"));
    // The simulator's own account of it may come a moment after the broker's.
    QTRY_VERIFY2(m_sim->received().indexOf("*S0") >= 0
                     && m_sim->received().indexOf("*S0") < m_sim->received().indexOf("*R1"),
                 qPrintable(m_sim->received().join(' ')));
    // No time left; each box says who switched it, as the bridge recorded it:
    // this window, by the name it gives itself.
    const QString client = QStringLiteral(" \\(kavlet [^@ ]+@[^ ]+ \\(pid %1\\)\\)$").arg(QCoreApplication::applicationPid());
    const QRegularExpression byWindow(QStringLiteral("^Zapnuto \\d\\d:\\d\\d:\\d\\d – server MQTT") + client);
    const QRegularExpression byInterlock(QStringLiteral("^Vypnuto \\d\\d:\\d\\d:\\d\\d – blokování") + client);
    QTRY_VERIFY2(byInterlock.match(window->cbReleS->toolTip()).hasMatch(), qPrintable(window->cbReleS->toolTip()));
    QTRY_VERIFY2(byWindow.match(window->cbReleR->toolTip()).hasMatch(), qPrintable(window->cbReleR->toolTip()));
    QVERIFY2(window->cbReleU->toolTip().isEmpty(), qPrintable(window->cbReleU->toolTip()));

    // kavletctl through the broker takes and prints the same names.
    const Run run = kavletctl({"--broker", brokerArgument(), "--module", "cab", "get", "čerpadlo", "dveře"});
    QCOMPARE(run.out, QStringList({"relay 1 (Čerpadlo) on", "input 2 (Dveře) off"}));
    QCOMPARE(run.status, 0);
}

void TestRemote::ctlThroughTheBrokerEdges()
{
    const QStringList remote{"--broker", brokerArgument(), "--module", "cab"};
    // A pulse longer than a switch's confirmation is followed to the bridge's off.
    Run run = kavletctl(remote + QStringList{"pulse", "r1", "3000"});
    QCOMPARE(run.out, QStringList({"relay 1 on", "relay 1 off"}));
    QCOMPARE(run.err, QString());
    QCOMPARE(run.status, 0);

    // A state published again unchanged is no change: the watch prints the
    // two changes around a refresh, and nothing for the refresh.
    QProcess watch;
    watch.start(QStringLiteral(KAVLETCTL_PATH), remote + QStringList{"watch"});
    QVERIFY(watch.waitForStarted());
    QByteArray printed;
    QDeadlineTimer deadline(kWaitMs);
    while (!printed.contains("input 2 on") && !deadline.hasExpired()) {
        m_sim->press("b");
        watch.waitForReadyRead(500);
        printed += watch.readAllStandardOutput();
        if (!printed.contains("input 2 on") && printed.contains("input 2 off"))
            printed.clear();
    }
    QVERIFY(printed.contains("input 2 on"));
    const int before = m_observer->count(kBase + "/input/1/state");
    m_observer->publish(kBase + "/refresh", "1");
    QTRY_VERIFY(m_observer->count(kBase + "/input/1/state") > before);
    m_sim->press("b");
    QTRY_VERIFY((printed += watch.readAllStandardOutput()).contains("input 2 off"));
    watch.terminate();
    QVERIFY(watch.waitForFinished(kWaitMs));
    QStringList changes;
    for (const QString &line : QString::fromLocal8Bit(printed + watch.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        changes << line.mid(line.indexOf(' ') + 1);
    QCOMPARE(changes, QStringList({"input 2 on", "input 2 off"}));

    // A name only this machine's file knows: said where names come from.
    writeSettings("[Channels]\nRelay1Name=Čerpadlo\n");
    run = kavletctl(remote + QStringList{"set", "čerpadlo", "on"});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains("unknown channel 'čerpadlo'; names through a broker come from the bridge's [Channels]"),
             qPrintable(run.err));
}

void TestRemote::inUseNamesABridgeOnDefaults_data()
{
    QTest::addColumn<QByteArray>("module"); // the bridge's [Module], and [Ports]; %1 the device
    QTest::addColumn<QString>("port");      // the id's part after the host name

    QTest::newRow("device") << QByteArray("[Module]\nDevice=%1\n") << "bench-module";
    // Its own COM number, not the one kavletctl would use.
    QTest::newRow("COM number") << QByteArray("[Module]\nPort=3\n[Ports]\nCOM3=%1\n") << "com3";
}

void TestRemote::inUseNamesABridgeOnDefaults()
{
    QFETCH(QByteArray, module);
    QFETCH(QString, port);
    // A second bridge with no DeviceId: the hint names the id it publishes.
    const QString other = m_map->directory() + "/bench-module";
    SimProcess sim({"--link", other});
    QVERIFY(sim.started());
    BridgeProcess second;
    const auto stopSecond = qScopeGuard([&] { second.stopAsAService(other); });
    QVERIFY(second.startWith(m_map->directory() + "/second.ini",
                             "[Mqtt]\nHost=127.0.0.1\nPort=" + QByteArray::number(m_broker->port()) + "\nDiscovery=0\n"
                                 + module.replace("%1", other.toLocal8Bit())));
    QString id = QHostInfo::localHostName().toLower() + "_" + port;
    for (QChar &c : id) {
        if (!(c.isLetterOrNumber() || c == u'_' || c == u'-'))
            c = u'_';
    }
    QTRY_COMPARE(m_observer->last("kavlet/" + id + "/availability"), QByteArray("online"));
    const Run run = kavletctl({"--device", other, "get"});
    QCOMPARE(run.status, 3);
    QVERIFY2(run.err.contains("--module " + id + "\n"), qPrintable(run.err));
}

void TestRemote::windowOneBoxForOneCause()
{
    // A password others can read: the broker's settings are refused, said
    // once, and the module they were to reach is not said missing again.
    QFile settings(m_map->settingsPath());
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[Mqtt]\nHost=127.0.0.1\nPort=" + QByteArray::number(m_broker->port())
                   + "\nUser=panel\nPassword=hidden\n[Comunications]\nModule=cab\n");
    settings.close();
    QVERIFY(settings.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    BoxWatcher watcher;
    TfMain *window = startWindow({});
    QTRY_COMPARE(watcher.seen.size(), 1);
    QVERIFY2(watcher.seen[0].text.contains("chmod 600"), qPrintable(watcher.seen[0].text));
    QVERIFY(!watcher.seen[0].text.contains("hidden"));
    // The start went on to the port, after any box it would show.
    QTRY_VERIFY(linkShown(window).startsWith("Kavlet – COM 2"));
    QCOMPARE(watcher.seen.size(), 1);
}

QTEST_MAIN(TestRemote)
#include "tst_remote.moc"

