// Times the module exchanges against the simulator sending and receiving at
// the real line rate, and sets each against the line time it cannot beat:
// a command (3 characters) and its answer (4), 10 bits each at 9600 baud.
//
// An interlocked switch is set against two exchanges: its partner's off and
// its own on.
//
//   build/bench/kavlet-bench [rounds]

#include "Kavlet.h"
#include "ModuleAccess.h"
#include "ModuleLink.h"
#include "PortMap.h"
#include "SimProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr double kLineTimeMs = kExchangeLineTimeMs;

struct Figures
{
    double median;
    double p90;
    double worst;
    int wrong;
};

Figures measure(int rounds, const std::function<bool(int)> &exchange)
{
    std::vector<double> times;
    int wrong = 0;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        wrong += exchange(i) ? 0 : 1;
        times.push_back(timer.nsecsElapsed() / 1e6);
        // Let late bytes and notifications settle between rounds, as between clicks.
        QCoreApplication::processEvents();
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 9 / 10], times.back(), wrong};
}

void report(const char *name, const Figures &figures, int exchanges)
{
    const double limit = kLineTimeMs * exchanges;
    std::printf("%-26s median %7.2f ms  p90 %7.2f ms  worst %7.2f ms  limit %6.2f ms  ratio %.2f  wrong %d\n",
                name, figures.median, figures.p90, figures.worst, limit, figures.median / limit, figures.wrong);
}

// One run against a simulator started with the given options; false when it could not start.
bool run(int rounds, const QStringList &simOptions, const char *title)
{
    PortMap settings;
    SimProcess sim(QStringList{"--paced", "--relays", "1010", "--inputs", "0110"} + simOptions);
    if (!sim.started()) {
        std::fprintf(stderr, "kavlet-bench: the simulator did not start\n");
        return false;
    }
    settings.map(1, sim.device());
    auto owned = std::make_unique<TKavlet>();
    TKavlet &kavlet = *owned;
    kavlet.OpenPort(1);
    if (!kavlet.isOpen()) {
        std::fprintf(stderr, "kavlet-bench: cannot open %s\n", qPrintable(sim.device()));
        return false;
    }

    std::printf("%s: %d rounds each, answer deadline %d ms\n", title, rounds, kAnswerTimeoutMs);
    report("query exchange (CheckIn)", measure(rounds, [&](int) { return kavlet.CheckIn('B'); }), 1);
    report("switch exchange (ChangeOut)", measure(rounds, [&](int i) { return kavlet.ChangeOut('S', i % 2 == 0); }), 1);
    const auto refresh = [&](int) {
        // The window's refresh: four outputs, then four inputs.
        const bool outputs = kavlet.CheckOut('R') && !kavlet.CheckOut('S') && kavlet.CheckOut('T') && !kavlet.CheckOut('U');
        const bool inputs = !kavlet.CheckIn('A') && kavlet.CheckIn('B') && kavlet.CheckIn('C') && !kavlet.CheckIn('D');
        return outputs && inputs;
    };
    kavlet.ChangeOut('S', false);
    report("eight queries (refresh)", measure(std::max(1, rounds / 4), refresh), 8);

    // The same port through the link a front end gets, relays 1 and 2
    // interlocked: each on is the other's off, then the on.
    owned.reset();
    ModuleAccess access;
    ChannelSetup setup;
    setup.interlocks = {{1, 2}};
    access.setChannels(setup);
    access.openPort(1);
    ModuleLink &link = *access.link();
    const auto interlocked = [&](int i) {
        const Channel relay{Channel::Kind::Relay, 1 + i % 2};
        bool confirmed = false;
        const auto connection = QObject::connect(&link, &ModuleLink::switched,
                                                 [&](const Channel &switched, bool asked, std::optional<bool>, bool ok) {
                                                     if (switched == relay && asked)
                                                         confirmed = ok;
                                                 });
        link.switchRelay(relay, true);
        QObject::disconnect(connection);
        return confirmed && link.knownState(Channel{Channel::Kind::Relay, 2 - i % 2}) == false;
    };
    report("interlocked on (off, on)", measure(rounds, interlocked), 2);
    std::printf("\n");
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    std::printf("line-time limit per exchange: %.2f ms (3 + 4 characters of 10 bits at 9600 baud)\n\n", kLineTimeMs);
    if (!run(rounds, {}, "simulator paced at the line rate"))
        return 1;
    // A USB adapter holds what it receives until its latency timer fires.
    if (!run(rounds, {"--latency", "16"}, "paced, behind a 16 ms adapter latency timer"))
        return 1;
    return 0;
}
