#include "ErrorDisplay.h"
#include "Kavlet.h"
#include "PortMap.h"
#include "PtyPeer.h"
#include "SimProcess.h"

#include <QElapsedTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include "Waits.h"
#include <QTimer>

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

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

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The processor time the process takes in half a second with nothing to
// do but wait. A loop that spins takes a core's share of it, a third of a
// core or more even beside a full load; waiting took 2-6 ms here, under the
// sanitizers beside a full load too.
constexpr int kIdleWaitMs = 500;
constexpr double kIdleCpuSeconds = 0.1;

double cpuWhileWaiting()
{
    const double before = cpuSeconds();
    QTest::qWait(kIdleWaitMs);
    const double used = cpuSeconds() - before;
    qInfo("%.3f s of processor time in %d ms of waiting", used, kIdleWaitMs);
    return used;
}

// A module whose inputs are all on.
std::string inputsOn(const std::string &command)
{
    return command[1] == 'Q' ? std::string("+") + command[2] + "1\r" : std::string();
}

// Points the link at the target in one step, as the system re-points a
// /dev/serial/by-id name when the adapter comes back.
bool repoint(const QString &link, const QString &target)
{
    const QString staging = link + ".new";
    QFile::remove(staging);
    return QFile::link(target, staging) && ::rename(QFile::encodeName(staging), QFile::encodeName(link)) == 0;
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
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
    void staleAnswerDoesNotDecide();
    void answerBehindAnotherChannelsAnswer();
    void answerDeadline();
    void portChangesReachTheRightDevice();
    void bytesBeforeOpenAreDropped();
    void refusedDeliveryComesBackLater();
    void garbageFloodStaysBounded();
    void malformedMessageWhileIdleIsShown();
    void lineErrorBoxesAreBounded();
    void badLettersRaiseBeforeWriting_data();
    void badLettersRaiseBeforeWriting();
    void openFailures();
    void secondOpenIsRefused();
    void deviceGoingAwayAndComingBack();
    void partialMessageCostsNoCpu();
    void reopensWhenTheDeviceIsBack();
    void deviceMissingAtOpenIsAwaited();
    void anotherPortEndsTheWait();
    void deviceComingAndGoingRepeatedly();
    void chainOfLinksIsFollowed();
    void refusedDeviceOpensWhenAllowed();
    void readBufferBoundWhileAHandlerWaits();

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
    QStringList frames;
    kavlet.OnFrame = [&frames](const std::string &frame) { frames << QString::fromStdString(frame); };
    QVERIFY(kavlet.OpenPort(kPort));
    QCOMPARE(kavlet.ComNumber(), kPort);
    QVERIFY(kavlet.CheckOut('S'));
    QVERIFY(!kavlet.CheckOut('R'));
    QCOMPARE(frames, QStringList({"tx *QS", "rx +S1", "tx *QR", "rx +R0"}));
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
    QStringList frames;
    kavlet.OnFrame = [&frames](const std::string &frame) { frames << QString::fromStdString(frame); };
    QVERIFY(kavlet.OpenPort(kPort));

    const TDateTime before = Now();
    sim.press("c");
    QTRY_COMPARE(log.changes, QStringList{"C1"});
    QCOMPARE(frames, QStringList{"rx #C1"});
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
    QTest::addColumn<QString>("state"); // what the companion reports: "1", "0", or "-" for no usable answer

    QTest::newRow("switch confirmed") << "switch R1" << QByteArray("+R1\r") << QByteArray("*R1") << true << "1";
    QTest::newRow("switch off confirmed") << "switch U0" << QByteArray("+U0\r") << QByteArray("*U0") << true << "0";
    QTest::newRow("switch not taken") << "switch R1" << QByteArray("+R0\r") << QByteArray("*R1") << false << "0";
    QTest::newRow("later answer decides, on") << "switch R1" << QByteArray("+R0\r+R1\r") << QByteArray("*R1") << true << "1";
    QTest::newRow("later answer decides, off") << "switch R1" << QByteArray("+R1\r+R0\r") << QByteArray("*R1") << false << "0";
    QTest::newRow("other channel only") << "switch R1" << QByteArray("+S1\r") << QByteArray("*R1") << false << "-";
    QTest::newRow("no answer") << "switch R1" << QByteArray() << QByteArray("*R1") << false << "-";
    QTest::newRow("refusal") << "switch R1" << QByteArray("+Er\r") << QByteArray("*R1") << false << "-";
    QTest::newRow("no CR") << "switch R1" << QByteArray("+R1X") << QByteArray("*R1") << false << "-";
    QTest::newRow("bad head") << "switch R1" << QByteArray("XR1\r") << QByteArray("*R1") << false << "-";
    QTest::newRow("input letter not checked") << "switch A1" << QByteArray("+A1\r") << QByteArray("*A1") << true << "1";
    QTest::newRow("input on") << "in A" << QByteArray("+A1\r") << QByteArray("*QA") << true << "1";
    QTest::newRow("input, only 1 is on") << "in D" << QByteArray("+D2\r") << QByteArray("*QD") << false << "0";
    QTest::newRow("output on") << "out T" << QByteArray("+T1\r") << QByteArray("*QT") << true << "1";
    QTest::newRow("report after the answer decides")
        << "in A" << QByteArray("+A0\r#A1\r") << QByteArray("*QA") << true << "1";
    QTest::newRow("answer after a report decides")
        << "in A" << QByteArray("#A1\r+A0\r") << QByteArray("*QA") << false << "0";
    QTest::newRow("report on another channel does not")
        << "in A" << QByteArray("+A0\r#B1\r") << QByteArray("*QA") << false << "0";
    QTest::newRow("stray byte before the answer") << "switch R1" << QByteArray("X+R1\r") << QByteArray("*R1") << true << "1";
    QTest::newRow("CR LF line ends") << "in A" << QByteArray("+A1\r\n") << QByteArray("*QA") << true << "1";
    QTest::newRow("garbage line before the answer")
        << "out T" << QByteArray("$GP,1\r\n+T1\r") << QByteArray("*QT") << true << "1";
}

