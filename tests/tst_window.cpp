#include "BoxWatcher.h"
#include "DevicePathDialog.h"
#include "ErrorBox.h"
#include "IniFile.h"
#include "LampFrames.h"
#include "Main.h"
#include "PendingOffs.h"
#include "PortMenu.h"
#include "PortMap.h"
#include "FakeModule.h"
#include "HistoryWindow.h"
#include "ModuleLink.h"
#include "PtyPeer.h"
#include "ScreenPlacement.h"
#include "SerialDevice.h"
#include "SimProcess.h"
#include "Timing.h"
#include "WindowLanguage.h"
#include "WindowSlot.h"

#include <QAccessible>
#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include "Waits.h"
#include "WindowReads.h"
#include <QFileInfo>
#include <QScreen>
#include <QRegularExpression>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>

#include <csignal>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

QStringList received(const PtyPeer &peer)
{
    QStringList commands;
    for (const std::string &command : peer.commands())
        commands << QString::fromStdString(command);
    return commands;
}

void clickMenuBar(TfMain *window, QAction *item)
{
    QTest::mouseClick(window->MainMenu1, Qt::LeftButton, {}, window->MainMenu1->actionGeometry(item).center());
}

// Opens "Port" as the operator does; its items are marked as it opens.
[[nodiscard]] bool openPortMenu(TfMain *window)
{
    window->Port1->popup(window->mapToGlobal(QPoint(0, 0)));
    return QTest::qWaitFor([window] { return window->Port1->isVisible(); });
}

[[nodiscard]] bool choosePort(TfMain *window, QAction *item)
{
    if (!openPortMenu(window))
        return false;
    QTest::mouseClick(window->Port1, Qt::LeftButton, {}, window->Port1->actionGeometry(item).center());
    return QTest::qWaitFor([window] { return !window->Port1->isVisible(); });
}

QString checkedPort(TfMain *window)
{
    for (QAction *item : {window->miCOM1, window->miCOM2, window->miCOM3, window->miCOM4}) {
        if (item->isChecked())
            return item->objectName();
    }
    return QString();
}

// What a screen reader hears of a lamp: its name and its state.
QString lampSays(Shape *lamp)
{
    QAccessibleInterface *spoken = QAccessible::queryAccessibleInterface(lamp);
    return spoken ? spoken->text(QAccessible::Description) : QStringLiteral("(nothing)");
}

const QStringList kRefresh{"*QR", "*QS", "*QT", "*QU", "*QA", "*QB", "*QC", "*QD"};

} // namespace

class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void design();
    void startsWithoutSettings();
    void startsWithSettings_data();
    void startsWithSettings();
    void refreshWithoutAnswers();
    void failedReadsSwitchNothing_data();
    void failedReadsSwitchNothing();
    void oneChannelsTroubleGreysOnlyIt_data();
    void oneChannelsTroubleGreysOnlyIt();
    void unconfirmedSwitchShowsTheRelay_data();
    void unconfirmedSwitchShowsTheRelay();
    void refusedSwitchLeavesTheBoxUsable();
    void clickingABoxSwitchesItsRelay_data();
    void clickingABoxSwitchesItsRelay();
    void changeReportsRepaintLamps();
    void aRefusedChannelValueIsSaid();
    void relaysFoundOnStayOn();
    void channelNamesInTheWindow();
    void anInterlockKeepsARelayOff();
    void anInterlockSwitchesThePartnerOff();
    void closingEndsTimedRelays();
    void portMenu();
    void deviceEntries();
    void typedDevicePath_data();
    void typedDevicePath();
    void portHints_data();
    void portHints();
    void closingWritesTheSettings_data();
    void closingWritesTheSettings();
    void onlyWhatWasChosenIsSaved();
    void aSecondWindowOpensBesideTheFirst();
    void aDeviceIsCalledByItsPath();
    void malformedMessageShowsABox();
    void garbageLeavesTheMenuUsable();
    void refreshOpensAPortThatFailed();
    void lostDeviceComesBack();
    void deviceMissingAtStartIsAwaited();
    void startsOnlyOnce();
    void offScreenPositionIsBroughtBack();
    void positionSurvivesAFrame();
    void savingReplacesTheFileOnce();
    void settingsThatAreNotAFile();
    void unwritableSettingsStillClose();
    void placesTheWindowOnAScreen_data();
    void placesTheWindowOnAScreen();
    void speaksTheLocalesLanguage_data();
    void speaksTheLocalesLanguage();
    void silenceIsGreyAtOnce();
    void blockedSwitchShowsWhatTheModuleSays();
    void aRelayThatDoesNotObeyIsSaid();
    void offOfAPulsedRelayIsAnOff();
    void unknownBoxIsTwoStateOnceKnown();
    void misspeltKeysAreSaid();
    void signalsCloseAsKonecDoes_data();
    void signalsCloseAsKonecDoes();
    void automationInTheWindow();
    void historySaysWhoSwitched_data();
    void historySaysWhoSwitched();

private:
    TfMain *start();
    // The channels' settings of the tests of channels, and the window
    // started with them on the module, once what it does at the start is done.
    void writeChannelSettings();
    TfMain *startWithChannels(FakeModule &module);

    QScopedPointer<PortMap> m_map;
    QScopedPointer<TfMain> m_window;
};

void TestWindow::initTestCase()
{
    InstallErrorBox();
}

void TestWindow::init()
{
    m_map.reset(new PortMap);
}

void TestWindow::cleanup()
{
    m_window.reset();
    m_map.reset();
}

TfMain *TestWindow::start()
{
    m_window.reset(new TfMain);
    m_window->show();
    return m_window.data();
}

