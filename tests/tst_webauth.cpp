// The web panel's logins and sessions on a clock of the test's own, the
// language a browser asks for, and the settings the panel refuses.
#include "HttpRequest.h"
#include "LoginThrottle.h"
#include "Logins.h"
#include "PageLanguage.h"
#include "Passwords.h"
#include "Sessions.h"
#include "WebSettings.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <sys/stat.h>

namespace {

// A login form posted from the panel's own page, as a browser sends it.
HttpRequest loginForm(const QString &user, const QString &password, const QByteArray &from = "10.0.0.7")
{
    // Name and password are percent-encoded, so that an & or = in them does not split the form's
    // fields. The peer is the address the failures are counted for; tests that need another one
    // pass it.
    HttpRequest request;
    request.method = "POST";
    request.path = "/login";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = "user=" + QUrl::toPercentEncoding(user) + "&password=" + QUrl::toPercentEncoding(password);
    request.peer = QHostAddress(QString::fromLatin1(from));
    return request;
}

// The answer to a login, once its password is checked.
HttpReply answerTo(Logins &logins, const HttpRequest &request)
{
    // The reply comes through a callback, perhaps after login() has returned, so the event loop
    // runs until it is there. The context is declared after the answer and so destroyed before the
    // variable the callback writes to.
    std::optional<HttpReply> answer;
    QObject context;
    logins.login(request, &context, [&answer](const HttpReply &reply) { answer = reply; });
    // After 30 seconds without a reply the caller gets status 0, which is no HTTP status. Its
    // comparison then fails, and the empty optional is never read.
    if (!QTest::qWaitFor([&answer] { return answer.has_value(); }, 30000))
        return HttpReply::error(0, QStringLiteral("no answer"));
    return *answer;
}

// Gives back NAME=VALUE as a Cookie header takes it, without the attributes: "a=b; Path=/" becomes
// "a=b". Empty when the reply sets no cookie.
QByteArray cookieOf(const HttpReply &reply)
{
    for (const auto &[key, value] : reply.headers) {
        if (key == "Set-Cookie")
            return value.split(';').first();
    }
    return {};
}

} // namespace

// Most tests hand their own variable in as the clock, by reference, so adding to it moves the time
// at once and no test sleeps through a wait. Whatever hashes a password relies on initTestCase
// having run.
class TestWebAuth : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before the first test and before its data, so settings_data may hash a
    // password too. When it fails, no test is run.
    void initTestCase() { QVERIFY(Passwords::initialize()); }
    void passwords();
    void sessionsEndWhenIdleOrClosed();
    void aSessionLastsItsMinutes();
    void anUnknownNameTakesAPasswordsTime();
    void failuresWait();
    void failuresWaitForTheUserFromEveryAddress();
    void failuresWaitForTheAddressWhateverTheUser();
    void waitsDoubleUpToALimit_data();
    void waitsDoubleUpToALimit();
    void language_data();
    void language();
    void settings_data();
    void settings();
    void savedUserKeepsTheFilePrivate();
};

void TestWebAuth::passwords()
{
    const QByteArray hash = Passwords::hash("correct horse");
    // The hash is text that names its own algorithm. The settings file stores it as it is, after
    // the user's role.
    QVERIFY(hash.startsWith("$argon2id$"));
    // Each hash has its own salt.
    QVERIFY(Passwords::hash("correct horse") != hash);
    QVERIFY(Passwords::verify(hash, "correct horse"));
    QVERIFY(!Passwords::verify(hash, "correct hors"));
    QVERIFY(!Passwords::verify(hash, ""));
    // No user: never a match, whatever is typed.
    QVERIFY(!Passwords::verify(QByteArray(), "correct horse"));
    QVERIFY(!Passwords::verify(QByteArray(), ""));
    const QByteArray token = Passwords::randomToken();
    // The token is 32 random bytes written in the URL-safe Base64 alphabet, which needs no quoting
    // in a cookie.
    QCOMPARE(QByteArray::fromBase64(token, QByteArray::Base64UrlEncoding).size(), 32);
    QVERIFY(token != Passwords::randomToken());
}

