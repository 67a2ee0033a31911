#include "FakeModule.h"
#include "IniFile.h"
#include "PendingOffs.h"
#include "PortMap.h"
#include "SerialDevice.h"
#include "PtyPeer.h"
#include "SimProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include "Waits.h"

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct Run
{
    int status = -1;
    QStringList out;
    QString err;
};

QStringList lines(const QByteArray &text)
{
    return QString::fromLocal8Bit(text).split('\n', Qt::SkipEmptyParts);
}

// The real program as a process of its own, as a script runs it; zone:
// the time zone it runs in, the machine's when empty.
Run kavletctl(const QStringList &arguments, const QString &zone = {})
{
    QProcess process;
    if (!zone.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TZ", zone);
        process.setProcessEnvironment(environment);
    }
    process.start(QStringLiteral(KAVLETCTL_PATH), arguments);
    Run run;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.status = process.exitCode();
    run.out = lines(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Presses the key on the simulator until the watch prints something: bytes
// sent before the watch has opened its port are dropped with the open. The
// output so far, or nothing when the time ran out.
QByteArray pressUntilPrinted(QProcess &watch, SimProcess &sim, const QByteArray &key)
{
    QByteArray printed;
    QDeadlineTimer deadline(30000);
    while (printed.isEmpty() && !deadline.hasExpired() && watch.state() == QProcess::Running) {
        sim.press(key);
        watch.waitForReadyRead(300);
        printed += watch.readAllStandardOutput();
    }
    return printed;
}

// A program has the device open: the serial port's lock file for it is there.
bool portIsOpen(const QString &device)
{
    return !SerialDevice::lockFilePath(device).isEmpty();
}

const QRegularExpression kIsoTime(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)"));

} // namespace

class TestCtl : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void commands_data();
    void commands();
    void badArguments_data();
    void badArguments();
    void portFromTheWindowsSettings();
    void comTwoWithoutAPortInTheSettings();
    void readBackConfirmsNothing();
    void silentModule();
    void portThatCannotBeOpened();
    void watchPrintsReports();
    void watchEndsWhenItsReaderGoesAway();
    void watchUntil_data();
    void watchUntil();
    void watchFollowsTheDeviceBack();
    void watchThroughSilence();
    void watchWithoutAModule_data();
    void watchWithoutAModule();
    void watchWaitsForAMissingDevice();
    void watchKeepsTheTimedOffs();
    void watchSaysARelayDoesNotObey();
    void offOfAPulsedRelayIsAnOff();
    void inUseByAWatchSaysHowToShare();
    void interlockOutcomes_data();
    void interlockOutcomes();
    void misspeltKeysRefused();
    void scheduleListed();
    void pendingOffsRunByAnyCommand();
    void watchSaysWhoSwitched();
    void interruptedPulseSwitchesOff();
    void channelsOnTheCommandLine();
    void helpAndVersion();

private:
    QScopedPointer<PortMap> m_map;
    QScopedPointer<SimProcess> m_sim;
};

void TestCtl::init()
{
    m_map.reset(new PortMap);
    // Inputs 1 and 3 on, relay 2 on.
    m_sim.reset(new SimProcess({"--inputs", "1010", "--relays", "0100", "--trace"}));
    QVERIFY(m_sim->started());
}

void TestCtl::cleanup()
{
    m_sim.reset();
    m_map.reset();
}

void TestCtl::commands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("output");
    QTest::addColumn<QStringList>("sent");

    QTest::newRow("get all") << QStringList{"get"} << 0
                             << QStringList{"input 1 on", "input 2 off", "input 3 on", "input 4 off",
                                            "relay 1 off", "relay 2 on", "relay 3 off", "relay 4 off"}
                             << QStringList{"*QA", "*QB", "*QC", "*QD", "*QR", "*QS", "*QT", "*QU"};
    QTest::newRow("get by every kind of name")
        << QStringList{"get", "in3", "relay", "2", "input 4", "U", "r1", "b"} << 0
        << QStringList{"input 3 on", "relay 2 on", "input 4 off", "relay 4 off", "relay 1 off", "input 2 off"}
        << QStringList{"*QC", "*QS", "*QD", "*QU", "*QR", "*QB"};
    QTest::newRow("get json") << QStringList{"--json", "get", "A", "S"} << 0
                              << QStringList{R"({"channel":"input 1","kind":"input","letter":"A","number":1,"state":"on"})",
                                             R"({"channel":"relay 2","kind":"relay","letter":"S","number":2,"state":"on"})"}
                              << QStringList{"*QA", "*QS"};
    QTest::newRow("set on") << QStringList{"set", "r3", "on"} << 0 << QStringList{"relay 3 on"} << QStringList{"*T1"};
    QTest::newRow("set off, options after") << QStringList{"set", "relay 2", "OFF", "--json"} << 0
                                            << QStringList{R"({"asked":"off","channel":"relay 2","confirmed":true,"kind":"relay","letter":"S","number":2,"state":"off"})"}
                                            << QStringList{"*S0"};
    QTest::newRow("pulse") << QStringList{"pulse", "relay", "4", "50"} << 0 << QStringList{"relay 4 on", "relay 4 off"}
                           << QStringList{"*U1", "*U0"};
}

void TestCtl::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QStringList, output);
    QFETCH(QStringList, sent);
    const Run run = kavletctl(QStringList{"--device", m_sim->device()} + arguments);
    QCOMPARE(run.out, output);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.status, status);
    // One exchange a channel, and nothing else on the line.
    QTRY_COMPARE(m_sim->received(), sent);
}