void TestWindow::design()
{
    m_map->map(2, m_map->directory() + "/absent");
    TfMain *window = start();
    QCOMPARE(fMain, window);
    // The reason is where the keyboard reaches it, and the device is awaited.
    QCOMPARE(linkShown(window),
             QStringLiteral("Kavlet – COM 2 – port nelze otevřít: zařízení neexistuje, čeká se na připojení"));
    // The designed area, and the status line below it across the window:
    // the problem first, on as many lines as its words need, the window
    // grown by them.
    const StatusLine *status = window->stLink;
    QCOMPARE(window->centralWidget()->size(), QSize(150, 107 + status->height()));
    QCOMPARE(status->geometry().topLeft(), QPoint(0, 107));
    // Across the window but for the history's button at its end.
    QCOMPARE(status->width() + window->btHistorie->width(), 150);
    QCOMPARE(QAccessible::queryAccessibleInterface(window->btHistorie)->text(QAccessible::Name), QStringLiteral("Historie"));
    QVERIFY(status->lines().size() > 1);
    QCOMPARE(status->height(), StatusLine::kDesignedHeight
                                   + int(status->lines().size() - 1) * status->fontMetrics().lineSpacing());
    QCOMPARE(status->text(), QStringLiteral("port nelze otevřít: zařízení neexistuje, čeká se na připojení – COM 2"));
    QCOMPARE(status->lines().join(u' '), status->text());
    for (const QString &line : status->lines())
        QVERIFY(status->fontMetrics().horizontalAdvance(line) <= status->contentsRect().width() - 6);
    QCOMPARE(status->toolTip(), status->text());
    QCOMPARE(status->accessibleName(), QStringLiteral("Stav spojení"));
    QCOMPARE(status->accessibleDescription(), status->text());
    QCOMPARE(window->minimumSize(), window->maximumSize());
    QVERIFY(!(window->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(window->windowFlags() & Qt::WindowCloseButtonHint);

    const QList<QAction *> bar = window->MainMenu1->actions();
    QCOMPARE(bar.size(), 3);
    QCOMPARE(bar[0]->text(), QStringLiteral("&Konec"));
    QCOMPARE(bar[1]->text(), QStringLiteral("&Aktualizace"));
    QCOMPARE(bar[2]->menu(), window->Port1);
    QCOMPARE(window->Port1->title(), QStringLiteral("&Port"));
    QStringList items;
    for (QAction *item : window->Port1->actions().mid(0, 4)) {
        QVERIFY(item->isCheckable());
        QCOMPARE(item->actionGroup()->isExclusive(), true);
        items << item->text();
    }
    QCOMPARE(items, QStringList({"&COM 1", "C&OM 2", "CO&M 3", "COM &4"}));
    // All three fit on the bar; none is pushed into an overflow button.
    QVERIFY(window->MainMenu1->actionGeometry(bar[2]).right() < window->MainMenu1->width());

    for (Shape *led : {window->Led1, window->Led2, window->Led3, window->Led4}) {
        QCOMPARE(led->size(), QSize(17, 17));
        QCOMPARE(led->x(), 8);
    }
    QCOMPARE(QList<int>({window->Led1->y(), window->Led2->y(), window->Led3->y(), window->Led4->y()}),
             QList<int>({8, 32, 56, 80}));
    QCOMPARE(window->Label3->pos(), QPoint(32, 59));
    QCOMPARE(window->Label1->text(), QStringLiteral("Vstup 1"));
    QCOMPARE(window->cbReleU->pos(), QPoint(88, 81));
    QCOMPARE(window->cbReleT->text(), QStringLiteral("Rele 3"));
    for (QWidget *control : {static_cast<QWidget *>(window->Label4), static_cast<QWidget *>(window->cbReleR)})
        QVERIFY(control->geometry().right() < 150);
    QCOMPARE(window->cbReleR->nextInFocusChain(), window->cbReleS);
    QCOMPARE(window->cbReleT->nextInFocusChain(), window->cbReleU);

    // A lamp whose input nobody reported is a grey disc with a dark rim,
    // clear outside the circle; its box can not be clicked.
    const QImage lamp = window->Led1->grab().toImage();
    QCOMPARE(QColor(lamp.pixel(8, 8)), QColor(160, 160, 160));
    QVERIFY(QColor(lamp.pixel(8, 0)).lightness() < 100);
    QVERIFY(QColor(lamp.pixel(0, 0)) != QColor(160, 160, 160));
    QCOMPARE(QAccessible::queryAccessibleInterface(window->Led1)->text(QAccessible::Name), QStringLiteral("Vstup 1"));
    QCOMPARE(lampSays(window->Led1), QStringLiteral("neznámý"));
    QVERIFY(!window->cbReleR->isEnabled());
}

void TestWindow::startsWithoutSettings()
{
    SimProcess sim({"--trace", "--relays", "0100", "--inputs", "1000"});
    m_map->map(2, sim.device());
    TfMain *window = start();

    QCOMPARE(window->pos(), QPoint(414, 316));
    QCOMPARE(SavedPort, 2);
    QCOMPARE(window->comNumber(), (2));
    QCOMPARE(boxes(window), QStringLiteral("0100"));
    QCOMPARE(lamps(window), QStringLiteral("1000"));
    QCOMPARE(linkShown(window), QStringLiteral("Kavlet – COM 2"));
    // Ticking "Rele 2" for the state read sends that relay its command once more.
    QTRY_COMPARE(sim.received(), QStringList({"*QR", "*QS", "*S1", "*QT", "*QU", "*QA", "*QB", "*QC", "*QD"}));
}

void TestWindow::startsWithSettings_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<int>("savedPort");
    QTest::addColumn<int>("comNumber");
    QTest::addColumn<QString>("checkedItem");

    QTest::newRow("stored position") << QByteArray("[Form]\nTop=100\nLeft=200\n") << QPoint(200, 100) << 2 << 2 << "miCOM2";
    QTest::newRow("top not a number") << QByteArray("[Form]\nTop=abc\nLeft=50\n") << QPoint(50, 316) << 2 << 2 << "miCOM2";
    QTest::newRow("left -1 is none") << QByteArray("[Form]\nTop=40\nLeft=-1\n") << QPoint(414, 40) << 2 << 2 << "miCOM2";
    QTest::newRow("port in hex") << QByteArray("[Comunications]\nPort=0x3\n") << QPoint(414, 316) << 3 << 3 << "miCOM3";
    QTest::newRow("low 16 bits reach the port")
        << QByteArray("[Comunications]\nPort=65537\n") << QPoint(414, 316) << 65537 << 1 << "miCOM1";
    QTest::newRow("port 4") << QByteArray("[Comunications]\nPort=4\n") << QPoint(414, 316) << 4 << 4 << "miCOM4";
    QTest::newRow("port 7, no item") << QByteArray("[Comunications]\nPort=7\n") << QPoint(414, 316) << 7 << 7 << "";
    QTest::newRow("port 0") << QByteArray("[comunications]\nport=0\n") << QPoint(414, 316) << 0 << 0 << "";
}

void TestWindow::startsWithSettings()
{
    QFETCH(QByteArray, settings);
    QFETCH(QPoint, position);
    QFETCH(int, savedPort);
    QFETCH(int, comNumber);
    QFETCH(QString, checkedItem);

    SimProcess sim({"--inputs", "0001"});
    for (int number : {1, 2, 3, 4, 7})
        m_map->map(number, sim.device());
    QFile file(m_map->settingsPath());
    QVERIFY(file.open(QIODevice::Append));
    file.write(settings);
    file.close();

    TfMain *window = start();
    QCOMPARE(window->pos(), position);
    QCOMPARE(SavedPort, savedPort);
    QCOMPARE(window->comNumber(), comNumber);
    QCOMPARE(portOf(window)->isOpen(), comNumber != 0);
    // The refresh reached the module exactly when the port opened.
    QCOMPARE(lamps(window), comNumber != 0 ? QStringLiteral("0001") : QStringLiteral("????"));
    QVERIFY(openPortMenu(window));
    QCOMPARE(checkedPort(window), checkedItem);
    window->Port1->hide();
}

void TestWindow::refreshWithoutAnswers()
{
    std::atomic<bool> answering{false};
    PtyPeer peer([&](const std::string &command) {
        return answering ? "+" + command.substr(command[1] == 'Q' ? 2 : 1, 1) + "1\r" : std::string();
    });
    m_map->map(2, peer.path());
    TfMain *window = start();
    // Not one answer: nothing is known, and nothing is switched.
    QCOMPARE(lamps(window) + boxes(window), QStringLiteral("????????"));
    QCOMPARE(linkShown(window), QStringLiteral("Kavlet – COM 2 – bez spojení"));
    QCOMPARE(lampSays(window->Led3), QStringLiteral("neznámý"));
    QTRY_COMPARE(received(peer), kRefresh);

    // The module answers again: what it reports is shown, and a box that
    // changes counts as a click, as it always did.
    answering = true;
    clickMenuBar(window, window->Aktualizace1);
    QCOMPARE(lamps(window) + boxes(window), QStringLiteral("11111111"));
    QCOMPARE(linkShown(window), QStringLiteral("Kavlet – COM 2"));
    QCOMPARE(lampSays(window->Led3), QStringLiteral("zapnuto"));
    QTRY_COMPARE(received(peer).mid(8), QStringList({"*QR", "*R1", "*QS", "*S1", "*QT", "*T1", "*QU", "*U1", "*QA",
                                                    "*QB", "*QC", "*QD"}));

    // A report makes its lamp known again after the module fell silent, and
    // says the module is there: what is still unknown is read without a
    // click, and nothing is switched.
    answering = false;
    clickMenuBar(window, window->Aktualizace1);
    QCOMPARE(lamps(window) + boxes(window), QStringLiteral("????????"));
    QCOMPARE(linkShown(window), QStringLiteral("Kavlet – COM 2 – bez spojení"));
    QCOMPARE(window->stLink->text(), QStringLiteral("bez spojení – COM 2"));
    const int before = int(received(peer).size());
    answering = true;
    QVERIFY(peer.send("#C0\r"));
    QTRY_COMPARE(lamps(window) + boxes(window), QStringLiteral("11011111"));
    QCOMPARE(lampSays(window->Led3), QStringLiteral("vypnuto"));
    QCOMPARE(linkShown(window), QStringLiteral("Kavlet – COM 2"));
    QTRY_COMPARE(received(peer).mid(before), QStringList({"*QR", "*QS", "*QT", "*QU", "*QA", "*QB", "*QD"}));
}

void TestWindow::failedReadsSwitchNothing_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("late answers") << "late";
    QTest::newRow("silent module") << "silent";
    QTest::newRow("refusing module") << "refuse";
    QTest::newRow("malformed answers") << "malformed";
}

void TestWindow::failedReadsSwitchNothing()
{
    QFETCH(QString, failure);
    // Every relay and input on; after the first refresh the module goes bad.
    std::atomic<bool> bad{false};
    PtyPeer peer([&](const std::string &command) -> std::string {
        const std::string good = "+" + command.substr(command[1] == 'Q' ? 2 : 1, 1) + "1\r";
        if (!bad)
            return good;
        if (failure == "late") {
            std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerTimeoutMs + 30));
            return good;
        }
        if (failure == "refuse")
            return "+Er\r";
        if (failure == "malformed")
            return "+" + command.substr(2) + "1";
        return {};
    });
    m_map->map(2, peer.path());
    TfMain *window = start();
    QCOMPARE(boxes(window), QStringLiteral("1111"));
    QTRY_COMPARE(received(peer).size(), 12); // eight queries, four boxes ticked for what was read

    bad = true;
    clickMenuBar(window, window->Aktualizace1);
    clickMenuBar(window, window->Aktualizace1);
    QCOMPARE(boxes(window), QStringLiteral("????"));
    // Each grey channel with its reason; only queries went out, and the
    // module that still says something is asked again, now and then.
    const QString status = window->stLink->text();
    QVERIFY2(status.endsWith(QStringLiteral(" – COM 2")) && status != QStringLiteral("COM 2"), qPrintable(status));
    QTRY_VERIFY(received(peer).size() >= 12 + 2 * kRefresh.size());
    QCOMPARE(received(peer).mid(12, 16), kRefresh + kRefresh);
    for (const QString &command : received(peer).mid(12))
        QVERIFY2(command.startsWith(QStringLiteral("*Q")), qPrintable(command));
}

void TestWindow::oneChannelsTroubleGreysOnlyIt_data()
{
    QTest::addColumn<QByteArray>("answer"); // to the refresh's query of input 2, once
    QTest::addColumn<QString>("shown");     // the lamps right after that refresh
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("later");     // the lamps a moment later, with no click

    // Every other channel answered: only input 2 is grey, and the status line
    // says why; an answer that came late is read again by itself.
    QTest::newRow("an answer late") << QByteArray("late") << "1?11" << "bez odpovědi: Vstup 2 – COM 2" << "1111";
    QTest::newRow("noise before the answer") << QByteArray("xy+B1\r") << "1111" << "COM 2" << "1111";
    QTest::newRow("a garbled answer") << QByteArray("x\x01y\r") << "1?11" << "bez odpovědi: Vstup 2 – COM 2" << "1111";
    QTest::newRow("refused") << QByteArray("+Er\r") << "1?11" << "odmítnuto: Vstup 2 – COM 2" << "1?11";
}

void TestWindow::oneChannelsTroubleGreysOnlyIt()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, shown);
    QFETCH(QString, status);
    QFETCH(QString, later);
    std::atomic<bool> once{false};
    PtyPeer peer([&](const std::string &command) -> std::string {
        const std::string good = "+" + command.substr(command[1] == 'Q' ? 2 : 1, 1) + "1\r";
        if (command != "*QB" || !once.exchange(false))
            return good;
        if (answer == "late") {
            std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerTimeoutMs + 75));
            return good;
        }
        return answer.toStdString();
    });
    m_map->map(2, peer.path());
    BoxWatcher watcher;
    TfMain *window = start();
    QCOMPARE(lamps(window) + boxes(window), QStringLiteral("11111111"));

    // A late answer is late by the module's answer time; on a machine busy
    // enough to make a second answer late too, the module is rightly taken
    // for silent. Such a try says nothing of this case: it is made again.
    for (int attempt = 1;; ++attempt) {
        once = true;
        clickMenuBar(window, window->Aktualizace1);
        if (lamps(window).count(u'?') <= shown.count(u'?') || attempt == 5)
            break;
        QTRY_COMPARE(lamps(window), later);
    }
    QCOMPARE(lamps(window), shown);
    QCOMPARE(boxes(window), QStringLiteral("1111"));
    QCOMPARE(window->stLink->text(), status);
    QTRY_COMPARE(lamps(window), later);
    if (later == QStringLiteral("1111"))
        QTRY_COMPARE(window->stLink->text(), QStringLiteral("COM 2"));
    QCOMPARE(watcher.seen.size(), 0);
}

