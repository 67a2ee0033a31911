#include "ErrorDisplay.h"
#include "Kavlet.h"
#include "PortMap.h"
#include "PtyPeer.h"
#include "SimProcess.h"

#include <QEventLoop>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

namespace {

constexpr quint16 kPort = 5; // mapped to the test's device in each test's own settings

// What OnChange reported, as "C1", "A0", ...
struct ChangeLog
{
    explicit ChangeLog(TKavlet &kavlet)
    {
        kavlet.OnChange = [this, &kavlet](QObject *Sender, char Input, bool Status, TDateTime Time) {
            changes << QStringLiteral("%1%2").arg(QChar::fromLatin1(Input)).arg(Status ? 1 : 0);
            sendersRight = sendersRight && Sender == &kavlet;
            times << Time;
        };
    }
    QStringList changes;
    QList<TDateTime> times;
    bool sendersRight = true;
};

// The component on the test's port with a scripted module on the far end.
struct ScriptedLine
{
    explicit ScriptedLine(PortMap &map, PtyPeer::Script script = {}, int answerDelayMs = 0)
        : peer(std::move(script), answerDelayMs), log(kavlet)
    {
        map.map(kPort, peer.path());
        opened = kavlet.OpenPort(kPort);
    }
    PtyPeer peer;
    TKavlet kavlet;
    ChangeLog log;
    bool opened = false;
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QString firstLine(QProcess &process)
{
    while (!process.canReadLine() && process.waitForReadyRead(10000)) {
    }
    return QString::fromLatin1(process.readLine()).trimmed();
}

} // namespace

class TestKavlet : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void exchangesWithTheSimulator();
    void changeReportWhileIdle();
    void exchangeResults_data();
    void exchangeResults();
    void lateAnswerIsDropped();
    void changeReportDuringExchange();
    void malformedAnswerLeavesTheRestQueued();
    void malformedMessageWhileIdleIsShown();
    void lineErrorBoxesAreBounded();
    void badLettersRaiseBeforeWriting_data();
    void badLettersRaiseBeforeWriting();
    void openFailures();
    void secondOpenIsRefused();
    void deviceGoingAwayAndComingBack();
    void partialMessageCostsNoCpu();

private:
    QScopedPointer<PortMap> m_map;
    QStringList m_shown;
};

void TestKavlet::init()
{
    m_map.reset(new PortMap);
    m_shown.clear();
    SetExceptionDisplay([this](const QString &text) { m_shown << text; });
}

void TestKavlet::cleanup()
{
    SetExceptionDisplay(nullptr);
    m_map.reset();
}

void TestKavlet::exchangesWithTheSimulator()
{
    SimProcess sim({"--trace", "--relays", "0100"});
    QVERIFY(sim.started());
    m_map->map(kPort, sim.device());

    TKavlet kavlet;
    QVERIFY(kavlet.OpenPort(kPort));
    QCOMPARE(kavlet.ComNumber(), kPort);
    QVERIFY(kavlet.CheckOut('S'));
    QVERIFY(!kavlet.CheckOut('R'));
    QVERIFY(kavlet.ChangeOut('R', true));
    QVERIFY(kavlet.CheckOut('R'));
    QVERIFY(kavlet.ChangeOut('R', false));
    QVERIFY(!kavlet.CheckIn('A'));

    QTRY_COMPARE(sim.output().filter("rx "),
                 QStringList({"rx *QS", "rx *QR", "rx *R1", "rx *QR", "rx *R0", "rx *QA"}));
}

void TestKavlet::changeReportWhileIdle()
{
    SimProcess sim;
    m_map->map(kPort, sim.device());
    TKavlet kavlet;
    ChangeLog log(kavlet);
    QVERIFY(kavlet.OpenPort(kPort));

    const TDateTime before = Now();
    sim.press("c");
    QTRY_COMPARE(log.changes, QStringList{"C1"});
    sim.press("c");
    QTRY_COMPARE(log.changes, QStringList({"C1", "C0"}));
    QVERIFY(log.sendersRight);
    QVERIFY(log.times.first() >= before && log.times.last() <= Now());
    QVERIFY(kavlet.CheckIn('C') == false);
}

