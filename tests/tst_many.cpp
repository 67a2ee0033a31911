// Many modules on one broker, each with its real bridge: more retained
// messages than the broker sends at once at QoS 1 (Mosquitto's in-flight
// window is 20), and every front end's list of modules complete all the same.
#include "BridgeProcess.h"
#include "Main.h"
#include "ModuleDialog.h"
#include "MqttPeers.h"
#include "PortMap.h"
#include "SimProcess.h"
#include "Waits.h"
#include "WindowReads.h"

#include <QAction>
#include <QMenu>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <memory>
#include <vector>

namespace {

// Twice the broker's window of 20, so a single retained message per module already exceeds it. Two
// digits hold every id, which keeps their order as text the same as their order as numbers.
constexpr int kModules = 40;

// What one run of the command line tool gave. The status stays -1 when the program timed out or
// crashed, so a comparison with 0 fails without a flag of its own.
struct Run
{
    int status = -1;
    QStringList out;
    QString err;
};

Run kavletctl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(KAVLETCTL_PATH), arguments);
    Run run;
    // After a timeout the process may still run; QProcess kills it when it goes out of scope here.
    if (!process.waitForFinished(kWaitMs) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.status = process.exitCode();
    // Empty parts are dropped, so the line end after the last line adds no entry and the size of
    // the list is the number of lines printed.
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

QString idOf(int i)
{
    // Padded with zeros to two digits: 7 gives m07 and 39 gives m39. The tests rely on this when
    // they take line i of a sorted list for module i.
    return QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0'));
}

} // namespace

class TestMany : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyModuleListedAndReached();
    void theWindowChoosesAmongMany();

private:
    std::unique_ptr<PortMap> m_map;
    std::unique_ptr<Broker> m_broker;
    // The same index in both vectors means the same module: bridge i serves the device of
    // simulator i.
    std::vector<std::unique_ptr<SimProcess>> m_sims;
    std::vector<std::unique_ptr<BridgeProcess>> m_bridges;
};

void TestMany::initTestCase()
{
    if (BrokerProgram().isEmpty())
        QSKIP("needs the mosquitto broker (apt install mosquitto)");
    // The folder of the map holds the broker's files and every bridge's ini file, so it is made
    // first and released last.
    m_map = std::make_unique<PortMap>();
    m_broker = std::make_unique<Broker>(m_map->directory());
    QVERIFY(m_broker->start());
    for (int i = 0; i < kModules; ++i) {
        // Module i has input 1 on when i is odd, and relay 3 on when i is a multiple of three.
        m_sims.push_back(std::make_unique<SimProcess>(QStringList{
            "--trace", "--inputs", i % 2 ? "1000" : "0000", "--relays", i % 3 == 0 ? "0010" : "0000"}));
        QVERIFY(m_sims.back()->started());
        m_bridges.push_back(std::make_unique<BridgeProcess>());
        QVERIFY(m_bridges.back()->startWith(
            m_map->directory() + "/" + idOf(i) + ".ini",
            "[Mqtt]\nHost=127.0.0.1\nPort=" + QByteArray::number(m_broker->port()) + "\nDeviceId=" + idOf(i).toLatin1()
                + "\nName=Cabinet " + QByteArray::number(i) + "\nRefreshSeconds=0\n[Module]\nDevice="
                + m_sims.back()->device().toLocal8Bit() + "\n"));
    }
}

void TestMany::cleanupTestCase()
{
    // Counted by the bridges: a simulator is added before its bridge, so each bridge has its
    // simulator even when the start broke off halfway.
    for (size_t i = 0; i < m_bridges.size(); ++i)
        m_bridges[i]->stopAsAService(m_sims[i]->device());
    m_bridges.clear();
    m_sims.clear();
    m_broker.reset();
    m_map.reset();
}

