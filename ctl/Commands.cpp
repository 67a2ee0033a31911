#include "Commands.h"

#include "BridgeIdentity.h"
#include "ChannelEvent.h"
#include "ChannelSetup.h"
#include "ClientName.h"
#include "CommandTexts.h"
#include "ErrorDisplay.h"
#include "IniFile.h"
#include "JsonLine.h"
#include "Interrupt.h"
#include "LinkTexts.h"
#include "Log.h"
#include "ModuleAccess.h"
#include "ModuleLink.h"
#include "ModuleTopics.h"
#include "PanelSettings.h"
#include "ReaderWatch.h"
#include "SettingsFile.h"
#include "StateWords.h"
#include "SwitchOutcome.h"
#include "Translation.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QTimer>

#include <array>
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

class Printer
{
public:
    Printer(bool json, const ModuleLink &link) : m_json(json), m_setup(link.setup()), m_link(link) {}

    // A relay that does not do as it is told says so: "relay 2 on (does not go off)".
    bool state(const Channel &channel, std::optional<bool> state, const QJsonObject &extra = {},
               const QString &prefix = {}, const QString &suffix = {}) const
    {
        const RelayFault fault = channel.kind == Channel::Kind::Relay ? m_link.fault(channel) : RelayFault::None;
        if (!m_json) {
            const QString faultText = fault == RelayFault::None
                                          ? QString()
                                          : QStringLiteral(" (%1)").arg(LinkTexts::faultWords(fault));
            return printData(prefix + m_setup.label(channel) + u' ' + StateName(state) + faultText + suffix);
        }
        QJsonObject object = extra;
        if (fault != RelayFault::None)
            object.insert("fault", FaultName(fault));
        object.insert("channel", channel.name());
        if (const QString name = m_setup.name(channel); !name.isEmpty())
            object.insert("name", name);
        object.insert("kind", channel.kindName());
        object.insert("number", channel.number);
        object.insert("letter", QString(QChar::fromLatin1(channel.letter())));
        object.insert("state", StateName(state));
        return printData(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }

    // confirmed: the module said so in its answer to the switch; a state read
    // back afterwards is shown, but confirms nothing. A switch the rules made
    // says which rule.
    void switched(const Channel &channel, bool asked, std::optional<bool> state, bool confirmed,
                  SwitchSource source = SwitchSource::Asked) const
    {
        QJsonObject extra{{"asked", StateName(asked)}, {"confirmed", confirmed}};
        QString suffix;
        if (source != SwitchSource::Asked) {
            const QString name = ChannelEvent::sourceOf(source, Requester());
            extra.insert("source", name);
            suffix = QStringLiteral(" (%1)").arg(name);
        }
        this->state(channel, state, extra, {}, suffix);
    }

    // A line of watch. source: who or what made the change, where known;
    // what the module reported is said in JSON only, as reports always were
    // printed bare.
    bool report(const Channel &channel, std::optional<bool> state, const QString &source = {},
                const QString &client = {}) const
    {
        const QString time = IsoTime(QDateTime::currentDateTime());
        QJsonObject extra{{"time", time}};
        QString suffix;
        if (!source.isEmpty()) {
            extra.insert("source", source);
            if (source != ChannelEvent::moduleSource())
                suffix = QStringLiteral(" (%1)").arg(source);
        }
        if (!client.isEmpty())
            extra.insert("client", client);
        return this->state(channel, state, extra, time + u' ', suffix);
    }

private:
    bool m_json;
    ChannelSetup m_setup;
    const ModuleLink &m_link;
};

// Runs the event loop until done() holds, or until timeoutMs has passed
// (never with a negative timeout); what done() says at the end.
bool waitFor(ModuleLink &link, const std::function<bool()> &done, int timeoutMs = -1)
{
    if (done())
        return true;
    QEventLoop loop;
    const auto check = [&] {
        if (done())
            loop.quit();
    };
    // Whatever the link says may be what is awaited.
    QObject::connect(&link, &ModuleLink::ready, &loop, check);
    QObject::connect(&link, &ModuleLink::linkChanged, &loop, check);
    QObject::connect(&link, &ModuleLink::switched, &loop, check);
    QObject::connect(&link, &ModuleLink::pulseEnded, &loop, check);
    QObject::connect(&link, &ModuleLink::stateReported, &loop, check);
    QObject::connect(&link, &ModuleLink::stateRead, &loop, check);
    if (timeoutMs >= 0)
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

QStringList channelNames(const ChannelSetup &setup)
{
    QStringList names;
    for (const Channel &channel : Channel::all())
        names << setup.name(channel);
    return names;
}

// A command against one module, whatever carries it.
class Command
{
public:
    Command(ModuleLink &link, const Options &options, const QString &where)
        : m_link(link), m_options(options), m_where(where), m_printer(options.json, link)
    {
    }

    int run();

private:
    int get();
    int set();
    int pulse();
    int watch();
    // Switches and tells whether the module confirmed; an unconfirmed switch
    // shows the state reported, or one read back, or unknown.
    bool switchRelay(const Channel &relay, bool on);
    // Waits until a timed relay is off again; Ctrl-C switches it off at once.
    int waitForOff(const Channel &relay);
    // The module did not answer: it is silent, or a channel went unanswered.
    bool unanswered() const;
    // Says once, when the module did not answer, where it was asked.
    void sayIfSilent();
    QString label(const Channel &channel) const { return m_link.setup().label(channel); }

    ModuleLink &m_link;
    const Options &m_options;
    QString m_where;
    Printer m_printer;
    bool m_saidSilent = false;
};

int Command::run()
{
    switch (m_options.verb) {
    case Options::Verb::Get:
        return get();
    case Options::Verb::Set:
        return set();
    case Options::Verb::Pulse:
        return pulse();
    case Options::Verb::Watch:
        return watch();
    case Options::Verb::Modules:
    case Options::Verb::Schedule:
    case Options::Verb::Help:
    case Options::Verb::Version:
        break;
    }
    return kExitUsage;
}

bool Command::unanswered() const
{
    const LinkReport report = m_link.report();
    bool unanswered = report.state == LinkState::Silent;
    for (const ChannelTrouble &trouble : report.troubles)
        unanswered = unanswered || trouble.unknown == Unknown::NoAnswer;
    return unanswered;
}

void Command::sayIfSilent()
{
    if (m_saidSilent || !unanswered())
        return;
    m_saidSilent = true;
    printError(QStringLiteral("no answer from the module on %1").arg(m_where));
}

bool Command::switchRelay(const Channel &relay, bool on)
{
    // What the rules switch on the way is said too.
    const QObject scope;
    QObject::connect(&m_link, &ModuleLink::switched, &scope,
                     [&](const Channel &switched, bool asked, std::optional<bool> state, bool confirmed, SwitchSource source) {
                         if (source != SwitchSource::Asked)
                             m_printer.switched(switched, asked, state, confirmed, source);
                     });
    SwitchOutcome outcome(&m_link, relay, on);
    m_link.switchRelay(relay, on);
    const SwitchResult result = outcome.wait();
    const bool confirmed = result.confirmed;
    const std::optional<Channel> blockedBy = result.blockedBy;
    m_printer.switched(relay, on, result.state, confirmed);
    // The cause, once: nobody answers, or a partner that did not go off, or
    // a module that answered otherwise.
    if (unanswered()) {
        sayIfSilent();
    } else if (blockedBy) {
        printError(CommandTexts::blocked(m_link, relay, *blockedBy));
    } else if (!confirmed) {
        printError(QStringLiteral("%1: the module did not confirm %2").arg(label(relay), StateName(on)));
    }
    return confirmed;
}

int Command::waitForOff(const Channel &relay)
{
    if (m_link.knownState(relay) == false)
        return kExitDone;
    // Taken from here on, so that a Ctrl-C after the line below is never lost.
    const Interrupt interrupt;
    // The time as whoever keeps it says (this owner, or the bridge), as a
    // person reads it: to 10 ms below 10 s, to the second above.
    const std::optional<qint64> ms = m_link.msUntilOff(relay);
    const QString after = !ms                ? QStringLiteral("its time")
                          : *ms < 10000     ? QStringLiteral("%1 ms").arg((*ms + 9) / 10 * 10)
                                             : QStringLiteral("%1 s").arg((*ms + 999) / 1000);
    printError(QStringLiteral("%1 goes off by itself after %2; waiting for that (Ctrl-C switches it off now)")
                   .arg(label(relay), after));
    std::optional<bool> ended;
    // What is connected here reads this frame's locals: it goes with them.
    const QObject scope;
    QObject::connect(&m_link, &ModuleLink::pulseEnded, &scope, [&](const Channel &channel, bool off) {
        if (channel == relay)
            ended = off;
    });
    QObject::connect(&interrupt, &Interrupt::requested, &m_link, [this] { m_link.endTimedOffs(); });
    if (Interrupt::happened())
        m_link.endTimedOffs();
    // Through a broker the bridge runs the time: its state says the relay is off.
    waitFor(m_link, [&] {
        return ended.has_value() || m_link.knownState(relay) == false || !m_link.report().isUp();
    });
    const bool off = ended.value_or(m_link.knownState(relay) == false);
    m_printer.switched(relay, false, m_link.knownState(relay), off);
    if (!off) {
        printError(QStringLiteral("%1 may still be on").arg(label(relay)));
        return kExitNoAnswer;
    }
    return Interrupt::happened() ? kExitInterrupted : kExitDone;
}

int Command::get()
{
    bool allKnown = true;
    for (const Channel &channel : m_options.channels) {
        const std::optional<bool> state = m_link.state(channel);
        allKnown = allKnown && state.has_value();
        m_printer.state(channel, state);
    }
    if (!allKnown)
        sayIfSilent();
    return allKnown ? kExitDone : kExitNoAnswer;
}

int Command::set()
{
    const Channel relay = m_options.channels.first();
    const ChannelSetup setup = m_link.setup();
    const bool confirmed = switchRelay(relay, m_options.state);
    if (!m_options.state || !setup.isTimed(relay) || m_link.knownState(relay) == false)
        return confirmed ? kExitDone : kExitNoAnswer;
    // An on that failed leaves nothing to wait for: a pulse's off was tried
    // at once, and an automatic off needs the relay seen on.
    if (!m_link.offPending(relay)) {
        printError(QStringLiteral("%1 may still be on").arg(label(relay)));
        return kExitNoAnswer;
    }
    if (m_options.noWait) {
        // Whoever keeps the time says what comes of it.
        printError(m_link.report().device.isEmpty()
                       ? QStringLiteral("%1 left on; its bridge switches it off by its time").arg(label(relay))
                       : QStringLiteral("%1 left on; nothing switches it off now that kavletctl ends (--no-wait)")
                             .arg(label(relay)));
        return confirmed ? kExitDone : kExitNoAnswer;
    }
    const int status = waitForOff(relay);
    return status == kExitDone && !confirmed ? kExitNoAnswer : status;
}

int Command::pulse()
{
    const Channel relay = m_options.channels.first();
    const Interrupt interrupt;
    std::optional<bool> onConfirmed;
    std::optional<bool> switchedOff;
    // What is connected here reads this frame's locals: it goes with them,
    // before the stop at the end switches anything.
    const QObject scope;
    QObject::connect(&m_link, &ModuleLink::switched, &scope,
                     [&](const Channel &switched, bool asked, std::optional<bool> state, bool confirmed,
                         SwitchSource source) {
                         if (switched != relay) {
                             m_printer.switched(switched, asked, state, confirmed, source);
                             return;
                         }
                         // The pulse's own off is what was asked.
                         m_printer.switched(relay, asked, state, confirmed);
                         if (!confirmed && unanswered())
                             sayIfSilent();
                         else if (!confirmed)
                             printError(QStringLiteral("%1: the module did not confirm %2").arg(label(relay), StateName(asked)));
                         if (asked && !onConfirmed)
                             onConfirmed = confirmed;
                     });
    QObject::connect(&m_link, &ModuleLink::pulseEnded, &scope, [&](const Channel &ended, bool off) {
        if (ended == relay)
            switchedOff = off;
    });
    // Ctrl-C switches the relay off at once.
    QObject::connect(&interrupt, &Interrupt::requested, &m_link, [this] { m_link.endTimedOffs(); });
    m_link.pulseRelay(relay, m_options.pulseMs);
    if (Interrupt::happened())
        m_link.endTimedOffs();
    // The link ends every pulse it started, by its own time.
    waitFor(m_link, [&] { return switchedOff.has_value(); });
    if (switchedOff != true) {
        printError(QStringLiteral("%1 may still be on").arg(label(relay)));
        return kExitNoAnswer;
    }
    if (Interrupt::happened())
        return kExitInterrupted;
    return onConfirmed == true ? kExitDone : kExitNoAnswer;
}

int Command::watch()
{
    QEventLoop loop;
    bool done = false;
    bool matched = false;
    const auto finish = [&] {
        done = true;
        loop.quit();
    };
    int reports = 0;
    // The owner of a port keeps the account while it watches: every channel
    // is read once, so that a relay found on goes off by its time. What is
    // read first is no change, and is not printed.
    if (m_link.report().isUp())
        m_link.readAll();
    // Nobody there, or a device awaited: said at once, not only at the end.
    if (unanswered())
        sayIfSilent();
    else if (!m_link.report().isUp())
        printError(m_where + QStringLiteral(": ") + LinkTexts::problem(m_link.report()));
    // The account says what changed, by its events; the watch remembers only
    // whether it said a channel known or unknown (nothing before its first
    // line), to say it known again, or unknown once.
    enum class Said { Nothing, Known, Unknown };
    std::array<Said, 8> said{};
    for (const Channel &channel : Channel::all()) {
        if (m_link.knownState(channel))
            said[ChannelIndex(channel)] = Said::Known;
    }
    // Who or what made each channel's change, from its event, which comes
    // before the report, read or switch that shows it (through a broker, as
    // a message of its own just before the state).
    std::array<std::optional<ChannelEvent>, 8> cause{};
    QObject::connect(&m_link, &ModuleLink::event, &loop, [&](const ChannelEvent &event) {
        if (!event.linkUp)
            cause[ChannelIndex(event.channel)] = event;
    });
    // counted: a change the module or another client made, as --count
    // counts them; what the watch says of the link's going and coming is not.
    const auto show = [&](const Channel &channel, std::optional<bool> state, bool counted = true) {
        if (done)
            return;
        said[ChannelIndex(channel)] = state ? Said::Known : Said::Unknown;
        std::optional<ChannelEvent> made;
        if (cause[ChannelIndex(channel)] && state == cause[ChannelIndex(channel)]->state)
            made = std::exchange(cause[ChannelIndex(channel)], std::nullopt);
        // Nobody reads any more: nothing left to do.
        if (!m_printer.report(channel, state, made ? made->source : QString(), made ? made->client : QString()))
            return finish();
        if (m_options.until && state && m_options.until->channel == channel && m_options.until->state == *state) {
            matched = true;
            return finish();
        }
        if (counted && m_options.count && ++reports >= *m_options.count)
            finish();
    };
    // A change the account recorded, and shown now: its event came first.
    const auto changed = [&](const Channel &channel, std::optional<bool> state) {
        const std::optional<ChannelEvent> &made = cause[ChannelIndex(channel)];
        return state && made && made->state == *state;
    };
    // A report is printed as it comes.
    QObject::connect(&m_link, &ModuleLink::stateReported, &loop, [&](const Channel &channel, bool state) { show(channel, state); });
    // A state read is printed when the account found it changed, or when it
    // is known again after it was said unknown (a change that does not count).
    QObject::connect(&m_link, &ModuleLink::stateRead, &loop, [&](const Channel &channel, std::optional<bool> state) {
        Said &before = said[ChannelIndex(channel)];
        if (changed(channel, state))
            show(channel, state);
        else if ((before == Said::Unknown && state) || (before == Said::Known && !state))
            show(channel, state, false);
        else if (before == Said::Nothing && state)
            before = Said::Known;
    });
    // A switch the owner's rules made (a pending off, a schedule) is printed
    // by its event, also where the watch had not read the relay.
    QObject::connect(&m_link, &ModuleLink::switched, &loop,
                     [&](const Channel &relay, bool, std::optional<bool> state, bool, SwitchSource) {
                         if (changed(relay, state))
                             show(relay, state);
                     });
    // A relay that stops doing as it is told, or does so again, is said
    // with its state: "relay 2 on (does not go off)".
    QObject::connect(&m_link, &ModuleLink::faultChanged, &loop,
                     [&](const Channel &relay) { show(relay, m_link.knownState(relay), false); });
    // What is awaited may be so already, or have become so while the module was away.
    const auto readAwaited = [&] {
        if (!m_options.until || done)
            return;
        if (m_link.state(m_options.until->channel) == m_options.until->state)
            show(m_options.until->channel, m_options.until->state);
    };
    // The link down: every channel is unknown, said once; the link back up:
    // all eight read again, and each that differs from what was said printed,
    // so that a log loses nothing that changed meanwhile.
    LinkReport shown = m_link.report();
    // The device was away at some time while the link was down, whatever
    // came after it (a module slow to answer once it is back).
    const auto isAway = [](LinkState state) { return state == LinkState::Lost || state == LinkState::Closed; };
    bool deviceAway = isAway(shown.state);
    QObject::connect(&m_link, &ModuleLink::linkChanged, &loop, [&] {
        const LinkReport now = m_link.report();
        const bool wasUp = shown.isUp();
        const LinkState before = shown.state;
        shown = now;
        const bool wasAway = deviceAway || isAway(now.state);
        deviceAway = !now.isUp() && wasAway;
        if (now.isUp() == wasUp) {
            if (!now.isUp() && now.state != before && now.state != LinkState::Connecting)
                printError(m_where + QStringLiteral(": ") + LinkTexts::problem(now));
            return;
        }
        if (!now.isUp()) {
            printError(m_where + QStringLiteral(": ") + LinkTexts::problem(now));
            for (const Channel &channel : Channel::all()) {
                if (said[ChannelIndex(channel)] != Said::Unknown)
                    show(channel, std::nullopt, false);
            }
            return;
        }
        printError(wasAway ? QStringLiteral("%1: the device is back").arg(m_where)
                       : QStringLiteral("%1: the module answers again").arg(m_where));
        // What is known already is said known again; the owner of a port
        // reads the rest now, and each is said as it is read.
        for (const Channel &channel : ModuleLink::designedOrder()) {
            if (done)
                break;
            const std::optional<bool> state = m_link.knownState(channel);
            if (state && said[ChannelIndex(channel)] == Said::Unknown)
                show(channel, state, changed(channel, state));
        }
        // Not inside the exchange that heard the module come back.
        QTimer::singleShot(0, &loop, readAwaited);
    });
    const Interrupt interrupt;
    QObject::connect(&interrupt, &Interrupt::requested, &loop, finish);
    const ReaderWatch reader(fileno(stdout));
    QObject::connect(&reader, &ReaderWatch::gone, &loop, finish);
    if (m_options.forMs)
        QTimer::singleShot(std::chrono::milliseconds(*m_options.forMs), &loop, finish);
    if (m_link.report().isUp())
        readAwaited();
    if (!done && !Interrupt::happened())
        loop.exec();
    // Only the state awaited, seen, says yes to a script: not when the time
    // ran out, the watch was interrupted or its reader went away. A module
    // that does not answer at the end is said so, as get says it.
    if (!m_link.report().isUp()) {
        if (!m_options.until || !matched)
            sayIfSilent();
        return matched ? kExitDone : kExitNoAnswer;
    }
    if (m_options.until && !matched)
        return kExitNoAnswer;
    return kExitDone;
}

// Says how the port of a module failed to open; for a port that a bridge
// holds, how to reach the module through its broker.
QString openFailure(const ModuleAccess &access, const LinkReport &report)
{
    QString text = LinkTexts::failureReason(report.failure, SerialDevice::ownership(report.device), report.holder);
    if (report.failure != OpenFailure::InUse)
        return text;
    // A port is one program's: the way to share a module is a bridge that
    // holds the port, and everyone else on its broker.
    const QString share = QStringLiteral("; to share the module, let kavlet-mqtt hold the port, with a broker on this "
                                         "machine, and reach it through the broker: kavletctl --broker localhost "
                                         "--module ID, and the window's Port menu (see man kavlet-mqtt)");
    if (report.holder.program == QStringLiteral("kavlet"))
        return text + QStringLiteral("; the window holds the port while it is open") + share;
    if (report.holder.program == QStringLiteral("kavletctl"))
        return text + QStringLiteral("; a kavletctl watch holds the port for as long as it runs") + share;
    if (report.holder.program != QStringLiteral("kavlet-mqtt"))
        return text;
    if (const auto bridge = access.holdingBridge()) {
        return text + QStringLiteral("; the bridge publishes the module on its broker: kavletctl --broker %1:%2 --module %3")
                          .arg(bridge->host)
                          .arg(bridge->port)
                          .arg(bridge->id);
    }
    return text + QStringLiteral("; the bridge publishes the module on its broker: kavletctl --broker HOST --module ID");
}

// The broker of the settings file, as the options amend it; empty when the
// settings are refused or no broker is named (said on standard error).
std::optional<RemoteSettings> brokerSettings(const Options &options, const PanelSettings &panel)
{
    const auto settings = PanelBroker(panel, options.broker, options.user);
    if (const auto *error = std::get_if<ConfigError>(&settings)) {
        printError(error->message);
        return std::nullopt;
    }
    return std::get<RemoteSettings>(settings);
}

// Waits for the broker to take the login and give what it keeps; says why not.
bool brokerAnswers(ModuleAccess &access, ModuleLink &link)
{
    const QString where = access.brokerStatus().address;
    waitFor(link, [&] {
        const LinkState state = link.linkState();
        return link.isReady() || state == LinkState::LoginRefused || state == LinkState::BrokerAway;
    }, kBrokerAnswerMs);
    if (link.isReady())
        return true;
    const LinkReport report = link.report();
    if (report.state == LinkState::LoginRefused)
        printError(report.user.isEmpty()
                       ? QStringLiteral("the broker %1 refused the login: %2").arg(where, report.problem)
                       : QStringLiteral("the broker %1 refused the login for user %2").arg(where, report.user));
    else if (report.state == LinkState::BrokerAway)
        printError(QStringLiteral("cannot reach the broker %1: %2").arg(where, report.problem));
    else
        printError(QStringLiteral("cannot reach the broker %1: no answer").arg(where));
    return false;
}

int listModules(ModuleAccess &access, const Options &options)
{
    QEventLoop loop;
    QObject::connect(&access, &ModuleAccess::modulesReadied, &loop, &QEventLoop::quit);
    QObject::connect(&access, &ModuleAccess::brokerChanged, &loop, [&] {
        if (access.brokerStatus().loginRefused)
            loop.quit();
    });
    QTimer::singleShot(kBrokerAnswerMs, &loop, &QEventLoop::quit);
    if (!access.modulesReady())
        loop.exec();
    const BrokerStatus broker = access.brokerStatus();
    if (!access.modulesReady()) {
        if (broker.loginRefused)
            printError(QStringLiteral("the broker %1 refused the login for user %2").arg(broker.address, broker.user));
        else
            printError(QStringLiteral("cannot reach the broker %1: %2")
                           .arg(broker.address, broker.problem.isEmpty() ? QStringLiteral("no answer") : broker.problem));
        return kExitCannotOpen;
    }
    // One line a module: the bridge's state, then the module's, as its
    // bridge says it ("unknown" while the bridge does not run).
    for (const ListedModule &module : access.modules()) {
        const QString online = module.bridgeRunning ? QStringLiteral("online") : QStringLiteral("offline");
        const QString state = module.module ? QString::fromLatin1(Payload::moduleState(*module.module))
                                            : QStringLiteral("unknown");
        if (options.json) {
            JsonLine line;
            line.add("id", module.id);
            if (!module.name.isEmpty())
                line.add("name", module.name);
            printData(line.add("online", module.bridgeRunning)
                          .add("module", state)
                          .add("port", module.port)
                          .add("version", module.version)
                          .toString());
        } else {
            printData(QStringLiteral("%1 %2 %3 %4%5")
                          .arg(module.id, online, state, module.port,
                               module.name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(module.name)));
        }
    }
    return kExitDone;
}

// "+02:00"
QString offsetText(const QDateTime &when)
{
    const int offset = when.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return QStringLiteral("%1%2:%3")
        .arg(QLatin1Char(offset < 0 ? '-' : '+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// The next firings of every scheduled relay, from the moment given (local
// time) or now, in this machine's time zone; the port is not opened.
int listSchedule(const ChannelSetup &setup, const Options &options)
{
    const QTimeZone zone = QTimeZone::systemTimeZone();
    QDateTime from = QDateTime::currentDateTimeUtc();
    if (!options.fromText.isEmpty()) {
        const QDateTime typed = QDateTime::fromString(options.fromText, QStringLiteral("yyyy-MM-dd HH:mm"));
        const QList<QDateTime> moments = LocalMoments(typed.date(), typed.time().msecsSinceStartOfDay() / 60000, zone);
        // A time the clocks skip stands for the moment they went forward.
        from = moments.isEmpty() ? QDateTime(typed.date(), typed.time(), zone).toUTC() : moments.first();
    }
    bool any = false;
    for (const Channel &relay : Channel::all().mid(4)) {
        const Schedule &schedule = setup.scheduleOf(relay);
        if (schedule.isEmpty())
            continue;
        any = true;
        // What fires at the moment given is listed too.
        const QList<Firing> firings = schedule.firingsAfter(from.addMSecs(-1), options.next, zone, setup.location);
        for (const Firing &firing : firings) {
            const QDateTime local = firing.at.toTimeZone(zone);
            if (options.json) {
                JsonLine line;
                line.add("relay", relay.number);
                if (!setup.name(relay).isEmpty())
                    line.add("name", setup.name(relay));
                printData(line.add("time", local.toString(Qt::ISODate))
                              .add("action", StateName(firing.entry.on))
                              .add("entry", firing.entry.text)
                              .toString());
            } else {
                printData(QStringLiteral("%1 %2 %3 %4  %5")
                              .arg(setup.label(relay), StateName(firing.entry.on),
                                   local.toString(QStringLiteral("yyyy-MM-dd HH:mm")), offsetText(local),
                                   firing.entry.text));
            }
        }
        // Days a sunrise or sunset entry skips, said as spans.
        const QDate first = from.toTimeZone(zone).date();
        const QDate last = firings.isEmpty() ? first.addDays(366) : firings.last().at.toTimeZone(zone).date();
        for (const ScheduleEntry &entry : schedule.entries) {
            if (entry.at == ScheduleEntry::At::Clock || !setup.location)
                continue;
            QDate spanStart;
            QDate spanEnd;
            const auto say = [&] {
                if (spanStart.isValid())
                    printError(SunlessText(setup.label(relay), entry, spanStart, spanEnd));
                spanStart = QDate();
            };
            for (QDate date = first; date <= last; date = date.addDays(1)) {
                const SunTimes sun = SunTimesOn(date, *setup.location);
                const bool missing = entry.isOnDay(date)
                                     && !(entry.at == ScheduleEntry::At::Sunrise ? sun.sunrise : sun.sunset);
                if (missing) {
                    if (!spanStart.isValid())
                        spanStart = date;
                    spanEnd = date;
                } else {
                    say();
                }
            }
            say();
        }
    }
    if (!any)
        printError(QStringLiteral("no relay has a schedule ([Channels] Relay<n>Schedule)"));
    return kExitDone;
}

} // namespace

int RunCommand(const Options &options)
{
    // Line errors (a malformed message) are said on standard error.
    SetExceptionDisplay([](const QString &text) { printError(text); });
    // The words shared with the window, in English.
    InstallTranslation(QStringLiteral("en"));
    const PanelSettings panel = ReadPanelSettings(IniFile(QString::fromLatin1(kSettingsFileName)));
    if (!panel.errors.isEmpty()) {
        for (const QString &error : panel.errors)
            printError(error);
        return kExitUsage;
    }
    // A port named on the command line is this machine's; otherwise the
    // module the window shows, on a port or through a broker.
    ModuleChoice choice;
    choice.module = options.module;
    choice.device = options.device;
    choice.comPort = options.port.value_or(panel.communications.port);
    if (choice.module.isEmpty() && !options.port && options.device.isEmpty() && options.broker.isEmpty()) {
        choice.module = panel.communications.module;
        if (!choice.module.isEmpty() && !ModuleTopics::isUsableId(choice.module)) {
            printError(QStringLiteral("[Comunications] Module=%1 is no module id").arg(choice.module));
            return kExitUsage;
        }
    }
    if (options.verb != Options::Verb::Modules && !options.broker.isEmpty() && choice.module.isEmpty()) {
        printError(QStringLiteral("--broker needs --module ID; kavletctl --broker %1 modules lists them").arg(options.broker));
        return kExitUsage;
    }

    ModuleAccess access;
    access.setChannels(panel.channels);
    access.setRequester(ClientName::local(QStringLiteral("kavletctl")), ClientName::remote(QStringLiteral("kavletctl")));
    if (options.verb == Options::Verb::Watch) {
        // An adapter pulled and plugged back in is taken up again, and a
        // module gone silent is noticed.
        access.setAutoReopen(true);
        access.setWatchingPresence(true);
    }
    const bool throughBroker = options.verb == Options::Verb::Modules || !choice.module.isEmpty();
    if (throughBroker) {
        // The client's own news (connected, retrying) is not for a script.
        SetLogLevel(LogLevel::Error);
        const std::optional<RemoteSettings> settings = brokerSettings(options, panel);
        if (!settings)
            return kExitUsage;
        if (!access.useBroker(*settings)) {
            printError(QStringLiteral("cannot use the broker %1: %2").arg(settings->broker.host, access.brokerProblem()));
            return kExitCannotOpen;
        }
        if (options.verb == Options::Verb::Modules) {
            const int status = listModules(access, options);
            access.finishBroker(1000);
            return status;
        }
    }

    if (options.verb == Options::Verb::Schedule && !throughBroker)
        return listSchedule(panel.channels, options);

    // Offs an earlier owner left, taken over as the port opens.
    QObject::connect(access.link(), &ModuleLink::stateFileProblem, [](const QString &problem, bool reading) {
        printError(LinkTexts::stateFileProblem(problem, reading));
    });
    ModuleLink *link = access.open(choice);
    QString where = link->report().title;
    if (!throughBroker) {
        where = choice.device.isEmpty() ? PortLabel(choice.comPort, link->report().device) : choice.device;
        const LinkReport opened = link->report();
        // A watch waits for a device that is missing, as the window and the bridge do.
        const bool awaited = options.verb == Options::Verb::Watch && opened.waiting;
        if (opened.state == LinkState::Closed && !awaited) {
            printError(QStringLiteral("cannot open %1: %2").arg(where, openFailure(access, opened)));
            return kExitCannotOpen;
        }
    } else if (!brokerAnswers(access, *link)) {
        return kExitCannotOpen;
    }
    int status = kExitDone;
    if (throughBroker && !link->report().isUp()) {
        const LinkReport report = link->report();
        printError(report.moduleKnown ? LinkTexts::status(report)
                                      : LinkTexts::problem(report) + QStringLiteral(" (kavletctl modules lists them)"));
        status = kExitNoAnswer;
    } else {
        // The names are those of whoever holds the port: this file's, or the bridge's.
        Options resolved = options;
        if (const auto error = ResolveChannels(resolved, channelNames(link->setup()))) {
            QString message = error->message;
            Options local = options;
            if (throughBroker && !ResolveChannels(local, channelNames(panel.channels)))
                message += QStringLiteral("; names through a broker come from the bridge's [Channels]");
            printUsageError(message);
            status = kExitUsage;
        } else if (options.verb == Options::Verb::Schedule) {
            status = listSchedule(link->setup(), options);
        } else {
            status = Command(*link, resolved, where).run();
        }
    }
    // The owner of the port ends: what is due to go off goes off first. A
    // get switches nothing, and --no-wait leaves its relay as it said.
    if (options.verb != Options::Verb::Get && !options.noWait)
        access.stop();
    // A goodbye, so that the broker has everything sent and closes cleanly.
    access.finishBroker(1000);
    return status;
}