void TestKavlet::exchangeResults()
{
    QFETCH(QString, call);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, sent);
    QFETCH(bool, result);
    QFETCH(QString, state);

    ScriptedLine line(*m_map, [&](const std::string &) { return reply.toStdString(); });
    QVERIFY(line.opened);
    auto &[peer, kavlet, log, opened] = line;

    const char channel = call.split(' ')[1][0].toLatin1();
    const auto exchange = [&](bool companion) -> std::optional<bool> {
        if (call.startsWith("switch")) {
            const bool wanted = call.endsWith('1');
            return companion ? kavlet.ChangeState(channel, wanted) : std::optional(kavlet.ChangeOut(channel, wanted));
        }
        if (call.startsWith("in"))
            return companion ? kavlet.InputState(channel) : std::optional(kavlet.CheckIn(channel));
        return companion ? kavlet.OutputState(channel) : std::optional(kavlet.CheckOut(channel));
    };
    QCOMPARE(exchange(false), std::optional(result));
    const std::optional<bool> reported = exchange(true);
    QCOMPARE(reported ? QString::number(*reported) : QStringLiteral("-"), state);
    QCOMPARE(peer.commands(), std::vector<std::string>(2, sent.toStdString()));
    // A failure inside an exchange is its result, never a message: a report
    // sent after it arrives with nothing shown before it.
    QVERIFY(peer.send("#D1\r"));
    QTRY_VERIFY(log.changes.contains("D1"));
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
    ScriptedLine line(*m_map, [](const std::string &) { return std::string("+Er\rXR1\r#B1\r"); });
    QVERIFY(line.opened);
    auto &[peer, kavlet, log, opened] = line;

    QVERIFY(!kavlet.CheckIn('A'));
    // The bad head behind the refusal is shown once the exchange is over,
    // and the report queued behind both is delivered without anything more arriving ...
    QTRY_COMPARE(log.changes, QStringList{"B1"});
    QCOMPARE(m_shown, QStringList{"Bad message head."});
    // ... and later ones still come.
    peer.send("#D1\r");
    QTRY_COMPARE(log.changes, QStringList({"B1", "D1"}));
}