void TestWebAuth::sessionsEndWhenIdleOrClosed()
{
    qint64 now = 1000;
    // A session ends after 60000 ms without a request, by the clock given here.
    Sessions sessions([&now] { return now; }, 60000);
    // open() returns the token, and the token is all that finds the session again. The role given
    // here decides maySwitch(): an operator may, a viewer may not.
    const QByteArray jana = sessions.open("jana", WebUser::Role::Operator);
    const QByteArray petr = sessions.open("petr", WebUser::Role::Viewer);
    QVERIFY(jana != petr);
    QVERIFY(sessions.find(jana));
    QCOMPARE(sessions.find(jana)->user, QStringLiteral("jana"));
    QVERIFY(sessions.find(jana)->maySwitch());
    QVERIFY(!sessions.find(petr)->maySwitch());
    // A request begins the idle time again; a look without touching does not.
    now += 59000;
    // At 60000 both sessions have been idle for 59000 ms and are still there. This look starts
    // jana's idle time again; the next one, with false, leaves petr's running.
    QVERIFY(sessions.find(jana));
    QVERIFY(sessions.find(petr, false));
    // Now petr has been idle for exactly 60000 ms and is gone, so the limit itself is already too
    // long. For jana it is only 1000 ms.
    now += 1000;
    QVERIFY(!sessions.find(petr));
    QVERIFY(sessions.find(jana));
    // The look just above was jana's last request, so this is again exactly the limit.
    now += 60000;
    QVERIFY(!sessions.find(jana));
    // Logout ends it at once; a token changed by one letter is nobody's.
    const QByteArray again = sessions.open("jana", WebUser::Role::Operator);
    QByteArray forged = again;
    // Picks a letter that surely differs from the first one and is still in the token's alphabet.
    // The forged token has the right length and form and can fail only because it is unknown.
    forged[0] = forged[0] == 'A' ? 'B' : 'A';
    QVERIFY(!sessions.find(forged));
    QVERIFY(!sessions.find(QByteArray()));
    sessions.close(again);
    QVERIFY(!sessions.find(again));
}

void TestWebAuth::aSessionLastsItsMinutes()
{
    // SessionMinutes is minutes: a page left alone a little less is still
    // logged in, a little more is not.
    qint64 now = 5000;
    WebSettings settings;
    // 60 minutes are 3600000 ms. The steps of the clock below stay one second under that or go one
    // second over it.
    settings.sessionMinutes = 60;
    settings.users = {WebUser{QStringLiteral("jana"), WebUser::Role::Operator, Passwords::hash("a long password")}};
    PageLanguage language;
    Logins logins(settings, language, [&now] { return now; });
    const HttpReply reply = answerTo(logins, loginForm("jana", "a long password"));
    // A login that succeeds is answered with 303, which sends the browser on to a page with GET; a
    // failed one gets 401, as the next test expects.
    QCOMPARE(reply.status, 303);
    const QByteArray cookie = cookieOf(reply);
    QVERIFY(!cookie.isEmpty());
    HttpRequest request;
    request.headers = {{"Cookie", cookie}};
    // Asks who the cookie belongs to. It returns right after the call without running the event
    // loop, so it counts on caller() calling back before it returns. The reply given in place of a
    // caller is ignored.
    const auto who = [&] {
        std::optional<WebCaller> caller;
        QObject context;
        logins.caller(request, &context, [&caller](std::optional<WebCaller> found, std::optional<HttpReply>) { caller = found; });
        return caller;
    };
    now += 60 * 60 * 1000 - 1000;
    // With the session gone, value_or gives an empty name and the comparison fails with both names
    // shown, where reading the empty optional would be undefined.
    QCOMPARE(who().value_or(WebCaller()).user, QStringLiteral("jana"));
    // Each request begins its idle time again.
    now += 60 * 60 * 1000 - 1000;
    // By now 1 hour 59 minutes and 58 seconds have passed since the login. The session is there
    // only because the check before counted as a request.
    QVERIFY(who());
    now += 60 * 60 * 1000 + 1000;
    QVERIFY(!who());
}