void TestCtl::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("no command") << QStringList{} << "no command given";
    QTest::newRow("unknown command") << QStringList{"toggle", "r1"} << "unknown command 'toggle'";
    QTest::newRow("unknown channel") << QStringList{"get", "x9"} << "unknown channel 'x9'";
    QTest::newRow("relay five") << QStringList{"get", "relay", "5"} << "no relay 5: relays are 1 to 4";
    QTest::newRow("relay five, joined") << QStringList{"set", "r5", "on"} << "no relay 5: relays are 1 to 4";
    QTest::newRow("input zero") << QStringList{"get", "in0"} << "no input 0: inputs are 1 to 4";
    QTest::newRow("kind without a number") << QStringList{"get", "relay"} << "unknown channel 'relay'";
    QTest::newRow("set maybe") << QStringList{"set", "R", "maybe"} << "not 'maybe'";
    QTest::newRow("set an input") << QStringList{"set", "in2", "on"} << "input 2 is an input";
    QTest::newRow("set two relays") << QStringList{"set", "r1", "r2", "on"} << "takes one relay";
    QTest::newRow("negative pulse") << QStringList{"pulse", "r1", "-5"} << "not '-5'";
    QTest::newRow("zero pulse") << QStringList{"pulse", "r1", "0"} << "not '0'";
    QTest::newRow("huge pulse") << QStringList{"pulse", "r1", "99999999999999999999"} << "not '99999999999999999999'";
    QTest::newRow("pulse of a fraction") << QStringList{"pulse", "r1", "1.5"} << "not '1.5'";
    QTest::newRow("pulse a millisecond over a day") << QStringList{"pulse", "r1", "86400001"}
                                                    << "a pulse lasts 1 to 86400000 ms, not '86400001'";
    QTest::newRow("unknown option") << QStringList{"--bogus", "get"} << "Unknown option 'bogus'";
    QTest::newRow("option without its value") << QStringList{"get", "--port"} << "Missing value after '--port'";
    QTest::newRow("port zero") << QStringList{"--port", "0", "get"} << "--port takes a COM number";
    QTest::newRow("port and device") << QStringList{"--port", "2", "--device", "/dev/null", "get"} << "twice";
    QTest::newRow("count outside watch") << QStringList{"--count", "2", "get"} << "belong to watch";
    QTest::newRow("until outside watch") << QStringList{"--until", "in1 on", "get"} << "belong to watch";
    QTest::newRow("until without a state") << QStringList{"watch", "--until", "input 2"} << "--until takes a channel";
    QTest::newRow("until a state of nothing") << QStringList{"watch", "--until", "on"} << "--until takes a channel";
    QTest::newRow("until two channels") << QStringList{"watch", "--until", "in1 in2 on"} << "--until takes a channel";
    QTest::newRow("until relay nine") << QStringList{"watch", "--until=relay 9 off"} << "no relay 9";
    QTest::newRow("watch with a channel") << QStringList{"watch", "in1"} << "takes no channel";
}

void TestCtl::badArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Run run = kavletctl(QStringList{"--device", m_sim->device()} + arguments);
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.startsWith("kavletctl: ") && run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.out, QStringList());
    // Refused before anything went on the line: the simulator's first command
    // is the next program's.
    QCOMPARE(kavletctl({"--device", m_sim->device(), "get", "in2"}).status, 0);
    QTRY_COMPARE(m_sim->received(), QStringList{"*QB"});
}

void TestCtl::portFromTheWindowsSettings()
{
    // The window's port and map; the file is only read.
    const QByteArray settings = "; mine\r\n[Comunications]\r\nPort=3\r\n[Ports]\r\nCOM3=" + m_sim->device().toLocal8Bit()
                                + "\r\nCOM4=/no/such/device\r\n";
    {
        QFile file(m_map->settingsPath());
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(settings) == settings.size());
    }
    const QDateTime modified = QFileInfo(m_map->settingsPath()).lastModified();

    Run run = kavletctl({"get", "r2"});
    QCOMPARE(run.out, QStringList{"relay 2 on"});
    QCOMPARE(run.status, 0);
    run = kavletctl({"--port", "4", "set", "r2", "off"});
    QCOMPARE(run.status, 3);
    QVERIFY2(run.err.contains("cannot open COM4 (/no/such/device): no such device"), qPrintable(run.err));
    run = kavletctl({"--port=3", "set", "r2", "off"});
    QCOMPARE(run.out, QStringList{"relay 2 off"});

    QCOMPARE(fileBytes(m_map->settingsPath()), settings);
    QCOMPARE(QFileInfo(m_map->settingsPath()).lastModified(), modified);
    QVERIFY(!QFileInfo::exists(m_map->directory() + "/Kavlet.Ini.new"));
}

void TestCtl::comTwoWithoutAPortInTheSettings()
{
    // The window uses COM 2 when its settings name no port; so does the command line.
    const QByteArray settings = "[Ports]\nCOM1=/no/such/device\nCOM2=" + m_sim->device().toLocal8Bit()
                                + "\nCOM3=/no/such/device\n";
    QFile file(m_map->settingsPath());
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(settings) == settings.size());
    file.close();
    const Run run = kavletctl({"get", "relay 2"});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.out, QStringList{"relay 2 on"});
    QCOMPARE(run.status, 0);
}

void TestCtl::readBackConfirmsNothing()
{
    // A module that does not answer switches but answers queries: the state
    // read back is shown, but the switch is not confirmed, and says so.
    PtyPeer peer([](const std::string &command) { return command[1] == 'Q' ? std::string("+R1\r") : std::string(); });
    const Run run = kavletctl({"--device", peer.path(), "--json", "set", "r1", "on"});
    QCOMPARE(run.out, QStringList{R"({"asked":"on","channel":"relay 1","confirmed":false,"kind":"relay","letter":"R","number":1,"state":"on"})"});
    QVERIFY2(run.err.contains("relay 1: the module did not confirm on"), qPrintable(run.err));
    QCOMPARE(run.status, 1);
}