void TestKavlet::staleAnswerDoesNotDecide()
{
    ScriptedLine line(*m_map, [](const std::string &) { return std::string("+A0\r"); });
    QVERIFY(line.opened);
    auto &[peer, kavlet, log, opened] = line;

    // An answer nobody waits for any more (say, too late for an earlier
    // exchange) and a report sit in the driver when the next exchange starts.
    peer.send("+A1\r#C1\r");
    QVERIFY(peer.waitUntilQueued(8));
    QCOMPARE(kavlet.InputState('A'), std::optional(false));
    QCOMPARE(log.changes, QStringList{"C1"});
    QCOMPARE(m_shown, QStringList());
}

void TestKavlet::answerBehindAnotherChannelsAnswer()
{
    PtyPeer *self = nullptr;
    ScriptedLine line(*m_map, [&self](const std::string &) {
        // A late answer for another channel comes first, the real one a moment later.
        self->send("+S1\r");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::string("+R1\r");
    });
    self = &line.peer;
    QVERIFY(line.opened);
    QVERIFY(line.kavlet.ChangeOut('R', true));
}

void TestKavlet::answerDeadline()
{
    // Answers held back the way a USB adapter's latency timer holds them are still taken ...
    {
        ScriptedLine line(*m_map, [](const std::string &) { return std::string("+A1\r"); }, 25);
        QVERIFY(line.opened);
        QVERIFY(line.kavlet.CheckIn('A'));
    }
    // ... and a module that does not answer gives no state. One exchange
    // without a byte says nothing of the rest (an answer late, a command
    // lost); two in a row make it silent, and a probe at once.
    {
        ScriptedLine silent(*m_map);
        QVERIFY(silent.opened);
        QCOMPARE(silent.kavlet.InputState('A'), std::nullopt);
        QCOMPARE(silent.kavlet.lastOutcome(), ExchangeOutcome::Nothing);
        QCOMPARE(silent.kavlet.portState(), PortState::Open);
        QCOMPARE(silent.kavlet.OutputState('R'), std::nullopt);
        QCOMPARE(silent.kavlet.portState(), PortState::Silent);
    }
    {
        ScriptedLine probed(*m_map);
        QVERIFY(probed.opened);
        QCOMPARE(probed.kavlet.Probe('R'), std::nullopt);
        QCOMPARE(probed.kavlet.portState(), PortState::Silent);
    }
    // A refusal is an answer: the module is there.
    {
        ScriptedLine refusing(*m_map, [](const std::string &) { return std::string("+Er\r"); });
        QVERIFY(refusing.opened);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(refusing.kavlet.InputState('A'), std::nullopt);
            QCOMPARE(refusing.kavlet.lastOutcome(), ExchangeOutcome::Refused);
        }
        QCOMPARE(refusing.kavlet.portState(), PortState::Open);
    }
    // The time counts from the command: a module that keeps reporting other
    // channels and never answers cannot stretch the exchange. Had each
    // report started the time again, the exchange would outlast the chatter.
    ScriptedLine chatty(*m_map);
    QVERIFY(chatty.opened);
    std::atomic<bool> chatting{true};
    std::atomic<bool> stop{false};
    std::thread chatter([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!stop && std::chrono::steady_clock::now() < end) {
            chatty.peer.send("#B1\r", 50);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        chatting = false;
    });
    const std::optional<bool> state = chatty.kavlet.InputState('A');
    const bool endedWhileChatting = chatting;
    stop = true;
    chatter.join();
    QCOMPARE(state, std::nullopt);
    QVERIFY(endedWhileChatting);
    QVERIFY(chatty.log.changes.contains("B1"));
}

void TestKavlet::portChangesReachTheRightDevice()
{
    PtyPeer on([](const std::string &) { return std::string("+A1\r"); });
    PtyPeer off([](const std::string &) { return std::string("+A0\r"); });
    m_map->map(5, on.path());
    m_map->map(6, off.path());
    TKavlet kavlet;
    for (const quint16 port : {5, 6, 5, 6}) {
        QVERIFY(kavlet.OpenPort(port));
        QCOMPARE(kavlet.ComNumber(), port);
        QCOMPARE(kavlet.InputState('A'), std::optional(port == 5));
    }
    // Choosing the port in use again picks up a changed mapping.
    m_map->map(6, on.path());
    QVERIFY(kavlet.OpenPort(6));
    QCOMPARE(kavlet.InputState('A'), std::optional(true));
}