void TestWebAuth::anUnknownNameTakesAPasswordsTime()
{
    // A name that is no user's is answered in the time a wrong password
    // takes: the time of the answer tells nobody which names exist. The
    // medians of a dozen tries each, with room for a busy machine; each
    // round on a panel of its own, so that no name is made to wait.
    qint64 now = 0;
    WebSettings settings;
    settings.users = {WebUser{QStringLiteral("jana"), WebUser::Role::Operator, Passwords::hash("a long password")}};
    PageLanguage language;
    // One of each in turn, so that what else the machine does falls on both.
    QList<qint64> wrong;
    QList<qint64> unknown;
    for (int round = 0; round < 12; ++round) {
        Logins logins(settings, language, [&now] { return now; });
        for (const bool known : {true, false}) {
            QElapsedTimer took;
            took.start();
            const HttpReply reply = answerTo(logins, loginForm(known ? QStringLiteral("jana") : QStringLiteral("nobody"),
                                                               QStringLiteral("wrong"), "10.0.1.1"));
            // The status must not tell the two cases apart either: both get 401.
            QCOMPARE(reply.status, 401);
            (known ? wrong : unknown) << took.elapsed();
        }
    }
    std::sort(wrong.begin(), wrong.end());
    std::sort(unknown.begin(), unknown.end());
    // Of twelve sorted times this takes the seventh, so a few slow tries do not move it as they
    // would an average.
    const qint64 wrongPassword = wrong[wrong.size() / 2];
    const qint64 unknownName = unknown[unknown.size() / 2];
    // The times are whole milliseconds. Two zeros would pass the comparison below without saying
    // anything, so they are refused first.
    QVERIFY2(wrongPassword > 0 && unknownName > 0, qPrintable(QStringLiteral("%1 %2").arg(wrongPassword).arg(unknownName)));
    // Neither may take more than twice as long as the other. With 80 ms for a wrong password, 41
    // ms for an unknown name passes (82 is at least 80) and 39 ms does not (78).
    QVERIFY2(unknownName * 2 >= wrongPassword && wrongPassword * 2 >= unknownName,
             qPrintable(QStringLiteral("a wrong password %1 ms, an unknown name %2 ms").arg(wrongPassword).arg(unknownName)));
}

void TestWebAuth::failuresWait()
{
    qint64 now = 0;
    // failed() counts a failure and returns the wait it starts, if any; waitOf() only tells what
    // is left of one. Both take the user and the address, as each is held on its own.
    LoginThrottle throttle([&now] { return now; });
    const QByteArray here = "10.0.0.7";
    const QByteArray there = "10.0.0.8";
    for (int i = 1; i < LoginThrottle::kFailuresBeforeWait; ++i)
        QVERIFY(!throttle.failed("jana", here));
    QVERIFY(!throttle.waitOf("jana", here));
    // The fifth waits its whole length, to the millisecond.
    QCOMPARE(throttle.failed("jana", here), std::optional<qint64>(30000));
    QCOMPARE(throttle.waitOf("jana", here), std::optional<qint64>(30000));
    now += 30000 - 1;
    QCOMPARE(throttle.waitOf("jana", here), std::optional<qint64>(1));
    now += 1;
    QVERIFY(!throttle.waitOf("jana", here));
    // After the wait one more failure waits again, twice as long.
    QCOMPARE(throttle.failed("jana", here), std::optional<qint64>(60000));
    // Lets the second wait run out before the right password is given.
    now += 60000;
    // A success forgets them.
    throttle.succeeded("jana", here);
    // Without the success this would be the seventh failure and wait 120000 ms. Now it is the
    // first of a new five and starts no wait.
    QVERIFY(!throttle.failed("jana", here));
    QVERIFY(!throttle.waitOf("jana", here));
}