void TestWindow::unconfirmedSwitchShowsTheRelay_data()
{
    QTest::addColumn<QByteArray>("switchAnswer"); // what the module says to "*R1"
    QTest::addColumn<QByteArray>("queryAnswer");  // and to "*QR" afterwards
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("sent");

    // A switch the module does not answer says nothing of the other relays;
    // read back, the relay is known again, and the status line says the
    // switch was not confirmed. Nothing answered at all is silence: nothing
    // is known until the module is read again.
    QTest::newRow("confirmed") << QByteArray("+R1\r") << QByteArray("+R1\r") << "1000" << "COM 2"
                               << QStringList{"*R1"};
    QTest::newRow("answered with the old state") << QByteArray("+R0\r") << QByteArray("+R1\r") << "0000"
                                                 << "nepotvrzeno – COM 2" << QStringList{"*R1"};
    QTest::newRow("no answer, read back off") << QByteArray() << QByteArray("+R0\r") << "0000"
                                              << "nepotvrzeno – COM 2" << QStringList({"*R1", "*QR"});
    QTest::newRow("no answer, read back on") << QByteArray() << QByteArray("+R1\r") << "1000"
                                             << "nepotvrzeno – COM 2" << QStringList({"*R1", "*QR"});
    QTest::newRow("refused, read back off") << QByteArray("+Er\r") << QByteArray("+R0\r") << "0000"
                                            << "odmítnuto: Rele 1 – COM 2" << QStringList({"*R1", "*QR"});
    QTest::newRow("no answer at all") << QByteArray() << QByteArray() << "????" << "bez spojení – COM 2"
                                      << QStringList({"*R1", "*QR"});
}

void TestWindow::unconfirmedSwitchShowsTheRelay()
{
    QFETCH(QByteArray, switchAnswer);
    QFETCH(QByteArray, queryAnswer);
    QFETCH(QString, shown);
    QFETCH(QString, status);
    QFETCH(QStringList, sent);
    std::atomic<bool> started{false};
    PtyPeer peer([&](const std::string &command) -> std::string {
        if (!started)
            return "+" + command.substr(2) + "0\r";
        return (command[1] == 'Q' ? queryAnswer : switchAnswer).toStdString();
    });
    m_map->map(2, peer.path());
    TfMain *window = start();
    QCOMPARE(boxes(window), QStringLiteral("0000"));
    QTRY_COMPARE(received(peer), kRefresh);

    started = true;
    click(window->cbReleR);
    QCOMPARE(boxes(window), shown);
    QCOMPARE(window->stLink->text(), status);
    // Showing the state read is no click: it switches nothing.
    QTRY_VERIFY(peer.idle());
    QCOMPARE(received(peer).mid(8), sent);
}

void TestWindow::refusedSwitchLeavesTheBoxUsable()
{
    // The module refuses one switch, then obeys again: the box shows the
    // relay as read back, and the next clicks are sent as ever.
    std::atomic<bool> refuseNext{false};
    std::atomic<int> refuseAll{0};
    PtyPeer peer([&](const std::string &command) -> std::string {
        if ((command[1] != 'Q' && refuseNext.exchange(false)) || refuseAll.fetch_sub(1) > 0)
            return "+Er\r";
        const bool on = command[1] != 'Q' && command[2] == '1';
        return std::string("+") + (command[1] == 'Q' ? command[2] : command[1]) + (on ? "1" : "0") + "\r";
    });
    m_map->map(2, peer.path());
    TfMain *window = start();
    QTRY_COMPARE(received(peer), kRefresh);
    refuseNext = true;
    click(window->cbReleR);
    QCOMPARE(boxes(window), QStringLiteral("0000"));
    QCOMPARE(window->stLink->text(), QStringLiteral("odmítnuto: Rele 1 – COM 2"));
    click(window->cbReleR);
    QCOMPARE(boxes(window), QStringLiteral("1000"));
    click(window->cbReleR);
    QCOMPARE(boxes(window), QStringLiteral("0000"));
    QTRY_VERIFY(peer.idle());
    QCOMPARE(received(peer).mid(8), QStringList({"*R1", "*QR", "*R1", "*R0"}));
    QCOMPARE(window->stLink->text(), QStringLiteral("COM 2"));

    // Refused twice, the switch and its read back: unknown for a moment,
    // read again by itself, and then a click is sent as ever.
    refuseAll = 2;
    click(window->cbReleR);
    QCOMPARE(boxes(window), QStringLiteral("?000"));
    QTRY_COMPARE(boxes(window), QStringLiteral("0000"));
    click(window->cbReleR);
    QCOMPARE(boxes(window), QStringLiteral("1000"));
}

void TestWindow::clickingABoxSwitchesItsRelay_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("channel");
    QTest::newRow("Rele 1") << "cbReleR" << "R";
    QTest::newRow("Rele 2") << "cbReleS" << "S";
    QTest::newRow("Rele 3") << "cbReleT" << "T";
    QTest::newRow("Rele 4") << "cbReleU" << "U";
}

void TestWindow::clickingABoxSwitchesItsRelay()
{
    QFETCH(QString, name);
    QFETCH(QString, channel);
    SimProcess sim({"--trace"});
    m_map->map(2, sim.device());
    TfMain *window = start();
    QTRY_COMPARE(sim.received(), kRefresh);

    auto *box = window->findChild<QCheckBox *>(name);
    click(box);
    QVERIFY(box->isChecked());
    click(box);
    QVERIFY(!box->isChecked());
    QTRY_COMPARE(sim.received().mid(8), QStringList({"*" + channel + "1", "*" + channel + "0"}));
}

void TestWindow::changeReportsRepaintLamps()
{
    PtyPeer peer([](const std::string &command) { return "+" + command.substr(2) + "0\r"; });
    m_map->map(2, peer.path());
    TfMain *window = start();
    QCOMPARE(lamps(window), QStringLiteral("0000"));

    peer.send("#B1\r");
    QTRY_COMPARE(lamps(window), QStringLiteral("0100"));
    // A relay's report shows on its box, as the account has it; an unknown
    // letter changes nothing.
    peer.send("#R1\r#E1\r#D1\r");
    QTRY_COMPARE(lamps(window), QStringLiteral("0101"));
    QTRY_COMPARE(boxes(window), QStringLiteral("1000"));
    peer.send("#B0\r");
    QTRY_COMPARE(lamps(window), QStringLiteral("0001"));

    // What the screen shows of a lamp: painted at once, and reports faster
    // than a frame are painted together at its end, the last colour last.
    QList<ColorRef> painted;
    struct PaintWatch : QObject
    {
        QList<ColorRef> &seen;
        explicit PaintWatch(QList<ColorRef> &list) : seen(list) {}
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                seen << static_cast<Shape *>(watched)->brushColor();
            return false;
        }
    } watch(painted);
    window->Led3->installEventFilter(&watch);
    QTest::qWait(LampFrames::kFrameMs * 2);
    peer.send("#C1\r");
    QTRY_COMPARE(painted, QList<ColorRef>{kColorLime});
    QTest::qWait(LampFrames::kFrameMs * 2);
    painted.clear();
    peer.send("#C0\r#C1\r#C0\r#C1\r");
    QTRY_VERIFY(!painted.isEmpty() && painted.last() == kColorLime && window->Led3->brushColor() == kColorLime);
    QVERIFY2(painted.size() <= 2, qPrintable(QString::number(painted.size())));
    window->Led3->removeEventFilter(&watch);
}

void TestWindow::portMenu()
{
    SimProcess sim({"--trace"});
    PtyPeer other;
    m_map->map(2, sim.device());
    m_map->map(3, other.path());
    const QString absent = m_map->directory() + "/no-such-adapter";
    m_map->map(4, absent);
    TfMain *window = start();
    QVERIFY(openPortMenu(window));
    QCOMPARE(checkedPort(window), QStringLiteral("miCOM2"));
    window->Port1->hide();

    // COM 4 does not exist: checked anyway, and nothing is known of it.
    QVERIFY(choosePort(window, window->miCOM4));
    QCOMPARE(window->comNumber(), (4));
    QVERIFY(!portOf(window)->isOpen());
    QCOMPARE(checkedPort(window), QStringLiteral("miCOM4"));
    clickMenuBar(window, window->Aktualizace1);
    QCOMPARE(lamps(window) + boxes(window), QStringLiteral("????????"));

    // COM 3 is held by somebody else.
    TKavlet holder;
    QVERIFY(holder.OpenPort(3));
    QVERIFY(choosePort(window, window->miCOM3));
    QCOMPARE(checkedPort(window), QStringLiteral("miCOM3"));

    QVERIFY(openPortMenu(window));
    QCOMPARE(window->miCOM2->toolTip(), "Zařízení: " + sim.device());
    QVERIFY2(window->miCOM4->toolTip().contains(absent) && window->miCOM4->toolTip().contains("neexistuje"),
             qPrintable(window->miCOM4->toolTip()));
    // Who has it comes from its lock file.
    const QString byWhom = QStringLiteral("port používá tst_window (PID %1)").arg(QCoreApplication::applicationPid());
    QVERIFY2(window->miCOM3->toolTip().endsWith(byWhom), qPrintable(window->miCOM3->toolTip()));
    QCOMPARE(linkShown(window), "Kavlet – COM 3 – port nelze otevřít: " + byWhom);
    window->Port1->hide();

    // A port outside the menu leaves the last mark as it was.
    accessOf(window)->openPort(7);
    QVERIFY(openPortMenu(window));
    QCOMPARE(checkedPort(window), QStringLiteral("miCOM3"));
    window->Port1->hide();

    // Choosing a port opens it and reads it at once; the next command is the operator's.
    QVERIFY(choosePort(window, window->miCOM2));
    QVERIFY(portOf(window)->isOpen());
    QCOMPARE(lamps(window) + boxes(window), QStringLiteral("00000000"));
    click(window->cbReleT);
    QTRY_COMPARE(sim.received().mid(8), kRefresh + QStringList{"*T1"});
}