void TestKavlet::bytesBeforeOpenAreDropped()
{
    PtyPeer peer;
    m_map->map(kPort, peer.path());
    // Noise and an old report, waiting in the driver before the program opens the port.
    peer.send("#A1\rXR1\r");
    QVERIFY(peer.waitUntilQueued(8));
    TKavlet kavlet;
    ChangeLog log(kavlet);
    QVERIFY(kavlet.OpenPort(kPort));
    QVERIFY(peer.send("#B1\r"));
    // Had the old bytes been kept, the report and the error would have come first.
    QTRY_COMPARE(log.changes, QStringList{"B1"});
    QCOMPARE(m_shown, QStringList());
}

void TestKavlet::refusedDeliveryComesBackLater()
{
    ScriptedLine line(*m_map);
    QVERIFY(line.opened);
    auto &[peer, kavlet, log, opened] = line;
    auto &port = static_cast<SerialPortBase &>(kavlet);
    bool nested = false;
    kavlet.OnChange = [&](QObject *, char Input, bool, TDateTime) {
        log.changes << QString(QChar::fromLatin1(Input));
        if (Input != 'A')
            return;
        // A handler that runs an event loop of its own (a message box, say)
        // while the next report comes in.
        peer.send("#B1\r");
        QTRY_VERIFY(port.bytesWaiting() >= 4);
        QTest::qWait(50);
        nested = true;
    };
    peer.send("#A1\r");
    QTRY_VERIFY(nested);
    // Nothing more arrives, yet the report refused meanwhile is delivered.
    QTRY_COMPARE(log.changes, QStringList({"A", "B"}));

    // The handler's own loop comes after it has read everything (a box shown
    // once the message was taken, here from the trace of a late answer): the
    // report that came meanwhile waits for no further byte on the line.
    nested = false;
    kavlet.OnFrame = [&](const std::string &frame) {
        if (frame != "rx +C1 late" || nested)
            return;
        peer.send("#D1\r");
        QTRY_VERIFY(port.bytesWaiting() >= 4);
        QTest::qWait(50);
        nested = true;
    };
    peer.send("+C1\r");
    QTRY_VERIFY(nested);
    QTRY_COMPARE(log.changes, QStringList({"A", "B", "D"}));
    kavlet.OnFrame = nullptr;
}

