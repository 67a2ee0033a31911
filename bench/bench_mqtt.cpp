// Times the MQTT bridge against the simulator paced at the real line rate and
// a real local broker: from a command published to its confirmed state
// received, and from a key on the simulator (a change report) to its state
// received, each against the line time it cannot beat.
//
//   build/bench/kavlet-mqtt-bench [rounds]

#include "MqttPeers.h"
#include "PortMap.h"
#include "SimProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A character takes 10 bits on the line, so 10 * 1000 / 9600 is about 1.04 ms.
constexpr double kCharacterMs = 10 * 1000.0 / 9600;

// Takes its own copy, so sorting leaves the caller's samples in round order. With an even count it
// returns the upper of the two middle values: 50 samples give index 25.
double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times.empty() ? 0 : times[times.size() / 2];
}

// Waits for the topic's count to pass a mark; the time taken, or -1.
double timeUntil(const Observer &observer, const QString &topic, int countBefore, const QElapsedTimer &since)
{
    while (since.elapsed() < 5000) {
        if (observer.count(topic) > countBefore)
            return since.nsecsElapsed() / 1e6;
        QThread::usleep(100);
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // An argument that is no number reads as 0 and so becomes 3 rounds, which keeps the sample
    // lists from being empty.
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 50;
    PortMap settings;
    Broker broker(settings.directory());
    if (BrokerProgram().isEmpty() || !broker.start()) {
        std::fprintf(stderr, "kavlet-mqtt-bench: cannot start mosquitto (apt install mosquitto)\n");
        return 1;
    }
    const QString link = settings.directory() + "/module";
    SimProcess sim({"--paced", "--link", link});
    const QString config = settings.directory() + "/bridge.ini";
    QFile file(config);
    if (!sim.started() || !file.open(QIODevice::WriteOnly))
        return 1;
    // DeviceId has to agree with the kavlet/bench/ topics watched and published below, and Device
    // with the link given to the simulator.
    file.write("[Mqtt]\nHost=127.0.0.1\nPort=" + QByteArray::number(broker.port())
               + "\nDeviceId=bench\nDiscovery=0\nRefreshSeconds=0\n[Module]\nDevice=" + link.toLocal8Bit() + "\n");
    // Closed before the bridge starts, so that no buffered text is still missing from the file
    // when it is read.
    file.close();
    QProcess bridge;
    bridge.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bridge.start(QStringLiteral(KAVLET_MQTT_PATH), {"--config", config});
    Observer observer(broker.port());
    const QString relayState = "kavlet/bench/relay/1/state";
    const QString inputState = "kavlet/bench/input/1/state";
    QElapsedTimer startUp;
    startUp.start();
    // A mark of 0 accepts the first state counted, which shows that the bridge is up before any
    // round is timed.
    if (timeUntil(observer, relayState, 0, startUp) < 0) {
        std::fprintf(stderr, "kavlet-mqtt-bench: the bridge published nothing\n");
        return 1;
    }

    std::vector<double> command, report;
    for (int i = 0; i < rounds; ++i) {
        // The mark is taken before the command goes out; taken after, a quick answer could already
        // be in it and the wait would miss it.
        const int before = observer.count(relayState);
        QElapsedTimer timer;
        timer.start();
        // Even rounds ask for on and odd ones for off, so each command asks for the opposite of
        // the one before.
        observer.publish("kavlet/bench/relay/1/set", i % 2 ? "OFF" : "ON");
        command.push_back(timeUntil(observer, relayState, before, timer));
    }
    for (int i = 0; i < rounds; ++i) {
        const int before = observer.count(inputState);
        QElapsedTimer timer;
        timer.start();
        sim.press("a");
        report.push_back(timeUntil(observer, inputState, before, timer));
    }
    bridge.terminate();
    bridge.waitForFinished();

    // A command costs 3 characters and its answer 4, together about 7.29 ms; a report is 4
    // characters, about 4.17 ms.
    const double commandLine = 7 * kCharacterMs;
    const double reportLine = 4 * kCharacterMs;
    std::printf("%d rounds, simulator paced at 9600 baud, mosquitto on 127.0.0.1\n", rounds);
    std::printf("set published -> confirmed state received   median %6.2f ms  line time %.2f ms  over it %.2f ms\n",
                median(command), commandLine, median(command) - commandLine);
    std::printf("report (key) -> its state received           median %6.2f ms  line time %.2f ms  over it %.2f ms\n",
                median(report), reportLine, median(report) - reportLine);
    return 0;
}