void TestMany::everyModuleListedAndReached()
{
    const QString broker = QStringLiteral("127.0.0.1:%1").arg(m_broker->port());
    // Every bridge says its module answers.
    {
        // The observer lives only in this block and has left the broker before the command line
        // tool is tried.
        Observer observer(m_broker->port());
        QTRY_VERIFY_WITH_TIMEOUT(observer.synced(), kWaitMs);
        const auto answering = [&] {
            int count = 0;
            // The comparison counts as 0 or 1, so the sum is the number of modules whose last link
            // message is "answering".
            for (int i = 0; i < kModules; ++i)
                count += observer.last("kavlet/" + idOf(i) + "/link") == "answering";
            return count;
        };
        QTRY_COMPARE_WITH_TIMEOUT(answering(), kModules, 4 * kWaitMs);
    }

    // The list is complete each time it is read, with both states and the names.
    for (int round = 0; round < 3; ++round) {
        // Each round is a new process and so a new client, which has to collect all the retained
        // messages afresh.
        const Run run = kavletctl({"--broker", broker, "modules"});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out.size(), kModules);
        for (int i = 0; i < kModules; ++i) {
            QCOMPARE(run.out[i], QStringLiteral("%1 online answering %2 (Cabinet %3)")
                                     .arg(idOf(i), m_sims[size_t(i)]->device())
                                     .arg(i));
        }
    }
    const Run json = kavletctl({"--broker", broker, "--json", "modules"});
    QCOMPARE(json.out.size(), kModules);
    QCOMPARE(QJsonDocument::fromJson(json.out.last().toUtf8()).object().value("name").toString(),
             QStringLiteral("Cabinet %1").arg(kModules - 1));

    // Any module is reached by its id, with its own states, and only it is switched.
    for (const int i : {0, 7, 21, kModules - 1}) {
        // The four modules differ in their states: 0 has only relay 3 on, 7 has only input 1 on,
        // and 21 and 39 have both. An answer from the wrong module would show in most mix-ups.
        const Run get = kavletctl({"--broker", broker, "--module", idOf(i), "get", "in1", "r3"});
        QCOMPARE(get.status, 0);
        QCOMPARE(get.out, QStringList({i % 2 ? "input 1 on" : "input 1 off", i % 3 == 0 ? "relay 3 on" : "relay 3 off"}));
    }
    const Run set = kavletctl({"--broker", broker, "--module", idOf(13), "set", "r4", "on"});
    QCOMPARE(set.status, 0);
    QCOMPARE(set.out, QStringList{"relay 4 on"});
    // Waited for, as the simulator's trace may come after the tool's answer. The other modules are
    // looked at only once module 13 has its command.
    QTRY_VERIFY(m_sims[13]->received().contains("*U1"));
    for (int i = 0; i < kModules; ++i) {
        if (i != 13)
            QVERIFY2(!m_sims[size_t(i)]->received().contains("*U1"), qPrintable(idOf(i)));
    }
}

void TestMany::theWindowChoosesAmongMany()
{
    // Written and closed before the window is made, so that the window finds the broker's address
    // in its settings.
    QFile settings(m_map->settingsPath());
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[Mqtt]\nHost=127.0.0.1\nPort=" + QByteArray::number(m_broker->port()) + "\n");
    settings.close();
    TfMain window;
    window.show();
    // A few modules as items of the Port menu, and the rest behind one more.
    QStringList items;
    QAction *more = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 window.Port1->popup(window.mapToGlobal(QPoint(0, 0)));
                                 // Emptied on every try; otherwise the items of earlier tries
                                 // would pile up and the comparison below would fail.
                                 items.clear();
                                 for (QAction *item : window.Port1->actions()) {
                                     if (item->objectName() == QStringLiteral("miModule"))
                                         items << item->text();
                                     if (item->objectName() == QStringLiteral("miMoreModules"))
                                         more = item;
                                 }
                                 window.Port1->hide();
                                 return more != nullptr;
                             }()),
                             kWaitMs);
    QCOMPARE(items, QStringList({"m00 (Cabinet 0) – odpovídá", "m01 (Cabinet 1) – odpovídá", "m02 (Cabinet 2) – odpovídá",
                                 "m03 (Cabinet 3) – odpovídá"}));
    // The number is that of all the modules, 40, not of the 36 left out of the menu.
    QCOMPARE(more->text(), QStringLiteral("&Další moduly (%1)…").arg(kModules));
    more->trigger();
    ModuleDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = window.findChild<ModuleDialog *>()) != nullptr);
    QCOMPARE(dialog->listed().size(), kModules);
    // Part of a name or of an id, whatever its case.
    dialog->setFilter(QStringLiteral("cabinet 3"));
    // Eleven hits: "Cabinet 3" itself and "Cabinet 30" to "Cabinet 39".
    QCOMPARE(dialog->listed(), QStringList({"m03", "m30", "m31", "m32", "m33", "m34", "m35", "m36", "m37", "m38", "m39"}));
    dialog->setFilter(QStringLiteral("M2"));
    // The ids m20 to m29. The id m02 does not match, since its m is followed by a 0.
    QCOMPARE(dialog->listed().size(), 10);
    dialog->choose(QStringLiteral("m27"));
    QTRY_COMPARE(linkShown(&window), QStringLiteral("Kavlet – m27 (MQTT)"));
    // Module 27: input 1 on, relay 3 on.
    QTRY_COMPARE(lamps(&window) + boxes(&window), QStringLiteral("10000010"));
    window.close();
}

QTEST_MAIN(TestMany)
#include "tst_many.moc"