void TestCtl::silentModule()
{
    // Nobody answers: said once, with where the module was asked.
    PtyPeer silent;
    const QString noAnswer = "kavletctl: no answer from the module on " + silent.path() + "\n";
    Run run = kavletctl({"--device", silent.path(), "get", "in1", "r1"});
    QCOMPARE(run.out, QStringList({"input 1 unknown", "relay 1 unknown"}));
    QCOMPARE(run.err, noAnswer);
    QCOMPARE(run.status, 1);

    run = kavletctl({"--device", silent.path(), "--json", "set", "r1", "on"});
    QCOMPARE(run.out, QStringList{R"({"asked":"on","channel":"relay 1","confirmed":false,"kind":"relay","letter":"R","number":1,"state":"unknown"})"});
    QCOMPARE(run.err, noAnswer);
    QCOMPARE(run.status, 1);

    // A pulse whose on was not confirmed is switched off all the same, and
    // says the relay may still be on; a module that does not answer is not
    // asked again and again, and the off still owed is tried again as
    // kavletctl ends (three tries).
    run = kavletctl({"--device", silent.path(), "pulse", "r1", "10"});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("relay 1 may still be on"), qPrintable(run.err));
    QStringList sent;
    for (const std::string &command : silent.commands())
        sent << QString::fromStdString(command);
    QVERIFY2(sent.contains("*R1") && sent.last() == "*QR" && sent.count("*R0") == 4, qPrintable(sent.join(' ')));
}

void TestCtl::portThatCannotBeOpened()
{
    const QString regularFile = m_map->directory() + "/notes.txt";
    {
        QFile notes(regularFile);
        QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("kept\n") == 5);
    }
    struct Case
    {
        QString device;
        QString reason;
    };
    const QList<Case> cases{{m_map->directory() + "/no-adapter", "no such device"},
                            {m_map->directory(), "not a serial device"},
                            {regularFile, "not a serial device"}};
    for (const Case &failing : cases) {
        const Run run = kavletctl({"--device", failing.device, "set", "r1", "on"});
        QCOMPARE(run.status, 3);
        QVERIFY2(run.err.contains("cannot open " + failing.device + ": " + failing.reason), qPrintable(run.err));
        QCOMPARE(run.out, QStringList());
    }
    QCOMPARE(fileBytes(regularFile), QByteArray("kept\n"));

    // Held by another program.
    m_map->map(6, m_sim->device());
    QProcess holder;
    holder.start(QStringLiteral(PORT_HOLDER_PATH), {"6"});
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("open"));
    const Run run = kavletctl({"--port", "6", "get"});
    QCOMPARE(run.status, 3);
    const QString byWhom = QStringLiteral("in use by port-holder (pid %1)").arg(holder.processId());
    QVERIFY2(run.err.contains(byWhom), qPrintable(run.err));
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));
    QCOMPARE(m_sim->received(), QStringList());
}

void TestCtl::watchPrintsReports()
{
    QProcess watch;
    watch.start(QStringLiteral(KAVLETCTL_PATH), {"--device", m_sim->device(), "watch", "--count", "2"});
    QVERIFY(watch.waitForStarted());
    QByteArray printed = pressUntilPrinted(watch, *m_sim, "b");
    QVERIFY(!printed.isEmpty());
    m_sim->press("d");
    QVERIFY(watch.waitForFinished(10000));
    QCOMPARE(watch.exitCode(), 0);
    const QStringList out = lines(printed + watch.readAllStandardOutput());
    QCOMPARE(out.size(), 2);
    QStringList reports;
    for (const QString &line : out) {
        const qsizetype space = line.indexOf(' ');
        QVERIFY2(kIsoTime.match(line.left(space)).hasMatch(), qPrintable(line));
        reports << line.mid(space + 1);
    }
    // Input 2 toggled from off (perhaps several times while the watch started), then input 4 on.
    QVERIFY2(reports[0].startsWith("input 2 ") && reports[1] == "input 4 on", qPrintable(reports.join('|')));

    // JSON, and stopping by time, not by a count of reports.
    QProcess timed;
    timed.start(QStringLiteral(KAVLETCTL_PATH), {"--device", m_sim->device(), "--json", "watch", "--for", "3"});
    QVERIFY(timed.waitForStarted());
    printed = pressUntilPrinted(timed, *m_sim, "a");
    QVERIFY(timed.waitForFinished(20000));
    QCOMPARE(timed.exitCode(), 0);
    const QStringList json = lines(printed + timed.readAllStandardOutput());
    QVERIFY(!json.isEmpty());
    // Input 1 toggled by each key; some may have come before the watch opened its port.
    QString previous;
    for (const QString &line : json) {
        const QJsonObject report = QJsonDocument::fromJson(line.toUtf8()).object();
        QCOMPARE(report.value("channel").toString(), QStringLiteral("input 1"));
        const QString state = report.value("state").toString();
        QVERIFY2((state == "on" || state == "off") && state != previous, qPrintable(line));
        QVERIFY(kIsoTime.match(report.value("time").toString()).hasMatch());
        previous = state;
    }
}

void TestCtl::watchEndsWhenItsReaderGoesAway()
{
    // As "kavletctl watch | grep -m1 ...": the reader is gone after its
    // match, and the watch ends at once, not at the next report.
    int reader[2];
    QVERIFY(::pipe2(reader, O_CLOEXEC) == 0);
    QProcess watch;
    const int writeEnd = reader[1];
    watch.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
    watch.start(QStringLiteral(KAVLETCTL_PATH), {"--device", m_sim->device(), "watch"});
    ::close(reader[1]);
    QVERIFY(watch.waitForStarted());
    QTRY_VERIFY(portIsOpen(m_sim->device()));
    ::close(reader[0]);
    QVERIFY(watch.waitForFinished(10000));
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.exitCode(), 0);
}