void TestKavlet::exchangeResults_data()
{
    QTest::addColumn<QString>("call"); // "switch R1", "in A", "out R"
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("result");

    QTest::newRow("switch confirmed") << "switch R1" << QByteArray("+R1\r") << QByteArray("*R1") << true;
    QTest::newRow("switch off confirmed") << "switch U0" << QByteArray("+U0\r") << QByteArray("*U0") << true;
    QTest::newRow("switch not taken") << "switch R1" << QByteArray("+R0\r") << QByteArray("*R1") << false;
    QTest::newRow("later answer decides, on") << "switch R1" << QByteArray("+R0\r+R1\r") << QByteArray("*R1") << true;
    QTest::newRow("later answer decides, off") << "switch R1" << QByteArray("+R1\r+R0\r") << QByteArray("*R1") << false;
    QTest::newRow("other channel only") << "switch R1" << QByteArray("+S1\r") << QByteArray("*R1") << false;
    QTest::newRow("no answer") << "switch R1" << QByteArray() << QByteArray("*R1") << false;
    QTest::newRow("refusal") << "switch R1" << QByteArray("+Er\r") << QByteArray("*R1") << false;
    QTest::newRow("no CR") << "switch R1" << QByteArray("+R1X") << QByteArray("*R1") << false;
    QTest::newRow("bad head") << "switch R1" << QByteArray("XR1\r") << QByteArray("*R1") << false;
    QTest::newRow("input letter not checked") << "switch A1" << QByteArray("+A1\r") << QByteArray("*A1") << true;
    QTest::newRow("input on") << "in A" << QByteArray("+A1\r") << QByteArray("*QA") << true;
    QTest::newRow("input, only 1 is on") << "in D" << QByteArray("+D2\r") << QByteArray("*QD") << false;
    QTest::newRow("output on") << "out T" << QByteArray("+T1\r") << QByteArray("*QT") << true;
}

void TestKavlet::exchangeResults()
{
    QFETCH(QString, call);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, sent);
    QFETCH(bool, result);

    ScriptedLine line(*m_map, [&](const std::string &) { return reply.toStdString(); });
    QVERIFY(line.opened);
    auto &[peer, kavlet, log, opened] = line;

    const char channel = call.split(' ')[1][0].toLatin1();
    bool answer = false;
    if (call.startsWith("switch"))
        answer = kavlet.ChangeOut(channel, call.endsWith('1'));
    else if (call.startsWith("in"))
        answer = kavlet.CheckIn(channel);
    else
        answer = kavlet.CheckOut(channel);
    QCOMPARE(answer, result);
    QCOMPARE(peer.commands(), std::vector<std::string>{sent.toStdString()});
    // A failure inside an exchange is its result, never a message.
    QTest::qWait(50);
    QCOMPARE(m_shown, QStringList());
}

void TestKavlet::lateAnswerIsDropped()
{
    ScriptedLine line(*m_map, [](const std::string &) { return std::string("+R1\r"); }, 400);
    QVERIFY(line.opened);
    auto &[peer, kavlet, log, opened] = line;

    QVERIFY(!kavlet.ChangeOut('R', true));
    QCOMPARE(peer.answersSent(), 0); // it gave up before the answer came

    QTRY_COMPARE(peer.answersSent(), 1);
    peer.send("#C1\r");
    // The report behind the late answer arrives whole: the answer was taken and dropped.
    QTRY_COMPARE(log.changes, QStringList{"C1"});
    QCOMPARE(m_shown, QStringList());
}

void TestKavlet::changeReportDuringExchange()
{
    ScriptedLine line(*m_map, [](const std::string &) { return std::string("#C1\r+A1\r"); });
    QVERIFY(line.opened);
    auto &[peer, kavlet, log, opened] = line;

    QVERIFY(kavlet.CheckIn('A'));
    // Fired from inside the exchange, before it returned to the event loop.
    QCOMPARE(log.changes, QStringList{"C1"});
}

