#include "ErrorBox.h"
#include "Interrupt.h"
#include "Main.h"
#include "ModuleTopics.h"
#include "WindowLanguage.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

constexpr char kDescription[] = R"(The Kavlet panel: four lamps show the module's inputs, four boxes switch its
relays. "Aktualizace" reads every channel again, "Port" chooses COM 1-4 or a
serial device the system reports, "Konec" closes the window.

Settings (port, device map, window position): $XDG_CONFIG_HOME/Kavlet.Ini,
usually ~/.config/Kavlet.Ini. To open a serial device you must be in the
group that owns it, usually dialout: sudo usermod -aG dialout $USER, then log
out and in again.

With a broker in the settings' [Mqtt] section (Host=, Port=, User=, ...), the
"Port" menu also lists the modules that kavlet-mqtt bridges publish there.
The window speaks English under an English locale, Czech otherwise.
SIGTERM, SIGINT and SIGHUP close it as "Konec" does. See kavlet(1).)";

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationVersion(QStringLiteral(KAVLET_VERSION));
    // The desktop file's name: the window's class and icon match its entry.
    QCoreApplication::setApplicationName(QStringLiteral("io.github.kavlet.Kavlet"));
    QString module;
    QString device;
    std::optional<int> port;
    {
        // Answered before the window system is touched: they work with no display.
        QCoreApplication arguments(argc, argv);
        QCommandLineParser parser;
        parser.setApplicationDescription(QString::fromUtf8(kDescription));
        const QCommandLineOption help({"h", "help"}, QStringLiteral("Print this help."));
        const QCommandLineOption version({"V", "version"}, QStringLiteral("Print the version."));
        const QCommandLineOption moduleOption(
            QStringLiteral("module"),
            QStringLiteral("Show module ID through the broker for this run, without changing what the settings say."),
            QStringLiteral("ID"));
        const QCommandLineOption portOption(
            QStringLiteral("port"), QStringLiteral("Open COM N (1-4, or any number) for this run; not saved."), QStringLiteral("N"));
        const QCommandLineOption deviceOption(
            QStringLiteral("device"), QStringLiteral("Open the serial device PATH for this run; not saved."),
            QStringLiteral("PATH"));
        parser.addOptions({help, version, moduleOption, portOption, deviceOption});
        const auto refuse = [](const QString &why) {
            std::fprintf(stderr, "kavlet: %s\nTry 'kavlet --help'.\n", qPrintable(why));
            return 2;
        };
        if (!parser.parse(QCoreApplication::arguments()))
            return refuse(parser.errorText());
        if (parser.isSet(help)) {
            std::fputs(qPrintable(parser.helpText().replace(QCoreApplication::arguments().constFirst(), QStringLiteral("kavlet"))),
                       stdout);
            return 0;
        }
        if (parser.isSet(version)) {
            std::printf("kavlet %s\n", KAVLET_VERSION);
            return 0;
        }
        module = parser.value(moduleOption);
        if (parser.isSet(moduleOption) && !ModuleTopics::isUsableId(module))
            return refuse(QStringLiteral("--module %1: an id holds no '/', '+' or '#'").arg(module));
        if (parser.isSet(portOption)) {
            bool ok = false;
            const int number = parser.value(portOption).toInt(&ok);
            if (!ok || number < 1 || number > 65535)
                return refuse(QStringLiteral("--port takes a COM number from 1 to 65535, not '%1'").arg(parser.value(portOption)));
            port = number;
        }
        device = parser.value(deviceOption);
        if (parser.isSet(deviceOption) && device.trimmed().isEmpty())
            return refuse(QStringLiteral("--device needs a path"));
        if (int(parser.isSet(moduleOption)) + int(parser.isSet(portOption)) + int(parser.isSet(deviceOption)) > 1)
            return refuse(QStringLiteral("give one of --module, --port and --device"));
        if (!parser.positionalArguments().isEmpty())
            return refuse(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().constFirst()));
    }
    // The window is small: on X11 its repaints go out faster as plain images
    // than through shared memory, which costs a round trip to the server
    // before each paint.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    // Qt's own event loop costs less at each turn than GLib's, which the
    // window uses nothing of: a busy module turns it hundreds of times a second.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.kavlet.Kavlet"));
    const WindowLanguage language(QLocale(QLocale::system().uiLanguages().value(0, QStringLiteral("C"))));
    InstallErrorBox();
    TfMain window;
    if (!module.isEmpty())
        window.setModuleForThisRun(module);
    if (port)
        window.setPortForThisRun(*port);
    if (!device.isEmpty())
        window.setDeviceForThisRun(device);
    // A logout or a service manager ends the window as Konec does: settings
    // saved, pending offs switched off, the port let go.
    const Interrupt interrupt(Interrupt::WithHangUp);
    QObject::connect(&interrupt, &Interrupt::requested, &window, [&window] { window.close(); });
    window.show();
    if (Interrupt::happened()) {
        window.close();
        return 0;
    }
    return application.exec();
}