void TestCtl::watchUntil_data()
{
    QTest::addColumn<QString>("until");
    QTest::addColumn<QByteArray>("keys"); // pressed on the simulator once the watch runs
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("printed");

    // Inputs 1 and 3 are on at the start.
    QTest::newRow("so already") << "input 3 on" << QByteArray() << QStringList() << 0 << QStringList{"input 3 on"};
    QTest::newRow("by a report") << "in2 on" << QByteArray("b") << QStringList() << 0 << QStringList{"input 2 on"};
    QTest::newRow("other reports first") << "input 4 on" << QByteArray("ad") << QStringList() << 0
                                         << QStringList{"input 1 off", "input 4 on"};
    QTest::newRow("time runs out") << "relay 1 on" << QByteArray() << QStringList{"--for", "0.5"} << 1 << QStringList();
    // Cut short before the state is seen: never a yes.
    QTest::newRow("Ctrl-C") << "relay 1 on" << QByteArray("SIGINT") << QStringList() << 1 << QStringList();
    QTest::newRow("SIGTERM") << "relay 1 on" << QByteArray("SIGTERM") << QStringList() << 1 << QStringList();
}

void TestCtl::watchUntil()
{
    QFETCH(QString, until);
    QFETCH(QByteArray, keys);
    QFETCH(QStringList, extra);
    QFETCH(int, status);
    QFETCH(QStringList, printed);
    // A signal comes while the watch still reads the module at its start:
    // a module that answers a little late keeps it there.
    if (keys.startsWith("SIG"))
        m_sim.reset(new SimProcess({"--inputs", "1010", "--relays", "0100", "--trace", "--delay", "50"}));
    QProcess watch;
    watch.start(QStringLiteral(KAVLETCTL_PATH), QStringList{"--device", m_sim->device(), "watch", "--until", until} + extra);
    QVERIFY(watch.waitForStarted());
    if (!keys.isEmpty()) {
        // Pressed once the watch has read the channel awaited.
        QTRY_VERIFY(!m_sim->received().isEmpty());
        if (keys.startsWith("SIG"))
            ::kill(pid_t(watch.processId()), keys == "SIGINT" ? SIGINT : SIGTERM);
        else
            m_sim->press(keys);
    }
    QVERIFY(watch.waitForFinished(20000));
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.exitCode(), status);
    QStringList reports;
    for (const QString &line : lines(watch.readAllStandardOutput()))
        reports << line.mid(line.indexOf(' ') + 1);
    QCOMPARE(reports, printed);
}

void TestCtl::watchFollowsTheDeviceBack()
{
    const QString link = m_map->directory() + "/module";
    m_sim.reset(new SimProcess({"--link", link, "--trace"}));
    QVERIFY(m_sim->started());
    QProcess watch;
    watch.start(QStringLiteral(KAVLETCTL_PATH), {"--device", link, "watch", "--count", "2"});
    QVERIFY(watch.waitForStarted());
    // Watching, once it has read every channel: one report comes through.
    // One press only: a second, on a busy machine, would turn input 1 back
    // and leave the watch one report from its end.
    QTRY_VERIFY(m_sim->received().contains(QStringLiteral("*QD")));
    m_sim->press("a");
    QByteArray first;
    QTRY_VERIFY(!(first += watch.readAllStandardOutput()).isEmpty());
    QTRY_COMPARE(lines(first += watch.readAllStandardOutput()).size(), 1);

    // Pulled: every channel is unknown, said once.
    m_sim.reset();
    QByteArray said;
    QTRY_VERIFY((said += watch.readAllStandardError()).contains((link + ": the device went away at ").toLocal8Bit()));
    QByteArray printed;
    QTRY_COMPARE(lines(printed += watch.readAllStandardOutput()).size(), 8);
    for (const QString &line : lines(printed))
        QVERIFY2(line.endsWith(" unknown"), qPrintable(line));

    // Plugged back under the same name, with input 2 come on meanwhile: all
    // eight are read and printed, so a log loses nothing.
    m_sim.reset(new SimProcess({"--link", link, "--trace", "--inputs", "0100"}));
    QVERIFY(m_sim->started());
    QTRY_VERIFY((said += watch.readAllStandardError()).contains((link + ": the device is back").toLocal8Bit()));
    QTRY_VERIFY2(lines(printed += watch.readAllStandardOutput()).size() == 16,
                 qPrintable(printed + said + m_sim->output().join(u'\n').toUtf8()));
    QStringList back;
    for (const QString &line : lines(printed).mid(8))
        back << line.mid(line.indexOf(' ') + 1);
    QCOMPARE(back, QStringList({"relay 1 off", "relay 2 off", "relay 3 off", "relay 4 off", "input 1 off",
                                "input 2 on", "input 3 off", "input 4 off"}));
    // Neither counts as a report: the second report ends the watch.
    m_sim->press("c");
    QVERIFY(watch.waitForFinished(20000));
    QCOMPARE(watch.exitCode(), 0);
    const QStringList out = lines(printed + watch.readAllStandardOutput());
    QCOMPARE(out.size(), 17);
    QVERIFY2(out.last().endsWith(" input 3 on"), qPrintable(out.last()));
}