namespace {

QAction *portMenuItem(TfMain *window, const QString &objectName, const QVariant &data = {})
{
    for (QAction *item : window->Port1->actions()) {
        if (item->objectName() == objectName && (!data.isValid() || item->data() == data))
            return item;
    }
    return nullptr;
}

// A settings file as an operator keeps it: a comment in the old code page,
// CRLF line ends, another port mapped.
const QByteArray kKeptSettings = "; Kavlet \x9a\xe8\r\n[Comunications]\r\nPort=2\r\n[Ports]\r\nCOM1=/dev/ttyS0\r\n"
                                 "COM2=/no/such/device\r\n[Form]\r\nTop=100\r\nLeft=200\r\n";

QByteArray withCom2(const QString &device)
{
    QByteArray expected = kKeptSettings;
    return expected.replace("COM2=/no/such/device", "COM2=" + device.toLocal8Bit());
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void TestWindow::deviceEntries()
{
    SimProcess adapter({"--inputs", "1010"});
    QVERIFY(adapter.started());
    {
        QFile file(m_map->settingsPath());
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(kKeptSettings) == kKeptSettings.size());
    }
    // The system's stable name for the adapter, as udev makes it.
    const QString byId = m_map->directory() + "/serial/by-id";
    const QString stableName = byId + "/usb-FTDI_FT232R_USB_UART_A10K5ZQ4-if00-port0";
    QVERIFY(QDir().mkpath(byId) && QFile::link(adapter.device(), stableName));
    TfMain *window = start();
    window->setStableNameFolder(byId);
    const SerialDeviceInfo listed{adapter.device(), "FT232R USB UART", "FTDI", "A10K5ZQ4", 0x0403, 0x6001};
    int listings = 0;
    window->setDeviceLister([&] {
        ++listings;
        return QList<SerialDeviceInfo>{listed};
    });

    QVERIFY(openPortMenu(window));
    QCOMPARE(listings, 1);
    QAction *entry = portMenuItem(window, "miDevice", stableName);
    QVERIFY(entry);
    QCOMPARE(entry->text(), "FT232R USB UART – FTDI – s/n A10K5ZQ4 – 0403:6001 – " + adapter.device());
    QVERIFY(!entry->isChecked());
    QVERIFY(portMenuItem(window, "miOtherDevice"));
    QTest::mouseClick(window->Port1, Qt::LeftButton, {}, window->Port1->actionGeometry(entry).center());
    QTRY_VERIFY(!window->Port1->isVisible());

    // Stored by its stable name as COM 2 with every other line as it was,
    // opened and read at once.
    QCOMPARE(fileBytes(m_map->settingsPath()), withCom2(stableName));
    QCOMPARE(linkShown(window), QStringLiteral("Kavlet – COM 2"));
    QCOMPARE(lamps(window) + boxes(window), QStringLiteral("10100000"));

    // Listed afresh: the entry in use is marked, and the port names its adapter.
    QVERIFY(openPortMenu(window));
    QCOMPARE(listings, 2);
    QVERIFY(portMenuItem(window, "miDevice", stableName)->isChecked());
    QCOMPARE(window->miCOM2->toolTip(),
             "Zařízení: " + stableName + "\nAdaptér: FT232R USB UART, s/n A10K5ZQ4");
    QCOMPARE(window->Port1->actions().count(portMenuItem(window, "miOtherDevice")), 1);
    window->Port1->hide();
}

void TestWindow::typedDevicePath_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("pseudo-terminal") << "@" << true;
    QTest::newRow("blanks around it") << "  @  " << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("a line break would add a line") << "@\n[Comunications]\nPort=9" << false;
    QTest::newRow("control character") << "@\t" << true; // a tab at the end is trimmed
    QTest::newRow("control character inside") << "/dev/tty\x01S0" << false;
}

void TestWindow::typedDevicePath()
{
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    SimProcess module({"--inputs", "0101"});
    QVERIFY(module.started());
    typed.replace("@", module.device());
    {
        QFile file(m_map->settingsPath());
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(kKeptSettings) == kKeptSettings.size());
    }
    TfMain *window = start();
    window->setDeviceLister([] { return QList<SerialDeviceInfo>(); });

    QVERIFY(openPortMenu(window));
    QTest::mouseClick(window->Port1, Qt::LeftButton, {},
                      window->Port1->actionGeometry(portMenuItem(window, "miOtherDevice")).center());
    DevicePathDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = window->findChild<DevicePathDialog *>()) && dialog->isVisible());
    // Says which file it writes, and starts from the device in use.
    QVERIFY2(dialog->findChild<QLabel *>("settingsFile")->text().contains(m_map->settingsPath()),
             qPrintable(dialog->findChild<QLabel *>("settingsFile")->text()));
    auto *edit = dialog->findChild<QLineEdit *>("devicePath");
    QCOMPARE(edit->text(), QStringLiteral("/no/such/device"));
    edit->setText(typed);
    QPushButton *ok = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
    QCOMPARE(ok->isEnabled(), accepted);
    if (!accepted) {
        QTest::keyClick(edit, Qt::Key_Escape);
        QTRY_VERIFY(!window->findChild<DevicePathDialog *>());
        QCOMPARE(fileBytes(m_map->settingsPath()), kKeptSettings);
        return;
    }
    QTest::mouseClick(ok, Qt::LeftButton);
    QTRY_COMPARE(lamps(window) + boxes(window), QStringLiteral("01010000"));
    QCOMPARE(fileBytes(m_map->settingsPath()), withCom2(module.device()));
    QCOMPARE(linkShown(window), QStringLiteral("Kavlet – COM 2"));
}

void TestWindow::portHints_data()
{
    QTest::addColumn<int>("failure");
    // The device's owner as "user:group:mode", mode "rw" when the group may
    // read and write it; empty when the device cannot be looked at. For a
    // port in use, who holds it as "program:pid".
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("reason");

    const QString joinDialout = "přístup odepřen; uživatel musí být ve skupině dialout, která zařízení vlastní "
                                "(např. sudo usermod -aG dialout $USER a znovu se přihlásit)";
    QTest::newRow("fine") << int(OpenFailure::None) << "root:dialout:rw" << "";
    QTest::newRow("no device") << int(OpenFailure::NoDevice) << "" << "zařízení neexistuje";
    QTest::newRow("invalid number") << int(OpenFailure::InvalidNumber) << "" << "neplatné číslo portu";
    QTest::newRow("permission, group may read and write") << int(OpenFailure::PermissionDenied) << "root:dialout:rw"
                                                         << joinDialout;
    QTest::newRow("permission, group may only read")
        << int(OpenFailure::PermissionDenied) << "root:dialout:r"
        << "přístup odepřen; uživatel k zařízení nemá přístup (vlastník root, skupina dialout)";
    QTest::newRow("permission, group root is never advised")
        << int(OpenFailure::PermissionDenied) << "root:root:rw"
        << "přístup odepřen; uživatel k zařízení nemá přístup (vlastník root, skupina root)";
    QTest::newRow("permission, owner unknown") << int(OpenFailure::PermissionDenied) << "" << "přístup odepřen";
    QTest::newRow("in use, by whom unknown") << int(OpenFailure::InUse) << "root:dialout:rw" << "port používá jiný program";
    QTest::newRow("in use by a known program") << int(OpenFailure::InUse) << "kavlet-mqtt:9853"
                                               << "port používá kavlet-mqtt (PID 9853)";
    QTest::newRow("set-up failed") << int(OpenFailure::SetupFailed) << ""
                                   << "zařízení není sériová linka nebo odmítlo její nastavení";
    QTest::newRow("other") << int(OpenFailure::Other) << "" << "zařízení nelze otevřít";
    QTest::newRow("name too long") << int(OpenFailure::NameTooLong) << "" << "cesta k zařízení je příliš dlouhá";
}

void TestWindow::portHints()
{
    QFETCH(int, failure);
    QFETCH(QString, owner);
    QFETCH(QString, reason);
    SerialDevice::Ownership ownership;
    SerialDevice::Holder holder;
    const QStringList parts = owner.split(':');
    if (OpenFailure(failure) == OpenFailure::InUse && parts.size() == 2)
        holder = {parts[1].toLongLong(), parts[0]};
    else if (!owner.isEmpty())
        ownership = {true, parts[0], parts[1], parts[1] == "root", parts[2] == "rw"};
    const QString expected = "Zařízení: /dev/ttyUSB0" + (reason.isEmpty() ? QString() : "\nPoslední otevření selhalo: " + reason);
    QCOMPARE(PortHint("/dev/ttyUSB0", PortNote{OpenFailure(failure), {}, holder}, ownership), expected);
}

void TestWindow::closingWritesTheSettings_data()
{
    QTest::addColumn<bool>("byMenu");
    QTest::newRow("Konec") << true;
    QTest::newRow("close box") << false;
}

void TestWindow::closingWritesTheSettings()
{
    QFETCH(bool, byMenu);
    SimProcess sim;
    m_map->map(2, sim.device());
    m_map->map(3, sim.device());
    IniFile(m_map->settingsPath()).writeString("Other", "keep", "1");
    TfMain *window = start();
    QVERIFY(choosePort(window, window->miCOM3));
    window->move(120, 130);

    if (byMenu)
        clickMenuBar(window, window->Konec1);
    else
        window->windowHandle()->close();
    QTRY_VERIFY(!window->isVisible());

    QFile file(m_map->settingsPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains("[Comunications]\nPort=3\n"), text.constData());
    QVERIFY2(text.contains("[Form]\nTop=130\nLeft=120\n"), text.constData());
    QVERIFY2(text.contains("[Other]\nkeep=1\n"), text.constData());
    QVERIFY2(text.contains("[Ports]\nCOM2=" + sim.device().toLocal8Bit() + "\nCOM3="), text.constData());

    // The next start comes back where this one left off.
    m_window.reset();
    window = start();
    QCOMPARE(window->pos(), QPoint(120, 130));
    QCOMPARE(window->comNumber(), (3));
}