void TestKavlet::malformedAnswerLeavesTheRestQueued()
{
    ScriptedLine line(*m_map, [](const std::string &) { return std::string("\n+A1\r#B1\r"); });
    QVERIFY(line.opened);
    auto &[peer, kavlet, log, opened] = line;

    QVERIFY(!kavlet.CheckIn('A'));
    // The report queued behind the bad answer is delivered without anything more arriving ...
    QTRY_COMPARE(log.changes, QStringList{"B1"});
    // ... and later ones still come.
    peer.send("#D1\r");
    QTRY_COMPARE(log.changes, QStringList({"B1", "D1"}));
    QCOMPARE(m_shown, QStringList());
}

void TestKavlet::malformedMessageWhileIdleIsShown()
{
    ScriptedLine line(*m_map);
    QVERIFY(line.opened);
    auto &[peer, kavlet, log, opened] = line;

    peer.send("XR1\r#A1\r+Er\r");
    QTRY_COMPARE(log.changes, QStringList{"A1"});
    QTRY_COMPARE(m_shown, QStringList({"Bad message head.", "Kavlet does not understand command."}));
}

void TestKavlet::lineErrorBoxesAreBounded()
{
    // Each shown error runs a nested event loop for a while, as a message box does.
    int open = 0;
    int deepest = 0;
    SetExceptionDisplay([&](const QString &text) {
        m_shown << text;
        deepest = qMax(deepest, ++open);
        QEventLoop box;
        QTimer::singleShot(300, &box, &QEventLoop::quit);
        box.exec();
        --open;
    });
    ScriptedLine line(*m_map);
    QVERIFY(line.opened);
    auto &[peer, kavlet, log, opened] = line;

    std::string garbage;
    for (int i = 0; i < 10; ++i)
        garbage += "XR1\r";
    peer.send(garbage + "#A1\r");
    // Reports keep coming while boxes are open; the errors beyond three are counted.
    QTRY_COMPARE(log.changes, QStringList{"A1"});
    QTRY_COMPARE(open, 0);
    QCOMPARE(deepest, SerialPortBase::kMaxOpenErrorBoxes);
    QCOMPARE(m_shown.size(), 3);
    QCOMPARE(kavlet.suppressedErrorCount(), 7);
}

void TestKavlet::badLettersRaiseBeforeWriting_data()
{
    QTest::addColumn<bool>("input");
    QTest::addColumn<char>("letter");
    QTest::addColumn<QString>("error");

    QTest::newRow("input E") << true << 'E' << "Bad input char";
    QTest::newRow("input lower a") << true << 'a' << "Bad input char";
    QTest::newRow("input NUL") << true << '\0' << "Bad input char";
    QTest::newRow("input R") << true << 'R' << "Bad input char";
    QTest::newRow("output A") << false << 'A' << "Bad output char";
    QTest::newRow("output lower r") << false << 'r' << "Bad output char";
}

void TestKavlet::badLettersRaiseBeforeWriting()
{
    QFETCH(bool, input);
    QFETCH(char, letter);
    QFETCH(QString, error);

    ScriptedLine line(*m_map, [](const std::string &) { return std::string("+A1\r"); });
    QVERIFY(line.opened);
    auto &[peer, kavlet, log, opened] = line;
    QString raised;
    try {
        input ? kavlet.CheckIn(letter) : kavlet.CheckOut(letter);
    } catch (const Exception &failure) {
        raised = QString::fromUtf8(failure.what());
    }
    QCOMPARE(raised, error);
    QVERIFY(kavlet.ChangeOut('R', true) == false); // something written after, to see the order
    QTRY_COMPARE(peer.commands().size(), size_t(1));
    QCOMPARE(peer.commands().front(), std::string("*R1"));
}