void TestCtl::watchThroughSilence()
{
    // The module's power cut while the watch runs: it notices the silence
    // by itself, says every channel unknown once, and each state once the
    // module answers again.
    m_sim.reset(new SimProcess({"--relays", "1000", "--inputs", "0010", "--power-cycle", "1500", "--trace"}));
    QVERIFY(m_sim->started());
    QProcess watch;
    watch.start(QStringLiteral(KAVLETCTL_PATH), {"--device", m_sim->device(), "--json", "watch"});
    QVERIFY(watch.waitForStarted());
    QTRY_VERIFY(!m_sim->received().isEmpty());
    m_sim->press("p");
    QByteArray said;
    QByteArray printed;
    QTRY_VERIFY((said += watch.readAllStandardError()).contains(": the module does not answer"));
    QTRY_VERIFY((said += watch.readAllStandardError()).contains(": the module answers again"));
    QTRY_COMPARE(lines(printed += watch.readAllStandardOutput()).size(), 16);
    ::kill(pid_t(watch.processId()), SIGINT);
    QVERIFY(watch.waitForFinished(20000));
    QCOMPARE(watch.exitCode(), 0);
    QStringList states;
    for (const QString &line : lines(printed)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        QVERIFY(kIsoTime.match(object.value("time").toString()).hasMatch());
        states << object.value("channel").toString() + u' ' + object.value("state").toString();
    }
    QStringList unknown;
    for (const char *channel : {"input 1", "input 2", "input 3", "input 4", "relay 1", "relay 2", "relay 3", "relay 4"})
        unknown << QString::fromLatin1(channel) + " unknown";
    QCOMPARE(states.mid(0, 8), unknown);
    // Every relay off after the power cut; input 3 as it was.
    QCOMPARE(states.mid(8), QStringList({"relay 1 off", "relay 2 off", "relay 3 off", "relay 4 off", "input 1 off",
                                         "input 2 off", "input 3 on", "input 4 off"}));
}

void TestCtl::watchWithoutAModule_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("until") << QStringList{"watch", "--until", "input 2 on", "--for", "2"};
    QTest::newRow("for a while") << QStringList{"watch", "--for", "1"};
}

void TestCtl::watchWithoutAModule()
{
    // Nobody answers: said on standard error, as get says it, and status 1;
    // no line of states that nobody reported.
    QFETCH(QStringList, arguments);
    PtyPeer silent;
    const Run run = kavletctl(QStringList{"--device", silent.path()} + arguments);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, "kavletctl: no answer from the module on " + silent.path() + "\n");
    QCOMPARE(run.out, QStringList());
}

void TestCtl::watchWaitsForAMissingDevice()
{
    // As the window and the bridge: a device missing at the start is waited
    // for, and watched once it is there.
    const QString link = m_map->directory() + "/module";
    QProcess watch;
    watch.start(QStringLiteral(KAVLETCTL_PATH), {"--device", link, "watch", "--count", "1", "--for", "60"});
    QVERIFY(watch.waitForStarted());
    QByteArray said;
    QTRY_VERIFY((said += watch.readAllStandardError()).contains("waiting for it"));
    QCOMPARE(watch.state(), QProcess::Running);
    m_sim.reset(new SimProcess({"--link", link, "--trace"}));
    QVERIFY(m_sim->started());
    QTRY_VERIFY((said += watch.readAllStandardError()).contains((link + ": the device is back").toLocal8Bit()));
    const QByteArray printed = pressUntilPrinted(watch, *m_sim, "d");
    QVERIFY2(printed.endsWith(" input 4 on\n"), printed.constData());
    QVERIFY(watch.waitForFinished(20000));
    QCOMPARE(watch.exitCode(), 0);
}

void TestCtl::watchKeepsTheTimedOffs()
{
    // The watch holds the port: a relay found on with an automatic off goes
    // off by its time, and the watch says so.
    IniFile(m_map->settingsPath()).writeString("Channels", "Relay2AutoOffSeconds", "1");
    m_sim.reset(new SimProcess({"--relays", "0100", "--trace"}));
    QVERIFY(m_sim->started());
    const Run run = kavletctl({"--device", m_sim->device(), "watch", "--for", "4"});
    QCOMPARE(run.status, 0);
    QTRY_VERIFY2(m_sim->received().contains("*S0"), qPrintable(m_sim->received().join(" ")));
    QCOMPARE(run.out.size(), 1);
    QVERIFY2(run.out[0].endsWith(" relay 2 off (auto-off)"), qPrintable(run.out[0]));
}

void TestCtl::offOfAPulsedRelayIsAnOff()
{
    // Relay 2 pulses when it goes on, and is on: set off switches it off,
    // and never pulses it.
    IniFile(m_map->settingsPath()).writeString("Channels", "Relay2PulseMs", "500");
    const Run run = kavletctl({"--device", m_sim->device(), "set", "r2", "off"});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QStringList({"relay 2 off"}));
    QTRY_VERIFY(m_sim->received().contains("*S0"));
    QVERIFY2(!m_sim->received().contains("*S1"), qPrintable(m_sim->received().join(' ')));
}

void TestCtl::watchSaysARelayDoesNotObey()
{
    // Relay 2's contact has welded: the watch's owner tries its automatic
    // off at a pace, and says once that it does not go off, in words and
    // in JSON.
    IniFile(m_map->settingsPath()).writeString("Channels", "Relay2AutoOffSeconds", "1");
    m_sim.reset(new SimProcess({"--relays", "0100", "--stuck", "2", "--trace"}));
    QVERIFY(m_sim->started());
    const Run run = kavletctl({"--device", m_sim->device(), "watch", "--for", "3"});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out.size(), 1);
    QVERIFY2(run.out[0].endsWith(" relay 2 on (does not go off) (auto-off)"), qPrintable(run.out[0]));
    // A few tries in three seconds and at the stop, not a loop.
    QVERIFY2(m_sim->received().count("*S0") <= 8, qPrintable(m_sim->received().join(" ")));
    const Run json = kavletctl({"--device", m_sim->device(), "--json", "watch", "--for", "2"});
    QCOMPARE(json.out.size(), 1);
    const QJsonObject line = QJsonDocument::fromJson(json.out[0].toUtf8()).object();
    QCOMPARE(line.value("fault").toString(), QStringLiteral("stuck-on"));
    QCOMPARE(line.value("state").toString(), QStringLiteral("on"));
}

