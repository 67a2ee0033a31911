// One set of options in the four programs, as their manual pages give
// them: -h/--help and -V/--version answered with no display, no port and no
// broker, and an option they do not know refused with a way on. (-v is
// the bridge's --verbose, and no option of the others.) The options that
// name a module are refused alike by each program that takes them.
#include "Waits.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run
{
    int status = -1;
    QString out;
    QString err;
};

Run run(const QString &program, const QStringList &arguments)
{
    // A home of its own: no settings file of this machine is read.
    const QTemporaryDir home;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *place : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
        environment.insert(QString::fromLatin1(place), home.path());
    // No display: these must not need one.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(kWaitMs) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.status = process.exitCode();
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

} // namespace

class TestOptions : public QObject
{
    Q_OBJECT

private slots:
    void helpAndVersion_data();
    void helpAndVersion();
    void moduleOptionsRefusedAlike_data();
    void moduleOptionsRefusedAlike();
};

void TestOptions::helpAndVersion_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");
    const QList<std::pair<const char *, const char *>> programs{
        {KAVLET_PATH, "kavlet"}, {KAVLETCTL_PATH, "kavletctl"}, {KAVLET_MQTT_PATH, "kavlet-mqtt"}, {KAVLET_SIM_PATH, "kavlet-sim"}, {KAVLET_WEB_PATH, "kavlet-web"},
        {KAVLET_MODBUS_PATH, "kavlet-modbus"}};
    for (const auto &[path, name] : programs)
        QTest::newRow(name) << QString::fromLocal8Bit(path) << QString::fromLatin1(name);
}

void TestOptions::helpAndVersion()
{
    QFETCH(QString, program);
    QFETCH(QString, name);
    for (const QString &option : {QStringLiteral("-V"), QStringLiteral("--version")}) {
        const Run version = run(program, {option});
        QCOMPARE(version.status, 0);
        QCOMPARE(version.out, QStringLiteral("%1 %2\n").arg(name, KAVLET_VERSION));
    }
    for (const QString &option : {QStringLiteral("-h"), QStringLiteral("--help")}) {
        const Run help = run(program, {option});
        QCOMPARE(help.status, 0);
        QVERIFY2(help.out.contains(QStringLiteral("-h, --help")) && help.out.contains(QStringLiteral("-V, --version")),
                 qPrintable(help.out));
    }
    // An option they do not know: refused, with where to look.
    const Run unknown = run(program, {QStringLiteral("--frobnicate")});
    QCOMPARE(unknown.status, 2);
    QVERIFY2(unknown.err.contains(QStringLiteral("Try '%1 --help'").arg(name)), qPrintable(unknown.err));
}

void TestOptions::moduleOptionsRefusedAlike_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    const struct
    {
        const char *path;
        const char *name;
        // What follows the options, so that only they can be refused.
        QStringList rest;
    } programs[] = {{KAVLET_PATH, "kavlet", {}}, {KAVLETCTL_PATH, "kavletctl", {"get"}}, {KAVLET_WEB_PATH, "kavlet-web", {}},
                   {KAVLET_MODBUS_PATH, "kavlet-modbus", {}}};
    const struct
    {
        const char *name;
        QStringList options;
        const char *said;
    } cases[] = {
        {"port zero", {"--port", "0"}, "--port takes a COM number from 1 to 255, not '0'"},
        {"port over 255", {"--port", "256"}, "--port takes a COM number from 1 to 255, not '256'"},
        {"port a word", {"--port", "two"}, "--port takes a COM number from 1 to 255, not 'two'"},
        {"port negative", {"--port=-3"}, "--port takes a COM number from 1 to 255, not '-3'"},
        {"port and device", {"--port", "2", "--device", "/dev/ttyUSB0"}, "--port and --device name the port twice; give one"},
        {"blank device", {"--device", " "}, "--device needs a path"},
        {"module with a slash", {"--module", "a/b"}, "--module takes a module's id, without '/', '+' or '#', not 'a/b'"},
        {"module and port", {"--module", "hall", "--port", "2"}, "through a broker, --port and --device one here; give one"},
    };
    for (const auto &program : programs) {
        for (const auto &each : cases) {
            QTest::addRow("%s: %s", program.name, each.name)
                << QString::fromLocal8Bit(program.path) << QString::fromLatin1(program.name)
                << each.options + program.rest << QString::fromLatin1(each.said);
        }
    }
}

void TestOptions::moduleOptionsRefusedAlike()
{
    QFETCH(QString, program);
    QFETCH(QString, name);
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    const Run refused = run(program, arguments);
    QCOMPARE(refused.status, 2);
    // One line why, one line where to look.
    const QStringList lines = refused.err.split(u'\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(0).startsWith(name + QStringLiteral(": ")) && lines.at(0).endsWith(said), qPrintable(refused.err));
    QCOMPARE(lines.at(1), QStringLiteral("Try '%1 --help'.").arg(name));
    QCOMPARE(refused.out, QString());
}

QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
