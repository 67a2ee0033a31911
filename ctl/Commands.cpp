#include "Commands.h"

#include "BridgeIdentity.h"
#include "BrokerLink.h"
#include "ChannelSetup.h"
#include "ErrorDisplay.h"
#include "IniFile.h"
#include "Interrupt.h"
#include "Kavlet.h"
#include "Log.h"
#include "ModuleDirectory.h"
#include "ModuleSettings.h"
#include "MqttClient.h"
#include "OpenFailureText.h"
#include "ReaderWatch.h"
#include "RemoteSettings.h"
#include "SerialLink.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

// How long the broker may take to take the connection and give what it keeps.
constexpr int kBrokerAnswerMs = 10000;

// False when the line could not be written: whoever read it went away.
bool printData(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    // A script reading a pipe sees each line as it happens.
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

void printError(const QString &text)
{
    std::fprintf(stderr, "kavletctl: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

void printUsageError(const QString &text)
{
    printError(text + QStringLiteral("\nTry 'kavletctl --help'."));
}

QString stateName(std::optional<bool> state)
{
    if (!state)
        return QStringLiteral("unknown");
    return *state ? QStringLiteral("on") : QStringLiteral("off");
}

// Local time with milliseconds and its offset, "+00:00" rather than "Z" so
// that every line has the same shape.
QString isoTime(const QDateTime &when)
{
    const int offset = when.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
           + QStringLiteral("%1%2:%3")
                 .arg(QLatin1Char(offset < 0 ? '-' : '+'))
                 .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                 .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

class Printer
{
public:
    Printer(bool json, const ChannelSetup &setup) : m_json(json), m_setup(setup) {}

    bool state(const Channel &channel, std::optional<bool> state, const QJsonObject &extra = {},
               const QString &prefix = {}) const
    {
        if (!m_json)
            return printData(prefix + m_setup.label(channel) + u' ' + stateName(state));
        QJsonObject object = extra;
        object.insert("channel", channel.name());
        if (const QString name = m_setup.name(channel); !name.isEmpty())
            object.insert("name", name);
        object.insert("kind", channel.kindName());
        object.insert("number", channel.number);
        object.insert("letter", QString(QChar::fromLatin1(channel.letter())));
        object.insert("state", stateName(state));
        return printData(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }

    // confirmed: the module said so in its answer to the switch; a state read
    // back afterwards is shown, but confirms nothing.
    void switched(const Channel &channel, bool asked, std::optional<bool> state, bool confirmed) const
    {
        this->state(channel, state, {{"asked", stateName(asked)}, {"confirmed", confirmed}});
    }

    bool report(const Channel &channel, bool state) const
    {
        const QString time = isoTime(QDateTime::currentDateTime());
        return this->state(channel, state, {{"time", time}}, time + u' ');
    }

private:
    bool m_json;
    ChannelSetup m_setup;
};

// Runs the event loop until done() holds, or until timeoutMs has passed
// (never with a negative timeout); what done() says at the end.
bool waitFor(QObject &source, const std::function<bool()> &done, int timeoutMs = -1)
{
    if (done())
        return true;
    QEventLoop loop;
    const auto check = [&] {
        if (done())
            loop.quit();
    };
    // Whatever the link or its client says may be what is awaited.
    if (auto *link = qobject_cast<ModuleLink *>(&source)) {
        QObject::connect(link, &ModuleLink::ready, &loop, check);
        QObject::connect(link, &ModuleLink::linkChanged, &loop, check);
        QObject::connect(link, &ModuleLink::switched, &loop, check);
        QObject::connect(link, &ModuleLink::pulseEnded, &loop, check);
        QObject::connect(link, &ModuleLink::stateReported, &loop, check);
    }
    if (auto *client = qobject_cast<MqttClient *>(&source)) {
        QObject::connect(client, &MqttClient::connected, &loop, check);
        QObject::connect(client, &MqttClient::connectFailed, &loop, check);
    }
    if (auto *directory = qobject_cast<ModuleDirectory *>(&source))
        QObject::connect(directory, &ModuleDirectory::ready, &loop, check);
    if (timeoutMs >= 0)
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Says how the port of a module failed to open; for a port that a bridge
// holds, how to reach the module through its broker.
QString openFailure(const TKavlet &kavlet)
{
    QString text = OpenFailureText(kavlet);
    const SerialDevice::Holder &holder = kavlet.portHolder();
    if (kavlet.lastOpenFailure() != OpenFailure::InUse || holder.program != QStringLiteral("kavlet-mqtt"))
        return text;
    if (const auto bridge = RunningBridgeAddress(holder.pid, kavlet.ComNumber())) {
        return text + QStringLiteral("; the bridge publishes the module on its broker: kavletctl --broker %1:%2 --module %3")
                          .arg(bridge->host)
                          .arg(bridge->port)
                          .arg(bridge->id);
    }
    return text + QStringLiteral("; the bridge publishes the module on its broker: kavletctl --broker HOST --module ID");
}

QStringList channelNames(const ChannelSetup &setup)
{
    QStringList names;
    for (const Channel &channel : Channel::all())
        names << setup.name(channel);
    return names;
}

// Opens the port the options name, or the window's; says why not.
bool openPort(TKavlet &kavlet, const Options &options)
{
    bool opened = false;
    QString name;
    if (!options.device.isEmpty()) {
        opened = kavlet.OpenDevice(options.device);
        name = options.device;
    } else {
        const int port = options.port.value_or(SavedComNumber());
        opened = kavlet.OpenPort(quint16(qBound(0, port, 0xFFFF)));
        name = QStringLiteral("COM%1 (%2)").arg(port).arg(kavlet.devicePath(kavlet.ComNumber()));
    }
    if (!opened)
        printError(QStringLiteral("cannot open %1: %2").arg(name, openFailure(kavlet)));
    return opened;
}

// Switches and tells whether the module confirmed; an unconfirmed switch
// shows the state reported, or one read back, or unknown.
bool switchRelay(ModuleLink &link, const Printer &printer, const Channel &relay, bool on)
{
    std::optional<std::pair<std::optional<bool>, bool>> outcome;
    std::optional<Channel> blockedBy;
    const QMetaObject::Connection connection = QObject::connect(
        &link, &ModuleLink::switched, [&](const Channel &switched, bool asked, std::optional<bool> state, bool confirmed) {
            if (switched == relay && asked == on && !outcome)
                outcome = std::pair{state, confirmed};
        });
    const QMetaObject::Connection blocked =
        QObject::connect(&link, &ModuleLink::blocked, [&](const Channel &switched, const Channel &by) {
            if (switched == relay)
                blockedBy = by;
        });
    link.switchRelay(relay, on);
    // The link answers within its confirmation time; the margin is for a loaded machine.
    waitFor(link, [&] { return outcome.has_value(); }, ModuleLink::kConfirmMs * 5);
    QObject::disconnect(connection);
    QObject::disconnect(blocked);
    const bool confirmed = outcome && outcome->second;
    printer.switched(relay, on, outcome ? outcome->first : std::nullopt, confirmed);
    const ChannelSetup setup = link.setup();
    if (blockedBy)
        printError(QStringLiteral("%1 not switched on: %2 of its interlock is on and did not go off")
                       .arg(setup.label(relay), setup.label(*blockedBy)));
    else if (!confirmed)
        printError(QStringLiteral("%1: the module did not confirm %2").arg(setup.label(relay), stateName(on)));
    return confirmed;
}

// Waits until a timed relay is off again; Ctrl-C switches it off at once.
int waitForOff(ModuleLink &link, const Printer &printer, const Channel &relay, bool remote)
{
    const ChannelSetup setup = link.setup();
    const qint64 ms = setup.pulseMsOf(relay) > 0 ? setup.pulseMsOf(relay) : setup.autoOffSecondsOf(relay) * 1000;
    const QString after = ms % 1000 == 0 ? QStringLiteral("%1 s").arg(ms / 1000) : QStringLiteral("%1 ms").arg(ms);
    if (link.knownState(relay) == false)
        return kExitDone;
    // Taken from here on, so that a Ctrl-C after the line below is never lost.
    const Interrupt interrupt;
    printError(QStringLiteral("%1 goes off by itself after %2; waiting for that (Ctrl-C switches it off now)")
                   .arg(setup.label(relay), after));
    std::optional<bool> ended;
    QObject::connect(&link, &ModuleLink::pulseEnded, [&](const Channel &channel, bool off) {
        if (channel == relay)
            ended = off;
    });
    const auto cut = [&] {
        if (remote)
            link.switchRelay(relay, false);
        else
            link.endTimedOffs();
    };
    QObject::connect(&interrupt, &Interrupt::requested, &link, cut);
    if (Interrupt::happened())
        cut();
    // Through a broker the bridge runs the time: its state says the relay is off.
    waitFor(link, [&] {
        return ended.has_value() || link.knownState(relay) == false || (remote && link.linkState() != LinkState::Open);
    });
    const bool off = ended.value_or(link.knownState(relay) == false);
    printer.switched(relay, false, link.knownState(relay), off);
    if (!off) {
        printError(QStringLiteral("%1 may still be on").arg(setup.label(relay)));
        return kExitNoAnswer;
    }
    return Interrupt::happened() ? kExitInterrupted : kExitDone;
}

int get(ModuleLink &link, const Options &options)
{
    const Printer printer(options.json, link.setup());
    bool allKnown = true;
    for (const Channel &channel : options.channels) {
        const std::optional<bool> state = link.state(channel);
        allKnown = allKnown && state.has_value();
        printer.state(channel, state);
    }
    return allKnown ? kExitDone : kExitNoAnswer;
}

int set(ModuleLink &link, const Options &options, bool remote)
{
    const Printer printer(options.json, link.setup());
    const Channel relay = options.channels.first();
    const ChannelSetup setup = link.setup();
    const bool confirmed = switchRelay(link, printer, relay, options.state);
    if (!options.state || !setup.isTimed(relay) || link.knownState(relay) == false)
        return confirmed ? kExitDone : kExitNoAnswer;
    // On a port an on that failed leaves nothing to wait for: a pulse's off
    // was tried at once, and an automatic off needs the relay seen on.
    if (!remote && !link.msUntilOff(relay)) {
        printError(QStringLiteral("%1 may still be on").arg(setup.label(relay)));
        return kExitNoAnswer;
    }
    if (options.noWait) {
        printError(remote ? QStringLiteral("%1 left on; its bridge switches it off by its time").arg(setup.label(relay))
                          : QStringLiteral("%1 left on; nothing switches it off now that kavletctl ends (--no-wait)")
                                .arg(setup.label(relay)));
        return confirmed ? kExitDone : kExitNoAnswer;
    }
    const int status = waitForOff(link, printer, relay, remote);
    return status == kExitDone && !confirmed ? kExitNoAnswer : status;
}

int pulse(ModuleLink &link, const Options &options)
{
    const Printer printer(options.json, link.setup());
    const Channel relay = options.channels.first();
    const Interrupt interrupt;
    std::optional<bool> onConfirmed;
    std::optional<bool> switchedOff;
    QObject::connect(&link, &ModuleLink::switched,
                     [&](const Channel &switched, bool asked, std::optional<bool> state, bool confirmed) {
                         if (switched != relay)
                             return;
                         printer.switched(relay, asked, state, confirmed);
                         if (!confirmed)
                             printError(QStringLiteral("%1: the module did not confirm %2")
                                            .arg(link.setup().label(relay), stateName(asked)));
                         if (asked && !onConfirmed)
                             onConfirmed = confirmed;
                     });
    QObject::connect(&link, &ModuleLink::pulseEnded, [&](const Channel &ended, bool off) {
        if (ended == relay)
            switchedOff = off;
    });
    // Ctrl-C switches the relay off at once.
    QObject::connect(&interrupt, &Interrupt::requested, &link, [&link] { link.endTimedOffs(); });
    link.pulseRelay(relay, options.pulseMs);
    if (Interrupt::happened())
        link.endTimedOffs();
    // The link ends every pulse it started, by its own time.
    waitFor(link, [&] { return switchedOff.has_value(); });
    if (switchedOff != true) {
        printError(QStringLiteral("%1 may still be on").arg(link.setup().label(relay)));
        return kExitNoAnswer;
    }
    if (Interrupt::happened())
        return kExitInterrupted;
    return onConfirmed == true ? kExitDone : kExitNoAnswer;
}

// kavlet: the serial port's component, when the link is one; it says when
// the device goes away and comes back.
int watch(ModuleLink &link, TKavlet *kavlet, const Options &options)
{
    const Printer printer(options.json, link.setup());
    QEventLoop loop;
    bool done = false;
    bool matched = false;
    const auto finish = [&] {
        done = true;
        loop.quit();
    };
    int reports = 0;
    const auto show = [&](const Channel &channel, bool state) {
        if (done)
            return;
        // Nobody reads any more: nothing left to do.
        if (!printer.report(channel, state))
            return finish();
        if (options.until && options.until->channel == channel && options.until->state == state) {
            matched = true;
            return finish();
        }
        if (options.count && ++reports >= *options.count)
            finish();
    };
    QObject::connect(&link, &ModuleLink::stateReported, &loop, show);
    // What is awaited may be so already, or have become so while the module was away.
    const auto readAwaited = [&] {
        if (!options.until || done)
            return;
        if (link.state(options.until->channel) == options.until->state)
            show(options.until->channel, options.until->state);
    };

    if (kavlet) {
        // An adapter pulled and plugged back in is taken up again.
        kavlet->setAutoReopen(true);
        QObject::connect(kavlet, &SerialPortBase::linkChanged, &loop, [kavlet] {
            if (kavlet->linkState() == LinkState::Lost)
                printError(QStringLiteral("the device went away; waiting for it to come back"));
        });
        QObject::connect(kavlet, &TKavlet::reopened, &loop, [&] {
            printError(QStringLiteral("the device is back"));
            readAwaited();
        });
    } else {
        // Through a broker: the bridge, the module or the broker away, and back.
        LinkState shown = link.linkState();
        QObject::connect(&link, &ModuleLink::linkChanged, &loop, [&] {
            const LinkState now = link.linkState();
            if (now == shown)
                return;
            shown = now;
            if (now == LinkState::Open) {
                printError(QStringLiteral("the module is back"));
                readAwaited();
            } else if (now == LinkState::BridgeAway) {
                printError(QStringLiteral("the bridge stopped; waiting for it to come back"));
            } else if (now == LinkState::Silent) {
                printError(QStringLiteral("the module does not answer its bridge; waiting for it"));
            } else if (now != LinkState::Connecting) {
                printError(QStringLiteral("lost the broker (%1); waiting for it to come back").arg(link.problem()));
            }
        });
    }
    const Interrupt interrupt;
    QObject::connect(&interrupt, &Interrupt::requested, &loop, finish);
    const ReaderWatch reader(fileno(stdout));
    QObject::connect(&reader, &ReaderWatch::gone, &loop, finish);
    bool timeRanOut = false;
    if (options.forMs) {
        QTimer::singleShot(std::chrono::milliseconds(*options.forMs), &loop, [&] {
            timeRanOut = true;
            finish();
        });
    }
    readAwaited();
    if (!done && !Interrupt::happened())
        loop.exec();
    // Only the state awaited, seen, says yes to a script; also not when the
    // time ran out or the watch was interrupted.
    if (options.until && !matched && (timeRanOut || Interrupt::happened()))
        return kExitNoAnswer;
    return kExitDone;
}

int run(ModuleLink &link, TKavlet *kavlet, const Options &options)
{
    switch (options.verb) {
    case Options::Verb::Get:
        return get(link, options);
    case Options::Verb::Set:
        return set(link, options, kavlet == nullptr);
    case Options::Verb::Pulse:
        return pulse(link, options);
    case Options::Verb::Watch:
        return watch(link, kavlet, options);
    case Options::Verb::Modules:
    case Options::Verb::Help:
    case Options::Verb::Version:
        break;
    }
    return kExitUsage;
}

int runOnPort(Options options)
{
    const ChannelSetupRead setup = ReadChannelSetup(IniFile(QString::fromLatin1(kSettingsFileName)));
    if (!setup.errors.isEmpty()) {
        for (const QString &error : setup.errors)
            printError(error);
        return kExitUsage;
    }
    if (const auto error = ResolveChannels(options, channelNames(setup.setup))) {
        printUsageError(error->message);
        return kExitUsage;
    }
    TKavlet kavlet;
    if (!openPort(kavlet, options))
        return kExitCannotOpen;
    SerialLink link(&kavlet);
    link.setSetup(setup.setup);
    const int status = run(link, &kavlet, options);
    // The owner of the port ends: what is due to go off goes off first. A
    // get switches nothing, and --no-wait leaves its relay as it said.
    if (options.verb == Options::Verb::Watch || options.verb == Options::Verb::Pulse)
        link.endTimedOffs();
    return status;
}

// The broker of the settings file, as the options amend it; empty when the
// settings are refused or no broker is named (said on standard error).
std::optional<RemoteSettings> brokerSettings(const Options &options)
{
    RemoteSettings defaults;
    defaults.broker.host.clear();
    const auto read = ReadRemoteSettings(IniFile(QString::fromLatin1(kSettingsFileName)), defaults);
    if (const auto *error = std::get_if<ConfigError>(&read)) {
        printError(error->message);
        return std::nullopt;
    }
    RemoteSettings settings = std::get<RemoteSettings>(read);
    if (!options.broker.isEmpty()) {
        const auto address = ParseHostAndPort(options.broker, 1883);
        settings.broker.host = address->first;
        settings.broker.port = address->second;
    }
    if (!options.user.isEmpty())
        settings.broker.user = options.user;
    // Never from an argument, which every user of the machine can read.
    if (const QByteArray password = qgetenv("KAVLET_MQTT_PASSWORD"); !password.isEmpty())
        settings.broker.password = QString::fromLocal8Bit(password);
    if (settings.broker.host.isEmpty()) {
        printError(QStringLiteral("no broker: give --broker HOST[:PORT], or [Mqtt] Host in %1")
                       .arg(IniFile(QString::fromLatin1(kSettingsFileName)).fileName()));
        return std::nullopt;
    }
    return settings;
}

// Connects, and says why not: the broker away, or the login refused.
bool connectTo(MqttClient &client)
{
    const BrokerSettings &broker = client.settings();
    const QString where = QStringLiteral("%1:%2").arg(broker.host).arg(broker.port);
    if (!client.start()) {
        printError(QStringLiteral("cannot use the broker %1: %2").arg(where, client.failureText()));
        return false;
    }
    const bool answered = waitFor(client, [&] {
        return client.isConnected() || client.failure() != MqttClient::Failure::None;
    }, kBrokerAnswerMs);
    if (client.isConnected())
        return true;
    if (!answered)
        printError(QStringLiteral("cannot reach the broker %1: no answer").arg(where));
    else if (client.failure() == MqttClient::Failure::Refused)
        printError(QStringLiteral("the broker %1 refused the login: %2").arg(where, client.failureText()));
    else
        printError(QStringLiteral("cannot reach the broker %1: %2").arg(where, client.failureText()));
    return false;
}

int listModules(MqttClient &client, const RemoteSettings &settings, const Options &options)
{
    ModuleDirectory directory(&client, settings.prefix);
    if (!waitFor(directory, [&] { return directory.isReady(); }, kBrokerAnswerMs)) {
        printError(QStringLiteral("the broker did not answer"));
        return kExitCannotOpen;
    }
    for (const ModuleDirectory::Entry &module : directory.modules()) {
        const QString online = module.online ? QStringLiteral("online") : QStringLiteral("offline");
        if (options.json) {
            printData(QString::fromUtf8(QJsonDocument(QJsonObject{{"id", module.info.id},
                                                                   {"online", module.online},
                                                                   {"port", module.info.port},
                                                                   {"version", module.info.version}})
                                            .toJson(QJsonDocument::Compact)));
        } else {
            printData(QStringLiteral("%1 %2 %3").arg(module.info.id, online, module.info.port));
        }
    }
    return kExitDone;
}

int runThroughBroker(const Options &options, const QString &module)
{
    // The client's own news (connected, retrying) is not for a script.
    SetLogLevel(LogLevel::Error);
    const std::optional<RemoteSettings> settings = brokerSettings(options);
    if (!settings)
        return kExitUsage;
    MqttClient client(settings->broker);
    if (!connectTo(client))
        return kExitCannotOpen;
    int status = kExitDone;
    if (options.verb == Options::Verb::Modules) {
        status = listModules(client, *settings, options);
    } else {
        BrokerLink link(&client, settings->prefix, module);
        if (!waitFor(link, [&] { return link.isReady() || !client.isConnected(); }, kBrokerAnswerMs)
            || !link.isReady()) {
            printError(QStringLiteral("the broker did not answer"));
            return kExitCannotOpen;
        }
        switch (link.linkState()) {
        case LinkState::Open: {
            // The names are the bridge's, as its info gives them.
            Options resolved = options;
            if (const auto error = ResolveChannels(resolved, channelNames(link.setup()))) {
                printUsageError(error->message);
                status = kExitUsage;
            } else {
                status = run(link, nullptr, resolved);
            }
            break;
        }
        case LinkState::BridgeAway:
            printError(link.isKnown() ? QStringLiteral("%1: its bridge does not run").arg(module)
                                      : QStringLiteral("no module %1 on the broker (kavletctl modules lists them)").arg(module));
            status = kExitNoAnswer;
            break;
        default:
            printError(QStringLiteral("%1: the module does not answer its bridge").arg(module));
            status = kExitNoAnswer;
            break;
        }
    }
    // A goodbye, so that the broker has everything sent and closes cleanly.
    client.finish(1000);
    return status;
}

} // namespace

int RunCommand(const Options &options)
{
    // Line errors (a malformed message) are said on standard error.
    SetExceptionDisplay([](const QString &text) { printError(text); });
    // A port named on the command line is this machine's; otherwise the
    // module the window shows, on a port or through a broker.
    QString module = options.module;
    if (module.isEmpty() && !options.port && options.device.isEmpty() && options.broker.isEmpty()) {
        module = IniFile(QString::fromLatin1(kSettingsFileName))
                     .readString(QString::fromLatin1(kCommunicationsSection), QString::fromLatin1(kModuleKey), QString());
        if (!module.isEmpty() && !ModuleTopics::isUsableId(module)) {
            printError(QStringLiteral("[Comunications] Module=%1 is no module id").arg(module));
            return kExitUsage;
        }
    }
    if (options.verb != Options::Verb::Modules && !options.broker.isEmpty() && module.isEmpty()) {
        printError(QStringLiteral("--broker needs --module ID; kavletctl --broker %1 modules lists them").arg(options.broker));
        return kExitUsage;
    }
    if (options.verb == Options::Verb::Modules || !module.isEmpty())
        return runThroughBroker(options, module);
    return runOnPort(options);
}