void TestWindow::onlyWhatWasChosenIsSaved()
{
    SimProcess sim;
    SimProcess other;
    m_map->map(2, sim.device());
    m_map->map(3, other.device());
    IniFile(m_map->settingsPath()).writeInteger("Comunications", "Port", 2);
    // A port for this run: shown, and not kept.
    m_window.reset(new TfMain);
    m_window->setPortForThisRun(3);
    m_window->show();
    QCOMPARE(linkShown(m_window.data()), QStringLiteral("Kavlet – COM 3"));
    // Meanwhile another window saves its choice of a module.
    IniFile(m_map->settingsPath()).writeString("Comunications", "Module", "cabinet");
    m_window->close();
    const IniFile after(m_map->settingsPath());
    QCOMPARE(after.readInteger("Comunications", "Port", 0), 2);
    QCOMPARE(after.readString("Comunications", "Module", {}), QStringLiteral("cabinet"));
    // A choice made in the window is: the port, and no module any more.
    IniFile(m_map->settingsPath()).deleteKey("Comunications", "Module");
    TfMain *window = start();
    QVERIFY(choosePort(window, window->miCOM3));
    IniFile(m_map->settingsPath()).writeString("Comunications", "Module", "cabinet");
    window->close();
    const IniFile chosen(m_map->settingsPath());
    QCOMPARE(chosen.readInteger("Comunications", "Port", 0), 3);
    QCOMPARE(chosen.readString("Comunications", "Module", QStringLiteral("(none)")), QStringLiteral("(none)"));
}

void TestWindow::aSecondWindowOpensBesideTheFirst()
{
    IniFile(m_map->settingsPath()).writeInteger("Form", "Top", 200);
    IniFile(m_map->settingsPath()).writeInteger("Form", "Left", 300);
    TfMain *first = start();
    QCOMPARE(first->pos(), QPoint(300, 200));
    // Open beside it: a step below and right, not on top of it.
    {
        TfMain second;
        second.show();
        QCOMPARE(second.pos(), QPoint(300 + WindowSlot::kStepPixels, 200 + WindowSlot::kStepPixels));
        second.close();
    }
    // Its place is free again once it closed (the file has where it was
    // last; put back here), and nothing is left behind.
    const auto stored = [this] {
        IniFile(m_map->settingsPath()).writeInteger("Form", "Top", 200);
        IniFile(m_map->settingsPath()).writeInteger("Form", "Left", 300);
    };
    stored();
    {
        TfMain again;
        again.show();
        QCOMPARE(again.pos(), QPoint(300 + WindowSlot::kStepPixels, 200 + WindowSlot::kStepPixels));
        again.close();
    }
    m_window.reset();
    stored();
    TfMain alone;
    alone.show();
    QCOMPARE(alone.pos(), QPoint(300, 200));
}

void TestWindow::aDeviceIsCalledByItsPath()
{
    // Given by its path, a device is called so: no COM number it has not.
    FakeModule module;
    m_window.reset(new TfMain);
    m_window->setDeviceForThisRun(module.peer.path());
    m_window->show();
    // An answer a busy machine heard late is read again by itself.
    QTRY_COMPARE(linkShown(m_window.data()), "Kavlet – " + module.peer.path());
    QTRY_COMPARE(lamps(m_window.data()), QStringLiteral("0000"));
    module.setSilent(true);
    clickMenuBar(m_window.data(), m_window->Aktualizace1);
    QCOMPARE(m_window->stLink->text(), "bez spojení – " + module.peer.path());
}

void TestWindow::writeChannelSettings()
{
    // Relay 2 timed (its pulse refused), relay 3 pulsed, relays 1 and 2
    // interlocked, relay 4 off when the module returns, input 1 inverted.
    IniFile ini(m_map->settingsPath());
    ini.beginUpdate();
    const QString section = QStringLiteral("Channels");
    ini.writeString(section, "Input1Name", "Dveře");
    ini.writeString(section, "Input1Inverted", "1");
    ini.writeString(section, "Relay1Name", "Čerpadlo");
    ini.writeString(section, "Relay2Name", "Ventil u studny vlevo");
    ini.writeString(section, "Relay2AutoOffSeconds", "600");
    ini.writeString(section, "Relay2PulseMs", "half");
    ini.writeString(section, "Relay3PulseMs", "200");
    ini.writeString(section, "Interlocks", "1+2");
    ini.writeString(section, "Relay4AfterReturn", "off");
    ini.commit();
}

TfMain *TestWindow::startWithChannels(FakeModule &module)
{
    // Relays 1, 3 and 4 on, input 1 on, as the module has them.
    m_map->map(2, module.peer.path());
    writeChannelSettings();
    TfMain *window = start();
    // Once the link has probed the module (as it does for the return rule),
    // a second after a pulse would have ended, whatever it would do at the
    // start is done.
    [&] { QTRY_COMPARE(boxes(window), QStringLiteral("1011")); }();
    const auto relayOneReads = [&module] {
        const std::vector<std::string> sent = module.peer.commands();
        return std::count(sent.begin(), sent.end(), std::string("*QR"));
    };
    [&] { QTRY_VERIFY(relayOneReads() >= 2); }();
    return QTest::currentTestFailed() ? nullptr : window;
}

void TestWindow::aRefusedChannelValueIsSaid()
{
    FakeModule module(QStringLiteral("1011"), QStringLiteral("1000"));
    BoxWatcher watcher;
    QVERIFY(startWithChannels(module));
    // The refused value is said, and the window goes on without it.
    QTRY_COMPARE(watcher.seen.size(), 1);
    QVERIFY2(watcher.seen[0].text.startsWith(m_map->settingsPath() + ": [Channels] Relay2PulseMs=half: milliseconds"),
             qPrintable(watcher.seen[0].text));
}

void TestWindow::relaysFoundOnStayOn()
{
    // The refresh that shows relays 3 and 4 on is no click that pulses
    // relay 3, and a rule for the module's return does nothing at the start.
    FakeModule module(QStringLiteral("1011"), QStringLiteral("1000"));
    BoxWatcher watcher;
    TfMain *window = startWithChannels(module);
    QVERIFY(window);
    QCOMPARE(module.relays(), QStringLiteral("1011"));
    // Inverted: the module's on is off.
    QCOMPARE(lamps(window), QStringLiteral("0000"));
}

void TestWindow::channelNamesInTheWindow()
{
    // The names, for eyes and for screen readers, and room for the longest.
    FakeModule module(QStringLiteral("1011"), QStringLiteral("1000"));
    BoxWatcher watcher;
    TfMain *window = startWithChannels(module);
    QVERIFY(window);
    QCOMPARE(window->Label1->text(), QStringLiteral("Dveře"));
    QCOMPARE(window->Label2->text(), QStringLiteral("Vstup 2"));
    QCOMPARE(QAccessible::queryAccessibleInterface(window->Led1)->text(QAccessible::Name), QStringLiteral("Dveře"));
    QCOMPARE(QAccessible::queryAccessibleInterface(window->Led2)->text(QAccessible::Name), QStringLiteral("Vstup 2"));
    QCOMPARE(window->cbReleR->text(), QStringLiteral("Čerpadlo"));
    QCOMPARE(window->cbReleT->text(), QStringLiteral("Rele 3"));
    QVERIFY(window->cbReleT->toolTip().isEmpty());
    QVERIFY(window->cbReleS->width() >= window->cbReleS->sizeHint().width());
    QVERIFY(window->cbReleS->geometry().right() < window->centralWidget()->width());
    QVERIFY(window->centralWidget()->width() > 150);
    QCOMPARE(window->stLink->width() + window->btHistorie->width(), window->centralWidget()->width());
}

void TestWindow::anInterlockKeepsARelayOff()
{
    // Relay 1 does not go off: relay 2 of its interlock is not switched on.
    FakeModule module(QStringLiteral("1011"), QStringLiteral("1000"));
    module.refuseOff('R');
    BoxWatcher watcher;
    TfMain *window = startWithChannels(module);
    QVERIFY(window);
    click(window->cbReleS);
    QTRY_VERIFY2(window->stLink->status().endsWith(QStringLiteral(" – blokováno: Čerpadlo je zapnuto")),
                 qPrintable(window->stLink->status()));
    QCOMPARE(module.relays(), QStringLiteral("1011"));
    QCOMPARE(boxes(window), QStringLiteral("1011"));
    QVERIFY(!module.switches().contains(QStringLiteral("S1")));
}

void TestWindow::anInterlockSwitchesThePartnerOff()
{
    // Relay 1 goes off: relay 2 comes on, with its time in the tooltip.
    FakeModule module(QStringLiteral("1011"), QStringLiteral("1000"));
    BoxWatcher watcher;
    TfMain *window = startWithChannels(module);
    QVERIFY(window);
    click(window->cbReleS);
    QTRY_COMPARE(module.relays(), QStringLiteral("0111"));
    QTRY_COMPARE(boxes(window), QStringLiteral("0111"));
    QVERIFY(!window->stLink->status().contains(QStringLiteral("blokováno")));
    // Each box says its last switch and what made it: the click, and the
    // interlock's off on its way.
    const QRegularExpression timed(QStringLiteral("^Vypne se za (9 min \\d+|10 min 0) s\nZapnuto \\d\\d:\\d\\d:\\d\\d – okno$"));
    QVERIFY2(timed.match(window->cbReleS->toolTip()).hasMatch(), qPrintable(window->cbReleS->toolTip()));
    const QRegularExpression interlocked(QStringLiteral("^Vypnuto \\d\\d:\\d\\d:\\d\\d – blokování$"));
    QVERIFY2(interlocked.match(window->cbReleR->toolTip()).hasMatch(), qPrintable(window->cbReleR->toolTip()));
    QVERIFY(window->cbReleT->toolTip().isEmpty());
}