void TestCtl::inUseByAWatchSaysHowToShare()
{
    // The kavletctl page's own example: a watch logging, and a command beside it.
    m_sim.reset(new SimProcess({"--trace"}));
    QVERIFY(m_sim->started());
    QProcess watch;
    watch.start(QStringLiteral(KAVLETCTL_PATH), {"--device", m_sim->device(), "--json", "watch", "--for", "60"});
    QVERIFY(watch.waitForStarted());
    QTRY_VERIFY(portIsOpen(m_sim->device()));
    const Run run = kavletctl({"--device", m_sim->device(), "set", "r1", "on"});
    QCOMPARE(run.status, 3);
    const QString expected = QStringLiteral("in use by kavletctl (pid %1); a kavletctl watch holds the port for as long "
                                            "as it runs; to share the module, let kavlet-mqtt hold the port")
                                 .arg(watch.processId());
    QVERIFY2(run.err.contains(expected) && run.err.contains("kavletctl --broker localhost --module ID"),
             qPrintable(run.err));
    watch.terminate();
    QVERIFY(watch.waitForFinished(kWaitMs));
}

void TestCtl::interlockOutcomes_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QStringList>("printed");
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("status");

    // Relay 2 on; relay 1 asked on, relays 1 and 2 interlocked.
    QTest::newRow("partner goes off") << "sim" << QStringList({"relay 2 off (interlock)", "relay 1 on"}) << "" << 0;
    // Told off twice and still on: it does not go off, and says so.
    QTest::newRow("partner stuck") << "sim --stuck 2"
                                   << QStringList({"relay 2 on (interlock)", "relay 2 on (does not go off) (interlock)",
                                                   "relay 2 on (does not go off) (interlock)", "relay 1 off"})
                                   << "relay 1 not switched on: relay 2 of its interlock is on and did not go off" << 1;
    QTest::newRow("partner unheard") << "fake, relay 2 unheard"
                                     << QStringList({"relay 2 unknown (interlock)", "relay 2 unknown (interlock)",
                                                     "relay 2 unknown (interlock)", "relay 1 off"})
                                     << "relay 1 not switched on: relay 2 of its interlock did not answer; its state is unknown"
                                     << 1;
    QTest::newRow("no module") << "none"
                               << QStringList({"relay 2 unknown (interlock)", "relay 2 unknown (interlock)",
                                               "relay 2 unknown (interlock)", "relay 1 unknown"})
                               << "no answer from the module on @" << 1;
}

void TestCtl::interlockOutcomes()
{
    QFETCH(QString, module);
    QFETCH(QStringList, printed);
    QFETCH(QString, said);
    QFETCH(int, status);
    IniFile(m_map->settingsPath()).writeString("Channels", "Interlocks", "1+2");
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<FakeModule> fake;
    std::unique_ptr<PtyPeer> silent;
    QString device;
    if (module.startsWith("sim")) {
        sim = std::make_unique<SimProcess>(QStringList{"--relays", "0100", "--trace"} + module.split(u' ').mid(1));
        device = sim->device();
    } else if (module.startsWith("fake")) {
        fake = std::make_unique<FakeModule>(QStringLiteral("0100"));
        fake->ignore('S');
        device = fake->peer.path();
    } else {
        silent = std::make_unique<PtyPeer>();
        device = silent->path();
    }
    const Run run = kavletctl({"--device", device, "set", "r1", "on"});
    QCOMPARE(run.out, printed);
    QCOMPARE(run.err, said.isEmpty() ? QString() : "kavletctl: " + QString(said).replace("@", device) + "\n");
    QCOMPARE(run.status, status);
    if (sim) {
        // The simulator's account of what came is printed a moment later.
        QTRY_COMPARE(sim->received().count("*S0"), status == 0 ? 1 : 3);
        // Switched on, or only read to show what it is.
        QTRY_COMPARE(sim->received().constLast(), status == 0 ? QStringLiteral("*R1") : QStringLiteral("*QR"));
        QVERIFY(sim->received().contains("*R1") == (status == 0));
    }
}

void TestCtl::misspeltKeysRefused()
{
    QFile file(m_map->settingsPath());
    QVERIFY(file.open(QIODevice::Append));
    file.write("[Comunications]\nProt=3\n[Mqtt]\nHots=broker\n[Notes]\nanything=1\n");
    file.close();
    const Run run = kavletctl({"--device", m_sim->device(), "get", "r1"});
    QCOMPARE(run.status, 2);
    QCOMPARE(run.out, QStringList());
    QCOMPARE(run.err, "kavletctl: " + m_map->settingsPath() + ": [Comunications] Prot=3: unknown key (Port?)\n"
                          "kavletctl: " + m_map->settingsPath() + ": [Mqtt] Hots=broker: unknown key (Host?)\n");
    QCOMPARE(m_sim->received(), QStringList());
}

