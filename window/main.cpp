#include "ErrorBox.h"
#include "Interrupt.h"
#include "Main.h"
#include "ModuleTopics.h"
#include "WindowLanguage.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <memory>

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
    {
        // Answered before the window system is touched: they work with no display.
        QCoreApplication arguments(argc, argv);
        QCommandLineParser parser;
        parser.setApplicationDescription(QString::fromUtf8(kDescription));
        const QCommandLineOption help = parser.addHelpOption();
        const QCommandLineOption version = parser.addVersionOption();
        const QCommandLineOption moduleOption(
            QStringLiteral("module"),
            QStringLiteral("Show module ID through the broker for this run, without changing what the settings say."),
            QStringLiteral("ID"));
        parser.addOption(moduleOption);
        if (!parser.parse(QCoreApplication::arguments())) {
            std::fprintf(stderr, "kavlet: %s\nTry 'kavlet --help'.\n", qPrintable(parser.errorText()));
            return 2;
        }
        if (parser.isSet(help)) {
            std::fputs(qPrintable(parser.helpText().replace(QCoreApplication::applicationFilePath(), QStringLiteral("kavlet"))),
                       stdout);
            return 0;
        }
        if (parser.isSet(version)) {
            std::printf("kavlet %s\n", KAVLET_VERSION);
            return 0;
        }
        module = parser.value(moduleOption);
        if (parser.isSet(moduleOption) && !ModuleTopics::isUsableId(module)) {
            std::fprintf(stderr, "kavlet: --module %s: an id holds no '/', '+' or '#'\n", qPrintable(module));
            return 2;
        }
        if (!parser.positionalArguments().isEmpty()) {
            std::fprintf(stderr, "kavlet: unexpected argument %s\nTry 'kavlet --help'.\n",
                         qPrintable(parser.positionalArguments().constFirst()));
            return 2;
        }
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