void TestKavlet::garbageFloodStaysBounded()
{
    // A device that ignores the baud rate and streams text at full speed.
    ScriptedLine line(*m_map);
    QVERIFY(line.opened);
    auto &[peer, kavlet, log, opened] = line;
    std::atomic<bool> flooding{true};
    std::atomic<bool> reportSent{false};
    std::thread flood([&] {
        const std::string text(4096, 'x');
        // Never blocked for long, so it sees the flag while nobody reads.
        while (flooding)
            peer.send(text, 50);
        // Then a valid report, behind all the terminal still holds of the flood.
        reportSent = peer.send("\r#A1\r", kWaitMs);
    });
    // Also when a check below fails: the thread ends within its send's deadline.
    const auto joinFlood = qScopeGuard([&] {
        flooding = false;
        flood.join();
    });
    int ticks = 0;
    int mostWaiting = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        mostWaiting = qMax(mostWaiting, static_cast<SerialPortBase &>(kavlet).bytesWaiting());
    });
    ticker.start(100);
    const long rssBefore = residentKiB();
    QTest::qWait(2000);
    flooding = false;
    QElapsedTimer recovery;
    recovery.start();
    const long grownKiB = residentKiB() - rssBefore;
    qInfo("flood: %d ticks of 100 ms in 2 s, at most %d bytes kept, memory grew by %ld KiB, %lld bytes dropped",
          ticks, mostWaiting, grownKiB, kavlet.droppedBytes());
    // The event loop kept going: 19 or 20 ticks here, under the sanitizers
    // beside a full load too.
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    // What is kept of the flood stays within the bound, and so does memory:
    // it grew by 0.1 MiB as built for use and by 28-38 MiB under the
    // sanitizers (their quarantine of freed blocks), beside a full load; an
    // unbounded buffer grew by hundreds of MiB.
    QVERIFY2(mostWaiting <= SerialPortBase::kReadBufferBytes, qPrintable(QString::number(mostWaiting)));
    QVERIFY2(grownKiB < 128 * 1024, qPrintable(QString::number(grownKiB)));
    QVERIFY(kavlet.sendingBadData());
    QCOMPARE(kavlet.portState(), PortState::BadData);

    // Once the flood stops, the report behind it comes through and errors are
    // shown again. The terminal may hold far more of the flood than its 4 KiB
    // queue shows (the kernel buffers several hundred KiB for a reader that
    // falls behind), so the report is behind all of it: it came 50-60 ms
    // after the flood here, under the sanitizers beside a full load and
    // another suite.
    QTRY_COMPARE(log.changes, QStringList{"A1"});
    qInfo("flood: a valid report came through %lld ms after the flood stopped", recovery.elapsed());
    QTRY_VERIFY(reportSent);
    QVERIFY(!kavlet.sendingBadData());
    QCOMPARE(m_shown.size(), SerialPortBase::kMaxLineErrorBoxes);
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

    // Not a serial line at all; a folder or a regular file is refused before
    // anything opens it, so no lock file is made and nothing is written.
    const QString regularFile = m_map->directory() + "/notes.txt";
    {
        QFile notes(regularFile);
        QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("kept\n") == 5);
    }
    for (const QString &path : {QStringLiteral("/dev/null"), m_map->directory(), regularFile}) {
        QVERIFY(!kavlet.OpenDevice(path));
        QCOMPARE(kavlet.lastOpenFailure(), OpenFailure::SetupFailed);
    }
    QCOMPARE(QFileInfo(regularFile).size(), 5);
    kavlet.setDevice(QString());

    // A missing path longer than the system takes, and a real device whose
    // path makes a lock-file name too long: neither is "permission" or "in use".
    m_map->map(kPort, "/tmp/" + QString(5000, 'x'));
    QVERIFY(!kavlet.OpenPort(kPort));
    QCOMPARE(kavlet.lastOpenFailure(), OpenFailure::NameTooLong);
    PtyPeer peer;
    QString deep = m_map->directory();
    for (int i = 0; i < 3; ++i)
        deep += "/" + QString(100, QChar(u'a' + i));
    QVERIFY(QDir().mkpath(deep));
    QVERIFY(QFile::link(peer.path(), deep + "/module"));
    m_map->map(kPort, deep + "/module");
    QVERIFY(!kavlet.OpenPort(kPort));
    QCOMPARE(kavlet.lastOpenFailure(), OpenFailure::NameTooLong);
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

    QSignalSpy linkChanges(&kavlet, &SerialPortBase::linkChanged);
    const QDateTime before = QDateTime::currentDateTime();
    sim.reset();
    QTRY_VERIFY(!kavlet.isOpen());
    // Said so, and when.
    QVERIFY(!linkChanges.isEmpty());
    QCOMPARE(kavlet.portState(), PortState::Lost);
    QCOMPARE(kavlet.lastOpenFailure(), OpenFailure::DeviceLost);
    QVERIFY(kavlet.lostAt() >= before.addMSecs(-1000) && kavlet.lostAt() <= QDateTime::currentDateTime());
    QVERIFY2(cpuWhileWaiting() < kIdleCpuSeconds, "the lost device keeps the process busy");
    QVERIFY(!kavlet.ChangeOut('R', true));

    sim = std::make_unique<SimProcess>(QStringList{"--link", link});
    QVERIFY(kavlet.OpenPort(kPort));
    QCOMPARE(kavlet.portState(), PortState::Open);
    QCOMPARE(kavlet.lastOpenFailure(), OpenFailure::None);
    QVERIFY(kavlet.ChangeOut('R', true));
    QCOMPARE(m_shown, QStringList());
}

void TestKavlet::partialMessageCostsNoCpu()
{
    ScriptedLine line(*m_map);
    QVERIFY(line.opened);
    auto &[peer, kavlet, log, opened] = line;

    peer.send("#A");
    QVERIFY2(cpuWhileWaiting() < kIdleCpuSeconds, "waiting on a partial message keeps the process busy");
    QCOMPARE(log.changes, QStringList());

    peer.send("1\r");
    QTRY_COMPARE(log.changes, QStringList{"A1"});
}