void TestWebAuth::failuresWaitForTheUserFromEveryAddress()
{
    qint64 now = 0;
    LoginThrottle throttle([&now] { return now; });
    // Spread over addresses, a user's failures still add up.
    for (int i = 1; i <= LoginThrottle::kFailuresBeforeWait; ++i)
        throttle.failed("jana", QByteArray::number(i));
    QVERIFY(throttle.waitOf("jana", "10.9.9.9"));
    // Another user, from the same addresses, is not held.
    QVERIFY(!throttle.waitOf("petr", "1"));
    // A name that is no user's is counted as one.
    for (int i = 0; i < LoginThrottle::kFailuresBeforeWait; ++i)
        throttle.failed("nobody-" + QString::number(now), QByteArray::number(100 + i));
    // The clock stands at 0, so all five failures above are for the one name nobody-0, each from
    // another address. Address 100 has a single failure and does not hold petr.
    QVERIFY(!throttle.waitOf("petr", "100"));
}

void TestWebAuth::failuresWaitForTheAddressWhateverTheUser()
{
    qint64 now = 0;
    LoginThrottle throttle([&now] { return now; });
    // Four wrong for the operator, then right as a viewer, over and over:
    // the success forgets only the viewer's failures from there.
    for (int round = 0; round < 2; ++round) {
        // The first round leaves four failures. In the second, the first try is the fifth failure
        // and starts the wait, and the loop stops there. Had the viewer's success cleared the
        // address, four more tries would pass in every round.
        for (int i = 0; i < 4 && !throttle.waitOf("operator", "10.0.0.7"); ++i)
            throttle.failed("operator", "10.0.0.7");
        throttle.succeeded("viewer", "10.0.0.7");
    }
    QVERIFY(throttle.waitOf("operator", "10.0.0.7"));
    QVERIFY(throttle.waitOf("viewer", "10.0.0.7"));
    QVERIFY(!throttle.waitOf("viewer", "10.0.0.8"));
    // Five names that are no user's from one address: that address waits.
    for (int i = 0; i < LoginThrottle::kFailuresBeforeWait; ++i)
        throttle.failed(QStringLiteral("guess%1").arg(i), "10.0.0.9");
    // No failure was counted for jana, and each guessed name has only one. What reached five is
    // the address.
    QVERIFY(throttle.waitOf("jana", "10.0.0.9"));
}

void TestWebAuth::waitsDoubleUpToALimit_data()
{
    // From the fifth failure on the wait is 30000 ms, doubled for each further one: nine failures
    // give 30000 * 16 = 480000. Ten would give 960000 and are cut to 900000.
    QTest::addColumn<int>("failures");
    // The values in the rows are cast to qint64 because a cell's type has to match its column's; a
    // plain int would not.
    QTest::addColumn<qint64>("waitMs");
    QTest::newRow("four") << 4 << qint64(0);
    QTest::newRow("five") << 5 << qint64(30000);
    QTest::newRow("six") << 6 << qint64(60000);
    QTest::newRow("seven") << 7 << qint64(120000);
    QTest::newRow("nine") << 9 << qint64(480000);
    QTest::newRow("ten: the longest") << 10 << qint64(900000);
    // Doubled 95 times, the wait would be far beyond what a qint64 holds, so the limit has to act
    // before the number overflows.
    QTest::newRow("a hundred") << 100 << qint64(900000);
}

void TestWebAuth::waitsDoubleUpToALimit()
{
    QFETCH(int, failures);
    QFETCH(qint64, waitMs);
    qint64 now = 0;
    LoginThrottle throttle([&now] { return now; });
    // Keeps what the last failure returned. Empty means no wait, which the row with four failures
    // writes as 0.
    std::optional<qint64> wait;
    for (int i = 0; i < failures; ++i) {
        // Each try after the last wait, as a patient guesser would.
        now += throttle.waitOf("jana", "10.0.0.7").value_or(0);
        wait = throttle.failed("jana", "10.0.0.7");
    }
    QCOMPARE(wait.value_or(0), waitMs);
}

