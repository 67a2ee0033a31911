#include "ErrorBox.h"
#include "Main.h"
#include "ModuleTopics.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

constexpr char kUsage[] = R"(Usage: kavlet [--module ID] [-h | --help] [-V | --version]

The Kavlet panel: four lamps show the module's inputs, four boxes switch its
relays. "Aktualizace" reads every channel again, "Port" chooses COM 1-4 or a
serial device the system reports, "Konec" closes the window.

Settings (port, device map, window position): $XDG_CONFIG_HOME/Kavlet.Ini,
usually ~/.config/Kavlet.Ini. To open a serial device you must be in the
group that owns it, usually dialout: sudo usermod -aG dialout $USER, then log
out and in again.

With a broker in the settings' [Mqtt] section (Host=, Port=, User=, ...), the
"Port" menu also lists the modules that kavlet-mqtt bridges publish there.
  --module ID   show that module through the broker for this run, without
                changing what the settings say
See kavlet(1).
)";

} // namespace

int main(int argc, char *argv[])
{
    // Answered before the window system is touched: they work with no display.
    QString module;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--module") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
            module = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        if (std::strncmp(argv[i], "--module=", 9) == 0 && argv[i][9] != '\0') {
            module = QString::fromLocal8Bit(argv[i] + 9);
            continue;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
            std::printf("kavlet %s\n", KAVLET_VERSION);
            return 0;
        }
    }
    // The window is small: on X11 its repaints go out faster as plain images
    // than through shared memory, which costs a round trip to the server
    // before each paint.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication application(argc, argv);
    InstallErrorBox();
    if (!module.isEmpty() && !ModuleTopics::isUsableId(module)) {
        std::fprintf(stderr, "kavlet: --module %s: an id holds no '/', '+' or '#'\n", module.toLocal8Bit().constData());
        return 2;
    }
    TfMain window;
    if (!module.isEmpty())
        window.setModuleForThisRun(module);
    window.show();
    return application.exec();
}
