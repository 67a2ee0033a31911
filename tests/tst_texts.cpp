// The words every front end shows or prints for a link, in Czech and in
// English, and the window's status line keeping them whole at its width.
#include "Design.h"
#include "LinkTexts.h"
#include "StatusLine.h"
#include "WindowLanguage.h"

#include <QRegularExpression>
#include <QTest>

// The test table stores a LinkReport as a value of a column, and addColumn and QFETCH need the
// type known to Qt's meta-type system for that. The macro has to stand outside every namespace.
Q_DECLARE_METATYPE(LinkReport)

namespace {

// The fields all rows share. The title is what status() is expected to print in front of a
// problem, or alone when there is none. The device path is in none of the expected texts, so a
// text that let it through would fail.
LinkReport report(LinkState state)
{
    LinkReport report;
    report.state = state;
    report.title = QStringLiteral("COM 2");
    report.device = QStringLiteral("/no/such/dir/ttyUSB0");
    return report;
}

} // namespace

// Qt Test runs each _data slot before the slot of the same name, then calls that slot once for
// every row. The first pair compares the exact wording, the second only how the widget lays the
// wording out.
class TestTexts : public QObject
{
    Q_OBJECT

private slots:
    void linkStates_data();
    void linkStates();
    void statusLineKeepsTheProblemWhole_data();
    void statusLineKeepsTheProblemWhole();
};

void TestTexts::linkStates_data()
{
    // QFETCH finds a column by this name and with this very type, so a change here has to be made
    // there too. Plain string literals in a row are stored as QString.
    QTest::addColumn<LinkReport>("link");
    QTest::addColumn<QString>("czech");
    QTest::addColumn<QString>("english");

    // An open link without troubles and one still connecting have no problem to tell: the text is
    // empty and status() is the bare title.
    QTest::newRow("open") << report(LinkState::Open) << "" << "";
    QTest::newRow("connecting") << report(LinkState::Connecting) << "" << "";
    // Two fields make this text: failure gives the reason after the colon, waiting the clause
    // after the comma. The rows for a port in use and for a refused one leave waiting alone and
    // expect no such clause.
    LinkReport missing = report(LinkState::Closed);
    missing.failure = OpenFailure::NoDevice;
    missing.waiting = true;
    QTest::newRow("no device, awaited") << missing << "port nelze otevřít: zařízení neexistuje, čeká se na připojení"
                                        << "cannot open the port: no such device, waiting for it to come back";
    LinkReport held = report(LinkState::Closed);
    held.failure = OpenFailure::InUse;
    held.holder = {9853, QStringLiteral("kavlet-mqtt")};
    QTest::newRow("in use") << held << "port nelze otevřít: port používá kavlet-mqtt (PID 9853)"
                            << "cannot open the port: in use by kavlet-mqtt (pid 9853)";
    LinkReport refused = report(LinkState::Closed);
    refused.failure = OpenFailure::PermissionDenied;
    QTest::newRow("permission") << refused << "port nelze otevřít: přístup odepřen"
                                << "cannot open the port: permission denied";
    // Only the time of day is expected in the text, not the date.
    LinkReport lost = report(LinkState::Lost);
    lost.lostAt = QDateTime(QDate(2026, 12, 16), QTime(14, 3, 12));
    lost.waiting = true;
    QTest::newRow("lost") << lost << "zařízení odpojeno v 14:03:12, čeká se na připojení"
                          << "the device went away at 14:03:12, waiting for it to come back";
    QTest::newRow("silent") << report(LinkState::Silent) << "bez spojení" << "the module does not answer";
    QTest::newRow("bad data") << report(LinkState::BadData) << "chybná data" << "bad data on the line";
    QTest::newRow("bridge away") << report(LinkState::BridgeAway) << "most nedostupný" << "its bridge does not run";
    // The same state as the row before, with another text: moduleKnown set to false turns a bridge
    // that is away into a module the broker does not have, told by its name.
    LinkReport nobody = report(LinkState::BridgeAway);
    nobody.module = QStringLiteral("cabinet");
    nobody.moduleKnown = false;
    QTest::newRow("no such module") << nobody << "modul cabinet na serveru není" << "no module cabinet on the broker";
    QTest::newRow("broker away") << report(LinkState::BrokerAway) << "server nedostupný" << "the broker cannot be reached";
    QTest::newRow("login refused") << report(LinkState::LoginRefused) << "přihlášení odmítnuto" << "login refused";
    // A relay that does not do as it is told: said first, and its last
    // try's note not besides.
    LinkReport stuck = report(LinkState::Open);
    ChannelTrouble welded;
    welded.channel = Channel{Channel::Kind::Relay, 2};
    welded.fault = RelayFault::StuckOn;
    welded.note = SwitchNote::Unconfirmed;
    ChannelTrouble silentInput;
    silentInput.channel = Channel{Channel::Kind::Input, 1};
    silentInput.unknown = Unknown::NoAnswer;
    // The input comes first in the list and last in the expected text, so the order follows the
    // kind of trouble, not the list.
    stuck.troubles = {silentInput, welded};
    QTest::newRow("does not go off") << stuck << "nejde vypnout: Rele 2 – bez odpovědi: Vstup 1"
                                     << "does not go off: Relay 2 – no answer: Input 1";
    LinkReport stuckOff = report(LinkState::Open);
    ChannelTrouble refusedOn;
    refusedOn.channel = Channel{Channel::Kind::Relay, 3};
    // A name takes the place of the kind and number and is not translated: the English text says
    // Čerpadlo too, where the nameless relay above turns from Rele 2 into Relay 2.
    refusedOn.name = QStringLiteral("Čerpadlo");
    refusedOn.fault = RelayFault::StuckOff;
    refusedOn.note = SwitchNote::Refused;
    stuckOff.troubles = {refusedOn};
    QTest::newRow("does not go on") << stuckOff << "nejde zapnout: Čerpadlo" << "does not go on: Čerpadlo";
}