void TestWebAuth::language_data()
{
    // The header is the browser's Accept-Language, and true means the page is shown in English.
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("english");
    // Czech is the page's own language: it is used when the browser names none, and for Slovak as
    // well.
    QTest::newRow("nothing said") << QByteArray() << false;
    QTest::newRow("Czech") << QByteArray("cs-CZ,cs;q=0.9,en;q=0.8") << false;
    QTest::newRow("Slovak") << QByteArray("sk") << false;
    QTest::newRow("English") << QByteArray("en-US,en;q=0.9") << true;
    QTest::newRow("English first, Czech too") << QByteArray("en,cs;q=0.5") << true;
    // The weight decides, not the place in the list: Czech with 0.8 goes before English with 0.3.
    QTest::newRow("Czech by weight") << QByteArray("en;q=0.3,cs;q=0.8") << false;
    QTest::newRow("German: English is read more widely") << QByteArray("de-DE,de") << true;
    // A weight of 0 means the language is not wanted, so Czech does not count although it is
    // named. German is left, and that gets English.
    QTest::newRow("Czech refused") << QByteArray("cs;q=0,de") << true;
}

void TestWebAuth::language()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, english);
    QCOMPARE(PageLanguage::english(header), english);
}

void TestWebAuth::settings_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("mode");
    // Part of the message expected, or empty when the file has to load.
    QTest::addColumn<QString>("refusal");
    static const QByteArray hash = Passwords::hash("a long password");
    // Ends with a newline and is the last section, so a row can put its [Web] part in front, or
    // add a line behind that lands in [Users].
    const QByteArray user = "[Users]\njana=operator:" + hash + "\n";
    QTest::newRow("defaults") << user << 0600 << QString();
    // An address beyond this machine is accepted with a certificate and key; a row below, without
    // them, is refused. The test writes neither c.pem nor k.pem, so loading the settings must not
    // depend on the files being there.
    QTest::newRow("HTTPS beyond this machine") << "[Web]\nListen=0.0.0.0:8443\nCertFile=c.pem\nKeyFile=k.pem\n" + user
                                               << 0600 << QString();
    QTest::newRow("every address, IPv4's too") << "[Web]\nListen=[::]:8443\nCertFile=c.pem\nKeyFile=k.pem\n" + user
                                               << 0600 << QString();
    QTest::newRow("IPv6 loopback") << "[Web]\nListen=[::1]:8080\n" + user << 0600 << QString();
    // Names may be separated by commas or by blanks, and an address counts as a name too.
    QTest::newRow("server names") << "[Web]\nServerNames=panel.example.org, 192.168.1.10 kotelna\n" + user << 0600
                                  << QString();
    QTest::newRow("a server name that is none") << "[Web]\nServerNames=panel/evil\n" + user << 0600
                                                << "ServerNames: panel/evil is no host name";
    QTest::newRow("beyond this machine in the clear") << "[Web]\nListen=0.0.0.0:8080\n" + user << 0600
                                                      << "reaches beyond this machine";
    // Listen takes a numeric address only, so even localhost is refused. The port may not be left
    // out either.
    QTest::newRow("a host name") << "[Web]\nListen=localhost:8080\n" + user << 0600 << "an address and port";
    QTest::newRow("no port") << "[Web]\nListen=127.0.0.1\n" + user << 0600 << "an address and port";
    QTest::newRow("certificate without key") << "[Web]\nCertFile=c.pem\n" + user << 0600 << "go together";
    // The upper limit of 10080 minutes is seven days.
    QTest::newRow("minutes") << "[Web]\nSessionMinutes=0\n" + user << 0600 << "1 to 10080";
    // An unknown key stops the loading and is not passed over, so a typing error cannot leave a
    // default in force unnoticed. The message offers the key that comes closest.
    QTest::newRow("misspelt key") << "[Web]\nSesionMinutes=5\n" + user << 0600 << "unknown key (SessionMinutes?)";
    QTest::newRow("unknown section") << "[Webb]\n" + user << 0600 << "Webb";
    // The messages for a missing role and for a password in the clear name the option that writes
    // a proper line, with the user's name filled in.
    QTest::newRow("no role") << QByteArray("[Users]\njana=$argon2id$v=19$x\n") << 0600 << "--add-user jana";
    QTest::newRow("a password in the clear") << QByteArray("[Users]\njana=operator:hunter2\n") << 0600 << "--add-user jana";
    QTest::newRow("a name with a blank") << QByteArray("[Users]\nja na=operator:$argon2id$x\n") << 0600 << "a user name is";
    // The right beginning is not enough: the rest has to be a well-formed hash as well.
    QTest::newRow("a hash that is none") << QByteArray("[Users]\njana=operator:$argon2id$garbage\n") << 0600
                                         << "[Users] jana: the hash is no Argon2id hash";
    // The names differ only in the case of the first letter and still count as one user here,
    // while user() in the test below finds a name only in its exact case.
    QTest::newRow("a user twice") << user + "Jana=viewer:" + hash + "\n" << 0600 << "[Users] Jana is there twice";
    QTest::newRow("a line without '='") << user + "petr\n" << 0600 << "[Users] petr: not NAME=ROLE:HASH";
    // Modes are octal. Each of these four rows adds one bit to 0600, reading or writing for the
    // group or for others, and any one of them is enough to refuse a file with users in it.
    QTest::newRow("users its group can read") << user << 0640 << "other users can read or change it";
    QTest::newRow("users others can read") << user << 0604 << "other users can read or change it";
    QTest::newRow("users its group can change") << user << 0620 << "other users can read or change it";
    QTest::newRow("users others can change") << user << 0602 << "other users can read or change it";
}