void TestCtl::scheduleListed()
{
    IniFile ini(m_map->settingsPath());
    ini.beginUpdate();
    ini.writeString("Channels", "Relay2Name", "Čerpadlo");
    ini.writeString("Channels", "Relay2Schedule", "Mon-Fri 06:30 on, Mon-Fri 22:00 off");
    ini.writeString("Channels", "Relay3Schedule", "daily 02:30 on");
    ini.commit();
    // Across the change to summer time, in the machine's zone; the port is not opened.
    Run run = kavletctl({"--device", "/no/such/device", "schedule", "--from", "2027-03-26 21:00", "--next", "3"},
                        "Europe/Prague");
    QCOMPARE(run.err, QString());
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QStringList({"relay 2 (Čerpadlo) off 2027-03-26 22:00 +01:00  Mon-Fri 22:00 off",
                                   "relay 2 (Čerpadlo) on 2027-03-29 06:30 +02:00  Mon-Fri 06:30 on",
                                   "relay 2 (Čerpadlo) off 2027-03-29 22:00 +02:00  Mon-Fri 22:00 off",
                                   "relay 3 on 2027-03-27 02:30 +01:00  daily 02:30 on",
                                   "relay 3 on 2027-03-28 03:00 +02:00  daily 02:30 on",
                                   "relay 3 on 2027-03-29 02:30 +02:00  daily 02:30 on"}));
    run = kavletctl({"--json", "schedule", "--from", "2027-03-29 06:30", "--next", "1"}, "Europe/Prague");
    QCOMPARE(run.status, 0);
    // Keys in the documented order; a relay without a name has none.
    QCOMPARE(run.out, QStringList({R"({"relay":2,"name":"Čerpadlo","time":"2027-03-29T06:30:00+02:00","action":"on","entry":"Mon-Fri 06:30 on"})",
                                   R"({"relay":3,"time":"2027-03-30T02:30:00+02:00","action":"on","entry":"daily 02:30 on"})"}));
    QCOMPARE(m_sim->received(), QStringList());

    // Sunrise needs the place: refused as any bad value is.
    ini.writeString("Channels", "Relay3Schedule", "daily sunrise on");
    run = kavletctl({"schedule"}, "Europe/Prague");
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains("[Channels] Relay3Schedule=daily sunrise on: sunrise and sunset need [Channels] Location="),
             qPrintable(run.err));
    // Far north in June: no sunrise that day, and that is said.
    ini.writeString("Channels", "Location", "78.22,15.65");
    run = kavletctl({"schedule", "--from", "2026-06-20 12:00", "--next", "1"}, "Arctic/Longyearbyen");
    QCOMPARE(run.status, 0);
    QVERIFY2(run.err.contains("relay 3: 'daily sunrise on' does not fire from 2026-06-20 to 2026-08-2"), qPrintable(run.err));
    QVERIFY2(run.out.value(1).startsWith("relay 3 on 2026-08-2"), qPrintable(run.out.join('|')));
}

void TestCtl::pendingOffsRunByAnyCommand()
{
    // Relay 3 on, left by an owner that died: its off is due.
    m_sim.reset(new SimProcess({"--relays", "0010", "--trace"}));
    QVERIFY(m_sim->started());
    QVERIFY(PendingOffs(m_map->stateFolder())
                .save(m_sim->device(), {{3, QDateTime::currentDateTimeUtc().addSecs(-5), false},
                                        {4, QDateTime::currentDateTimeUtc().addSecs(3600), false}}));
    // A get switches nothing of its own, but pays what is owed on its port.
    const Run run = kavletctl({"--device", m_sim->device(), "get", "r3"});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QStringList{"relay 3 off"});
    QTRY_COMPARE(m_sim->received(), QStringList({"*T0", "*QT"}));
    // Relay 4's off is not due: kept for the next owner.
    const QList<PendingOffs::Entry> left = PendingOffs(m_map->stateFolder()).load(m_sim->device());
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.first().relay, 4);

    // A file that cannot be read is said, and the command goes on.
    QFile broken(PendingOffs(m_map->stateFolder()).fileFor(m_sim->device()));
    QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("{ not json");
    broken.close();
    const Run second = kavletctl({"--device", m_sim->device(), "get", "r4"});
    QCOMPARE(second.status, 0);
    QCOMPARE(second.out, QStringList{"relay 4 off"});
    QVERIFY2(second.err.startsWith("kavletctl: The pending offs cannot be read: " + broken.fileName()),
             qPrintable(second.err));
}

void TestCtl::watchSaysWhoSwitched()
{
    // Relays 3 and 4 on, their offs owed by an owner that died, due while the watch runs.
    m_sim.reset(new SimProcess({"--relays", "0011", "--trace"}));
    QVERIFY(m_sim->started());
    PendingOffs pending(m_map->stateFolder());
    QDateTime now = QDateTime::currentDateTimeUtc();
    QVERIFY(pending.save(m_sim->device(), {{3, now.addSecs(2), false}, {4, now.addSecs(4), false}}));
    Run run = kavletctl({"--device", m_sim->device(), "--json", "watch", "--until", "relay 4 off"});
    QCOMPARE(run.status, 0);
    QStringList said;
    for (const QString &line : run.out) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        QVERIFY2(!object.contains("client"), qPrintable(line));
        said << QStringList{object.value("channel").toString(), object.value("state").toString(),
                            object.value("source").toString()}.join(u' ');
    }
    QCOMPARE(said, QStringList({"relay 3 off pending", "relay 4 off pending"}));
    QTRY_COMPARE(m_sim->received().filter(QRegularExpression("^\\*[TU]0$")), QStringList({"*T0", "*U0"}));

    // In text, the source after the state; what the module said alone is bare.
    QCOMPARE(kavletctl({"--device", m_sim->device(), "set", "r3", "on"}).status, 0);
    now = QDateTime::currentDateTimeUtc();
    QVERIFY(pending.save(m_sim->device(), {{3, now.addSecs(2), false}}));
    run = kavletctl({"--device", m_sim->device(), "watch", "--until", "relay 3 off"});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out.size(), 1);
    QVERIFY2(run.out.first().endsWith(" relay 3 off (pending)"), qPrintable(run.out.first()));
}

