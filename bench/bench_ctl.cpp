// Times the command line against the simulator paced at the real line rate:
// its start-up, a get of all eight channels against their line time, and how
// soon watch prints a report after the report's last byte.
//
//   build/bench/kavletctl-bench [rounds]

#include "PortMap.h"
#include "SimProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// 10 bits a character at 9600 baud.
constexpr double kCharacterMs = 10 * 1000.0 / 9600;
constexpr double kExchangeLineMs = 7 * kCharacterMs;
constexpr double kReportLineMs = 4 * kCharacterMs;

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double runMs(const QStringList &arguments, int *status = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(QStringLiteral(KAVLETCTL_PATH), arguments);
    process.waitForFinished(30000);
    if (status)
        *status = process.exitCode();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
    PortMap settings;
    SimProcess sim({"--paced"});
    if (!sim.started()) {
        std::fprintf(stderr, "kavletctl-bench: the simulator did not start\n");
        return 1;
    }

    std::vector<double> startUp, get;
    int failures = 0;
    for (int i = 0; i < rounds; ++i) {
        startUp.push_back(runMs({"--version"}));
        int status = 0;
        get.push_back(runMs({"--device", sim.device(), "get"}, &status));
        failures += status != 0;
    }
    const double startUpMs = median(startUp);
    const double getMs = median(get);
    std::printf("%d rounds, simulator paced at 9600 baud\n", rounds);
    std::printf("start-up (kavletctl --version)      median %7.2f ms\n", startUpMs);
    std::printf("get, all eight channels             median %7.2f ms  = line time %.2f ms + start-up %.2f ms + %.2f ms  (failed %d)\n",
                getMs, 8 * kExchangeLineMs, startUpMs, getMs - 8 * kExchangeLineMs - startUpMs, failures);

    QProcess watch;
    watch.start(QStringLiteral(KAVLETCTL_PATH), {"--device", sim.device(), "watch"});
    watch.waitForStarted();
    // Reports before the open are dropped with it; wait until one comes through.
    for (int i = 0; i < 50 && watch.bytesAvailable() == 0; ++i) {
        sim.press("a");
        watch.waitForReadyRead(200);
    }
    watch.readAll();
    std::vector<double> latency;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        sim.press("b");
        while (!watch.canReadLine() && watch.waitForReadyRead(2000)) {
        }
        latency.push_back(timer.nsecsElapsed() / 1e6);
        watch.readAll();
    }
    watch.kill();
    watch.waitForFinished();
    const double watchMs = median(latency);
    std::printf("watch, key to printed line          median %7.2f ms  = report line time %.2f ms + %.2f ms\n", watchMs,
                kReportLineMs, watchMs - kReportLineMs);
    return 0;
}