void TestWindow::closingEndsTimedRelays()
{
    // Closing: what waits to go off goes off first, and nothing else.
    FakeModule module(QStringLiteral("1011"), QStringLiteral("1000"));
    BoxWatcher watcher;
    TfMain *window = startWithChannels(module);
    QVERIFY(window);
    click(window->cbReleS);
    QTRY_COMPARE(module.relays(), QStringLiteral("0111"));
    window->close();
    QCOMPARE(module.relays(), QStringLiteral("0011"));
    QVERIFY2(!module.switches().contains(QStringLiteral("U0")) && !module.switches().contains(QStringLiteral("T0")),
             qPrintable(module.switches()));
}

void TestWindow::malformedMessageShowsABox()
{
    PtyPeer peer([](const std::string &command) { return "+" + command.substr(2) + "0\r"; });
    m_map->map(2, peer.path());
    TfMain *window = start();

    BoxWatcher watcher;
    ColorRef lampWhileBoxOpen = 0;
    watcher.onBox = [&](int index, QMessageBox *) {
        if (index == 0) {
            // The first box stays open while more comes in.
            peer.send("#A1\r+A1X");
            return;
        }
        lampWhileBoxOpen = window->Led1->brushColor();
        for (const QPointer<QMessageBox> &box : watcher.open())
            box->accept();
    };
    peer.send("XR1\r");
    QTRY_COMPARE(watcher.seen.size(), 2);
    QTRY_VERIFY(watcher.open().isEmpty());

    QCOMPARE(watcher.seen[0].text, QStringLiteral("Bad message head."));
    QCOMPARE(watcher.seen[0].title, QStringLiteral("tst_window"));
    QCOMPARE(watcher.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(watcher.seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(watcher.seen[1].text, QStringLiteral("Incoming message does not include CR char."));
    QCOMPARE(lampWhileBoxOpen, kColorLime);
    QVERIFY(window->isVisible());
}

void TestWindow::unwritableSettingsStillClose()
{
    SimProcess sim;
    m_map->map(2, sim.device());
    TfMain *window = start();
    // The settings file's name is taken by a folder: the write fails, even for root.
    QVERIFY(QFile::remove(m_map->settingsPath()));
    QVERIFY(QDir().mkpath(m_map->settingsPath()));

    BoxWatcher watcher;
    clickMenuBar(window, window->Konec1);
    QTRY_COMPARE(watcher.seen.size(), 1);
    QCOMPARE(watcher.seen[0].text, "Unable to write to " + m_map->settingsPath() + ".");
    QTRY_VERIFY(!window->isVisible());
}

void TestWindow::garbageLeavesTheMenuUsable()
{
    // A wrong device on COM 2, streaming text; the module is on COM 3.
    PtyPeer gps;
    SimProcess sim;
    m_map->map(2, gps.path());
    m_map->map(3, sim.device());
    BoxWatcher watcher;
    TfMain *window = start();
    for (int burst = 0; burst < 5; ++burst) {
        gps.send("$GPGGA,123519,4807.038,N,01131.000,E\r\n");
        QTest::qWait(50);
    }
    // A few boxes, then the caption says it instead.
    QTRY_COMPARE(linkShown(window), QStringLiteral("Kavlet – COM 2 – chybná data"));
    QTRY_VERIFY(watcher.open().isEmpty());
    QCOMPARE(watcher.seen.size(), SerialPortBase::kMaxLineErrorBoxes);
    // More garbage is counted, not shown.
    const auto *port = window->findChild<SerialPortBase *>();
    QVERIFY(port);
    const int counted = port->suppressedErrorCount();
    gps.send("$GPRMC,123519,A,4807.038,N\r\n");
    QTRY_VERIFY(port->suppressedErrorCount() > counted);
    QCOMPARE(watcher.seen.size(), SerialPortBase::kMaxLineErrorBoxes);

    QVERIFY(choosePort(window, window->miCOM3));
    QCOMPARE(linkShown(window), QStringLiteral("Kavlet – COM 3"));
    QCOMPARE(lamps(window) + boxes(window), QStringLiteral("00000000"));
}

void TestWindow::refreshOpensAPortThatFailed()
{
    SimProcess sim({"--inputs", "0010", "--trace"});
    m_map->map(2, sim.device());
    auto holder = std::make_unique<TKavlet>();
    QVERIFY(holder->OpenPort(2));
    TfMain *window = start();
    QVERIFY2(linkShown(window).startsWith("Kavlet – COM 2 – port nelze otevřít: port používá "),
             qPrintable(linkShown(window)));
    QCOMPARE(lamps(window) + boxes(window), QStringLiteral("????????"));

    // Let go of by the other program: "Aktualizace" opens it, then reads it.
    holder.reset();
    clickMenuBar(window, window->Aktualizace1);
    QCOMPARE(linkShown(window), QStringLiteral("Kavlet – COM 2"));
    QCOMPARE(lamps(window) + boxes(window), QStringLiteral("00100000"));
    QTRY_COMPARE(sim.received(), kRefresh);
}

void TestWindow::lostDeviceComesBack()
{
    const QString link = m_map->directory() + "/module";
    auto sim = std::make_unique<SimProcess>(QStringList{"--link", link, "--inputs", "1111"});
    m_map->map(2, link);
    TfMain *window = start();
    QCOMPARE(lamps(window) + boxes(window), QStringLiteral("11110000"));

    sim.reset();
    QTRY_COMPARE(lamps(window) + boxes(window), QStringLiteral("????????"));
    QVERIFY2(linkShown(window).startsWith("Kavlet – COM 2 – zařízení odpojeno v "), qPrintable(linkShown(window)));
    QVERIFY(openPortMenu(window));
    QVERIFY2(window->miCOM2->toolTip().contains("Zařízení bylo odpojeno v "), qPrintable(window->miCOM2->toolTip()));
    window->Port1->hide();
    QVERIFY2(linkShown(window).endsWith(", čeká se na připojení"), qPrintable(linkShown(window)));

    // Plugged back under the same name: opened and read with no key pressed.
    sim = std::make_unique<SimProcess>(QStringList{"--link", link, "--inputs", "0110", "--relays", "1000"});
    QTRY_COMPARE(lamps(window) + boxes(window), QStringLiteral("01101000"));
    QCOMPARE(linkShown(window), QStringLiteral("Kavlet – COM 2"));
}

void TestWindow::deviceMissingAtStartIsAwaited()
{
    const QString link = m_map->directory() + "/serial/by-id/usb-module";
    m_map->map(2, link);
    TfMain *window = start();
    QCOMPARE(linkShown(window),
             QStringLiteral("Kavlet – COM 2 – port nelze otevřít: zařízení neexistuje, čeká se na připojení"));
    QCOMPARE(lamps(window) + boxes(window), QStringLiteral("????????"));

    QVERIFY(QDir().mkpath(QFileInfo(link).path()));
    SimProcess sim({"--link", link, "--inputs", "1001", "--trace"});
    QTRY_COMPARE(lamps(window) + boxes(window), QStringLiteral("10010000"));
    QCOMPARE(linkShown(window), QStringLiteral("Kavlet – COM 2"));
    // One refresh, and nothing switched.
    QTRY_COMPARE(sim.received(), kRefresh);
}

void TestWindow::startsOnlyOnce()
{
    SimProcess sim({"--trace"});
    m_map->map(2, sim.device());
    TfMain *window = start();
    QTRY_COMPARE(sim.received(), kRefresh);
    IniFile(m_map->settingsPath()).writeInteger("Comunications", "Port", 3);

    // Hidden and shown again: no second start, so the next queries on the
    // line are those of the refresh asked for now.
    window->hide();
    window->show();
    clickMenuBar(window, window->Aktualizace1);
    QTRY_COMPARE(sim.received(), kRefresh + kRefresh);
    QCOMPARE(window->comNumber(), (2));
    QVERIFY(portOf(window)->isOpen());
}

void TestWindow::offScreenPositionIsBroughtBack()
{
    m_map->map(2, m_map->directory() + "/absent");
    IniFile(m_map->settingsPath()).writeInteger("Form", "Top", 5000);
    IniFile(m_map->settingsPath()).writeInteger("Form", "Left", -4000);
    TfMain *window = start();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // On the screen nearest to where it was: its bottom-left corner.
    const QRect frame = window->frameGeometry();
    QVERIFY2(screen.contains(frame.topLeft()) && screen.contains(frame.topRight()),
             qPrintable(QStringLiteral("%1,%2").arg(frame.x()).arg(frame.y())));
    QCOMPARE(frame.left(), screen.left());
    QVERIFY(frame.bottom() > screen.bottom() - 20);

    const QPoint shown = window->pos();
    window->close();
    QCOMPARE(IniFile(m_map->settingsPath()).readInteger("Form", "Left", 0), shown.x());
    QCOMPARE(IniFile(m_map->settingsPath()).readInteger("Form", "Top", 0), shown.y());
}

void TestWindow::positionSurvivesAFrame()
{
    // Under a window manager the frame's corner and the client area's differ;
    // open, close, open must leave the stored position as it was.
    m_map->map(2, m_map->directory() + "/absent");
    IniFile(m_map->settingsPath()).writeInteger("Form", "Top", 200);
    IniFile(m_map->settingsPath()).writeInteger("Form", "Left", 300);
    for (int run = 0; run < 2; ++run) {
        // A window manager kept from running by a busy machine frames the
        // window late: within a second here beside a full load, under the
        // sanitizers too.
        constexpr int kFramedWithinMs = kWaitMs;
        TfMain *window = start();
        QVERIFY(QTest::qWaitForWindowExposed(window, kFramedWithinMs));
        if (QGuiApplication::platformName() == "xcb")
            QTRY_VERIFY_WITH_TIMEOUT(window->geometry().topLeft() != window->pos(), kFramedWithinMs); // the frame is there
        QTRY_COMPARE_WITH_TIMEOUT(window->pos(), QPoint(300, 200), kFramedWithinMs);
        window->close();
        QCOMPARE(IniFile(m_map->settingsPath()).readInteger("Form", "Top", 0), 200);
        QCOMPARE(IniFile(m_map->settingsPath()).readInteger("Form", "Left", 0), 300);
        m_window.reset();
    }
}

void TestWindow::savingReplacesTheFileOnce()
{
    m_map->map(2, m_map->directory() + "/absent");
    TfMain *window = start();
    window->move(50, 60);

    const int watch = ::inotify_init1(IN_NONBLOCK);
    QVERIFY(watch >= 0);
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(m_map->directory()).constData(), IN_MOVED_TO | IN_CLOSE_WRITE) >= 0);
    window->close();
    int replacements = 0;
    alignas(inotify_event) char events[4096];
    const ssize_t size = ::read(watch, events, sizeof events);
    for (ssize_t at = 0; at < size;) {
        const auto *event = reinterpret_cast<const inotify_event *>(events + at);
        if (event->len > 0 && QByteArray(event->name) == "Kavlet.Ini")
            ++replacements;
        at += ssize_t(sizeof(inotify_event) + event->len);
    }
    ::close(watch);
    QCOMPARE(replacements, 1);
    QCOMPARE(IniFile(m_map->settingsPath()).readInteger("Form", "Top", 0), 60);
}