void TestWebAuth::settings()
{
    QFETCH(QByteArray, text);
    QFETCH(int, mode);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    QFile file(dir.filePath("web.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    // Set after the file is written, since the mode a new file gets depends on the process's
    // umask.
    QVERIFY(::chmod(QFile::encodeName(file.fileName()).constData(), mode_t(mode)) == 0);
    const auto loaded = LoadWebSettings(file.fileName(), true);
    // Loading gives either the settings or an error. An empty message stands for success here, as
    // it does in the refusal column.
    const QString message = std::holds_alternative<ConfigError>(loaded) ? std::get<ConfigError>(loaded).message : QString();
    if (refusal.isEmpty()) {
        QVERIFY2(message.isEmpty(), qPrintable(message));
        const WebSettings &settings = std::get<WebSettings>(loaded);
        QCOMPARE(settings.users.size(), 1);
        QCOMPARE(settings.users.first().role, WebUser::Role::Operator);
        QVERIFY(settings.user("jana"));
        QVERIFY(!settings.user("Jana"));
    } else {
        QVERIFY2(message.contains(refusal), qPrintable(message));
        // The message also has to say which file was refused.
        QVERIFY2(message.contains(file.fileName()), qPrintable(message));
    }
}

void TestWebAuth::savedUserKeepsTheFilePrivate()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("web.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Web]\nListen=127.0.0.1:9000\n");
    file.close();
    // Readable for everyone, as a settings file without users may be. SaveUser has to take that
    // away once a password hash goes in.
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                | QFileDevice::ReadOther));
    // SaveUser returns the error's text, empty when the user was saved.
    QCOMPARE(SaveUser(path, WebUser{"jana", WebUser::Role::Viewer, Passwords::hash("a long password")}), QString());
    QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    // Again for another role: replaced, not added, the rest of the file kept.
    QCOMPARE(SaveUser(path, WebUser{"jana", WebUser::Role::Operator, Passwords::hash("a long password")}), QString());
    // Loading is a check of its own: it refuses a file with users that others can read, so the
    // second save must have kept it private too.
    const auto loaded = LoadWebSettings(path, true);
    QVERIFY(std::holds_alternative<WebSettings>(loaded));
    const WebSettings &settings = std::get<WebSettings>(loaded);
    // The port comes from the [Web] section written at the start, which both saves had to leave as
    // it was.
    QCOMPARE(settings.port, quint16(9000));
    QCOMPARE(settings.users.size(), 1);
    QCOMPARE(settings.users.first().role, WebUser::Role::Operator);
    QVERIFY(Passwords::verify(settings.users.first().hash, "a long password"));
    // The name is checked when saving as well as when loading, so no line gets written that would
    // make the file unreadable to the panel.
    QVERIFY(!SaveUser(path, WebUser{"ja na", WebUser::Role::Viewer, "x"}).isEmpty());
}

// Nothing here needs a window, so a core application is enough. It still gives the event loop that
// answerTo waits in.
QTEST_GUILESS_MAIN(TestWebAuth)
#include "tst_webauth.moc"
