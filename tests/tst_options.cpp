// One set of options in the four programs, as their manual pages give
// them: -h/--help and -V/--version answered with no display, no port and no
// broker, and an option they do not know refused with a way on. (-v is
// the bridge's --verbose, and no option of the others.)
#include "Waits.h"

#include <QProcess>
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
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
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
};

void TestOptions::helpAndVersion_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");
    const QList<std::pair<const char *, const char *>> programs{
        {KAVLET_PATH, "kavlet"}, {KAVLETCTL_PATH, "kavletctl"}, {KAVLET_MQTT_PATH, "kavlet-mqtt"}, {KAVLET_SIM_PATH, "kavlet-sim"}, {KAVLET_WEB_PATH, "kavlet-web"}};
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

QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