void TestWindow::settingsThatAreNotAFile()
{
    // A FIFO by the settings file's name would block the start for ever.
    const QString path = m_map->settingsPath();
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    BoxWatcher watcher;
    TfMain *window = start();
    QTRY_COMPARE(watcher.seen.size(), 1);
    QCOMPARE(watcher.seen[0].text, "Unable to read " + path + ": not a regular file.");
    QVERIFY(window->isVisible());
    QCOMPARE(SavedPort, 2);
    QCOMPARE(window->pos(), QPoint(414, 316));

    window->close();
    QTRY_COMPARE(watcher.seen.size(), 2);
    QCOMPARE(watcher.seen[1].text, "Unable to write to " + path + ".");
    QVERIFY(!QFileInfo(path).isFile());
}

void TestWindow::placesTheWindowOnAScreen_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<QPoint>("placed");

    const QRect left(0, 0, 1280, 1024);
    const QRect right(1280, 0, 1920, 1080);
    QTest::newRow("on the screen") << QRect(414, 316, 160, 160) << QList<QRect>{left} << QPoint(414, 316);
    QTest::newRow("a corner on it is enough") << QRect(1270, 1000, 160, 160) << QList<QRect>{left} << QPoint(1270, 1000);
    QTest::newRow("below it") << QRect(-4000, 5000, 160, 160) << QList<QRect>{left} << QPoint(0, 1024 - 160);
    QTest::newRow("right of it") << QRect(3000, 300, 160, 160) << QList<QRect>{left} << QPoint(1280 - 160, 300);
    QTest::newRow("on the second screen") << QRect(2000, 500, 160, 160) << QList<QRect>{left, right} << QPoint(2000, 500);
    QTest::newRow("nearest of two") << QRect(3500, 2000, 160, 160) << QList<QRect>{left, right}
                                    << QPoint(3200 - 160, 1080 - 160);
    QTest::newRow("the screen once right is gone") << QRect(2000, 500, 160, 160) << QList<QRect>{left}
                                                   << QPoint(1280 - 160, 500);
    QTest::newRow("larger than the screen, its corner shown") << QRect(5000, 5000, 2000, 2000) << QList<QRect>{left}
                                                              << QPoint(0, 0);
    QTest::newRow("no screen") << QRect(-500, -500, 160, 160) << QList<QRect>{} << QPoint(-500, -500);
}

void TestWindow::placesTheWindowOnAScreen()
{
    QFETCH(QRect, frame);
    QFETCH(QList<QRect>, screens);
    QFETCH(QPoint, placed);
    QCOMPARE(PlaceOnScreens(frame, screens), placed);
}

void TestWindow::speaksTheLocalesLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("texts"); // the menu bar, a label, a box, the status line, a lamp's state

    const QStringList czech{"&Konec", "&Aktualizace", "&Port", "Vstup 1", "Rele 2", "bez spojení – COM 2", "neznámý",
                            "Stav spojení"};
    QTest::newRow("C") << "C" << czech;
    QTest::newRow("cs_CZ") << "cs_CZ" << czech;
    QTest::newRow("de_DE") << "de_DE" << czech;
    const QStringList english{"E&xit", "&Refresh", "&Port", "Input 1", "Relay 2", "the module does not answer – COM 2",
                              "unknown", "Link status"};
    QTest::newRow("en_US") << "en_US" << english;
    QTest::newRow("en_GB") << "en_GB" << english;
}

void TestWindow::speaksTheLocalesLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, texts);
    PtyPeer silent;
    m_map->map(2, silent.path());
    const WindowLanguage language{QLocale(locale)};
    TfMain *window = start();
    QTRY_VERIFY(window->stLink->text().startsWith(texts[5].section(u' ', 0, 0)));
    const QList<QAction *> bar = window->MainMenu1->actions();
    QCOMPARE(QStringList({bar[0]->text(), bar[1]->text(), window->Port1->title(), window->Label1->text(),
                          window->cbReleS->text(), window->stLink->text(), lampSays(window->Led1),
                          window->stLink->accessibleName()}),
             texts);
    // Qt's own buttons follow: the path dialog's Cancel.
    QVERIFY(openPortMenu(window));
    QTest::mouseClick(window->Port1, Qt::LeftButton, {},
                      window->Port1->actionGeometry(window->Port1->actions().constLast()).center());
    DevicePathDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = window->findChild<DevicePathDialog *>()) && dialog->isVisible());
    const QString cancel = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->text();
    QCOMPARE(cancel, language.language() == "en" ? QStringLiteral("Cancel") : QStringLiteral("Zrušit"));
    dialog->reject();
}

void TestWindow::silenceIsGreyAtOnce()
{
    FakeModule module(QStringLiteral("1010"), QStringLiteral("0110"));
    m_map->map(2, module.peer.path());
    TfMain *window = start();
    QCOMPARE(lamps(window) + boxes(window), QStringLiteral("01101010"));
    // What the window shows at the moment the link says it is silent.
    QString shownThen;
    connect(window->link(), &ModuleLink::linkChanged, this,
            [&] { shownThen = lamps(window) + boxes(window) + " " + window->stLink->text(); });
    module.setSilent(true);
    clickMenuBar(window, window->Aktualizace1);
    QCOMPARE(shownThen, QStringLiteral("???????? bez spojení – COM 2"));
    QCOMPARE(linkShown(window), QStringLiteral("Kavlet – COM 2 – bez spojení"));

    // Back: the report is shown, and what is still unknown is read without
    // a click (the module's own input 2 says on; its report said off).
    module.setSilent(false);
    QVERIFY(module.peer.send("#B0\r"));
    QTRY_COMPARE(lamps(window) + boxes(window), QStringLiteral("00101010"));
    clickMenuBar(window, window->Aktualizace1);
    QCOMPARE(lamps(window) + boxes(window), QStringLiteral("01101010"));
}

void TestWindow::blockedSwitchShowsWhatTheModuleSays()
{
    // Relay 1 on, and then unheard: its off is never answered.
    FakeModule module(QStringLiteral("1000"));
    m_map->map(2, module.peer.path());
    IniFile(m_map->settingsPath()).writeString("Channels", "Interlocks", "1+2");
    TfMain *window = start();
    QCOMPARE(boxes(window), QStringLiteral("1000"));
    module.ignore('R');
    click(window->cbReleS);
    // Relay 2, blocked, as the module has it (off); relay 1 unknown, as
    // nothing was heard of it; no refresh asked for.
    QTRY_COMPARE(boxes(window).left(2), QStringLiteral("?0"));
    QVERIFY(window->cbReleS->isEnabled());
    QCOMPARE(window->cbReleS->checkState(), Qt::Unchecked);
    QVERIFY2(window->stLink->text().contains(QStringLiteral("blokováno: stav Rele 1 není znám")),
             qPrintable(window->stLink->text()));
    QVERIFY(!module.switches().contains(QStringLiteral("S1")));
}

void TestWindow::offOfAPulsedRelayIsAnOff()
{
    // Relay 2 pulses when it goes on, and is on: its box cleared switches
    // it off, and never pulses it.
    FakeModule module(QStringLiteral("0100"));
    m_map->map(2, module.peer.path());
    IniFile(m_map->settingsPath()).writeString("Channels", "Relay2PulseMs", "500");
    TfMain *window = start();
    QCOMPARE(boxes(window), QStringLiteral("0100"));
    // The start's refresh sends the state read back, as the window always did.
    QTRY_VERIFY(module.peer.idle());
    const QString atStart = module.switches();
    click(window->cbReleS);
    QCOMPARE(boxes(window), QStringLiteral("0000"));
    QTRY_VERIFY(module.peer.idle());
    QCOMPARE(module.switches().mid(atStart.size()).trimmed(), QStringLiteral("S0"));
}

void TestWindow::aRelayThatDoesNotObeyIsSaid()
{
    // Relay 2 on, its contact welded, its automatic off due in a second:
    // the status line names it, and its box says since when.
    FakeModule module(QStringLiteral("0100"));
    module.refuseOff('S');
    m_map->map(2, module.peer.path());
    IniFile(m_map->settingsPath()).writeString("Channels", "Relay2AutoOffSeconds", "1");
    TfMain *window = start();
    QTRY_VERIFY2(window->stLink->text().startsWith(QStringLiteral("nejde vypnout: Rele 2")), qPrintable(window->stLink->text()));
    QCOMPARE(boxes(window), QStringLiteral("0100"));
    QVERIFY2(window->cbReleS->toolTip().startsWith(QStringLiteral("Nejde vypnout od ")), qPrintable(window->cbReleS->toolTip()));
    // Freed, it goes off at its next try, and nothing is said any more.
    module.refuseOff(0);
    QTRY_COMPARE_WITH_TIMEOUT(boxes(window), QStringLiteral("0000"), 30000);
    QCOMPARE(window->stLink->text(), QStringLiteral("COM 2"));
    QVERIFY(!window->cbReleS->toolTip().contains(QStringLiteral("Nejde vypnout")));
}