void TestKavlet::reopensWhenTheDeviceIsBack()
{
    const QString link = m_map->directory() + "/usb-FTDI_FT232R_A10K5ZQ4-if00-port0";
    auto peer = std::make_unique<PtyPeer>(inputsOn);
    QVERIFY(repoint(link, peer->path()));
    m_map->map(kPort, link);
    TKavlet kavlet;
    kavlet.setAutoReopen(true);
    QSignalSpy reopened(&kavlet, &TKavlet::reopened);
    QVERIFY(kavlet.OpenPort(kPort));

    // Pulled: the name now leads nowhere, and the wait costs nothing.
    peer->hangUp();
    QTRY_COMPARE(kavlet.portState(), PortState::Lost);
    QVERIFY(kavlet.waitingForDevice());
    QVERIFY2(cpuWhileWaiting() < kIdleCpuSeconds, "waiting for the device keeps the process busy");
    QCOMPARE(reopened.count(), 0);

    // The next terminal opened gets the pulled one's number, so the link left
    // in place leads to it now: somebody else's terminal, never opened.
    const QString pulled = QFileInfo(link).symLinkTarget();
    {
        // The owner's watch is told of the new terminal; what it does about
        // it, it has done once told.
        QSignalSpy told(kavlet.deviceWatcher()->findChild<QFileSystemWatcher *>(), &QFileSystemWatcher::directoryChanged);
        PtyPeer stranger(inputsOn);
        if (stranger.path() == pulled) {
            QTRY_VERIFY(!told.isEmpty());
            QCOMPARE(reopened.count(), 0);
            QVERIFY(kavlet.waitingForDevice());
            QCOMPARE(stranger.commands(), std::vector<std::string>());
        }
    }

    // Plugged back: the same name leads to a new device.
    peer = std::make_unique<PtyPeer>(inputsOn);
    QVERIFY(repoint(link, peer->path()));
    QTRY_COMPARE(reopened.count(), 1);
    QCOMPARE(kavlet.portState(), PortState::Open);
    QVERIFY(!kavlet.waitingForDevice());
    QCOMPARE(kavlet.InputState('B'), std::optional<bool>(true));
    QCOMPARE(m_shown, QStringList());
}

void TestKavlet::deviceMissingAtOpenIsAwaited()
{
    // Even the folders are missing, as /dev/serial/by-id is with no adapter in.
    const QString folder = m_map->directory() + "/serial/by-id";
    const QString link = folder + "/usb-module";
    m_map->map(kPort, link);
    TKavlet kavlet;
    kavlet.setAutoReopen(true);
    QSignalSpy reopened(&kavlet, &TKavlet::reopened);
    QVERIFY(!kavlet.OpenPort(kPort));
    QCOMPARE(kavlet.lastOpenFailure(), OpenFailure::NoDevice);
    QVERIFY(kavlet.waitingForDevice());
    QVERIFY2(cpuWhileWaiting() < kIdleCpuSeconds, "waiting for the device keeps the process busy");

    PtyPeer peer(inputsOn);
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(repoint(link, peer.path()));
    QTRY_COMPARE(reopened.count(), 1);
    QCOMPARE(kavlet.InputState('D'), std::optional<bool>(true));

    // A terminal named by its number is not waited for: the number goes to
    // whichever terminal is opened next.
    {
        PtyPeer direct(inputsOn);
        m_map->map(kPort + 2, direct.path());
        QVERIFY(kavlet.OpenPort(kPort + 2));
        direct.hangUp();
        QTRY_COMPARE(kavlet.portState(), PortState::Lost);
        QVERIFY(!kavlet.waitingForDevice());
    }

    // Without the option a missing device stays closed.
    TKavlet plain;
    m_map->map(kPort + 1, folder + "/other");
    QVERIFY(!plain.OpenPort(kPort + 1));
    QVERIFY(!plain.waitingForDevice());
}

void TestKavlet::anotherPortEndsTheWait()
{
    const QString link = m_map->directory() + "/adapter";
    m_map->map(kPort, link);
    PtyPeer other(inputsOn);
    m_map->map(kPort + 1, other.path());
    TKavlet kavlet;
    kavlet.setAutoReopen(true);
    QSignalSpy reopened(&kavlet, &TKavlet::reopened);
    QVERIFY(!kavlet.OpenPort(kPort));
    QVERIFY(kavlet.waitingForDevice());

    QVERIFY(kavlet.OpenPort(kPort + 1));
    QVERIFY(!kavlet.waitingForDevice());
    QCOMPARE(kavlet.deviceWatcher()->watchedPaths(), QStringList());

    // The old port's device turning up changes nothing, also once the
    // change has reached this process.
    PtyPeer late(inputsOn);
    QFileSystemWatcher ours({QFileInfo(link).absolutePath()});
    QSignalSpy told(&ours, &QFileSystemWatcher::directoryChanged);
    QVERIFY(repoint(link, late.path()));
    QTRY_VERIFY(!told.isEmpty());
    QCoreApplication::processEvents();
    QCOMPARE(reopened.count(), 0);
    QCOMPARE(kavlet.ComNumber(), quint16(kPort + 1));
    QVERIFY(kavlet.isOpen());
}

