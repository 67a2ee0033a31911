#include "ErrorBox.h"
#include "Interrupt.h"
#include "Main.h"
#include "ModuleOptions.h"
#include "ProgramStart.h"
#include "WindowLanguage.h"

#include <QApplication>
#include <QCommandLineParser>

#include <variant>

namespace {

constexpr char kDescription[] = R"(The Kavlet panel: four lamps show the module's inputs, four boxes switch its
relays. "Aktualizace" reads every channel again, "Port" chooses COM 1-4 or a
serial device the system reports, "Konec" closes the window.

--port, --device and --module hold for this run only; the settings keep
what they say.

Settings (port, device map, window position): $XDG_CONFIG_HOME/Kavlet.Ini,
usually ~/.config/Kavlet.Ini. To open a serial device you must be in the
group that owns it, usually dialout: sudo usermod -aG dialout $USER, then log
out and in again.

With a broker in the settings' [Mqtt] section (Host=, Port=, User=, ...), the
"Port" menu also lists the modules that kavlet-mqtt bridges publish there.
The window speaks English under an English locale, Czech otherwise.
SIGTERM, SIGINT and SIGHUP close it as "Konec" does. See kavlet(1).)";

// The command line, answered before the window system is touched: help,
// version and refusals work with no display. The module for this run, or
// the exit status.
std::variant<ModuleRequest, int> readCommandLine(const ProgramStart &start, int argc, char *argv[])
{
    const QCoreApplication arguments(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    ProgramStart::addHelpAndVersion(parser);
    ModuleOptions::addTo(parser, ModuleOptions::Taken::PortDeviceModule);
    const QString usage = parser.helpText().replace(QCoreApplication::arguments().constFirst(), start.name());
    if (const std::optional<int> status = start.answer(parser, QCoreApplication::arguments(), usage))
        return *status;
    const auto request = ModuleOptions::read(parser, ModuleOptions::Taken::PortDeviceModule);
    if (const auto *refusal = std::get_if<QString>(&request))
        return start.refuse(*refusal);
    return std::get<ModuleRequest>(request);
}

void preferFastPaths()
{
    // The window is small: on X11 its repaints go out faster as plain images
    // than through shared memory, which costs a round trip to the server
    // before each paint.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    // A busy module turns the event loop hundreds of times a second.
    ProgramStart::preferQtEventLoop();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationVersion(QStringLiteral(KAVLET_VERSION));
    // The desktop file's name: the window's class and icon match its entry.
    QCoreApplication::setApplicationName(QStringLiteral("io.github.kavlet.Kavlet"));
    const ProgramStart start("kavlet");
    const auto commandLine = readCommandLine(start, argc, argv);
    if (const int *status = std::get_if<int>(&commandLine))
        return *status;
    const ModuleRequest &request = std::get<ModuleRequest>(commandLine);
    preferFastPaths();
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.kavlet.Kavlet"));
    const WindowLanguage language(QLocale(QLocale::system().uiLanguages().value(0, QStringLiteral("C"))));
    InstallErrorBox();
    TfMain window;
    if (!request.module.isEmpty())
        window.setModuleForThisRun(request.module);
    if (request.port)
        window.setPortForThisRun(*request.port);
    if (!request.device.isEmpty())
        window.setDeviceForThisRun(request.device);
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