void TestTexts::linkStates()
{
    QFETCH(LinkReport, link);
    QFETCH(QString, czech);
    QFETCH(QString, english);
    QCOMPARE(LinkTexts::problem(link), czech);
    QCOMPARE(LinkTexts::status(link), czech.isEmpty() ? QStringLiteral("COM 2") : "COM 2 – " + czech);
    {
        // The translation lasts as long as this object. The inner block ends it before the last
        // comparison, which needs the Czech texts again.
        const WindowLanguage language(QLocale(QStringLiteral("en_GB")));
        QCOMPARE(LinkTexts::problem(link), english);
    }
    // Back in the designed Czech once the translation is gone.
    QCOMPARE(LinkTexts::problem(link), czech);
}

void TestTexts::statusLineKeepsTheProblemWhole_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("where");
    QTest::addColumn<LinkReport>("link");
    QTest::addColumn<QString>("more"); // what the window adds after the link's own problem

    for (const QString &language : {QStringLiteral("cs"), QStringLiteral("en")}) {
        const QByteArray tag = language.toLatin1() + ": ";
        for (const LinkState state : {LinkState::Closed, LinkState::Lost, LinkState::Silent, LinkState::BadData,
                                      LinkState::BridgeAway, LinkState::BrokerAway, LinkState::LoginRefused}) {
            LinkReport link = report(state);
            // Waiting and failure are set as they belong to the state. Closed goes with InUse,
            // whose text also carries the holder's name and PID.
            link.waiting = state == LinkState::Closed || state == LinkState::Lost;
            link.failure = state == LinkState::Closed ? OpenFailure::InUse : OpenFailure::None;
            link.holder = {9853, QStringLiteral("kavlet-mqtt")};
            // This goes by the order of the enumerators: those from Connecting on get the MQTT
            // name. Moving one in LinkState changes the name its row is tested with, and the
            // number in the row's tag.
            const QString where = state >= LinkState::Connecting ? QStringLiteral("cabinet-west (MQTT)")
                                                                 : QStringLiteral("COM 2");
            QTest::newRow(tag + QByteArray::number(int(state))) << language << where << link << QString();
        }
        // An open link has no problem of its own, so the added text stands alone. It is Czech in
        // the English row too, as it comes from the table and not from a translation.
        QTest::newRow(tag + "unconfirmed, blocked")
            << language << "COM 2" << report(LinkState::Open) << "nepotvrzeno – blokováno: Ventil u studny vlevo je zapnuto";
    }
}

void TestTexts::statusLineKeepsTheProblemWhole()
{
    QFETCH(QString, language);
    QFETCH(QString, where);
    QFETCH(LinkReport, link);
    QFETCH(QString, more);
    // Has to exist before the problem is put together and stay until the end, so that the link's
    // text and the widget's own are made in one language.
    const WindowLanguage translation(QLocale(language == "en" ? QStringLiteral("en_US") : QStringLiteral("cs_CZ")));
    QString problem = LinkTexts::problem(link);
    if (!more.isEmpty())
        problem = problem.isEmpty() ? more : problem + " – " + more;

    // At the designed width and font.
    StatusLine line;
    line.setFont(Design::font());
    line.resize(Design::kClientWidth, StatusLine::kDesignedHeight);
    line.setStatus(where, problem);
    // The height depends on how many lines the text breaks into, so it is asked for only after the
    // font and the text are set.
    line.resize(Design::kClientWidth, line.heightFor(Design::kClientWidth));
    const QStringList lines = line.lines();
    // Ends the test here when there are no lines, as first() below must not be called on an empty
    // list.
    QVERIFY(!lines.isEmpty());
    // The problem first, every word of it whole on one line, and every line
    // within the width.
    QVERIFY2(lines.first().startsWith(problem.section(u' ', 0, 0)), qPrintable(lines.join(u'|')));
    QStringList words;
    for (const QString &shown : lines)
        words += shown.split(u' ', Qt::SkipEmptyParts);
    // A word broken over two lines or shortened is not found among the words shown. Only the
    // problem's words are checked, so cabinet-west in the link's name may break at its hyphen, but
    // kavlet-mqtt in the problem may not.
    for (const QString &word : problem.split(u' ', Qt::SkipEmptyParts))
        QVERIFY2(words.contains(word), qPrintable(word + " is cut: " + lines.join(u'|')));
    for (const QString &shown : lines)
        QVERIFY2(line.fontMetrics().horizontalAdvance(shown) <= line.contentsRect().width() - 6, qPrintable(shown));
    // Nothing left out (a line may also end after a hyphen).
    QCOMPARE(lines.join(QString()).remove(u' '), QString(line.text()).remove(u' '));
    // One line takes the designed height and each further one adds a line spacing: three lines are
    // the designed height and two spacings.
    QCOMPARE(line.height(), StatusLine::kDesignedHeight + int(lines.size() - 1) * line.fontMetrics().lineSpacing());
}

// Fonts and a widget need a GUI application, which this macro sets up. The .moc include below is
// needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestTexts)
#include "tst_texts.moc"