void TestKavlet::deviceComingAndGoingRepeatedly()
{
    const QString link = m_map->directory() + "/adapter";
    m_map->map(kPort, link);
    TKavlet kavlet;
    kavlet.setAutoReopen(true);
    QSignalSpy reopened(&kavlet, &TKavlet::reopened);
    kavlet.OpenPort(kPort);
    const int descriptors = openDescriptors();

    constexpr int kCycles = 30;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        PtyPeer peer(inputsOn);
        QVERIFY(repoint(link, peer.path()));
        QTRY_VERIFY(kavlet.isOpen());
        QCOMPARE(kavlet.InputState('A'), std::optional<bool>(true));
        peer.hangUp();
        QTRY_VERIFY(kavlet.waitingForDevice());
        QCOMPARE(kavlet.portState(), PortState::Lost);
    }
    QCOMPARE(reopened.count(), kCycles);
    // Nothing piles up: no descriptor, no watch, no box.
    QCOMPARE(openDescriptors(), descriptors);
    QVERIFY2(kavlet.deviceWatcher()->watchedPaths().size() <= 2,
             qPrintable(kavlet.deviceWatcher()->watchedPaths().join(' ')));
    QCOMPARE(m_shown, QStringList());

    // And the state after the last return is right.
    PtyPeer last(inputsOn);
    QVERIFY(repoint(link, last.path()));
    QTRY_COMPARE(kavlet.portState(), PortState::Open);
    QCOMPARE(kavlet.InputState('C'), std::optional<bool>(true));
}

void TestKavlet::chainOfLinksIsFollowed()
{
    // A name of the user's own leading to the system's stable name, which
    // leads to the device; unplugging and plugging re-points the far link.
    const QString nearFolder = m_map->directory() + "/mine";
    const QString farFolder = m_map->directory() + "/serial/by-id";
    QVERIFY(QDir().mkpath(nearFolder) && QDir().mkpath(farFolder));
    const QString nearLink = nearFolder + "/module";
    const QString farLink = farFolder + "/usb-FTDI_FT232R_A10K5ZQ4-if00-port0";
    auto peer = std::make_unique<PtyPeer>(inputsOn);
    QVERIFY(repoint(farLink, peer->path()));
    QVERIFY(QFile::link(farLink, nearLink));
    m_map->map(kPort, nearLink);
    TKavlet kavlet;
    kavlet.setAutoReopen(true);
    QSignalSpy reopened(&kavlet, &TKavlet::reopened);
    QVERIFY(kavlet.OpenPort(kPort));

    for (int cycle = 1; cycle <= 2; ++cycle) {
        peer->hangUp();
        QTRY_COMPARE(kavlet.portState(), PortState::Lost);
        QVERIFY(kavlet.waitingForDevice());
        peer = std::make_unique<PtyPeer>(inputsOn);
        QVERIFY(repoint(farLink, peer->path()));
        QTRY_COMPARE(reopened.count(), cycle);
        QCOMPARE(kavlet.InputState('C'), std::optional<bool>(true));
    }
}

