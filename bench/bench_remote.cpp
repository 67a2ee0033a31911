// Times the window on a module through a broker against the same window on
// a local port, both on the simulator paced at the real line rate: a change
// report until its lamp is set, a click until its state is confirmed, and
// kavletctl's get of all eight channels.
//
//   build/bench/kavlet-remote-bench [rounds]

#include "BridgeProcess.h"
#include "IniFile.h"
#include "Main.h"
#include "ModuleLink.h"
#include "MqttPeers.h"
#include "PortMap.h"
#include "SimProcess.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double median(std::vector<double> times)
{
    if (times.empty())
        return -1;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Runs the loop until done() or 10 s; false at the deadline.
bool waitFor(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return done();
}

struct Figures
{
    std::vector<double> report;
    std::vector<double> click;
};

// Reports and clicks on the window's link, timed from the key pressed at
// the simulator, or the switch asked, to what the window then shows.
Figures timeWindow(SimProcess &sim, const QString &module, int rounds)
{
    Figures figures;
    TfMain window;
    if (!module.isEmpty())
        window.setModuleForThisRun(module);
    window.show();
    ModuleLink *link = window.link();
    if (!waitFor([&] { return link->knownState(Channel{Channel::Kind::Input, 1}).has_value(); })) {
        std::fprintf(stderr, "kavlet-remote-bench: %s shows nothing\n", qPrintable(link->report().title));
        return figures;
    }
    QElapsedTimer timer;
    // Connected after the window's own handlers: the lamp and box are set when these run.
    double reported = -1;
    double confirmed = -1;
    QObject::connect(link, &ModuleLink::stateReported, [&](const Channel &channel, bool) {
        if (channel == Channel{Channel::Kind::Input, 1})
            reported = timer.nsecsElapsed() / 1e6;
    });
    QObject::connect(link, &ModuleLink::switched, [&](const Channel &, bool, std::optional<bool>, bool ok) {
        if (ok)
            confirmed = timer.nsecsElapsed() / 1e6;
    });
    for (int i = 0; i < rounds; ++i) {
        reported = -1;
        timer.start();
        sim.press("a");
        if (waitFor([&] { return reported >= 0; }))
            figures.report.push_back(reported);

        confirmed = -1;
        timer.start();
        window.cbReleR->click();
        if (waitFor([&] { return confirmed >= 0; }))
            figures.click.push_back(confirmed);
    }
    return figures;
}

double ctlGetMs(const QStringList &arguments)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(QStringLiteral(KAVLETCTL_PATH), arguments + QStringList{"get"});
    process.waitForFinished(30000);
    return process.exitCode() == 0 ? timer.nsecsElapsed() / 1e6 : -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
    PortMap settings;
    Broker broker(settings.directory());
    if (BrokerProgram().isEmpty() || !broker.start()) {
        std::fprintf(stderr, "kavlet-remote-bench: cannot start mosquitto (apt install mosquitto)\n");
        return 1;
    }
    SimProcess local({"--paced"});
    const QString remoteDevice = settings.directory() + "/remote";
    SimProcess remote({"--paced", "--link", remoteDevice});
    settings.map(2, local.device());
    IniFile(settings.settingsPath()).writeString("Mqtt", "Host", "127.0.0.1");
    IniFile(settings.settingsPath()).writeInteger("Mqtt", "Port", broker.port());
    BridgeProcess bridge;
    if (!local.started() || !remote.started()
        || !bridge.startWith(settings.directory() + "/bridge.ini",
                             "[Mqtt]\nHost=127.0.0.1\nPort=" + QByteArray::number(broker.port())
                                 + "\nDeviceId=bench\nDiscovery=0\nRefreshSeconds=0\n[Module]\nDevice="
                                 + remoteDevice.toLocal8Bit() + "\n")) {
        std::fprintf(stderr, "kavlet-remote-bench: the simulators or the bridge did not start\n");
        return 1;
    }

    const Figures onPort = timeWindow(local, {}, rounds);
    const Figures throughBroker = timeWindow(remote, "bench", rounds);
    std::vector<double> getLocal, getRemote;
    for (int i = 0; i < rounds; ++i) {
        getLocal.push_back(ctlGetMs({"--device", local.device()}));
        getRemote.push_back(ctlGetMs({"--broker", QStringLiteral("127.0.0.1:%1").arg(broker.port()), "--module", "bench"}));
    }
    bridge.stopAsAService(remoteDevice);

    std::printf("%d rounds, simulators paced at 9600 baud, mosquitto on 127.0.0.1\n", rounds);
    std::printf("%-34s %10s %15s %10s\n", "", "local port", "through broker", "above");
    const auto line = [](const char *what, const std::vector<double> &a, const std::vector<double> &b) {
        std::printf("%-34s %7.2f ms %12.2f ms %7.2f ms\n", what, median(a), median(b), median(b) - median(a));
    };
    line("report -> lamp set (median)", onPort.report, throughBroker.report);
    line("click -> state confirmed (median)", onPort.click, throughBroker.click);
    line("kavletctl get, all eight (median)", getLocal, getRemote);
    return 0;
}