void TestCtl::interruptedPulseSwitchesOff()
{
    QProcess pulse;
    pulse.start(QStringLiteral(KAVLETCTL_PATH), {"--device", m_sim->device(), "pulse", "r3", "60000"});
    QVERIFY(pulse.waitForStarted());
    QTRY_COMPARE(m_sim->received(), QStringList{"*T1"});
    ::kill(pid_t(pulse.processId()), SIGINT);
    QVERIFY(pulse.waitForFinished(10000));
    QCOMPARE(pulse.exitStatus(), QProcess::NormalExit);
    QCOMPARE(pulse.exitCode(), 130);
    QCOMPARE(lines(pulse.readAllStandardOutput()), QStringList({"relay 3 on", "relay 3 off"}));
    QTRY_COMPARE(m_sim->received(), QStringList({"*T1", "*T0"}));
}

void TestCtl::channelsOnTheCommandLine()
{
    IniFile ini(m_map->settingsPath());
    ini.beginUpdate();
    const QString section = QStringLiteral("Channels");
    ini.writeString(section, "Input1Name", "Dveře");
    ini.writeString(section, "Input1Inverted", "1");
    ini.writeString(section, "Relay3Name", "Čerpadlo");
    ini.writeString(section, "Relay3PulseMs", "200");
    ini.writeString(section, "Relay4Name", "Ventil");
    ini.writeString(section, "Relay4AutoOffSeconds", "600");
    ini.writeString(section, "Interlocks", "2+4");
    ini.commit();
    const QStringList device{"--device", m_sim->device()};

    // Names whatever their case, printed beside the standard one; input 1
    // (on at the module) inverted.
    Run run = kavletctl(device + QStringList{"get", "dveře", "ČERPADLO"});
    QCOMPARE(run.out, QStringList({"input 1 (Dveře) off", "relay 3 (Čerpadlo) off"}));
    QCOMPARE(run.status, 0);
    run = kavletctl(device + QStringList{"--json", "get", "Dveře"});
    QCOMPARE(run.out.size(), 1);
    const QJsonObject door = QJsonDocument::fromJson(run.out.first().toUtf8()).object();
    QCOMPARE(door.value("name").toString(), QStringLiteral("Dveře"));
    QCOMPARE(door.value("channel").toString(), QStringLiteral("input 1"));
    QCOMPARE(door.value("state").toString(), QStringLiteral("off"));

    // A pulsed relay: set waits for its off.
    run = kavletctl(device + QStringList{"set", "čerpadlo", "on"});
    QCOMPARE(run.out, QStringList({"relay 3 (Čerpadlo) on", "relay 3 (Čerpadlo) off"}));
    QVERIFY2(run.err.contains("goes off by itself after 200 ms"), qPrintable(run.err));
    QCOMPARE(run.status, 0);
    QTRY_COMPARE(m_sim->received().mid(m_sim->received().size() - 2), QStringList({"*T1", "*T0"}));

    // Relay 2 of its interlock (on) goes off before relay 4 comes on; left
    // on without waiting, as said.
    run = kavletctl(device + QStringList{"set", "Ventil", "on", "--no-wait"});
    QCOMPARE(run.out, QStringList({"relay 2 off (interlock)", "relay 4 (Ventil) on"}));
    QVERIFY2(run.err.contains("relay 4 (Ventil) left on"), qPrintable(run.err));
    QCOMPARE(run.status, 0);
    QTRY_COMPARE(m_sim->received().mid(m_sim->received().size() - 3), QStringList({"*QS", "*S0", "*U1"}));
    // A get finds it on and switches nothing.
    run = kavletctl(device + QStringList{"get", "r2", "r4"});
    QCOMPARE(run.out, QStringList({"relay 2 off", "relay 4 (Ventil) on"}));
    QTRY_COMPARE(m_sim->received().mid(m_sim->received().size() - 2), QStringList({"*QS", "*QU"}));

    // Waiting for its automatic off, Ctrl-C switches it off at once.
    QProcess waiting;
    waiting.start(QStringLiteral(KAVLETCTL_PATH), device + QStringList{"set", "ventil", "on"});
    QVERIFY(waiting.waitForStarted());
    QByteArray said;
    QTRY_VERIFY((said += waiting.readAllStandardError()).contains("goes off by itself after 600 s"));
    ::kill(pid_t(waiting.processId()), SIGINT);
    QVERIFY(waiting.waitForFinished(10000));
    QCOMPARE(waiting.exitCode(), 130);
    QCOMPARE(lines(waiting.readAllStandardOutput()), QStringList({"relay 4 (Ventil) on", "relay 4 (Ventil) off"}));
    QTRY_COMPARE(m_sim->received().last(), QStringLiteral("*U0"));

    // A module that does not answer: nothing to wait for, and that is said.
    PtyPeer silent;
    run = kavletctl({"--device", silent.path(), "set", "čerpadlo", "on"});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("relay 3 (Čerpadlo) may still be on"), qPrintable(run.err));

    // A name nobody gave, and a value that cannot be used.
    run = kavletctl(device + QStringList{"set", "studna", "on"});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains("unknown channel 'studna'"), qPrintable(run.err));
    ini.writeString(section, "Relay1PulseMs", "soon");
    run = kavletctl(device + QStringList{"get"});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(m_map->settingsPath() + ": [Channels] Relay1PulseMs=soon: milliseconds"), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
}

void TestCtl::helpAndVersion()
{
    Run run = kavletctl({"--help"});
    QCOMPARE(run.status, 0);
    const QString help = run.out.join('\n');
    for (const char *needed : {"get [CHANNEL...]", "set CHANNEL on|off", "pulse CHANNEL MS", "watch", "--json",
                               "--port N", "--device PATH", "Exit status", "130"})
        QVERIFY2(help.contains(QLatin1String(needed)), needed);
    run = kavletctl({"--version"});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QStringList{"kavletctl " KAVLET_VERSION});
    QCOMPARE(m_sim->received(), QStringList());
}

QTEST_GUILESS_MAIN(TestCtl)
#include "tst_ctl.moc"