void TestKavlet::refusedDeviceOpensWhenAllowed()
{
    // The system makes the device first and hands it to its group a moment
    // later, as udev does. Root may open anything, so the waiting program
    // runs as nobody then; anyone else is refused a device of mode 000.
    const bool root = ::geteuid() == 0;
    const passwd *nobody = ::getpwnam("nobody");
    if (root && !nobody)
        QSKIP("needs the user nobody to act as somebody without rights");
    const QString link = m_map->directory() + "/usb-module";
    m_map->map(kPort, link);
    QVERIFY(::chmod(QFile::encodeName(m_map->directory()).constData(), 0755) == 0);
    const auto refusedDevice = [root] {
        auto peer = std::make_unique<PtyPeer>(inputsOn);
        return ::chmod(QFile::encodeName(peer->path()).constData(), root ? 0600 : 0000) == 0 ? std::move(peer) : nullptr;
    };
    const auto allow = [](const PtyPeer &peer) { return ::chmod(QFile::encodeName(peer.path()).constData(), 0666) == 0; };
    auto peer = refusedDevice();
    QVERIFY(peer);

    // Run from where nobody may run it: the build folder may be shut to others.
    const QString program = m_map->directory() + "/port-holder";
    QVERIFY(QFile::copy(QStringLiteral(PORT_HOLDER_PATH), program));
    QVERIFY(::chmod(QFile::encodeName(program).constData(), 0755) == 0);
    QProcess waiter;
    // A waiter that had to be killed leaves its lock file behind.
    const auto stopWaiter = qScopeGuard([&waiter, link] {
        if (waiter.state() == QProcess::NotRunning)
            return;
        waiter.kill();
        waiter.waitForFinished(10000);
        QFile::remove(SerialDevice::lockFilePath(link));
    });
    if (root) {
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        waiter.setChildProcessModifier([uid, gid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(2);
        });
    }
    waiter.start(program, {"--wait", QString::number(kPort)});
    QCOMPARE(firstLine(waiter), QStringLiteral("missing"));

    QVERIFY(repoint(link, peer->path()));
    QCOMPARE(firstLine(waiter), QStringLiteral("refused"));
    // Handed over well within the time the program allows for it.
    QVERIFY(allow(*peer));
    QCOMPARE(firstLine(waiter), QStringLiteral("open"));

    // Pulled, plugged in refused, and pulled again before it was allowed:
    // awaited still, also after the time allowed for permissions has run out.
    peer->hangUp();
    QCOMPARE(firstLine(waiter), QStringLiteral("lost"));
    peer = refusedDevice();
    QVERIFY(peer);
    QVERIFY(repoint(link, peer->path()));
    QCOMPARE(firstLine(waiter), QStringLiteral("refused"));
    QVERIFY(QFile::remove(link));
    QTest::qWait(TKavlet::kAccessSettleMs + 500);
    QVERIFY(allow(*peer));
    QVERIFY(repoint(link, peer->path()));
    QCOMPARE(firstLine(waiter), QStringLiteral("open"));

    waiter.closeWriteChannel();
    QVERIFY(waiter.waitForFinished(10000));
    QCOMPARE(waiter.exitCode(), 0);
}

void TestKavlet::readBufferBoundWhileAHandlerWaits()
{
    // A handler that runs an event loop of its own (a message box, say)
    // while the line floods: what is kept stays within the bound.
    ScriptedLine line(*m_map);
    QVERIFY(line.opened);
    auto &[peer, kavlet, log, opened] = line;
    std::atomic<bool> flooded{false};
    std::atomic<bool> stop{false};
    std::thread flood;
    // Ended however the test ends: a failure below returns early.
    const auto ended = qScopeGuard([&] {
        stop = true;
        if (flood.joinable())
            flood.join();
    });
    int waitingInHandler = -1;
    kavlet.OnChange = [&](QObject *, char, bool, TDateTime) {
        if (flood.joinable())
            return;
        flood = std::thread([&] {
            const std::string text(1024, 'x');
            for (int sent = 0; sent < 64 && !stop;)
                sent += peer.send(text, 50) ? 1 : 0;
            flooded = true;
        });
        QTRY_VERIFY(flooded && peer.queued() == 0);
        waitingInHandler = static_cast<SerialPortBase &>(kavlet).bytesWaiting();
    };
    QVERIFY(peer.send("#A1\r"));
    QTRY_VERIFY_WITH_TIMEOUT(waitingInHandler >= 0, 2 * kWaitMs);
    QVERIFY2(waitingInHandler <= SerialPortBase::kReadBufferBytes, qPrintable(QString::number(waitingInHandler)));
    QVERIFY(kavlet.droppedBytes() >= 64 * 1024 - SerialPortBase::kReadBufferBytes);
}

QTEST_GUILESS_MAIN(TestKavlet)
#include "tst_kavlet.moc"