void TestWindow::unknownBoxIsTwoStateOnceKnown()
{
    FakeModule module;
    module.setSilent(true);
    m_map->map(2, module.peer.path());
    TfMain *window = start();
    QCOMPARE(boxes(window), QStringLiteral("????"));
    QCOMPARE(window->cbReleR->checkState(), Qt::PartiallyChecked);
    module.setSilent(false);
    clickMenuBar(window, window->Aktualizace1);
    QCOMPARE(boxes(window), QStringLiteral("0000"));
    // A click switches the relay on, never to the grey middle.
    click(window->cbReleR);
    QCOMPARE(window->cbReleR->checkState(), Qt::Checked);
    QVERIFY(!window->cbReleR->isTristate());
    QCOMPARE(module.relays(), QStringLiteral("1000"));
    click(window->cbReleR);
    QCOMPARE(window->cbReleR->checkState(), Qt::Unchecked);
    QCOMPARE(module.relays(), QStringLiteral("0000"));
}

void TestWindow::misspeltKeysAreSaid()
{
    m_map->map(2, m_map->directory() + "/absent");
    QFile file(m_map->settingsPath());
    QVERIFY(file.open(QIODevice::Append));
    file.write("[Comunications]\nProt=3\n[Form]\nTop=100\nLfet=20\n[Elsewhere]\nAnything=1\n");
    file.close();
    BoxWatcher watcher;
    TfMain *window = start();
    // One box for the file, each key in it with the nearest known one; the
    // window goes on without them, and leaves sections it does not own alone.
    QTRY_COMPARE(watcher.seen.size(), 1);
    const QStringList said = watcher.seen[0].text.split(u'\n');
    QCOMPARE(said, QStringList({m_map->settingsPath() + ": [Comunications] Prot=3: unknown key (Port?)",
                                m_map->settingsPath() + ": [Form] Lfet=20: unknown key (Left?)"}));
    QCOMPARE(window->comNumber(), (2));
    QCOMPARE(window->pos(), QPoint(414, 100));
}

void TestWindow::signalsCloseAsKonecDoes_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestWindow::signalsCloseAsKonecDoes()
{
    QFETCH(int, signal);
    // Relay 4 found on goes off by itself in ten minutes.
    SimProcess sim({"--relays", "0001", "--trace"});
    m_map->map(2, sim.device());
    IniFile(m_map->settingsPath()).writeString("Channels", "Relay4AutoOffSeconds", "600");
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    window.setProcessEnvironment(environment);
    window.start(QStringLiteral(KAVLET_PATH), QStringList());
    QVERIFY(window.waitForStarted());
    // The refresh, with relay 4's box ticked for the state read.
    const QStringList started{"*QR", "*QS", "*QT", "*QU", "*U1", "*QA", "*QB", "*QC", "*QD"};
    QTRY_COMPARE(sim.received(), started);
    QCOMPARE(SerialDevice::holder(sim.device()).pid, window.processId());

    ::kill(pid_t(window.processId()), signal);
    QVERIFY(window.waitForFinished(kWaitMs));
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 0);
    // The pending off went out, the settings were saved, the port let go.
    QTRY_COMPARE(sim.received().mid(started.size()), QStringList{"*U0"});
    QCOMPARE(IniFile(m_map->settingsPath()).readInteger("Form", "Top", -1), 316);
    QCOMPARE(IniFile(m_map->settingsPath()).readInteger("Comunications", "Port", -1), 2);
    QCOMPARE(SerialDevice::lockFilePath(sim.device()), QString());
    QVERIFY(SerialDevice::holder(sim.device()).pid != window.processId());
}

void TestWindow::automationInTheWindow()
{
    // Relay 1 was left on by an owner that died with its off due.
    FakeModule module(QStringLiteral("1000"), QStringLiteral("0000"));
    m_map->map(2, module.peer.path());
    QVERIFY(PendingOffs(m_map->stateFolder())
                .save(module.peer.path(), {{1, QDateTime::currentDateTimeUtc().addSecs(-5), false}}));
    // Relay 3 comes on two hours from now, give or take the minute.
    const QDateTime at = QDateTime::currentDateTime().addSecs(2 * 3600);
    IniFile ini(m_map->settingsPath());
    ini.beginUpdate();
    ini.writeString("Channels", "Relay2Input", "1 toggle");
    ini.writeString("Channels", "Relay3Schedule", "daily " + at.toString("HH:mm") + " on");
    ini.commit();

    TfMain *window = start();
    // The off owed is made at once, and its file is gone.
    QTRY_COMPARE(module.relays(), QStringLiteral("0000"));
    QTRY_COMPARE(boxes(window), QStringLiteral("0000"));
    QTRY_VERIFY(PendingOffs(m_map->stateFolder()).load(module.peer.path()).isEmpty());
    // A push of the button toggles relay 2, twice for two pushes.
    QVERIFY(module.setInput(1, true));
    QTRY_COMPARE(module.relays(), QStringLiteral("0100"));
    QTRY_COMPARE(boxes(window), QStringLiteral("0100"));
    QVERIFY(module.setInput(1, false));
    QVERIFY(module.setInput(1, true));
    QTRY_COMPARE(module.relays(), QStringLiteral("0000"));
    QTRY_COMPARE(boxes(window), QStringLiteral("0000"));
    // The next switch of the schedule, in the box's tooltip.
    const QString expected = at.date() == QDate::currentDate()
                                 ? QStringLiteral("Zapne se v %1 (plán)").arg(at.toString("HH:mm"))
                                 : QStringLiteral("Zapne se %1 v %2 (plán)")
                                       .arg(at.date().toString(Qt::ISODate), at.toString("HH:mm"));
    QTRY_COMPARE(window->cbReleT->toolTip(), expected);
    // Relay 2's last switch: the input's rule; relay 1's, the off its dead owner left.
    QVERIFY2(window->cbReleS->toolTip().startsWith(QStringLiteral("Vypnuto ")), qPrintable(window->cbReleS->toolTip()));
    QVERIFY2(window->cbReleS->toolTip().endsWith(QStringLiteral(" – pravidlo vstupu")), qPrintable(window->cbReleS->toolTip()));
    QVERIFY2(window->cbReleR->toolTip().endsWith(QStringLiteral(" – čekající vypnutí")), qPrintable(window->cbReleR->toolTip()));
    QCOMPARE(module.relays().at(2), QLatin1Char('0'));
}

void TestWindow::historySaysWhoSwitched_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("rows"); // newest first: channel, state, before, source
    QTest::addColumn<QString>("title");

    // The link's loss and return among them, with its words then.
    QTest::newRow("cs") << "C"
                        << QStringList{"Rele 1 vypnuto zapnuto okno", "Spojení obnoveno  COM 2",
                                       "Spojení ztraceno  COM 2 – bez spojení", "Vstup 2 zapnuto vypnuto modul",
                                       "Rele 1 zapnuto vypnuto okno"}
                        << "Historie – Kavlet";
    QTest::newRow("en") << "en_US"
                        << QStringList{"Relay 1 off on window", "Link back  COM 2", "Link lost  COM 2 – the module does not answer",
                                       "Input 2 on off module", "Relay 1 on off window"}
                        << "History – Kavlet";
}

void TestWindow::historySaysWhoSwitched()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, rows);
    QFETCH(QString, title);
    const WindowLanguage language{QLocale(locale)};
    FakeModule module;
    m_map->map(2, module.peer.path());
    TfMain *window = start();
    QTRY_COMPARE(boxes(window), QStringLiteral("0000"));
    // Reached from the button beside the status line, the window's context
    // menu, and the keyboard.
    QCOMPARE(window->centralWidget()->contextMenuPolicy(), Qt::ActionsContextMenu);
    QVERIFY(window->centralWidget()->actions().contains(window->Historie1));
    QCOMPARE(window->btHistorie->defaultAction(), window->Historie1);
    QVERIFY(window->btHistorie->isVisible());
    QCOMPARE(window->btHistorie->geometry().left(), window->stLink->geometry().right() + 1);
    QCOMPARE(window->btHistorie->geometry().top(), window->stLink->geometry().top());

    click(window->cbReleR);
    QTRY_COMPARE(module.relays(), QStringLiteral("1000"));
    QVERIFY(module.setInput(2, true));
    QTRY_COMPARE(lamps(window), QStringLiteral("0100"));
    // The module silent, and back.
    module.setSilent(true);
    clickMenuBar(window, window->Aktualizace1);
    module.setSilent(false);
    clickMenuBar(window, window->Aktualizace1);
    QTRY_COMPARE(lamps(window), QStringLiteral("0100"));
    QTest::keyClick(window, Qt::Key_H, Qt::ControlModifier);
    HistoryWindow *history = nullptr;
    QTRY_VERIFY((history = window->findChild<HistoryWindow *>()) && history->isVisible());
    QCOMPARE(history->windowTitle(), title);
    const auto shown = [history] {
        QStringList said;
        for (int row = 0; row < history->list()->topLevelItemCount(); ++row) {
            const QTreeWidgetItem *item = history->list()->topLevelItem(row);
            // The time is today's, so without a date.
            if (!QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(item->text(0)).hasMatch())
                return QStringList{"time: " + item->text(0)};
            said << QStringList{item->text(1), item->text(2), item->text(3), item->text(4)}.join(u' ');
        }
        return said;
    };
    QCOMPARE(shown().join(" | "), rows.mid(1).join(" | "));

    // A switch while it is open comes in on top; asked again, the same list comes forward.
    click(window->cbReleR);
    QTRY_COMPARE(shown(), rows);
    QTest::keyClick(window, Qt::Key_H, Qt::ControlModifier);
    QCOMPARE(window->findChildren<HistoryWindow *>().size(), 1);
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