void TestKavlet::openFailures()
{
    TKavlet kavlet;
    QVERIFY(!kavlet.OpenPort(0));
    QCOMPARE(kavlet.lastOpenFailure(), OpenFailure::InvalidNumber);

    m_map->map(kPort, m_map->directory() + "/no-such-device");
    QVERIFY(!kavlet.OpenPort(kPort));
    QCOMPARE(kavlet.lastOpenFailure(), OpenFailure::NoDevice);
    QCOMPARE(kavlet.ComNumber(), kPort);
    QVERIFY(!kavlet.isOpen());
    // Exchanges on a closed port fail quietly.
    QVERIFY(!kavlet.ChangeOut('R', true));
    QVERIFY(!kavlet.CheckIn('A'));

    // Without a map entry COMn is the n-th serial port.
    QCOMPARE(kavlet.devicePath(1), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(kavlet.devicePath(kPort), m_map->directory() + "/no-such-device");

    // Not a serial line at all.
    m_map->map(kPort, "/dev/null");
    QVERIFY(!kavlet.OpenPort(kPort));
    QCOMPARE(kavlet.lastOpenFailure(), OpenFailure::SetupFailed);
    QCOMPARE(m_shown, QStringList());
}

void TestKavlet::secondOpenIsRefused()
{
    PtyPeer peer([](const std::string &) { return std::string("+R1\r"); });
    m_map->map(kPort, peer.path());
    const QStringList holderArguments{QString::number(kPort)};
    {
        TKavlet first;
        QVERIFY(first.OpenPort(kPort));
        TKavlet second;
        QVERIFY(!second.OpenPort(kPort));
        QCOMPARE(second.lastOpenFailure(), OpenFailure::InUse);

        QProcess holder;
        holder.start(PORT_HOLDER_PATH, holderArguments);
        QCOMPARE(firstLine(holder), QStringLiteral("refused"));
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(10000));
        QVERIFY(first.ChangeOut('R', true)); // the first one is not disturbed
    }
    QProcess holder;
    holder.start(PORT_HOLDER_PATH, holderArguments);
    QCOMPARE(firstLine(holder), QStringLiteral("open"));
    TKavlet third;
    QVERIFY(!third.OpenPort(kPort));
    QCOMPARE(third.lastOpenFailure(), OpenFailure::InUse);
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));
    QVERIFY(third.OpenPort(kPort));
}

void TestKavlet::deviceGoingAwayAndComingBack()
{
    const QString link = m_map->directory() + "/kavlet-device";
    m_map->map(kPort, link);
    auto sim = std::make_unique<SimProcess>(QStringList{"--link", link});
    QVERIFY(sim->started());
    TKavlet kavlet;
    QVERIFY(kavlet.OpenPort(kPort));
    QVERIFY(kavlet.ChangeOut('R', true));

    sim.reset();
    QTRY_VERIFY(!kavlet.isOpen());
    const double cpuBefore = cpuSeconds();
    QTest::qWait(300);
    QVERIFY2(cpuSeconds() - cpuBefore < 0.15, "the lost device keeps the process busy");
    QVERIFY(!kavlet.ChangeOut('R', true));

    sim = std::make_unique<SimProcess>(QStringList{"--link", link});
    QVERIFY(kavlet.OpenPort(kPort));
    QVERIFY(kavlet.ChangeOut('R', true));
    QCOMPARE(m_shown, QStringList());
}

void TestKavlet::partialMessageCostsNoCpu()
{
    ScriptedLine line(*m_map);
    QVERIFY(line.opened);
    auto &[peer, kavlet, log, opened] = line;

    peer.send("#A");
    const double cpuBefore = cpuSeconds();
    QTest::qWait(500);
    QVERIFY2(cpuSeconds() - cpuBefore < 0.15, "waiting on a partial message keeps the process busy");
    QCOMPARE(log.changes, QStringList());

    peer.send("1\r");
    QTRY_COMPARE(log.changes, QStringList{"A1"});
}

QTEST_GUILESS_MAIN(TestKavlet)
#include "tst_kavlet.moc"
