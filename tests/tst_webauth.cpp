// The web panel's logins and sessions on a clock of the test's own, the
// language a browser asks for, and the settings the panel refuses.
#include "PageLanguage.h"
#include "Passwords.h"
#include "Sessions.h"
#include "WebSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestWebAuth : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(Passwords::initialize()); }
    void passwords();
    void sessionsEndWhenIdleOrClosed();
    void failuresWait();
    void language_data();
    void language();
    void settings_data();
    void settings();
    void savedUserKeepsTheFilePrivate();
};

void TestWebAuth::passwords()
{
    const QByteArray hash = Passwords::hash("correct horse");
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
    QCOMPARE(QByteArray::fromBase64(token, QByteArray::Base64UrlEncoding).size(), 32);
    QVERIFY(token != Passwords::randomToken());
}

void TestWebAuth::sessionsEndWhenIdleOrClosed()
{
    qint64 now = 1000;
    Sessions sessions([&now] { return now; }, 60000);
    const QByteArray jana = sessions.open("jana", WebUser::Role::Operator);
    const QByteArray petr = sessions.open("petr", WebUser::Role::Viewer);
    QVERIFY(jana != petr);
    QVERIFY(sessions.find(jana));
    QCOMPARE(sessions.find(jana)->user, QStringLiteral("jana"));
    QVERIFY(sessions.find(jana)->maySwitch());
    QVERIFY(!sessions.find(petr)->maySwitch());
    // A request begins the idle time again; a look without touching does not.
    now += 59000;
    QVERIFY(sessions.find(jana));
    QVERIFY(sessions.find(petr, false));
    now += 1000;
    QVERIFY(!sessions.find(petr));
    QVERIFY(sessions.find(jana));
    now += 60000;
    QVERIFY(!sessions.find(jana));
    // Logout ends it at once; a token changed by one letter is nobody's.
    const QByteArray again = sessions.open("jana", WebUser::Role::Operator);
    QByteArray forged = again;
    forged[0] = forged[0] == 'A' ? 'B' : 'A';
    QVERIFY(!sessions.find(forged));
    QVERIFY(!sessions.find(QByteArray()));
    sessions.close(again);
    QVERIFY(!sessions.find(again));
}

void TestWebAuth::failuresWait()
{
    qint64 now = 0;
    Sessions sessions([&now] { return now; }, 60000);
    for (int i = 1; i < Sessions::kFailuresBeforeWait; ++i)
        QVERIFY(!sessions.failed("10.0.0.7"));
    QVERIFY(!sessions.waitOf("10.0.0.7"));
    QVERIFY(sessions.failed("10.0.0.7"));
    QCOMPARE(sessions.waitOf("10.0.0.7"), std::optional<qint64>(Sessions::kWaitMs));
    // Another address does not wait for this one.
    QVERIFY(!sessions.waitOf("10.0.0.8"));
    now += Sessions::kWaitMs - 1;
    QVERIFY(sessions.waitOf("10.0.0.7"));
    now += 1;
    QVERIFY(!sessions.waitOf("10.0.0.7"));
    // After the wait one more failure waits again; a success forgets them.
    QVERIFY(sessions.failed("10.0.0.7"));
    now += Sessions::kWaitMs;
    sessions.succeeded("10.0.0.7");
    QVERIFY(!sessions.failed("10.0.0.7"));
}

void TestWebAuth::language_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("english");
    QTest::newRow("nothing said") << QByteArray() << false;
    QTest::newRow("Czech") << QByteArray("cs-CZ,cs;q=0.9,en;q=0.8") << false;
    QTest::newRow("Slovak") << QByteArray("sk") << false;
    QTest::newRow("English") << QByteArray("en-US,en;q=0.9") << true;
    QTest::newRow("English first, Czech too") << QByteArray("en,cs;q=0.5") << true;
    QTest::newRow("Czech by weight") << QByteArray("en;q=0.3,cs;q=0.8") << false;
    QTest::newRow("German: English is read more widely") << QByteArray("de-DE,de") << true;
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
    QTest::addColumn<QString>("refusal");
    const QByteArray user = "[Users]\njana=operator:$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA\n";
    QTest::newRow("defaults") << user << QString();
    QTest::newRow("HTTPS beyond this machine") << "[Web]\nListen=0.0.0.0:8443\nCertFile=c.pem\nKeyFile=k.pem\n" + user
                                               << QString();
    QTest::newRow("IPv6 loopback") << "[Web]\nListen=[::1]:8080\n" + user << QString();
    QTest::newRow("beyond this machine in the clear") << "[Web]\nListen=0.0.0.0:8080\n" + user
                                                      << "reaches beyond this machine";
    QTest::newRow("a host name") << "[Web]\nListen=localhost:8080\n" + user << "an address and port";
    QTest::newRow("no port") << "[Web]\nListen=127.0.0.1\n" + user << "an address and port";
    QTest::newRow("certificate without key") << "[Web]\nCertFile=c.pem\n" + user << "go together";
    QTest::newRow("minutes") << "[Web]\nSessionMinutes=0\n" + user << "1 to 10080";
    QTest::newRow("misspelt key") << "[Web]\nSesionMinutes=5\n" + user << "unknown key (SessionMinutes?)";
    QTest::newRow("unknown section") << "[Webb]\n" + user << "Webb";
    QTest::newRow("no role") << QByteArray("[Users]\njana=$argon2id$v=19$x\n") << "--add-user jana";
    QTest::newRow("a password in the clear") << QByteArray("[Users]\njana=operator:hunter2\n") << "--add-user jana";
    QTest::newRow("a name with a blank") << QByteArray("[Users]\nja na=operator:$argon2id$x\n") << "a user name is";
}

void TestWebAuth::settings()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    QFile file(dir.filePath("web.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const auto loaded = LoadWebSettings(file.fileName(), true);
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
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                | QFileDevice::ReadOther));
    QCOMPARE(SaveUser(path, WebUser{"jana", WebUser::Role::Viewer, Passwords::hash("a long password")}), QString());
    QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    // Again for another role: replaced, not added, the rest of the file kept.
    QCOMPARE(SaveUser(path, WebUser{"jana", WebUser::Role::Operator, Passwords::hash("a long password")}), QString());
    const auto loaded = LoadWebSettings(path, true);
    QVERIFY(std::holds_alternative<WebSettings>(loaded));
    const WebSettings &settings = std::get<WebSettings>(loaded);
    QCOMPARE(settings.port, quint16(9000));
    QCOMPARE(settings.users.size(), 1);
    QCOMPARE(settings.users.first().role, WebUser::Role::Operator);
    QVERIFY(Passwords::verify(settings.users.first().hash, "a long password"));
    QVERIFY(!SaveUser(path, WebUser{"ja na", WebUser::Role::Viewer, "x"}).isEmpty());
}

QTEST_GUILESS_MAIN(TestWebAuth)
#include "tst_webauth.moc"
